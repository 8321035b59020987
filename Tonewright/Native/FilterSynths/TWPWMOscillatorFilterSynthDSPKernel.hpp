#pragma once
// The pulse-width filter synth's kernel: the common filter-synth kernel with a smoothed pulse
// width at address 18, and notes that play a band-limited pulse with vibrato and an optional
// pitch envelope through a ladder low-pass moved by an LFO, a velocity-scaled filter envelope and
// key tracking, shaped by an amplitude envelope.
//
// Its reset touches no note: notes held when render resources are released sound on after the
// next allocation, and the kernel never reports itself set up.

#include <array>
#include <atomic>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"

struct sp_blsquare;

class TWPWMOscillatorFilterSynthDSPKernel : public TWFilterSynthDSPKernel {
public:
    static constexpr std::uint64_t pulseWidthAddress = ownParameter;
    static constexpr Range pulseWidthRange{0, 1};
    /// Key tracking applies only to notes above this frequency (C3).
    static constexpr float kKeyTrackingReference = 130.81f;

    class NoteState : public TWFilterSynthDSPKernel::NoteState {
    public:
        /// The common modules, then the oscillator.
        NoteState();
        ~NoteState() override;

        void allocateModules() override;
        void prepare() override;
        void noteOn(int noteNumber, int velocity, float frequency) override;
        void render(int frameCount, float* left, float* right) override;
        void beginSegment() override;
        void renderFrames(int frameCount, float* left, float* right) override;
        void endSegment() override;

        /// renderFrames up to the ladder filter: the filter's input into `signal`, its cutoff of
        /// each frame into `cutoffs` and the amplitude envelope into `amplitudes`. True when the
        /// cutoff holds still over the stretch.
        bool renderSources(int frameCount, float* signal, float* cutoffs, float* amplitudes);
        /// Adds amplitudes[i] · filtered[i] into both channels (right may be null).
        static void mix(int frameCount, const float* amplitudes, const float* filtered, float* left,
                        float* right) noexcept;

        /// The cutoff offset of key tracking for a note at `bentFrequency`: 0 at or below the
        /// reference frequency.
        static float keyTrackingOffset(float bentFrequency, float cutoff, float keyTracking) noexcept;
        /// How much of the filter envelope a note of this velocity amplitude (velocity / 127) gets.
        static float velocityScale(float filterVelocity, float velocityAmplitude) noexcept;

        /// Its frequency input holds the note's frequency between segments, its amplitude input
        /// the velocity amplitude.
        sp_blsquare* oscillator = nullptr;

    private:
        /// The values a segment renders with, set by beginSegment.
        struct Segment {
            float base = 0;
            float bent = 0;
            float cutoff = 0;
            float scale = 0;
            float trackingOffset = 0;
            float vibratoDepthOctaves = 0;
            float vibratoRate = 0;
            float semitones = 0;
            float lfoDepth = 0;
            float lfoRate = 0;
            float envelopeStrength = 0;
        };

        /// One frame from the oscillator's frequency (vibrato applied) and the LFO-moved cutoff.
        float renderFrame(float vibratoFrequency, float lfoCutoff);

        Segment segment_;
        bool oscillatorMade_ = false;
    };

    TWPWMOscillatorFilterSynthDSPKernel();

    void setParameter(std::uint64_t address, float value) override;
    float getParameter(std::uint64_t address) const override;
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    void setParameterImmediately(std::uint64_t address, float value) override;
    float parameterValue(std::uint64_t address) const override;

    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    void init(int channelCount, double sampleRate) override;
    /// Only the pulse width's change counter.
    void reset() override;

    float pulseWidth() const noexcept { return pulseWidth_.load(std::memory_order_relaxed); }

protected:
    /// The notes four at a time, their ladder filters stepped side by side (the rest one by one),
    /// each group's samples added in list order.
    void renderNotes(int frameCount, float* left, float* right) noexcept override;

private:
    /// A group's stretch buffers, one row per note.
    struct GroupBuffers {
        std::array<std::array<float, kFrameBlock>, 4> signal;
        std::array<std::array<float, kFrameBlock>, 4> cutoffs;
        std::array<std::array<float, kFrameBlock>, 4> amplitudes;
        std::array<std::array<float, kFrameBlock>, 4> filtered;
    };
    GroupBuffers group_{};
    std::atomic<float> pulseWidth_{0.5f};
    ParameterRamper pulseWidthRamper{0.5f};
};
