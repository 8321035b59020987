#pragma once
// The table-oscillator filter synth's kernel: notes that read one wave table through the common
// filter, envelopes, vibrato and filter LFO. It has no own parameter.

#include "Tonewright/Native/FilterSynths/TWFilterSynthVoice.hpp"
#include "Tonewright/Native/FilterSynths/TWSingleTableFilterSynthDSPKernel.hpp"

struct sp_osc;

class TWOscillatorFilterSynthDSPKernel : public TWSingleTableFilterSynthDSPKernel {
public:
    class NoteState : public TWFilterSynthVoice<NoteState> {
    public:
        /// The common modules, then the oscillator.
        NoteState();
        ~NoteState() override;

        void prepare() override;
        void noteOn(int noteNumber, int velocity, float frequency) override;

        // The voice's hooks.
        static constexpr bool kPitchEnvelope = false;
        float frequency() const noexcept;
        void setFrequency(float frequency) noexcept;
        void beginOscillatorSegment() noexcept {}
        float filterEnvelopeScale() const noexcept { return 1.0f; }
        float keyTrackingFor(float, float) const noexcept { return 0.0f; }
        void computeOscillator(float* out) noexcept;
        void computeOscillatorBlock(float* out, int n) noexcept;

        /// Its frequency input holds the note's frequency between segments, its amplitude input
        /// the velocity amplitude (velocity / 127)².
        sp_osc* oscillator = nullptr;
    };

    TWOscillatorFilterSynthDSPKernel();

protected:
    void renderNotes(int frameCount, float* left, float* right) noexcept override;
};
