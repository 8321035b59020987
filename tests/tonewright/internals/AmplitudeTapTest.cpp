/*
 * Feeds known signals to an amplitude tap and checks the left, right and mean levels it reports,
 * and also where the tap sits on the engine's nodes. The measuring cases hand buffers straight to
 * measure() on a tap without an input, so nothing has to be rendered. The installation cases start
 * a tap on a node and then probe the node's buses from outside. The last case joins both halves: a
 * sine is rendered offline and its level is read once the tap has finished.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Taps/AmplitudeTap/TWAmplitudeTap.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace {

constexpr const char* kNotAttached = "The tapped node isn't attached to the engine";

// A buffer whose channel c holds the constant values[c] (NaN allowed), frames long.
std::shared_ptr<platform::PCMBuffer> constantBuffer(const std::vector<float>& values, std::uint32_t frames) {
    // The capacity is fixed at 64 frames, so frames must not exceed that. A length of 0 gives a
    // buffer whose channels exist but hold no valid samples.
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, std::uint32_t(values.size())), 64);
    buffer->setFrameLength(frames);
    for (std::size_t c = 0; c < values.size(); ++c)
        for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = values[c];
    return buffer;
}

class AmplitudeTapTest : public kxtest::ManagerTest {
protected:
    // A tap on the bus exists when installing another raises.
    static bool hasTap(const std::shared_ptr<TWNode>& node, platform::AudioNodeBus bus = 0) {
        // The probe depends on a bus accepting a single tap. When its own installation succeeds,
        // the probe's tap has to come off again, or the next call would find it and report true.
        auto avNode = node->avAudioUnitOrNode();
        try {
            avNode->installTap(bus, 512, TWSettings::audioFormat(), [](const auto&, const auto&) {});
        } catch (const platform::Exception&) {
            return true;
        }
        avNode->removeTap(bus);
        return false;
    }
};

TEST_F(AmplitudeTapTest, LevelsAreTheRMSOfChannelsZeroAndOne) {
    struct Case {
        std::vector<float> channels;
        std::uint32_t frames;
        float left, right;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0.5f, 0.0f}, 64, 0.5f, 0.0f},
        {{0.25f}, 64, 0.25f, 0.1f},                           // mono: the right level stays
        {{0.3f, 0.4f, 1, 1, 1, 1}, 64, 0.3f, 0.4f},           // six channels: only 0 and 1 count
        {{0.9f, 0.9f}, 0, 0.2f, 0.1f},                         // no frames: the levels stay
        {{nan, 0.7f}, 64, 0.2f, 0.7f},                         // a NaN channel keeps its level
    };
    for (const Case& c : cases) {
        auto tap = TWAmplitudeTap::make(nullptr, 512);
        // This first buffer sets known levels, 0.2 and 0.1, so a channel that the second buffer
        // does not update is seen to hold its old value. In the mono case left becomes 0.25 and
        // right remains 0.1, which makes the mean 0.175.
        tap->measure(*constantBuffer({0.2f, 0.1f}, 64));
        tap->measure(*constantBuffer(c.channels, c.frames));
        EXPECT_FLOAT_EQ(tap->leftAmplitude(), c.left) << c.channels.size() << " " << c.frames;
        EXPECT_FLOAT_EQ(tap->rightAmplitude(), c.right) << c.channels.size() << " " << c.frames;
        EXPECT_FLOAT_EQ(tap->amplitude(), 0.5f * (c.left + c.right));
    }
}

TEST_F(AmplitudeTapTest, WithoutAnInputStartDoesNothingAndStopLogsOnce) {
    auto tap = TWAmplitudeTap::make(nullptr, 512);
    tap->start();
    EXPECT_FALSE(tap->isStarted());
    tap->stop();
    EXPECT_EQ(logCount(kNotAttached), 1u);
    EXPECT_EQ(tap->amplitude(), 0.0f);
}

TEST_F(AmplitudeTapTest, AnUnattachedNodeIsLoggedTwiceAndStaysStarted) {
    auto node = kxtest::EffectNode::make(false);
    auto tap = TWAmplitudeTap::make(node, 512);
    tap->start();
    // The count is taken before stop() is called, so both messages come from making and starting
    // the tap. Being started records the request, not a successful installation.
    EXPECT_EQ(logCount(kNotAttached), 2u);
    EXPECT_TRUE(tap->isStarted());
    EXPECT_EQ(tap->leftAmplitude(), 0.0f);
    EXPECT_EQ(tap->rightAmplitude(), 0.0f);
}

TEST_F(AmplitudeTapTest, MovingTheInputOrBusMovesTheTapAndZeroesTheLevels) {
    auto first = kxtest::EffectNode::make();
    auto second = kxtest::EffectNode::make();
    auto tap = TWAmplitudeTap::make(first, 512);
    tap->start();
    EXPECT_TRUE(hasTap(first));

    tap->measure(*constantBuffer({0.5f, 0.5f}, 64));
    // Setting the input it already has is not a move: the level of 0.5 survives and the tap stays
    // in place.
    tap->setInput(first);
    EXPECT_FLOAT_EQ(tap->leftAmplitude(), 0.5f);
    EXPECT_TRUE(hasTap(first));

    tap->setInput(second);
    EXPECT_EQ(tap->leftAmplitude(), 0.0f);
    EXPECT_FALSE(hasTap(first));
    EXPECT_TRUE(hasTap(second));

    tap->measure(*constantBuffer({0.5f, 0.5f}, 64));
    tap->setBus(1);
    EXPECT_EQ(tap->bus(), 1u);
    EXPECT_EQ(tap->leftAmplitude(), 0.0f);
    EXPECT_TRUE(tap->isStarted());
    EXPECT_FALSE(hasTap(second, 0));
    // The node has one output bus: nothing is installed on bus 1, and that is said.
    EXPECT_EQ(logCount("The tapped node has no output bus"), 1u);

    // Bus 0 exists on this node, so the tap returns there first. That way the last check is about
    // dispose() and not about a bus that never had a tap.
    tap->setBus(0);
    tap->dispose();
    EXPECT_FALSE(tap->isStarted());
    EXPECT_EQ(tap->input(), nullptr);
    EXPECT_FALSE(hasTap(second));
}

TEST_F(AmplitudeTapTest, ARenderedSineReadsItsRMS) {
    const double level = 0.8;
    auto source = kxtest::SourceTWNode::make(kxtest::sine(440, level));
    TWManager::setOutput(source);
    auto tap = TWAmplitudeTap::make(source, 1024);
    tap->start();
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 4096);
    ASSERT_EQ(engine()->renderOffline(4096, *buffer), platform::ManualRenderingStatus::Success);
    // The levels are read only after the tap on bus 0 is finished. The 4096 rendered frames hold
    // four blocks of 1024, and a level of 0.8 should read about 0.566.
    source->avAudioUnitOrNode()->finishTap(0);
    // Whole cycles of 440 Hz in 1024 frames are not exact; the RMS of a sine is level/√2 within 1 %.
    EXPECT_NEAR(tap->leftAmplitude(), level / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(tap->rightAmplitude(), level / std::sqrt(2.0), 0.01);
}

} // namespace
