// Apply steps of the voice modes, the amplitude envelopes with their links, and the pitch drop.
//
// The envelope, glide-time and pitch-drop time and depth steps are LFO destinations and also run
// on the render thread. There an envelope link applies the linked step directly instead of
// setting the linked control: like the modulation itself, it changes the sound and leaves the
// published values alone. The mode switches and the link switches belong to the control threads
// (a host's render thread leaves the mode switches to the main queue).
//
// Every value is taken as a knob position first: 0…1, and the parameter's default when it is not
// finite.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace apply_voices {

using kx::applyvalue::knobOr;

/// One stage of the amplitude envelopes: its range and taper.
struct Stage {
    double lower, upper, taper;
    // Position 0 gives the lower bound and 1 the upper; the taper bends the curve between them.
    double plain(float position) const noexcept { return tw::denormalized(position, lower, upper, taper); }
    /// The knob position of a plain value, held to the range first.
    float position(double plainValue) const noexcept {
        // std::clamp would pass NaN through, so any non-finite value is replaced first. Infinity
        // therefore ends at the lower bound, not the upper.
        if (!std::isfinite(plainValue)) plainValue = lower;
        return static_cast<float>(tw::normalized(std::clamp(plainValue, lower, upper), lower, upper, taper));
    }
};

// The lower bounds of the times are above 0, so a knob at 0 still gives a 5 ms attack or decay and
// a 10 ms release. The layer-2 steps use the same stages, which is why a link can pass on the bare
// position.
constexpr Stage attack{0.005, 8, 3.33};
constexpr Stage decay{0.005, 8, 3.33};
// Linear over 0…1, so the position is the level itself.
constexpr Stage sustain{0, 1, 1};
constexpr Stage release{0.01, 8, 2.02};

/// The pitch drop's depth (semitones) and times (seconds).
double dropDepth(float position) noexcept { return tw::denormalized(position, 0.01, 96, 1.5); }
// One time serves both the decay and the release of the pitch envelope. It runs from 0.05 s to 12
// s, so the drop is never instantaneous.
double dropTime(float position) noexcept { return tw::denormalized(position, 0.05, 12, 2); }

// The envelope links of a layer-1 stage: the layer-2 and filter controls take the same position.
// When an LFO applies the stage on the render thread the linked steps run directly; a published
// value set there (a host's change) sets the linked controls as everywhere else.
void linkEnvelopeStage(Conductor& conductor, float position, InstrumentParameter& layer2Control,
                       void (Conductor::*layer2Step)(BaseParameter, float), InstrumentParameter& filterControl,
                       void (Conductor::*filterStep)(BaseParameter, float)) {
    // Both conditions are needed: being on the render thread alone does not tell modulation from a
    // host's change, which arrives inside the tree observer.
    const bool rendering = platform::isRenderThread() && !Conductor::isInTreeObserver();
    // The two links are independent, so one move of a layer-1 knob can drive the layer-2 step, the
    // filter step, both or neither.
    if (conductor.instrument->isADSRLinkEnabled.load(std::memory_order_relaxed) > 0) {
        if (rendering) {
            (conductor.*layer2Step)(layer2Control.baseParameter(), position);
            // Each step applied directly is reported here; the route through the control makes no
            // such call.
            conductor.noteDirectApply();
        } else {
            // Setting the control publishes the position as well, so the linked knob shows what is
            // heard.
            layer2Control.param()->setValue(position);
        }
    }
    if (conductor.instrument->isADSRFilterLinkEnabled.load(std::memory_order_relaxed) > 0) {
        if (rendering) {
            (conductor.*filterStep)(filterControl.baseParameter(), position);
            conductor.noteDirectApply();
        } else {
            filterControl.param()->setValue(position);
        }
    }
}

