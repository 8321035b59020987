// Buffered buses pulling input into and lending output memory from their own PCM buffer, and the
// older kernel that owns a module context.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWModuleKernel.hpp"

namespace {

// These tests drive buffered buses and the older module kernel through their public calls and read
// the resulting fields and lists. A shared helper builds a bus with memory of its own; the input
// tests offer that memory to a pull block, and the output test lends it to a host list that brings
// none. Both directions work through buffer lists whose pointers may change, so the tests compare
// addresses as well as samples. A small subclass exposes the kernel's context, so that repeated
// init calls can be seen to reuse it.
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kMaxFrames = 64;

// setUp has to come before allocateBuffer: a later setUp drops the memory again, as the first test
// shows.
TWBufferedBus allocatedBus() {
    TWBufferedBus bus;
    bus.setUp(platform::AudioFormat::standard(48000, kChannels), 4);
    bus.allocateBuffer(kMaxFrames);
    return bus;
}

TEST(BufferedBus, SetUpMakesTheBusAndAllocationKeepsTheBuffersLists) {
    TWBufferedBus bus = allocatedBus();
    ASSERT_TRUE(bus.bus);
    // The limit is setUp's second argument, independent of the two channels in the format.
    EXPECT_EQ(bus.bus->maximumChannelCount(), 4u);
    ASSERT_TRUE(bus.pcmBuffer);
    EXPECT_EQ(bus.pcmBuffer->frameCapacity(), kMaxFrames);
    EXPECT_EQ(bus.maxFrames, kMaxFrames);
    // The bus holds the buffer's own list, not a copy, so the pointer is good only as long as the
    // buffer lives.
    EXPECT_EQ(bus.mutableBufferList, bus.pcmBuffer->mutableAudioBufferList());

    bus.setUp(platform::AudioFormat::standard(44100, 1), 1);
    EXPECT_FALSE(bus.pcmBuffer);
    EXPECT_EQ(bus.sourceBufferList, nullptr);
    EXPECT_EQ(bus.mutableBufferList, nullptr);
    EXPECT_EQ(bus.maxFrames, 0u);
}

TEST(BufferedInputBus, PullWithoutABlockIsNoConnection) {
    BufferedInputBus bus = allocatedBus();
    platform::RenderActionFlags flags = 0;
    const platform::AudioTimeStamp stamp;
    EXPECT_EQ(bus.pullInput(flags, stamp, 16, 0, platform::RenderPullInputBlock()), -10876);
}

TEST(BufferedInputBus, PullHandsTheOwnMemoryToTheBlockAndPassesItsStatusBack) {
    BufferedInputBus bus = allocatedBus();
    // These channel pointers come from the PCM buffer, not from the list, so they still name the
    // bus's memory after the block re-points the list.
    float* const* own = bus.pcmBuffer->floatChannelData();

    struct Case {
        platform::OSStatus status;
        std::uint32_t frames;
        platform::AudioNodeBus busNumber;
    };
    // The frame counts run from 1 to the full capacity of 64, and the statuses cover success and
    // two errors.
    for (const Case& c : std::vector<Case>{{0, 16, 0}, {-50, 64, 1}, {-10874, 1, 3}}) {
        SCOPED_TRACE(c.status);
        int calls = 0;
        auto pull = [&](platform::RenderActionFlags& flags, const platform::AudioTimeStamp& stamp,
                        std::uint32_t frames, platform::AudioNodeBus busNumber,
                        platform::AudioBufferList& data) -> platform::OSStatus {
            ++calls;
            EXPECT_EQ(flags, 7u);
            EXPECT_EQ(stamp.sampleTime, 1234.0);
            EXPECT_EQ(frames, c.frames);
            EXPECT_EQ(busNumber, c.busNumber);
            EXPECT_EQ(&data, bus.mutableBufferList);
            EXPECT_EQ(data.numberBuffers, kChannels);
            for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
                EXPECT_EQ(data.buffers[ch].data, own[ch]);
                EXPECT_EQ(data.buffers[ch].numberChannels, 1u);
                // The size offered is the whole capacity, 64 × 4 = 256 bytes, even when the pull
                // asks for only 1 or 16 frames.
                EXPECT_EQ(data.buffers[ch].dataByteSize, kMaxFrames * 4);
                data.channel(ch)[0] = static_cast<float>(ch + 1);
            }
            // A source that lends its own samples re-points the list; the next pull restores it.
            static float foreign[kMaxFrames];
            // All three cases share one bus, so the pointer and the size of 4 left here would fail
            // the next case's checks if the pull did not reset both.
            data.buffers[0].data = foreign;
            data.buffers[0].dataByteSize = 4;
            return c.status;
        };
        platform::RenderActionFlags flags = 7;
        platform::AudioTimeStamp stamp;
        stamp.sampleTime = 1234;
        EXPECT_EQ(bus.pullInput(flags, stamp, c.frames, c.busNumber, platform::RenderPullInputBlock(pull)), c.status);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(own[0][0], 1.0f);
        EXPECT_EQ(own[1][0], 2.0f);
    }
}

