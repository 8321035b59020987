#pragma once
// The 32-voice wave-stack synth engine: each voice mixes two detuned ensembles (sawtooth and
// narrow pulse stacks) and a drawbar organ (triangle stack) through envelope-driven filters. When
// every voice is busy a new note steals one: the oldest releasing voice, else the oldest voice.
//
// Note, pedal and envelope calls must not run at the same time as render: the owner delivers
// them between render calls (the kernel does so on the render thread).

#include <memory>

#include "Tonewright/Native/Core/ADSREnvelope.hpp"
#include "Tonewright/Native/Core/Envelope.hpp"
#include "Tonewright/Native/Core/FunctionTable.hpp"
#include "Tonewright/Native/Core/SampleBuffer.hpp"
#include "Tonewright/Native/Core/SynthVoice.hpp"
#include "Tonewright/Native/Core/WaveStack.hpp"

class TWCoreSynth {
public:
    static constexpr int kMaxPolyphony = 32;
    static constexpr int kMidiNoteNumbers = 128;
    /// Frames of one control step.
    static constexpr unsigned kChunkSize = 16;
    /// Envelope durations are limited to 0…kMaxEnvelopeSeconds, sustain fractions to 0…1.
    static constexpr float kMaxEnvelopeSeconds = 1000;

    struct InternalData {
        TonewrightCore::SynthVoice voice[kMaxPolyphony];
        TonewrightCore::WaveStack waveForm1, waveForm2, waveForm3;
        TonewrightCore::FunctionTableOscillator vibratoLFO;
        TonewrightCore::SustainPedalLogic pedalLogic;
        TonewrightCore::SynthVoiceParameters voiceParameters;
        TonewrightCore::ADSREnvelopeParameters ampEnvelopeParameters;
        TonewrightCore::ADSREnvelopeParameters filterEnvelopeParameters;
        TonewrightCore::EnvelopeSegmentParameters segmentParameters[6];
        TonewrightCore::EnvelopeParameters envelopeParameters;
    };

    TWCoreSynth();
    virtual ~TWCoreSynth();
    TWCoreSynth(const TWCoreSynth&) = delete;
    TWCoreSynth& operator=(const TWCoreSynth&) = delete;

    /// Builds the wave stacks and resets the voice parameters; every voice ends.
    int init(double sampleRate);
    void deinit() {}

    /// Note numbers above 127 are ignored; velocities above 127 play as 127.
    void playNote(unsigned noteNumber, unsigned velocity, float noteFrequency);
    void play(unsigned noteNumber, unsigned velocity, float noteFrequency);
    void stopNote(unsigned noteNumber, bool immediate);
    void stop(unsigned noteNumber, bool immediate);
    void sustainPedal(bool down);

    /// Adds `sampleCount` frames to the first two buffers, in chunks of at most kChunkSize.
    void render(unsigned channelCount, unsigned sampleCount, float** outBuffers);
    /// Adds `sampleCount` (at most kChunkSize) frames to the two buffers as one chunk: with
    /// `startsChunk` the envelopes, vibrato and filters take their next control step first;
    /// without it the voices go on with the values of the chunk begun before.
    void renderChunkPart(bool startsChunk, unsigned sampleCount, float* left, float* right);

    /// Seconds (limited to 0…kMaxEnvelopeSeconds) and fractions (0…1); non-finite values are ignored.
    void setAmpAttackDurationSeconds(float value);
    float getAmpAttackDurationSeconds() const;
    void setAmpDecayDurationSeconds(float value);
    float getAmpDecayDurationSeconds() const;
    void setAmpSustainFraction(float value);
    float getAmpSustainFraction() const;
    void setAmpReleaseDurationSeconds(float value);
    float getAmpReleaseDurationSeconds() const;
    void setFilterAttackDurationSeconds(float value);
    float getFilterAttackDurationSeconds() const;
    void setFilterDecayDurationSeconds(float value);
    float getFilterDecayDurationSeconds() const;
    void setFilterSustainFraction(float value);
    float getFilterSustainFraction() const;
    void setFilterReleaseDurationSeconds(float value);
    float getFilterReleaseDurationSeconds() const;

    std::unique_ptr<InternalData> data;
    /// Counts note, pedal and render-stop events; voices remember the value of their last one.
    unsigned eventCounter = 0;
    float masterVolume = 1;
    /// Semitones.
    float pitchOffset = 0;
    /// Semitones.
    float vibratoDepth = 0;
    float cutoffMultiple = 4;
    float cutoffStrength = 20;
    float resLinear = 1;

private:
    void renderChunk(unsigned sampleCount, float* left, float* right);
    template <typename Member>
    void updateVoiceEnvelopes(Member envelope);
};
