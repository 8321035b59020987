// The recorder's note handler on a MIDI-like thread while the main thread arms, disarms, renders
// and pumps: no data race, every take started on the main thread, at most one per arming, and
// after a final disarm the recorder is neither armed nor recording.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "tests/kestrix/engine/recorder/AudioRecorderFixture.hpp"

namespace audio_recorder_concurrency_test {

class AudioRecorderConcurrency : public kxtest::recorder::RecorderFixture {};

TEST_F(AudioRecorderConcurrency, NotesFromAnotherThreadWhileArmingAndDisarming) {
    kxtest::recorder::RecordingDisplays displays;
    auto recorder = AudioRecorder::make(node);
    ASSERT_TRUE(recorder->nodeRecorder());

    constexpr int kArmings = 60;
    std::atomic<bool> done{false};
    std::atomic<int> posts{0};
    std::thread midi([&] {
        while (!done.load()) {
            postNote();
            posts.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kArmings; ++i) {
        recorder->toggleRecord(1);
        pump();
        render(256);
        if (i % 3 == 0) {
            // Let the note thread take this arming before the disarm.
            const int seen = posts.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (posts.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            pump();
        }
        recorder->toggleRecord(0);
        pump();
    }
    done.store(true);
    midi.join();
    recorder->toggleRecord(0);
    pump();

    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(recorder->nodeRecorder()->isRecording());
    EXPECT_GT(displays.count(), 0) << "no take started";
    EXPECT_LE(displays.count(), kArmings);
    EXPECT_EQ(displays.offMainThread(), 0) << "a take started on the note's thread";
}

} // namespace audio_recorder_concurrency_test
