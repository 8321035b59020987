#pragma once
// The FM filter synth's kernel: notes that play a carrier and a modulator reading one wave table,
// with smoothed carrier multiplier (address 18), modulating multiplier (26) and modulation index
// (27), each 0 … 1000, through the common filter, envelopes, vibrato and filter LFO. Addresses
// 19 and 20 stay the standard pitch-envelope depth and attack.

#include <array>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthVoice.hpp"
#include "Tonewright/Native/FilterSynths/TWSingleTableFilterSynthDSPKernel.hpp"

struct sp_fosc;

class TWFMOscillatorFilterSynthDSPKernel : public TWSingleTableFilterSynthDSPKernel {
public:
    static constexpr std::uint64_t carrierMultiplierAddress = ownParameter;
    static constexpr std::uint64_t modulatingMultiplierAddress = 26;
    static constexpr std::uint64_t modulationIndexAddress = 27;
    static constexpr Range multiplierRange{0, 1000};

    class NoteState : public TWFilterSynthVoice<NoteState> {
    public:
        /// The common modules, then the FM oscillator.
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

        /// Its frequency holds the note's frequency between segments, its amplitude the velocity
        /// amplitude (velocity / 127)².
        sp_fosc* oscillator = nullptr;
    };

    TWFMOscillatorFilterSynthDSPKernel();

    /// The values rendered by the last segment.
    float carrierMultiplier() const noexcept { return own_[0].current(); }
    float modulatingMultiplier() const noexcept { return own_[1].current(); }
    float modulationIndex() const noexcept { return own_[2].current(); }

protected:
    void renderNotes(int frameCount, float* left, float* right) noexcept override;

private:
    std::array<OwnParameter, 3> own_{{{carrierMultiplierAddress, multiplierRange, 1},
                                      {modulatingMultiplierAddress, multiplierRange, 1},
                                      {modulationIndexAddress, multiplierRange, 1}}};
};
