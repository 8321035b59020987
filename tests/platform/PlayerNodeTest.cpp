// The player node on an offline engine: file segments and buffers played sample-exact against
// the values written, looping and interrupting options, stop, pause, start times, underruns
// never in offline renders, rate conversion against the formula and sox, short files.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"

namespace {

using kxtest::OfflinePlayer;
using kxtest::PlayerTempFolder;
using platform::AudioTime;
using platform::PCMBuffer;
using platform::PlayerNode;

// Exact in float: channel c, frame i.
float fileValue(std::uint32_t c, std::uint32_t i) {
    return static_cast<float>(static_cast<int>(i % 1000) - 500) / 512.0f + static_cast<float>(c) / 4.0f;
}

std::shared_ptr<PCMBuffer> countingBuffer(std::uint32_t frames, float first = 1) {
    auto buffer = PCMBuffer::make(kxtest::AudioFormat::standard(kxtest::kGraphRate, 2), frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer->floatChannelData()[0][i] = first + static_cast<float>(i);
        buffer->floatChannelData()[1][i] = -(first + static_cast<float>(i));
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// Completion counter that the worker thread bumps.
struct Completions {
    PlayerNode::CompletionHandler handler() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    // Waits on the event: the worker runs the handler after the render that finished the item.
    bool waitFor(int expected) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= expected; });
        return count == expected;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

TEST(PlayerNodeSegment, PlaysTheFileSampleExactAcrossCyclesAndRanges) {
    PlayerTempFolder folder;
    const auto path = folder.path / "counting.wav";
    kxtest::writeFloatFile(path, kxtest::kGraphRate, 2, 30000, fileValue);
    auto file = platform::AudioFile::openForReading(path);

    struct Case {
        std::int64_t start, frames;
        std::uint32_t cycle;
    } cases[] = {{0, 30000, 512}, {12345, 7000, 333}, {29990, 100, 64}, {-50, 10, 128}};
    for (const auto& c : cases) {
        OfflinePlayer graph;
        Completions done;
        graph.player->scheduleSegment(*file, c.start, c.frames, std::nullopt, done.handler());
        graph.player->play();
        const std::int64_t start = std::max<std::int64_t>(c.start, 0);
        const std::int64_t frames = std::min<std::int64_t>(c.frames, 30000 - start);
        std::vector<float> left, right;
        graph.render(static_cast<std::uint32_t>(frames) + 1000, c.cycle, left, 0);
        for (std::int64_t i = 0; i < frames; ++i) {
            ASSERT_EQ(left[i], fileValue(0, static_cast<std::uint32_t>(start + i))) << "start " << c.start << " frame " << i;
        }
        for (std::size_t i = static_cast<std::size_t>(frames); i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f);
        EXPECT_TRUE(done.waitFor(1));
        EXPECT_EQ(graph.player->underrunCount(), 0u);
    }
}

TEST(PlayerNodeSegment, ShortAndDeletedFilesPlayWhatTheyHoldAndEnd) {
    PlayerTempFolder folder;
    const auto path = folder.path / "short.wav";
    kxtest::writeFloatFile(path, kxtest::kGraphRate, 1, 10000, fileValue);
    // Cut the data in half: the header still claims 10,000 frames.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5000 * sizeof(float));
    auto file = platform::AudioFile::openForReading(path);
    OfflinePlayer graph;
    Completions done;
    graph.player->scheduleSegment(*file, 0, file->length(), std::nullopt, done.handler());
    std::filesystem::remove(path); // deleted while streaming
    graph.player->play();
    std::vector<float> out;
    graph.render(12000, 512, out);
    std::size_t played = 0;
    while (played < out.size() && out[played] == fileValue(0, static_cast<std::uint32_t>(played))) ++played;
    EXPECT_GE(played, 4900u);
    EXPECT_LE(played, 5000u);
    for (std::size_t i = played; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_TRUE(done.waitFor(1));
}

TEST(PlayerNodeBuffer, StartTimesLoopsAndInterruptions) {
    {   // A buffer at player time 100, then one right after it, mono into stereo.
        OfflinePlayer graph;
        graph.player->scheduleBuffer(countingBuffer(50), AudioTime::fromSampleTime(100, kxtest::kGraphRate));
        auto mono = PCMBuffer::make(kxtest::AudioFormat::standard(kxtest::kGraphRate, 1), 10);
        for (std::uint32_t i = 0; i < 10; ++i) mono->floatChannelData()[0][i] = 1000.0f + static_cast<float>(i);
        mono->setFrameLength(10);
        graph.player->scheduleBuffer(mono);
        graph.player->play();
        std::vector<float> left, right;
        graph.render(256, 64, left, 0);
        for (std::uint32_t i = 0; i < 256; ++i) {
            const float expected = i < 100 ? 0.0f : i < 150 ? static_cast<float>(i - 99) : i < 160 ? 1000.0f + static_cast<float>(i - 150) : 0.0f;
            ASSERT_EQ(left[i], expected) << i;
        }
    }
    {   // A looping buffer plays until an interrupting one replaces it at once.
        OfflinePlayer graph;
        Completions looping, next;
        graph.player->scheduleBuffer(countingBuffer(30), std::nullopt, PlayerNode::Loops, looping.handler());
        graph.player->play();
        std::vector<float> out;
        graph.render(100, 100, out);
        for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], 1.0f + static_cast<float>(i % 30)) << i;
        graph.player->scheduleBuffer(countingBuffer(20, 500), std::nullopt, PlayerNode::Interrupts, next.handler());
        out.clear();
        graph.render(30, 30, out);
        for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(out[i], 500.0f + static_cast<float>(i)) << i;
        EXPECT_TRUE(looping.waitFor(1));
        EXPECT_TRUE(next.waitFor(1));
    }
    {   // InterruptsAtLoop lets the looping buffer finish its pass.
        OfflinePlayer graph;
        graph.player->scheduleBuffer(countingBuffer(30), std::nullopt, PlayerNode::Loops);
        graph.player->play();
        std::vector<float> out;
        graph.render(40, 40, out);
        graph.player->scheduleBuffer(countingBuffer(5, 700), std::nullopt, PlayerNode::InterruptsAtLoop);
        out.clear();
        graph.render(30, 30, out);
        for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(out[i], 11.0f + static_cast<float>(i)) << i;
        for (std::uint32_t i = 20; i < 25; ++i) ASSERT_EQ(out[i], 700.0f + static_cast<float>(i - 20)) << i;
        ASSERT_EQ(out[25], 0.0f);
    }
}

TEST(PlayerNodeBuffer, RefusesAnotherFormat) {
    OfflinePlayer graph;
    auto other = PCMBuffer::make(kxtest::AudioFormat::standard(44100, 2), 10);
    EXPECT_THROW(graph.player->scheduleBuffer(other), platform::Exception);
    EXPECT_THROW(graph.player->scheduleBuffer(nullptr), platform::Exception);
}

TEST(PlayerNodeTransport, StopDropsTheScheduleAndPauseHoldsThePlayerTime) {
    OfflinePlayer graph;
    Completions done;
    graph.player->scheduleBuffer(countingBuffer(1000), std::nullopt, 0, done.handler());
    graph.player->play(AudioTime::fromSampleTime(graph.offline.engine->manualRenderingSampleTime() + 10, kxtest::kGraphRate));
    std::vector<float> out;
    graph.render(64, 64, out);
    EXPECT_EQ(out[9], 0.0f);
    EXPECT_EQ(out[10], 1.0f);
    EXPECT_EQ(out[63], 54.0f);
    const auto t = graph.player->playerTime(AudioTime::fromSampleTime(graph.offline.engine->manualRenderingSampleTime(), kxtest::kGraphRate));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->sampleTime(), 54);
    EXPECT_EQ(graph.player->nodeTime(*t)->sampleTime(), graph.offline.engine->manualRenderingSampleTime());

