// System-sampler presets built in memory: zones and file references from paths, one-shot, the
// template's values, and setting and reading a preset as a unit's class info.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWPresetManager.hpp"

namespace preset_manager_test {

using platform::PropertyList;

// Builds sampler presets as nested property-list dictionaries and checks their entries, then
// passes them through a unit's class info. A preset's zones do not hold paths: each carries a
// waveform number, and the file references map "Sample:" plus that number to the path. One-shot is
// kept apart from the zones, as a trigger mode entry in the layer. For the hand-over, a small unit
// stands in for the system sampler, storing what it is given or refusing on demand, so that both
// outcomes of setPreset can be seen.
const PropertyList::Dictionary& zoneAt(const PropertyList::Dictionary& preset, std::size_t i) {
    return *TWAUPreset::zones(preset)->at(i).dictionary();
}

// An entry that is not an integer comes out as -1, which no test here expects, so a wrong type
// fails the comparison.
std::int64_t integerAt(const PropertyList::Dictionary& dictionary, const std::string& key) {
    return dictionary.at(key).integer().value_or(-1);
}

TEST(PresetManager, TwoPathsGiveTwoReferencesAndOneShotZonesOnKeysZeroAndOne) {
    const auto preset = TWPresetManager::presetWithFilePaths({"/a/A.wav", "/b/B.wav"}, false);
    const auto& references = *TWAUPreset::fileReferences(preset)->dictionary();
    ASSERT_EQ(references.size(), 2U);
    // Compared as a set, because which path gets which number is left open here; the loop below
    // checks the pairing through each zone's waveform.
    const std::set<std::string> paths{*references.at("Sample:268435457").string(),
                                      *references.at("Sample:268435458").string()};
    EXPECT_EQ(paths, (std::set<std::string>{"/a/A.wav", "/b/B.wav"}));
    ASSERT_EQ(TWAUPreset::zones(preset)->size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& zone = zoneAt(preset, i);
        EXPECT_EQ(integerAt(zone, "root key"), static_cast<std::int64_t>(i));
        EXPECT_EQ(integerAt(zone, "min key"), static_cast<std::int64_t>(i));
        EXPECT_EQ(integerAt(zone, "max key"), static_cast<std::int64_t>(i));
        // Both zones carry the same ID, so it does not tell them apart; the keys and the waveform
        // do.
        EXPECT_EQ(integerAt(zone, "ID"), 1);
        EXPECT_EQ(zone.at("enabled").boolean(), true);
        EXPECT_EQ(zone.at("loop enabled").boolean(), false);
        EXPECT_EQ(zone.at("pitch tracking").boolean(), false);
        // The seven entries checked above and the waveform make eight, so an additional entry in a
        // zone would fail here.
        EXPECT_EQ(zone.size(), 8U);
        // Follows the link a zone relies on: a waveform of 268435457 leads to the key
        // "Sample:268435457" and from there to the path.
        const std::string number = std::to_string(integerAt(zone, "waveform"));
        EXPECT_EQ(*references.at("Sample:" + number).string(), i == 0 ? "/a/A.wav" : "/b/B.wav");
    }
    // The false passed to presetWithFilePaths does not turn one-shot off, unlike the false given
    // to presetWithZones in the next test.
    EXPECT_TRUE(TWAUPreset::oneShot(preset));
    const auto& layer = *TWAUPreset::layers(preset)->front().dictionary();
    EXPECT_EQ(integerAt(layer, "trigger mode"), 11);
}

TEST(PresetManager, OneShotOffRemovesTheTriggerModeAndOnePathTwiceHasOneReference) {
    auto a = TWPresetZone::zoneWithFilePath("/same.wav", 3);
    auto b = TWPresetZone::zoneWithFilePath("/same.wav", 9);
    auto preset = TWPresetManager::presetWithZones({a, b}, false);
    EXPECT_FALSE(TWAUPreset::oneShot(preset));
    // Turning one-shot off takes the key out of the layer altogether; it is not left behind with
    // another value.
    EXPECT_FALSE(TWAUPreset::layers(preset)->front().dictionary()->count("trigger mode"));
    EXPECT_EQ(TWAUPreset::fileReferences(preset)->dictionary()->size(), 1U);
    ASSERT_EQ(TWAUPreset::zones(preset)->size(), 2U);
    // Both zones point to the one shared reference, yet they stay separate zones with their own
    // keys, as the root key 9 of the second shows.
    EXPECT_EQ(integerAt(zoneAt(preset, 0), "waveform"), 268435457);
    EXPECT_EQ(integerAt(zoneAt(preset, 1), "waveform"), 268435457);
    EXPECT_EQ(integerAt(zoneAt(preset, 1), "root key"), 9);
    TWAUPreset::setOneShot(preset, true);
    EXPECT_TRUE(TWAUPreset::oneShot(preset));
    // The template itself is left as it was.
    EXPECT_TRUE(TWAUPreset::zones(TWPresetManager::skeleton())->empty());
}

TEST(PresetManager, TemplateHoldsTheSamplersDefaultLayer) {
    const auto preset = TWPresetManager::skeleton();
    EXPECT_EQ(integerAt(preset, "manufacturer"), 1634758764);
    EXPECT_EQ(integerAt(preset, "subtype"), 1935764848);
    EXPECT_EQ(integerAt(preset, "type"), 1635085685);
    EXPECT_EQ(integerAt(preset, "voice count"), 64);
    EXPECT_EQ(*preset.at("name").string(), "Skeleton");
    const auto& data = *preset.at("data").data();
    // Stops the test on a wrong size, since the lines below index up to byte 43, the last of the
    // 44.
    ASSERT_EQ(data.size(), 44U);
    // Puts four bytes together with the highest first: 900 is 3 × 256 + 132, so bytes 14 and 15
    // hold 3 and 132 and the two before them are zero.
    EXPECT_EQ((data[12] << 24) | (data[13] << 16) | (data[14] << 8) | data[15], 900);
    EXPECT_EQ(data[43], 0);
    const auto& layer = *TWAUPreset::layers(preset)->front().dictionary();
    const auto& connections = *layer.at("Connections").array();
    ASSERT_EQ(connections.size(), 9U);
    const auto& fifth = *connections[4].dictionary();
    EXPECT_EQ(integerAt(fifth, "destination"), 1344274432);
    // The expected value is widened from float because 0.508 has no exact binary form: the double
    // 0.508 differs from the widened float and would fail this exact comparison.
    EXPECT_EQ(fifth.at("max value").real(), static_cast<double>(0.508F));
    EXPECT_EQ(integerAt(*connections[7].dictionary(), "source"), 268435456);
    // Stages are looked up by text keys such as "6", not by position in an array.
    const auto& stages = *layer.at("Envelopes").array()->front().find("Stages")->dictionary();
    EXPECT_EQ(stages.at("6").find("time")->real(), static_cast<double>(0.005F));
    EXPECT_EQ(stages.at("4").find("level")->real(), 1.0);
}

/// A unit that keeps the class info it is given, or refuses it.
class PresetHoldingUnit : public platform::AudioUnit {
public:
    using platform::AudioUnit::AudioUnit;
    platform::PropertyList::Dictionary classInfo() const override { return held; }
    platform::OSStatus setClassInfo(const platform::PropertyList& info) override {
        // Refuses before touching `held`, so the last accepted class info stays in place.
        if (refuse) return platform::AudioUnitStatus::InvalidPropertyValue;
        held = *info.dictionary();
        return 0;
    }
    platform::PropertyList::Dictionary held;
    bool refuse = false;
};

TEST(PresetManager, SettingAPresetHandsItToTheUnitAndARefusalIsReported) {
    auto unit = platform::AudioUnit::make<PresetHoldingUnit>(platform::ComponentDescription{}, 0);
    const auto preset = TWPresetManager::presetWithFilePaths({"/x.wav"}, true);
    EXPECT_TRUE(TWPresetManager::setPreset(preset, *unit));
    // Reads the preset back through the unit's class info, so the whole round trip must leave it
    // equal.
    EXPECT_EQ(TWPresetManager::samplerPreset(*unit), preset);

    unit->refuse = true;
    std::optional<platform::Error> error;
    EXPECT_FALSE(TWPresetManager::setPreset(preset, *unit, &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), platform::kOSStatusErrorDomain);
    // The unit's own status is handed on as the error code, not replaced by a general one.
    EXPECT_EQ(error->code(), platform::AudioUnitStatus::InvalidPropertyValue);
    EXPECT_EQ(error->localizedDescription(), "Set sampler preset fail");
    // Opened after the first refusal, so the message can only come from the call below, which
    // passes no error pointer. The -10851 in it is the value of InvalidPropertyValue.
    platform::LogCapture log;
    EXPECT_FALSE(TWPresetManager::setPreset(preset, *unit));
    EXPECT_TRUE(log.contains("Set sampler preset fail OSStatus -10851"));
}

TEST(PresetManager, ClassInfoPropertyRefusesAWrongScopeOrAMissingList) {
    auto unit = platform::AudioUnit::make<PresetHoldingUnit>(platform::ComponentDescription{}, 0);
    // The property's data is the address of a list pointer, with the pointer's size, not the list
    // itself. Here that address is valid but the pointer in it is null, which gives ParamError
    // even in the right scope.
    const platform::PropertyList* none = nullptr;
    EXPECT_EQ(platform::AudioUnitProperties::setProperty(*unit, platform::AudioUnitProperty::ClassInfo,
                                                         platform::AudioUnitScopeID::Global, 0, &none, sizeof(none)),
              platform::AudioUnitStatus::ParamError);
    platform::PropertyList list;
    const platform::PropertyList* pointer = &list;
    // Now the pointer is good and only the scope is wrong, so the status can be put down to the
    // scope.
    EXPECT_EQ(platform::AudioUnitProperties::setProperty(*unit, platform::AudioUnitProperty::ClassInfo,
                                                         platform::AudioUnitScopeID::Output, 0, &pointer, sizeof(pointer)),
              platform::AudioUnitStatus::InvalidScope);
    // The base unit takes a dictionary as its state and refuses anything else.
    auto plain = platform::AudioUnit::make<platform::AudioUnit>(platform::ComponentDescription{}, 0);
    const platform::PropertyList text("not a dictionary");
    pointer = &text;
    EXPECT_EQ(platform::AudioUnitProperties::setProperty(*plain, platform::AudioUnitProperty::ClassInfo,
                                                         platform::AudioUnitScopeID::Global, 0, &pointer, sizeof(pointer)),
              platform::AudioUnitStatus::InvalidPropertyValue);
}

} // namespace preset_manager_test
