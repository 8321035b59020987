// Loading a preset on the virtual clock: the mute, apply, adopt and finish steps and their times,
// the values every published control takes, the delay's clearing, the layer-1 note sweep, and
// hostile values. One rendering conductor serves the suite; each test makes its own load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/rt/RenderingConductorFixture.hpp"

namespace conductor_preset_load_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

InstrumentPreset makePreset(const std::string& name, const std::vector<std::pair<std::string, float>>& pairs) {
    InstrumentPreset preset(name);
    for (const auto& [identifier, value] : pairs) preset.parameterValues.emplace_back(identifier, value);
    return preset;
}

std::string id(BaseParameter parameter) { return "zindle" + std::string(parameter.key()); }
std::string key(BaseParameter parameter) { return std::string(parameter.key()); }

/// Layer 1 plays its pulse-width synth in oscillator mode (no sound set needed); the delay, fully
/// wet, holds what it is fed for a long time (0.3 s, feedback 0.99).
std::vector<std::pair<std::string, float>> echoPairs(float delayEnable) {
    return {{id(BaseParameter::layer1OscMode), 0.0f},   {id(BaseParameter::layer1Waveform), 1.0f},
            {id(BaseParameter::tempoSyncEnable), 0.0f}, {id(BaseParameter::delayTime), 0.2f},
            {id(BaseParameter::delayFeedback), 1.0f},   {id(BaseParameter::delayMix), 1.0f},
            {id(BaseParameter::delayEnable), delayEnable}};
}

class PresetLoad : public kxtest::RenderingConductorTest {
protected:
    static void SetUpTestSuite() {
        RenderingConductorTest::SetUpTestSuite();
        // Past the construction's loading tasks (2.0, 2.5 and 5.0 s), which touch the load state.
        kxtest::ConductorEnvironment::advance(5.5);
    }

    void SetUp() override {
        conductor().shortLoadingDelays.store(true);
        env->notifications.clear();
    }

    /// Calls loadPreset and keeps the call's time.
    void load(InstrumentPreset preset) {
        callTime_ = platform::Clock::now();
        conductor().loadPreset(std::move(preset));
    }
    /// Moves virtual time to `seconds` after the last call of load (never backwards).
    void at(double seconds) {
        kxtest::ConductorEnvironment::advance(std::max(0.0, callTime_ + seconds - platform::Clock::now()));
    }
    /// Loads and lets the whole load run.
    void loadAndFinish(InstrumentPreset preset) {
        load(std::move(preset));
        at(1.2);
    }

    static double masterVolume() { return instrument().masterAttenuator->volume(); }
    static CoreGeneratorBank& bank() { return *instrument().core; }

    /// The normalized value of the last change notification of each key since the last clear.
    static std::map<std::string, float> lastPostedValues() {
        std::map<std::string, float> values;
        for (const auto& entry : env->notifications.all()) {
            const auto it = entry.userInfo.find(AppUserInfoKey::normalized);
            if (it != entry.userInfo.end()) values[entry.name] = std::any_cast<float>(it->second);
        }
        return values;
    }

    /// Every published control but the ones named in `skip` was last announced with the preset's
    /// first value for it, or its default.
    static void expectPublishedValues(const InstrumentPreset& preset, const std::vector<BaseParameter>& skip = {}) {
        const auto posted = lastPostedValues();
        for (const InstrumentParameter* control : conductor().allParameterControls()) {
            const BaseParameter parameter = control->baseParameter();
            if (std::find(skip.begin(), skip.end(), parameter) != skip.end()) continue;
            std::optional<float> expected;
            for (const auto& pair : preset.parameterValues) {
                if (pair.identifier() == control->identifier()) {
                    expected = pair.value();
                    break;
                }
            }
            const float value = expected.value_or(parameter.defaultValue());
            const auto it = posted.find(std::string(parameter.key()));
            ASSERT_NE(it, posted.end()) << parameter.key();
            EXPECT_EQ(it->second, value) << parameter.key();
        }
    }

