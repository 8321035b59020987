// Apply steps of the effect chain behind the generator bank and of the master volume.
//
// A value that is not finite acts as the parameter's default; any other is held to 0…1, so no
// level, gain or feedback leaves the range its knob covers. The crusher's bit rate reads the
// value as given: an index outside its table changes nothing more. The effect-amount, rate,
// delay and reverb steps are LFO destinations: they allocate, lock and throw nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace conductor_apply_effects {

using kx::applyvalue::finiteOr;
using kx::applyvalue::knobOr;

// Knob positions are kept as float while the mapping arithmetic runs in double, so each store into
// a position field narrows through here.
float knob(double v) { return static_cast<float>(v); }

/// Crusher rounding by Int(denorm(v, 0…5, 1)).
constexpr std::array<double, 6> crushRoundings{0, 0.7, 0.8, 0.9, 0.95, 1.0};

/// Tempo-synced delay lengths in bars of four beats, by round(v × 16).
constexpr std::array<double, 17> delayBars{1.0 / 64, 3.0 / 128, 1.0 / 32, 3.0 / 64, 1.0 / 16, 3.0 / 32,
                                           1.0 / 8,  3.0 / 16,  1.0 / 4,  3.0 / 8,  1.0 / 2,  3.0 / 4,
                                           1,        2,         3,        4,        8};

/// round(v × 16) kept inside the delay table; v must be finite.
std::size_t delayIndex(double v) {
    // std::round takes halves away from zero, so index 0 covers v below 0.03125. A v of 0.3 gives
    // 4.8, rounds to 5 and picks 3/32 of a bar.
    const double i = std::round(v * 16);
    // Written as a negation so that NaN also lands on 0. The range is settled on the double,
    // because casting a negative or too large value to std::size_t is undefined.
    if (!(i > 0)) return 0;
    if (i >= 16) return 16;
    return static_cast<std::size_t>(i);
}

} // namespace conductor_apply_effects

namespace effects = conductor_apply_effects;

// The parameter is handed on so that knobOr can find the default for a value that is not finite.
// The top of the knob is 1.5, so the master volume can go above unity.
void Conductor::applyMainVolume(BaseParameter parameter, float value) {
    instrument->masterAttenuator->setVolume(tw::denormalized(effects::knobOr(parameter, value), 0, 1.5, 1));
}

// The limiter stays in the chain and is switched by its dry/wet mix. Up to and including 0.01 the
// mix is 0; above that it is 1, with nothing in between. The pre-gain is set in both cases, so it
// already matches the knob when the limiter comes in.
void Conductor::applyLimiterAmount(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    TWPeakLimiter& limiter = *instrument->limiter->limiter;
    limiter.setDryWetMix(v > 0.01 ? 1 : 0);
    limiter.setPreGain(tw::denormalized(v, -9, 3, 1));
}

// Switching on with 1 sets the crusher's mix straight to 1 and not to the remembered mix knob
// position; a later applyCrushMix call puts the knob's own balance in place. The booster's gain
// goes from 1 to 2 while the crusher is on.
void Conductor::applyCrushEnable(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    instrument->crusher->isOn.store(v > 0, std::memory_order_relaxed);
    instrument->crusher->setMix(std::round(v));
    instrument->crusherBooster->setGain(v > 0 ? 2 : 1);
}

void Conductor::applyCrushAmount(BaseParameter parameter, float value) {
    instrument->crusher->setDecimation(tw::denormalized(effects::knobOr(parameter, value), 0, 0.07, 1));
}

// Picks one of six fixed roundings, so the knob moves in steps. It uses finiteOr and not knobOr,
// which means v can still lie outside 0…1 here and the table index has to be checked.
void Conductor::applyCrushBitRate(BaseParameter parameter, float value) {
    const double v = effects::finiteOr(parameter, value);
    // The position is stored before the index check, so it follows the knob even when the rounding
    // stays as it was.
    instrument->crusher->knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    // Truncation goes toward zero: 2.5 becomes 2 and picks 0.8, while −0.4 becomes −0, which
    // passes the check below and picks entry 0.
    const double index = std::trunc(tw::denormalized(v, 0, 5, 1));
    // An index outside the table changes nothing more.
    if (!(index >= 0 && index < static_cast<double>(effects::crushRoundings.size()))) return;
    const double rounding = effects::crushRoundings[static_cast<std::size_t>(index)];
    instrument->crusher->setRounding(rounding);
    // Keeps the last rounding that was really applied; a rejected index returns before this and
    // leaves the earlier one in place.
    prevCrushRounding.store(rounding, std::memory_order_relaxed);
}

void Conductor::applyCrushMix(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    instrument->crusher->mixKnobPosition.store(effects::knob(v), std::memory_order_relaxed);
    instrument->crusher->setMix(tw::denormalized(v, 0, 1, 1.5));
}

