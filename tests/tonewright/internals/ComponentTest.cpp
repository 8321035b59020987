/*
 * Checks how a node type's component description leads to a registered unit, an instantiated node
 * and its parameters. A small local node type supplies the description and unit class; registering
 * it puts an entry in the shared registry, and instantiation looks up that description and hands
 * the node to a callback. Registration therefore has to come before instantiation. The remaining
 * tests cover the description builders and the lookup of parameters by key.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"

using kxtest::ManagerTest;
using platform::ComponentDescription;
using platform::fourCC;

namespace {

// A node type as the filter subsystem declares one, local to this file: a class named like a
// library node would share that node's TWComponent<> instantiation, and the linker would keep
// one of the two for both (the library node then registering this unit under this description).
class TWTestLadder : public TWNode, public TWComponent<TWTestLadder> {
public:
    // The type is written with its namespace because the member has the same name and would
    // otherwise hide it inside the class.
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = fourCC("aufx"), .componentSubType = fourCC("moog"), .componentManufacturer = fourCC("TnWr"),
        .componentFlags = 2, .componentFlagsMask = 0};
    using TWAudioUnitType = platform::RecordingUnit;
};

// Stops the build, rather than a test, if the type no longer meets the concept.
static_assert(AUComponent<TWTestLadder>);

class Components : public ManagerTest {};

} // namespace

TEST_F(Components, DescriptionsCarryTheFrameworkCodes) {
    struct Case {
        const char* name;
        ComponentDescription made;
        ComponentDescription expected;
    };
    const auto tnwr = fourCC("TnWr");
    // The framework's own builders all give manufacturer "TnWr" and flags 2, whereas the platform
    // effect has "appl" and flags 0. The raw pair 0x12345678 and 0x9abcdef0 shows that type and
    // subtype pass through unchanged.
    const Case cases[] = {
        {"effect string", AudioComponentDescription::effect("moog"), {fourCC("aufx"), fourCC("moog"), tnwr, 2, 0}},
        {"effect code", AudioComponentDescription::effect(fourCC("dlay")), {fourCC("aufx"), fourCC("dlay"), tnwr, 2, 0}},
        {"generator", AudioComponentDescription::generator("oscl"), {fourCC("augn"), fourCC("oscl"), tnwr, 2, 0}},
        {"mixer", AudioComponentDescription::mixer("bal2"), {fourCC("aumx"), fourCC("bal2"), tnwr, 2, 0}},
        {"instrument", AudioComponentDescription::instrument("smpl"), {fourCC("aumu"), fourCC("smpl"), tnwr, 2, 0}},
        {"type and subtype", AudioComponentDescription::make(0x12345678, 0x9abcdef0), {0x12345678, 0x9abcdef0, tnwr, 2, 0}},
        {"platform effect", AudioComponentDescription::appleEffect(fourCC("dcmp")),
         {fourCC("aufx"), fourCC("dcmp"), fourCC("appl"), 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made, c.expected);
    }
    // The letters m, o, o, g are 0x6d, 0x6f, 0x6f, 0x67.
    EXPECT_EQ(fourCC("moog"), 0x6d6f6f67u); // first byte highest
    EXPECT_EQ(TWTestLadder::ComponentDescription, AudioComponentDescription::effect("moog"));
}

TEST_F(Components, RegisterUsesTheLocalNameAndTheLargestVersion) {
    TWTestLadder::registerComponent();
    const auto found = platform::ComponentRegistry::shared().components(TWTestLadder::ComponentDescription);
    ASSERT_EQ(found.size(), 1u);
    // The class sits in an unnamed namespace, yet no qualifier shows in the name: it is "Local "
    // followed by the bare type name.
    EXPECT_EQ(found[0].name, "Local TWTestLadder");
    // This is the largest 32-bit value, so no other version number can be higher.
    EXPECT_EQ(found[0].version, 0xFFFFFFFFu);
    EXPECT_EQ(tw::unqualifiedTypeName(typeid(platform::RecordingUnit)), "RecordingUnit");
}

TEST_F(Components, InstantiationAttachesBeforeTheCallback) {
    TWTestLadder::registerComponent();
    std::shared_ptr<platform::AudioUnitNode> received;
    bool attachedInCallback = false;
    tw::_instantiate(TWTestLadder::ComponentDescription, [&](std::shared_ptr<platform::AudioUnitNode> unit) {
        // Recorded inside the callback, because a check made afterwards could not tell whether the
        // node was attached before or after it ran.
        attachedInCallback = unit->engine() == TWManager::engine();
        received = std::move(unit);
    });
    // Nothing is pumped or waited for, so the callback must have run by the time _instantiate
    // returns.
    ASSERT_NE(received, nullptr);
    EXPECT_TRUE(attachedInCallback);
    EXPECT_NE(received->auAudioUnit(), nullptr);
}

TEST_F(Components, FailedInstantiationNeverCallsBack) {
    // The count is compared with its earlier value, as the fixture may already have nodes
    // attached.
    const auto before = engine()->attachedNodes().size();
    int calls = 0;
    // No component is registered under "nope". Failure shows only as a callback that never comes,
    // so a caller must not rely on it to continue.
    tw::_instantiate(AudioComponentDescription::effect("nope"), [&](std::shared_ptr<platform::AudioUnitNode>) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(engine()->attachedNodes().size(), before);
}

TEST_F(Components, ParametersAreMadeWithFloatBoundsAndFoundByKey) {
    // Bits 31, 30 and 25 are set: 0x80000000 + 0x40000000 + 0x02000000.
    EXPECT_EQ(AudioUnitParameterOptions::defaultOptions, 0xC2000000u);

    const auto created = tw::createParameter("cutoff", "Cutoff", 3, {20, 20000}, platform::ParameterUnit::Hertz,
                                             AudioUnitParameterOptions::defaultOptions);
    const auto made = tw::makeParameter("resonance", "Resonance", 4, {0.1, 2.0}, platform::ParameterUnit::Generic,
                                        AudioUnitParameterOptions::defaultOptions);
    EXPECT_EQ(created->minValue(), 20.0f);
    EXPECT_EQ(created->maxValue(), 20000.0f);
    EXPECT_EQ(created->address(), 3u);
    EXPECT_EQ(created->flags(), 0xC2000000u);
    EXPECT_FALSE(created->unitName().has_value());
    EXPECT_TRUE(created->valueStrings().empty());
    EXPECT_EQ(made->maxValue(), 2.0f);
    // The bounds are given as doubles but kept as floats: 0.1 has no exact binary form, so it
    // equals 0.1f only after narrowing.
    EXPECT_EQ(made->minValue(), 0.1f);

    const auto tree = platform::ParameterTree::createTree({created, made});
    // The lookup returns the very object put into the tree, compared by pointer, and null for an
    // unknown key.
    EXPECT_EQ(tw::parameter(*tree, "cutoff"), created);
    EXPECT_EQ(tw::parameter(*tree, "resonance"), made);
    EXPECT_EQ(tw::parameter(*tree, "missing"), nullptr);
}
