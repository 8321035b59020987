/*
 * Checks the PCM buffer's memory layout, the conversion between host ticks and seconds, and audio
 * times with their time stamps. The buffer test runs a table of formats through one sequence:
 * make, inspect, fill, then set the length. The host clock's timebase is process-wide state, so
 * the tests that change it share a fixture that puts it back to 1/1. The audio time test sends
 * each case to a stamp and back and expects the same fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"

using platform::AudioFormat;
using platform::AudioTime;
using platform::AudioTimeStamp;
using platform::CommonFormat;
using platform::HostTime;
using platform::PCMBuffer;
namespace TimeStampFlag = platform::TimeStampFlag;

namespace {

TEST(PCMBuffer, LaysOutEachFormatWithItsOwnChannelData)
{
    struct Case {
        CommonFormat common;
        std::uint32_t channels;
        bool interleaved;
        // Deinterleaved audio has one buffer per channel, interleaved audio a single buffer for
        // all of them.
        std::uint32_t buffers;        // list buffers
        std::uint32_t stride;         // samples between frames of one buffer
        const char* typedData;        // which channel-data accessor answers
    };
    const std::vector<Case> cases{
        {CommonFormat::PCMFloat32, 2, false, 2, 1, "float"},
        {CommonFormat::PCMFloat32, 3, true, 1, 3, "float"},
        {CommonFormat::PCMInt16, 2, true, 1, 2, "int16"},
        {CommonFormat::PCMInt16, 2, false, 2, 1, "int16"},
        {CommonFormat::PCMInt32, 3, true, 1, 3, "int32"},
        {CommonFormat::PCMFloat64, 1, false, 1, 1, "none"},
    };
    // An odd capacity, so that a size rounded up to some even block would show in the clamp check
    // at the end.
    constexpr std::uint32_t kCapacity = 37;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.common) << ", " << c.channels
                                        << " channels, interleaved " << c.interleaved);
        const AudioFormat format(c.common, 44100, c.channels, c.interleaved);
        auto buffer = PCMBuffer::make(format, kCapacity);
        // Fatal, because everything below dereferences the buffer.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frameCapacity(), kCapacity);
        EXPECT_EQ(buffer->frameLength(), 0u);
        EXPECT_EQ(buffer->stride(), c.stride);
        EXPECT_EQ(buffer->floatChannelData() != nullptr, std::string(c.typedData) == "float");
        EXPECT_EQ(buffer->int16ChannelData() != nullptr, std::string(c.typedData) == "int16");
        EXPECT_EQ(buffer->int32ChannelData() != nullptr, std::string(c.typedData) == "int32");

        const auto* list = buffer->audioBufferList();
        ASSERT_EQ(list->numberBuffers, c.buffers);
        // Sized by capacity, not by length. For interleaved Float32 with 3 channels it is 37 * 4 *
        // 3 = 444 bytes, for deinterleaved Float32 37 * 4 * 1 = 148.
        const std::uint32_t bytesPerBuffer = kCapacity * format.bytesPerSample() * c.stride;
        for (std::uint32_t b = 0; b < c.buffers; ++b) {
            EXPECT_EQ(list->buffers[b].numberChannels, c.stride);
            // The byte size follows the frame length, which is still 0, although storage for the
            // whole capacity is already there and is read below.
            EXPECT_EQ(list->buffers[b].dataByteSize, 0u);
            if (buffer->floatChannelData()) {
                EXPECT_EQ(buffer->floatChannelData()[b], list->buffers[b].data);
            }
            if (buffer->int16ChannelData()) {
                EXPECT_EQ(buffer->int16ChannelData()[b], list->buffers[b].data);
            }
            if (buffer->int32ChannelData()) {
                EXPECT_EQ(buffer->int32ChannelData()[b], list->buffers[b].data);
            }
            // Storage starts zeroed and buffers do not overlap: fill each in turn, the others
            // keep their contents.
            const auto* bytes = static_cast<const unsigned char*>(list->buffers[b].data);
            EXPECT_TRUE(std::all_of(bytes, bytes + bytesPerBuffer, [](unsigned char v) { return v == 0; }));
        }
        // All fills finish before any check, so a buffer that ran into its neighbour would have
        // been overwritten by the later fill. The value b + 1 is never 0, so a fill also differs
        // from the initial contents.
        for (std::uint32_t b = 0; b < c.buffers; ++b) {
            std::memset(list->buffers[b].data, static_cast<int>(b + 1), bytesPerBuffer);
        }
        for (std::uint32_t b = 0; b < c.buffers; ++b) {
            const auto* bytes = static_cast<const unsigned char*>(list->buffers[b].data);
            EXPECT_TRUE(std::all_of(bytes, bytes + bytesPerBuffer, [b](unsigned char v) { return v == b + 1; }));
        }

        buffer->setFrameLength(10);
        EXPECT_EQ(buffer->frameLength(), 10u);
        // The list pointer fetched earlier stays good and shows the new size. Interleaved Int32
        // with 3 channels gives 10 * 4 * 3 = 120 bytes.
        EXPECT_EQ(list->buffers[0].dataByteSize, 10 * format.bytesPerSample() * c.stride);
        // A length beyond the capacity is clamped, not refused: 42 becomes 37.
        buffer->setFrameLength(kCapacity + 5);
        EXPECT_EQ(buffer->frameLength(), kCapacity);
        EXPECT_EQ(list->buffers[c.buffers - 1].dataByteSize, bytesPerBuffer);
    }
}

// Having no format, no channels or no frames each gives a null pointer, so callers must test the
// result of make.
TEST(PCMBuffer, IsNotMadeForAnEmptyFormatOrNoFrames)
{
    EXPECT_EQ(PCMBuffer::make(AudioFormat(), 16), nullptr);
    EXPECT_EQ(PCMBuffer::make(AudioFormat::standard(48000, 0), 16), nullptr);
    EXPECT_EQ(PCMBuffer::make(AudioFormat::standard(48000, 2), 0), nullptr);
}

// Restores one tick per nanosecond after each test, even one that ended early on a fatal
// assertion. The conversion test relies on this, as it begins by expecting 1/1.
class HostTimeTest : public testing::Test {
protected:
    void TearDown() override { HostTime::setTimebase(1, 1); }
};

TEST_F(HostTimeTest, ConvertsThroughTheTimebase)
{
    EXPECT_EQ(HostTime::timebaseNumer(), 1u);
    EXPECT_EQ(HostTime::timebaseDenom(), 1u);
    EXPECT_DOUBLE_EQ(HostTime::ticksToSeconds(1'500'000'000), 1.5);
    EXPECT_EQ(HostTime::secondsToTicks(0.25), 250'000'000u);
    // Ticks are unsigned, so a negative time becomes 0 and does not wrap to a huge count.
    EXPECT_EQ(HostTime::secondsToTicks(-1), 0u);

    HostTime::setTimebase(125, 3); // one tick is 41.67 ns
    EXPECT_EQ(HostTime::timebaseNumer(), 125u);
    EXPECT_EQ(HostTime::timebaseDenom(), 3u);
    // 3 ticks * 125 / 3 = 125 ns.
    EXPECT_DOUBLE_EQ(HostTime::ticksToSeconds(3), 125e-9);
    // The inverse: 1,000,000,000 ns * 3 / 125 = 24,000,000 ticks.
    EXPECT_EQ(HostTime::secondsToTicks(1.0), 24'000'000u);
    // The tolerance of 100 ns is a little over two ticks, which leaves room for rounding to a
    // whole tick.
    EXPECT_NEAR(HostTime::ticksToSeconds(HostTime::secondsToTicks(2.75)), 2.75, 1e-7);

    HostTime::setTimebase(0, 7); // refused
    // A refused call leaves the earlier timebase in force.
    EXPECT_EQ(HostTime::timebaseNumer(), 125u);
}

TEST_F(HostTimeTest, NowIsMonotonicAndCountsInTicks)
{
    const std::uint64_t first = HostTime::now();
    const std::uint64_t second = HostTime::now();
    // Two reads may fall on the same tick, so equality is allowed.
    EXPECT_GE(second, first);

    // With two nanoseconds per tick the clock reads about half the nanosecond count.
    HostTime::setTimebase(2, 1);
    const std::uint64_t halved = HostTime::now();
    HostTime::setTimebase(1, 1);
    const std::uint64_t after = HostTime::now();
    // Halving drops a remainder of up to one nanosecond: 1001 ns reads as 500 ticks, and 500 * 2 +
    // 1 is 1001 again. Without the + 1 an odd count could fail.
    EXPECT_GE(halved * 2 + 1, second);
    // The upper bound needs a reading in nanoseconds, hence the return to 1/1 before it was taken.
    EXPECT_LE(halved * 2, after + 1);
}

TEST(AudioTime, FactoriesSetTheirFieldsAndRoundTripThroughTimeStamps)
{
    struct Case {
        const char* name;
        AudioTime time;
        bool hostValid;
        bool sampleValid;
        std::uint64_t host;
        std::int64_t sample;
        // Compared for equality, so a flag set beyond the expected ones fails too.
        std::uint32_t flags;
    };
    const std::vector<Case> cases{
        {"empty", AudioTime(), false, false, 0, 0, 0},
        {"host", AudioTime::fromHostTime(42), true, false, 42, 0, TimeStampFlag::HostTimeValid},
        {"sample", AudioTime::fromSampleTime(-512, 48000), false, true, 0, -512, TimeStampFlag::SampleTimeValid},
        {"both", AudioTime::fromHostAndSampleTime(7, 96000, 48000), true, true, 7, 96000,
         TimeStampFlag::HostTimeValid | TimeStampFlag::SampleTimeValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.time.isHostTimeValid(), c.hostValid);
        EXPECT_EQ(c.time.isSampleTimeValid(), c.sampleValid);
        EXPECT_EQ(c.time.hostTime(), c.host);
        EXPECT_EQ(c.time.sampleTime(), c.sample);

        const AudioTimeStamp stamp = c.time.audioTimeStamp();
        EXPECT_EQ(stamp.flags, c.flags);
        // The sample rate is handed over separately, and the result carries it even for the empty
        // stamp.
        const AudioTime back = AudioTime::fromTimeStamp(stamp, 48000);
        EXPECT_EQ(back.isHostTimeValid(), c.hostValid);
        EXPECT_EQ(back.isSampleTimeValid(), c.sampleValid);
        EXPECT_EQ(back.hostTime(), c.host);
        EXPECT_EQ(back.sampleTime(), c.sample);
        EXPECT_EQ(back.sampleRate(), 48000);
    }

    // Fields without their flag are ignored.
    AudioTimeStamp unflagged;
    // Both values are set while the flags keep their default, so validity has to come from the
    // flags and not from a nonzero value.
    unflagged.sampleTime = 99;
    unflagged.hostTime = 99;
    EXPECT_FALSE(AudioTime::fromTimeStamp(unflagged, 44100).isSampleTimeValid());
    EXPECT_FALSE(AudioTime::fromTimeStamp(unflagged, 44100).isHostTimeValid());
}

} // namespace