// Sets the four controls to the positions of sampler1's envelope, attack first.
void copyLayer1Envelope(const Conductor& conductor, InstrumentParameter& attackTarget,
                        InstrumentParameter& decayTarget, InstrumentParameter& sustainTarget,
                        InstrumentParameter& releaseTarget) {
    const TWSampler& sampler = *conductor.instrument->core->sampler1();
    // All four positions are read before the first control is set, so nothing triggered by setting
    // a control can change a value still to be copied. The controls take positions, so the
    // sampler's seconds and level are converted back through the same stages.
    const float positions[] = {attack.position(sampler.attackDuration()),
                               decay.position(sampler.decayDuration()),
                               sustain.position(sampler.sustainLevel()),
                               release.position(sampler.releaseDuration())};
    attackTarget.param()->setValue(positions[0]);
    decayTarget.param()->setValue(positions[1]);
    sustainTarget.param()->setValue(positions[2]);
    releaseTarget.param()->setValue(positions[3]);
}

// The pitch drop's depth (while it is on) and its times from the stored knob positions.
void reapplyPitchDrop(CoreGeneratorBank& bank) {
    // While the mode is off the depth stays only in the stored knob position; the times are set
    // either way.
    if (bank.isFMMode()) bank.setPitchADSRSemitones(dropDepth(bank.fmPitchKnobPosition()));
    const double seconds = dropTime(bank.fmDropKnobPosition());
    bank.setPitchDecayDuration(seconds);
    bank.setPitchReleaseDuration(seconds);
}

} // namespace apply_voices

void Conductor::applyMonoEnable(BaseParameter parameter, float value) {
    const bool on = apply_voices::knobOr(parameter, value) > 0;
    CoreGeneratorBank& bank = *instrument->core;
    bank.setIsMono(on);
    // Only switching on silences the voices, and it does so before the samplers change mode. Layer
    // 1's notes are stopped further down in both directions.
    if (on) bank.silenceAllVoices();
    for (const auto& sampler : bank.samplers()) sampler->setIsMonophonic(on);
    bank.noiseOsc()->setIsMonophonic(on);
    bank.monoSynth1Helper()->setIsLegato(on);
    bank.monoSynth2Helper()->setIsLegato(on);
    bank.stopLayer1Notes();
    // The standalone app also tells its listeners that all notes are off; a plug-in stays silent
    // about it.
    if (!isPlugIn()) LocalNotificationCenter::shared().center->post(AppNotification::allNotesOff, &instrument->uid);
}

void Conductor::applyGlideEnable(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const bool on = position > 0;
    CoreGeneratorBank& bank = *instrument->core;
    // The bank receives the position itself, while the generators below receive only on or off.
    bank.setIsGlideOn(position);
    for (const auto& sampler : bank.samplers()) sampler->setIsGlideOn(on);
    bank.noiseOsc()->setIsGlideOn(on);
    // The helpers' legato flag is shared with applyMonoEnable: the step that ran last determines
    // it.
    bank.monoSynth1Helper()->setIsLegato(on);
    bank.monoSynth2Helper()->setIsLegato(on);
    bank.stopLayer1Notes();
}

void Conductor::applyGlideTime(BaseParameter parameter, float value) {
    // Linear: position 0.5 gives 0.25. Samplers, noise and both mono helpers take the same number,
    // so all layers glide alike.
    const double glide = tw::denormalized(apply_voices::knobOr(parameter, value), 0, 0.5, 1);
    CoreGeneratorBank& bank = *instrument->core;
    for (const auto& sampler : bank.samplers()) sampler->setGlideRate(glide);
    bank.noiseOsc()->setGlideRate(glide);
    bank.monoSynth1Helper()->setGlideTime(glide);
    bank.monoSynth2Helper()->setGlideTime(glide);
}

