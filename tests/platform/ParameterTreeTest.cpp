/*
 * Exercises a small parameter tree from one thread: lookup, ownership of nodes, delivery of value
 * changes and text for values. Tests that care about delivery append to a log and compare all of
 * it, so order counts as well as content. A change made with setValue reaches the implementor
 * first, then observers from the parameter's group up to the tree; setValueFromUnit leaves the
 * implementor out. Reads ask a value provider when one is set and otherwise give the stored value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Exception.hpp"

using platform::AUParameterAddress;
using platform::AUValue;
using platform::Parameter;
using platform::ParameterNode;
using platform::ParameterTree;
using platform::ParameterUnit;

namespace {

std::shared_ptr<Parameter> parameter(const std::string& identifier, AUParameterAddress address,
                                     std::vector<std::string> valueStrings = {}, AUValue min = 0, AUValue max = 1) {
    // Passing value strings is what makes a parameter Indexed, so callers never name the unit.
    const ParameterUnit unit = valueStrings.empty() ? ParameterUnit::Generic : ParameterUnit::Indexed;
    return ParameterTree::createParameter(identifier, identifier + " name", address, min, max, unit, std::nullopt,
                                          platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable,
                                          std::move(valueStrings), {});
}

// cutoff (0), resonance (1) at the top; filter group with envelope (2) and mode (3, indexed 1…3).
struct Fixture {
    std::shared_ptr<Parameter> cutoff = parameter("cutoff", 0);
    std::shared_ptr<Parameter> resonance = parameter("resonance", 1);
    std::shared_ptr<Parameter> envelope = parameter("envelope", 2);
    std::shared_ptr<Parameter> mode = parameter("mode", 3, {"low", "band", "high"}, 1, 3);
    // Members are initialised in declaration order, so the parameters must stand before the group
    // that takes them, and the group before the tree.
    std::shared_ptr<platform::ParameterGroup> filter = ParameterTree::createGroup("filter", "Filter", {envelope, mode});
    std::shared_ptr<ParameterTree> tree = ParameterTree::createTree({cutoff, resonance, filter});
};

using Log = std::vector<std::pair<std::string, AUValue>>;

TEST(ParameterTreeTest, FindsNodesByKeyKeyPathAndAddress) {
    Fixture f;
    EXPECT_EQ(f.tree->valueForKey("cutoff"), f.cutoff);
    EXPECT_EQ(f.tree->valueForKey("filter"), f.filter);
    EXPECT_EQ(f.tree->valueForKey("envelope"), nullptr) << "keys name direct children only";
    EXPECT_EQ(f.tree->valueForKeyPath("filter.envelope"), f.envelope);
    // A parameter has no children, so a path that goes through one ends in null.
    EXPECT_EQ(f.tree->valueForKeyPath("cutoff.envelope"), nullptr);
    EXPECT_EQ(f.tree->valueForKeyPath("filter.missing"), nullptr);
    EXPECT_EQ(f.tree->valueForKey("missing"), nullptr);

    EXPECT_EQ(f.tree->parameterWithAddress(3), f.mode);
    EXPECT_EQ(f.tree->parameterWithAddress(4), nullptr);
    // The tree itself adds nothing to a key path: it starts at the tree's direct child.
    EXPECT_EQ(f.envelope->keyPath(), "filter.envelope");
    EXPECT_EQ(f.cutoff->keyPath(), "cutoff");

    std::vector<AUParameterAddress> order;
    for (const auto& p : f.tree->allParameters()) order.push_back(p->address());
    EXPECT_EQ(order, (std::vector<AUParameterAddress>{0, 1, 2, 3}));
}

TEST(ParameterTreeTest, ANodeBelongsToOneGroupOnly) {
    Fixture f;
    EXPECT_THROW(ParameterTree::createTree({f.cutoff}), platform::Exception);
    const auto loose = parameter("loose", 9);
    // The same node twice in one list is refused just like a node that another group already
    // holds.
    EXPECT_THROW(ParameterTree::createGroup("twice", "Twice", {loose, loose}), platform::Exception);
    // The refused group gave the node back.
    EXPECT_NO_THROW(ParameterTree::createTree({loose}));
}

TEST(ParameterTreeTest, OutsideChangesReachTheImplementorThenObserversButNotTheOriginator) {
    Fixture f;
    Log log;
    f.tree->setImplementorValueObserver([&](Parameter& p, AUValue v) { log.emplace_back("unit:" + p.identifier(), v); });
    const auto top = f.tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress a, AUValue v) { log.emplace_back("tree:" + std::to_string(a), v); });
    const auto group = f.filter->tokenByAddingParameterObserver(
        [&](AUParameterAddress a, AUValue v) { log.emplace_back("filter:" + std::to_string(a), v); });
    // The token passed as originator below has to single out one observer, so two nodes must not
    // hand out the same one.
    ASSERT_NE(top, group);

    // envelope sits under filter, so both levels hear it; cutoff is a direct child of the tree, so
    // the filter's observer stays silent.
    f.envelope->setValue(0.5f);
    f.cutoff->setValue(0.25f);
    EXPECT_EQ(log, (Log{{"unit:envelope", 0.5f}, {"filter:2", 0.5f}, {"tree:2", 0.5f},
                        {"unit:cutoff", 0.25f}, {"tree:0", 0.25f}}));

    log.clear();
    // The originator token drops only the filter's entry. The implementor still hears the change,
    // and so does the tree's observer.
    f.envelope->setValue(0.75f, group);
    EXPECT_EQ(log, (Log{{"unit:envelope", 0.75f}, {"tree:2", 0.75f}}));

    log.clear();
    // A change coming from the unit is not sent back to the implementor, but it is stored and
    // observers are told.
    f.envelope->setValueFromUnit(0.125f);
    EXPECT_EQ(log, (Log{{"filter:2", 0.125f}, {"tree:2", 0.125f}}));
    EXPECT_EQ(f.envelope->value(), 0.125f);

    log.clear();
    f.filter->removeParameterObserver(group);
    f.tree->removeParameterObserver(999999);  // unknown: ignored
    f.envelope->setValue(1.0f);
    EXPECT_EQ(log, (Log{{"unit:envelope", 1.0f}, {"tree:2", 1.0f}}));
}

TEST(ParameterTreeTest, NearestImplementorCallbacksWin) {
    Fixture f;
    Log log;
    // The nearest callback is the one on the parameter itself or else on the closest group above
    // it, and only that one is called: envelope stops at the filter's, while resonance finds the
    // tree's.
    f.tree->setImplementorValueObserver([&](Parameter& p, AUValue v) { log.emplace_back("tree:" + p.identifier(), v); });
    f.filter->setImplementorValueObserver([&](Parameter& p, AUValue v) { log.emplace_back("filter:" + p.identifier(), v); });
    f.tree->setImplementorValueProvider([](const Parameter& p) { return 100.0f + static_cast<AUValue>(p.address()); });
    f.mode->setImplementorValueProvider([](const Parameter&) { return 7.0f; });

    f.envelope->setValue(0.5f);
    f.resonance->setValue(0.5f);
    EXPECT_EQ(log, (Log{{"filter:envelope", 0.5f}, {"tree:resonance", 0.5f}}));
    // The provider's answer hides the stored 0.5: 100 plus address 1 gives 101. mode has address 3
    // but answers 7, not 103, because its own provider is nearer.
    EXPECT_EQ(f.resonance->value(), 101.0f);
    EXPECT_EQ(f.envelope->value(), 102.0f);
    EXPECT_EQ(f.mode->value(), 7.0f);

    // Replacing a callback takes effect at once; an empty one falls back to the stored value.
    f.tree->setImplementorValueProvider({});
    // This is the 0.5 set earlier, which was stored even while the provider was answering. The
    // value observer is a separate callback and stays in place.
    EXPECT_EQ(f.resonance->value(), 0.5f);
    EXPECT_FALSE(f.tree->implementorValueProvider());
    EXPECT_TRUE(f.tree->implementorValueObserver());
}

TEST(ParameterTreeTest, StringsFromValues) {
    Fixture f;
    f.cutoff->setValue(0.25f);
    f.mode->setValue(2);
    struct Case {
        const char* label;
        const Parameter& parameter;
        std::optional<AUValue> value;
        std::string text;
    };
    // The string is picked by value minus minimum: for mode, 3.0 - 1 = 2 gives "high", while 4.0 -
    // 1 = 3 is past the last string and falls back to number text. The 2.0 given for cutoff lies
    // above its maximum of 1 and is printed as it is.
    const Case defaults[] = {
        {"current number", *f.cutoff, std::nullopt, "0.25"},
        {"given number", *f.cutoff, 2.0f, "2.0"},
        {"current value string", *f.mode, std::nullopt, "band"},
        {"given value string", *f.mode, 3.0f, "high"},
        {"index outside the strings", *f.mode, 4.0f, "4.0"},
    };
    for (const auto& c : defaults) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.parameter.stringFromValue(c.value), c.text);
    }

    // The callback replaces both the number text and the value strings. It receives an empty
    // optional when the caller gave no value, not the current value filled in.
    f.tree->setImplementorStringFromValueCallback([](const Parameter& p, std::optional<AUValue> v) {
        return p.identifier() + "=" + (v ? std::to_string(static_cast<int>(*v * 100)) : std::string("current"));
    });
    EXPECT_EQ(f.cutoff->stringFromValue(0.5f), "cutoff=50");
    EXPECT_EQ(f.mode->stringFromValue(), "mode=current");
}

TEST(ParameterTreeTest, AnObserverRemovedDuringADeliveryHearsNothingMore) {
    Fixture f;
    int laterCalls = 0;
    platform::ParameterObserverToken later = 0;
    // later is captured by reference, so this observer sees the token assigned on the next line.
    // It runs first and removes the other before its turn; on the second change the token is
    // already gone and the removal does nothing.
    f.tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { f.tree->removeParameterObserver(later); });
    later = f.tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++laterCalls; });
    f.cutoff->setValue(1);
    f.cutoff->setValue(0);
    EXPECT_EQ(laterCalls, 0);
}

TEST(ParameterTreeTest, ParametersOutliveTheirTree) {
    auto p = parameter("kept", 5);
    int heard = 0;
    {
        // The tree's only owner ends with this block, while p is still held by the test.
        auto tree = ParameterTree::createTree({p});
        tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++heard; });
        p->setValue(1);
    }
    p->setValue(2);  // no tree any more: nobody hears, nothing dangles
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(p->keyPath(), "kept");
    // The value 2 is above the maximum of 1, yet it is stored and read back unclamped.
    EXPECT_EQ(p->value(), 2.0f);
}

} // namespace
