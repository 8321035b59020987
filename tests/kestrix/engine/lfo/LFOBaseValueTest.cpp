// What an LFO leaves alone: it moves the sound (the nodes' settings) around the base value, while
// the tree, a preset snapshot of it and the base itself keep the value the user or a preset set.
// Switching an LFO off puts the sound back at the base; on again starts from it; a value set
// while it runs becomes the new base. Cutoffs are checked against 50 + 19950 × v^4.04.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace lfo_base_value_test {

double cutoffHz(double v) { return 50 + 19950 * std::pow(v, 4.04); }

/// One conductor for the suite; every test starts with the three LFOs off and aimed at nothing.
class LFOBaseValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    void SetUp() override { rest(); }
    void TearDown() override { rest(); }

    static Conductor& c() { return *env->conductor; }
    static HalvorInstrument& in() { return *env->conductor->instrument; }
    static CoreGeneratorBank& bank() { return *env->conductor->instrument->core; }

    static InstrumentParameter& enableControl(int lfo) {
        return lfo == 1 ? c().lfo1EnableControl : lfo == 2 ? c().lfo2EnableControl : c().lfo3EnableControl;
    }
    static InstrumentParameter& destinationControl(int lfo, int destination) {
        InstrumentParameter* controls[3][2] = {{&c().lfo1Dest1ParamControl, &c().lfo1Dest2ParamControl},
                                               {&c().lfo2Dest1ParamControl, &c().lfo2Dest2ParamControl},
                                               {&c().lfo3Dest1ParamControl, &c().lfo3Dest2ParamControl}};
        return *controls[lfo - 1][destination - 1];
    }
    static std::atomic<float>& baseValue(int lfo, int destination) {
        std::atomic<float>* fields[3][2] = {{&in().lfo1Dest1BaseValue, &in().lfo1Dest2BaseValue},
                                            {&in().lfo2Dest1BaseValue, &in().lfo2Dest2BaseValue},
                                            {&in().lfo3Dest1BaseValue, &in().lfo3Dest2BaseValue}};
        return *fields[lfo - 1][destination - 1];
    }
    static void set(InstrumentParameter& control, float value) { control.param()->setValue(value); }
    static float tree(BaseParameter parameter) { return c().publishedControl(parameter)->param()->value(); }

    /// Aims LFO n's destination d at `parameter` (its position in the destination list).
    static void aim(int lfo, int destination, BaseParameter parameter) {
        const auto& list = HalvorInstrument::lfoDestinationList();
        set(destinationControl(lfo, destination),
            static_cast<float>(std::find(list.begin(), list.end(), parameter) - list.begin()));
    }
    /// LFO n free-running at rate 1 with a rising sawtooth of depth 0.5.
    static void shape(int lfo) {
        LFOData& data = *in().lfoData;
        std::atomic<float>* rates[3] = {&data.lfo1Rate, &data.lfo2Rate, &data.lfo3Rate};
        std::atomic<double>* amounts[3] = {&data.lfo1Amount, &data.lfo2Amount, &data.lfo3Amount};
        std::atomic<int>* waveforms[3] = {&data.lfo1Waveform, &data.lfo2Waveform, &data.lfo3Waveform};
        std::atomic<LFOMode>* modes[3] = {&in().lfo1Mode, &in().lfo2Mode, &in().lfo3Mode};
        std::atomic<bool>* retriggers[3] = {&c().lfo1Retrigger, &c().lfo2Retrigger, &c().lfo3Retrigger};
        rates[lfo - 1]->store(1);
        amounts[lfo - 1]->store(0.5);
        waveforms[lfo - 1]->store(0);
        modes[lfo - 1]->store(LFOMode::Loop);
        retriggers[lfo - 1]->store(false);
    }
    /// The LFOs advance by `step` on a render thread, `times` times.
    static void run(int times, double step = 0.07) {
        const kxtest::RenderThread rendering;
        for (int k = 0; k < times; ++k) c().evaluateLFOs(step);
    }
    static void rest() {
        kxtest::ConductorEnvironment::pump();
        for (int lfo = 1; lfo <= 3; ++lfo) {
            set(enableControl(lfo), 0);
            aim(lfo, 1, BaseParameter::empty);
            aim(lfo, 2, BaseParameter::empty);
        }
        c().isMostlyLoaded.store(true);
        c().isPresetLoaded.store(true);
        for (int lfo = 1; lfo <= 3; ++lfo) c().resetLFO(lfo);
        kxtest::ConductorEnvironment::pump();
    }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
};

