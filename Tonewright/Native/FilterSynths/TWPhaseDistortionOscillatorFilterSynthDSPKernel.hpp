#pragma once
// The phase-distortion filter synth's kernel: notes that read one wave table at a phase bent by a
// smoothed phase distortion (address 18, −1 … 1), through the common filter, envelopes, vibrato
// and filter LFO.

#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthVoice.hpp"
#include "Tonewright/Native/FilterSynths/TWSingleTableFilterSynthDSPKernel.hpp"

struct sp_phasor;
struct sp_pdhalf;
struct sp_tabread;

class TWPhaseDistortionOscillatorFilterSynthDSPKernel : public TWSingleTableFilterSynthDSPKernel {
public:
    static constexpr std::uint64_t phaseDistortionAddress = ownParameter;
    static constexpr Range phaseDistortionRange{-1, 1};

    class NoteState : public TWFilterSynthVoice<NoteState> {
    public:
        /// The common modules, then the table reader, phasor and phase distorter.
        NoteState();
        ~NoteState() override;

        void prepare() override;
        void noteOn(int noteNumber, int velocity, float frequency) override;

        // The voice's hooks.
        static constexpr bool kPitchEnvelope = false;
        float frequency() const noexcept;
        void setFrequency(float frequency) noexcept;
        void beginOscillatorSegment() noexcept;
        float filterEnvelopeScale() const noexcept { return 1.0f; }
        float keyTrackingFor(float, float) const noexcept { return 0.0f; }
        void computeOscillator(float* out) noexcept;
        void computeOscillatorBlock(float* out, int n) noexcept;

        /// (velocity / 127)².
        float velocityAmplitude = 0;
        /// Reads the table at a fraction 0 … 1 of it.
        sp_tabread* tableReader = nullptr;
        /// Its frequency holds the note's frequency between segments.
        sp_phasor* phasor = nullptr;
        sp_pdhalf* phaseDistorter = nullptr;
    };

    TWPhaseDistortionOscillatorFilterSynthDSPKernel();

    /// The phase distortion rendered by the last segment.
    float phaseDistortion() const noexcept { return phaseDistortion_.current(); }

protected:
    void renderNotes(int frameCount, float* left, float* right) noexcept override;

private:
    OwnParameter phaseDistortion_{phaseDistortionAddress, phaseDistortionRange, 0};
};
