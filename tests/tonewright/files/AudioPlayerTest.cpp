// The older in-memory file player rendered offline at 1000 Hz mono: sections, reversal, baked
// fades against their formula, pause and resume, loops ending on a timer, completions, and
// hostile values.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWAudioPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/files/FilePlayerTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace audio_player_test {

// At this rate a millisecond is one frame, so the seconds passed to the player turn into frame
// numbers by multiplying by 1000.
constexpr double kOldPlayerRate = 1000;

// File frame i holds (i + 1) / 65536, exact in a float.
float oldPlayerSample(std::int64_t i) { return float(i + 1) / 65536.0f; }

// Plays files through an engine that renders only when asked, so a test moves playback on by
// calling `render` and compares exact samples. `makePlayer` has to come first: it makes the player
// the output and starts the engine. The player's completion adds to `completions`, which tests
// read after running the main queue or moving the virtual clock.
class AudioPlayer : public kxtest::ManagerTest {
protected:
    // The base class goes first, then the format, so that the engine is created with 1000 Hz mono
    // already in place.
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kOldPlayerRate, 1));
        TWManager::setEngine(offlineEngine());
    }
    // The completion refers to this fixture, so the player is detached and released before the
    // base class shuts down. It is null in tests that never call `makePlayer`.
    void TearDown() override {
        if (player) player->detach();
        player.reset();
        kxtest::ManagerTest::TearDown();
    }

    // Ten seconds by default, with the same ramp in every channel. No frame holds 0 (the first is
    // 1/65536), so silence cannot be mistaken for file content, and each value tells its own
    // frame.
    std::shared_ptr<TWAudioFile> rampFile(std::uint32_t channels = 1, std::uint32_t frames = 10000,
                                          const char* name = "ramp.wav") {
        const auto path = folder.path / name;
        kxtest::writeFloatFile(path, kOldPlayerRate, channels, frames,
                               [](std::uint32_t, std::uint32_t i) { return oldPlayerSample(i); });
        return std::make_shared<TWAudioFile>(path);
    }
    void makePlayer(const std::shared_ptr<TWAudioFile>& file, bool looping = false) {
        player = TWAudioPlayer::make(file, looping, false, [this] { ++completions; });
        TWManager::setOutput(player);
        TWManager::start();
    }
    std::vector<float> render(std::uint32_t frames) { return kxtest::renderFirstChannel(frames); }
    // The file's frames from `first` (each step `step` frames on), then silence.
    static std::vector<float> fileFrames(std::int64_t first, std::int64_t count, std::int64_t step, std::size_t total) {
        // Frames past `count` stay 0, and `count` is cut to `total`, so a section longer than the
        // render does not write past the vector.
        std::vector<float> out(total, 0.0f);
        for (std::int64_t n = 0; n < count && n < std::int64_t(total); ++n) out[n] = oldPlayerSample(first + n * step);
        return out;
    }
    // Waits for completions still on their way. A check that none arrived means something only
    // after this.
    void drainCompletions() { kxtest::drainPlayerNodeCompletions(player->playerNode()); }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<TWAudioPlayer> player;
    int completions = 0;
};

} // namespace audio_player_test

using namespace audio_player_test;

TEST_F(AudioPlayer, AReversedSectionPlaysBackwardsAndEndsWithOneCompletionOnTheMainQueue) {
    makePlayer(rampFile());
    // The section is counted in the reversed file: its frame 1000 is file frame 9999 - 1000 =
    // 8999, and 2000 frames on it ends with file frame 7000.
    player->setReversed(true);
    player->play(1, 3);
    EXPECT_EQ(player->framesToPlayCount(), 2000u);
    // 600 frames more than the section, to show that silence follows it.
    const auto out = render(2600);
    EXPECT_EQ(out, fileFrames(8999, 2000, -1, out.size())); // file seconds 9 → 7
    // The completion is delivered through the main queue, so the queue has to run for the counter
    // to move. The 20 seconds only bound a test that would otherwise hang.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return completions == 1; }, 20.0));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isStarted());

    // An explicit stop never calls the completion.
    player->play(0, 1);
    // 300 of the section's 1000 frames, so the stop falls in the middle.
    render(300);
    player->stop();
    drainCompletions();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(player->currentTime(), 0.0);
}

TEST_F(AudioPlayer, AStartAfterTheEndIsRefusedAndTheEndOfZeroRestoresTheWholeFileWithoutReading) {
    makePlayer(rampFile());
    capture.clear();
    // The two times are judged separately: the end of 1 is accepted, then the start of 2 is
    // refused against it. The start stays 0, so the player plays frames 0 to 999 rather than
    // nothing.
    player->play(2, 1);
    EXPECT_EQ(logCount("ERROR: TWAudioPlayer cannot set a startTime bigger than the endTime: 1.0 seconds"), 1u);
    EXPECT_EQ(player->startTime(), 0.0);
    EXPECT_EQ(player->endTime(), 1.0);
    const auto out = render(1500);
    EXPECT_EQ(out, fileFrames(0, 1000, 1, out.size()));
    player->stop();

    capture.clear();
    // An end of 0 stands for the file's full 10 seconds. Only the time changes here: the frame
    // count still belongs to the last section, and no read into a buffer is logged.
    player->setEndTime(0);
    EXPECT_EQ(player->endTime(), 10.0);
    EXPECT_EQ(player->framesToPlayCount(), 1000u);
    EXPECT_EQ(logCount("frames into buffer"), 0u);
    player->setEndTime(1); // the end last accepted: nothing happens
    EXPECT_EQ(player->endTime(), 10.0);
}