// Off, the mixer glides to none of the distortion's output, and the distortion stops (it copies
// its input) once the glide is over; it is started again before it is mixed back in. Its shaper
// keeps no state. The balance is set first: the mixer's glide never starts after the countdown.
void Conductor::applyDistortionEnable(BaseParameter parameter, float value) {
    DistortionAmp& distortion = *instrument->distortion;
    const bool on = effects::knobOr(parameter, value) > 0;
    distortion.isOn.store(on, std::memory_order_relaxed);
    if (on) distortion.start();
    // The mix knob may have moved while the distortion was off, so its stored position is read
    // here. It serves as the balance directly, matching the untapered 0…1 mapping in
    // applyDistortionMix.
    instrument->distortionMixer->setBalance(on ? distortion.mixKnobPosition.load(std::memory_order_relaxed) : 0.0);
    // The countdown length is the mixer's own ramp duration. A shorter one would cut the
    // distortion off while part of it is still audible.
    if (!on) distortion.stopAfter(HalvorInstrument::distortionMixRampDuration);
}

// One knob drives three settings. The post-gain follows the pre-gain at 0.7 times its value, so a
// pre-gain of 2 gives 1.4, and the shape parameter runs from 0 to 0.1.
void Conductor::applyDistortionAmount(BaseParameter parameter, float value) {
    DistortionAmp& distortion = *instrument->distortion;
    const double v = effects::knobOr(parameter, value);
    distortion.knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    const double pregain = tw::denormalized(v, 1, 2.75, 1.1);
    distortion.setPregain(pregain);
    distortion.setPostgain(pregain * 0.7);
    distortion.setPositiveShapeParameter(v / 10);
}

void Conductor::applyDistortionMix(BaseParameter parameter, float value) {
    DistortionAmp& distortion = *instrument->distortion;
    const double v = effects::knobOr(parameter, value);
    distortion.mixKnobPosition.store(effects::knob(v), std::memory_order_relaxed);
    // While the distortion is off only the position is remembered. Setting the balance now would
    // mix it back in without the start that applyDistortionEnable performs first.
    if (distortion.isOn.load(std::memory_order_relaxed)) {
        instrument->distortionMixer->setBalance(tw::denormalized(v, 0, 1, 1));
    }
}

// The rate comes from tempoSyncedRate and not from a fixed range, so the frequency for a given
// knob position is decided there. The position is stored beside it as the plain knob value.
void Conductor::applyAutopanRate(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    const double rate = tempoSyncedRate(effects::knob(v));
    instrument->autopan->knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    instrument->autopan->setFrequency(rate);
}

void Conductor::applyAutopanDepth(BaseParameter parameter, float value) {
    instrument->autopan->setDepth(tw::denormalized(effects::knobOr(parameter, value), 0, 1, 1));
}

// Unlike the flanger and phaser, the chorus is switched by starting and stopping the node, so its
// dry/wet mix stays whatever applyChorusMix last set.
void Conductor::applyChorusEnable(BaseParameter parameter, float value) {
    if (effects::knobOr(parameter, value) > 0) {
        instrument->chorus->start();
    } else {
        instrument->chorus->stop();
    }
}

void Conductor::applyChorusRate(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    const double rate = tempoSyncedRate(effects::knob(v));
    instrument->chorus->knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    // With tempo sync on, the chorus runs at a quarter of the rate the autopan and flanger would
    // get from the same knob: a rate of 2 becomes 0.5. Without sync the rate is used unchanged.
    instrument->chorus->setFrequency(instrument->isTempoSyncd.load(std::memory_order_relaxed) ? rate * 0.25 : rate);
}

// Depth also sets the feedback, 0.01 below it. With depth capped at 0.97 the feedback reaches at
// most 0.96 and stays under 1.
void Conductor::applyChorusDepth(BaseParameter parameter, float value) {
    const double depth = tw::denormalized(effects::knobOr(parameter, value), 0, 0.97, 1);
    instrument->chorus->setDepth(depth);
    instrument->chorus->setFeedback(depth - 0.01);
}

void Conductor::applyChorusMix(BaseParameter parameter, float value) {
    instrument->chorus->setDryWetMix(tw::denormalized(effects::knobOr(parameter, value), 0, 1, 1));
}

void Conductor::applyFlangerEnable(BaseParameter parameter, float value) {
    instrument->flanger->setDryWetMix(std::round(effects::knobOr(parameter, value)) > 0 ? 0.5 : 0);
}

void Conductor::applyFlangerRate(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    const double rate = tempoSyncedRate(effects::knob(v));
    instrument->flanger->knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    instrument->flanger->setFrequency(rate);
}

// Feedback follows depth, 0.01 below it, so even a full knob gives 0.99 and not a loop gain of 1.
void Conductor::applyFlangerDepth(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    instrument->flanger->setDepth(v);
    instrument->flanger->setFeedback(v - 0.01);
}

