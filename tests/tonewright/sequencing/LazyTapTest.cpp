// Render taps and the lazy tap on a unit rendered by hand: queue sizes, filling and copying
// from the queue (whole, partly, refused for want of room), dropping old audio, and the block
// kept alive after the tap goes away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Taps/TWLazyTap.hpp"
#include "Tonewright/Common/Taps/TWRenderTap.hpp"
#include "Tonewright/Common/Taps/TWTimeline.hpp"
#include "Tonewright/Common/Taps/TWTimelineTap.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace lazy_tap_test {

/// The sample a RampUnit renders at sample time t on channel c.
float rampSample(double t, std::uint32_t c) { return static_cast<float>(t + 100000.0 * c); }

/// Renders rampSample into the host's buffers.
class RampUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;
    // The output depends only on the sample time and channel, never on earlier renders, so a frame
    // read back from a queue shows which render it came from. The values are whole numbers well
    // below 2^24, which a float holds exactly, so the tests can compare with ASSERT_EQ and need no
    // tolerance.
    platform::InternalRenderBlock internalRenderBlock() const override {
        return [](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frames,
                  platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent*,
                  const platform::RenderPullInputBlock&) -> platform::OSStatus {
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = rampSample(timestamp.sampleTime + i, c);
            }
            return 0;
        };
    }
};

class LazyTap : public testing::Test {
protected:
    void SetUp() override { useRate(44100); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    // Replaces both the unit and the scratch buffer. A tap made on the previous unit hears nothing
    // of later render() calls, so a test that wants another rate or frame limit calls this before
    // it makes its tap.
    void useRate(double rate, std::uint32_t maximumFrames = 4096) {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
        unit = platform::AudioUnit::make<RampUnit>(platform::ComponentDescription{}, 0);
        unit->setMaximumFramesToRender(maximumFrames);
        unit->allocateRenderResources();
        scratch = platform::PCMBuffer::make(platform::AudioFormat::standard(rate, 2), maximumFrames);
    }

    /// One render of `frames` frames at sample time `at`, with host time `at` × 1000 ticks.
    void render(double at, std::uint32_t frames) {
        // The list is a copy, so trimming its byte sizes leaves the scratch buffer's own list
        // alone while the data pointers still lead to the scratch memory. Four bytes per float
        // sample: 512 frames give 2048 bytes per channel. `frames` must not exceed the maximum
        // given to useRate, which is all the scratch buffer holds.
        platform::AudioBufferList list = *scratch->audioBufferList();
        for (std::uint32_t c = 0; c < list.numberBuffers; ++c) list.buffers[c].dataByteSize = frames * 4;
        platform::AudioTimeStamp stamp;
        stamp.sampleTime = at;
        stamp.hostTime = static_cast<std::uint64_t>(at) * 1000;
        stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        platform::RenderActionFlags flags = 0;
        const kxtest::RenderThread rendering;
        // A failing ASSERT in a helper returns from the helper only; the test is marked as failed
        // but runs on with its next line.
        ASSERT_EQ(unit->render(flags, stamp, frames, 0, list, {}), 0);
    }

    // Compares channel by channel with exact equality and returns at the first wrong sample, so
    // one shifted buffer gives one message and not thousands. `start` is the sample time of frame
    // 0, which ties the audio to the stamp the tap handed out.
    static void expectRamp(const float* const* channels, std::uint32_t channelCount, double start,
                           std::uint32_t frames) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                ASSERT_EQ(channels[c][i], rampSample(start + i, c)) << "channel " << c << " frame " << i;
            }
        }
    }

    std::shared_ptr<RampUnit> unit;
    std::shared_ptr<platform::PCMBuffer> scratch;
};

