// Apply steps of the arpeggiator and step-sequencer parameters, the sequencer's run state and the
// gated release times. seqDivision, seqGate and seqTotalSteps are LFO destinations and run on the
// render thread: they (and updateReleaseTimes) allocate, lock and log nothing.
#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_apply_sequencer {

/// Release of the sequenced layers while the gate is shorter than a step.
constexpr double gatedRelease = 0.01;
/// The pulse-width synths take the samplers' envelope times divided by this.
constexpr double pwmTimeDivisor = 5.5;

using kx::applyvalue::knobOr;

/// The step index 0…15 of a parameter in a family of 16 starting at `first`, or −1.
int stepIndex(BaseParameter parameter, BaseParameter first) {
    // The family's raw values must be consecutive: first + 3 gives 3, while a parameter below
    // `first` gives a negative index and first + 16 gives 16, and both of these come back as −1.
    const int index = parameter.rawValue() - first.rawValue();
    return index >= 0 && index < PirrowSequencer::stepCount ? index : -1;
}

} // namespace conductor_apply_sequencer

namespace seqsteps = conductor_apply_sequencer;

// Any position above 0 counts as on. The two modes exclude each other, so switching the
// arpeggiator on sets the sequencer's control to 0 rather than only its flag.
void Conductor::applyArpEnable(BaseParameter parameter, float value) {
    value = seqsteps::knobOr(parameter, value);
    PirrowSequencer& seq = *instrument->seq;
    // Must come before the other control is cleared. The nested applySeqEnable(0) then sees the
    // arpeggiator already on and calls setSequencerRunning(true), so changing modes never passes
    // through a stop that would drop the held notes.
    seq.setIsArpModeOn(value > 0);
    // Re-enters the observer: the sequencer mode's step runs with 0 and its change is posted.
    if (value > 0 && seq.isSeqModeOn()) seqEnableControl.param()->setValue(0);
    setSequencerRunning(seq.isSeqModeOn() || seq.isArpModeOn());
}

// The mirror of applyArpEnable. The nested call arrives with 0 and skips its own exclusion branch,
// so the two steps cannot call each other endlessly.
void Conductor::applySeqEnable(BaseParameter parameter, float value) {
    value = seqsteps::knobOr(parameter, value);
    PirrowSequencer& seq = *instrument->seq;
    seq.setIsSeqModeOn(value > 0);
    if (value > 0 && seq.isArpModeOn()) arpEnableControl.param()->setValue(0);
    setSequencerRunning(seq.isSeqModeOn() || seq.isArpModeOn());
}

void Conductor::applyArpType(BaseParameter parameter, float value) {
    // Taper 1 is linear: position 0.5 gives 2. Positions between the types are handed on as
    // fractions, since nothing is rounded here.
    instrument->seq->setArpType(tw::denormalized(seqsteps::knobOr(parameter, value), 0, 4, 1));
}

void Conductor::applyArpOctave(BaseParameter parameter, float value) {
    instrument->seq->setArpOctave(tw::denormalized(seqsteps::knobOr(parameter, value), 0, 3, 1));
}

void Conductor::applyArpInterval(BaseParameter parameter, float value) {
    instrument->seq->setArpInterval(tw::denormalized(seqsteps::knobOr(parameter, value), 0, 12, 1));
}

void Conductor::applySeqGate(BaseParameter parameter, float value) {
    // The gate is stored first because updateReleaseTimes reads it back: crossing 1 in either
    // direction switches between the short release and the knobs' own.
    instrument->seq->setGate(tw::denormalized(seqsteps::knobOr(parameter, value), 0, 1, 1));
    updateReleaseTimes();
}

void Conductor::applySeqDivision(BaseParameter parameter, float value) {
    // Quantised to the 17 note divisions.
    const double step = std::clamp(std::round(double{seqsteps::knobOr(parameter, value)} * 16.0), 0.0, 16.0);
    // Position 0.3 gives 4.8, rounds to step 5 and becomes 0.3125. Sixteenths are exact in binary,
    // so the comparison below can use plain inequality.
    const double division = step / 16.0;
    PirrowSequencer& seq = *instrument->seq;
    // Successive LFO values often land on the same division; the setter is then left alone.
    if (division != seq.division()) seq.setDivision(division);
}

void Conductor::applySeqTotalSteps(BaseParameter parameter, float value) {
    // Position 0 gives 1 step and 1 gives 16; 0.5 gives 8.5, which rounds up to 9. The pattern is
    // never empty.
    const double steps = std::round(tw::denormalized(seqsteps::knobOr(parameter, value), 1, 16, 1));
    instrument->seq->setSteps(std::clamp(steps, 1.0, double{PirrowSequencer::stepCount}));
}

void Conductor::applySeqDestination(BaseParameter parameter, float value) {
    // Positions 0, 0.5 and 1 give 0 (both layers), 1 (layer 1) and 2 (layer 2). The releases
    // follow at once, because a layer leaving the sequence needs its own release back.
    instrument->seq->setDestination(tw::denormalized(seqsteps::knobOr(parameter, value), 0, 2, 1));
    updateReleaseTimes();
}