// Rounding leaves only the balances 0 and 1, so the phaser is either fully out or fully in. Its
// speed, feedback and notch steps do not look at this switch.
void Conductor::applyPhaserEnable(BaseParameter parameter, float value) {
    instrument->phaserMixer->setBalance(std::round(effects::knobOr(parameter, value)));
}

// The speed maps directly to 1…200 BPM and does not pass through tempoSyncedRate, so tempo sync
// has no part in it here.
void Conductor::applyPhaserSpeed(BaseParameter parameter, float value) {
    const double v = effects::knobOr(parameter, value);
    instrument->phaser->knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    instrument->phaser->setLfoBPM(tw::denormalized(v, 1, 200, 1));
}

void Conductor::applyPhaserFeedback(BaseParameter parameter, float value) {
    instrument->phaser->setFeedback(tw::denormalized(effects::knobOr(parameter, value), 0, 0.8, 1));
}

// The knob is inverted: 0 gives the widest notch, 3000, and 1 the narrowest, 100.
void Conductor::applyPhaserNotch(BaseParameter parameter, float value) {
    instrument->phaser->setNotchWidth(tw::denormalized(1 - effects::knobOr(parameter, value), 100, 3000, 1));
}

// The delay is taken out with a dry/wet mix of 1 and brought in at 1 − (mix knob).
void Conductor::applyDelayEnable(BaseParameter parameter, float value) {
    TempoDelay& delay = *instrument->delay;
    const bool on = effects::knobOr(parameter, value) > 0;
    // applyDelayMix reads this flag to decide whether a moved mix knob may reach the delay.
    // Without it, turning the knob would bring a switched-off delay back.
    delay.isOn.store(on, std::memory_order_relaxed);
    delay.setDryWetMix(on ? 1.0 - delay.mixKnobPosition.load(std::memory_order_relaxed) : 1.0);
}

// Without tempo sync the knob spans 0…1.5 seconds evenly. With sync it picks a note length: at a
// tempo of 120 a bar lasts 60 / 120 × 4 = 2 seconds, and a knob at 0.5 gives index 8, a quarter of
// a bar, so 0.5 seconds.
void Conductor::applyDelayTime(BaseParameter parameter, float value) {
    TempoDelay& delay = *instrument->delay;
    const double v = effects::knobOr(parameter, value);
    double time = v * 1.5;
    if (instrument->isTempoSyncd.load(std::memory_order_relaxed)) {
        time = 60.0 / instrument->seq->tempo() * 4 * effects::delayBars[effects::delayIndex(v)];
    }
    // The position is stored even when the time below is rejected, so it still shows where the
    // knob stands.
    delay.knobPosition.store(effects::knob(v), std::memory_order_relaxed);
    // A tempo of 0 gives no finite time: the delay keeps its previous one.
    if (std::isfinite(time)) delay.setTime(time);
}

// The top is 0.99 and not 1, so each repeat comes back quieter than the last and the echoes die
// away.
void Conductor::applyDelayFeedback(BaseParameter parameter, float value) {
    instrument->delay->setFeedback(tw::denormalized(effects::knobOr(parameter, value), 0, 0.99, 1));
}

void Conductor::applyDelayMix(BaseParameter parameter, float value) {
    TempoDelay& delay = *instrument->delay;
    const double v = effects::knobOr(parameter, value);
    delay.mixKnobPosition.store(effects::knob(v), std::memory_order_relaxed);
    // The position has been stored by now, so applyDelayEnable finds the latest one when the delay
    // is switched on.
    if (!delay.isOn.load(std::memory_order_relaxed)) return;
    // The delay's mix runs opposite to the knob, with 1 meaning dry, so the knob is inverted
    // before the taper is applied.
    delay.setDryWetMix(tw::denormalized(1 - v, 0, 1, 1.5));
}

// Switches the reverb by a volume of 0 or 1 at reverbInputBypass. The reverb's own feedback,
// cutoff and output volume are left as they are.
void Conductor::applyVerbEnable(BaseParameter parameter, float value) {
    instrument->reverbInputBypass->setVolume(std::round(effects::knobOr(parameter, value)));
}

// Size is set through the reverb's feedback, with a floor of 0.2 so that the lowest knob position
// still leaves some.
void Conductor::applyVerbSize(BaseParameter parameter, float value) {
    instrument->reverb->setFeedback(tw::denormalized(effects::knobOr(parameter, value), 0.2, 1, 1));
}

void Conductor::applyVerbLoCut(BaseParameter parameter, float value) {
    instrument->reverbHiPass->setCutoffFrequency(tw::denormalized(effects::knobOr(parameter, value), 0, 800, 1));
}

// Scales the reverb's output amplifier alone. No dry level is lowered to match, so turning this up
// adds reverb to the sound.
void Conductor::applyVerbMix(BaseParameter parameter, float value) {
    instrument->reverbOutputAmplifier->setVolume(tw::denormalized(effects::knobOr(parameter, value), 0, 1, 1));
}