TEST_F(AudioPlayer, PauseStopWhilePausedAndResume) {
    makePlayer(rampFile());
    player->play();
    render(1024);
    player->pause();
    EXPECT_TRUE(player->isPaused());
    capture.clear();
    player->pause();
    EXPECT_EQ(logCount("TWAudioPlayer Warning: Cannot pause when not playing"), 1u);
    EXPECT_EQ(render(512), std::vector<float>(512, 0.0f));
    // Stopping a paused player leaves it paused with its position kept, which is why `resume`
    // works afterwards.
    player->stop();
    EXPECT_TRUE(player->isPaused());
    player->resume();
    EXPECT_TRUE(player->isPlaying());
    const auto out = render(1000);
    // Playback goes on at frame 1024, so the 512 silent frames rendered during the pause did not
    // use up any of the file.
    EXPECT_EQ(out, fileFrames(1024, 1000, 1, out.size()));
}

TEST_F(AudioPlayer, LoopingTurnedOffStopsAtTheLoopsEndWithOneCompletion) {
    // From here on timers fire only when the test advances the clock, so the moment of a stop can
    // be checked without waiting.
    platform::VirtualTimeScope virtualTime;
    makePlayer(rampFile(), true);
    // The typed empty optional picks the overload that takes an audio time, here without one.
    player->play(0, 2, std::optional<platform::AudioTime>{});
    const auto looped = render(4600);
    EXPECT_EQ(looped[2000 + 17], oldPlayerSample(17)); // the second pass
    const double now = player->currentTime();          // player time of the last cycle's start
    // Rendering goes in cycles of 512 frames. The ninth starts at 8 × 512 = 4096 and covers the
    // end of the 4600 frames.
    EXPECT_DOUBLE_EQ(now, 4096 / kOldPlayerRate);
    // Past the end already (4.096 > 2): the stop fires at once.
    player->setLooping(false);
    platform::Clock::advance(0.001); // timers wait at least 0.1 ms
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(player->isPlaying());

    player->setLooping(true);
    // The second run counts its time from 0 again. After 1024 frames the last cycle started at
    // 512, hence the 0.512 below.
    player->play(0, 5, std::optional<platform::AudioTime>{});
    render(1024);
    player->setLooping(false); // 5 − 0.512 s from now
    // Stops 10 ms short of the loop's end, where the player must still be running; the next step
    // of 20 ms passes it.
    platform::Clock::advance(5 - 0.512 - 0.01);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(completions, 1);
    platform::Clock::advance(0.02);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(completions, 2);
}

TEST_F(AudioPlayer, FadesStepOncePerFrameWithTheSameCurveForMonoAndStereo) {
    // Stereo must give the mono curve. A gain stepped once per sample instead of once per frame
    // would run twice as fast there.
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const auto path = folder.path / ("flat" + std::to_string(channels) + ".wav");
        // A constant level, so each sample divided by 0.5 is the gain itself.
        kxtest::writeFloatFile(path, kOldPlayerRate, channels, 4000, [](std::uint32_t, std::uint32_t) { return 0.5f; });
        auto file = std::make_shared<TWAudioFile>(path);
        auto faded = TWAudioPlayer::make(file);
        faded->setFadeInTime(1);
        faded->setFadeOutTime(0.5);
        const auto buffer = faded->audioFileBuffer();
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->frameLength(), 4000u);
        for (std::uint32_t i = 0; i < 4000; ++i) {
            // The fade-in rises from about 0.01 at frame 0 through 0.1 at frame 499 to 1 at frame
            // 999. The fade-out starts after frame 3500 and falls towards 1/625: frame 3750 has
            // 625^-0.5 = 0.04. Frames in between keep a gain of 1.
            double gain = 1;
            if (i < 1000) gain = std::min(1.0, 0.01 * std::pow(100.0, (i + 1) / 1000.0));
            else if (i > 3500) gain = std::pow(625.0, -double(i - 3500) / 500.0);
            for (std::uint32_t c = 0; c < channels; ++c) {
                ASSERT_NEAR(buffer->floatChannelData()[c][i], 0.5 * gain, 1e-5 + 1e-4 * gain) << "frame " << i;
            }
        }
        // This player is local to the loop, so TearDown does not detach it.
        faded->detach();
    }
}

