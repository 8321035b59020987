#pragma once
// One note of the sampler engine: a sample read at a pitch-dependent rate with linear
// interpolation and looping, an amplitude envelope, a resonant low-pass filter per channel
// driven by a filter envelope, and pitch moved by glide, a pitch envelope and a vibrato.
//
// prepToGetSamples does the control-rate work once per chunk of at most 16 frames; getSamples
// then adds the chunk's frames into the outputs. A retrigger fades the old note to silence over
// the envelope's fade segment and switches to the new sample in the silent moment. A voice told
// to fade out to a stop glides to silence over a few control steps and then finishes, so
// stopping every voice makes no step in the output.

#include "Tonewright/Native/Core/ADSREnvelope.hpp"
#include "Tonewright/Native/Core/FunctionTable.hpp"
#include "Tonewright/Native/Core/RelaxedValue.hpp"
#include "Tonewright/Native/Core/VoiceFilters.hpp"

namespace TonewrightCore {

struct SampleBuffer;

struct SamplerVoice {
    float sampleRate = 44100;
    bool isLooping = false;
    /// Read position in frames.
    double indexPoint = 0;
    /// Frames per output frame at the note's base pitch.
    double increment = 1;
    /// Pitch factor from glide, pitch offset, pitch envelope and vibrato.
    double multiplier = 1;
    SampleBuffer* sampleBuffer = nullptr;

    SmoothPassFilter leftFilter2, rightFilter2;
    LowPassFilter2 leftFilter, rightFilter;

    AHDSHREnvelope ampEnvelope;
    ADSREnvelope filterEnvelope;
    ADSREnvelope pitchEnvelope;

    FunctionTableOscillator vibratoLFO;
    bool restartVoiceLFO = false;

    /// The engine's glide rate, seconds per octave.
    const RelaxedValue<float>* glideSecPerOctave = nullptr;

    /// -1 when the voice is free.
    int noteNumber = -1;
    float noteFrequency = 0;
    /// The remaining glide offset, moving towards 0.
    float glideSemitones = 0;
    float pitchEnvelopeSemitones = 0;
    float vibratoSemitones = 0;
    float noteVolume = 0;
    /// The previous note's volume while the restart fade runs, and the sample that follows it.
    float tempNoteVolume = 0;
    SampleBuffer* newSampleBuffer = nullptr;
    /// Note volume times master volume for the current chunk.
    float tempGain = 0;

    /// Spreads the envelope's control-rate value over the frames of a chunk.
    float gainRampValue = 0;
    float gainRampTarget = 0;
    float gainRampIncrement = 0;
    int gainRampCount = 0;

    bool isFilterEnabled = false;
    bool hasStartedLFO = false;

    /// The fade out to a stop: its length and the control steps left; both 0 while none runs.
    int stopFadeSteps = 0;
    int stopFadeLeft = 0;

    void init(double sampleRate);

    void start(unsigned note, float sampleRate, float frequency, float volume, SampleBuffer* buffer, bool isLegato,
               bool isGlideOn, bool isJunoFilter);
    void restartNewNote(unsigned note, float sampleRate, float frequency, float volume, SampleBuffer* buffer,
                        bool isOSC, bool isLegato, bool isGlideOn, bool isJunoFilter);
    /// Pitch only: sample, envelopes and volume go on.
    void restartNewNoteLegato(unsigned note, float sampleRate, float frequency, bool isGlideOn, bool isJunoFilter);
    void restartSameNote(float volume, SampleBuffer* buffer, bool isOSC);
    void release(bool loopThruRelease);
    /// Ends the voice at once.
    void stop();
    /// Glides the voice's gain to silence over `steps` control steps (at least one) from the next
    /// chunk on, after which prepToGetSamples reports it finished. A fade already running goes on.
    void fadeOutToStop(int steps);
    bool isFadingOutToStop() const { return stopFadeSteps > 0; }

    /// Control-rate work for a chunk of `sampleCount` frames; true when the voice has finished.
    /// A voice whose envelopes hold their levels, with no glide, stop fade or vibrato depth,
    /// given the same arguments as last time (bit for bit), keeps what that work gave: only its
    /// vibrato's phase and its gain ramp move.
    bool prepToGetSamples(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple,
                          float keyTracking, float cutoffEnvelopeStrength, float cutoffEnvelopeVelocityScaling,
                          float resLinear, float pitchADSRSemitones, float voiceLFODepth, float voiceLFOFrequency,
                          float isVintageFilterADSR, float isJunoFilter, float isGlideOn, float userCutoff);
    /// Adds the chunk's frames into the outputs; true when the sample ran out (or there is none)
    /// before the chunk was complete.
    bool getSamples(int sampleCount, float* leftOutput, float* rightOutput, bool isJunoFilter);

    bool isFree() const { return noteNumber < 0; }
    /// The next prepToGetSamples does all of its work (the shared envelope settings changed).
    void forgetPreparation() { holdsPreparation_ = setupKept_ = twinsKept_ = false; }

