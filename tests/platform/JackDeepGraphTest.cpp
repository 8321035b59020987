/*
 * Plays a ramp through a long chain of nodes on a JACK device and checks, sample by sample, that
 * both channels reach the engine's output unchanged. A tap on the output node appends to a
 * recording guarded by a mutex, while the test thread waits on a condition variable until half a
 * second of frames is in. The engine is stopped before the samples are compared. The shared audio
 * session is reset around the test so that no setting carries over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/JackServer.hpp"

namespace {

class JackDeepGraph : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::AudioSession::sharedInstance().reset();
    }
    void TearDown() override { platform::AudioSession::sharedInstance().reset(); }
};

// What a tap on the engine's output delivered, in order.
class Recording {
public:
    platform::TapBlock block() {
        return [this](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
            std::lock_guard lock(mutex_);
            const float* const* data = buffer.floatChannelData();
            for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
                left_.push_back(data[0][i]);
                right_.push_back(data[1][i]);
            }
            grown_.notify_all();
        };
    }
    // False when the frames do not arrive within 30 s, so a stalled server fails the test instead
    // of hanging it. Looking at left_ alone is enough, because the tap block fills both channels
    // under one lock.
    bool waitFor(std::size_t frames) {
        std::unique_lock lock(mutex_);
        return grown_.wait_for(lock, std::chrono::seconds(30), [&] { return left_.size() >= frames; });
    }
    std::vector<float> left() {
        std::lock_guard lock(mutex_);
        return left_;
    }
    std::vector<float> right() {
        std::lock_guard lock(mutex_);
        return right_;
    }

private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::vector<float> left_, right_;
};

// JACK's process thread has a 512 KiB stack: a render that recursed through 5,000 pulls would
// overflow it. The engine's own output on the device carries the ramp through every node.
TEST_F(JackDeepGraph, AChainOfFiveThousandNodesPlaysOnJacksProcessThread) {
    auto device = platform::AudioDevice::openDefault({.autoConnect = false});
    ASSERT_TRUE(device);
    // rfind from position 0 matches a prefix only. Another device would not render on JACK's small
    // stack, and the test would prove nothing.
    ASSERT_EQ(device->name().rfind("JACK", 0), 0u) << device->name();
    Recording recording; // outlives the engine, whose tap thread calls it
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    const auto last = kxtest::passThroughChain(*engine, kxtest::rampSource(), 5000);
    engine->connect(last, engine->outputNode(), 0, 0, std::nullopt);
    engine->outputNode()->installTap(0, 1024, platform::AudioFormat::standard(device->sampleRate(), 2),
                                     recording.block());
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    const auto frames = static_cast<std::size_t>(device->sampleRate() / 2);
    const bool recorded = recording.waitFor(frames);
    engine->stop();
    ASSERT_TRUE(recorded) << "the tap delivered " << recording.left().size() << " frames";

    const auto left = recording.left();
    const auto right = recording.right();
    ASSERT_GE(left.size(), frames);
    // Frame i of the ramp has the value i, which a float holds exactly up to 16,777,216, so plain
    // equality works. A lost or repeated block shows at its first frame.
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], static_cast<float>(i)) << "frame " << i;
        ASSERT_EQ(right[i], static_cast<float>(i)) << "frame " << i;
    }
}

} // namespace
