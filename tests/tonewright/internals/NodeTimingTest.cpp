// Node timing on the shared engine in offline manual rendering: starting at a time or one buffer
// after the last render, stopping, the common start of several timings and aligning one with
// another.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Tonewright/Common/Internals/TWTiming.hpp"
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"

namespace node_timing_test {

using platform::AudioTime;

// Plays a 440 Hz sine as the engine's output and lets the tests render block by block, so the
// sample times they compare against are known in advance.
class NodeTiming : public kxtest::ManagerTest {
protected:
    // The engine is started here but nothing is rendered. The first test depends on that, and the
    // others call render() before they expect a timing to start.
    void SetUp() override {
        ManagerTest::SetUp();
        node = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
        TWManager::setOutput(node);
        TWManager::start();
        // Has room for the largest block, so render() can use one buffer for the different frame
        // counts.
        block = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    }

    // A fatal assertion ends only this helper, so the calling test runs on after a failed render.
    void render(std::uint32_t frames) {
        ASSERT_EQ(engine()->renderOffline(frames, *block), platform::ManualRenderingStatus::Success);
    }

    /// Frames of one I/O buffer of the session at the shared rate, truncated.
    static std::int64_t bufferFrames() {
        return static_cast<std::int64_t>(TWSettings::sampleRate() * session().ioBufferDuration());
    }

    // Turns a sample index into a time at the shared rate; at 44100 Hz, 22050 samples are half a
    // second.
    static AudioTime at(std::int64_t sample) { return AudioTime::fromSampleTime(sample, TWSettings::sampleRate()); }

