// The node recorder across threads: the engine renders on one thread, another polls the file's
// duration and opens it for reading, the tap thread writes and stops at the duration limit, and
// the caller stops and resets at the same time. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "tests/tonewright/files/NodeRecorderSupport.hpp"

namespace node_recorder_concurrency_test {

using node_recorder_support::kTapFrames;
using node_recorder_support::waitForFreeBus;
using node_recorder_support::waitUntil;

class NodeRecorderConcurrency : public node_recorder_support::RecorderTest {};

TEST_F(NodeRecorderConcurrency, TheLimitStopOnTheTapThreadRacesTheCallersStopAndResetAndEndsIdle) {
    const auto node = source();
    const auto engine = TWManager::engine();
    start();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto recorder = TWNodeRecorder::make(node);
        // The first buffer reaches the limit: the tap thread stops the recorder itself.
        recorder->setDurationToRecord(kTapFrames / rate());
        recorder->record();
        ASSERT_TRUE(recorder->isRecording());

        std::atomic<bool> done{false};
        std::atomic<bool> failed{false};
        std::thread poller([&] {
            while (!done.load(std::memory_order_acquire)) {
                const double seconds = recorder->recordedDuration();
                if (!(seconds >= 0)) failed = true;
                (void)recorder->audioFile();
                (void)recorder->isRecording();
            }
        });
        std::thread renderer([&] {
            auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kTapFrames);
            for (int i = 0; i < 3; ++i) {
                if (engine->renderOffline(kTapFrames, *buffer) != platform::ManualRenderingStatus::Success) {
                    failed = true;
                }
            }
        });
        // Half the rounds let the first buffer land first, so the two stops meet closely.
        if (round % 2 == 1) {
            ASSERT_TRUE(waitUntil([&] { return recorder->recordedDuration() > 0; }));
        }
        recorder->stop();
        recorder->reset();
        renderer.join();
        done.store(true, std::memory_order_release);
        poller.join();

        EXPECT_FALSE(failed);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->recordedDuration(), 0);
        // The tap is gone (the tap thread's own removal may still be finishing).
        EXPECT_TRUE(waitForFreeBus(*node));
    }
}

} // namespace node_recorder_concurrency_test
