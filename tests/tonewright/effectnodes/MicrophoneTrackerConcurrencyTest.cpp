// The microphone tracker's values read as doubles on other threads while the main queue
// publishes them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTracker.hpp"

// Feeds a 440 Hz tone to a tracker from the thread bound as the main queue, while three other
// threads keep polling its frequency and amplitude and count non-finite readings. Feeding ends
// once the frequency reads within 2 Hz of the tone, or after 64 buffers.
TEST(MicrophoneTrackerConcurrency, ValuesAreReadOnOtherThreadsWhileTheMainQueuePublishes) {
    platform::MainQueue::bindToCurrentThread();
    std::shared_ptr<platform::TestCaptureSource> source;
    TWMicrophoneTracker tracker(4096, 20, [&](platform::CaptureSource::Handler handler) {
        source = platform::CaptureSource::makeTest(std::move(handler));
        return source;
    });
    tracker.start();

    std::atomic<bool> done{false};
    std::atomic<int> unfinite{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const double frequency = tracker.frequency();
                const double amplitude = tracker.amplitude();
                if (!std::isfinite(frequency) || !std::isfinite(amplitude)) unfinite.fetch_add(1);
            }
        });
    std::vector<float> samples(4096);
    std::size_t offset = 0;
    bool tracked = false;
    for (int b = 0; b < 64 && !tracked; ++b) {
        // The offset runs on across buffers, so the tone has no phase jump at the 4096-frame
        // boundaries.
        for (auto& sample : samples)
            sample = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(offset++) / 44100));
        while (!source->deliver({samples}, 44100)) platform::MainQueue::runPending();
        // Running the queue is what publishes new values; each buffer gets up to 0.05 s to bring
        // the reading into range.
        tracked = platform::MainQueue::runUntil([&] { return std::abs(tracker.frequency() - 440) < 2; }, 0.05);
    }
    // Must come before the joins, since the readers loop until they see it. The expectations wait
    // until after the joins.
    done.store(true);
    for (auto& reader : readers) reader.join();
    tracker.stop();
    platform::MainQueue::runPending();
    EXPECT_TRUE(tracked);
    EXPECT_EQ(unfinite.load(), 0);
}
