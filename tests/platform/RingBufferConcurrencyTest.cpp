/*
 * Streams 200,000 stereo frames through a small ring from one writing thread to the test thread,
 * which reads them at the same time. Each frame carries its own index, positive on the left and
 * negative on the right, so a lost, repeated, reordered or half-written frame differs from the
 * reader's own count. Both sides yield when the ring gives them no progress.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "Platform/Foundation/RingBuffer.hpp"

using platform::RingBuffer;

namespace {

// One producer and one consumer, each with its own uneven chunk sizes: the consumer must see
// every frame once, in order, with its channels intact.
TEST(RingBufferConcurrency, ProducerAndConsumerSeeEveryFrameInOrder)
{
    constexpr std::size_t kTotal = 200'000;
    RingBuffer<float> ring(64, 2);

    std::thread producer([&] {
        std::vector<float> left(37);
        std::vector<float> right(37);
        std::size_t next = 0;
        std::size_t step = 0;
        while (next < kTotal) {
            // The sizes run 1, 8, 15 and so on up to 37, the length of the source vectors, and the
            // last one is cut to what remains.
            const std::size_t chunk = std::min<std::size_t>(1 + (step++ * 7) % 37, kTotal - next);
            for (std::size_t i = 0; i < chunk; ++i) {
                // Floats hold whole numbers exactly up to 2^24, so every index here compares
                // exactly.
                left[i] = static_cast<float>(next + i);
                right[i] = -static_cast<float>(next + i);
            }
            const float* sources[] = {left.data(), right.data()};
            std::size_t done = 0;
            while (done < chunk) {
                // A write may take only part of the chunk, so the next try starts `done` frames
                // further on in both channels.
                const float* shifted[] = {sources[0] + done, sources[1] + done};
                const std::size_t n = ring.write(shifted, chunk - done);
                if (n == 0) {
                    std::this_thread::yield();
                }
                done += n;
            }
            next += chunk;
        }
    });

    std::vector<float> left(29);
    std::vector<float> right(29);
    std::size_t expected = 0;
    std::size_t step = 0;
    std::size_t mismatches = 0;
    while (expected < kTotal) {
        float* destinations[] = {left.data(), right.data()};
        const std::size_t n = ring.read(destinations, 1 + (step++ * 5) % 29);
        if (n == 0) {
            std::this_thread::yield();
        }
        for (std::size_t i = 0; i < n; ++i, ++expected) {
            if (left[i] != static_cast<float>(expected) || right[i] != -static_cast<float>(expected)) {
                // Only the first mismatch is printed, since one slip would make the frames after
                // it differ too.
                if (mismatches++ == 0) {
                    ADD_FAILURE() << "frame " << expected << " read as " << left[i] << ", " << right[i];
                }
            }
        }
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.availableToRead(), 0u);
}

} // namespace