    /// Renders `seconds` of audio; the largest magnitude, or NaN when a sample was not finite.
    static float renderPeak(double seconds) {
        float peak = 0;
        const int cycles = static_cast<int>(std::ceil(seconds * 48000 / 256));
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (!renderCycle()) return kNaN;
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < 256; ++i)
                    peak = std::max(peak, std::abs(buffer->floatChannelData()[c][i]));
        }
        return peak;
    }

    double callTime_ = 0;
};

TEST_F(PresetLoad, StepsOnTheVirtualClock) {
    InstrumentParameter& crushMix = conductor().crushMixControl;
    crushMix.param()->setValue(0.123f);
    conductor().reverbMixControl.param()->setValue(0.9f);  // not in the preset: back to its default

    const InstrumentPreset preset =
        makePreset("Timeline", {{id(BaseParameter::mainVolume), 0.8f},
                                {id(BaseParameter::cutoff), 0.3f},
                                {id(BaseParameter::cutoff), 0.9f},  // a second pair of one identifier: ignored
                                {"zindlenoSuchParameter", 0.5f},
                                {id(BaseParameter::crushMix), 0.9f},
                                {id(BaseParameter::chorusEnable), 1.0f}});
    load(preset);
    EXPECT_FALSE(conductor().currentPreset && conductor().currentPreset->name == "Timeline");

    at(0);
    EXPECT_EQ(masterVolume(), 0.01);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    EXPECT_FALSE(bank().isPresetLoaded());

    at(0.095);
    EXPECT_EQ(masterVolume(), 0.01);
    EXPECT_EQ(env->notifications.count(key(BaseParameter::cutoff)), 0u);
    EXPECT_EQ(env->notifications.count(AppNotification::presetLoaded), 0u);

    at(0.105);
    expectPublishedValues(preset, {BaseParameter::mainVolume});
    EXPECT_EQ(env->notifications.count(key(BaseParameter::mainVolume)), 0u);
    EXPECT_EQ(masterVolume(), 0.01);
    EXPECT_EQ(crushMix.param()->value(), 0.123f);
    EXPECT_EQ(env->notifications.count(key(BaseParameter::crushMix)), 0u);
    const auto adopted = env->notifications.named(AppNotification::presetLoaded);
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].object, instrument().uid);
    EXPECT_EQ(adopted[0].value<InstrumentPreset>(AppUserInfoKey::preset), preset);
    ASSERT_TRUE(conductor().currentPreset.has_value());
    EXPECT_EQ(*conductor().currentPreset, preset);

    at(0.395);
    EXPECT_EQ(masterVolume(), 0.01);
    at(0.405);
    // The volume's range is 0…1.5, linear.
    EXPECT_NEAR(masterVolume(), 0.8 * 1.5, 1e-6);
    expectPublishedValues(preset);

    at(0.545);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    EXPECT_FALSE(bank().isPresetLoaded());
    at(0.555);
    EXPECT_TRUE(conductor().isPresetLoaded.load());
    EXPECT_TRUE(bank().isPresetLoaded());
    EXPECT_NEAR(conductor().presetLoadedTime, callTime_ + 0.55, 1e-9);
    EXPECT_EQ(crushMix.param()->value(), 0.123f);
}

TEST_F(PresetLoad, EmptyListGivesEveryDefaultAndTheOlderDelayFinishesAt1_1s) {
    loadAndFinish(makePreset("Timeline", {{id(BaseParameter::cutoff), 0.3f}, {id(BaseParameter::mainVolume), 1.0f}}));
    env->notifications.clear();
    conductor().shortLoadingDelays.store(false);

    const InstrumentPreset empty = makePreset("Empty", {});
    load(empty);
    at(0.6);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    EXPECT_FALSE(bank().isPresetLoaded());
    at(1.095);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    at(1.105);
    EXPECT_TRUE(conductor().isPresetLoaded.load());
    EXPECT_TRUE(bank().isPresetLoaded());
    EXPECT_NEAR(conductor().presetLoadedTime, callTime_ + 1.1, 1e-9);
    expectPublishedValues(empty);
    EXPECT_NEAR(masterVolume(), BaseParameter(BaseParameter::mainVolume).defaultValue() * 1.5, 1e-6);
}

