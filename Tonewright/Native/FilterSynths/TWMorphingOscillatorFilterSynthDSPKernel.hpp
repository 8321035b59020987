#pragma once
// The morphing filter synth's kernel: notes that blend four wave tables at a smoothed table
// position (address 18, 0 … 3), through the pulse-width synth's filter, envelopes, vibrato,
// filter LFO, pitch envelope and key tracking; the filter envelope is not scaled by velocity.
//
// The kernel resets itself when constructed, so it is set up from the start. A note reads the
// tables that were in the slots when it started from off; it stays silent, reading nothing,
// when a slot was empty or the tables differed in size.

#include <array>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"
#include "Tonewright/Native/FilterSynths/TWFilterSynthTables.hpp"
#include "Tonewright/Native/FilterSynths/TWFilterSynthVoice.hpp"

struct sp_ftbl;
struct sp_oscmorph;

class TWMorphingOscillatorFilterSynthDSPKernel : public TWFilterSynthDSPKernel {
public:
    static constexpr std::uint64_t indexAddress = ownParameter;
    static constexpr Range indexRange{0, 3};
    static constexpr std::uint32_t kTableCount = 4;

    class NoteState : public TWFilterSynthVoice<NoteState> {
    public:
        /// The common modules, then the oscillator.
        NoteState();
        ~NoteState() override;

        void prepare() override;
        void noteOn(int noteNumber, int velocity, float frequency) override;

        /// False when the note started without four tables of one size.
        bool hasTables() const noexcept { return hasTables_; }

        // The voice's hooks.
        static constexpr bool kPitchEnvelope = true;
        float frequency() const noexcept;
        void setFrequency(float frequency) noexcept;
        void beginOscillatorSegment() noexcept;
        float filterEnvelopeScale() const noexcept { return 1.0f; }
        float keyTrackingFor(float bent, float cutoff) const noexcept;
        void computeOscillator(float* out) noexcept;
        void computeOscillatorBlock(float* out, int n) noexcept;

        /// Its frequency input holds the note's frequency between segments, its amplitude input
        /// the velocity amplitude.
        sp_oscmorph* oscillator = nullptr;

    private:
        std::array<sp_ftbl*, kTableCount> tables_{};
        bool hasTables_ = false;
    };

    TWMorphingOscillatorFilterSynthDSPKernel();

    void init(int channelCount, double sampleRate) override;

    /// The table position rendered by the last segment.
    float index() const noexcept { return index_.current(); }

    /// A zero-filled table of `size` points in slot `table` (0 … 3), replacing the slot's table
    /// for the notes started after it; the replaced table is freed once no note reads it.
    /// Nothing for a slot of 4 or more or a size outside 1 … TWFilterSynthTables::kMaximumSize.
    void setupWaveform(std::uint32_t table, std::int32_t size);
    /// Point `index` of the table in slot `table`; nothing for a slot of 4 or more, an empty
    /// slot, a point outside the table or a value that is not finite.
    void setWaveform(std::uint32_t table, float value, std::uint32_t index) noexcept;
    /// The table in slot `table`; null when empty.
    sp_ftbl* waveform(std::uint32_t table) const noexcept { return tables_.table(table); }
    /// Render thread: the table in slot `table` for the note numbered `note` to read until it is
    /// cleared.
    sp_ftbl* takeWaveform(std::uint32_t table, std::size_t note) noexcept { return tables_.take(table, note); }

protected:
    void renderNotes(int frameCount, float* left, float* right) noexcept override;
    void releaseTables(std::size_t note) noexcept override { tables_.release(note); }

private:
    OwnParameter index_{indexAddress, indexRange, 0};
    TWFilterSynthTables tables_{kTableCount};
};
