#pragma once
// A lock-free ring buffer for one producer thread and one consumer thread. It holds items of a
// trivially copyable type in one or more channels that advance together (audio frames of N
// non-interleaved channels; bytes or records with one channel). Storage is sized once, at
// construction; writing and reading never allocate, lock or block.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace platform {

template <typename T>
class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "RingBuffer holds trivially copyable items");

public:
    /// Room for at least `minimumCapacity` items per channel, rounded up to a power of two.
    explicit RingBuffer(std::size_t minimumCapacity, std::uint32_t channels = 1)
        : capacity_(std::bit_ceil(std::max<std::size_t>(minimumCapacity, 1))),
          channels_(std::max<std::uint32_t>(channels, 1)),
          storage_(new T[capacity_ * channels_]())
    {
    }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    std::uint32_t channelCount() const noexcept { return channels_; }

    /// Items ready to read: exact on the consumer, a lower bound elsewhere.
    std::size_t availableToRead() const noexcept
    {
        return writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
    }
    /// Free room: exact on the producer, a lower bound elsewhere.
    std::size_t availableToWrite() const noexcept { return capacity_ - availableToRead(); }

    // ---- producer -------------------------------------------------------------------------

    /// Appends up to `count` items from each of channelCount() sources (a null source writes
    /// value-initialised items) and returns how many were written.
    std::size_t write(const T* const* sources, std::size_t count) noexcept
    {
        const std::size_t w = writeIndex_.load(std::memory_order_relaxed);
        const std::size_t r = readIndex_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, capacity_ - (w - r));
        const std::size_t start = w & (capacity_ - 1);
        const std::size_t first = std::min(n, capacity_ - start);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            T* channel = storage_.get() + c * capacity_;
            if (sources[c] != nullptr) {
                std::copy_n(sources[c], first, channel + start);
                std::copy_n(sources[c] + first, n - first, channel);
            } else {
                std::fill_n(channel + start, first, T{});
                std::fill_n(channel, n - first, T{});
            }
        }
        writeIndex_.store(w + n, std::memory_order_release);
        return n;
    }
    /// Single-channel form.
    std::size_t write(const T* items, std::size_t count) noexcept
    {
        assert(channels_ == 1);
        return write(&items, count);
    }

    // ---- consumer -------------------------------------------------------------------------

    /// Copies up to `count` items of each channel to the destinations (a null destination skips
    /// its channel) without consuming them; returns how many were copied.
    std::size_t peek(T* const* destinations, std::size_t count) const noexcept
    {
        const std::size_t r = readIndex_.load(std::memory_order_relaxed);
        const std::size_t w = writeIndex_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, w - r);
        const std::size_t start = r & (capacity_ - 1);
        const std::size_t first = std::min(n, capacity_ - start);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            if (destinations[c] == nullptr) {
                continue;
            }
            const T* channel = storage_.get() + c * capacity_;
            std::copy_n(channel + start, first, destinations[c]);
            std::copy_n(channel, n - first, destinations[c] + first);
        }
        return n;
    }
    std::size_t peek(T* items, std::size_t count) const noexcept
    {
        assert(channels_ == 1);
        return peek(&items, count);
    }

    /// Consumes up to `count` items without copying them; returns how many were consumed.
    std::size_t discard(std::size_t count) noexcept
    {
        const std::size_t r = readIndex_.load(std::memory_order_relaxed);
        const std::size_t w = writeIndex_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, w - r);
        readIndex_.store(r + n, std::memory_order_release);
        return n;
    }

    /// Copies and consumes up to `count` items; returns how many.
    std::size_t read(T* const* destinations, std::size_t count) noexcept
    {
        return discard(peek(destinations, count));
    }
    std::size_t read(T* items, std::size_t count) noexcept
    {
        assert(channels_ == 1);
        return read(&items, count);
    }

    /// Empties the ring. Neither side may be running.
    void reset() noexcept
    {
        readIndex_.store(writeIndex_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

private:
    // Indices count items ever written and read; unsigned wraparound keeps their difference.
    static constexpr std::size_t kLine = 64;

    const std::size_t capacity_;
    const std::uint32_t channels_;
    const std::unique_ptr<T[]> storage_;
    alignas(kLine) std::atomic<std::size_t> writeIndex_{0};
    alignas(kLine) std::atomic<std::size_t> readIndex_{0};
};

} // namespace platform