TEST(BufferedOutputBus, PreparesTheHostListWithOwnOrGivenMemory) {
    constexpr std::uint32_t kListFrames = 16;
    constexpr float kMark = 0.5f;
    struct Case {
        bool hostMemory;
        bool zeroFill;
    };
    for (const Case& c : std::vector<Case>{{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "host memory " << c.hostMemory << ", zero fill " << c.zeroFill);
        BufferedOutputBus bus = allocatedBus();
        float* const* own = bus.pcmBuffer->floatChannelData();
        std::vector<std::vector<float>> host(kChannels, std::vector<float>(kMaxFrames, kMark));
        // Own and host memory both start at 0.5, so any sample cleared by the call stands out.
        for (std::uint32_t ch = 0; ch < kChannels; ++ch)
            std::fill(own[ch], own[ch] + kMaxFrames, kMark);

        platform::AudioBufferList list;
        list.numberBuffers = kChannels;
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            // The 9 and the 3 are junk that the call must overwrite with 1 channel and 16 × 4 = 64
            // bytes.
            list.buffers[ch].numberChannels = 9;
            list.buffers[ch].dataByteSize = 3;
            // A null data pointer is what asks the bus to lend its own memory.
            list.buffers[ch].data = c.hostMemory ? host[ch].data() : nullptr;
        }
        bus.prepareOutputBufferList(list, kListFrames, c.zeroFill);

        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            float* expected = c.hostMemory ? host[ch].data() : own[ch];
            ASSERT_EQ(list.buffers[ch].data, expected);
            EXPECT_EQ(list.buffers[ch].numberChannels, 1u);
            EXPECT_EQ(list.buffers[ch].dataByteSize, kListFrames * 4);
            for (std::uint32_t i = 0; i < kMaxFrames; ++i) {
                // Zero filling stops at the frames asked for: 0 to 15 become 0, while 16 to 63
                // keep the mark.
                const float want = (c.zeroFill && i < kListFrames) ? 0.0f : kMark;
                ASSERT_EQ(expected[i], want) << "channel " << ch << " frame " << i;
            }
        }
    }
}

// The overrides are empty because only init and the destructor are exercised.
class ProbeModuleKernel : public TWModuleKernel {
public:
    void process(std::uint32_t, std::uint32_t) override {}
    void startRamp(std::uint64_t, float, std::uint32_t) override {}
    const sp_data* context() const { return sp; }
    std::int32_t channelCount() const { return channels; }
};

TEST(TWModuleKernel, InitCreatesTheContextOnceAndSetsItsFormat) {
    ProbeModuleKernel kernel;
    EXPECT_EQ(kernel.context(), nullptr);

    // The fraction is cut off, not rounded: 44100.9 becomes 44100.
    kernel.init(2, 44100.9);
    const sp_data* first = kernel.context();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sampleRate, 44100);
    EXPECT_EQ(first->channelCount, 2);
    EXPECT_EQ(kernel.channelCount(), 2);

    kernel.init(1, 48000.5);
    EXPECT_EQ(kernel.context(), first);
    EXPECT_EQ(first->sampleRate, 48000);
    EXPECT_EQ(first->channelCount, 1);
    EXPECT_EQ(kernel.channelCount(), 1);
    // Rates outside the integer range must be limited before conversion, which C++ leaves
    // undefined for them. NaN compares false with 1, so it is expected at 1 like the negative
    // rate, while 1e30 ends at 2147483647.
    for (const double hostile : {std::nan(""), -1.0, 1e30}) {
        kernel.init(1, hostile);
        EXPECT_EQ(first->sampleRate, hostile > 1 ? 2147483647 : 1) << hostile;
    }
    // The destructor frees the context; the leak checker fails the run otherwise.
}

} // namespace