TEST_F(PresetLoad, TheSavedStateIsAppliedButNotAdopted) {
    const InstrumentPreset chosen = makePreset("Chosen", {});
    const InstrumentPreset saved = makePreset("AUv3 Saved State", {{id(BaseParameter::cutoff), 0.25f}});
    struct Case {
        std::optional<InstrumentPreset> current;
        const InstrumentPreset& given;
        std::optional<InstrumentPreset> currentAfter;
        const InstrumentPreset& announced;
    };
    const Case cases[] = {
        {std::nullopt, saved, std::nullopt, saved},  // first after start-up
        {chosen, saved, chosen, chosen},
        {std::nullopt, chosen, chosen, chosen},
        {saved, chosen, chosen, chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.name + (c.current ? " over " + c.current->name : " first"));
        conductor().currentPreset = c.current;
        env->notifications.clear();
        conductor().adoptRestoredPreset(c.given);
        EXPECT_EQ(conductor().currentPreset, c.currentAfter);
        const auto posted = env->notifications.named(AppNotification::presetLoaded);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].object, instrument().uid);
        EXPECT_EQ(posted[0].value<InstrumentPreset>(AppUserInfoKey::preset), c.announced);
    }

    // Through a whole load: the saved state's values arrive, the chosen preset stays current.
    conductor().currentPreset = chosen;
    env->notifications.clear();
    loadAndFinish(saved);
    EXPECT_EQ(conductor().currentPreset, chosen);
    expectPublishedValues(saved);
}

TEST_F(PresetLoad, CopiesTheSequencerAndPadsAtTheCallAndSweepsOnlyLayer1) {
    PirrowSequencer& seq = *instrument().seq;
    seq.setSteps(5);
    seq.setGate(0.3);
    seq.setDivision(2);
    seq.setDestination(1);
    seq.setIsStepOn(3, 0);
    seq.setStepOffset(2, 7);
    seq.setStepOffset(15, -24);
    seq.addHeldNote(60);
    seq.addHeldNote(64);
    seq.setIsRunning(1);
    conductor().pad1Type = PadType::filter;
    conductor().pad2Type = PadType::lfo1;
    conductor().isLFOArmed.store(true);
    MonoSynthHelper2& mono1 = *bank().monoSynth1Helper();
    MonoSynthHelper2& mono2 = *bank().monoSynth2Helper();
    for (const std::uint8_t note : {40, 52, 127}) {
        mono1.updateHeldNotes(note, true);
        mono2.updateHeldNotes(note, true);
    }

    // The controls whose apply steps empty held notes themselves are refused (NaN), so what
    // empties them here is the load's own sweep and finish step.
    std::vector<std::pair<std::string, float>> refused;
    for (const BaseParameter parameter :
         {BaseParameter::layer1OscMode, BaseParameter::layer2OscMode, BaseParameter::layer1Waveform,
          BaseParameter::layer2Waveform, BaseParameter::glideEnable, BaseParameter::monoEnable,
          BaseParameter::seqEnable, BaseParameter::arpEnable})
        refused.emplace_back(id(parameter), kNaN);
    load(makePreset("Sweep", refused));
    // At the call, before any main-queue turn.
    const PirrowSequencer& old = *conductor().oldSeq;
    EXPECT_EQ(old.steps(), 5);
    EXPECT_EQ(old.gate(), 0.3);
    EXPECT_EQ(old.division(), 2);
    EXPECT_EQ(old.destination(), 1);
    EXPECT_EQ(old.isRunning(), 1);
    for (int step = 0; step < PirrowSequencer::stepCount; ++step) {
        EXPECT_EQ(old.isStepOn(step), seq.isStepOn(step)) << step;
        EXPECT_EQ(old.stepOffset(step), seq.stepOffset(step)) << step;
    }
    EXPECT_EQ(old.isStepOn(3), 0);
    EXPECT_EQ(old.stepOffset(2), 7);
    EXPECT_EQ(old.stepOffset(15), -24);
    EXPECT_EQ(conductor().oldPad1Type, PadType::filter);
    EXPECT_EQ(conductor().oldPad2Type, PadType::lfo1);
    EXPECT_FALSE(conductor().isLFOArmed.load());

    at(0.105);
    EXPECT_TRUE(mono1.heldNotes().empty());
    EXPECT_EQ(mono2.heldNotes(), (std::vector<std::uint8_t>{40, 52, 127}));
    EXPECT_EQ(seq.heldNotes().size(), 2u);  // emptied by the finish step
    at(0.555);
    EXPECT_TRUE(seq.heldNotes().empty());
    mono2.clearHeldNotes();
    seq.setIsRunning(0);
}

