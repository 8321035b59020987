#pragma once
// Note starts and stops handed from any thread (main, MIDI, sequencer) to the render thread.
//
// A bounded multi-producer, single-consumer queue without locks: producers claim a cell by
// compare-and-swap on the enqueue position and publish it with a release store of the cell's
// sequence number; the render thread takes cells in claim order. Requests from one thread keep
// their order; requests racing from several threads take the order in which they claimed cells.
// A full queue refuses the request and counts it, but pushKeepingRelease never loses a release
// (velocity 0): it is kept for its note number with the position it would have claimed and
// applied after the requests claimed before it and before those claimed after it (a later kept
// release of the same number replaces it). Every number has its slot, so the numbers above 127
// that kernels give their own requests (all notes off, the pedal) are kept as notes are. Nothing
// here allocates after construction.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/// Velocity 0 stops the note.
struct TWNoteRequest {
    std::uint8_t noteNumber = 0;
    std::uint8_t velocity = 0;
    float frequency = 0;
};

class TWNoteRequestQueue {
public:
    static constexpr std::size_t kCapacity = 1024;

    TWNoteRequestQueue();
    TWNoteRequestQueue(const TWNoteRequestQueue&) = delete;
    TWNoteRequestQueue& operator=(const TWNoteRequestQueue&) = delete;

    /// One kept release for each note number.
    static constexpr std::size_t kSlotCount = 256;

    /// Any thread. False (and counted) when the queue is full.
    bool push(const TWNoteRequest& request) noexcept;
    /// Any thread. As push, but a refused release (velocity 0) is kept (true); it is applied with
    /// frequency 0.
    bool pushKeepingRelease(const TWNoteRequest& request) noexcept;
    /// The consumer thread only: the oldest request, or false when none is waiting.
    bool pop(TWNoteRequest& request) noexcept;
    /// The consumer thread only: hands every waiting request to `apply`, oldest first.
    template <typename Apply>
    void drain(Apply&& apply) noexcept {
        TWNoteRequest request;
        if (keptReleaseCount_.load(std::memory_order_acquire) == 0) {
            while (pop(request)) apply(request);
            return;
        }
        applyKeptReleases(apply);
        while (pop(request)) {
            apply(request);
            applyKeptReleases(apply);
        }
    }

    std::uint64_t droppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    /// push without counting a refusal.
    bool tryPush(const TWNoteRequest& request) noexcept;
    /// Each kept release whose position the consumer has reached (frequency 0), in note order.
    template <typename Apply>
    void applyKeptReleases(Apply& apply) noexcept {
        for (std::size_t note = 0; note < kSlotCount; ++note) {
            std::size_t kept = keptReleases_[note].load(std::memory_order_acquire);
            if (kept == 0 || kept - 1 > dequeuePosition_) continue;
            if (keptReleases_[note].compare_exchange_strong(kept, 0, std::memory_order_acq_rel)) {
                keptReleaseCount_.fetch_sub(1, std::memory_order_acq_rel);
                apply(TWNoteRequest{static_cast<std::uint8_t>(note), 0, 0});
            }
        }
    }

    struct Cell {
        std::atomic<std::size_t> sequence{0};
        TWNoteRequest request;
    };

    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::size_t dequeuePosition_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    /// Per note number: 1 + the enqueue position at which its release was refused; 0 for none.
    std::array<std::atomic<std::size_t>, kSlotCount> keptReleases_{};
    std::atomic<std::size_t> keptReleaseCount_{0};
};
