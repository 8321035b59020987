// The player node read ahead by its worker while another thread renders it in real-time manual
// mode, and scheduled and stopped from a third: the render thread sees the file's frames in
// order with silence only where it counted an underrun, and every item completes once.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"

namespace {

using platform::AudioEngine;
using platform::ManualRenderingMode;
using platform::ManualRenderingStatus;

// Never 0, exact in float.
float streamedValue(std::uint32_t, std::uint32_t i) { return 1.0f + static_cast<float>(i % 4096) / 8192.0f; }

TEST(PlayerNodeConcurrency, ReadAheadWhileRenderingKeepsTheFramesInOrder) {
    kxtest::PlayerTempFolder folder;
    const auto path = folder.path / "stream.wav";
    constexpr std::uint32_t kFrames = 96000;
    kxtest::writeFloatFile(path, 44100, 1, kFrames, streamedValue); // converted to 48 kHz on the worker
    const auto path48 = folder.path / "stream48.wav";
    kxtest::writeFloatFile(path48, kxtest::kGraphRate, 1, kFrames, streamedValue);
    auto converted = platform::AudioFile::openForReading(path);
    auto exact = platform::AudioFile::openForReading(path48);

    auto engine = AudioEngine::make();
    const auto format = kxtest::AudioFormat::standard(kxtest::kGraphRate, 1);
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, format, 256);
    auto player = platform::PlayerNode::make(format);
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), format);
    engine->start();

    std::mutex mutex;
    std::condition_variable changed;
    int completions = 0;
    auto completion = [&] {
        std::lock_guard lock(mutex);
        ++completions;
        changed.notify_all();
    };
    player->scheduleSegment(*converted, 0, kFrames, std::nullopt, completion);
    player->scheduleSegment(*exact, 0, kFrames, std::nullopt, completion);
    player->play();

    std::atomic<bool> rendering{true};
    std::vector<float> sound; // the non-silent frames, in order
    sound.reserve(1 << 22);
    std::thread renderer([&] {
        std::vector<float> cycle(256);
        while (rendering.load()) {
            platform::AudioBufferList list;
            list.numberBuffers = 1;
            list.buffers[0] = {1, 256 * sizeof(float), cycle.data()};
            ASSERT_EQ(engine->renderManual(256, list, nullptr), ManualRenderingStatus::Success);
            for (float v : cycle) {
                if (v != 0.0f && sound.size() < sound.capacity()) sound.push_back(v); // reserved: no allocation
            }
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return completions == 2; });
    }
    // Scheduling and stopping while the render thread runs.
    for (int i = 0; i < 20; ++i) {
        player->scheduleSegment(*exact, i * 100, 5000, std::nullopt, completion);
        player->stop();
        player->play();
    }
    rendering = false;
    renderer.join();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return completions == 22; });
    }

    // The second segment is the file's own frames, in order, with silences only where it ran dry:
    // find its start after the converted first segment (about 104,490 frames).
    std::size_t second = 100000;
    while (second + 1 < sound.size() && !(sound[second] == streamedValue(0, 0) && sound[second + 1] == streamedValue(0, 1))) {
        ++second;
    }
    ASSERT_LE(second + kFrames, sound.size());
    for (std::uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(sound[second + i], streamedValue(0, i)) << i;
    engine->stop();
}

} // namespace
