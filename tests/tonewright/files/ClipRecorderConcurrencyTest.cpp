// The clip recorder's pending clips shared between a caller thread that asks for clips and moves
// their ends and the tap thread that records and finalizes them, while the engine renders.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/tonewright/files/ClipRecorderSupport.hpp"

using ClipRecorderConcurrency = kxtest::ClipRecorderTest;

TEST_F(ClipRecorderConcurrency, CallersAndTheTapThreadShareThePendingClipsAndEveryClipEndsOnce) {
    startClock();
    constexpr int kClips = 200;
    std::atomic<int> recorded{0}, calls{0};
    std::atomic<bool> firstAsked{false};
    kxtest::ResultCounter counter;
    std::thread caller([&] {
        for (int i = 0; i < kClips; ++i) {
            recorder->recordClip(0.01 * (i + 1), 0.03, nullptr, [&](const ClipRecordingResult& result) {
                if (result.clip) ++recorded;
                ++calls;
                counter.add();
            });
            firstAsked = true;
            if (i % 20 == 19) recorder->stopRecording(0.01 * (i + 1) + 0.02, nullptr);
            (void)recorder->isRecording();
        }
    });
    // The first clip is pending before the render starts, so at least it lies ahead of the timeline.
    while (!firstAsked) std::this_thread::yield();
    render(3 * 44100);
    caller.join();
    recorder->stop();
    ASSERT_TRUE(counter.waitFor(kClips));
    source->finishTap(0); // every tapped buffer delivered: no late second completion
    EXPECT_EQ(calls.load(), kClips);
    EXPECT_GT(recorded.load(), 0);
    EXPECT_FALSE(recorder->isRecording());
}
