// The file player on the JACK dummy server: a play at a host time starts within a period of it,
// completions run on the main queue, never on the render thread, and a ten-minute file streams
// in bounded memory.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace jack_player_test {

// The host time of the first frame the output's channel 0 sounds above a level, watched by a tap.
class FirstSound {
public:
    FirstSound(const std::shared_ptr<platform::AudioNode>& node, double rate) : node_(node) {
        node->installTap(0, 256, {}, [this, rate](const platform::PCMBuffer& buffer, const platform::AudioTime& when) {
            const float* samples = buffer.floatChannelData()[0];
            std::lock_guard lock(mutex_);
            for (std::uint32_t i = 0; i < buffer.frameLength() && !hostTime_; ++i) {
                if (samples[i] > 0.25f && when.isHostTimeValid()) {
                    hostTime_ = when.hostTime() + platform::HostTime::secondsToTicks(double(i) / rate);
                }
            }
            frames_ += buffer.frameLength();
            changed_.notify_all();
        });
    }
    ~FirstSound() { node_->removeTap(0); }

    std::optional<std::uint64_t> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return hostTime_.has_value(); });
        return hostTime_;
    }
    /// Waits until the tap has delivered that many frames since it was installed.
    bool waitForFrames(std::uint64_t frames) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_ >= frames; });
    }

private:
    std::shared_ptr<platform::AudioNode> node_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint64_t> hostTime_;
    std::uint64_t frames_ = 0;
};

// Resident memory of the process in bytes.
std::size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
}

class JackPlayer : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        device = platform::AudioDevice::openJack({.autoConnect = false});
        rate = device->sampleRate();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
        auto engine = platform::AudioEngine::make();
        engine->setDevice(device);
        TWManager::setEngine(engine);
    }
    void TearDown() override {
        if (player) player->detach();
        TWManager::stop();
        player.reset();
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }

    void makePlayer(const std::filesystem::path& path) {
        player = TWPlayer::make(path);
        ASSERT_TRUE(player);
        TWManager::setOutput(player);
    }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<platform::AudioDevice> device;
    double rate = 0;
    std::shared_ptr<TWPlayer> player;
};

} // namespace jack_player_test

using namespace jack_player_test;

TEST_F(JackPlayer, AHostTimePlayStartsWithinAPeriodOfIt) {
    const auto path = folder.path / "dc.wav";
    // Short, so that play()'s read-ahead is done well before the start.
    kxtest::writeFloatFile(path, rate, 2, 4096, [](std::uint32_t, std::uint32_t) { return 0.5f; });
    makePlayer(path);
    FirstSound first(player->outputNode(), rate);
    TWManager::start();
    player->setVolume(0); // a first play, unheard, opens and reads what the timed one needs
    player->play();
    player->stop();
    player->setVolume(1);
    const std::uint64_t target = platform::HostTime::now() + platform::HostTime::secondsToTicks(0.1);
    player->play(platform::AudioTime::fromHostTime(target));
    ASSERT_LT(platform::HostTime::now(), target) << "play() took longer than the lead";
    const auto heard = first.wait();
    ASSERT_TRUE(heard);
    const double late = (double(*heard) - double(target)) / double(platform::HostTime::secondsToTicks(1));
    EXPECT_LT(std::fabs(late), double(device->bufferFrames()) / rate) << late << " s late";
}

TEST_F(JackPlayer, CompletionsRunOnTheMainQueueNotTheRenderThread) {
    const auto path = folder.path / "short.wav";
    kxtest::writeFloatFile(path, rate, 2, 2048, [](std::uint32_t, std::uint32_t) { return 0.5f; });
    makePlayer(path);
    int completions = 0;
    bool onMainOnly = true;
    player->setCompletionHandler([&] {
        ++completions;
        onMainOnly = onMainOnly && !platform::isRenderThread() && platform::MainQueue::isMainThread();
    });
    TWManager::start();
    player->play();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return completions > 0; }, 10.0));
    EXPECT_TRUE(onMainOnly);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(JackPlayer, ATenMinuteFileStreamsInBoundedMemory) {
    // Ten minutes of 16-bit mono: 57.6 MB on disk at 48 kHz, 115 MB as floats.
    const auto path = folder.path / "long.wav";
    {
        auto file = platform::AudioFile::openForWriting(
            path, platform::AudioFormat(platform::CommonFormat::PCMInt16, rate, 1, false).settings());
        auto block = platform::PCMBuffer::make(file->processingFormat(), std::uint32_t(rate));
        for (std::uint32_t i = 0; i < block->frameCapacity(); ++i) {
            block->floatChannelData()[0][i] = i % 100 < 50 ? 0.5f : -0.5f;
        }
        block->setFrameLength(block->frameCapacity());
        for (int second = 0; second < 600; ++second) file->write(*block);
    }
    makePlayer(path);
    ASSERT_NEAR(player->duration(), 600.0, 1e-9);
    FirstSound first(player->outputNode(), rate);
    TWManager::start();
    const std::size_t before = residentBytes();
    player->play();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.waitForFrames(std::uint64_t(rate)));
    const std::size_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, std::size_t(16) << 20) << "a second of a ten-minute file grew the process by " << grown;
    EXPECT_TRUE(player->isPlaying());
}
