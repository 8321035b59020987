#pragma once
// A bounded lock-free queue of fixed-size records for many producer threads and one consumer
// thread. Storage is sized once, at construction; pushing and popping never allocate, lock or
// block. A full queue refuses the record.
//
// Each cell carries a sequence number that tells whose turn it is (the cell is free for the
// producer holding position p when it equals p, and ready for the consumer when it equals
// p + 1). Producers claim positions with a compare-and-swap, so a record is visible to the
// consumer once its producer has finished writing it; a producer stalled between claiming and
// writing holds back the records behind it until it finishes.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace platform {

template <typename T>
class EventQueue {
    static_assert(std::is_trivially_copyable_v<T>, "EventQueue holds trivially copyable records");

public:
    /// Room for at least `minimumCapacity` records, rounded up to a power of two.
    explicit EventQueue(std::size_t minimumCapacity)
        : capacity_(std::bit_ceil(std::max<std::size_t>(minimumCapacity, 2))),
          cells_(std::make_unique<Cell[]>(capacity_)) {
        for (std::size_t i = 0; i < capacity_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    /// Any thread. False when the queue is full.
    bool push(const T& record) noexcept {
        std::size_t position = enqueue_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[position & (capacity_ - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
            if (lag == 0) {
                if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.record = record;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                position = enqueue_.load(std::memory_order_relaxed);
            }
        }
    }

    /// The consumer thread only. False when no record is ready.
    bool pop(T& record) noexcept {
        const std::size_t position = dequeue_.load(std::memory_order_relaxed);
        Cell& cell = cells_[position & (capacity_ - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1) return false;
        record = cell.record;
        cell.sequence.store(position + capacity_, std::memory_order_release);
        dequeue_.store(position + 1, std::memory_order_relaxed);
        return true;
    }

private:
    static constexpr std::size_t kLine = 64;

    struct Cell {
        std::atomic<std::size_t> sequence{0};
        T record{};
    };

    const std::size_t capacity_;
    const std::unique_ptr<Cell[]> cells_;
    alignas(kLine) std::atomic<std::size_t> enqueue_{0};
    alignas(kLine) std::atomic<std::size_t> dequeue_{0};
};

} // namespace platform
