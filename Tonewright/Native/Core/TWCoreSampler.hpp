#pragma once
// The polyphonic sample-playback engine: loaded samples, a key map from notes and velocities to
// samples, 64 voices allocated under polyphonic, monophonic and legato rules, the sustain pedal,
// a global vibrato, and rendering into a stereo pair of buffers in chunks of at most 16 frames.
//
// Note, pedal and loading calls must not run at the same time as render: the owner delivers
// them between render calls (a kernel does so on the render thread). Settings are relaxed
// atomics that render takes up at its next chunk. unloadAllSamples ends every voice first, so
// no voice reads a sample that is gone.

#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Native/Core/ADSREnvelope.hpp"
#include "Tonewright/Native/Core/FunctionTable.hpp"
#include "Tonewright/Native/Core/RelaxedValue.hpp"
#include "Tonewright/Native/Core/SampleBuffer.hpp"
#include "Tonewright/Native/Core/SamplerVoice.hpp"

struct TWSampleDataDescriptor;
struct TWSampleDescriptor;

namespace TonewrightCore {
struct SampleAudio;
} // namespace TonewrightCore

class TWCoreSampler {
public:
    static constexpr int kMaxPolyphony = 64;
    static constexpr int kMidiNoteNumbers = 128;
    /// Frames of one control step: envelopes, oscillators, glide and filters advance once per chunk.
    static constexpr unsigned kChunkSize = 16;
    /// How long stopAllVoices takes a voice to fade out, at most.
    static constexpr float kStopFadeSeconds = 0.005f;

    struct InternalData {
        std::vector<std::unique_ptr<TonewrightCore::SampleBuffer>> sampleList;
        std::vector<TonewrightCore::SampleBuffer*> keyMap[kMidiNoteNumbers];
        TonewrightCore::AHDSHREnvelopeParameters adsrEnvelopeParameters;
        TonewrightCore::ADSREnvelopeParameters filterEnvelopeParameters;
        TonewrightCore::ADSREnvelopeParameters pitchEnvelopeParameters;
        TonewrightCore::SamplerVoice voice[kMaxPolyphony];
        TonewrightCore::FunctionTableOscillator vibratoLFO;
        TonewrightCore::SustainPedalLogic pedalLogic;
        float noteFrequency[kMidiNoteNumbers];
    };

    TWCoreSampler();
    virtual ~TWCoreSampler();
    TWCoreSampler(const TWCoreSampler&) = delete;
    TWCoreSampler& operator=(const TWCoreSampler&) = delete;

    int init(double sampleRate);
    void deinit() {}

    /// Copies the sample; a sample whose size does not fit or cannot be allocated is refused and
    /// logged. A loop end of 0 is replaced in the descriptor by the last frame.
    void loadSampleData(TWSampleDataDescriptor& sampleDataDescriptor);
    /// loadSampleData in two steps: the buffer is made and filled (null when refused, logged)
    /// without touching the engine, then added to the sample list.
    static std::unique_ptr<TonewrightCore::SampleBuffer> makeSampleBuffer(TWSampleDataDescriptor& sampleDataDescriptor);
    /// As makeSampleBuffer for audio decoded already, played without a copy (shared with every
    /// other buffer made of it); null for null audio.
    static std::unique_ptr<TonewrightCore::SampleBuffer>
    makeSharedSampleBuffer(TWSampleDescriptor& sampleDescriptor, std::shared_ptr<const TonewrightCore::SampleAudio> audio);
    void addSampleBuffer(std::unique_ptr<TonewrightCore::SampleBuffer> buffer);
    void unloadAllSamples();
    /// Ends every voice at once, as unloadAllSamples does, and keeps the samples.
    void endAllVoices();

    void setNoteFrequency(int noteNumber, float noteFrequency);

