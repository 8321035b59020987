// Apply steps of the filter section, the filter envelope, the ring modulator and the unison.
//
// The samplers here are the bank's four layer samplers followed by the noise sampler, the synths
// its two pulse-width synths. A value that is not finite acts as the parameter's default; any
// other is held to 0…1, so no setting leaves the range its knob covers. The filter and unison
// types read the value as given: an index is converted from a finite value only, and a unison
// type outside its table changes nothing. cutoff, resonance, the filter envelope, ring-modulator
// depth and mix and unison detune and stereo are LFO destinations: their steps allocate, lock
// and throw nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_apply_filters {

using kx::applyvalue::finiteOr;
using kx::applyvalue::knobOr;

/// The whole part of x (toward zero) when x is finite and that part lies in lo…hi.
std::optional<int> wholePartIn(double x, int lo, int hi) {
    // Infinities and NaN are refused first, and the bounds are compared as doubles, so the cast to
    // int only sees values it can hold. Because truncation goes toward zero, −0.5 still counts as
    // 0 when lo is 0, and 2.9 counts as 2.
    if (!std::isfinite(x)) return std::nullopt;
    const double whole = std::trunc(x);
    if (whole < lo || whole > hi) return std::nullopt;
    return static_cast<int>(whole);
}

/// The whole part of x clamped to lo…hi; x must be finite.
int clampedWholePart(double x, int lo, int hi) {
    // Unlike wholePartIn this has an answer for every finite x. Both bounds are handled before the
    // cast, so a value too large for int is never converted.
    if (!(x > lo)) return lo;
    if (x >= hi) return hi;
    return static_cast<int>(x);
}

// Four fixed tracking amounts, from none to full, indexed by the whole part of the tracking knob's
// 0…3 value.
constexpr std::array<double, 4> keyTrackingFractions{0, 0.333, 0.665, 1};

// Passes each sampler by reference to apply. The same callable is used several times, so it is
// called as an lvalue and not forwarded. Settings that the noise sampler must share belong in this
// loop and not in one over bank.samplers().
template <typename Apply>
void forEachSampler(CoreGeneratorBank& bank, Apply&& apply) {
    for (const auto& sampler : bank.samplers()) apply(*sampler);
    apply(*bank.noiseOsc());
}

// The synth counterpart of forEachSampler. Most steps call both, because samplers and synths have
// different setters and often need different scaling.
template <typename Apply>
void forEachSynth(CoreGeneratorBank& bank, Apply&& apply) {
    apply(*bank.twPWMOsc1());
    apply(*bank.twPWMOsc2());
}

// Sends one knob value, already held to 0…1, to the synths, the samplers and both bank filters.
// The position is stored first, since applyLayer1FilterType runs these steps again from it after a
// change of type.
void applyCutoffSteps(CoreGeneratorBank& bank, double v) {
    bank.setCutoffKnobPosition(static_cast<float>(v));
    // The synths filter only in low-pass; the other types leave them fully open.
    const double x = bank.layer1FilterType() == FilterWaveforms::lowpass ? v : 1;
    // In the high-pass and band-pass types x is 1, so the synths sit at 20000 whatever the knob
    // says. In low-pass they get the same cutoff as the samplers.
    const double synthCutoff = tw::denormalized(x, 50, 20000, 4.04);
    forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterCutoffFrequency(synthCutoff); });
    const double cutoff = tw::denormalized(v, 50, 20000, 4.04);
    forEachSampler(bank, [&](TWSampler& sampler) { sampler.setUserCutoff(cutoff); });
    // Both bank filters follow the knob in each filter type, including the one not selected, so
    // neither holds an old frequency when the type changes.
    bank.highPassFilter()->setCutoffFrequency(cutoff);
    bank.bandPassFilter()->setCenterFrequency(cutoff);
}

// Works like applyCutoffSteps: it stores the position, then derives the settings, some of which
// depend on the current filter type. The same knob value is mapped to a different range for each
// kind of filter.
void applyResonanceSteps(CoreGeneratorBank& bank, double v) {
    bank.setRezKnobPosition(static_cast<float>(v));
    // These are the values for high-pass and band-pass: no resonance in the synths and a fixed
    // booster gain of 0.5.
    double synthResonance = 0;
    double boost = 0.5;
    if (bank.layer1FilterType() == FilterWaveforms::lowpass) {
        synthResonance = tw::denormalized(v, 0, 0.99, 1.25);
        // In low-pass the booster gain rises with the synths' resonance. A resonance of 0 gives
        // the same 0.5 as the other types, 0.4 gives 1.6 and the top value of 0.99 gives about
        // 3.22.
        boost = synthResonance * 2.75 + 0.5;
    }
    forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterResonance(synthResonance); });
    bank.osc1Booster()->setGain(boost);
    bank.osc2Booster()->setGain(boost);
    const double samplerResonance = tw::denormalized(v, 0, 20, 1.5);
    forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterResonance(samplerResonance); });
    bank.highPassFilter()->setResonance(tw::denormalized(v, 0, 24, 1));
    bank.bandPassFilter()->setBandwidth(tw::denormalized(v, 10, 1000, 1));
}

