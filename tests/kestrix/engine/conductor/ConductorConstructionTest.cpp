// The conductor as built: its 182 controls, the tree of 167 in tree order, the default pass, the
// unpublished controls, the console line, and a preset snapshot of the published controls.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/Tunings.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace conductor_construction_test {

// The keys of the published parameters by tree position.
constexpr std::array<std::string_view, 167> kTreeKeys{
    "volumeControl", "limiterAmount", "layerMix", "cutoffLayer1", "resonanceLayer1", "layer1FilterType",
    "verbEnable", "verbSize", "verbLoCut", "verbMix", "isTempoSyncd", "autopanRate", "autopanDepth",
    "delayEnable", "delayTime", "delayFeedback", "delayMix", "monoEnable", "glideTime", "layer1Volume",
    "layer2Volume", "layer1OscMode", "layer2OscMode", "noiseVolume", "arpEnable", "arpType", "arpOctave",
    "arpInterval", "seqEnable", "seqGate", "seqDivision", "seqTotalSteps", "seqDestination", "attack", "decay",
    "sustain", "release", "adsrLinkEnable", "adsrFilterLinkEnable", "attack2", "decay2", "sustain2",
    "release2", "chorusEnable", "chorusRate", "chorusDepth", "chorusMix", "flangerEnable", "flangerRate",
    "flangerDepth", "unison", "unisonDetune", "unisonStereo", "unisonType", "ringMod", "ringModDepth",
    "ringModMix", "fmModTime", "fmModCents", "fmDrumMode", "fmDestination", "filterCutoff", "filterRez",
    "filterTracking", "filterAttack", "filterDecay", "filterSustain", "filterRelease", "filterStrength",
    "filterVelocity", "layer1Semi", "layer2Semi", "layer1Detune", "layer2Detune", "layer1Pan", "layer2Pan",
    "layer1PWM", "layer2PWM", "layer1Waveform", "layer2Waveform", "layer1LowNote", "layer1HighNote",
    "layer2LowNote", "layer2HighNote", "tremoloRate", "tremoloDepth", "vibratoSemitones", "vibratoRate",
    "crushEnable", "crushAmount", "crushBitRate", "distortionEnable", "distortionAmount", "distortionMix",
    "layer1Sound", "layer2Sound", "pad1Destination", "pad2Destination", "seqStep1Offset", "seqStep2Offset",
    "seqStep3Offset", "seqStep4Offset", "seqStep5Offset", "seqStep6Offset", "seqStep7Offset", "seqStep8Offset",
    "seqStep9Offset", "seqStep10Offset", "seqStep11Offset", "seqStep12Offset", "seqStep13Offset",
    "seqStep14Offset", "seqStep15Offset", "seqStep16Offset", "seqStep1Toggle", "seqStep2Toggle",
    "seqStep3Toggle", "seqStep4Toggle", "seqStep5Toggle", "seqStep6Toggle", "seqStep7Toggle", "seqStep8Toggle",
    "seqStep9Toggle", "seqStep10Toggle", "seqStep11Toggle", "seqStep12Toggle", "seqStep13Toggle",
    "seqStep14Toggle", "seqStep15Toggle", "seqStep16Toggle", "modwheelDestination", "lfo1Dest1Param",
    "lfo1Dest1BaseValue", "lfo1Dest2Param", "lfo1Dest2BaseValue", "lfo1Rate", "lfo1Amount", "lfo1Waveform",
    "lfo2Dest1Param", "lfo2Dest1BaseValue", "lfo2Dest2Param", "lfo2Dest2BaseValue", "lfo2Rate", "lfo2Amount",
    "lfo2Waveform", "lfo3Dest1Param", "lfo3Dest1BaseValue", "lfo3Dest2Param", "lfo3Dest2BaseValue", "lfo3Rate",
    "lfo3Amount", "lfo3Waveform", "lfo1Mode", "lfo2Mode", "lfo3Mode", "globalBend", "layer1Bend", "layer2Bend",
    "lfoSnapbackEnable", "lfo2SnapbackEnable", "lfo3SnapbackEnable", "lfo1HzEnable", "lfo2HzEnable",
    "lfo3HzEnable", "lfo1Enable", "lfo2Enable", "lfo3Enable"
};

