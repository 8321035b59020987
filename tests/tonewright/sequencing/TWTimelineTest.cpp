/*
 * Checks which stretches of timeline time a timeline hands to its callback for a given render
 * buffer. A fixture passes itself as the callback's reference, renders one buffer at a chosen
 * sample time and records what it hears, and a helper compares that record exactly. A timeline has
 * to be anchored or started before a render yields stretches, and a start needs a render to have
 * supplied its reference time.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Taps/TWTimeline.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::AudioTimeStamp;
namespace TimeStampFlag = platform::TimeStampFlag;

namespace timeline_test {

constexpr double kRate = 48000;

struct Stretch {
    double time;
    std::uint32_t frames;
    std::uint32_t offset;
};

// A timeline and the stretches its callback received, in fixed storage.
struct Fixture {
    Fixture() {
        platform::StreamDescription format;
        format.sampleRate = kRate;
        format.channelsPerFrame = 2;
        TWTimelineInit(timeline.get(), format, &Fixture::heard, this);
    }

    // Runs inside the render call, where `data` is null because `render` passes null. Once 16
    // stretches are stored, further ones are dropped instead of being written past the array.
    static void heard(void* reference, const AudioTimeStamp* stamp, std::uint32_t frames, std::uint32_t offset,
                      platform::AudioBufferList* data) {
        auto& self = *static_cast<Fixture*>(reference);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(stamp->flags, TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid);
        if (self.count < self.stretches.size()) self.stretches[self.count++] = {stamp->sampleTime, frames, offset};
    }

    // A render time stamp with both times, host time on the real clock from `hostBase`.
    AudioTimeStamp stamp(double sampleTime) const {
        AudioTimeStamp at;
        at.sampleTime = sampleTime;
        // Host time counts nanoseconds: sample 24000 at 48000 Hz lies 500,000,000 after
        // `hostBase`.
        at.hostTime = hostBase + static_cast<std::uint64_t>(std::llround(sampleTime / kRate * 1e9));
        at.flags = TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid;
        return at;
    }

    // Clears the record first, so expectations see only the latest buffer. Sample times may jump
    // or go back between calls.
    void render(double sampleTime, std::uint32_t frames) {
        count = 0;
        const AudioTimeStamp at = stamp(sampleTime);
        const kxtest::RenderThread rendering;
        TWTimelineRender(timeline.get(), &at, frames, nullptr);
    }

    std::unique_ptr<TWTimeline> timeline = std::make_unique<TWTimeline>();
    std::uint64_t hostBase = platform::HostTime::now();
    std::array<Stretch, 16> stretches{};
    std::size_t count = 0;
};

AudioTimeStamp sampleStamp(double sampleTime) {
    AudioTimeStamp at;
    at.sampleTime = sampleTime;
    at.flags = TimeStampFlag::SampleTimeValid;
    return at;
}

void expectStretches(const Fixture& f, std::initializer_list<Stretch> expected) {
    ASSERT_EQ(f.count, expected.size());
    std::size_t i = 0;
    for (const auto& e : expected) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.stretches[i].time, e.time);
        EXPECT_EQ(f.stretches[i].frames, e.frames);
        EXPECT_EQ(f.stretches[i].offset, e.offset);
        ++i;
    }
}

TEST(TWTimelineTest, ALoopSplitsTheBufferWhereItWraps) {
    Fixture f;
    ASSERT_TRUE(TWTimelineSetLoop(f.timeline.get(), 1000, 4000));
    const AudioTimeStamp anchor = sampleStamp(0);
    TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
    ASSERT_TRUE(TWTimelineIsStarted(f.timeline.get()));

    // The loop covers 1000 up to 5000, so 200 frames remain from 4800 and the other 312 restart at
    // 1000, 200 frames into the buffer.
    f.render(4800, 512);
    expectStretches(f, {{4800, 200, 0}, {1000, 312, 200}});
    // Before the loop end is first reached the time runs from 0.
    f.render(512, 512);
    expectStretches(f, {{512, 512, 0}});
    // Many loops later: 4000-sample cycles after the first pass.
    f.render(5000 + 3 * 4000 + 3900, 512);
    expectStretches(f, {{4900, 100, 0}, {1000, 412, 100}});
    AudioTimeStamp at = sampleStamp(5000 + 4000 + 10);
    EXPECT_EQ(TWTimelineTimeAtTime(f.timeline.get(), &at), 1010);
}

TEST(TWTimelineTest, OutputBeginsAtTheStartTime) {
    struct Case {
        std::int64_t startAfterAnchor;
        bool called;
    };
    // The buffer covers samples 0 to 511: a start at 300 leaves 212 frames at offset 300, and a
    // start at 600 lies beyond it. The stretch's time is also 300 because that time is stored
    // before starting.
    for (const Case c : {Case{300, true}, Case{600, false}}) {
        SCOPED_TRACE(c.startAfterAnchor);
        Fixture f;
        TWTimelineSetTime(f.timeline.get(), c.startAfterAnchor);
        const AudioTimeStamp start = sampleStamp(static_cast<double>(c.startAfterAnchor));
        TWTimelineStartAtTime(f.timeline.get(), &start);
        f.render(0, 512);
        if (c.called) expectStretches(f, {{300, 212, 300}});
        else EXPECT_EQ(f.count, 0u);
    }
}

TEST(TWTimelineTest, AStoppedTimelineOnlyStoresItsTimeAndResumesFromIt) {
    Fixture f;
    TWTimelineSetTime(f.timeline.get(), 12345);
    EXPECT_FALSE(TWTimelineIsStarted(f.timeline.get()));
    AudioTimeStamp at = f.stamp(777);
    EXPECT_EQ(TWTimelineTimeAtTime(f.timeline.get(), &at), 12345);
    // Silent, but it gives TWTimelineStart its reference: this buffer ends at sample 256.
    f.render(0, 256);
    EXPECT_EQ(f.count, 0u);

    // Start at the end of the last render: the next buffer begins at 12345.
    ASSERT_TRUE(TWTimelineStart(f.timeline.get()));
    f.render(256, 256);
    expectStretches(f, {{12345, 256, 0}});
    f.render(512, 256);
    expectStretches(f, {{12345 + 256, 256, 0}});
}

TEST(TWTimelineTest, StopRemembersTheTimeReachedOnTheHostClock) {
    Fixture f;
    const AudioTimeStamp anchor = f.stamp(0);
    TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
    f.render(0, 256);  // the reference time
    // Timeline time = elapsed host time in samples since the anchor.
    const auto samplesAt = [&](std::uint64_t host) { return static_cast<double>(host - f.hostBase) * 1e-9 * kRate; };
    // The host clock moves on during the stop, so readings on both sides bracket the moment it
    // took effect; one extra sample each way allows for rounding.
    const double before = samplesAt(platform::HostTime::now());
    TWTimelineStop(f.timeline.get());
    const double after = samplesAt(platform::HostTime::now());
    EXPECT_FALSE(TWTimelineIsStarted(f.timeline.get()));
    AudioTimeStamp at = f.stamp(1e6);
    const double stopped = TWTimelineTimeAtTime(f.timeline.get(), &at);
    EXPECT_GE(stopped, std::floor(before) - 1);
    EXPECT_LE(stopped, std::ceil(after) + 1);
    // Makes no callback while stopped, yet its end, sample 512, is where the restart below takes
    // hold.
    f.render(256, 256);
    EXPECT_EQ(f.count, 0u);

    ASSERT_TRUE(TWTimelineStart(f.timeline.get()));
    f.render(512, 256);
    expectStretches(f, {{std::trunc(stopped), 256, 0}});
}

TEST(TWTimelineTest, ALoopSetWhileRunningWaitsForARenderThatGetsTheLock) {
    Fixture f;
    const AudioTimeStamp anchor = sampleStamp(0);
    TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
    f.render(0, 512);
    {
        // This thread holds the lock, so the render runs on another one. If it waited for the
        // lock, join would never return, since the release comes only after the block.
        const std::lock_guard held(f.timeline->queueLock);
        ASSERT_TRUE(TWTimelineSetLoop(f.timeline.get(), 1000, 4000));
        // The render cannot take the lock: it renders with its previous copy and does not wait.
        std::thread([&] { f.render(4800, 512); }).join();
        expectStretches(f, {{4800, 512, 0}});
    }
    f.render(4800, 512);
    expectStretches(f, {{4800, 200, 0}, {1000, 312, 200}});
}

TEST(TWTimelineTest, LoopsThatCannotAdvanceOrDoNotFitAreRefusedAndTheOldLoopKept) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double start;
        double duration;
    };
    // A zero duration is refused with a nonzero start, and so is 0.5, which truncates to an empty
    // loop. 4294967295 + 1 is 2^32, one past the 32-bit range. A start of -0.5 is refused although
    // truncation alone would make it zero.
    const Case refused[] = {{-1, 100},         {1000, -1},  {kNaN, 100},           {1000, kNaN}, {kInfinity, 1},
                            {1000, kInfinity}, {1000, 0},   {1000, 0.5},           {4294967295.0, 1},
                            {1, 4294967295.0}, {-0.5, 100}, {4294967296.0 * 2, 0}};
    for (const Case c : refused) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.duration);
        Fixture f;
        ASSERT_TRUE(TWTimelineSetLoop(f.timeline.get(), 1000, 4000));
        EXPECT_FALSE(TWTimelineSetLoop(f.timeline.get(), c.start, c.duration));
        const AudioTimeStamp anchor = sampleStamp(0);
        TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
        f.render(4800, 512);
        expectStretches(f, {{4800, 200, 0}, {1000, 312, 200}});
    }
    // 0/0 is no loop; fractions are truncated.
    Fixture f;
    ASSERT_TRUE(TWTimelineSetLoop(f.timeline.get(), 1000, 4000));
    EXPECT_TRUE(TWTimelineSetLoop(f.timeline.get(), 0, 0));
    const AudioTimeStamp anchor = sampleStamp(0);
    TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
    f.render(4800, 512);
    expectStretches(f, {{4800, 512, 0}});
    EXPECT_TRUE(TWTimelineSetLoop(f.timeline.get(), 10.7, 20.6));  // 10 … trunc(10 + 20.6) = 30
    // 30 frames reach the loop end, one full pass takes 20, and the last 14 of the 64 begin
    // another.
    f.render(0, 64);
    expectStretches(f, {{0, 30, 0}, {10, 20, 30}, {10, 14, 50}});
    // A state with a loop that cannot advance is refused as well.
    const AudioTimeStamp now = sampleStamp(0);
    // Loop start and end are equal here; the next call asks for no loop, so its null stamp is what
    // gets it refused.
    EXPECT_FALSE(TWTimelineSetState(f.timeline.get(), 0, 500, 500, &now));
    EXPECT_FALSE(TWTimelineSetState(f.timeline.get(), 0, 0, 0, nullptr));
}

TEST(TWTimelineTest, HostileRenderTimeStampsGiveNoCallback) {
    Fixture f;
    const AudioTimeStamp anchor = sampleStamp(0);
    TWTimelineSetTimeAtTime(f.timeline.get(), 0, &anchor);
    // Flagged as valid but not a number. The calls go straight to TWTimelineRender because the
    // fixture's `render` would build a valid stamp.
    AudioTimeStamp nan = sampleStamp(std::numeric_limits<double>::quiet_NaN());
    AudioTimeStamp none;
    const kxtest::RenderThread rendering;
    TWTimelineRender(f.timeline.get(), &nan, 512, nullptr);
    TWTimelineRender(f.timeline.get(), &none, 512, nullptr);
    TWTimelineRender(f.timeline.get(), nullptr, 512, nullptr);
    EXPECT_EQ(f.count, 0u);
}

TEST(TWTimelineTest, StartGivesUpAfterASecondWithoutARender) {
    Fixture f;
    // No render has happened, so there is no buffer end to start from and the call fails after
    // waiting.
    EXPECT_FALSE(TWTimelineStart(f.timeline.get()));
    EXPECT_FALSE(TWTimelineIsStarted(f.timeline.get()));

    // A render arriving while Start waits lets it start at that buffer's end.
    std::thread renderer([&] { f.render(1000, 256); });
    EXPECT_TRUE(TWTimelineStart(f.timeline.get()));
    renderer.join();
    f.render(1256, 256);
    expectStretches(f, {{0, 256, 0}});
}

} // namespace timeline_test
