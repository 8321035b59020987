/*
 * Runs a ring of cells whose sequence numbers say whose turn each cell is: equal to a position
 * means free for it, position + 1 means filled. Producers compete for the shared enqueue position,
 * while the single consumer moves a plain dequeue position of its own. A release that finds the
 * ring full goes to its note's slot instead, which drain checks between pops.
 */
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"

#include <cstdint>

static_assert((TWNoteRequestQueue::kCapacity & (TWNoteRequestQueue::kCapacity - 1)) == 0,
              "the capacity is a power of two");

TWNoteRequestQueue::TWNoteRequestQueue() {
    for (std::size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool TWNoteRequestQueue::push(const TWNoteRequest& request) noexcept {
    if (tryPush(request)) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool TWNoteRequestQueue::tryPush(const TWNoteRequest& request) noexcept {
    std::size_t position = enqueuePosition_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & (kCapacity - 1)];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Signed, so a cell still filled from the previous lap shows as negative: at position
        // 1024, cell 0 holding 1 gives -1023.
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            // The cell is free for this lap: claim it.
            if (enqueuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.request = request;
                // Release order makes the request written above visible to the consumer's acquire
                // load.
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            // The consumer has not freed the cell from the previous lap: full.
            return false;
        } else {
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
}

bool TWNoteRequestQueue::pop(TWNoteRequest& request) noexcept {
    Cell& cell = cells_[dequeuePosition_ & (kCapacity - 1)];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (sequence != dequeuePosition_ + 1) return false;
    request = cell.request;
    // Frees the cell for the next lap: taking position 5 stores 1029, the next position that maps
    // to cell 5.
    cell.sequence.store(dequeuePosition_ + kCapacity, std::memory_order_release);
    ++dequeuePosition_;
    return true;
}

bool TWNoteRequestQueue::pushKeepingRelease(const TWNoteRequest& request) noexcept {
    if (tryPush(request)) return true;
    static_assert(kSlotCount > UINT8_MAX, "every note number has a slot");
    if (request.velocity != 0) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Every request claimed so far comes before this release, every later one after it.
    const std::size_t position = enqueuePosition_.load(std::memory_order_seq_cst);
    // Stored plus 1 because 0 means none: refused at position 1500, the slot holds 1501 and drain
    // applies it once the dequeue position reaches 1500.
    const std::size_t previous = keptReleases_[request.noteNumber].exchange(position + 1, std::memory_order_acq_rel);
    // A replaced release was already counted, and the consumer subtracts once per slot it empties.
    if (previous == 0) keptReleaseCount_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}
