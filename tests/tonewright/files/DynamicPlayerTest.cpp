// The dynamic player's time-pitch node: made by the first rate or pitch away from neutral,
// wired between source and fader, followed by scheduling and fades, and removed again.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWDynamicPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace dynamic_player_test {

// Plays a generated sine through an offline engine and checks how the player rewires its chain,
// places its fades and sounds as rate and pitch change. Setup fixes the 48 kHz stereo format and
// the engine; a test then calls makePlayer(), which writes the file, makes the player the output
// and starts the manager, before it plays and pulls audio with render(). Nothing advances between
// render() calls, so a test controls how far a play has got when it changes a value.
class DynamicPlayer : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
        TWManager::setEngine(offlineEngine());
    }
    // The player is detached and released while the base fixture is still up. It is null here when
    // a test never made one or has already released it.
    void TearDown() override {
        if (player) player->detach();
        player.reset();
        kxtest::ManagerTest::TearDown();
    }

    // A 441 Hz sine of `seconds` at `rate`.
    void makePlayer(double rate, double seconds = 2) {
        const auto path = folder.path / "sine.wav";
        // Both channels carry the same sine at a peak of 0.5, so reading one channel is enough to
        // judge the output.
        kxtest::writeFloatFile(path, rate, 2, std::uint32_t(rate * seconds), [rate](std::uint32_t, std::uint32_t i) {
            return float(0.5 * std::sin(2 * std::numbers::pi * 441.0 * double(i) / rate));
        });
        player = TWDynamicPlayer::make(path);
        ASSERT_TRUE(player);
        TWManager::setOutput(player);
        TWManager::start();
    }

    // Returns the left channel only, in whole 512-frame blocks: a count that is no multiple of 512
    // is rounded up, so 600 gives 1024 samples, and 0 gives none. The one buffer is reused, so
    // each block is copied out before the next render.
    std::vector<float> render(std::uint32_t frames) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        std::vector<float> out;
        for (std::uint32_t done = 0; done < frames; done += 512) {
            EXPECT_EQ(TWManager::engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
            out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + 512);
        }
        return out;
    }

    // The node feeding input bus 0 of `node`, or null.
    static std::shared_ptr<platform::AudioNode> sourceOf(const std::shared_ptr<platform::AudioNode>& node) {
        const auto point = TWManager::engine()->inputConnectionPoint(node, 0);
        return point ? point->node : nullptr;
    }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<TWDynamicPlayer> player;
};

} // namespace dynamic_player_test

using namespace dynamic_player_test;

TEST_F(DynamicPlayer, NeutralValuesMakeNoNodeAndARateWiresOneIn) {
    makePlayer(44100);
    player->setRate(1);
    player->setPitch(0);
    EXPECT_FALSE(player->timePitchNode());
    EXPECT_EQ(player->rate(), 1);
    EXPECT_EQ(player->pitch(), 0);

    player->setRate(2);
    ASSERT_TRUE(player->timePitchNode());
    EXPECT_EQ(logCount("👉 Creating TWTimePitch"), 1u);
    EXPECT_TRUE(player->timePitchNode()->isStarted());
    EXPECT_EQ(player->playbackRate(), 2);
    // Held past the node's removal, so that the unit can still be asked for its engine at the end
    // of the test.
    const auto timePitch = player->timePitchNode()->avAudioUnitOrNode();
    EXPECT_EQ(sourceOf(timePitch), player->mixerNode());
    EXPECT_EQ(sourceOf(player->mixerNode()), player->playerNode());
    EXPECT_EQ(sourceOf(player->faderNode()->avAudioUnitOrNode()), timePitch);

    // A rate above the range is clamped to 32, not refused.
    player->setRate(64);
    EXPECT_EQ(player->rate(), 32);
    EXPECT_EQ(player->playbackRate(), 32);

    player->setRate(1);
    EXPECT_FALSE(player->timePitchNode());
    EXPECT_EQ(sourceOf(player->faderNode()->avAudioUnitOrNode()), player->mixerNode());
    EXPECT_FALSE(timePitch->engine()) << "detached";
}

TEST_F(DynamicPlayer, FadesAndSchedulingFollowTheRate) {
    makePlayer(48000, 10);
    player->setRate(2);
    player->fade().setOutTime(2);
    player->play();
    // Ten seconds at twice the speed: the fade-out's two seconds take one, starting 4 s in.
    std::vector<TWAutomationPoint> gains;
    // The automation can hold points for other parameters too; only those at the left gain's
    // address are counted.
    const auto left = player->faderNode()->parameter(TWFader::leftGainAddress)->address();
    for (const auto& p : player->faderNode()->parameterAutomation()->points()) {
        if (p.address == left) gains.push_back(p);
    }
    ASSERT_EQ(gains.size(), 2u);
    // The play lasts 10 / 2 = 5 s and the fade 2 / 2 = 1 s, so the fade starts at 5 - 1 = 4 s, or
    // 192000 frames, on top of the 512.
    EXPECT_EQ(gains[1].sampleTime, 512 + 4 * 48000);
    EXPECT_EQ(gains[1].rampDuration, 48000u);
    player->stop();
}

TEST_F(DynamicPlayer, RateAndPitchPlayAtTheirSpeedAndPitch) {
    makePlayer(44100);
    player->setPitch(1200);
    player->play();
    const auto octave = render(24576);
    EXPECT_NEAR(kxtest::risingCrossingRate(octave, 8192, 48000), 882, 10) << "an octave up, through the mixer";
    player->stop();
    player->setPitch(0);
    player->setRate(0.5);
    player->play();
    const auto slow = render(24576);
    // Merely slowing the samples down would drop the tone to 220.5 Hz, far outside the tolerance.
    EXPECT_NEAR(kxtest::risingCrossingRate(slow, 8192, 48000), 441, 5) << "half speed, same pitch";
}

TEST_F(DynamicPlayer, BackToNeutralWhilePlaying) {
    makePlayer(48000, 2);
    player->setRate(2);
    player->setStartTime(0.5);
    player->play(0.5, 0);
    // Moves the play well past its start, so that a restart can be told from a play that carries
    // on.
    render(4096);
    // Rate back to 1: the node goes and the play starts again from startTime.
    player->setRate(1);
    EXPECT_FALSE(player->timePitchNode());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->startTime(), 0.5);
    const auto out = render(512);
    // Start time 0.5 s is file frame 24000, so out[100] must be frame 24100, about 0.244. The
    // tight tolerance also shows that the samples arrive unprocessed.
    EXPECT_NEAR(out[100], 0.5 * std::sin(2 * std::numbers::pi * 441.0 * (24000.0 + 100) / 48000.0), 1e-5);

    // Pitch back to 0 while playing keeps the node, left running with neutral values.
    player->setPitch(300);
    ASSERT_TRUE(player->timePitchNode());
    player->play();
    player->setPitch(0);
    ASSERT_TRUE(player->timePitchNode());
    EXPECT_TRUE(player->timePitchNode()->isStarted());
    // Stopped, the same value again removes nothing.
    player->stop();
    player->setPitch(0);
    EXPECT_TRUE(player->timePitchNode());

    // detach() stops the node and detaches it; the reference stays.
    const auto node = player->timePitchNode();
    player->detach();
    EXPECT_FALSE(node->isStarted());
    EXPECT_FALSE(node->avAudioUnitOrNode()->engine());
    EXPECT_EQ(player->timePitchNode(), node);
    // Released here after the explicit detach(), so TearDown() finds null and does not detach a
    // second time.
    player.reset();
}