// Spreads the first three pitch mixers by the stereo amount; further ones keep their pan. With an
// amount of 0.8, four streams give 0.264, 0.528 and −0.8, three streams give 0.4, 0.8 and −0.8,
// and other counts give 0.8, 0.8 and −0.8. An amount of 0 centres them all.
void applyUnisonPans(Unison& unison) {
    const double amount = unison.stereoAmount;
    const int streams = unison.numberOfStreams;
    const auto& mixers = unison.pitchMixers();
    for (std::size_t i = 0; i < mixers.size() && i < 3; ++i) {
        double pan = -amount;
        if (i == 0) pan = amount * (streams == 3 ? 0.5 : streams == 4 ? 0.33 : 1);
        if (i == 1) pan = amount * (streams == 4 ? 0.66 : 1);
        mixers[i]->setPan(pan);
    }
}

} // namespace conductor_apply_filters

namespace filters = conductor_apply_filters;

// knobOr holds the value to 0…1 before the shared steps run; they do no range check of their own.
void Conductor::applyCutoff(BaseParameter parameter, float value) {
    filters::applyCutoffSteps(*instrument->core, filters::knobOr(parameter, value));
}

void Conductor::applyResonance(BaseParameter parameter, float value) {
    filters::applyResonanceSteps(*instrument->core, filters::knobOr(parameter, value));
}

// Turns the value into a type, stores it in the bank and then runs the overload without arguments,
// which reads it back from there. The store must come first, or the previous type would be applied
// again.
void Conductor::applyLayer1FilterType(BaseParameter parameter, float value) {
    const double v = filters::finiteOr(parameter, value);
    // The whole part decides: 1.7 gives 1, high-pass. A value outside 0…2 yields nullopt, which
    // equals neither 2 nor 1, so the type stays at the low-pass it starts from.
    const std::optional<int> t = filters::wholePartIn(tw::denormalized(v, 0, 2, 1), 0, 2);
    FilterWaveforms type = FilterWaveforms::lowpass;
    if (t == 2) type = FilterWaveforms::bandpass;
    else if (t == 1) type = FilterWaveforms::highpass;
    instrument->core->setLayer1FilterType(type);
    applyLayer1FilterType();
}

// Brings the sound in line with the type already held by the bank. It takes no value, so it can be
// run again without a parameter change.
void Conductor::applyLayer1FilterType() {
    CoreGeneratorBank& bank = *instrument->core;
    bank.applyLayer1FilterType();
    const bool isLowpass = bank.layer1FilterType() == FilterWaveforms::lowpass;
    // The layer samplers use their own filter in low-pass only; in the other two types it is
    // switched off.
    for (const auto& sampler : bank.samplers()) sampler->setFilterEnable(isLowpass);
    // Cutoff and resonance must be worked out again because the synth settings depend on the type.
    // Going from low-pass to high-pass with the cutoff knob at 0.3, for example, has to open the
    // synths fully although the knob has not moved. Both use the positions remembered in the bank.
    filters::applyCutoffSteps(bank, filters::knobOr(BaseParameter::cutoff, bank.cutoffKnobPosition()));
    filters::applyResonanceSteps(bank, filters::knobOr(BaseParameter::resonance, bank.rezKnobPosition()));
}

void Conductor::applyFilter303Enable(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setIs303Mode(filters::knobOr(parameter, value) > 0);
    filters::applyResonanceSteps(bank, filters::knobOr(BaseParameter::resonance, bank.rezKnobPosition()));
}

// The legacy filter knobs are kept in presets but drive nothing.
void Conductor::applyFilterCutoff(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterRez(BaseParameter /*parameter*/, float /*value*/) {}

// The knob is continuous but the tracking is stepped. The bank remembers the exact position, while
// samplers and synths both get the table's fraction.
void Conductor::applyFilterTracking(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double v = filters::knobOr(parameter, value);
    bank.setFilterKeyTrackKnobPosition(static_cast<float>(v));
    const double x = tw::denormalized(v, 0, 3, 1);
    // The fraction is cut off, not rounded: 1.5 gives index 1 and 0.333. Full tracking is reached
    // only when x is 3, at the very top of the knob.
    const int index = filters::clampedWholePart(x, 0, 3);
    const double fraction = filters::keyTrackingFractions[static_cast<std::size_t>(index)];
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setKeyTrackingFraction(fraction); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterKeyTracking(fraction); });
}

// Samplers take the attack as mapped and synths a quarter of it, so 2 becomes 0.5 for them. The
// lower end of 0.005 keeps both durations above zero.
void Conductor::applyFilterAttack(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double a = tw::denormalized(filters::knobOr(parameter, value), 0.005, 8, 3.33);
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterAttackDuration(a); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterAttackDuration(a * 0.25); });
}

// Here the synths get the decay divided by 5.5, not the quarter used for the attack: 2.2 becomes
// 0.4. The two factors are separate and should not be merged.
void Conductor::applyFilterDecay(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double d = tw::denormalized(filters::knobOr(parameter, value), 0.005, 8, 3.33);
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterDecayDuration(d); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterDecayDuration(d / 5.5); });
}