TEST_F(AudioPlayer, VolumePanAndScheduledTime) {
    makePlayer(rampFile());
    player->setVolume(-0.5);
    EXPECT_EQ(player->volume(), 0.0);
    EXPECT_EQ(player->playerNode()->volume(), 0.0f);
    // NaN is ignored rather than clamped: the volume stays at the 0 it had, and the pan below
    // stays at 1.
    player->setVolume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(player->volume(), 0.0);
    player->setPan(2);
    EXPECT_EQ(player->pan(), 1.0);
    player->setPan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(player->pan(), 1.0);

    // The player reads the host clock itself somewhere between these two readings, so its time can
    // only be bounded. The extra tick at the top allows for rounding.
    const std::uint64_t before = platform::HostTime::now();
    player->setScheduledTime(1.5);
    const std::uint64_t after = platform::HostTime::now();
    ASSERT_TRUE(player->scheduledAVTime());
    const std::uint64_t ticks = platform::HostTime::secondsToTicks(1.5);
    EXPECT_GE(player->scheduledAVTime()->hostTime(), before + ticks);
    EXPECT_LE(player->scheduledAVTime()->hostTime(), after + ticks + 1);
}

TEST_F(AudioPlayer, EmptyAndUnreadableFiles) {
    const auto emptyPath = folder.path / "x.caf";
    // The returned file is dropped at once, which leaves a readable file with a format and no
    // frames.
    platform::AudioFile::openForWriting(emptyPath, platform::AudioFormat::standard(kOldPlayerRate, 1).settings());
    capture.clear();
    makePlayer(std::make_shared<TWAudioFile>(emptyPath));
    EXPECT_EQ(logCount("TWAudioPlayer Warning:  \"x.caf\" is an empty file"), 1u);
    player->start();
    EXPECT_EQ(logCount("TWAudioPlayer Warning: cannot play an empty buffer"), 1u);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->getPeakTime(), 0.0);

    // Opened while it is still valid and overwritten afterwards, so the failure comes when the
    // player reads the file, not when the TWAudioFile is made.
    const auto broken = rampFile(1, 100, "broken.wav");
    {
        std::ofstream(folder.path / "broken.wav", std::ios::trunc) << "not a sound file";
    }
    capture.clear();
    EXPECT_THROW(TWAudioPlayer::make(broken), platform::Error);
    EXPECT_EQ(logCount("TWAudioPlayer Error: cannot open file broken.wav for reading"), 1u);
    // The line checked above contains this text too, so exactly one more error line is expected.
    EXPECT_EQ(logCount("Error: "), 2u);
}

TEST_F(AudioPlayer, HostileTimesAreRefusedAndTheOldValuesStay) {
    makePlayer(rampFile());
    player->setStartTime(1);
    player->setEndTime(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last value is 4294967.296 seconds, or 2^32 frames at this rate: one more than 32 bits
    // can hold, so a plain conversion would wrap to 0.
    for (const double t : {nan, inf, -inf, -1.0, 1e30, 4294967296.0 / kOldPlayerRate}) {
        SCOPED_TRACE(t);
        player->setStartTime(t);
        player->setEndTime(t);
        // -1 is replaced by 0 here, so the fade is tried only with the other bad values.
        player->setFadeInTime(t == -1.0 ? 0 : t);
        EXPECT_EQ(player->startTime(), 1.0);
        EXPECT_EQ(player->endTime(), 3.0);
        if (!std::isfinite(t) || t < 0) { // not a delay either
            player->setScheduledTime(t);
            player->play(t, t, t);
            EXPECT_FALSE(player->scheduledAVTime());
            EXPECT_FALSE(player->isPlaying());
        }
    }
    // Still (3 - 1) × 1000: none of the refused values reached the section.
    EXPECT_EQ(player->framesToPlayCount(), 2000u);
}

TEST_F(AudioPlayer, ReplacingTheFilePlaysTheNewOneAndAFailedReloadIsOnlyLogged) {
    makePlayer(rampFile());
    const auto otherPath = folder.path / "other.wav";
    // The same ramp with its sign turned, so every rendered frame shows which of the two files it
    // came from.
    kxtest::writeFloatFile(otherPath, kOldPlayerRate, 1, 3000, [](std::uint32_t, std::uint32_t i) { return -oldPlayerSample(i); });
    capture.clear();
    player->replace(std::make_shared<TWAudioFile>(otherPath));
    EXPECT_EQ(logCount("TWAudioPlayer -> File with \"other.wav\" Reloaded"), 1u);
    EXPECT_EQ(player->duration(), 3.0);
    player->play();
    const auto out = render(3500);
    for (std::size_t n = 0; n < 3000; ++n) ASSERT_EQ(out[n], -oldPlayerSample(std::int64_t(n))) << n;
    EXPECT_EQ(out[3200], 0.0f);
    player->stop();

    // The object is made while the file exists, then the file is removed, so only the reload
    // inside `replace` fails. That call does not throw.
    const auto broken = rampFile(1, 100, "gone.wav");
    std::filesystem::remove(folder.path / "gone.wav");
    capture.clear();
    player->replace(broken);
    EXPECT_EQ(logCount("TWAudioPlayer Error: Couldn't reload replaced File: \"gone.wav\""), 1u);
    // The line with "Reloaded" is written after the failed reload as well.
    EXPECT_EQ(logCount("Reloaded"), 1u);
}