TEST_F(PresetLoad, OverlappingLoadsBothRunToTheEnd) {
    const InstrumentPreset first = makePreset("First", {{id(BaseParameter::cutoff), 0.2f},
                                                        {id(BaseParameter::verbMix), 0.1f},
                                                        {id(BaseParameter::mainVolume), 0.2f}});
    const InstrumentPreset second =
        makePreset("Second", {{id(BaseParameter::cutoff), 0.7f}, {id(BaseParameter::mainVolume), 0.6f}});
    load(first);
    at(0.05);
    const double firstCall = callTime_;
    load(second);

    kxtest::ConductorEnvironment::advance(firstCall + 0.42 - platform::Clock::now());
    EXPECT_NEAR(masterVolume(), 0.2 * 1.5, 1e-6);  // the first load's volume, the second's not yet
    kxtest::ConductorEnvironment::advance(firstCall + 0.56 - platform::Clock::now());
    EXPECT_TRUE(conductor().isPresetLoaded.load());  // the first load's finish
    at(1.2);

    const auto announced = env->notifications.named(AppNotification::presetLoaded);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].value<InstrumentPreset>(AppUserInfoKey::preset), first);
    EXPECT_EQ(announced[1].value<InstrumentPreset>(AppUserInfoKey::preset), second);
    EXPECT_EQ(conductor().currentPreset, second);
    expectPublishedValues(second);
    EXPECT_NEAR(masterVolume(), 0.6 * 1.5, 1e-6);
    EXPECT_TRUE(conductor().isPresetLoaded.load());
}

TEST_F(PresetLoad, AnEnabledDelayIsClearedBeforeItsValueIsSet) {
    // Fills the delay with a note, lets the synth's release end, then loads a preset with the
    // given enable value and switches the delay on: what still sounds is the delay's content.
    const auto tailAfterLoading = [this](float delayEnable) {
        loadAndFinish(makePreset("Echo", echoPairs(1.0f)));
        conductor().keyboardNoteOn(69, 100, 0, 0);
        renderPeak(0.2);
        conductor().stopNote(69, 0);
        renderPeak(0.8);
        const float before = renderPeak(0.3);
        loadAndFinish(makePreset("Echo", echoPairs(delayEnable)));
        conductor().delayEnableControl.param()->setValue(1.0f);
        // The output stage's own tail of what sounded before the load.
        renderPeak(0.02);
        // Past both ping-pong returns (0.3 s left, 0.6 s right): nothing left in the lines, not
        // even the loop's last sample, comes back.
        return std::pair{before, renderPeak(0.65)};
    };
    const auto [keptBefore, kept] = tailAfterLoading(0.0f);
    EXPECT_GT(keptBefore, 0.01f);
    EXPECT_GT(kept, 0.5f * keptBefore);
    const auto [clearedBefore, cleared] = tailAfterLoading(0.7f);
    EXPECT_GT(clearedBefore, 0.01f);
    EXPECT_LT(cleared, 1e-4f * clearedBefore);
}

