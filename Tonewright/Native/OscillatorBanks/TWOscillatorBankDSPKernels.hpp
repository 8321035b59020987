#pragma once
// The five oscillator-bank kernels on the bank kernel (TWBankDSPKernel.hpp), each with the note of
// its oscillator: a wave table (sp_osc), a band-limited pulse of variable width (sp_blsquare), a
// morph across four tables (sp_oscmorph), an FM pair over one table (sp_fosc) and a phase-distorted
// table read (sp_phasor, sp_pdhalf, sp_tabread).
//
// Tables: a note takes the tables in the slots when it starts from off and reads them until it is
// cleared; a table set up again replaces the slot's for later notes and is freed once no note reads
// it (TWFilterSynthTables). A note without its table (or, morphing, without four tables) adds
// silence. The morphing kernel refuses a table whose size differs from a table in another slot, so
// its notes never read past a shorter table.
//
// Every own parameter is made current by init and has its change counter reset by reset.

#include <array>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthTables.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankDSPKernel.hpp"

struct sp_blsquare;
struct sp_fosc;
struct sp_ftbl;
struct sp_osc;
struct sp_oscmorph;
struct sp_pdhalf;
struct sp_phasor;
struct sp_tabread;

/// The table slots of a table-reading bank and the size last given to a set-up.
class TWTableBankDSPKernel : public TWBankDSPKernel {
public:
    void init(int channelCount, double sampleRate) override;

    /// Records the size and makes a zero-filled table of `size` points in slot 0. Nothing for a
    /// size outside 1 … TWFilterSynthTables::kMaximumSize.
    void setupWaveform(std::int32_t size) { setupWaveform(0, size); }
    /// Point `index` of slot 0's table; nothing without a table, outside it, or not finite.
    void setWaveformValue(float value, std::uint32_t index) noexcept { tables_.write(0, index, value); }
    /// The same for slot `table` (0 … slot count − 1).
    virtual bool setupWaveform(std::uint32_t table, std::int32_t size);
    void setWaveform(std::uint32_t table, float value, std::uint32_t index) noexcept {
        tables_.write(table, index, value);
    }
    sp_ftbl* waveform(std::uint32_t table = 0) const noexcept { return tables_.table(table); }
    /// Render thread: slot `table`'s table for note `note` to read until it is cleared.
    sp_ftbl* takeWaveform(std::uint32_t table, std::size_t note) noexcept { return tables_.take(table, note); }
    std::int32_t waveformSize() const noexcept { return tableSize_.load(std::memory_order_relaxed); }

protected:
    explicit TWTableBankDSPKernel(std::uint32_t slotCount) : tables_(slotCount) {}
    void releaseTables(std::size_t note) noexcept override { tables_.release(note); }

    TWFilterSynthTables tables_;
    std::atomic<std::int32_t> tableSize_{4096};
};

class TWOscillatorBankDSPKernel : public TWTableBankDSPKernel {
public:
    class NoteState;
    TWOscillatorBankDSPKernel();
};

class TWPWMOscillatorBankDSPKernel : public TWBankDSPKernel {
public:
    static constexpr std::uint64_t pulseWidthAddress = 8;
    static constexpr Range pulseWidthRange{0, 1};
    class NoteState;

    TWPWMOscillatorBankDSPKernel();
    /// The base's init, then every note's pulse (its memory is made here, off the render thread).
    void init(int channelCount, double sampleRate) override;
    float pulseWidth() const noexcept { return pulseWidth_.current(); }

private:
    OwnParameter pulseWidth_{pulseWidthAddress, pulseWidthRange, 0.5f};
};

class TWMorphingOscillatorBankDSPKernel : public TWTableBankDSPKernel {
public:
    static constexpr std::uint64_t indexAddress = 8;
    static constexpr Range indexRange{0, 3};
    static constexpr std::uint32_t kTableCount = 4;
    class NoteState;

    /// Set up (reset) from construction.
    TWMorphingOscillatorBankDSPKernel();
    /// Refused (false) for a size that differs from a table in another slot.
    bool setupWaveform(std::uint32_t table, std::int32_t size) override;
    float index() const noexcept { return index_.current(); }

private:
    OwnParameter index_{indexAddress, indexRange, 0};
};

class TWFMOscillatorBankDSPKernel : public TWTableBankDSPKernel {
public:
    static constexpr std::uint64_t carrierMultiplierAddress = 8;
    static constexpr std::uint64_t modulatingMultiplierAddress = 9;
    static constexpr std::uint64_t modulationIndexAddress = 10;
    static constexpr Range fmRange{0, 1000};
    class NoteState;

    TWFMOscillatorBankDSPKernel();
    float carrierMultiplier() const noexcept { return own_[0].current(); }
    float modulatingMultiplier() const noexcept { return own_[1].current(); }
    float modulationIndex() const noexcept { return own_[2].current(); }

private:
    std::array<OwnParameter, 3> own_{{{carrierMultiplierAddress, fmRange, 1},
                                      {modulatingMultiplierAddress, fmRange, 1},
                                      {modulationIndexAddress, fmRange, 1}}};
};

class TWPhaseDistortionOscillatorBankDSPKernel : public TWTableBankDSPKernel {
public:
    static constexpr std::uint64_t phaseDistortionAddress = 8;
    static constexpr Range phaseDistortionRange{-1, 1};
    class NoteState;

    TWPhaseDistortionOscillatorBankDSPKernel();
    float phaseDistortion() const noexcept { return phaseDistortion_.current(); }

private:
    OwnParameter phaseDistortion_{phaseDistortionAddress, phaseDistortionRange, 0};
};

/// A member note's declarations of its modules' lifetime, its start and the note frame's hooks
/// (TWBankNote) but for beginBlock.
#define TW_BANK_NOTE_HOOKS                                                                             \
    NoteState();                                                                                       \
    ~NoteState() override;                                                                             \
    void prepare() override;                                                                           \
    void noteOn(int noteNumber, int velocity, float frequency) override;                              \
    float frequency() const noexcept;                                                                  \
    void setFrequency(float frequency) noexcept;                                                       \
    float sample() noexcept;                                                                           \
    void samples(float* out, int n) noexcept;

class TWOscillatorBankDSPKernel::NoteState : public TWBankNote<NoteState> {
public:
    TW_BANK_NOTE_HOOKS
    void beginBlock() noexcept {}

    sp_osc* osc = nullptr;
};

class TWPWMOscillatorBankDSPKernel::NoteState : public TWBankNote<NoteState> {
public:
    TW_BANK_NOTE_HOOKS
    void beginBlock() noexcept;

    sp_blsquare* blsquare = nullptr;
};

class TWMorphingOscillatorBankDSPKernel::NoteState : public TWBankNote<NoteState> {
public:
    TW_BANK_NOTE_HOOKS
    void beginBlock() noexcept;

    sp_oscmorph* oscmorph = nullptr;

private:
    std::array<sp_ftbl*, kTableCount> tables_{};
};

class TWFMOscillatorBankDSPKernel::NoteState : public TWBankNote<NoteState> {
public:
    TW_BANK_NOTE_HOOKS
    void beginBlock() noexcept;

    sp_fosc* fosc = nullptr;
};

class TWPhaseDistortionOscillatorBankDSPKernel::NoteState : public TWBankNote<NoteState> {
public:
    TW_BANK_NOTE_HOOKS
    void beginBlock() noexcept;

    float velocityAmplitude = 0;
    sp_tabread* tabread = nullptr;
    sp_phasor* phasor = nullptr;
    sp_pdhalf* pdhalf = nullptr;
};