    std::shared_ptr<kxtest::SourceTWNode> node;
    std::shared_ptr<platform::PCMBuffer> block;
};

TEST_F(NodeTiming, BeforeTheNodeHasRenderedItCannotStart) {
    TWNodeTiming timing(node);
    timing.setPosition(1.0);
    // Until the node has a render time, start() is ignored both with and without a time. The held
    // 1.0 then answers for any time asked, even sample 100000, and no audio time belongs to a
    // position.
    timing.start(at(100));
    EXPECT_FALSE(timing.isStarted());
    timing.start();
    EXPECT_TRUE(timing.isNotStarted());
    EXPECT_EQ(timing.position(at(100000)), 1.0);
    EXPECT_EQ(timing.currentTime(), 1.0);
    EXPECT_FALSE(timing.audioTime(1.0));
}

TEST_F(NodeTiming, StartedAtATimeTheHeldPositionIsReachedThere) {
    render(512);
    render(512);
    struct Case {
        const char* clock;
        AudioTime t;
    };
    // While started, position(t) is the held position plus the time from the start to t: 2.0 at
    // the start, 2.5 half a second later and 1.0 one second before. The same sum has to hold on
    // the sample clock and on the host clock.
    for (const Case& c : {Case{"sample", at(10000)}, Case{"host", AudioTime::fromHostTime(5'000'000'000'000)}}) {
        SCOPED_TRACE(c.clock);
        TWNodeTiming timing(node);
        timing.setPosition(2.0);
        timing.start(c.t);
        ASSERT_TRUE(timing.isStarted());
        // Host ticks are truncated: within a few nanoseconds.
        constexpr double kTicks = 1e-8;
        EXPECT_NEAR(timing.position(c.t), 2.0, kTicks);
        EXPECT_NEAR(timing.position(c.t + 0.5), 2.5, kTicks);
        EXPECT_NEAR(timing.position(c.t - 1), 1.0, kTicks);
        // audioTime() runs the mapping backwards: position 2.5 is reached 0.5 s after the start,
        // which was at 2.0.
        const auto reached = timing.audioTime(2.5);
        ASSERT_TRUE(reached);
        EXPECT_NEAR(*tw::timeIntervalSince(*reached, c.t), 0.5, kTicks);
        // Starting again while started changes nothing.
        timing.start(c.t + 3.0);
        EXPECT_NEAR(timing.position(c.t), 2.0, kTicks);
    }
}

TEST_F(NodeTiming, StartedWithoutATimeItCountsFromZeroOneBufferAfterTheLastRender) {
    render(512);
    render(256);
    // The last render time marks the beginning of the last block, not its end: the first block
    // covers samples 0 to 511, so the second begins at 512.
    const AudioTime last = node->outputNode()->lastRenderTime();
    ASSERT_EQ(last.sampleTime(), 512);
    TWNodeTiming timing(node);
    // start() without a time does not carry this 2.0 over; the position is 0 at the computed
    // start.
    timing.setCurrentTime(2.0);
    timing.start();
    ASSERT_TRUE(timing.isStarted());
    const std::int64_t zero = 512 + bufferFrames();
    EXPECT_EQ(timing.position(at(zero)), 0.0);
    EXPECT_DOUBLE_EQ(timing.position(at(zero + 22050)), 0.5);
}

TEST_F(NodeTiming, StoppingKeepsThePositionAndAStoppedTimingHasNoTimes) {
    TWNodeTiming timing(node);
    timing.setPosition(3.25);
    timing.stop();
    EXPECT_EQ(timing.position(std::nullopt), 3.25);
    // A NaN position is dropped and 3.25 stays. If it were stored, positions computed from it
    // would be NaN too.
    timing.setPosition(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(timing.position(std::nullopt), 3.25);
    EXPECT_FALSE(timing.audioTime(3.25));

    // Started on the sample clock, "now" on the host clock shares none: stopping keeps 3.25.
    render(512);
    timing.start(at(1000));
    timing.stop();
    EXPECT_FALSE(timing.isStarted());
    EXPECT_EQ(timing.position(at(50000)), 3.25);

    // A timing whose node is gone cannot start.
    auto gone = kxtest::SourceTWNode::make(kxtest::sine(220, 0.1));
    TWNodeTiming orphan(gone);
    // The timing does not keep its node alive, so the node can vanish between construction and
    // start().
    gone.reset();
    orphan.start(at(1000));
    EXPECT_FALSE(orphan.isStarted());
}

TEST_F(NodeTiming, SyncStartStartsEveryTimingAtOneTimeFromOnePosition) {
    render(1024);
    std::vector<std::shared_ptr<TWTiming>> timings;
    for (int i = 0; i < 3; ++i) {
        auto timing = std::make_shared<TWNodeTiming>(node);
        // The timings begin apart, at 0, 7 and 14, so the common 1.5 can only come from syncStart.
        timing->setPosition(i * 7.0);
        timings.push_back(timing);
    }
    // One timing is already running. As start() leaves a running timing alone, syncStart has to
    // take it out of that state before it can share the common start.
    timings[1]->start(at(99));
    const AudioTime start = TWTiming::syncStart(timings, 1.5);
    ASSERT_TRUE(start.isSampleTimeValid());
    EXPECT_EQ(start.sampleTime(), engine()->outputNode()->lastRenderTime().sampleTime() + bufferFrames());
    for (const auto& timing : timings) {
        EXPECT_TRUE(timing->isStarted());
        EXPECT_DOUBLE_EQ(timing->position(start), 1.5);
        EXPECT_DOUBLE_EQ(timing->position(start + 0.25), 1.75);
    }
}

TEST_F(NodeTiming, SynchronizingFollowsAStartedTimingAndStaysStoppedForAStoppedOne) {
    render(512);
    TWNodeTiming other(node);
    TWNodeTiming timing(node);
    timing.setPosition(4.0);
    timing.start(at(0));
    // Following a stopped timing stops this one too, but it keeps its own position of 4.0 and does
    // not take over the other's.
    timing.synchronizeWith(other);
    EXPECT_FALSE(timing.isStarted());
    EXPECT_EQ(timing.position(std::nullopt), 4.0);

    TWNodeTiming stopped(node);
    stopped.setPosition(6.0);
    stopped.synchronizeWith(other);
    EXPECT_FALSE(stopped.isStarted());
    EXPECT_EQ(stopped.position(std::nullopt), 6.0);

    other.setPosition(10.0);
    other.start(at(2000));
    // The other timing's position replaces the held 6.0. It started at sample 2000 with 10.0, and
    // sample 6410 is 4410 samples or 0.1 s later, which gives 10.1.
    stopped.synchronizeWith(other, at(6410));
    ASSERT_TRUE(stopped.isStarted());
    // Agreement at a second, much later sample shows that both timings run along the same line and
    // do not merely meet at the moment of synchronizing.
    for (std::int64_t sample : {6410, 50000}) {
        EXPECT_DOUBLE_EQ(stopped.position(at(sample)), other.position(at(sample))) << sample;
    }
    EXPECT_DOUBLE_EQ(stopped.position(at(6410)), 10.1);
}

} // namespace node_timing_test
