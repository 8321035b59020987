#pragma once
// Note starts and stops handed from any thread (main, MIDI, sequencer) to the render thread.
//
// A bounded multi-producer, single-consumer queue without locks: producers claim a cell by
// compare-and-swap on the enqueue position and publish it with a release store of the cell's
// sequence number; the render thread takes cells in claim order. Requests from one thread keep
// their order; requests racing from several threads take the order in which they claimed cells.
// A full queue refuses the request and counts it. Nothing here allocates after construction.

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

    /// Any thread. False (and counted) when the queue is full.
    bool push(const TWNoteRequest& request) noexcept;
    /// The consumer thread only: the oldest request, or false when none is waiting.
    bool pop(TWNoteRequest& request) noexcept;
    /// The consumer thread only: hands every waiting request to `apply`, oldest first.
    template <typename Apply>
    void drain(Apply&& apply) noexcept {
        TWNoteRequest request;
        while (pop(request)) apply(request);
    }

    std::uint64_t droppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        TWNoteRequest request;
    };

    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::size_t dequeuePosition_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};
