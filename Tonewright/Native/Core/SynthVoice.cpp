/*
 * Runs one note of a three-oscillator synth in two steps: prepToGetSamples turns the envelopes
 * into one gain and one cutoff, then getSamples applies them to a run of frames and adds the
 * result to the outputs. init has to come first, since it stores the parameter pointer that the
 * later calls read. A restart only records what comes next and begins a fade; prepToGetSamples
 * makes the switch in the call where that fade ends.
 */
#include "Tonewright/Native/Core/SynthVoice.hpp"

#include <cmath>

namespace TonewrightCore {

void SynthVoice::init(double sampleRate, WaveStack* stack1, WaveStack* stack2, WaveStack* stack3,
                      SynthVoiceParameters* parameters, EnvelopeParameters* envelopeParameters) {
    pParameters = parameters;
    event = 0;
    noteNumber = -1;
    newNoteNumber = -1;
    tempGain = 0;
    // Phase count and spreads are handed over here once, so this voice doesn't pick up later
    // changes to them by itself, unlike the mix levels, which getSamples reads on each call.
    const auto setUp = [sampleRate](EnsembleOscillator& osc, WaveStack* stack, const SynthVoiceParameters::Ensemble& p) {
        osc.init(sampleRate, stack);
        osc.setPhases(p.phaseCount);
        osc.frequencySpread = p.frequencySpread;
        osc.setPanSpread(p.panSpread);
    };
    setUp(osc1, stack1, parameters->osc1);
    setUp(osc2, stack2, parameters->osc2);
    osc3.init(sampleRate, stack3);
    osc3.drawbars = parameters->osc3.drawbars;
    for (MultiStageFilter* filter : {&leftFilter, &rightFilter}) {
        filter->init(sampleRate);
        filter->setStages(parameters->filterStages);
    }
    ampEnvelope.init(analogLike);
    filterEnvelope.init(analogLike);
    envelope.init(envelopeParameters);
}

void SynthVoice::setOscillatorFrequencies(float frequency) {
    // Twelve semitones double the frequency: an offset of 12 turns 440 Hz into 880. A changed
    // offset is heard only when this runs again, at a start or the end of a steal's fade.
    osc1.setFrequency(frequency * std::pow(2.0f, pParameters->osc1.pitchOffset / 12.0f));
    osc2.setFrequency(frequency * std::pow(2.0f, pParameters->osc2.pitchOffset / 12.0f));
    osc3.setFrequency(frequency);
}

void SynthVoice::start(unsigned newEvent, unsigned newNote, float frequency, float volume) {
    event = newEvent;
    noteVolume = volume;
    setOscillatorFrequencies(frequency);
    ampEnvelope.start();
    filterEnvelope.start();
    envelope.start();
    noteFrequency = frequency;
    noteNumber = static_cast<int>(newNote);
    newNoteNumber = -1;
}

void SynthVoice::restart(unsigned newEvent, float volume) {
    event = newEvent;
    newNoteVolume = volume;
    ampEnvelope.restart();
    envelope.restart();
}

void SynthVoice::restart(unsigned newEvent, unsigned newNote, float frequency, float volume) {
    event = newEvent;
    noteNumber = newNoteNumber = static_cast<int>(newNote);
    newNoteVolume = volume;
    // The oscillators are not retuned yet, so during the fade the cutoff already follows the new
    // note while the old pitch sounds.
    noteFrequency = frequency;
    ampEnvelope.restart();
    envelope.restart();
}

void SynthVoice::release(unsigned newEvent) {
    event = newEvent;
    ampEnvelope.release();
    filterEnvelope.release();
    envelope.release();
}

void SynthVoice::stop(unsigned newEvent) {
    event = newEvent;
    noteNumber = newNoteNumber = -1;
    ampEnvelope.reset();
    filterEnvelope.reset();
    envelope.reset();
}

bool SynthVoice::prepToGetSamples(float masterVolume, float phaseDeltaMultiplier, float cutoffMultiple,
                                  float cutoffStrength, float resLinear) {
    // The voice is not freed here: noteNumber stays set until stop is called.
    if (ampEnvelope.isIdle()) return true;
    if (ampEnvelope.isPreStarting()) {
        const float a = ampEnvelope.getSample();
        tempGain = a * noteVolume * masterVolume;
        // Tested again because getSample can move the envelope out of its fade.
        if (!ampEnvelope.isPreStarting()) {
            // The fade is over: the new attack begins.
            noteVolume = newNoteVolume;
            tempGain = a * noteVolume * masterVolume;
            if (newNoteNumber >= 0) {
                setOscillatorFrequencies(noteFrequency);
                newNoteNumber = -1;
            }
            ampEnvelope.start();
            filterEnvelope.start();
            envelope.start();
        }
    } else {
        tempGain = noteVolume * masterVolume * ampEnvelope.getSample();
    }
    const float e = filterEnvelope.getSample();
    // With a note of 440 Hz, a multiple of 4, a strength of 2 and an envelope at 0.5, this gives
    // 440 * (4 + 1 + 1) = 2640.
    const float cutoff = noteFrequency * (cutoffMultiple + 1.0f + cutoffStrength * e);
    leftFilter.setParameters(cutoff, resLinear);
    rightFilter.setParameters(cutoff, resLinear);
    osc1.phaseDeltaMultiplier = osc2.phaseDeltaMultiplier = osc3.phaseDeltaMultiplier = phaseDeltaMultiplier;
    return false;
}

bool SynthVoice::getSamples(int sampleCount, float* left, float* right) {
    const SynthVoiceParameters& p = *pParameters;
    const bool filtered = p.filterStages != 0;
    for (int i = 0; i < sampleCount; ++i) {
        float l = 0, r = 0;
        osc1.getSamples(&l, &r, p.osc1.mixLevel);
        osc2.getSamples(&l, &r, p.osc2.mixLevel);
        osc3.getSamples(&l, &r, p.osc3.mixLevel);
        if (filtered) {
            left[i] += leftFilter.process(tempGain * l);
            right[i] += rightFilter.process(tempGain * r);
        } else {
            left[i] += tempGain * l;
            right[i] += tempGain * r;
        }
    }
    return false;
}

} // namespace TonewrightCore
