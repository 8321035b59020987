#pragma once
// One voice of the wave-stack synth: two detuned ensembles and a drawbar organ over three shared
// wave stacks, an amplitude envelope, and a filter per channel whose cutoff follows the note and
// a filter envelope. Control values change once per chunk (prepToGetSamples), samples per frame.

#include "Tonewright/Native/Core/ADSREnvelope.hpp"
#include "Tonewright/Native/Core/Envelope.hpp"
#include "Tonewright/Native/Core/VoiceFilters.hpp"
#include "Tonewright/Native/Core/WaveStack.hpp"

namespace TonewrightCore {

/// Shared by all voices of an engine.
struct SynthVoiceParameters {
    struct Ensemble {
        int phaseCount;
        /// Cents.
        float frequencySpread;
        float panSpread;
        /// Semitones.
        float pitchOffset;
        float mixLevel;
    };
    struct Drawbars {
        float drawbars[DrawbarsOscillator::kHarmonics];
        float mixLevel;
    };

    Ensemble osc1{};
    Ensemble osc2{};
    Drawbars osc3{};
    int filterStages = 0;
};

struct SynthVoice {
    SynthVoiceParameters* pParameters = nullptr;

    EnsembleOscillator osc1, osc2;
    /// Reads the shared drawbar levels; harmonics too high for the note are muted in this voice only.
    DrawbarsOscillator osc3;
    MultiStageFilter leftFilter, rightFilter;
    ADSREnvelope ampEnvelope, filterEnvelope;
    Envelope envelope;

    /// eventCounter of the voice's last event.
    unsigned event = 0;
    /// -1 when free. A stolen voice answers to its new note from the steal on, while the old
    /// note's pitch fades out.
    int noteNumber = -1;
    float noteFrequency = 0;
    float noteVolume = 0;
    /// The note whose pitch the oscillators take when a restart fade ends; -1 keeps the pitch.
    int newNoteNumber = -1;
    float newNoteVolume = 0;
    /// noteVolume · master volume · amplitude envelope, for the current chunk.
    float tempGain = 0;

    void init(double sampleRate, WaveStack* stack1, WaveStack* stack2, WaveStack* stack3,
              SynthVoiceParameters* parameters, EnvelopeParameters* envelopeParameters);

    void start(unsigned newEvent, unsigned newNoteNumber, float frequency, float volume);
    /// The same note again: fades out, then attacks at `volume` (at the pitch of a steal that
    /// has not yet taken effect).
    void restart(unsigned newEvent, float volume);
    /// A stolen voice: fades out, then takes the new note.
    void restart(unsigned newEvent, unsigned newNote, float frequency, float volume);
    void release(unsigned newEvent);
    void stop(unsigned newEvent);

    /// Steps the envelopes one chunk and sets gain, filters and pitch factor. True when the voice
    /// has finished (its amplitude envelope is idle).
    bool prepToGetSamples(float masterVolume, float phaseDeltaMultiplier, float cutoffMultiple, float cutoffStrength,
                          float resLinear);
    /// Adds `sampleCount` frames to the outputs; always false.
    bool getSamples(int sampleCount, float* left, float* right);

private:
    void setOscillatorFrequencies(float frequency);
};

} // namespace TonewrightCore