// One conductor serves the whole suite, because its construction is itself under test and is
// captured once. The tests only read it and the captured copies; a test that changed a control
// would alter what the others see.
class ConductorConstruction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The capture has to begin before the environment is built, or the line printed by the
        // conductor's construction would be missed.
        const kxtest::ConsoleLines lines;
        env = std::make_unique<kxtest::ConductorEnvironment>();
        console = new std::string(lines.text());
        // Copied straight after construction, so nothing posted later can mix with the default
        // pass.
        construction = new std::vector<kxtest::RecordedNotification>(env->notifications.all());
    }
    static void TearDownTestSuite() {
        // The conductor goes here, at the end of the suite, rather than with the other statics at
        // program exit.
        env.reset();
        delete console;
        delete construction;
    }
    static Conductor& conductor() { return *env->conductor; }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    static inline std::string* console = nullptr;
    static inline std::vector<kxtest::RecordedNotification>* construction = nullptr;
};

// Index i ties three lists together: the expected key, the conductor's control and the tree's
// parameter. Moving a control in one of them alone fails from that position on.
TEST_F(ConductorConstruction, TreePublishesTheControlsInTreeOrderWithTheirDefaults) {
    const auto parameters = conductor().parameterTree->allParameters();
    // The loop below indexes the parameters by the expected keys, so a different size has to end
    // the test here.
    ASSERT_EQ(parameters.size(), 167U);
    const auto& controls = conductor().allParameterControls();
    EXPECT_EQ(&controls, &conductor().allParameterControls()); // one fixed list
    // The tree reads the engine's state: where the default pass leaves it off the default, the
    // tree reports the engine.
    const auto engineValue = [](std::string_view key) -> std::optional<float> {
        if (key == "seqDivision") return 0.75f;       // the nearest division
        if (key == "seqTotalSteps") return 7.0f / 15; // 8 whole steps
        if (key == "filterCutoff") return 0.4f;       // no apply step: the sampler's cutoff 4 of 0…10
        if (key == "filterRez") return 0.0f;          // likewise its resonance
        if (key == "layer1Sound" || key == "layer2Sound") return 0.0f; // no sound set loaded yet
        // A key without an entry above is expected to read exactly its default.
        return std::nullopt;
    };
    for (std::size_t i = 0; i < kTreeKeys.size(); ++i) {
        SCOPED_TRACE(kTreeKeys[i]);
        ASSERT_NE(controls[i], nullptr);
        EXPECT_EQ(parameters[i]->identifier(), "zindle" + std::string(kTreeKeys[i]));
        // The same object, not an equal one: a value read through the control is the value read
        // through the tree.
        EXPECT_EQ(controls[i]->param(), parameters[i]);
        EXPECT_EQ(controls[i]->instrumentID(), conductor().instrument->uid);
        // Engine values may come out of a division or a scaling, so they are compared with a few
        // units of float tolerance; the defaults must match exactly.
        if (const std::optional<float> engine = engineValue(kTreeKeys[i])) {
            EXPECT_FLOAT_EQ(parameters[i]->value(), *engine);
        } else {
            EXPECT_EQ(parameters[i]->value(), controls[i]->baseParameter().defaultValue());
        }
        // Lookup by address must lead to the very parameter found by position.
        EXPECT_EQ(conductor().parameterTree->parameterWithAddress(controls[i]->baseParameter().address()),
                  parameters[i]);
    }
    // Plain values of the indexed parameters are not clamped to 0…1; the sounds read the loaded
    // sound sets' identifiers (none yet).
    EXPECT_EQ(conductor().layer2SoundControl.param()->value(), 0.0f);
    EXPECT_EQ(conductor().pad1DestinationControl.param()->value(), 4.0f);
    EXPECT_EQ(conductor().layer1SoundControl.param()->value(), 0.0f);
    EXPECT_EQ(conductor().pad2DestinationControl.param()->value(), 2.0f);
}