void Conductor::applyAttack(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const double seconds = apply_voices::attack.plain(position);
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler1()->setAttackDuration(seconds);
    bank.oscSampler1()->setAttackDuration(seconds);
    // The link hands on the position, not the seconds, because the linked step does its own
    // conversion. Layer 2 thus gets the same attack, including its pulse-width scaling.
    apply_voices::linkEnvelopeStage(*this, position, attack2Control, &Conductor::applyAttack2, filterAttackControl,
                      &Conductor::applyFilterAttack);
    bank.noiseOsc()->setAttackDuration(seconds);
    // The pulse-width synth takes a quarter of the attack, so 8 s becomes 2 s; decay and release
    // are divided by 5.5 instead.
    bank.twPWMOsc1()->setAttackDuration(seconds * 0.25);
}

void Conductor::applyDecay(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const double seconds = apply_voices::decay.plain(position);
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler1()->setDecayDuration(seconds);
    bank.oscSampler1()->setDecayDuration(seconds);
    apply_voices::linkEnvelopeStage(*this, position, decay2Control, &Conductor::applyDecay2, filterDecayControl,
                      &Conductor::applyFilterDecay);
    bank.noiseOsc()->setDecayDuration(seconds);
    // The longest decay of 8 s becomes about 1.45 s here. The divisor is written out again in
    // applyDecay2 and in the release steps, and updateReleaseTimes has it as pwmTimeDivisor; they
    // must agree for the layers to match.
    bank.twPWMOsc1()->setDecayDuration(seconds / 5.5);
}

void Conductor::applySustain(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const double level = apply_voices::sustain.plain(position);
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler1()->setSustainLevel(level);
    bank.oscSampler1()->setSustainLevel(level);
    // A level needs no scaling, so the pulse-width synth takes the same value as the samplers.
    bank.twPWMOsc1()->setSustainLevel(level);
    bank.noiseOsc()->setSustainLevel(level);
    apply_voices::linkEnvelopeStage(*this, position, sustain2Control, &Conductor::applySustain2, filterSustainControl,
                      &Conductor::applyFilterSustain);
}

void Conductor::applyRelease(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const double seconds = apply_voices::release.plain(position);
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler1()->setReleaseDuration(seconds);
    bank.oscSampler1()->setReleaseDuration(seconds);
    // With the layer link on, applyRelease2 runs updateReleaseTimes while the bank still holds the
    // old layer-1 release. Going from 1 s to 2 s, that pass can write 1 s back to sampler1; the
    // last line of this method puts it right.
    apply_voices::linkEnvelopeStage(*this, position, release2Control, &Conductor::applyRelease2, filterReleaseControl,
                      &Conductor::applyFilterRelease);
    bank.noiseOsc()->setReleaseDuration(seconds);
    // Must be stored before updateReleaseTimes, which reads it and would otherwise restore the
    // previous release.
    bank.setLayer1TempRelease(seconds);
    bank.twPWMOsc1()->setReleaseDuration(seconds / 5.5);
    // Has the last word on the releases set above: with the sequencer running on layer 1 and a
    // gate below 1, they go back to the short gated value.
    updateReleaseTimes();
}

