// Setting and reading values on a rendering thread: the implementor's callbacks and the observers
// are found and called in place, with no heap or blocking call, and the documented delivery rules
// still hold there.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/support/RenderGuard.hpp"

namespace parameter_realtime_test {

using platform::AUValue;
using platform::Parameter;
using platform::ParameterTree;

std::shared_ptr<Parameter> makeParameter(const std::string& identifier, platform::AUParameterAddress address) {
    return ParameterTree::createParameter(identifier, identifier, address, 0, 1, platform::ParameterUnit::Generic,
                                          std::nullopt, platform::ParameterFlag::IsWritable, {}, {});
}

// Two parameters under a group; the implementor sits on the tree, observers on each level.
struct Tree {
    std::shared_ptr<Parameter> cutoff = makeParameter("cutoff", 0);
    std::shared_ptr<Parameter> resonance = makeParameter("resonance", 1);
    std::shared_ptr<platform::ParameterGroup> filter =
        ParameterTree::createGroup("filter", "Filter", {cutoff, resonance});
    std::shared_ptr<ParameterTree> tree = ParameterTree::createTree({filter});
};

TEST(ParameterRealtime, SetAndReadOnARenderingThreadMakeNoHeapOrBlockingCall) {
    Tree t;
    // Fixed storage the callbacks write to: what they record must not allocate either.
    std::array<AUValue, 8> implementorHeard{};
    std::atomic<int> implementorCount{0};
    std::array<AUValue, 8> treeHeard{};
    std::atomic<int> treeCount{0};
    std::atomic<int> groupCount{0};
    std::atomic<int> originatorCount{0};
    t.tree->setImplementorValueObserver([&](Parameter& parameter, AUValue value) {
        implementorHeard[static_cast<std::size_t>(implementorCount++)] = value + static_cast<AUValue>(parameter.address());
    });
    t.tree->setImplementorValueProvider([](const Parameter& parameter) { return 0.25f + static_cast<AUValue>(parameter.address()); });
    t.tree->tokenByAddingParameterObserver([&](platform::AUParameterAddress address, AUValue value) {
        treeHeard[static_cast<std::size_t>(treeCount++)] = value + static_cast<AUValue>(address);
    });
    t.filter->tokenByAddingParameterObserver([&](platform::AUParameterAddress, AUValue) { ++groupCount; });
    const auto originator = t.cutoff->tokenByAddingParameterObserver([&](platform::AUParameterAddress, AUValue) { ++originatorCount; });

    kxtest::RenderGuard::expectClean();
    std::array<AUValue, 2> read{};
    std::thread render([&] {
        const kxtest::RenderThread rendering;
        t.cutoff->setValue(0.5f, originator);
        t.resonance->setValue(0.75f);
        t.cutoff->setValueFromUnit(0.125f);
        read = {t.cutoff->value(), t.resonance->value()};
    });
    render.join();
    kxtest::RenderGuard::expectClean();

    // The implementor hears only outside changes; the tree's and group's observers hear all three;
    // the originator is skipped for its own change only.
    ASSERT_EQ(implementorCount.load(), 2);
    EXPECT_EQ(implementorHeard[0], 0.5f);
    EXPECT_EQ(implementorHeard[1], 1.75f);
    ASSERT_EQ(treeCount.load(), 3);
    EXPECT_EQ(treeHeard[0], 0.5f);
    EXPECT_EQ(treeHeard[1], 1.75f);
    EXPECT_EQ(treeHeard[2], 0.125f);
    EXPECT_EQ(groupCount.load(), 3);
    EXPECT_EQ(originatorCount.load(), 1);
    EXPECT_EQ(read[0], 0.25f) << "the provider answers";
    EXPECT_EQ(read[1], 1.25f);
}

TEST(ParameterRealtime, AnObserverReplacedDuringADeliveryIsKeptAliveAndHearsNothingMore) {
    Tree t;
    // The first observer removes the second and itself, and adds a third, while the tree delivers:
    // the snapshot being walked stays valid, the removed ones hear nothing more, the new one hears
    // the next change.
    std::vector<std::string> log;
    platform::ParameterObserverToken first = 0, second = 0;
    first = t.tree->tokenByAddingParameterObserver([&](platform::AUParameterAddress, AUValue value) {
        log.push_back("first " + std::to_string(value));
        t.tree->removeParameterObserver(second);
        t.tree->removeParameterObserver(first);
        t.tree->tokenByAddingParameterObserver(
            [&](platform::AUParameterAddress, AUValue heard) { log.push_back("third " + std::to_string(heard)); });
    });
    second = t.tree->tokenByAddingParameterObserver(
        [&](platform::AUParameterAddress, AUValue value) { log.push_back("second " + std::to_string(value)); });

    t.cutoff->setValue(1);
    t.cutoff->setValue(0);
    EXPECT_EQ(log, (std::vector<std::string>{"first 1.000000", "third 0.000000"}));
}

TEST(ParameterRealtime, ImplementorCallbacksReplacedWhileTheOldOnesRunFinishSafely) {
    Tree t;
    int oldCalls = 0, newCalls = 0;
    t.tree->setImplementorValueObserver([&](Parameter&, AUValue) {
        ++oldCalls;
        // Replaces itself while it runs: the running callback's captures stay valid to its end.
        const std::string marker(64, 'x');
        t.tree->setImplementorValueObserver([&, marker](Parameter&, AUValue) { newCalls += marker.size() == 64; });
        EXPECT_EQ(marker.size(), 64u);
    });
    t.cutoff->setValue(0.5f);
    t.cutoff->setValue(0.6f);
    t.resonance->setValue(0.7f);
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(newCalls, 2);
}

} // namespace parameter_realtime_test