// Walks the parameter cases and sorts them into those with a control and those without. The 182
// found are the 167 published controls plus the 15 unpublished ones listed in the next test.
TEST_F(ConductorConstruction, EveryControlIsFoundByItsAddress) {
    std::set<const InstrumentParameter*> distinct;
    std::vector<int> without;
    for (const BaseParameter parameter : BaseParameter::allCases()) {
        const InstrumentParameter* control = conductor().control(parameter);
        if (control == nullptr) {
            without.push_back(parameter.rawValue());
            continue;
        }
        // Since a control has one base parameter, two cases that led to the same control would
        // fail here for one of them.
        EXPECT_EQ(control->baseParameter(), parameter);
        distinct.insert(control);
    }
    // A set of pointers, so this counts control objects rather than successful lookups.
    EXPECT_EQ(distinct.size(), 182U);
    // Addresses no control has: highPassRez, bandPassWidth, freeFormHertz, syncEnable, layer2FilterType, empty.
    EXPECT_EQ(without, (std::vector<int>{23, 24, 25, 60, 78, 187}));
    // Comparing addresses shows that the lookup returns the conductor's own member and not a copy.
    EXPECT_EQ(conductor().control(BaseParameter::mainVolume), &conductor().volumeMasterControl);
    EXPECT_EQ(conductor().control(BaseParameter::filter303Enable), &conductor().filter303EnableControl);
}

// These controls exist on the conductor but stay out of the tree, so neither the instrument's uid
// nor a tree address is expected for them.
TEST_F(ConductorConstruction, UnpublishedControlsKeepTheirCreatedWithValues) {
    struct Row {
        // A pointer to member lets the table name a control without a conductor; it is bound to
        // the shared one with .* in the loop.
        InstrumentParameter Conductor::*control;
        float createdWith;
    };
    const Row rows[] = {
        {&Conductor::layer1RetroModeControl, 1.0f},
        {&Conductor::layer2RetroModeControl, 1.0f},
        {&Conductor::cutoff2Control, 1.0f},
        {&Conductor::rez2Control, 0.0f},
        {&Conductor::crushMixControl, 0.777f},
        {&Conductor::phaserEnableControl, 0.0f},
        {&Conductor::phaserSpeedControl, 0.0f},
        {&Conductor::phaserFeedbackControl, 0.3f / 0.8f},
        {&Conductor::phaserNotchControl, 900.0f / 2900.0f},
        {&Conductor::stereoWidenEnableControl, 0.0f},
        {&Conductor::legatoEnableControl, 1.0f},
        {&Conductor::glideEnableControl, 0.0f},
        {&Conductor::filterLinkEnableControl, 1.0f},
        {&Conductor::filterEnableControl, BaseParameter(BaseParameter::filterEnable).defaultValue()},
        {&Conductor::filter303EnableControl, BaseParameter(BaseParameter::filter303Enable).defaultValue()},
    };
    for (const Row& row : rows) {
        const InstrumentParameter& control = conductor().*row.control;
        SCOPED_TRACE(control.identifier());
        // Some expected values are quotients, such as 0.3 / 0.8 = 0.375, so a small rounding error
        // is allowed.
        EXPECT_NEAR(control.param()->value(), row.createdWith, 1e-6);
        // Published controls carry the instrument's uid here; an unpublished one has an empty id.
        EXPECT_TRUE(control.instrumentID().empty());
        // The conductor still finds such a control by its base parameter, as the address test
        // shows, while the tree has nothing at that address.
        EXPECT_EQ(conductor().parameterTree->parameterWithAddress(control.baseParameter().address()), nullptr);
        for (const InstrumentParameter* published : conductor().allParameterControls())
            EXPECT_NE(published, &control);
    }
    // 900 / 2900 is about 0.3103; the written-out number checks the table's expression as well as
    // the control.
    EXPECT_NEAR(conductor().phaserNotchControl.param()->value(), 0.3103f, 1e-4);
}

TEST_F(ConductorConstruction, DefaultPassRanTheObserverOncePerParameterInTreeOrder) {
    // Apply steps that keep two parameters consistent set the other one from inside the observer,
    // so its change is announced first: the pass's own changes are the tree-ordered subsequence.
    const std::set<std::string_view> keys(kTreeKeys.begin(), kTreeKeys.end());
    // Position of the key expected next. It moves only on a match, so the end value tells how far
    // the pass got in tree order.
    std::size_t next = 0;
    std::vector<std::string> reentered;
    for (const auto& entry : *construction) {
        // Construction also may post notifications that are not named after a published parameter;
        // they play no part in the order.
        if (keys.count(entry.name) == 0) continue;
        const auto parameter = entry.value<BaseParameter>("param");
        EXPECT_EQ(parameter.key(), entry.name);
        EXPECT_EQ(entry.object, conductor().instrument->uid);
        // Both the name and the default value must match. Say next is 1, limiterAmount: an entry
        // for cutoffLayer1 arriving first goes to the other list and next stays 1, then
        // limiterAmount with its default moves it to 2.
        if (next < kTreeKeys.size() && entry.name == kTreeKeys[next] &&
            entry.value<float>("normalized") == parameter.defaultValue()) {
            ++next;
        } else {
            reentered.push_back(entry.name);
        }
    }
    // Reaching 167 means that every key was announced with its default, in order. The message
    // checks the index first, since it equals the array's size after a full pass.
    EXPECT_EQ(next, kTreeKeys.size()) << "stopped before " << (next < kTreeKeys.size() ? kTreeKeys[next] : "");
    // Repeats and changes made from inside the observer all end up here. The limit keeps a second
    // full pass from going unnoticed, as that would add 167 entries.
    EXPECT_LE(reentered.size(), 16U) << testing::PrintToString(reentered);
}