    /// Each note maps to the loaded samples nearest to it in pitch.
    void buildSimpleKeyMap();
    /// Each note maps to the loaded samples whose key range holds it.
    void buildKeyMap();
    TonewrightCore::SampleBuffer* lookupSample(unsigned noteNumber, unsigned velocity);

    /// `noteFrequencyAdjustment`: semitones added to the note's pitch.
    void playNote(unsigned noteNumber, unsigned velocity, double noteFrequencyAdjustment = 0);
    void play(unsigned noteNumber, unsigned velocity, bool anotherKeyWasDown, double noteFrequencyAdjustment = 0);
    void stopNote(unsigned noteNumber, bool immediate);
    void stop(unsigned noteNumber, bool immediate);
    void sustainPedal(bool down);

    /// From the next chunk on, fades every sounding voice to silence over kStopFadeSeconds and
    /// then ends it (so the output makes no step); refuses new notes until restartVoices.
    void stopAllVoices() { stoppingAllVoices = true; }
    void restartVoices() { stoppingAllVoices = false; }
    /// All notes off: every key and the pedal let go, every sounding voice released (its
    /// release runs), sustained ones included.
    void releaseAllVoices();
    /// All sound off: every key and the pedal let go, every sounding voice faded out over
    /// kStopFadeSeconds and ended; new notes play at once.
    void fadeOutAllVoices();
    void restartGlobalVibratoLFO();

    /// Adds `sampleCount` frames of every sounding voice into outBuffers[0] (left) and
    /// outBuffers[1] (right), one chunk of at most 16 frames after another. Only voices that a note
    /// started are visited; one found free, once its release has ended or a stop ended it, no longer is.
    void render(unsigned channelCount, unsigned sampleCount, float** outBuffers);
    /// Adds `sampleCount` frames of one chunk into the two buffers, `chunkFramesLeft` (at most
    /// kChunkSize) being the frames from the first of them to the chunk's end. With `startsChunk`
    /// every sounding voice takes its control step for the chunk first; without it the voices go on
    /// with the values of that step, and a voice started since takes its first step for the
    /// frames left. A chunk may so be rendered in parts that fall in separate calls.
    void renderChunkPart(bool startsChunk, unsigned chunkFramesLeft, unsigned sampleCount, float* left, float* right);

    /// No voice is sounding, nor a voice that ended since the last chunk left to be seen free: a
    /// chunk only moves the global vibrato.
    bool isIdle() const { return maySound_ == 0; }
    /// Voices looked at by render so far, one per voice and control step (the per-voice work of
    /// rendering).
    std::uint64_t voiceVisits() const { return voiceVisits_; }

    /// The envelope setters take seconds, limited to 0…kMaxEnvelopeSeconds, and sustain levels,
    /// limited to 0…1; NaN and infinities leave the setting as it was.
    static constexpr float kMaxEnvelopeSeconds = 1000;

    void setADSRAttackDurationSeconds(float value);
    float getADSRAttackDurationSeconds() const;
    void setADSRHoldDurationSeconds(float value);
    float getADSRHoldDurationSeconds() const;
    void setADSRDecayDurationSeconds(float value);
    float getADSRDecayDurationSeconds() const;
    void setADSRSustainFraction(float value);
    float getADSRSustainFraction() const;
    void setADSRReleaseHoldDurationSeconds(float value);
    float getADSRReleaseHoldDurationSeconds() const;
    void setADSRReleaseDurationSeconds(float value);
    float getADSRReleaseDurationSeconds() const;

    void setFilterAttackDurationSeconds(float value);
    float getFilterAttackDurationSeconds() const;
    void setFilterDecayDurationSeconds(float value);
    float getFilterDecayDurationSeconds() const;
    void setFilterSustainFraction(float value);
    float getFilterSustainFraction() const;
    void setFilterReleaseDurationSeconds(float value);
    float getFilterReleaseDurationSeconds() const;