    /// Voices rendered together by getSamplesOfGroup.
    static constexpr int kGroup = 16;
    static constexpr int kReadBlock = 16;
    /// getSamples of `count` (at most kGroup) voices in turn, for a chunk of at most kReadBlock
    /// frames, with the same result; their filters step side by side. ended[v] is what the
    /// voice's getSamples would return.
    static void getSamplesOfGroup(SamplerVoice* const* voices, int count, int sampleCount, float* leftOutput,
                                  float* rightOutput, bool isJunoFilter, bool* ended);

private:
    /// f(x) kept for the last x, compared bit for bit: a pitch that stays put is not worked out again.
    struct Memo {
        float argument = 0, result = 0;
        bool valid = false;
        template <typename F>
        float operator()(float x, F f) {
            if (!valid || __builtin_bit_cast(unsigned, x) != __builtin_bit_cast(unsigned, argument)) {
                argument = x;
                result = f(x);
                valid = true;
            }
            return result;
        }
    };
    /// 2^(semitones / 12) of the chunk's pitch offset in semitones.
    Memo pitchFactorOf;
    /// The vintage key tracking's growth of the cut-off range for the pitch in Hz.
    Memo keyTrackingGrowthOf;
    /// The vibrato's phase step for its rate in Hz (at the rate init gave it).
    Memo vibratoStepOf;

    /// The arguments of the last prepToGetSamples, bit for bit, and whether its results hold
    /// for the next one given the same.
    static constexpr int kPreparationInputs = 14;
    unsigned preparationInputs_[kPreparationInputs] = {};
    bool holdsPreparation_ = false;

    /// What a voice's read needs of its sample and state for a block.
    struct ReadSetup {
        const float* channel0;
        const float* channel1;
        int count;
        bool hasData, loops;
        double step, endPoint, loopStart, loopEnd, loopLimit, loopLength, plainLimit, lastFrame;
    };
    ReadSetup setup_{};
    bool setupKept_ = false;
    /// The left and right filters are known alike (coefficients and state) while the preparation holds.
    bool twinsKept_ = false;
    /// The left and right filters of the kind in use are alike, bit for bit.
    bool twinFilters(bool isJunoFilter);

    /// prepToGetSamples with all of its work.
    bool prepareFully(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple, float keyTracking,
                      float cutoffEnvelopeStrength, float cutoffEnvelopeVelocityScaling, float resLinear,
                      float pitchADSRSemitones, float voiceLFODepth, float voiceLFOFrequency,
                      float isVintageFilterADSR, float isJunoFilter, float isGlideOn, float userCutoff);

    struct BlockPlan;

    /// Reads up to `frames` frames (gain applied, unfiltered) into left and right; returns how
    /// many. `ended` is set when the sample ran out (or there is none) before them.
    int readFrames(int frames, float* left, float* right, bool& ended);
    /// readFrames of `count` voices into their blocks, two at a time where they can.
    static void readGroup(SamplerVoice* const* voices, int count, int frames, float (*left)[kReadBlock],
                          float (*right)[kReadBlock], int* produced, bool* ended);
    /// The sample's part of a read (sampleBuffer must be set), kept while the preparation holds.
    const ReadSetup& readSetup();
    /// A block of `frames` frames may be planned: it fits a block, there is data, the position and
    /// step are not negative (nor NaN).
    bool blockReadable(const ReadSetup& s, int frames) const;
    /// The block's positions and gains, and whether they all read, without changing the voice.
    void planBlock(const ReadSetup& s, int frames, BlockPlan& plan) const;
    /// planBlock of this voice and `b` side by side; false (nothing planned) when a gain ramp ends
    /// inside the block or a loop wraps by more than its length in one step.
    bool planPair(const ReadSetup& sa, const SamplerVoice& b, const ReadSetup& sb, int frames, BlockPlan& pa,
                  BlockPlan& pb) const;
    /// Reads a planned block whose positions all read, and moves the voice on.
    void readPlanned(const ReadSetup& s, const BlockPlan& plan, int frames, float* left, float* right);
    /// Reads a block whose positions all lie inside the data and whose next position does not wrap
    /// the loop, with no end of the gain ramp inside it, each position and gain worked out from the
    /// block's start; false (nothing read or changed) for any other block.
    bool readDirectly(int frames, float* left, float* right);
    /// The general read, frame by frame with every check.
    int readFramesOneByOne(const ReadSetup& s, int frames, float* left, float* right, bool& ended);
    void setSampleIncrement(const SampleBuffer* buffer, float frequency);
    void setFilterSampleRate(bool isJunoFilter);
    void setUpGlide(float newFrequency);
    void applyVibratoPhaseRule();
    /// Fades the sounding note out; the new sample and volume follow once it is silent.
    void fadeToNewSample(float volume, SampleBuffer* buffer);
    /// The stop fade's gain factor now: 1 before its first step, 0 after its last.
    float stopFadeLevel() const;
    void setGainRamp(int sampleCount, float value);
};

} // namespace TonewrightCore