TEST_F(LazyTap, IsSizedForOneSecondOrAQuarterWithAFifthOfHeadroom) {
    struct Case {
        double rate;
        double queueTime;
        std::uint32_t frames;
        std::uint32_t headroom;
    };
    // Only the sign of the queue time matters here: zero, negative and NaN give a full second,
    // while 0.01, 1 and 2.0 all give a quarter. Headroom is a fifth of that, and fractions are cut
    // off: 22050 / 4 = 5512.5 becomes 5512 frames, and a fifth of it, 1102.4, becomes 1102.
    const Case cases[] = {
        {44100, 0, 44100, 8820}, {44100, 2.0, 11025, 2205}, {44100, 0.01, 11025, 2205},
        {48000, 0, 48000, 9600}, {44100, -3, 44100, 8820},  {44100, std::nan(""), 44100, 8820},
        {22050, 1, 5512, 1102},
    };
    for (const Case& c : cases) {
        useRate(c.rate);
        const auto tap = TWLazyTap::make(unit, c.queueTime);
        ASSERT_TRUE(tap) << c.rate << " " << c.queueTime;
        EXPECT_EQ(tap->queueFrames(), c.frames) << c.rate << " " << c.queueTime;
        EXPECT_EQ(tap->headroomFrames(), c.headroom) << c.rate << " " << c.queueTime;
        EXPECT_EQ(tap->format(), platform::AudioFormat::standard(c.rate, 2));
    }
}

TEST_F(LazyTap, FillsABufferFromWholeAndPartQueuedBuffersWithTheFirstOnesTime) {
    const auto tap = TWLazyTap::make(unit);
    ASSERT_TRUE(tap);
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 1024);
    platform::AudioTimeStamp stamp;

    // Two renders of 512 frames fill the 1024-frame buffer exactly, so this covers joining queued
    // buffers without splitting one. The ramp check runs across the seam at frame 512.
    render(0, 512);
    render(512, 512);
    ASSERT_TRUE(tap->fillNextBuffer(*buffer, &stamp));
    EXPECT_EQ(buffer->frameLength(), 1024u);
    EXPECT_EQ(stamp.sampleTime, 0.0);
    expectRamp(buffer->floatChannelData(), 2, 0, 1024);
    EXPECT_EQ(tap->queuedFrames(), 0u);

    render(1024, 512);
    render(1536, 512);
    render(2048, 512);
    ASSERT_TRUE(tap->fillNextBuffer(*buffer, &stamp));
    EXPECT_EQ(buffer->frameLength(), 1024u);
    EXPECT_EQ(stamp.sampleTime, 1024.0);
    EXPECT_EQ(tap->queuedFrames(), 512u) << "the third stays queued";

    // A buffer that ends inside a queued one takes only its part; the rest keeps its own time.
    auto small = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 200);
    // Takes 200 of the 512 frames queued at 2048. The remaining 312 now start at 2248, so the next
    // fill comes back short with 312 frames, even though its buffer has room for 1024.
    ASSERT_TRUE(tap->fillNextBuffer(*small, &stamp));
    EXPECT_EQ(small->frameLength(), 200u);
    EXPECT_EQ(stamp.sampleTime, 2048.0);
    expectRamp(small->floatChannelData(), 2, 2048, 200);
    ASSERT_TRUE(tap->fillNextBuffer(*buffer, &stamp));
    EXPECT_EQ(buffer->frameLength(), 312u);
    EXPECT_EQ(stamp.sampleTime, 2248.0);
    // The host time of a split buffer moves on by the real duration of the frames taken, 200 /
    // 44100 s turned into ticks. It does not follow the 1000 ticks per frame that render() uses,
    // which would give 2248000.
    EXPECT_EQ(stamp.hostTime, 2048u * 1000 + platform::HostTime::secondsToTicks(200 / 44100.0));
    expectRamp(buffer->floatChannelData(), 2, 2248, 312);

    stamp.sampleTime = 77;
    EXPECT_FALSE(tap->fillNextBuffer(*buffer, &stamp));
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_EQ(stamp.flags, 0u) << "cleared";
}

