#pragma once
// The wave-table slots of a table-reading filter synth. A table replaced in its slot is retired:
// the notes started before the replacement still read it, so it is freed only once no note
// holds it, at a later set-up or with the kernel. A note takes a slot's table when it starts
// from off and holds it until it is cleared.
//
// Threads: setUp, write and setSampleRate run off the render thread (they lock); take and
// release run on the render thread (release also while it does not render) and only load and
// store atomics. A taking note publishes the table it is about to read and checks that the slot
// still holds it, and a set-up frees a retired table only after it no longer stands in its slot
// and no note publishes it, so a table is never freed while a note may read it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct sp_data;
struct sp_ftbl;

class TWFilterSynthTables {
public:
    static constexpr std::uint32_t kMaximumSlotCount = 4;
    /// The largest table.
    static constexpr std::int64_t kMaximumSize = 1 << 20;
    /// The most points the tables in the slots and the retired ones still held hold together.
    static constexpr std::int64_t kMaximumKeptPoints = 1 << 24;
    /// The readers that take tables: one per MIDI note.
    static constexpr std::size_t kReaderCount = 128;

    /// 1 … kMaximumSlotCount slots, all empty.
    explicit TWFilterSynthTables(std::uint32_t slotCount) noexcept;
    ~TWFilterSynthTables();
    TWFilterSynthTables(const TWFilterSynthTables&) = delete;
    TWFilterSynthTables& operator=(const TWFilterSynthTables&) = delete;

    std::uint32_t slotCount() const noexcept { return slotCount_; }

    /// A zero-filled table of `size` points for the context's rate into the slot; the table it
    /// replaces is retired, and every retired table no reader holds is freed. False, with nothing
    /// made and the slot as it was, for a slot outside the count, without a context, for a size
    /// outside 1 … kMaximumSize, or when the kept tables would hold more than kMaximumKeptPoints.
    bool setUp(sp_data* sp, std::uint32_t slot, std::int64_t size);
    /// Writes point `index` of the slot's table. False, with nothing written, for a slot outside
    /// the count, an empty slot, a point outside the table or a value that is not finite.
    bool write(std::uint32_t slot, std::uint32_t index, float value);
    /// The slot's table; null when empty or outside the count. Any thread; a table no reader took
    /// may be freed by the next set-up.
    sp_ftbl* table(std::uint32_t slot) const noexcept {
        return slot < slotCount_ ? slots_[slot].load(std::memory_order_acquire) : nullptr;
    }
    /// Render thread: the slot's table, which `reader` may read until its release (a reader
    /// holds one table per slot). Null when empty, or for a slot or reader outside the counts.
    sp_ftbl* take(std::uint32_t slot, std::size_t reader) noexcept;
    /// The reader reads none of the tables it took any more.
    void release(std::size_t reader) noexcept;
    /// Every kept table reads at the context's rate. Not while the kernel renders.
    void setSampleRate(const sp_data* sp);
    /// The points of the tables made and not yet freed: those in the slots and the retired ones
    /// readers still hold or the next set-up frees. Not on the render thread (it locks).
    std::int64_t keptPoints() const;

private:
    /// Frees the retired tables no reader holds. Under the mutex.
    void freeUnheld();

    const std::uint32_t slotCount_;
    std::array<std::atomic<sp_ftbl*>, kMaximumSlotCount> slots_{};
    std::array<std::array<std::atomic<sp_ftbl*>, kMaximumSlotCount>, kReaderCount> held_{};
    mutable std::mutex mutex_;
    std::vector<sp_ftbl*> retired_;
    std::int64_t keptPoints_ = 0;
};