TEST_F(PresetLoad, HostileValuesNeverReachTheSound) {
    // A value that is not finite is refused by the tree's observer: the control keeps its last one.
    loadAndFinish(makePreset("Before", {{id(BaseParameter::cutoff), 0.4f}, {id(BaseParameter::verbMix), 0.3f}}));
    env->notifications.clear();
    const float cutoffKnob = bank().cutoffKnobPosition();
    loadAndFinish(makePreset("Hostile", {{id(BaseParameter::cutoff), kNaN},
                                         {id(BaseParameter::mainVolume), kNaN},
                                         {id(BaseParameter::verbMix), 1e30f},
                                         {id(BaseParameter::layer1Volume), 1.5f},
                                         {id(BaseParameter::layer2Volume), -0.5f}}));
    EXPECT_EQ(env->notifications.count(key(BaseParameter::cutoff)), 0u);
    EXPECT_EQ(bank().cutoffKnobPosition(), cutoffKnob);
    EXPECT_EQ(conductor().cutoffControl.param()->value(), 0.4f);
    // The volume comes back from the mute level to the last one accepted, not left at 0.01.
    const double defaultVolume = BaseParameter(BaseParameter::mainVolume).defaultValue() * 1.5;
    EXPECT_NEAR(masterVolume(), defaultVolume, 1e-6);
    // Out of range: handed to the parameter as it is.
    const auto posted = lastPostedValues();
    EXPECT_EQ(posted.at(key(BaseParameter::verbMix)), 1e30f);
    EXPECT_EQ(posted.at(key(BaseParameter::layer1Volume)), 1.5f);
    EXPECT_EQ(posted.at(key(BaseParameter::layer2Volume)), -0.5f);

    // Every published control at once, NaN, then huge values of both signs: the output stays finite.
    for (const float hostile : {kNaN, 1e30f, -1e30f}) {
        SCOPED_TRACE(hostile);
        std::vector<std::pair<std::string, float>> pairs;
        for (const InstrumentParameter* control : conductor().allParameterControls())
            pairs.emplace_back(control->identifier(), hostile);
        loadAndFinish(makePreset("Hostile", pairs));
        if (std::isnan(hostile)) {
            EXPECT_NEAR(masterVolume(), defaultVolume, 1e-6);
        }
        conductor().keyboardNoteOn(60, 100, 0, 0);
        EXPECT_TRUE(std::isfinite(renderPeak(0.05)));
        conductor().stopNote(60, 0);
        EXPECT_TRUE(std::isfinite(masterVolume()));
    }
    loadAndFinish(makePreset("After", {}));
    EXPECT_TRUE(std::isfinite(renderPeak(0.05)));
}

TEST(PresetLoadOutlived, StepsAfterTheConductorIsGoneDoNothing) {
    kxtest::ConductorEnvironment local;
    const std::weak_ptr<Conductor> weak = local.conductor;
    local.conductor->loadPreset(makePreset("Gone", {{id(BaseParameter::mainVolume), 0.8f}}));
    kxtest::ConductorEnvironment::advance(0.2);
    ASSERT_EQ(local.notifications.count(AppNotification::presetLoaded), 1u);
    local.notifications.clear();
    // The volume (0.4 s) and finish (0.55 s) steps are still due; none of them keeps it alive.
    local.conductor.reset();
    EXPECT_TRUE(weak.expired());
    kxtest::ConductorEnvironment::advance(1.0);
    EXPECT_EQ(local.notifications.count(key(BaseParameter::mainVolume)), 0u);
}

} // namespace conductor_preset_load_test