TEST_F(LazyTap, CopiesTheNextBufferOnlyWhenEveryDestinationHasRoom) {
    const auto tap = TWLazyTap::make(unit);
    ASSERT_TRUE(tap);
    render(0, 512);
    render(512, 256);

    std::vector<float> left(512), right(512);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    // The queued buffer needs 512 * 4 = 2048 bytes per channel and the left one offers 2044. The
    // right one has enough room, so this shows that a single short destination refuses the whole
    // copy.
    list.buffers[0] = platform::AudioBuffer{1, 511 * 4, left.data()};
    list.buffers[1] = platform::AudioBuffer{1, 512 * 4, right.data()};
    platform::AudioTimeStamp stamp;
    EXPECT_FALSE(tap->copyNextBufferList(list, &stamp)) << "one frame short";
    list.buffers[0] = platform::AudioBuffer{1, 512 * 4, nullptr};
    EXPECT_FALSE(tap->copyNextBufferList(list, &stamp)) << "no memory";
    // Both buffers, 512 + 256 frames, are still there: a refused copy consumes nothing, so the
    // caller can try again with more room.
    EXPECT_EQ(tap->queuedFrames(), 768u) << "left queued";

    list.buffers[0] = platform::AudioBuffer{1, 512 * 4, left.data()};
    ASSERT_TRUE(tap->copyNextBufferList(list, &stamp));
    EXPECT_EQ(stamp.sampleTime, 0.0);
    EXPECT_EQ(list.numberBuffers, 2u);
    // The byte size works both ways: it gives the room on the way in and the amount copied on the
    // way out. A caller that reuses a list must set it again before a larger buffer comes; here
    // the 2048 bytes left over are enough for the next 256 frames.
    EXPECT_EQ(list.buffers[0].dataByteSize, 512u * 4);
    const float* copied[] = {left.data(), right.data()};
    expectRamp(copied, 2, 0, 512);

    // A one-buffer list takes the first channel; the buffer leaves the queue all the same.
    list.numberBuffers = 1;
    // This copy overwrites only the first 256 frames of `left`, and the byte size shrinks to 1024
    // to say so. The second channel's audio is given up, since the queued buffer is consumed as a
    // whole.
    ASSERT_TRUE(tap->copyNextBufferList(list, &stamp));
    EXPECT_EQ(stamp.sampleTime, 512.0);
    EXPECT_EQ(list.buffers[0].dataByteSize, 256u * 4);
    expectRamp(copied, 1, 512, 256);

    // Set to a nonzero value first, so the zero checked below can only come from the failed call.
    stamp.flags = 3;
    EXPECT_FALSE(tap->copyNextBufferList(list, &stamp));
    EXPECT_EQ(stamp.flags, 0u);
}

TEST_F(LazyTap, DropsTheOldestAudioForHeadroomAndABufferThatCannotFit) {
    // The frame limit is raised because one render below has to be larger than the whole queue,
    // 11025 + 2205 = 13230 frames.
    useRate(44100, 16384);
    const auto tap = TWLazyTap::make(unit, 1.0); // 11025 frames + 2205 of headroom
    ASSERT_TRUE(tap);
    render(0, 4096);
    render(4096, 4096);
    // 13230 - 3 * 4096 = 942 frames stay free, less than the 2205 of headroom. Nothing is dropped
    // yet; the oldest buffer goes only when the next render arrives.
    render(8192, 4096); // 942 frames free: below the headroom
    render(12288, 4096); // the oldest goes first, then this one fits
    EXPECT_EQ(tap->queuedFrames(), 3u * 4096);
    // Buffers removed to restore headroom are not counted here. The count goes up for an incoming
    // buffer that cannot be queued, as the 16384-frame render below shows.
    EXPECT_EQ(tap->droppedBufferCount(), 0u);

    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 16384);
    platform::AudioTimeStamp stamp;
    auto one = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 1);
    // Reading a single frame reveals the time of the front buffer and leaves its other 4095 frames
    // queued, so the queue is still short of headroom when the next render comes.
    ASSERT_TRUE(tap->fillNextBuffer(*one, &stamp));
    EXPECT_EQ(stamp.sampleTime, 4096.0) << "the first buffer went";

    // 942 frames free again: the oldest goes for headroom, then this one is more than the queue.
    render(16384, 16384);
    // The oversized render costs two things: the rest of the buffer at 4096 is dropped for
    // headroom, and the new audio itself is lost, as 16384 frames exceed 13230. The buffers at
    // 8192 and 12288 survive and are read in one fill.
    EXPECT_EQ(tap->droppedBufferCount(), 1u);
    ASSERT_TRUE(tap->fillNextBuffer(*buffer, &stamp));
    EXPECT_EQ(stamp.sampleTime, 8192.0);
    EXPECT_EQ(buffer->frameLength(), 2u * 4096);
    expectRamp(buffer->floatChannelData(), 2, 8192, 2 * 4096);

    render(0, 512);
    tap->clear();
    EXPECT_EQ(tap->queuedFrames(), 0u);
    EXPECT_FALSE(tap->fillNextBuffer(*buffer, &stamp));
}

