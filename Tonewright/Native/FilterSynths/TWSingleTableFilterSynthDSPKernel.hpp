#pragma once
// The common kernel of the filter synths that read one wave table (table oscillator, phase
// distortion, FM): the table slot, the tables notes still read and the size last given. Their voices have no key
// tracking, no pitch envelope and no velocity scaling of the filter envelope. A note reads the
// table that was in the slot when it started from off, and plays silence when there was none.

#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"
#include "Tonewright/Native/FilterSynths/TWFilterSynthTables.hpp"

struct sp_ftbl;

class TWSingleTableFilterSynthDSPKernel : public TWFilterSynthDSPKernel {
public:
    void init(int channelCount, double sampleRate) override;

    /// Records the size and makes a zero-filled table of `size` points in the slot, replacing
    /// its table for the notes started after it; the replaced table is freed once no note reads
    /// it. Nothing is made for a size outside 1 … TWFilterSynthTables::kMaximumSize.
    void setupWaveform(std::int32_t size);
    /// Point `index` of the table; nothing without a table, for a point outside it or a value
    /// that is not finite.
    void setWaveformValue(float value, std::uint32_t index) noexcept;
    /// The slot's table; null before the first setupWaveform.
    sp_ftbl* waveform() const noexcept { return tables_.table(0); }
    /// Render thread: the slot's table for the note numbered `note` to read until it is cleared.
    sp_ftbl* takeWaveform(std::size_t note) noexcept { return tables_.take(0, note); }
    /// The size last given to setupWaveform (4096 at construction).
    std::int32_t waveformSize() const noexcept { return ftblSize_.load(std::memory_order_relaxed); }
    /// The points of the tables not yet freed: the slot's and the replaced ones (see
    /// TWFilterSynthTables::keptPoints). Not on the render thread.
    std::int64_t keptTablePoints() const { return tables_.keptPoints(); }

protected:
    TWSingleTableFilterSynthDSPKernel() = default;

    void releaseTables(std::size_t note) noexcept override { tables_.release(note); }

private:
    TWFilterSynthTables tables_{1};
    std::atomic<std::int32_t> ftblSize_{4096};
};
