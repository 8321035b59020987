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
#include "Tonewright/Native/FilterSynths/TWFilterSynthVoice.hpp"

struct sp_blsquare;

class TWPWMOscillatorFilterSynthDSPKernel : public TWFilterSynthDSPKernel {
public:
    static constexpr std::uint64_t pulseWidthAddress = ownParameter;
    static constexpr Range pulseWidthRange{0, 1};
    /// Key tracking applies only to notes above this frequency (C3).
    static constexpr float kKeyTrackingReference = 130.81f;

    class NoteState : public TWFilterSynthVoice<NoteState> {
    public:
        /// The common modules, then the oscillator.
        NoteState();
        ~NoteState() override;

        void allocateModules() override;
        void prepare() override;
        void noteOn(int noteNumber, int velocity, float frequency) override;

        /// The cutoff offset of key tracking for a note at `bentFrequency`: 0 at or below the
        /// reference frequency.
        static float keyTrackingOffset(float bentFrequency, float cutoff, float keyTracking) noexcept;
        /// How much of the filter envelope a note of this velocity amplitude (velocity / 127) gets.
        static float velocityScale(float filterVelocity, float velocityAmplitude) noexcept;

        // The voice's hooks.
        static constexpr bool kPitchEnvelope = true;
        float frequency() const noexcept;
        void setFrequency(float frequency) noexcept;
        void beginOscillatorSegment() noexcept;
        float filterEnvelopeScale() const noexcept;
        float keyTrackingFor(float bent, float cutoff) const noexcept;
        void computeOscillator(float* out) noexcept;
        void computeOscillatorBlock(float* out, int n) noexcept;
        static void computeOscillatorBlocks(NoteState* const* notes, float* const* outs, int count, int n) noexcept;

        /// Its frequency input holds the note's frequency between segments, its amplitude input
        /// the velocity amplitude.
        sp_blsquare* oscillator = nullptr;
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
    /// The notes up to 32 at a time, their ladder filters stepped side by side, each group's
    /// samples added in list order.
    void renderNotes(int frameCount, float* left, float* right) noexcept override;

private:
    std::atomic<float> pulseWidth_{0.5f};
    ParameterRamper pulseWidthRamper{0.5f};
};
