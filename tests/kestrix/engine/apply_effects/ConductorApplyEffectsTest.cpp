// The conductor's apply steps of the effect chain and the master volume: value in, node property
// out, expected values from the steps' ranges, tapers and tables computed here; the delay time
// and the effect rates with and without tempo sync; hostile values (not finite, ±1e30, outside
// 0…1); the LFO-reachable steps on a render thread.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/kestrix/engine/apply_effects/ApplyEffectsFixture.hpp"

namespace conductor_apply_effects_test {

using apply_effects_fixture::Case;
using apply_effects_fixture::denorm;
using apply_effects_fixture::kInf;
using apply_effects_fixture::kNaN;
using apply_effects_fixture::noteValueRate;
using apply_effects_fixture::P;
using apply_effects_fixture::Step;
using apply_effects_fixture::StepList;

// Shorthand for the case tables. It requires that the conductor already holds its instrument.
HalvorInstrument& in(Conductor& c) { return *c.instrument; }

/// Cycles per bar of four beats by note-value index (the tempo-synced rates).
constexpr std::array<double, 17> kCycles{64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1.5, 1, 0.5, 1.0 / 3, 0.25, 0.125};
/// Delay lengths in bars by index round(v × 16).
constexpr std::array<double, 17> kBars{1.0 / 64, 3.0 / 128, 1.0 / 32, 3.0 / 64, 1.0 / 16, 3.0 / 32, 1.0 / 8, 3.0 / 16,
                                       1.0 / 4,  3.0 / 8,   1.0 / 2,  3.0 / 4,  1,        2,        3,        4, 8};

/// The synced delay at a tempo for bars of four beats.
double syncedDelay(double tempo, double bars) { return 60 / tempo * 4 * bars; }

// Sets the tempo along with the flag, so that every synced case starts from 120 whatever an
// earlier case left in the sequencer.
void synced(Conductor& c) {
    in(c).isTempoSyncd = true;
    in(c).seq->setTempo(120);
}
// Clears the flag only; the sequencer keeps the tempo it had.
void unsynced(Conductor& c) { in(c).isTempoSyncd = false; }

/// Every apply step of this file.
StepList effectSteps() {
    // Thirty steps, each with the parameter it is run for. The parameter also names the step in
    // failure messages and decides whether the LFO filter keeps it, so a wrong pairing would test
    // the wrong selection. Adding a step whose parameter is an LFO destination changes the count
    // expected in the render thread test.
    return {
        {&Conductor::applyMainVolume, P::mainVolume},         {&Conductor::applyLimiterAmount, P::limiterAmount},
        {&Conductor::applyCrushEnable, P::crushEnable},       {&Conductor::applyCrushAmount, P::crushAmount},
        {&Conductor::applyCrushBitRate, P::crushBitRate},     {&Conductor::applyCrushMix, P::crushMix},
        {&Conductor::applyDistortionEnable, P::distortionEnable}, {&Conductor::applyDistortionAmount, P::distortionAmount},
        {&Conductor::applyDistortionMix, P::distortionMix},   {&Conductor::applyAutopanRate, P::autopanRate},
        {&Conductor::applyAutopanDepth, P::autopanDepth},     {&Conductor::applyChorusEnable, P::chorusEnable},
        {&Conductor::applyChorusRate, P::chorusRate},         {&Conductor::applyChorusDepth, P::chorusDepth},
        {&Conductor::applyChorusMix, P::chorusMix},           {&Conductor::applyFlangerEnable, P::flangerEnable},
        {&Conductor::applyFlangerRate, P::flangerRate},       {&Conductor::applyFlangerDepth, P::flangerDepth},
        {&Conductor::applyPhaserEnable, P::phaserEnable},     {&Conductor::applyPhaserSpeed, P::phaserSpeed},
        {&Conductor::applyPhaserFeedback, P::phaserFeedback}, {&Conductor::applyPhaserNotch, P::phaserNotch},
        {&Conductor::applyDelayEnable, P::delayEnable},       {&Conductor::applyDelayTime, P::delayTime},
        {&Conductor::applyDelayFeedback, P::delayFeedback},   {&Conductor::applyDelayMix, P::delayMix},
        {&Conductor::applyVerbEnable, P::verbEnable},         {&Conductor::applyVerbSize, P::verbSize},
        {&Conductor::applyVerbLoCut, P::verbLoCut},           {&Conductor::applyVerbMix, P::verbMix},
    };
}

// The conductor belongs to the suite, so settings carry over between tests as well as between
// cases. A test that needs a switch or the sync flag in a certain position sets it first.
class ApplyEffects : public apply_effects_fixture::ConductorSuite {};

// The cases run in the order listed and several build on the one before. The bit rate 1.3 case
// expects the rounding 0 that the bit rate 0 case left, and the distortion mix cases depend on the
// switch cases ahead of them. Reordering them changes the expected values.
TEST_F(ApplyEffects, LevelsLimiterCrusherAndDistortion) {
    // Returns a preparation that writes the stored knob position without running a step. The
    // enable step that follows must then take its balance from that stored value, 0.4.
    const auto setDistortionMix = [](float knob) {
        // The knob is captured by value because the returned lambda is called after this one has
        // ended.
        return [knob](Conductor& c) { in(c).distortion->mixKnobPosition = knob; };
    };
    // The limiter changes from dry to wet between 0.01 and 0.02, while its pre-gain follows −9 +
    // 12·v in both cases, giving −8.88 and −8.76. The bit rate picks a table entry by v × 5 with
    // the fraction cut off: 0.5 gives 2.5, entry 2, which is 0.8; 1.3 gives entry 6, past the end,
    // so the rounding stays while the knob is still stored. Expected values such as double(0.4f)
    // are widened floats because 0.4f differs from 0.4 by about 6e-9, more than the tolerance
    // allows.
    runCases({
        {"volume 1", nullptr, &Conductor::applyMainVolume, P::mainVolume, 1.0f,
         {{"attenuator", [](Conductor& c) { return in(c).masterAttenuator->volume(); }, 1.5}}},
        {"limiter 0.01", nullptr, &Conductor::applyLimiterAmount, P::limiterAmount, 0.01f,
         {{"dry/wet", [](Conductor& c) { return in(c).limiter->limiter->dryWetMix(); }, 0},
          {"pre-gain", [](Conductor& c) { return in(c).limiter->limiter->preGain(); }, denorm(0.01f, -9, 3)}}},
        {"limiter 0.02", nullptr, &Conductor::applyLimiterAmount, P::limiterAmount, 0.02f,
         {{"dry/wet", [](Conductor& c) { return in(c).limiter->limiter->dryWetMix(); }, 1},
          {"pre-gain", [](Conductor& c) { return in(c).limiter->limiter->preGain(); }, denorm(0.02f, -9, 3)}}},
        {"crush on 0.3", nullptr, &Conductor::applyCrushEnable, P::crushEnable, 0.3f,
         {{"on", [](Conductor& c) { return double(in(c).crusher->isOn.load()); }, 1},
          {"mix round(0.3)", [](Conductor& c) { return in(c).crusher->mix(); }, 0},
          {"booster", [](Conductor& c) { return in(c).crusherBooster->gain(); }, 2}}},
        {"crush on 1", nullptr, &Conductor::applyCrushEnable, P::crushEnable, 1.0f,
         {{"mix", [](Conductor& c) { return in(c).crusher->mix(); }, 1}}},
        {"crush off", nullptr, &Conductor::applyCrushEnable, P::crushEnable, 0.0f,
         {{"on", [](Conductor& c) { return double(in(c).crusher->isOn.load()); }, 0},
          {"booster", [](Conductor& c) { return in(c).crusherBooster->gain(); }, 1}}},
        {"crush amount 0.5", nullptr, &Conductor::applyCrushAmount, P::crushAmount, 0.5f,
         {{"decimation", [](Conductor& c) { return in(c).crusher->decimation(); }, 0.035}}},
        {"crush bit rate 0.5", nullptr, &Conductor::applyCrushBitRate, P::crushBitRate, 0.5f,
         {{"rounding", [](Conductor& c) { return in(c).crusher->rounding(); }, 0.8},
          {"kept rounding", [](Conductor& c) { return c.prevCrushRounding.load(); }, 0.8}}},
        {"crush bit rate 1", nullptr, &Conductor::applyCrushBitRate, P::crushBitRate, 1.0f,
         {{"rounding", [](Conductor& c) { return in(c).crusher->rounding(); }, 1.0}}},
        {"crush bit rate 0.7", nullptr, &Conductor::applyCrushBitRate, P::crushBitRate, 0.7f,
         {{"rounding", [](Conductor& c) { return in(c).crusher->rounding(); }, 0.9}}},
        {"crush bit rate 0", nullptr, &Conductor::applyCrushBitRate, P::crushBitRate, 0.0f,
         {{"rounding", [](Conductor& c) { return in(c).crusher->rounding(); }, 0},
          {"kept rounding", [](Conductor& c) { return c.prevCrushRounding.load(); }, 0}}},
        {"crush bit rate 1.3 beyond the table", nullptr, &Conductor::applyCrushBitRate, P::crushBitRate, 1.3f,
         {{"rounding kept", [](Conductor& c) { return in(c).crusher->rounding(); }, 0},
          {"knob", [](Conductor& c) { return double(in(c).crusher->knobPosition.load()); }, double(1.3f)}}},
        {"crush mix 0.5", nullptr, &Conductor::applyCrushMix, P::crushMix, 0.5f,
         {{"mix", [](Conductor& c) { return in(c).crusher->mix(); }, std::pow(0.5, 1.5)},
          {"knob", [](Conductor& c) { return double(in(c).crusher->mixKnobPosition.load()); }, 0.5}}},
        {"distortion on with mix knob 0.4", setDistortionMix(0.4f), &Conductor::applyDistortionEnable,
         P::distortionEnable, 1.0f,
         {{"balance", [](Conductor& c) { return in(c).distortionMixer->balance(); }, double(0.4f)},
          {"distortion running", [](Conductor& c) { return double(in(c).distortion->isStarted()); }, 1}}},
        {"distortion mix 0.7 while on", nullptr, &Conductor::applyDistortionMix, P::distortionMix, 0.7f,
         {{"balance", [](Conductor& c) { return in(c).distortionMixer->balance(); }, double(0.7f)}}},
        // Off, none of its output is mixed in once the mixer has glided to dry: the distortion
        // runs for that glide (5 ms of rendering, none here) and then stops and copies its input.
        {"distortion off", nullptr, &Conductor::applyDistortionEnable, P::distortionEnable, 0.0f,
         {{"balance", [](Conductor& c) { return in(c).distortionMixer->balance(); }, 0},
          {"distortion running until the glide is over", [](Conductor& c) { return double(in(c).distortion->isStarted()); }, 1}}},
        {"distortion mix 0.9 while off", nullptr, &Conductor::applyDistortionMix, P::distortionMix, 0.9f,
         {{"balance stays", [](Conductor& c) { return in(c).distortionMixer->balance(); }, 0},
          {"knob", [](Conductor& c) { return double(in(c).distortion->mixKnobPosition.load()); }, double(0.9f)}}},
        {"distortion amount 0.5", nullptr, &Conductor::applyDistortionAmount, P::distortionAmount, 0.5f,
         {{"pregain", [](Conductor& c) { return in(c).distortion->pregain(); }, denorm(0.5f, 1, 2.75, 1.1)},
          {"postgain", [](Conductor& c) { return in(c).distortion->postgain(); }, denorm(0.5f, 1, 2.75, 1.1) * 0.7},
          {"shape", [](Conductor& c) { return in(c).distortion->positiveShapeParameter(); }, 0.05}}},
    });
}

// Rates are checked along both paths, free and synced to the tempo, with the preparation function
// of each case choosing the path. The switches are tried on both sides of their threshold; for the
// flanger that is 0.5 for on and 0.49 for off.
TEST_F(ApplyEffects, ModulationEffectsPhaserAndReverb) {
    // 0.01 + 15.99 × 0.5⁴ = 1.009375. The fourth power keeps the middle of the knob near the slow
    // end of the range.
    const double freeRate = denorm(0.5f, 0.01, 16, 4);
    // Entry 8 is 4 cycles per bar, so the rate is 120 / 60 × 4 × 0.25 = 2. The index counts down
    // as the knob goes up, which puts the fastest rates at the top of the knob.
    const double syncedRate = noteValueRate(120, kCycles[8]); // round((1 − 0.5) × 16) = 8
    // The chorus divides the synced rate by four but not the free one: 0.5 gives 2 × 0.25 = 0.5
    // when synced and the full 1.009375 otherwise. At 0.96 the index is round(0.04 × 16) = 1, 48
    // cycles, so the rate is 24 and the chorus gets 6. The phaser notch runs backwards, from 3000
    // at 0 down to 100 at 1, and the phaser speed is 1 + 199 × 0.5 = 100.5.
    runCases({
        {"autopan rate unsynced", unsynced, &Conductor::applyAutopanRate, P::autopanRate, 0.5f,
         {{"frequency", [](Conductor& c) { return in(c).autopan->frequency(); }, freeRate},
          {"knob", [](Conductor& c) { return double(in(c).autopan->knobPosition.load()); }, 0.5}}},
        {"autopan rate synced", synced, &Conductor::applyAutopanRate, P::autopanRate, 0.5f,
         {{"frequency", [](Conductor& c) { return in(c).autopan->frequency(); }, syncedRate}}},
        {"autopan depth", nullptr, &Conductor::applyAutopanDepth, P::autopanDepth, 0.3f,
         {{"depth", [](Conductor& c) { return in(c).autopan->depth(); }, double(0.3f)}}},
        {"chorus rate synced: a quarter", synced, &Conductor::applyChorusRate, P::chorusRate, 0.5f,
         {{"frequency", [](Conductor& c) { return in(c).chorus->frequency(); }, syncedRate * 0.25}}},
        {"chorus rate synced 0.96", synced, &Conductor::applyChorusRate, P::chorusRate, 0.96f,
         {{"frequency", [](Conductor& c) { return in(c).chorus->frequency(); }, noteValueRate(120, kCycles[1]) * 0.25}}},
        {"chorus rate unsynced", unsynced, &Conductor::applyChorusRate, P::chorusRate, 0.5f,
         {{"frequency", [](Conductor& c) { return in(c).chorus->frequency(); }, freeRate}}},
        {"chorus depth", nullptr, &Conductor::applyChorusDepth, P::chorusDepth, 0.5f,
         {{"depth", [](Conductor& c) { return in(c).chorus->depth(); }, 0.485},
          {"feedback", [](Conductor& c) { return in(c).chorus->feedback(); }, 0.475}}},
        {"chorus mix", nullptr, &Conductor::applyChorusMix, P::chorusMix, 0.25f,
         {{"dry/wet", [](Conductor& c) { return in(c).chorus->dryWetMix(); }, 0.25}}},
        {"flanger on at 0.5", nullptr, &Conductor::applyFlangerEnable, P::flangerEnable, 0.5f,
         {{"dry/wet", [](Conductor& c) { return in(c).flanger->dryWetMix(); }, 0.5}}},
        {"flanger off at 0.49", nullptr, &Conductor::applyFlangerEnable, P::flangerEnable, 0.49f,
         {{"dry/wet", [](Conductor& c) { return in(c).flanger->dryWetMix(); }, 0}}},
        {"flanger rate synced", synced, &Conductor::applyFlangerRate, P::flangerRate, 0.5f,
         {{"frequency", [](Conductor& c) { return in(c).flanger->frequency(); }, syncedRate}}},
        {"flanger depth", nullptr, &Conductor::applyFlangerDepth, P::flangerDepth, 0.5f,
         {{"depth", [](Conductor& c) { return in(c).flanger->depth(); }, 0.5},
          {"feedback", [](Conductor& c) { return in(c).flanger->feedback(); }, 0.49}}},
        {"phaser on", nullptr, &Conductor::applyPhaserEnable, P::phaserEnable, 0.5f,
         {{"balance", [](Conductor& c) { return in(c).phaserMixer->balance(); }, 1}}},
        {"phaser off", nullptr, &Conductor::applyPhaserEnable, P::phaserEnable, 0.4f,
         {{"balance", [](Conductor& c) { return in(c).phaserMixer->balance(); }, 0}}},
        {"phaser speed", nullptr, &Conductor::applyPhaserSpeed, P::phaserSpeed, 0.5f,
         {{"lfo bpm", [](Conductor& c) { return in(c).phaser->lfoBPM(); }, 100.5}}},
        {"phaser feedback", nullptr, &Conductor::applyPhaserFeedback, P::phaserFeedback, 0.5f,
         {{"feedback", [](Conductor& c) { return in(c).phaser->feedback(); }, 0.4}}},
        {"phaser notch 0", nullptr, &Conductor::applyPhaserNotch, P::phaserNotch, 0.0f,
         {{"notch width", [](Conductor& c) { return in(c).phaser->notchWidth(); }, 3000}}},
        {"phaser notch 1", nullptr, &Conductor::applyPhaserNotch, P::phaserNotch, 1.0f,
         {{"notch width", [](Conductor& c) { return in(c).phaser->notchWidth(); }, 100}}},
        {"reverb on", nullptr, &Conductor::applyVerbEnable, P::verbEnable, 0.6f,
         {{"input", [](Conductor& c) { return in(c).reverbInputBypass->volume(); }, 1}}},
        {"reverb off", nullptr, &Conductor::applyVerbEnable, P::verbEnable, 0.2f,
         {{"input", [](Conductor& c) { return in(c).reverbInputBypass->volume(); }, 0}}},
        {"reverb size", nullptr, &Conductor::applyVerbSize, P::verbSize, 0.5f,
         {{"feedback", [](Conductor& c) { return in(c).reverb->feedback(); }, 0.6}}},
        {"reverb low cut", nullptr, &Conductor::applyVerbLoCut, P::verbLoCut, 0.5f,
         {{"cutoff", [](Conductor& c) { return in(c).reverbHiPass->cutoffFrequency(); }, 400}}},
        {"reverb mix", nullptr, &Conductor::applyVerbMix, P::verbMix, 0.75f,
         {{"volume", [](Conductor& c) { return in(c).reverbOutputAmplifier->volume(); }, 0.75}}},
    });
    // The last rate case left sync on or off depending on the table's order; clearing it here
    // keeps that from reaching tests that share the conductor.
    unsynced(conductor());
}

// The time cases each choose their own sync state, but the mix and switch cases form a chain: the
// knob stored while the delay is off is what the next case switches on with.
TEST_F(ApplyEffects, DelayTimeMixAndSwitch) {
    // Used by every time case. Some cases check it twice, once against the table formula and once
    // against a plain number of seconds.
    const auto time = [](Conductor& c) { return in(c).delay->time(); };
    // This reading runs opposite to the mix knob: the knob at 1 gives 0, and a delay that is
    // switched off reads 1.
    const auto dryWet = [](Conductor& c) { return in(c).delay->dryWetMix(); };
    // Synced times are 60 / tempo × 4 × bars, with the bars taken from entry round(v × 16). 0.75
    // gives entry 12, one bar, 2 s at 120; 0.53 gives 8.48, entry 8, a quarter bar, 0.5 s.
    // Unsynced, the time is v × 1.5. Knob 0.25 leads to two results: switching on sets 1 − 0.25 =
    // 0.75, while the mix step run with the delay on sets 0.75^1.5. Merging the two cases would
    // lose that difference.
    runCases({
        {"0.75 unsynced", unsynced, &Conductor::applyDelayTime, P::delayTime, 0.75f, {{"time", time, 1.125}}},
        {"0.75 synced: one bar", synced, &Conductor::applyDelayTime, P::delayTime, 0.75f,
         {{"time", time, syncedDelay(120, kBars[12])}, {"2 s", time, 2}}},
        {"1 synced: eight bars stored", synced, &Conductor::applyDelayTime, P::delayTime, 1.0f, {{"time", time, 16}}},
        {"0.53 synced: a quarter bar", synced, &Conductor::applyDelayTime, P::delayTime, 0.53f,
         {{"time", time, syncedDelay(120, kBars[8])}, {"0.5 s", time, 0.5}}},
        {"0.1 synced at 90", [](Conductor& c) {
             // Called first because it also sets the tempo to 120, which the next line has to
             // override.
             synced(c);
             // At 90 the value 0.1 gives round(1.6) = 2, a 32nd of a bar, so 60 / 90 × 4 / 32 ≈
             // 0.0833 s. The synced cases after this one go back to 120 through their own
             // preparation.
             in(c).seq->setTempo(90);
         }, &Conductor::applyDelayTime,
         P::delayTime, 0.1f, {{"time", time, syncedDelay(90, kBars[2])}}},
        {"1e30 synced: the last length", synced, &Conductor::applyDelayTime, P::delayTime, 1e30f, {{"time", time, 16}}},
        {"-1e30 synced: the first length", synced, &Conductor::applyDelayTime, P::delayTime, -1e30f,
         {{"time", time, syncedDelay(120, kBars[0])}}},
        {"NaN unsynced: the default", unsynced, &Conductor::applyDelayTime, P::delayTime, kNaN,
         {{"time", time, double(P(P::delayTime).defaultValue()) * 1.5},
          {"knob", [](Conductor& c) { return double(in(c).delay->knobPosition.load()); },
           double(P(P::delayTime).defaultValue())}}},
        {"mix 0.25 while off: stored", [](Conductor& c) { c.applyDelayEnable(P::delayEnable, 0); },
         &Conductor::applyDelayMix, P::delayMix, 0.25f, {{"dry/wet out", dryWet, 1}}},
        {"switched on: 1 − knob", nullptr, &Conductor::applyDelayEnable, P::delayEnable, 1.0f,
         {{"dry/wet", dryWet, 0.75}}},
        {"mix 0.25 while on", nullptr, &Conductor::applyDelayMix, P::delayMix, 0.25f,
         {{"dry/wet", dryWet, std::pow(0.75, 1.5)}}},
        {"switched off", nullptr, &Conductor::applyDelayEnable, P::delayEnable, 0.0f, {{"dry/wet", dryWet, 1}}},
        {"feedback", nullptr, &Conductor::applyDelayFeedback, P::delayFeedback, 0.5f,
         {{"feedback", [](Conductor& c) { return in(c).delay->feedback(); }, 0.495}}},
    });
    // Pins the taper used as an expected value above to a plain number, so the two results for
    // knob 0.25, 0.75 and about 0.65, are visibly different.
    EXPECT_NEAR(std::pow(0.75, 1.5), 0.6495, 1e-4);
    // The feedback and switch cases do not touch the sync flag, so it is still whatever the last
    // time case set until this line.
    unsynced(conductor());
}

// Values no control produces: presets and imported files pass them on unchecked.
TEST_F(ApplyEffects, HostileValuesKeepEveryEffectSettingFinite) {
    // Reads every setting afresh on each call, since it is called after each single step. It stops
    // at the first value that is not finite.
    const auto allFinite = [&]() {
        HalvorInstrument& i = instrument();
        // The failure message gives a position in this list, counted from 0, so value 3 is the
        // crusher's mix. Stored knob positions are included along with node properties because
        // other steps read them later: a NaN kept in a mix knob would come out when its effect is
        // switched on.
        const std::vector<double> values{
            i.masterAttenuator->volume(), i.limiter->limiter->dryWetMix(), i.limiter->limiter->preGain(),
            i.crusher->mix(), i.crusher->decimation(), i.crusher->rounding(), i.crusher->knobPosition.load(),
            i.crusher->mixKnobPosition.load(), i.crusherBooster->gain(), conductor().prevCrushRounding.load(),
            i.distortion->pregain(), i.distortion->postgain(), i.distortion->positiveShapeParameter(),
            i.distortion->knobPosition.load(), i.distortion->mixKnobPosition.load(), i.distortionMixer->balance(),
            i.autopan->frequency(), i.autopan->depth(), i.autopan->knobPosition.load(), i.chorus->frequency(),
            i.chorus->depth(), i.chorus->feedback(), i.chorus->dryWetMix(), i.chorus->knobPosition.load(),
            i.flanger->dryWetMix(), i.flanger->frequency(), i.flanger->depth(), i.flanger->feedback(),
            i.flanger->knobPosition.load(), i.phaserMixer->balance(), i.phaser->lfoBPM(), i.phaser->feedback(),
            i.phaser->notchWidth(), i.phaser->knobPosition.load(), i.delay->dryWetMix(), i.delay->time(),
            i.delay->feedback(), i.delay->knobPosition.load(), i.delay->mixKnobPosition.load(),
            i.reverbInputBypass->volume(), i.reverb->feedback(), i.reverbHiPass->cutoffFrequency(),
            i.reverbOutputAmplifier->volume()};
        for (std::size_t n = 0; n < values.size(); ++n) {
            // Catches NaN and both infinities. A finite value far out of range, such as 1e30,
            // passes here; the test of the knob range covers that.
            if (!std::isfinite(values[n])) return testing::AssertionFailure() << "value " << n << " is " << values[n];
        }
        return testing::AssertionSuccess();
    };
    // The rate steps and the delay time compute their result differently when synced, so all steps
    // are run in both states: seven values by thirty steps, 210 checks each time.
    for (const bool sync : {false, true}) {
        instrument().isTempoSyncd = sync;
        instrument().seq->setTempo(120);
        // The label tells the two passes apart in a failure message, where the step and the value
        // would otherwise read the same.
        expectSettingsFiniteAfterHostileValues(effectSteps(), allFinite, sync ? " synced" : "");
    }
    // Not finite: the parameter's default.
    run(&Conductor::applyMainVolume, P::mainVolume, kNaN);
    EXPECT_NEAR(instrument().masterAttenuator->volume(), denorm(P(P::mainVolume).defaultValue(), 0, 1.5), 1e-9);
    // Puts a known entry, 0.8, in place by a finite value before the infinity is applied.
    run(&Conductor::applyCrushBitRate, P::crushBitRate, 0.5f);
    // Minus infinity counts as not finite and so leads to the default. It is not treated as a very
    // low number, which would mean holding it to the bottom of the knob.
    run(&Conductor::applyCrushBitRate, P::crushBitRate, -kInf);
    // Entry v × 5 with the fraction cut off, so only a knob at exactly 1 reaches the sixth entry.
    constexpr std::array<double, 6> roundings{0, 0.7, 0.8, 0.9, 0.95, 1.0};
    // The cast to an unsigned index cuts off the fraction, as the step does: 2.5 becomes 2. The
    // comparison can be exact because the rounding is a table entry and not the result of a
    // calculation.
    EXPECT_EQ(instrument().crusher->rounding(),
              roundings[std::size_t(denorm(P(P::crushBitRate).defaultValue(), 0, 5))]);
    unsynced(conductor());
}

// A finite value outside 0…1 (a preset or an imported file) is held to the knob's nearest end:
// no level, gain, feedback or time leaves the range the knob covers.
TEST_F(ApplyEffects, ValuesOutsideTheKnobRangeTakeItsNearestEnd) {
    // One setting with the values it must take at the two ends of the knob. A step that drives two
    // settings, such as the distortion amount, has one entry for each.
    struct Bound {
        const char* name;
        Step step;
        P parameter;
        std::function<double(Conductor&)> read;
        // Named after the knob position, not after size: for the phaser notch atOne is 100 and
        // atZero 3000, and the limiter's pre-gain at zero is negative.
        double atOne, atZero;
    };
    using C = Conductor;
    // The readers below capture this reference and ignore the conductor they are passed; both lead
    // to the same instrument.
    HalvorInstrument& i = instrument();
    // The delay time's upper end of 1.5 holds only without sync. Synced at 120, the top of the
    // knob would give eight bars, 16 s.
    unsynced(conductor());
    // While the distortion is off, its mix step only stores the knob and the balance stays 0, so
    // the upper end could not be seen.
    run(&C::applyDistortionEnable, P::distortionEnable, 1);
    // Likewise the delay's dry/wet stays at 1 while it is off, whatever the mix knob says.
    run(&C::applyDelayEnable, P::delayEnable, 1);
    // The crusher's bit rate is not listed because a finite value past its table leaves the
    // rounding as it was, so it has no nearest end to check. The rates of auto-pan, chorus and
    // flanger are not listed either.
    const std::vector<Bound> bounds{
        {"master volume", &C::applyMainVolume, P::mainVolume, [&](C&) { return i.masterAttenuator->volume(); }, 1.5, 0},
        {"limiter pre-gain", &C::applyLimiterAmount, P::limiterAmount,
         [&](C&) { return i.limiter->limiter->preGain(); }, 3, -9},
        {"crusher mix by switch", &C::applyCrushEnable, P::crushEnable, [&](C&) { return i.crusher->mix(); }, 1, 0},
        {"crusher decimation", &C::applyCrushAmount, P::crushAmount, [&](C&) { return i.crusher->decimation(); },
         0.07, 0},
        {"crusher mix", &C::applyCrushMix, P::crushMix, [&](C&) { return i.crusher->mix(); }, 1, 0},
        {"distortion pre-gain", &C::applyDistortionAmount, P::distortionAmount,
         [&](C&) { return i.distortion->pregain(); }, 2.75, 1},
        {"distortion shape", &C::applyDistortionAmount, P::distortionAmount,
         [&](C&) { return i.distortion->positiveShapeParameter(); }, 0.1, 0},
        {"distortion balance", &C::applyDistortionMix, P::distortionMix,
         [&](C&) { return i.distortionMixer->balance(); }, 1, 0},
        {"auto-pan depth", &C::applyAutopanDepth, P::autopanDepth, [&](C&) { return i.autopan->depth(); }, 1, 0},
        {"chorus depth", &C::applyChorusDepth, P::chorusDepth, [&](C&) { return i.chorus->depth(); }, 0.97, 0},
        {"chorus mix", &C::applyChorusMix, P::chorusMix, [&](C&) { return i.chorus->dryWetMix(); }, 1, 0},
        {"flanger depth", &C::applyFlangerDepth, P::flangerDepth, [&](C&) { return i.flanger->depth(); }, 1, 0},
        {"phaser balance", &C::applyPhaserEnable, P::phaserEnable, [&](C&) { return i.phaserMixer->balance(); }, 1, 0},
        {"phaser speed", &C::applyPhaserSpeed, P::phaserSpeed, [&](C&) { return i.phaser->lfoBPM(); }, 200, 1},
        {"phaser feedback", &C::applyPhaserFeedback, P::phaserFeedback, [&](C&) { return i.phaser->feedback(); },
         0.8, 0},
        {"phaser notch", &C::applyPhaserNotch, P::phaserNotch, [&](C&) { return i.phaser->notchWidth(); }, 100, 3000},
        {"delay time", &C::applyDelayTime, P::delayTime, [&](C&) { return i.delay->time(); }, 1.5, 0},
        {"delay feedback", &C::applyDelayFeedback, P::delayFeedback, [&](C&) { return i.delay->feedback(); }, 0.99, 0},
        {"delay dry/wet", &C::applyDelayMix, P::delayMix, [&](C&) { return i.delay->dryWetMix(); }, 0, 1},
        {"reverb input", &C::applyVerbEnable, P::verbEnable, [&](C&) { return i.reverbInputBypass->volume(); }, 1, 0},
        {"reverb feedback", &C::applyVerbSize, P::verbSize, [&](C&) { return i.reverb->feedback(); }, 1, 0.2},
        {"reverb low cut", &C::applyVerbLoCut, P::verbLoCut, [&](C&) { return i.reverbHiPass->cutoffFrequency(); },
         800, 0},
        {"reverb output", &C::applyVerbMix, P::verbMix, [&](C&) { return i.reverbOutputAmplifier->volume(); }, 1, 0},
    };
    // Every entry goes to the top end first and then to the bottom. Since the two ends differ, a
    // step that ignored values outside the range and left the setting alone would fail on at least
    // one side.
    for (const Bound& bound : bounds) {
        // The two values fail in different ways if they are not held to the range: 1e30 raised to
        // a power of 1.5 no longer fits a float, while 7 gives an ordinary number that is simply
        // too large.
        for (const float above : {1e30f, 7.0f}) {
            run(bound.step, bound.parameter, above);
            EXPECT_NEAR(bound.read(conductor()), bound.atOne, 1e-9) << bound.name << " with " << above;
        }
        // A negative base with a fractional exponent gives NaN in std::pow, so −0.5 under a taper
        // of 1.5 tests that the value is limited before the taper is applied.
        for (const float below : {-1e30f, -0.5f}) {
            run(bound.step, bound.parameter, below);
            EXPECT_NEAR(bound.read(conductor()), bound.atZero, 1e-9) << bound.name << " with " << below;
        }
    }
    // Both effects were switched on only for this test and are switched off again for the tests
    // that share the conductor.
    run(&C::applyDistortionEnable, P::distortionEnable, 0);
    run(&C::applyDelayEnable, P::delayEnable, 0);
}

TEST_F(ApplyEffects, LFODestinationStepsAllocateAndLockNothingOnARenderThread) {
    // Only parameters that an LFO can drive matter here, because those steps run during rendering.
    const StepList steps = apply_effects_fixture::lfoReachable(effectSteps());
    // Thirty steps go in and twenty stay. The exact count keeps the test from passing with an
    // empty or shortened list if the LFO destinations change.
    EXPECT_EQ(steps.size(), 20u) << "every step but the six switches and the three phaser settings";
    // With the delay and the distortion on, their mix steps go all the way to the nodes; when off
    // they would only store the knob, and less of their work would be watched.
    run(&Conductor::applyDelayEnable, P::delayEnable, 1);
    run(&Conductor::applyDistortionEnable, P::distortionEnable, 1);
    // Chooses the synced path, so the table lookups for the rates and the delay time are part of
    // what is watched.
    synced(conductor());
    // Applies 0.75 and then NaN, each first on the unmarked thread and then inside the render
    // scope. The NaN round comes last and leaves every setting at its default.
    expectCleanOnRenderThread(steps);
    // Shows that the steps took effect on the render thread run: after NaN, the delay must hold
    // the synced length for its default knob position, entry round(default × 16) at tempo 120.
    EXPECT_NEAR(instrument().delay->time(),
                syncedDelay(120, kBars[std::size_t(std::lround(P(P::delayTime).defaultValue() * 16))]), 1e-9);
    unsynced(conductor());
}

} // namespace conductor_apply_effects_test
