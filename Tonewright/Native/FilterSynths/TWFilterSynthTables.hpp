#pragma once
// The wave-table slots of a table-reading filter synth, and every table they were given, kept for
// the kernel's whole lifetime: a table replaced in its slot is still read by the notes started
// before the replacement.
//
// Threads: setUp, write and setSampleRate run off the render thread (setUp and setSampleRate
// lock); the render thread only loads the slot pointers, which a setUp publishes whole with its
// zero-filled table.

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
    /// The most points all kept tables hold together.
    static constexpr std::int64_t kMaximumKeptPoints = 1 << 24;
    /// The most tables kept, however small.
    static constexpr std::size_t kMaximumKeptTables = 1 << 14;

    /// 1 … kMaximumSlotCount slots, all empty.
    explicit TWFilterSynthTables(std::uint32_t slotCount) noexcept;
    ~TWFilterSynthTables();
    TWFilterSynthTables(const TWFilterSynthTables&) = delete;
    TWFilterSynthTables& operator=(const TWFilterSynthTables&) = delete;

    std::uint32_t slotCount() const noexcept { return slotCount_; }

    /// A zero-filled table of `size` points for the context's rate into the slot. False, with
    /// nothing made and the slot as it was, for a slot outside the count, without a context, for
    /// a size outside 1 … kMaximumSize, or when the kept tables would hold more than
    /// kMaximumKeptPoints or number more than kMaximumKeptTables.
    bool setUp(sp_data* sp, std::uint32_t slot, std::int64_t size);
    /// Writes point `index` of the slot's table. False, with nothing written, for a slot outside
    /// the count, an empty slot, a point outside the table or a value that is not finite.
    bool write(std::uint32_t slot, std::uint32_t index, float value) noexcept;
    /// The slot's table; null when empty or outside the count. Any thread.
    sp_ftbl* table(std::uint32_t slot) const noexcept {
        return slot < slotCount_ ? slots_[slot].load(std::memory_order_acquire) : nullptr;
    }
    /// Every kept table reads at the context's rate. Not while the kernel renders.
    void setSampleRate(const sp_data* sp);

private:
    const std::uint32_t slotCount_;
    std::array<std::atomic<sp_ftbl*>, kMaximumSlotCount> slots_{};
    std::mutex mutex_;
    std::vector<sp_ftbl*> kept_;
    std::int64_t keptPoints_ = 0;
};