TEST_F(ConductorConstruction, OwnedObjectsAndBackReferences) {
    Conductor& c = conductor();
    ASSERT_NE(c.tunings, nullptr);
    // The pointer from lock() is a temporary that is gone at the end of this statement, so it does
    // not raise the count checked next.
    EXPECT_EQ(c.tunings->conductor.lock(), env->conductor); // weak: no cycle
    // The environment holds the one strong reference, which is why resetting it at the end of the
    // suite destroys the conductor.
    EXPECT_EQ(env->conductor.use_count(), 1);
    EXPECT_EQ(c.presetsList, PresetsManager::shared());
    ASSERT_NE(c.oldSeq, nullptr);
    // Two separate sequencers: a change to one must not be taken for a change to the other.
    EXPECT_NE(c.oldSeq, c.instrument->seq);
    EXPECT_EQ(c.audioQueue->label(), "audioQueue");
    EXPECT_EQ(c.midiProcessingQueue->label(), "com.zindlesynth.midiProcessingQueue");
    EXPECT_FALSE(c.currentPreset.has_value());
    // Notifications and published controls carry the instrument's uid, so the two ids must not be
    // mixed up.
    EXPECT_NE(c.uid, c.instrument->uid);
}

TEST_F(ConductorConstruction, LogsItsUidOnTheConsole) {
    // regex_match covers the whole string: five groups of 8, 4, 4, 4 and 12 upper-case hexadecimal
    // digits, with nothing before or after.
    EXPECT_TRUE(std::regex_match(conductor().uid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << conductor().uid;
    // The newline in the search text makes the uid end its line, while other output printed during
    // construction is allowed around it.
    EXPECT_NE(console->find("deboog: inited conductor " + conductor().uid + "\n"), std::string::npos) << *console;
}

TEST_F(ConductorConstruction, SnapshotOfThePublishedControlsKeepsTreeOrderAndPlainValues) {
    std::vector<ParameterValuePair> pairs;
    // The pairs are gathered in the order of the control list, and the snapshot is expected to
    // keep that order without sorting.
    for (const InstrumentParameter* control : conductor().allParameterControls())
        pairs.emplace_back(control->identifier(), control->param()->value());
    const InstrumentPreset preset =
        InstrumentPreset::snapshot("Snap", pairs, "info", ModwheelDestination::vibrato, 0, 0, 120, 0, 2);
    // Guards the fixed positions 95 and 96 read below as well as the loop.
    ASSERT_EQ(preset.parameterValues.size(), 167U);
    for (std::size_t i = 0; i < kTreeKeys.size(); ++i)
        EXPECT_EQ(preset.parameterValues[i].identifier(), "zindle" + std::string(kTreeKeys[i]));
    EXPECT_EQ(preset.parameterValues.front().identifier(), "zindlevolumeControl");
    EXPECT_EQ(preset.parameterValues.front().value(), 0.5f);
    EXPECT_EQ(preset.parameterValues[95].identifier(), "zindlelayer2Sound");
    EXPECT_EQ(preset.parameterValues[95].value(), 0.0f); // no sound set loaded yet
    // Neighbouring entries with different values, 0 and then 4, would reveal values shifted by one
    // against their identifiers. The 4 also shows that a plain index goes into the snapshot
    // without being scaled to 0…1.
    EXPECT_EQ(preset.parameterValues[96].identifier(), "zindlepad1Destination");
    EXPECT_EQ(preset.parameterValues[96].value(), 4.0f);
}

} // namespace conductor_construction_test
