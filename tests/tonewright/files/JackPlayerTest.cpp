// The file player on the JACK dummy server: a play at a host time starts within a period of it,
// completions run on the main queue, never on the render thread, and a ten-minute file streams
// in bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// The host time of the first frame the output's channel 0 sounds above a level, watched by a tap,
// and whether the server's timeline kept to the frames meanwhile: a server that cannot keep up on
// a loaded machine skips periods or stretches them, its host time running ahead of the frames
// rendered, and no client can then start a sound at a host time.
class FirstSound {
public:
    /// `jumpLimit`: the seconds by which the host time may run ahead of or behind the frames.
    FirstSound(const std::shared_ptr<platform::AudioNode>& node, double rate, double jumpLimit)
        : node_(node), jumpLimit_(jumpLimit) {
        node->installTap(0, 256, {}, [this, rate](const platform::PCMBuffer& buffer, const platform::AudioTime& when) {
            const float* samples = buffer.floatChannelData()[0];
            std::lock_guard lock(mutex_);
            if (when.isHostTimeValid() && when.hostTime() < notBefore_) return;
            if (when.isHostTimeValid() && when.isSampleTimeValid()) {
                // Against the buffer before and against the first one watched: the timeline
                // neither jumps nor runs slower or faster than the frames rendered.
                if (!hostTime_) {
                    if (!first_.isHostTimeValid()) first_ = when;
                    for (const platform::AudioTime& since : {previous_, first_}) {
                        if (!since.isHostTimeValid()) continue;
                        const double host = platform::HostTime::ticksToSeconds(when.hostTime() - since.hostTime());
                        const double rendered = double(when.sampleTime() - since.sampleTime()) / rate;
                        jumped_ = jumped_ || std::fabs(host - rendered) > jumpLimit_;
                    }
                }
                previous_ = when;
            }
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
    /// Forgets the sound heard and the jumps seen, and passes over what sounds before `notBefore`.
    void reset(std::uint64_t notBefore) {
        std::lock_guard lock(mutex_);
        hostTime_.reset();
        previous_ = {};
        first_ = {};
        jumped_ = false;
        notBefore_ = notBefore;
    }
    bool timelineJumped() {
        std::lock_guard lock(mutex_);
        return jumped_;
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
    double jumpLimit_;
    platform::AudioTime previous_;
    platform::AudioTime first_;
    bool jumped_ = false;
    std::uint64_t notBefore_ = 0;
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

// A private synchronous server for the suite: on a loaded machine a client that runs late delays
// the cycle instead of being left out of it, so the player renders every period of the timeline.
class JackPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            server() = kxtest::JackServer::start(serverName(), 48000, 256, true);
        } catch (const std::exception& error) {
            startError() = error.what();
        }
    }
    static void TearDownTestSuite() { server().reset(); }
    static std::unique_ptr<kxtest::JackServer>& server() {
        static std::unique_ptr<kxtest::JackServer> started;
        return started;
    }
    static std::string& startError() {
        static std::string error;
        return error;
    }
    static const std::string& serverName() {
        static const std::string name = kxtest::JackServer::privateName("player");
        return name;
    }

    void SetUp() override {
        ASSERT_TRUE(server()) << startError();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        device = platform::AudioDevice::openJack({.serverName = serverName(), .autoConnect = false});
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
    FirstSound first(player->outputNode(), rate, 0.5 * device->bufferFrames() / rate);
    TWManager::start();
    player->setVolume(0); // a first play, unheard, opens and reads what the timed one needs
    player->play();
    player->stop();
    player->setVolume(1);
    // Measured where play() returns before its lead is over and the server keeps its timeline
    // until the sound starts; on a loaded machine either may fail, and the play is made again,
    // with a longer lead. Sound still rendered for an earlier attempt is passed over.
    const double period = double(device->bufferFrames()) / rate;
    std::string attempts;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const double lead = std::min(0.1 * (1 << attempt), 0.8);
        player->stop();
        first.reset(platform::HostTime::now() + platform::HostTime::secondsToTicks(4 * period));
        const std::uint64_t target = platform::HostTime::now() + platform::HostTime::secondsToTicks(lead);
        player->play(platform::AudioTime::fromHostTime(target));
        if (platform::HostTime::now() >= target) {
            attempts += "play() took longer than a lead of " + std::to_string(lead) + " s\n";
            continue;
        }
        const auto heard = first.wait();
        ASSERT_TRUE(heard);
        if (first.timelineJumped()) {
            attempts += "the server's timeline did not keep to the frames rendered before the sound\n";
            continue;
        }
        const double late = (double(*heard) - double(target)) / double(platform::HostTime::secondsToTicks(1));
        EXPECT_LT(std::fabs(late), period) << late << " s late";
        return;
    }
    // A machine that cannot run the server in real time for seconds on end leaves nothing to
    // measure: the frames are not played when the host clock says.
    GTEST_SKIP() << "no attempt could be measured:\n" << attempts;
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
    FirstSound first(player->outputNode(), rate, 1.0);
    TWManager::start();
    const std::size_t before = residentBytes();
    player->play();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.waitForFrames(std::uint64_t(rate)));
    const std::size_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, std::size_t(16) << 20) << "a second of a ten-minute file grew the process by " << grown;
    EXPECT_TRUE(player->isPlaying());
}