void Conductor::applySeqStepOffset(BaseParameter parameter, float value) {
    const int index = seqsteps::stepIndex(parameter, BaseParameter::seqStep1Offset);
    // A parameter outside the family is ignored, so no step is written with a bad index.
    if (index < 0) return;
    // The middle of the knob is no offset: 0.5 gives 0, 0.75 gives 12, and 0.6 gives 4.8, rounded
    // to 5.
    const double offset = std::round(tw::denormalized(seqsteps::knobOr(parameter, value), -24, 24, 1));
    instrument->seq->setStepOffset(index, std::clamp(offset, -24.0, 24.0));
}

void Conductor::applySeqStepToggle(BaseParameter parameter, float value) {
    const int index = seqsteps::stepIndex(parameter, BaseParameter::seqStep1Toggle);
    if (index < 0) return;
    // Rounding puts the switch point at the middle, so 0.4 is off, unlike the mode switches, where
    // anything above 0 is on.
    instrument->seq->setIsStepOn(index, std::round(seqsteps::knobOr(parameter, value)));
}

void Conductor::updateReleaseTimes() {
    const PirrowSequencer& seq = *instrument->seq;
    CoreGeneratorBank& bank = *instrument->core;
    // The bank keeps the releases chosen by the knobs apart from those set on the generators, so
    // the short gated release can be undone. applyRelease and applyRelease2 write them.
    const double layer1 = bank.layer1TempRelease();
    const double layer2 = bank.layer2TempRelease();

    if (seq.isRunning() > 0 && seq.gate() < 1) {
        const double destination = seq.destination();
        // Destination 0 enters both this branch and the next, 1 only this one. The noise generator
        // belongs to layer 1, and the pulse-width synth takes the gated release undivided.
        if (destination == 0 || destination == 1) {
            bank.sampler1()->setReleaseDuration(seqsteps::gatedRelease);
            bank.oscSampler1()->setReleaseDuration(seqsteps::gatedRelease);
            bank.twPWMOsc1()->setReleaseDuration(seqsteps::gatedRelease);
            bank.noiseOsc()->setReleaseDuration(seqsteps::gatedRelease);
        }
        if (destination == 0 || destination == 2) {
            bank.sampler2()->setReleaseDuration(seqsteps::gatedRelease);
            bank.oscSampler2()->setReleaseDuration(seqsteps::gatedRelease);
            bank.twPWMOsc2()->setReleaseDuration(seqsteps::gatedRelease);
        }
        // The layer that is not sequenced gets its stored release back, since an earlier
        // destination may have left it at the gated value.
        if (destination == 1) {
            bank.sampler2()->setReleaseDuration(layer2);
            bank.oscSampler2()->setReleaseDuration(layer2);
            bank.twPWMOsc2()->setReleaseDuration(layer2 / seqsteps::pwmTimeDivisor);
        }
        if (destination == 2) {
            bank.sampler1()->setReleaseDuration(layer1);
            bank.noiseOsc()->setReleaseDuration(layer1);
            bank.oscSampler1()->setReleaseDuration(layer1);
            bank.twPWMOsc1()->setReleaseDuration(layer1 / seqsteps::pwmTimeDivisor);
        }
        // Without this return the lines below would overwrite the gated releases.
        return;
    }
    // Stopped, or with a full gate, each generator follows its layer's knob; a stored 1.1 s
    // becomes 0.2 s on the pulse-width synths.
    bank.sampler1()->setReleaseDuration(layer1);
    bank.sampler2()->setReleaseDuration(layer2);
    bank.noiseOsc()->setReleaseDuration(layer1);
    bank.twPWMOsc1()->setReleaseDuration(layer1 / seqsteps::pwmTimeDivisor);
    bank.twPWMOsc2()->setReleaseDuration(layer2 / seqsteps::pwmTimeDivisor);
    bank.oscSampler1()->setReleaseDuration(layer1);
    bank.oscSampler2()->setReleaseDuration(layer2);
}

void Conductor::setSequencerRunning(bool running) {
    PirrowSequencer& seq = *instrument->seq;
    // Comes before updateReleaseTimes in both paths below, which reads this flag to choose the
    // release.
    seq.setIsRunning(running ? 1 : 0);
    instrument->core->setIsSeqRunning(running);

    if (isPlugIn()) {
        // No clock to start or stop: with the host's transport standing, the own clock and the
        // pattern start over.
        if (!isTransportRunning.load()) {
            internalBeatPosition.store(0);
            seq.setPreviousStepPosition(0);
            seq.setCurrentStepIndex(0);
        }
        updateReleaseTimes();
        if (!running) seq.removeAllHeldNotes();
        // A plug-in leaves here, so it posts no allNotesOff notice.
        return;
    }

    // Loaded once, so the same clock stays alive through these calls even if the member is
    // replaced meanwhile. Without a clock the run state, releases and held notes are still
    // handled.
    const std::shared_ptr<SequencerAU> clock = sequencerAU.load();
    if (clock) {
        clock->setIsPlaying(running);
        // Switching on without held keys leaves the clock stopped, unless Link leads it.
        if (running && !seq.hasHeldNotes() && !clock->isLinkEnabled()) clock->setIsPlaying(false);
    }
    seq.setDidTransportChange(true);
    updateReleaseTimes();

    if (!running) {
        // Only a stop clears the held notes; a start keeps them, and the check above relies on
        // them to let the clock run.
        seq.removeAllHeldNotes();
        LocalNotificationCenter::shared().center->post(AppNotification::allNotesOff, &instrument->uid);
    }
}