    graph.player->pause();
    out.clear();
    graph.render(64, 64, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FALSE(graph.player->playerTime(AudioTime::fromSampleTime(0, kxtest::kGraphRate)).has_value());
    graph.player->play();
    out.clear();
    graph.render(64, 64, out);
    EXPECT_EQ(out[0], 55.0f); // goes on where it held

    graph.player->stop();
    EXPECT_FALSE(graph.player->isPlaying());
    EXPECT_TRUE(done.waitFor(1)); // the dropped buffer completes
    graph.player->scheduleBuffer(countingBuffer(10, 300));
    graph.player->play();
    out.clear();
    graph.render(64, 64, out);
    EXPECT_EQ(out[0], 300.0f);
    EXPECT_EQ(graph.player->playerTime(AudioTime::fromSampleTime(graph.offline.engine->manualRenderingSampleTime(), kxtest::kGraphRate))->sampleTime(), 64);
}

// 1 kHz sine at 44.1 kHz played in a 48 kHz graph: against the formula, and against sox's own
// resampling of the same file.
TEST(PlayerNodeSegment, ConvertsAnotherRateWithinTolerance) {
    PlayerTempFolder folder;
    const auto path = folder.path / "sine441.wav";
    constexpr std::uint32_t kFrames = 44100;
    kxtest::writeFloatFile(path, 44100, 1, kFrames, [](std::uint32_t, std::uint32_t i) {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
    });
    auto file = platform::AudioFile::openForReading(path);
    OfflinePlayer graph(1);
    graph.player->scheduleSegment(*file, 0, kFrames);
    graph.player->play();
    std::vector<float> out;
    graph.render(49000, 512, out);
    // Length: 48,000 frames of sound, then silence.
    EXPECT_GT(std::fabs(out[47990]) + std::fabs(out[47995]), 0.0f);
    for (std::size_t i = 48100; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // Pitch and phase: the formula at 48 kHz, away from the filter's edges.
    double worst = 0;
    for (std::size_t i = 1000; i < 47000; ++i) {
        worst = std::max(worst, std::fabs(out[i] - 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0)));
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(graph.player->underrunCount(), 0u);

    const auto soxOut = folder.path / "sox48.f32";
    const std::string command = "sox -q " + path.string() + " -t f32 -e floating-point " + soxOut.string() + " rate 48k 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "sox is not installed";
    std::vector<float> reference(std::filesystem::file_size(soxOut) / sizeof(float));
    std::FILE* f = std::fopen(soxOut.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(reference.data(), sizeof(float), reference.size(), f), reference.size());
    std::fclose(f);
    ASSERT_EQ(reference.size(), 48000u);
    double soxWorst = 0;
    for (std::size_t i = 1000; i < 47000; ++i) soxWorst = std::max(soxWorst, std::fabs(static_cast<double>(out[i]) - reference[i]));
    EXPECT_LT(soxWorst, 1e-3);
}

// The worker hands a played item's old schedule to the engine through a reference of its own;
// when the controlling thread lets go of the node and then the engine meanwhile, that reference is
// the engine's last and the engine, and the node it holds, end on the worker's thread, which must
// neither wait for itself nor touch the node after. Many rounds, so that the worker's hand-over
// and the let-go meet.
TEST(PlayerNodeEngineEnd, TheWorkerMayEndTheEngineThatHoldsItsNode) {
    for (int round = 0; round < 400; ++round) {
        auto graph = std::make_unique<kxtest::OfflinePlayer>(1, 512);
        auto buffer = PCMBuffer::make(kxtest::AudioFormat::standard(kxtest::kGraphRate, 1), 32);
        buffer->setFrameLength(32);
        graph->player->scheduleBuffer(buffer);
        graph->player->play();
        std::vector<float> out;
        graph->render(64, 64, out); // the buffer plays out: the worker retires its schedule
        graph->player.reset();      // the engine holds the node alone
        graph.reset();              // and goes, unless the worker holds it
    }
}

} // namespace