TEST_F(LazyTap, RefusesMissingUnitsNodesWithoutOneAndFormatsTooLargeToQueue) {
    // The empty pointer is typed so that it picks the overload for units; the next line goes
    // through the one for nodes. Both report failure with an empty result, so callers must test
    // what make returns.
    EXPECT_FALSE(TWLazyTap::make(std::shared_ptr<platform::AudioUnit>{}));
    EXPECT_FALSE(TWLazyTap::make(TWNode::make()));
    EXPECT_FALSE(TWRenderTap::make(std::shared_ptr<platform::AudioUnit>{}, {}));
    EXPECT_FALSE(TWRenderTap::make(TWNode::make(), {}));
    // Only the rate is huge; the unit and scratch buffer keep 4096 frames. A queue of one second
    // would take 1e9 frames * 2 channels * 4 bytes, 8 GB, before any headroom.
    useRate(1e9);
    EXPECT_FALSE(TWLazyTap::make(unit)) << "a second of 1e9 frames is not queued";
}

TEST_F(LazyTap, ATimelineTapIsMadeFromANodesUnitAndRefusedForANodeWithout) {
    {
        platform::LogCapture log;
        EXPECT_FALSE(TWTimelineTap::make(TWNode::make(), {}));
        EXPECT_TRUE(log.contains("doesn't have an accessible audioUnit, can't set render notify!"));
    }
    struct Stretch {
        double time;
        std::uint32_t offset;
        std::uint32_t frames;
    };
    auto stretches = std::make_shared<std::vector<Stretch>>();
    // Reserved up front so that push_back in the block, which runs during a render, does not
    // allocate. The renders below add three entries.
    stretches->reserve(8);
    // The node wraps the fixture's own unit, so render() drives the very unit the tap listens to.
    const auto node = TWNode::make(platform::AudioUnitNode::make(unit), false);
    const auto tap = TWTimelineTap::make(node, [stretches](TWTimeline*, const platform::AudioTimeStamp* stamp,
                                                           std::uint32_t offset, std::uint32_t frames,
                                                           platform::AudioBufferList*) {
        stretches->push_back({stamp->sampleTime, offset, frames});
    });
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->audioUnit(), unit);
    // The loop covers 300 timeline frames from 0, and the start below puts timeline frame 0 at
    // sample time 1000. The render at 1256 thus begins at timeline frame 256, reaches the loop's
    // end after 44 frames and spends its other 212 at the loop's start.
    TWTimelineSetLoop(tap->timeline(), 0, 300);
    platform::AudioTimeStamp start;
    start.sampleTime = 1000;
    start.flags = platform::TimeStampFlag::SampleTimeValid;
    TWTimelineStartAtTime(tap->timeline(), &start);
    render(744, 256);  // before the start: no stretch
    render(1000, 256); // timeline 0 … 255
    render(1256, 256); // 256 … 299, then the loop's 0 … 211
    ASSERT_EQ(stretches->size(), 3U);
    // The stamp handed to the block carries timeline time, not the render's: the render at 1000
    // reports 0. The offset says where in the render's buffer a stretch begins, so the wrapped
    // part has time 0 and offset 44.
    EXPECT_EQ((*stretches)[0].time, 0);
    EXPECT_EQ((*stretches)[0].offset, 0U);
    EXPECT_EQ((*stretches)[0].frames, 256U);
    EXPECT_EQ((*stretches)[1].time, 256);
    EXPECT_EQ((*stretches)[1].frames, 44U);
    EXPECT_EQ((*stretches)[2].time, 0);
    EXPECT_EQ((*stretches)[2].offset, 44U);
    EXPECT_EQ((*stretches)[2].frames, 212U);
}

