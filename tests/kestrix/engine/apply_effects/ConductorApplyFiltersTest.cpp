// The conductor's apply steps of the filter section, the filter envelope, the ring modulator and
// the unison: value in, node property out, expected values from the steps' ranges and tapers;
// the filter type re-applying cutoff and resonance; hostile values (not finite, ±1e30, outside
// 0…1); the LFO-reachable steps on a render thread.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/engine/apply_effects/ApplyEffectsFixture.hpp"

namespace conductor_apply_filters_test {

using apply_effects_fixture::Case;
using apply_effects_fixture::Check;
using apply_effects_fixture::denorm;
using apply_effects_fixture::kNaN;
using apply_effects_fixture::P;
using apply_effects_fixture::Step;
using apply_effects_fixture::StepList;

// The lambdas in the check tables call this on the conductor they are handed at check time, so no
// check holds on to a bank from the moment its table was built.
CoreGeneratorBank& bankOf(Conductor& c) { return *c.instrument->core; }

/// Every sampler (the four layer samplers, then the noise sampler) reads the expected value.
std::vector<Check> onSamplers(const std::string& what, double (TWSampler::*read)() const, double expected) {
    // The reader is a pointer to a const member function of TWSampler, so one helper serves
    // cutoff, resonance and the envelope times alike. A test that passes `&TWSampler::userCutoff`
    // gets five checks, all with the same expected value.
    std::vector<Check> checks;
    for (int i = 0; i < 5; ++i) {
        // The index goes into the name so that a failure tells which sampler missed the value.
        checks.push_back({what + " of sampler " + std::to_string(i),
                          [read, i](Conductor& c) {
                              // The pointer and the index are captured by value because the check
                              // runs after this function has returned.
                              CoreGeneratorBank& bank = bankOf(c);
                              // Indices 0 to 3 pick a layer sampler. Index 4 falls through to the
                              // noise sampler, which the bank hands out through its own getter and
                              // not as part of samplers().
                              const auto& sampler = i < 4 ? bank.samplers()[std::size_t(i)] : bank.noiseOsc();
                              return ((*sampler).*read)();
                          },
                          expected});
    }
    return checks;
}

// Does for the two oscillator synths what onSamplers does for the samplers. The two are kept apart
// because synths and samplers often get different numbers from the same knob, for example a
// quarter of the attack time.
std::vector<Check> onSynths(const std::string& what, double (TWPWMOscillatorFilterSynth::*read)() const,
                            double expected) {
    return {{what + " of synth 1", [read](Conductor& c) { return ((*bankOf(c).twPWMOsc1()).*read)(); }, expected},
            {what + " of synth 2", [read](Conductor& c) { return ((*bankOf(c).twPWMOsc2()).*read)(); }, expected}};
}

// Flattens the groups in the order given, so one case can mix sampler checks, synth checks and
// single readers written inline. Empty groups add nothing.
std::vector<Check> joined(std::vector<std::vector<Check>> groups) {
    std::vector<Check> all;
    for (auto& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

// Goes straight to the bank and not through the conductor's filter type step. Both calls are
// needed: the first only stores the type, the second puts the stored type into effect.
void setType(Conductor& c, FilterWaveforms type) {
    bankOf(c).setLayer1FilterType(type);
    bankOf(c).applyLayer1FilterType();
}
// These three wrappers fix the type so that the setup slot of a case, which is handed nothing but
// the conductor, can take them as plain functions.
void lowpass(Conductor& c) { setType(c, FilterWaveforms::lowpass); }
void highpass(Conductor& c) { setType(c, FilterWaveforms::highpass); }
void bandpass(Conductor& c) { setType(c, FilterWaveforms::bandpass); }

// These four readers have the shape a check expects, conductor in and number out, for nodes of
// which the bank has one per role and which therefore need no loop.
double highPassCutoff(Conductor& c) { return bankOf(c).highPassFilter()->cutoffFrequency(); }
double bandPassCenter(Conductor& c) { return bankOf(c).bandPassFilter()->centerFrequency(); }
double booster1(Conductor& c) { return bankOf(c).osc1Booster()->gain(); }
double booster2(Conductor& c) { return bankOf(c).osc2Booster()->gain(); }

/// Every apply step of this file.
StepList filterSteps() {
    // Pairs each step with the parameter whose value it takes. The hostile value test runs the
    // whole list and the render thread test runs the part an LFO can reach, so a step left out
    // here gets neither check. A new step that an LFO can reach also changes the count of 12
    // expected there.
    return {
        {&Conductor::applyCutoff, P::cutoff},
        {&Conductor::applyResonance, P::resonance},
        {&Conductor::applyLayer1FilterType, P::layer1FilterType},
        {&Conductor::applyFilter303Enable, P::filter303Enable},
        {&Conductor::applyFilterTracking, P::filterTracking},
        {&Conductor::applyFilterAttack, P::filterAttack},
        {&Conductor::applyFilterDecay, P::filterDecay},
        {&Conductor::applyFilterSustain, P::filterSustain},
        {&Conductor::applyFilterRelease, P::filterRelease},
        {&Conductor::applyFilterStrength, P::filterStrength},
        {&Conductor::applyFilterVelocity, P::filterVelocity},
        {&Conductor::applyRingModEnable, P::ringModEnable},
        {&Conductor::applyRingModDepth, P::ringModDepth},
        {&Conductor::applyRingModMix, P::ringModMix},
        {&Conductor::applyUnisonEnable, P::unisonEnable},
        {&Conductor::applyUnisonDetune, P::unisonDetune},
        {&Conductor::applyUnisonStereo, P::unisonStereo},
        {&Conductor::applyUnisonType, P::unisonType},
    };
}

// Adds nothing to the shared suite; it gives these tests a suite name of their own, since TEST_F
// reports them under the class name.
class ApplyFilters : public apply_effects_fixture::ConductorSuite {};

// A case names its setup, the step, the parameter, the value and the checks to make afterwards.
// The setup matters here: in low-pass the cutoff reaches the synths' own filters, while in
// high-pass these stay open at 20000 and the separate high-pass node takes the value instead. The
// samplers' userCutoff follows the knob in both.
TEST_F(ApplyFilters, CutoffAndResonanceFollowTheFilterType) {
    const double cutoffHalf = denorm(0.5f, 50, 20000, 4.04);
    // Pins the helper to a worked number before it is used for expected values: 50 + 19950 ×
    // 0.5^4.04 is about 1262.78. Without this, a wrong taper formula in the helper could go
    // unnoticed.
    ASSERT_NEAR(cutoffHalf, 1262.78, 0.01);
    // The top of the synths' resonance range in low-pass. The booster gain is derived from it as
    // resonance × 2.75 + 0.5, so 0.99 gives 3.2225. In band-pass the synth resonance is 0, and the
    // same formula leaves the gain at 0.5.
    const double rezLow = 0.99;
    // In the resonance rows the sampler value runs up to 20 whatever the type, whereas synth
    // resonance and booster gain depend on it. The band-pass width is linear from 10 to 1000, so
    // knob 0.5 gives 505.
    runCases({
        {"cutoff 0.5 lowpass", lowpass, &Conductor::applyCutoff, P::cutoff, 0.5f,
         joined({onSamplers("userCutoff", &TWSampler::userCutoff, cutoffHalf),
                 onSynths("cutoff", &TWPWMOscillatorFilterSynth::filterCutoffFrequency, cutoffHalf),
                 {{"high-pass cutoff", highPassCutoff, cutoffHalf},
                  {"band-pass centre", bandPassCenter, cutoffHalf},
                  {"knob", [](Conductor& c) { return double(bankOf(c).cutoffKnobPosition()); }, 0.5}}})},
        {"cutoff 1", lowpass, &Conductor::applyCutoff, P::cutoff, 1.0f,
         joined({onSamplers("userCutoff", &TWSampler::userCutoff, 20000),
                 onSynths("cutoff", &TWPWMOscillatorFilterSynth::filterCutoffFrequency, 20000)})},
        {"cutoff 0 highpass", highpass, &Conductor::applyCutoff, P::cutoff, 0.0f,
         joined({onSamplers("userCutoff", &TWSampler::userCutoff, 50),
                 onSynths("cutoff stays open", &TWPWMOscillatorFilterSynth::filterCutoffFrequency, 20000),
                 {{"high-pass cutoff", highPassCutoff, 50}}})},
        {"resonance 1 lowpass", lowpass, &Conductor::applyResonance, P::resonance, 1.0f,
         joined({onSynths("resonance", &TWPWMOscillatorFilterSynth::filterResonance, rezLow),
                 onSamplers("resonance", &TWSampler::filterResonance, 20),
                 {{"booster 1", booster1, 3.2225},
                  {"booster 2", booster2, 3.2225},
                  {"high-pass resonance", [](Conductor& c) { return bankOf(c).highPassFilter()->resonance(); }, 24},
                  {"band-pass width", [](Conductor& c) { return bankOf(c).bandPassFilter()->bandwidth(); }, 1000}}})},
        {"resonance 0.5 lowpass", lowpass, &Conductor::applyResonance, P::resonance, 0.5f,
         joined({onSynths("resonance", &TWPWMOscillatorFilterSynth::filterResonance, denorm(0.5f, 0, 0.99, 1.25)),
                 onSamplers("resonance", &TWSampler::filterResonance, denorm(0.5f, 0, 20, 1.5)),
                 {{"booster 1", booster1, denorm(0.5f, 0, 0.99, 1.25) * 2.75 + 0.5},
                  {"band-pass width", [](Conductor& c) { return bankOf(c).bandPassFilter()->bandwidth(); }, 505}}})},
        {"resonance 1 bandpass", bandpass, &Conductor::applyResonance, P::resonance, 1.0f,
         joined({onSynths("resonance", &TWPWMOscillatorFilterSynth::filterResonance, 0),
                 onSamplers("resonance", &TWSampler::filterResonance, 20),
                 {{"booster 1", booster1, 0.5}, {"booster 2", booster2, 0.5}}})},
    });
}

// Shows that a type change alone brings the synths and boosters up to date, without the cutoff or
// resonance knob being moved again.
TEST_F(ApplyFilters, FilterTypeSwitchesTheSectionAndReappliesCutoffAndResonance) {
    // The extremes are chosen so that applying them again is visible: cutoff 0 means 50 on the
    // synths in low-pass but 20000 otherwise, and resonance 1 means 0.99 or 0.
    lowpass(conductor());
    run(&Conductor::applyCutoff, P::cutoff, 0);
    run(&Conductor::applyResonance, P::resonance, 1);
    struct Row {
        float value;
        FilterWaveforms type;
    };
    // The values fit a 0…2 scale cut to a whole number: 0.49 gives 0.98 and stays low-pass, 0.99
    // gives 1.98 and stays high-pass, and only 1.0 reaches band-pass. Rounding would fail both of
    // those rows. Every row differs in type from the one before, so each pass is a real switch.
    for (const Row row : {Row{0.5f, FilterWaveforms::highpass}, Row{1.0f, FilterWaveforms::bandpass},
                          Row{0.49f, FilterWaveforms::lowpass}, Row{0.99f, FilterWaveforms::highpass},
                          Row{0.0f, FilterWaveforms::lowpass}}) {
        SCOPED_TRACE(row.value);
        run(&Conductor::applyLayer1FilterType, P::layer1FilterType, row.value);
        // Low-pass is the odd one out: only there do the synths' and samplers' built-in filters do
        // the work, so most of the expectations below hang on this flag.
        const bool low = row.type == FilterWaveforms::lowpass;
        EXPECT_EQ(bank().layer1FilterType(), row.type);
        // The three paths are selected by mixer volume, and exactly one of them may be open. Two
        // at 1 would sound the section twice, none would silence it.
        EXPECT_EQ(bank().moogFilterMixer()->volume(), low ? 1 : 0);
        EXPECT_EQ(bank().highPassMixer()->volume(), row.type == FilterWaveforms::highpass ? 1 : 0);
        EXPECT_EQ(bank().bandPassMixer()->volume(), row.type == FilterWaveforms::bandpass ? 1 : 0);
        // The layer samplers' own filter runs only in low-pass; under the other types it must be
        // off, although userCutoff keeps its value.
        for (const auto& sampler : bank().samplers()) EXPECT_EQ(sampler->filterEnable(), low);
        // Cutoff 0 and resonance 1 applied again under the new type.
        EXPECT_DOUBLE_EQ(bank().twPWMOsc1()->filterCutoffFrequency(), low ? 50 : 20000);
        // The sampler keeps 50 under all three types, since only the synths are opened up outside
        // low-pass.
        EXPECT_DOUBLE_EQ(bank().sampler1()->userCutoff(), 50);
        EXPECT_NEAR(bank().twPWMOsc2()->filterResonance(), low ? 0.99 : 0, 1e-12);
        // The gain follows the synth resonance just checked: 0.99 × 2.75 + 0.5 is 3.2225, and 0
        // leaves 0.5.
        EXPECT_NEAR(bank().osc1Booster()->gain(), low ? 3.2225 : 0.5, 1e-12);
    }
}

// Uses a type that is stored but not yet in effect as a marker: when the switch step runs the
// resonance again, the result must follow the stored type.
TEST_F(ApplyFilters, ResonanceBoostSwitchReappliesTheStoredResonance) {
    lowpass(conductor());
    run(&Conductor::applyResonance, P::resonance, 0.5f);
    bank().setLayer1FilterType(FilterWaveforms::bandpass); // stored only: nothing applied yet
    // Still the low-pass gain, about 0.416 × 2.75 + 0.5 = 1.64. This makes the later 0.5
    // meaningful, as it can then only come from the switch step.
    ASSERT_GT(bank().osc1Booster()->gain(), 0.5);
    run(&Conductor::applyFilter303Enable, P::filter303Enable, 1);
    EXPECT_TRUE(bank().is303Mode());
    EXPECT_EQ(bank().osc1Booster()->gain(), 0.5);
    EXPECT_EQ(bank().twPWMOsc1()->filterResonance(), 0);
    // The sampler resonance does not depend on the type, so it stays at 20 × 0.5^1.5, about 7.07.
    EXPECT_NEAR(bank().noiseOsc()->filterResonance(), denorm(0.5f, 0, 20, 1.5), 1e-9);
    run(&Conductor::applyFilter303Enable, P::filter303Enable, 0);
    EXPECT_FALSE(bank().is303Mode());
    // Stores and applies low-pass, so the bank is not left with a type that was set behind the
    // conductor's back.
    lowpass(conductor());
}

// These cases have no setup function, as none of the results depends on the filter type. Tracking
// has four stops, cut down and not rounded: 0.2 gives 0, 0.5 gives 0.333, 0.7 gives 0.665 and 1
// gives 1.
TEST_F(ApplyFilters, FilterEnvelopeTrackingStrengthAndVelocity) {
    // The synths get shorter times than the samplers from the same knob: attack is multiplied by
    // 0.25, decay and release are divided by 5.5. Attack 0.6 is about 1.464 on a sampler and 0.366
    // on a synth. Sustain is a bare power, 0.5^3.33 or about 0.099, the same on both. Where the
    // knob passes straight through, the expected value is a widened float, because 0.3f is not
    // exactly 0.3.
    runCases({
        {"tracking 0.5", nullptr, &Conductor::applyFilterTracking, P::filterTracking, 0.5f,
         joined({onSamplers("key tracking", &TWSampler::keyTrackingFraction, 0.333),
                 onSynths("key tracking", &TWPWMOscillatorFilterSynth::filterKeyTracking, 0.333)})},
        {"tracking 0.7", nullptr, &Conductor::applyFilterTracking, P::filterTracking, 0.7f,
         onSamplers("key tracking", &TWSampler::keyTrackingFraction, 0.665)},
        {"tracking 1", nullptr, &Conductor::applyFilterTracking, P::filterTracking, 1.0f,
         joined({onSamplers("key tracking", &TWSampler::keyTrackingFraction, 1),
                 onSynths("key tracking", &TWPWMOscillatorFilterSynth::filterKeyTracking, 1),
                 {{"knob", [](Conductor& c) { return double(bankOf(c).filterKeyTrackKnobPosition()); }, 1}}})},
        {"tracking 0.2", nullptr, &Conductor::applyFilterTracking, P::filterTracking, 0.2f,
         onSamplers("key tracking", &TWSampler::keyTrackingFraction, 0)},
        {"attack 0.6", nullptr, &Conductor::applyFilterAttack, P::filterAttack, 0.6f,
         joined({onSamplers("filter attack", &TWSampler::filterAttackDuration, denorm(0.6f, 0.005, 8, 3.33)),
                 onSynths("filter attack", &TWPWMOscillatorFilterSynth::filterAttackDuration,
                          denorm(0.6f, 0.005, 8, 3.33) * 0.25)})},
        {"decay 0.7", nullptr, &Conductor::applyFilterDecay, P::filterDecay, 0.7f,
         joined({onSamplers("filter decay", &TWSampler::filterDecayDuration, denorm(0.7f, 0.005, 8, 3.33)),
                 onSynths("filter decay", &TWPWMOscillatorFilterSynth::filterDecayDuration,
                          denorm(0.7f, 0.005, 8, 3.33) / 5.5)})},
        {"sustain 0.5", nullptr, &Conductor::applyFilterSustain, P::filterSustain, 0.5f,
         joined({onSamplers("filter sustain", &TWSampler::filterSustainLevel, std::pow(0.5, 3.33)),
                 onSynths("filter sustain", &TWPWMOscillatorFilterSynth::filterSustainLevel, std::pow(0.5, 3.33))})},
        {"release 0.8", nullptr, &Conductor::applyFilterRelease, P::filterRelease, 0.8f,
         joined({onSamplers("filter release", &TWSampler::filterReleaseDuration, denorm(0.8f, 0.01, 8, 2.02)),
                 onSynths("filter release", &TWPWMOscillatorFilterSynth::filterReleaseDuration,
                          denorm(0.8f, 0.01, 8, 2.02) / 5.5)})},
        {"strength 0.3", nullptr, &Conductor::applyFilterStrength, P::filterStrength, 0.3f,
         joined({onSamplers("filter strength", &TWSampler::filterStrength, double(0.3f)),
                 onSynths("envelope strength", &TWPWMOscillatorFilterSynth::filterEnvelopeStrength, double(0.3f)),
                 {{"knob", [](Conductor& c) { return double(bankOf(c).filterEGKnobPosition()); }, double(0.3f)}}})},
        {"velocity 0.4", nullptr, &Conductor::applyFilterVelocity, P::filterVelocity, 0.4f,
         joined({onSamplers("velocity scaling", &TWSampler::filterEnvelopeVelocityScaling, denorm(0.4f, 0, 1.5)),
                 onSynths("filter velocity", &TWPWMOscillatorFilterSynth::filterVelocity, denorm(0.4f, 0, 1.5))})},
    });
}

// applyFilterCutoff and applyFilterRez are different steps from applyCutoff and applyResonance,
// despite the similar names. They must leave the section alone.
TEST_F(ApplyFilters, LegacyFilterKnobsChangeNothing) {
    run(&Conductor::applyCutoff, P::cutoff, 0.4f);
    run(&Conductor::applyResonance, P::resonance, 0.4f);
    // The baseline is read after both working steps have run. The legacy steps then get 0.9, far
    // enough from 0.4 that any effect would show in an exact comparison.
    const double cutoff = bank().sampler1()->userCutoff();
    const double resonance = bank().sampler1()->filterResonance();
    run(&Conductor::applyFilterCutoff, P::filterCutoff, 0.9f);
    run(&Conductor::applyFilterRez, P::filterRez, 0.9f);
    EXPECT_EQ(bank().sampler1()->userCutoff(), cutoff);
    EXPECT_EQ(bank().sampler1()->filterResonance(), resonance);
    EXPECT_EQ(bank().cutoffKnobPosition(), 0.4f);
}

// The mix has two homes: knobPosition, which always takes the value, and the node's own mix, which
// takes it only while the modulator is on. Switching on copies the first into the second.
TEST_F(ApplyFilters, RingModulatorMixWaitsForTheSwitch) {
    RingMod& ringMod = *bank().ringModulator();
    // Starts from a known off state instead of relying on the default of the switch.
    run(&Conductor::applyRingModEnable, P::ringModEnable, 0);
    EXPECT_FALSE(ringMod.isOn);
    EXPECT_FALSE(ringMod.isStarted());
    // Recorded and not assumed, since the test only cares that the node's mix does not move while
    // off.
    const double mixWhileOff = ringMod.mix();
    run(&Conductor::applyRingModMix, P::ringModMix, 0.3f);
    EXPECT_EQ(ringMod.knobPosition.load(), 0.3f);
    EXPECT_EQ(ringMod.mix(), mixWhileOff) << "only stored while off";
    run(&Conductor::applyRingModEnable, P::ringModEnable, 1);
    EXPECT_TRUE(ringMod.isOn);
    EXPECT_TRUE(ringMod.isStarted());
    // No mix step has run since the switch, so this 0.3 can only come from the stored knob
    // position.
    EXPECT_DOUBLE_EQ(ringMod.mix(), double(0.3f));
    run(&Conductor::applyRingModMix, P::ringModMix, 0.6f);
    EXPECT_DOUBLE_EQ(ringMod.mix(), double(0.6f));
    run(&Conductor::applyRingModDepth, P::ringModDepth, 0.5f);
    // The depth knob sets the node's second frequency with a square taper: 0.1 + 6999.9 × 0.25 is
    // about 1750.
    EXPECT_NEAR(ringMod.frequency2(), denorm(0.5f, 0.1, 7000, 2), 1e-9);
    run(&Conductor::applyRingModEnable, P::ringModEnable, 0);
    EXPECT_FALSE(ringMod.isStarted());
}

// The stream count follows type and switch together, and the pans follow the stream count and the
// stereo amount. Switched off, the effect falls back to one stream whatever the type, and its pans
// use the same factors as two streams.
TEST_F(ApplyFilters, UnisonStreamsShiftsAndStereoSpread) {
    Unison& unison = *bank().unisonEffect();
    struct Row {
        float typeValue;
        bool on;
        int streams;
        // Factors on the stereo amount, one per pitch mixer. With four streams and 0.8 the pans
        // are 0.264, 0.528 and −0.8.
        std::array<double, 3> panFactors;
    };
    // With 0.8 of spread: three streams pan 0.4, 0.8, −0.8.
    for (const Row row : {Row{0.25f, true, 3, {0.5, 1, -1}}, Row{0.5f, true, 4, {0.33, 0.66, -1}},
                          Row{0.0f, true, 2, {1, 1, -1}}, Row{0.9f, true, 4, {0.33, 0.66, -1}},
                          Row{0.25f, false, 1, {1, 1, -1}}}) {
        SCOPED_TRACE(testing::Message() << row.typeValue << (row.on ? " on" : " off"));
        // Type and switch come first, so that the stereo step further down works out the pans for
        // this row's stream count.
        run(&Conductor::applyUnisonType, P::unisonType, row.typeValue);
        run(&Conductor::applyUnisonEnable, P::unisonEnable, row.on ? 1.0f : 0.0f);
        // The type is the value on a 0…4 scale cut to a whole number: 0.25 gives 1 (three streams)
        // and 0.9 gives 3.6, cut to 3, which still plays four streams.
        EXPECT_EQ(unison.unisonType.load().rawValue(), int(denorm(row.typeValue, 0, 4)));
        EXPECT_EQ(unison.isOn, row.on);
        EXPECT_EQ(unison.numberOfStreams, row.streams);
        run(&Conductor::applyUnisonStereo, P::unisonStereo, 0.8f);
        EXPECT_DOUBLE_EQ(unison.stereoAmount, double(0.8f));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(unison.pitchMixers()[i]->pan(), double(0.8f) * row.panFactors[i], 1e-12) << "mixer " << i;
        }
    }
    run(&Conductor::applyUnisonType, P::unisonType, 0.5f); // four: shifts 1, −1.777, 2.554 × detune
    // The last row left the switch off and no enable step has run since, so the shifts below
    // follow the detune even while the effect is off.
    run(&Conductor::applyUnisonDetune, P::unisonDetune, 0.6f);
    // The taper keeps the low end fine: 0.5 × 0.6^3.03 is about 0.106, which makes the three
    // shifts about 0.106, −0.189 and 0.272.
    const double detune = denorm(0.6f, 0, 0.5, 3.03);
    EXPECT_NEAR(unison.detuneCents, detune, 1e-12);
    EXPECT_NEAR(unison.pitchShifters()[0]->shift(), detune, 1e-9);
    EXPECT_NEAR(unison.pitchShifters()[1]->shift(), -1.777 * detune, 1e-9);
    EXPECT_NEAR(unison.pitchShifters()[2]->shift(), 2.554 * detune, 1e-9);
}

// Values no control of the panel produces: presets and imported files pass them on unchecked.
TEST_F(ApplyFilters, HostileValuesKeepEveryFilterSettingFinite) {
    // Collects the settings into one list and reports the first that is not finite by its index,
    // so the order of collection is the key to a failure message.
    const auto allFinite = [&]() {
        CoreGeneratorBank& b = bank();
        // These take indices 0 to 14. The four layer samplers follow with nine values each from
        // 15, then the two synths from 51, then the pans and the shifts. Value 17 is thus the key
        // tracking of the first sampler. Inserting a reading shifts all later indices.
        std::vector<double> values{b.cutoffKnobPosition(), b.rezKnobPosition(), b.filterKeyTrackKnobPosition(),
                                   b.filterEGKnobPosition(), b.highPassFilter()->cutoffFrequency(),
                                   b.highPassFilter()->resonance(), b.bandPassFilter()->centerFrequency(),
                                   b.bandPassFilter()->bandwidth(), b.osc1Booster()->gain(), b.osc2Booster()->gain(),
                                   b.ringModulator()->knobPosition.load(), b.ringModulator()->mix(),
                                   b.ringModulator()->frequency2(), b.unisonEffect()->detuneCents,
                                   b.unisonEffect()->stereoAmount};
        for (const auto& sampler : b.samplers()) {
            for (double v : {sampler->userCutoff(), sampler->filterResonance(), sampler->keyTrackingFraction(),
                             sampler->filterAttackDuration(), sampler->filterDecayDuration(),
                             sampler->filterSustainLevel(), sampler->filterReleaseDuration(), sampler->filterStrength(),
                             sampler->filterEnvelopeVelocityScaling()}) {
                values.push_back(v);
            }
        }
        for (const auto* synth : {b.twPWMOsc1().get(), b.twPWMOsc2().get()}) {
            for (double v : {synth->filterCutoffFrequency(), synth->filterResonance(), synth->filterKeyTracking(),
                             synth->filterAttackDuration(), synth->filterDecayDuration(), synth->filterSustainLevel(),
                             synth->filterReleaseDuration(), synth->filterEnvelopeStrength(), synth->filterVelocity()}) {
                values.push_back(v);
            }
        }
        for (const auto& mixer : b.unisonEffect()->pitchMixers()) values.push_back(mixer->pan());
        for (const auto& shifter : b.unisonEffect()->pitchShifters()) values.push_back(shifter->shift());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Stops at the first bad value; NaN and both infinities fail here, however large a
            // finite value may be.
            if (!std::isfinite(values[i])) return testing::AssertionFailure() << "value " << i << " is " << values[i];
        }
        return testing::AssertionSuccess();
    };
    // The sweep over all steps only asks for finite results; the lines after it pin down which
    // value is actually taken.
    expectSettingsFiniteAfterHostileValues(filterSteps(), allFinite);
    // A value that is not finite acts as the default; an index beyond its table is held at its end.
    run(&Conductor::applyCutoff, P::cutoff, kNaN);
    EXPECT_EQ(bank().cutoffKnobPosition(), P(P::cutoff).defaultValue());
    EXPECT_NEAR(bank().sampler1()->userCutoff(), denorm(P(P::cutoff).defaultValue(), 50, 20000, 4.04), 1e-9);
    run(&Conductor::applyFilterTracking, P::filterTracking, 1e30f);
    // The tracking value picks an entry of a table, so it has to be held in range before it
    // becomes an index: converting a float as large as 1e30 to an integer is undefined in C++.
    EXPECT_EQ(bank().noiseOsc()->keyTrackingFraction(), 1);
    run(&Conductor::applyFilterTracking, P::filterTracking, -1e30f);
    EXPECT_EQ(bank().noiseOsc()->keyTrackingFraction(), 0);
    // Unlike tracking, the filter type is not held at the last entry: 1e30 gives low-pass, not
    // band-pass.
    run(&Conductor::applyLayer1FilterType, P::layer1FilterType, 1e30f);
    EXPECT_EQ(bank().layer1FilterType(), FilterWaveforms::lowpass) << "no whole number: the low-pass fallback";
    // Sets a known type first, so that "nothing changes" can be told apart from a fallback to some
    // default.
    run(&Conductor::applyUnisonType, P::unisonType, 0.25f);
    run(&Conductor::applyUnisonType, P::unisonType, 1e30f);
    EXPECT_EQ(bank().unisonEffect()->unisonType, UnisonType::three) << "no case: nothing changes";
    // −0.5 becomes −2 on the 0…4 scale, which is no case. A value such as −0.1 would not do here:
    // −0.4 is cut to 0, a valid type.
    run(&Conductor::applyUnisonType, P::unisonType, -0.5f);
    EXPECT_EQ(bank().unisonEffect()->unisonType, UnisonType::three);
}

// A finite value outside 0…1 (a preset or an imported file) is held to the knob's nearest end.
TEST_F(ApplyFilters, ValuesOutsideTheKnobRangeTakeItsNearestEnd) {
    // One reading of one step with its two limits: atOne is what knob 1 yields and atZero what
    // knob 0 yields. A step may appear several times when it feeds nodes of different kinds.
    struct Bound {
        const char* name;
        Step step;
        P parameter;
        std::function<double()> read;
        double atOne, atZero;
    };
    using C = Conductor;
    CoreGeneratorBank& b = bank();
    // The limits in the table hold for low-pass. Under another type the synth cutoff would stay at
    // 20000 and the booster gain at 0.5, whatever the knob.
    run(&C::applyLayer1FilterType, P::layer1FilterType, 0);
    // The limits are node values after all scaling, which is why the synth release ends at 8 /
    // 5.5, about 1.45, and not at 8.
    const std::vector<Bound> bounds{
        {"sampler cutoff", &C::applyCutoff, P::cutoff, [&] { return b.noiseOsc()->userCutoff(); }, 20000, 50},
        {"synth cutoff", &C::applyCutoff, P::cutoff, [&] { return b.twPWMOsc2()->filterCutoffFrequency(); }, 20000,
         50},
        {"high-pass cutoff", &C::applyCutoff, P::cutoff, [&] { return b.highPassFilter()->cutoffFrequency(); }, 20000,
         50},
        {"booster gain", &C::applyResonance, P::resonance, [&] { return b.osc1Booster()->gain(); }, 3.2225, 0.5},
        {"sampler resonance", &C::applyResonance, P::resonance, [&] { return b.sampler1()->filterResonance(); }, 20,
         0},
        {"band-pass width", &C::applyResonance, P::resonance, [&] { return b.bandPassFilter()->bandwidth(); }, 1000,
         10},
        {"filter sustain", &C::applyFilterSustain, P::filterSustain, [&] { return b.sampler2()->filterSustainLevel(); },
         1, 0},
        {"filter release", &C::applyFilterRelease, P::filterRelease,
         [&] { return b.twPWMOsc1()->filterReleaseDuration(); }, 8 / 5.5, 0.01 / 5.5},
        {"filter strength", &C::applyFilterStrength, P::filterStrength, [&] { return b.sampler1()->filterStrength(); },
         1, 0},
        {"filter velocity", &C::applyFilterVelocity, P::filterVelocity,
         [&] { return b.twPWMOsc1()->filterVelocity(); }, 1.5, 0},
        {"ring frequency", &C::applyRingModDepth, P::ringModDepth, [&] { return b.ringModulator()->frequency2(); },
         7000, 0.1},
        {"unison detune", &C::applyUnisonDetune, P::unisonDetune,
         [&] { return double(b.unisonEffect()->detuneCents); }, 0.5, 0},
        {"unison stereo", &C::applyUnisonStereo, P::unisonStereo,
         [&] { return double(b.unisonEffect()->stereoAmount); }, 1, 0},
    };
    for (const Bound& bound : bounds) {
        // One absurd value and one only slightly out of range. Without the limit, 7 would pass
        // through the taper and land far above 20000 for the cutoff.
        for (const float above : {1e30f, 7.0f}) {
            run(bound.step, bound.parameter, above);
            EXPECT_NEAR(bound.read(), bound.atOne, 1e-9) << bound.name << " with " << above;
        }
        // Running the low values after the high ones moves the reading from one end to the other,
        // so a step that did nothing would fail. The limit must act before the taper, since a
        // negative base raised to a power such as 4.04 is NaN.
        for (const float below : {-1e30f, -0.5f}) {
            run(bound.step, bound.parameter, below);
            EXPECT_NEAR(bound.read(), bound.atZero, 1e-9) << bound.name << " with " << below;
        }
    }
}

TEST_F(ApplyFilters, LFODestinationStepsAllocateAndLockNothingOnARenderThread) {
    // Of the 18 steps this drops the filter type, the 303 switch, tracking, the ring modulator and
    // unison switches and the unison type.
    const StepList steps = apply_effects_fixture::lfoReachable(filterSteps());
    // Guards the test itself: with an empty or shortened list the render thread check would pass
    // without having tried the steps.
    EXPECT_EQ(steps.size(), 12u) << "cutoff, resonance, six filter-envelope, two ring-modulator, two unison";
    // While the ring modulator is off its mix step only stores the knob. Switched on, the step
    // also writes to the node, and that is the path to be checked for allocations and locks.
    run(&Conductor::applyRingModEnable, P::ringModEnable, 1);
    expectCleanOnRenderThread(steps);
    // Expects the cutoff that the parameter's default maps to, so the cutoff step must have
    // delivered its result to a sampler and not merely stayed free of allocations and locks.
    EXPECT_NEAR(bank().sampler2()->userCutoff(), denorm(P(P::cutoff).defaultValue(), 50, 20000, 4.04), 1e-9);
}

} // namespace conductor_apply_filters_test
