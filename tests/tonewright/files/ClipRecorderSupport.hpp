#pragma once
// A source node whose output frame at sample time s holds code(s) on channel 0 and −code(s) on
// channel 1, values that 16-bit samples keep exactly, rendered offline at 44.1 kHz stereo, and a
// clip recorder on it.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipRecorder.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace kxtest {

constexpr double kClipRecorderRate = 44100;

/// Steps of 4/32768 that repeat every 4096 frames: a 16-bit file keeps them exactly.
inline float clipCode(std::int64_t sample) { return float((sample % 4096) * 4) / 32768.0f; }
/// The code's step count, 0 … 4095, from a sample read back.
inline long clipStep(float value) { return std::lround(double(value) * 8192.0); }

class ClipRecorderTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kClipRecorderRate, 2));
        TWManager::setEngine(offlineEngine());
        source = platform::SourceNode::make(
            [](bool&, const platform::AudioTimeStamp& stamp, std::uint32_t frames, platform::AudioBufferList& output) {
                auto* left = static_cast<float*>(output.buffers[0].data);
                auto* right = static_cast<float*>(output.buffers[1].data);
                const auto first = static_cast<std::int64_t>(stamp.sampleTime);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    left[i] = clipCode(first + i);
                    right[i] = -clipCode(first + i);
                }
                return platform::RenderStatus::NoErr;
            },
            TWSettings::audioFormat());
        node = TWNode::make(source, true);
        TWManager::setOutput(node);
        TWManager::start();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        render(512);
        base = source->lastRenderTime().sampleTime() + 512;
        recorder = TWClipRecorder::make(node);
    }
    void TearDown() override {
        recorder.reset();
        node->detach();
        ManagerTest::TearDown();
    }

    void render(std::uint32_t frames) {
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(512u, frames - done);
            EXPECT_EQ(TWManager::engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
            done += n;
        }
    }
    /// Starts the clock so that position 0 is the first frame of the next render.
    void startClock() { recorder->start(platform::AudioTime::fromSampleTime(base, kClipRecorderRate)); }

    std::shared_ptr<platform::SourceNode> source;
    std::shared_ptr<TWNode> node;
    std::shared_ptr<platform::PCMBuffer> buffer;
    std::shared_ptr<TWClipRecorder> recorder;
    std::int64_t base = 0; // sample time of timeline position 0
};

/// Counts results delivered on any thread and lets a test wait for a number of them.
struct ResultCounter {
    void add() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

} // namespace kxtest
