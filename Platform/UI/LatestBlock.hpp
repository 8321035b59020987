#pragma once
// The latest block of floats handed from one writing thread to one reading thread, without a
// lock or an allocation after construction: three slots, one being written, one being read and
// one holding the newest finished block. A reader always gets one whole block, never a mix of
// two.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace platform {

class LatestBlock {
public:
    /// Blocks of at most `capacity` floats.
    explicit LatestBlock(std::uint32_t capacity) {
        for (auto& slot : slots_) slot.values.assign(capacity, 0.0f);
    }
    LatestBlock(const LatestBlock&) = delete;
    LatestBlock& operator=(const LatestBlock&) = delete;

    std::uint32_t capacity() const { return static_cast<std::uint32_t>(slots_[0].values.size()); }

    /// Writer: publishes a block of min(max(count, paddedTo), capacity) values: the first
    /// `count` of `values`, then zeros, with a value the reader gets along with it (`tag`).
    /// Returns the block's size.
    std::uint32_t publish(const float* values, std::uint32_t count, std::uint32_t paddedTo = 0, float tag = 0) {
        Slot& slot = slots_[back_];
        slot.tag = tag;
        const std::uint32_t kept = std::min(std::max(count, paddedTo), capacity());
        const std::uint32_t copied = std::min(count, kept);
        std::copy_n(values, copied, slot.values.begin());
        std::fill(slot.values.begin() + copied, slot.values.begin() + kept, 0.0f);
        slot.count = kept;
        back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
        return kept;
    }

    /// Reader: takes the newest published block when there is one; false when nothing was
    /// published since the last take.
    bool take() {
        if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    /// Reader: the block taken last (empty before the first).
    const float* data() const { return slots_[front_].values.data(); }
    std::uint32_t count() const { return slots_[front_].count; }
    float tag() const { return slots_[front_].tag; }

private:
    static constexpr std::uint8_t kIndex = 3;
    static constexpr std::uint8_t kFresh = 4;

    struct Slot {
        std::vector<float> values;
        std::uint32_t count = 0;
        float tag = 0;
    };
    std::array<Slot, 3> slots_;
    std::uint8_t back_ = 0;   // the writer's
    std::uint8_t front_ = 1;  // the reader's
    std::atomic<std::uint8_t> middle_{2};
};

} // namespace platform