TEST(RenderTap, CallsTheBlockAroundEachRenderAndKeepsItFor0Point2SecondsAfterRemoval) {
    platform::MainQueue::bindToCurrentThread();
    const platform::VirtualTimeScope virtualTime;
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    auto unit = platform::AudioUnit::make<RampUnit>(platform::ComponentDescription{}, 0);
    unit->allocateRenderResources();
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 2), 256);

    struct Calls {
        int pre = 0;
        int post = 0;
        float postSample = 0;
    };
    auto calls = std::make_shared<Calls>();
    std::weak_ptr<Calls> alive = calls;
    auto tap = TWRenderTap::make(unit, [calls](platform::RenderActionFlags& flags, const platform::AudioTimeStamp&,
                                              platform::AudioNodeBus, std::uint32_t frames,
                                              platform::AudioBufferList* data) -> platform::OSStatus {
        // One block serves both calls of a render, and the flags tell them apart. The audio is
        // read only in the post-render call, once the unit has written it.
        if (flags & platform::RenderAction::PreRender) ++calls->pre;
        if (flags & platform::RenderAction::PostRender) {
            ++calls->post;
            calls->postSample = data->channel(1)[frames - 1];
        }
        return 0;
    });
    // Leaves the block's captured copy as the only owner, so `alive` expires exactly when the
    // block is destroyed. Keeping `calls` here would make the checks at the end meaningless.
    calls.reset();
    ASSERT_TRUE(tap);
    const auto renderOnce = [&] {
        platform::AudioBufferList list = *buffer->audioBufferList();
        for (std::uint32_t c = 0; c < list.numberBuffers; ++c) list.buffers[c].dataByteSize = 256 * 4;
        platform::AudioTimeStamp stamp;
        stamp.sampleTime = 1000;
        stamp.flags = platform::TimeStampFlag::SampleTimeValid;
        platform::RenderActionFlags flags = 0;
        const kxtest::RenderThread rendering;
        unit->render(flags, stamp, 256, 0, list, {});
    };
    renderOnce();
    renderOnce();
    ASSERT_FALSE(alive.expired());
    EXPECT_EQ(alive.lock()->pre, 2);
    EXPECT_EQ(alive.lock()->post, 2);
    // The last of 256 frames from sample time 1000 is 1255, and channel 1 adds 100000, so 101255
    // is expected.
    EXPECT_EQ(alive.lock()->postSample, rampSample(1255, 1)) << "after the render block";

    tap.reset();
    renderOnce();
    EXPECT_EQ(alive.lock()->pre, 2) << "removed";
    // Virtual time moves only by these steps: 0.19 s is just short of the delay, and 0.02 s more
    // makes 0.21 s, just past it. Until then the block must live, as a render already under way
    // might still call it.
    platform::Clock::advance(0.19);
    EXPECT_FALSE(alive.expired()) << "kept for 0.2 s";
    platform::Clock::advance(0.02);
    EXPECT_TRUE(alive.expired()) << "released on the main queue";
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace lazy_tap_test
