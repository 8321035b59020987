/*
 * Checks the ring on a single thread, where each count it returns can be predicted exactly. The
 * tests push known frames in, take them out by read, peek or discard, and compare both the data
 * and the room left. They cover several channels across the end of storage, requests larger than
 * the room or the content, and element types other than float.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/RingBuffer.hpp"

using platform::RingBuffer;

namespace {

// Frames whose channel c holds value (index + 1) * (c + 1), so a misplaced frame or a swapped
// channel shows.
float frameValue(std::size_t index, std::uint32_t channel)
{
    // Frame 2 of channel 1 gives (2 + 1) * (1 + 1) = 6. No value is 0, so an output slot that was
    // never filled can't pass.
    return static_cast<float>((index + 1) * (channel + 1));
}

TEST(RingBufferTest, MultiChannelFramesSurviveWraparound)
{
    // The requested 5 frames are rounded up to a capacity of 8, the next power of two.
    RingBuffer<float> ring(5, 3);
    ASSERT_EQ(ring.capacity(), 8u);
    ASSERT_EQ(ring.channelCount(), 3u);

    std::vector<std::vector<float>> in(3, std::vector<float>(8));
    std::vector<std::vector<float>> out(3, std::vector<float>(8));
    std::size_t written = 0;
    std::size_t read = 0;
    // Chunk sizes chosen so writes and reads straddle the end of storage at varying offsets.
    for (const std::size_t chunk : {3u, 5u, 7u, 2u, 8u, 1u, 6u, 4u, 5u}) {
        SCOPED_TRACE(chunk);
        for (std::uint32_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < chunk; ++i) {
                in[c][i] = frameValue(written + i, c);
            }
        }
        const float* sources[] = {in[0].data(), in[1].data(), in[2].data()};
        // Each chunk is read back before the next is written, so even the chunk of 8 fits whole.
        // After the first three chunks 15 frames have passed, so the following chunk of 2 takes
        // the last slot and the first.
        ASSERT_EQ(ring.write(sources, chunk), chunk);
        written += chunk;
        EXPECT_EQ(ring.availableToRead(), chunk);
        EXPECT_EQ(ring.availableToWrite(), 8 - chunk);

        float* destinations[] = {out[0].data(), out[1].data(), out[2].data()};
        ASSERT_EQ(ring.read(destinations, chunk), chunk);
        for (std::uint32_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < chunk; ++i) {
                ASSERT_EQ(out[c][i], frameValue(read + i, c)) << "channel " << c << " frame " << i;
            }
        }
        read += chunk;
        EXPECT_EQ(ring.availableToRead(), 0u);
    }
}

TEST(RingBufferTest, WritesAndReadsStopAtTheAvailableCount)
{
    RingBuffer<float> ring(4, 2);
    const std::vector<float> left{1, 2, 3, 4, 5, 6};
    const float* sources[] = {left.data(), nullptr};

    // A null source writes zeros; a write larger than the room is cut to it.
    EXPECT_EQ(ring.write(sources, 3), 3u);
    // One slot is left of four, so one of the six frames goes in, again from the start of the
    // source; the left channel now holds 1, 2, 3, 1.
    EXPECT_EQ(ring.write(sources, 6), 1u);
    EXPECT_EQ(ring.write(sources, 1), 0u);
    EXPECT_EQ(ring.availableToWrite(), 0u);

    // peek leaves the frames in place; a null destination skips its channel.
    std::vector<float> a(6, -1);
    std::vector<float> b(6, -1);
    float* both[] = {a.data(), b.data()};
    EXPECT_EQ(ring.peek(both, 2), 2u);
    EXPECT_EQ(ring.availableToRead(), 4u);
    EXPECT_EQ(ring.discard(1), 1u);
    float* onlyRight[] = {nullptr, b.data()};
    // One of four frames was discarded, so a request for six yields three. `a` keeps the 1, 2 it
    // got from peek, while `b` receives three zeros from the null source.
    EXPECT_EQ(ring.read(onlyRight, 6), 3u);
    EXPECT_EQ((std::vector<float>{1, 2, -1, -1, -1, -1}), a);
    EXPECT_EQ((std::vector<float>{0, 0, 0, -1, -1, -1}), b);
    EXPECT_EQ(ring.read(both, 1), 0u);
    EXPECT_EQ(ring.discard(1), 0u);

    // After a reset the ring is empty and its full capacity is free again.
    EXPECT_EQ(ring.write(sources, 2), 2u);
    ring.reset();
    EXPECT_EQ(ring.availableToRead(), 0u);
    EXPECT_EQ(ring.availableToWrite(), 4u);
}

TEST(RingBufferTest, HoldsRecordsAndBytes)
{
    struct Record {
        std::uint64_t position;
        double value;
    };
    RingBuffer<Record> records(3);
    const Record batch[] = {{1, 0.5}, {2, 1.5}, {3, 2.5}, {4, 3.5}, {5, 4.5}};
    // A capacity of 3 becomes 4, so the fifth record is refused. A single-channel ring takes a
    // plain pointer here instead of an array of them.
    EXPECT_EQ(records.write(batch, 5), 4u);
    Record front{};
    EXPECT_EQ(records.peek(&front, 1), 1u);
    EXPECT_EQ(front.position, 1u);
    EXPECT_EQ(records.discard(3), 3u);
    // Record 4 is the only one left after the discard, so the fifth now fits behind it and the
    // read below returns positions 4 and 5.
    EXPECT_EQ(records.write(batch + 4, 1), 1u);
    Record rest[2]{};
    EXPECT_EQ(records.read(rest, 2), 2u);
    EXPECT_EQ(rest[0].position, 4u);
    EXPECT_EQ(rest[1].position, 5u);
    EXPECT_EQ(rest[1].value, 4.5);

    RingBuffer<std::uint8_t> bytes(16);
    const std::uint8_t text[] = "abcdefghijklmnopqrstuvwxyz";
    std::vector<std::uint8_t> got;
    std::size_t offset = 0;
    while (offset < 26) {
        // The passes write 16, 5 and 5 bytes while each reads 5, so 11 remain for the read after
        // the loop. The count of 26 leaves out the literal's terminating zero.
        offset += bytes.write(text + offset, 26 - offset);
        std::uint8_t chunk[5];
        const std::size_t n = bytes.read(chunk, 5);
        got.insert(got.end(), chunk, chunk + n);
    }
    std::uint8_t tail[16];
    got.insert(got.end(), tail, tail + bytes.read(tail, 16));
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefghijklmnopqrstuvwxyz");
}

} // namespace