void Conductor::applyAttack2(BaseParameter parameter, float value) {
    // Layer 2 passes nothing on: the links run only from layer 1, so a linked layer-2 knob can
    // still be moved on its own until layer 1 moves again.
    const double seconds = apply_voices::attack.plain(apply_voices::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler2()->setAttackDuration(seconds);
    bank.oscSampler2()->setAttackDuration(seconds);
    bank.twPWMOsc2()->setAttackDuration(seconds * 0.25);
}

void Conductor::applyDecay2(BaseParameter parameter, float value) {
    const double seconds = apply_voices::decay.plain(apply_voices::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler2()->setDecayDuration(seconds);
    bank.oscSampler2()->setDecayDuration(seconds);
    bank.twPWMOsc2()->setDecayDuration(seconds / 5.5);
}

void Conductor::applySustain2(BaseParameter parameter, float value) {
    const double level = apply_voices::sustain.plain(apply_voices::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler2()->setSustainLevel(level);
    bank.oscSampler2()->setSustainLevel(level);
    // The noise generator is absent from the layer-2 steps because it follows layer 1.
    bank.twPWMOsc2()->setSustainLevel(level);
}

void Conductor::applyRelease2(BaseParameter parameter, float value) {
    const double seconds = apply_voices::release.plain(apply_voices::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.sampler2()->setReleaseDuration(seconds);
    bank.oscSampler2()->setReleaseDuration(seconds);
    bank.twPWMOsc2()->setReleaseDuration(seconds / 5.5);
    // Stored first for the same reason as in applyRelease: updateReleaseTimes takes layer 2's
    // release from the bank, not from the samplers.
    bank.setLayer2TempRelease(seconds);
    updateReleaseTimes();
}

void Conductor::applyAdsrLinkEnable(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    instrument->isADSRLinkEnabled.store(position, std::memory_order_relaxed);
    // Switching on copies the present layer-1 envelope at once, so the layers agree before the
    // next knob move. Switching off leaves layer 2 where it is.
    if (position > 0) {
        apply_voices::copyLayer1Envelope(*this, attack2Control, decay2Control, sustain2Control, release2Control);
    }
}

void Conductor::applyAdsrFilterLinkEnable(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    // Independent of the layer link; with both on, layer 2 and the filter envelope each follow
    // layer 1.
    instrument->isADSRFilterLinkEnabled.store(position, std::memory_order_relaxed);
    if (position > 0) {
        apply_voices::copyLayer1Envelope(*this, filterAttackControl, filterDecayControl, filterSustainControl,
                                         filterReleaseControl);
    }
}

void Conductor::applyFilterLinkEnable(BaseParameter parameter, float value) {
    // Only the flag changes here. Unlike the envelope links, switching on copies no values.
    instrument->isFilterLinkEnabled.store(apply_voices::knobOr(parameter, value), std::memory_order_relaxed);
}

void Conductor::applyFmModeEnable(BaseParameter parameter, float value) {
    const bool on = apply_voices::knobOr(parameter, value) > 0;
    CoreGeneratorBank& bank = *instrument->core;
    // Set before reapplyPitchDrop, which skips the depth while the mode is off.
    bank.setIsFMMode(on);
    // The envelope is reset in both directions; switching off ends there and keeps the knob
    // positions stored in the bank.
    bank.resetPitchEnvelope();
    if (!on) return;
    // Brings in a depth that was turned while the mode was off and so was only stored.
    apply_voices::reapplyPitchDrop(bank);
}

void Conductor::applyFmDropTime(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    const double seconds = apply_voices::dropTime(position);
    CoreGeneratorBank& bank = *instrument->core;
    // The position is kept so that applyFmModeEnable and applyFmDestination can work out the time
    // again after resetting the envelope.
    bank.setFmDropKnobPosition(position);
    bank.setPitchDecayDuration(seconds);
    bank.setPitchReleaseDuration(seconds);
}

void Conductor::applyFmPitch(BaseParameter parameter, float value) {
    const float position = apply_voices::knobOr(parameter, value);
    CoreGeneratorBank& bank = *instrument->core;
    bank.setFmPitchKnobPosition(position);
    // With the mode off the knob makes no change to the pitch envelope; the stored position takes
    // effect when the mode is switched on.
    if (bank.isFMMode()) bank.setPitchADSRSemitones(apply_voices::dropDepth(position));
}

void Conductor::applyFmDestination(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    // The reset comes before the new destination is set, and the drop is applied again last,
    // because the reset would otherwise follow the values just set.
    bank.resetPitchEnvelope();
    // Positions 0, 0.5 and 1 give 0, 1 and 2.
    bank.setFmDestination(tw::denormalized(apply_voices::knobOr(parameter, value), 0, 2, 1));
    apply_voices::reapplyPitchDrop(bank);
}