// Sustain is a level and not a duration, so samplers and synths receive the same number without
// scaling.
void Conductor::applyFilterSustain(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double s = tw::denormalized(filters::knobOr(parameter, value), 0, 1, 3.33);
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterSustainLevel(s); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterSustainLevel(s); });
}

// Uses the decay's divisor of 5.5 for the synths, but its own range and taper: the shortest
// sampler release is 0.01, twice the shortest attack or decay.
void Conductor::applyFilterRelease(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double r = tw::denormalized(filters::knobOr(parameter, value), 0.01, 8, 2.02);
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterReleaseDuration(r); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterReleaseDuration(r / 5.5); });
}

// The knob value is used as the strength directly, with no mapping or taper, and is also
// remembered in the bank as the envelope knob's position.
void Conductor::applyFilterStrength(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double v = filters::knobOr(parameter, value);
    bank.setFilterEGKnobPosition(static_cast<float>(v));
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterStrength(v); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterEnvelopeStrength(v); });
}

// The scaling can reach 1.5, so at the top of the knob it exceeds a one-to-one factor.
void Conductor::applyFilterVelocity(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    const double f = tw::denormalized(filters::knobOr(parameter, value), 0, 1.5, 1);
    filters::forEachSampler(bank, [&](TWSampler& sampler) { sampler.setFilterEnvelopeVelocityScaling(f); });
    filters::forEachSynth(bank, [&](TWPWMOscillatorFilterSynth& synth) { synth.setFilterVelocity(f); });
}

void Conductor::applyRingModEnable(BaseParameter parameter, float value) {
    RingMod& ringMod = *instrument->core->ringModulator();
    const bool on = filters::knobOr(parameter, value) > 0;
    ringMod.isOn.store(on, std::memory_order_relaxed);
    if (on) {
        ringMod.start();
        // The mix is taken from the stored position because applyRingModMix leaves the node alone
        // while it is off. Without this line a knob moved in the meantime would have no effect
        // until it was moved again.
        ringMod.setMix(filters::knobOr(BaseParameter::ringModMix, ringMod.knobPosition.load(std::memory_order_relaxed)));
    } else {
        ringMod.stop();
    }
}

// The depth knob sets the modulator's second frequency, from 0.1 to 7000. It does so whether or
// not the modulator is on, so no replay is needed on enabling.
void Conductor::applyRingModDepth(BaseParameter parameter, float value) {
    instrument->core->ringModulator()->setFrequency2(tw::denormalized(filters::knobOr(parameter, value), 0.1, 7000, 2));
}

void Conductor::applyRingModMix(BaseParameter parameter, float value) {
    RingMod& ringMod = *instrument->core->ringModulator();
    const double v = filters::knobOr(parameter, value);
    ringMod.knobPosition.store(static_cast<float>(v), std::memory_order_relaxed);
    // The position above is stored in either case; only the node's own mix waits until the
    // modulator is on.
    if (ringMod.isOn.load(std::memory_order_relaxed)) ringMod.setMix(v);
}

// The update calls take no arguments, so the new state has to be in the unison object before they
// run. Streams are updated before shifts, the same order as in applyUnisonType.
void Conductor::applyUnisonEnable(BaseParameter parameter, float value) {
    Unison& unison = *instrument->core->unisonEffect();
    unison.isOn = filters::knobOr(parameter, value) > 0;
    unison.updateStreams();
    unison.updateShifts();
}

// Detune changes only the shifts, so the streams are not updated here. The taper of 3.03 gives the
// small amounts most of the knob's travel.
void Conductor::applyUnisonDetune(BaseParameter parameter, float value) {
    Unison& unison = *instrument->core->unisonEffect();
    const double detune = tw::denormalized(filters::knobOr(parameter, value), 0, 0.5, 3.03);
    unison.detuneCents = detune;
    unison.updateShifts();
}

void Conductor::applyUnisonStereo(BaseParameter parameter, float value) {
    Unison& unison = *instrument->core->unisonEffect();
    const double amount = tw::denormalized(filters::knobOr(parameter, value), 0, 1, 1);
    // Stored before the pans are set, because applyUnisonPans reads the amount from the unison
    // object.
    unison.stereoAmount = amount;
    filters::applyUnisonPans(unison);
}

// Both checks come before the unison object is touched, so a rejected value leaves type, streams
// and shifts as they were. A value of 2.7 after mapping selects raw value 2.
void Conductor::applyUnisonType(BaseParameter parameter, float value) {
    const double x = tw::denormalized(filters::finiteOr(parameter, value), 0, 4, 1);
    // The upper bound comes from caseCount, so it follows the number of types; the 0…4 mapping
    // above is a separate constant and does not.
    const std::optional<int> raw = filters::wholePartIn(x, 0, UnisonType::caseCount - 1);
    if (!raw) return;
    const std::optional<UnisonType> type = UnisonType::fromRawValue(*raw);
    if (!type) return;
    Unison& unison = *instrument->core->unisonEffect();
    unison.unisonType = *type;
    unison.updateStreams();
    unison.updateShifts();
}