// Cutoff 0.5 under LFO 1: the sound's cutoff moves, the tree and a snapshot of it keep 0.5; a
// value set meanwhile is the new base, which the sound then moves around and returns to.
TEST_F(LFOBaseValues, TheTreeAndASnapshotKeepTheCutoffWhileTheSoundMoves) {
    set(c().cutoffControl, 0.5f);
    shape(1);
    aim(1, 1, BaseParameter::cutoff);
    set(c().lfo1EnableControl, 1);
    EXPECT_EQ(in().lfo1Dest1BaseValue.load(), 0.5f);

    run(3);
    const double moved = bank().sampler1()->userCutoff();
    EXPECT_GT(moved, cutoffHz(0.5) * 1.1) << "the sound moves up from the base";
    EXPECT_EQ(tree(BaseParameter::cutoff), 0.5f);
    EXPECT_EQ(c().cutoffControl.param()->value(), 0.5f);

    std::vector<ParameterValuePair> values;
    for (const InstrumentParameter* control : c().allParameterControls())
        values.emplace_back(control->identifier(), control->param()->value());
    const InstrumentPreset snapshot =
        InstrumentPreset::snapshot("Moving", values, std::string(InstrumentPreset::kDefaultInfoText),
                                   ModwheelDestination::vibrato, 0, 0, 120, 0, 2);
    const auto pair = std::find_if(snapshot.parameterValues.begin(), snapshot.parameterValues.end(),
                                   [](const ParameterValuePair& p) { return p.identifier() == c().cutoffControl.identifier(); });
    ASSERT_NE(pair, snapshot.parameterValues.end());
    EXPECT_EQ(pair->value(), 0.5f);

    // A user's (or host's) 0.3 while it runs: the new base, around which the sound moves.
    set(c().cutoffControl, 0.3f);
    EXPECT_EQ(in().lfo1Dest1BaseValue.load(), 0.3f);
    run(2);
    const double phase = c().lfo1Phase.load();
    // Rising sawtooth 2J/256 − 1, depth 0.5: offset 0.5 × (v + 1) / 2.
    const double saw = 2 * std::floor(phase * 256) / 256 - 1;
    const double expected = std::clamp(double{0.3f} + 0.5 * (saw + 1) * 0.5, 0.0, 1.0);
    EXPECT_NEAR(bank().sampler1()->userCutoff(), cutoffHz(static_cast<float>(expected)), 1e-6);
    EXPECT_GT(bank().sampler1()->userCutoff(), cutoffHz(0.3) * 1.1);
    EXPECT_EQ(tree(BaseParameter::cutoff), 0.3f);

    set(c().lfo1EnableControl, 0);
    kxtest::ConductorEnvironment::pump();
    EXPECT_DOUBLE_EQ(bank().sampler1()->userCutoff(), cutoffHz(0.3f)) << "off: the sound is back at the base";
    EXPECT_EQ(tree(BaseParameter::cutoff), 0.3f);
}

// Three on/off cycles with the LFO running in between leave the base, the tree and the resting
// sound where they were, on both destinations of each LFO, for stored, normalised and stepped
// (indexed) destinations alike; while it runs the sound differs from the resting one.
TEST_F(LFOBaseValues, OnOffCyclesKeepTheBaseOnEveryDestinationSlot) {
    struct Row {
        int lfo;
        int destination;
        BaseParameter parameter;
        float value;
        std::function<double()> sound;
    };
    const std::vector<Row> rows{
        {1, 1, BaseParameter::cutoff, 0.5f, [] { return bank().sampler1()->userCutoff(); }},
        {1, 2, BaseParameter::layer1PWM, 0.4f, [] { return bank().twPWMOsc1()->pulseWidth(); }},
        {2, 1, BaseParameter::arpOctave, 0.25f, [] { return in().seq->arpOctave(); }},
        {2, 2, BaseParameter::seqTotalSteps, 0.5f, [] { return in().seq->steps(); }},
        {3, 1, BaseParameter::seqDivision, 0.3f, [] { return in().seq->division(); }},
        {3, 2, BaseParameter::lfo1Amount, 0.2f, [] { return in().lfoData->lfo1Amount.load(); }},
        {3, 1, BaseParameter::fmPitch, 0.45f, [] { return static_cast<double>(bank().fmPitchKnobPosition()); }},
        {2, 2, BaseParameter::layer2Volume, 0.35f, [] { return bank().layer2Mixer()->volume(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("LFO " + std::to_string(row.lfo) + " destination " + std::to_string(row.destination) + " " +
                     std::string(row.parameter.key()));
        rest();
        set(*c().publishedControl(row.parameter), row.value);
        // A stepped parameter answers its step's value: that is the value to keep.
        const float resting = tree(row.parameter);
        const double restingSound = row.sound();
        shape(row.lfo);
        aim(row.lfo, row.destination, row.parameter);
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            set(enableControl(row.lfo), 1);
            run(4);
            EXPECT_NE(row.sound(), restingSound) << "the sound moves";
            EXPECT_EQ(tree(row.parameter), resting);
            EXPECT_EQ(baseValue(row.lfo, row.destination).load(), resting);
            set(enableControl(row.lfo), 0);
            EXPECT_EQ(row.sound(), restingSound) << "off: the sound rests";
            EXPECT_EQ(tree(row.parameter), resting);
        }
        EXPECT_EQ(baseValue(row.lfo, row.destination).load(), resting);
    }
}

// Moving a running LFO to another destination puts the old one back at its base and takes the
// new one's value as the base, even when the new one was moved by another LFO.
TEST_F(LFOBaseValues, MovingARunningLFOKeepsBothDestinationsBases) {
    set(c().cutoffControl, 0.5f);
    set(c().rezControl, 0.2f);
    shape(1);
    shape(2);
    aim(1, 1, BaseParameter::cutoff);
    aim(2, 1, BaseParameter::resonance);
    set(c().lfo1EnableControl, 1);
    set(c().lfo2EnableControl, 1);
    run(5);
    EXPECT_NE(bank().rezKnobPosition(), 0.2f) << "LFO 2 moves the resonance";

    aim(1, 1, BaseParameter::resonance);
    EXPECT_DOUBLE_EQ(bank().sampler1()->userCutoff(), cutoffHz(0.5f)) << "the cutoff is back at its base";
    EXPECT_EQ(in().lfo1Dest1BaseValue.load(), 0.2f) << "the base is the resonance's, not LFO 2's moved value";
    run(3);
    EXPECT_EQ(tree(BaseParameter::resonance), 0.2f);
    EXPECT_EQ(tree(BaseParameter::cutoff), 0.5f);
    set(c().lfo1EnableControl, 0);
    set(c().lfo2EnableControl, 0);
    EXPECT_EQ(bank().rezKnobPosition(), 0.2f);
}

} // namespace lfo_base_value_test