    void setPitchAttackDurationSeconds(float value);
    float getPitchAttackDurationSeconds() const;
    void setPitchDecayDurationSeconds(float value);
    float getPitchDecayDurationSeconds() const;
    void setPitchSustainFraction(float value);
    float getPitchSustainFraction() const;
    void setPitchReleaseDurationSeconds(float value);
    float getPitchReleaseDurationSeconds() const;

    float sampleRate = 44100;
    std::unique_ptr<InternalData> data;

    bool keyMapValid = false;
    TonewrightCore::RelaxedValue<bool> isFilterEnabled{false};
    TonewrightCore::RelaxedValue<bool> restartVoiceLFO{false};
    TonewrightCore::RelaxedValue<float> masterVolume{1};
    /// Semitones (pitch bend).
    TonewrightCore::RelaxedValue<float> pitchOffset{0};
    TonewrightCore::RelaxedValue<float> vibratoDepth{0};
    TonewrightCore::RelaxedValue<float> vibratoFrequency{5};
    TonewrightCore::RelaxedValue<float> voiceVibratoDepth{0};
    TonewrightCore::RelaxedValue<float> voiceVibratoFrequency{5};
    /// Seconds per octave; 0 is no glide.
    TonewrightCore::RelaxedValue<float> glideRate{0};
    TonewrightCore::RelaxedValue<bool> isMonophonic{false};
    TonewrightCore::RelaxedValue<bool> isLegato{false};
    /// Oscillator mode: samples are chosen with velocity oscWidth.
    TonewrightCore::RelaxedValue<bool> isOSC{false};
    TonewrightCore::RelaxedValue<unsigned> oscWidth{10};
    TonewrightCore::RelaxedValue<bool> isVintageFilterADSR{false};
    TonewrightCore::RelaxedValue<bool> isJunoFilter{false};
    TonewrightCore::RelaxedValue<bool> isGlideOn{true};
    TonewrightCore::RelaxedValue<unsigned> userCutoff{22050};
    /// Hz of note 69.
    TonewrightCore::RelaxedValue<unsigned> keyATuning{440};
    /// Voices in use; values above 64 act as 64.
    TonewrightCore::RelaxedValue<unsigned> polyphony{kMaxPolyphony};
    TonewrightCore::RelaxedValue<float> cutoffMultiple{4};
    TonewrightCore::RelaxedValue<float> keyTracking{1};
    TonewrightCore::RelaxedValue<float> cutoffEnvelopeStrength{20};
    TonewrightCore::RelaxedValue<float> filterEnvelopeVelocityScaling{0};
    TonewrightCore::RelaxedValue<float> linearResonance{0.5f};
    TonewrightCore::RelaxedValue<float> pitchADSRSemitones{0};
    TonewrightCore::RelaxedValue<bool> loopThruRelease{false};
    TonewrightCore::RelaxedValue<bool> stoppingAllVoices{false};

private:
    /// A bit per voice that a note started; cleared by the first chunk that finds the voice free.
    std::uint64_t maySound_ = 0;
    std::uint64_t voiceVisits_ = 0;
    /// A bit per voice that took the current chunk's control step.
    std::uint64_t prepared_ = 0;
    /// The global vibrato's phase at the current chunk's control step.
    float chunkVibratoPhase_ = 0;

    /// The descriptor's note, start, end and loop onto a buffer of `frames` frames (a loop end of
    /// 0 written back into the descriptor as the last frame).
    static void applyMap(TonewrightCore::SampleBuffer& buffer, TWSampleDescriptor& map, int frames);
    unsigned voicesInUse() const;
    /// Starting or retriggering voice `index` marks it sounding; it takes up restartVoiceLFO.
    TonewrightCore::SamplerVoice& voiceToStart(unsigned index);
    /// kStopFadeSeconds in whole control steps at the engine's rate, at least one.
    int stopFadeSteps() const;
    /// The voice's envelopes follow changed shared parameters.
    template <typename Member>
    void updateVoiceEnvelopes(Member envelope);
};
