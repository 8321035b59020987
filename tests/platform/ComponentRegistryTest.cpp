/*
 * Checks how component descriptions are packed and matched, and how a registry turns one into a
 * unit or a node. The description tests work on plain values. The registry tests use either a
 * registry of their own or the shared one, which is where AudioUnitNode::instantiate finds what
 * was registered. Entries put into the shared registry are not taken out again here, so the tests
 * keep apart by using different subtypes. Completions write into locals captured by reference and
 * are read straight after the call, which holds because they run before instantiate returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Exception.hpp"

using platform::AudioUnit;
using platform::AudioUnitNode;
using platform::ComponentDescription;
using platform::ComponentRegistry;
using platform::fourCC;

namespace {

// Descriptions made here differ in the subtype alone, so two tests collide in the shared registry
// if they pick the same one. The subtype must be exactly four bytes, or fourCC throws.
ComponentDescription effect(const char* subtype) {
    return {platform::ComponentType::Effect, fourCC(subtype), fourCC("KxTs"), platform::ComponentFlag::SandboxSafe, 0};
}

// Two unit classes that tell themselves apart.
class FirstUnit : public AudioUnit {
public:
    using AudioUnit::AudioUnit;
    // Virtual, so a unit held as FirstUnit still names the class that was built. SecondUnit
    // derives from FirstUnit, which lets one cast accept either outcome.
    virtual std::string kind() const { return "first"; }
};
class SecondUnit : public FirstUnit {
public:
    using FirstUnit::FirstUnit;
    std::string kind() const override { return "second"; }
};

TEST(ComponentDescriptionTest, FourCharacterCodesPackBigEndian) {
    // The first character takes the highest byte: m is 0x6D, both o are 0x6F and g is 0x67.
    EXPECT_EQ(fourCC("moog"), 0x6D6F6F67u);
    EXPECT_EQ(fourCC("aufx"), platform::ComponentType::Effect);
    EXPECT_EQ(platform::fourCCText(fourCC("TnWr")), "TnWr");
    // The explicit length carries the zero byte in; read as a text pointer, the code would end
    // after its first byte.
    EXPECT_EQ(fourCC(std::string_view("\xFF\x00\x01\x80", 4)), 0xFF000180u); // every byte, a zero one too
}

TEST(ComponentDescriptionTest, FourCharacterCodesAreExactlyFourBytes) {
    // "é" is two bytes in UTF-8 (C3 A9), "€" three (E2 82 AC): bytes count, not characters.
    struct Case {
        // A string and not a pointer, so that an embedded zero byte counts towards the length.
        std::string code;
        // Empty where fourCC must refuse the code.
        std::optional<std::uint32_t> packed;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"abcde", std::nullopt},
        {"\xC3\xA9\xC3\xA9", 0xC3A9C3A9u},     // "éé": two characters, four bytes
        {"a\xE2\x82\xAC", 0x61E282ACu},         // "a€": two characters, four bytes
        {"\xC3\xA9\xE2\x82\xAC", std::nullopt}, // "é€": five bytes
        {"abc\xC3\xA9", std::nullopt},           // "abcé": four characters, five bytes
        {std::string("ab\0", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.code));
        if (c.packed) {
            EXPECT_EQ(fourCC(c.code), *c.packed);
            // Unpacking has to return the same bytes, even where they are parts of multi-byte
            // characters.
            EXPECT_EQ(platform::fourCCText(fourCC(c.code)), c.code);
        } else {
            EXPECT_THROW(fourCC(c.code), std::invalid_argument);
        }
    }
    // A text pointer is read up to its terminator: "abc" is three bytes and refused.
    const char* shortCode = "abc";
    EXPECT_THROW(fourCC(shortCode), std::invalid_argument);
}

TEST(ComponentDescriptionTest, QueriesMatchOnNonZeroFieldsAndMaskedFlags) {
    // The last two fields are the flags and the mask naming the flags a query insists on. This
    // unit has flags 2: the query 2 with mask 2 matches, the query 1 with mask 1 does not, and a
    // mask of 0 leaves the flags out of the comparison.
    const ComponentDescription unit{fourCC("aufx"), fourCC("dely"), fourCC("appl"), 2, 0};
    struct Case {
        const char* label;
        ComponentDescription query;
        bool matches;
    };
    const Case cases[] = {
        {"identical", unit, true},
        {"wildcard subtype", {fourCC("aufx"), 0, fourCC("appl"), 0, 0}, true},
        {"everything", {}, true},
        {"other subtype", {fourCC("aufx"), fourCC("rvb2"), 0, 0, 0}, false},
        {"other type", {fourCC("aumu"), 0, 0, 0, 0}, false},
        {"flag required and present", {0, 0, 0, 2, 2}, true},
        {"flag required and absent", {0, 0, 0, 1, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(unit.matches(c.query), c.matches);
    }
}

TEST(ComponentRegistryTest, RegisteringAgainReplacesTheEarlierClass) {
    ComponentRegistry registry;
    registry.registerSubclass<FirstUnit>(effect("twic"), "Local First", 1);
    // The same description as above, with the largest 32-bit version, which must come back without
    // being narrowed.
    registry.registerSubclass<SecondUnit>(effect("twic"), "Local Second", 0xFFFFFFFF);

    const auto unit = std::dynamic_pointer_cast<FirstUnit>(registry.instantiate(effect("twic"), 0));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->kind(), "second");
    EXPECT_EQ(unit->audioUnitName(), "Local Second");
    EXPECT_EQ(unit->componentVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(unit->componentDescription(), effect("twic"));
    // One entry and not two: the second registration took the place of the first.
    EXPECT_EQ(registry.components(effect("twic")).size(), 1u);
}

TEST(ComponentRegistryTest, UnknownDescriptionFailsSynchronouslyWithoutANode) {
    // A counter and not a flag, so that a completion called twice would show.
    int calls = 0;
    std::optional<platform::Error> received;
    std::shared_ptr<AudioUnitNode> node;
    AudioUnitNode::instantiate(effect("none"), 0, [&](std::shared_ptr<AudioUnitNode> made, std::optional<platform::Error> error) {
        ++calls;
        node = std::move(made);
        received = std::move(error);
    });
    // The completion ran before instantiate returned, once, and nothing else is pending.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(node);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->domain(), platform::kOSStatusErrorDomain);
    EXPECT_EQ(received->code(), platform::AudioUnitStatus::InvalidComponent);
}

TEST(ComponentRegistryTest, SharedInstantiationWrapsTheUnitAndFlagsMusicDevices) {
    platform::RecordingUnit::Configuration configuration;
    // Both passes use one subtype and factory; the component type alone decides what kind of node
    // is expected.
    for (const auto type : {platform::ComponentType::Effect, platform::ComponentType::MusicDevice}) {
        SCOPED_TRACE(platform::fourCCText(type));
        const ComponentDescription description{type, fourCC("rcd1"), fourCC("KxTs"), 2, 0};
        ComponentRegistry::shared().registerSubclass(platform::RecordingUnit::factory(configuration), description,
                                                     "Local Recorder", 7);
        std::shared_ptr<AudioUnitNode> node;
        AudioUnitNode::instantiate(description, 0, [&](std::shared_ptr<AudioUnitNode> made, std::optional<platform::Error> error) {
            EXPECT_FALSE(error);
            node = std::move(made);
        });
        ASSERT_TRUE(node);
        EXPECT_TRUE(std::dynamic_pointer_cast<platform::RecordingUnit>(node->auAudioUnit()));
        EXPECT_EQ(node->name(), "Local Recorder");
        // Checks both directions: a music device must give a MIDI instrument node, and an effect
        // must not.
        EXPECT_EQ(std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(node) != nullptr,
                  type == platform::ComponentType::MusicDevice);
        EXPECT_EQ(node->numberOfOutputs(), 1u);
        EXPECT_EQ(node->numberOfInputs(), 0u);
    }
}

TEST(ComponentRegistryTest, FactoryErrorsReachTheCompletionAndUnitExceptionsTheCaller) {
    // The return type is spelled out because the body only throws and would otherwise be deduced
    // as void.
    ComponentRegistry::shared().registerSubclass(
        [](const ComponentDescription&, std::uint32_t) -> std::shared_ptr<AudioUnit> {
            throw platform::Error::osStatus(platform::AudioUnitStatus::FailedInitialization);
        },
        effect("fail"), "Local Failing", 0);
    std::optional<platform::Error> received;
    // A platform::Error thrown by the factory does not leave instantiate; it arrives as the
    // completion's error with its code kept.
    AudioUnitNode::instantiate(effect("fail"), 0, [&](auto, std::optional<platform::Error> error) { received = error; });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->code(), platform::AudioUnitStatus::FailedInitialization);

    // A unit whose own set-up raises: the exception reaches the caller, for TWTry to take.
    class Raising : public AudioUnit {
    public:
        using AudioUnit::AudioUnit;

    protected:
        // Runs while the unit is being instantiated. It raises a platform::Exception, which is not
        // turned into a completion error as a platform::Error is.
        void initializeUnit() override { platform::Exception::raise(platform::kInternalInconsistencyException, "bad tree"); }
    };
    ComponentRegistry::shared().registerSubclass<Raising>(effect("rais"), "Local Raising", 0);
    bool called = false;
    EXPECT_THROW(AudioUnitNode::instantiate(effect("rais"), 0, [&](auto, auto) { called = true; }),
                 platform::Exception);
    // The caller hears of the failure once, through the exception, and the completion stays
    // uncalled.
    EXPECT_FALSE(called);
}

} // namespace
