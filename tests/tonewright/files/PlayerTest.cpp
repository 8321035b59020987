// The file player rendered offline at 48 kHz: mixer placement and pitch, loading, ranges,
// completions, loops, pause and resume, fades against the fader's ramp formula, buffering, and
// hostile times and files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/files/FilePlayerTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace player_test {

// The framework format and most test files share this rate, so output frames and file frames pair
// one to one and samples can be compared by index. Frame counts follow from it: 0.1 s is 4800
// frames.
constexpr double kRate = 48000;

// A ramp that tells each frame apart: frame i holds (i mod 1000) / 1000 + c / 10000.
float rampSample(std::uint32_t c, std::uint32_t i) { return float(i % 1000) / 1000.0f + float(c) / 10000.0f; }

// Each test writes a file, builds one player as the engine's output, plays it, and pulls frames by
// hand with render(). Time in the output moves only by rendering, while completions need the main
// queue pumped as well, so a test that waits for one has to do both.
class Player : public kxtest::ManagerTest {
protected:
    // The format has to be in place before a player is made, because it decides whether the player
    // gets a converting mixer.
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
        TWManager::setEngine(offlineEngine());
    }
    // The player is detached and released before the base class tears down. The null check covers
    // tests that build none or, like the broken-file one, have already dropped theirs.
    void TearDown() override {
        if (player) player->detach();
        player.reset();
        kxtest::ManagerTest::TearDown();
    }

    // The callback takes the channel first, then the frame. The default ramp repeats every 1000
    // frames, so frames 7 and 1007 hold the same value and a match alone does not tell which of
    // the two was played.
    std::filesystem::path file(const std::string& name, double rate, std::uint32_t channels, std::uint32_t frames,
                               const std::function<float(std::uint32_t, std::uint32_t)>& sample = rampSample) {
        const auto path = folder.path / name;
        kxtest::writeFloatFile(path, rate, channels, frames, sample);
        return path;
    }

    // Keeps the player in the fixture so that TearDown can detach it. The check is an EXPECT
    // because gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    std::shared_ptr<TWPlayer> makePlayer(const std::filesystem::path& path) {
        player = TWPlayer::make(path);
        EXPECT_TRUE(player);
        TWManager::setOutput(player);
        TWManager::start();
        return player;
    }

    // Channel 0 of the engine's output.
    std::vector<float> render(std::uint32_t frames) { return kxtest::renderFirstChannel(frames); }

    // Gives up at the limit, so a completion that never comes fails the test instead of hanging
    // it.
    static bool pumpUntil(const std::function<bool()>& done) { return platform::MainQueue::runUntil(done, 10.0); }

    // For tests that expect nothing to happen: there is no condition to wait for, so the pending
    // completions are flushed before the check.
    void drainCompletions() { kxtest::drainPlayerNodeCompletions(player->playerNode()); }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<TWPlayer> player;
};

} // namespace player_test

using namespace player_test;

TEST_F(Player, AFileAtAnotherRateGetsAConvertingMixerAndPlaysAtItsPitchAndLength) {
    // One second of a 441 Hz sine at 44.1 kHz.
    const auto path = file("sine.wav", 44100, 2, 44100, [](std::uint32_t, std::uint32_t i) {
        // 441 Hz at 44.1 kHz is exactly 100 frames per cycle. Played at 48 kHz without conversion,
        // the same frames would sound at 480 Hz, far outside the tolerance below.
        return float(0.5 * std::sin(2 * M_PI * 441.0 * double(i) / 44100.0));
    });
    makePlayer(path);
    ASSERT_TRUE(player->mixerNode());
    EXPECT_TRUE(player->mixerNode()->convertsRates());
    EXPECT_EQ(logCount("This file is a different format than TWSettings"), 1u);
    player->play();
    const auto out = render(60000);
    // The slice ends at 47000, short of the sound's end near 48000, so the silence after it does
    // not lower the measured rate.
    EXPECT_NEAR(kxtest::risingCrossingRate(std::vector<float>(out.begin(), out.begin() + 47000), 1000, kRate), 441.0, 0.5);
    std::size_t lastSounding = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 1e-3) lastSounding = i;
    }
    EXPECT_NEAR(double(lastSounding), 48000.0, 200.0); // one second at 48 kHz, the filter's delay aside
    player->stop();

    // Fades are counted at the fader's rate, not the file's: 0.5 s is 24,000 frames at 48 kHz.
    player->fade().setOutTime(0.5);
    player->play();
    const auto points = player->faderNode()->parameterAutomation()->points();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back().rampDuration, 24000u);
    // The fade-out begins half a second before the end of the one-second file, at 24000 frames,
    // and the fader's times carry a lead of 512 frames.
    EXPECT_EQ(points.back().sampleTime, 512 + 24000);
    player->stop();

    // A file in the framework's format needs no mixer.
    auto plain = TWPlayer::make(file("plain.wav", kRate, 2, 480));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->mixerNode());
    // This player is a local, not the fixture's, so TearDown would not detach it.
    plain->detach();
}

TEST_F(Player, LoadRefusesAnotherFormatAndResetsRangeAndLoopForTheSame) {
    makePlayer(file("a.wav", kRate, 2, 48000));
    const auto first = player->audioFile();
    // Narrows the range first, so that the reset to 0 and 2.0 after the later load is a visible
    // change.
    player->play(0.25, 0.5);
    player->stop();
    try {
        // The mono file differs from the loaded one in channel count alone; the rate is the same.
        player->load(platform::AudioFile::openForReading(file("mono.wav", kRate, 1, 480)));
        FAIL() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "Processing format doesn't match");
        EXPECT_EQ(error.code(), 0);
    }
    // A refused load must leave the current file object in place, not just an equal one.
    EXPECT_EQ(player->audioFile(), first);

    player->load(platform::AudioFile::openForReading(file("b.wav", kRate, 2, 96000)));
    EXPECT_NE(player->audioFile(), first);
    EXPECT_EQ(player->startTime(), 0);
    // 96000 frames at 48 kHz are 2 s, for the player's range and its loop alike.
    EXPECT_EQ(player->endTime(), 2.0);
    EXPECT_EQ(player->loop().start(), 0);
    EXPECT_EQ(player->loop().end(), 2.0);

    EXPECT_THROW(player->load(folder.path / "missing.wav"), platform::Error);
    // A missing file fails before anything is replaced, so the duration is still that of b.wav.
    EXPECT_EQ(player->duration(), 2.0);
}

TEST_F(Player, RangesEmptySegmentsAndTheirPlayingFlag) {
    makePlayer(file("a.wav", kRate, 2, 96000));
    // A start past the end goes back to 0 while the end stays: 0 to 1 s, which is 48000 frames.
    player->play(2, 1);
    EXPECT_EQ(player->startTime(), 0);
    EXPECT_EQ(player->endTime(), 1);
    EXPECT_EQ(player->frameCount(), 48000u);
    player->stop();
    // An end of 0 stands for the end of the file, here 2 s. It must not trigger the rule above, or
    // the start of 1 would be sent back to 0.
    player->play(1, 0);
    EXPECT_EQ(player->startTime(), 1);
    EXPECT_EQ(player->endTime(), 2);
    player->stop();

    // Nothing scheduled: logged, and not left playing with nothing to end it.
    player->play(1, 1);
    EXPECT_EQ(logCount("Unable to schedule file. totalFrames to play is 0. audioFile.length is 96000"), 1u);
    EXPECT_FALSE(player->isPlaying());

    auto empty = TWPlayer::make();
    empty->play();
    EXPECT_FALSE(empty->isPlaying());
    EXPECT_EQ(empty->currentTime(), 0); // no file, no range: the start, not 0 / 0
    empty->setStartTime(0.5);
    EXPECT_EQ(empty->currentTime(), 0.5);
    empty->detach();
}

TEST_F(Player, AFinishedPlayCallsItsHandlerOnceOnTheMainQueueAndAStopCallsNone) {
    makePlayer(file("a.wav", kRate, 2, 4800));
    int completions = 0;
    bool onMain = true;
    // The flag is and-ed over the calls, so one call off the main thread leaves it false whatever
    // follows.
    player->setCompletionHandler([&] {
        ++completions;
        onMain = onMain && platform::MainQueue::isMainThread();
    });
    player->play();
    // 2048 of the file's 4800 frames, so the stop comes in the middle of the play.
    const auto out = render(2048);
    EXPECT_FLOAT_EQ(out[7], rampSample(0, 7));
    player->stop();
    // The stop's completion reaches the main queue, finds no position and calls nothing.
    drainCompletions();
    EXPECT_EQ(completions, 0);

    player->play();
    // Twice the file's length, so the end is passed before the wait for the handler starts.
    render(9600);
    ASSERT_TRUE(pumpUntil([&] { return completions > 0; }));
    // More rendering and another run of the queue give a second, unwanted completion the chance to
    // show up before the count is checked.
    render(4800);
    platform::MainQueue::runPending();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(Player, DynamicLoopsRestartTheSegmentAndAlwaysLoopsABufferWithBakedFades) {
    makePlayer(file("a.wav", kRate, 2, 2400));
    int loops = 0;
    player->setLoopCompletionHandler([&] { ++loops; });
    player->setLooping(true);
    player->play();
    for (int pass = 1; pass <= 3; ++pass) {
        // A pass is 2400 frames, so 2560 always reach its end. The queue is then pumped, as the
        // loop handler is not called by rendering alone.
        render(2560);
        ASSERT_TRUE(pumpUntil([&] { return loops >= pass; })) << pass;
    }
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->startTime(), 0);
    // The restarted segment plays from its first frame again.
    const auto again = render(512);
    // The restart falls at no fixed place in this block, so the value is searched for. Frame 1 is
    // used because frame 0 of the ramp is zero and looks like silence.
    EXPECT_NE(std::find_if(again.begin(), again.end(), [](float v) { return v == rampSample(0, 1); }), again.end());
    player->stop();

    player->setBuffering(TWPlayer::BufferingType::always);
    // 0.01 s is 480 frames: the span compared with the buffer below, and well short of frame 1000.
    player->fade().setInTime(0.01);
    player->play();
    ASSERT_TRUE(player->buffer());
    EXPECT_FALSE(player->fade().needsUpdate);
    EXPECT_FALSE(player->faderNode()->isStarted()) << "the fade is baked, the fader passes it through";
    // Baked: the buffer's first frame is faded (the exponential fade starts at 0.01), frame 1000 not.
    EXPECT_LT(player->buffer()->floatChannelData()[0][1], rampSample(0, 1));
    EXPECT_FLOAT_EQ(player->buffer()->floatChannelData()[0][1000], rampSample(0, 1000));
    // Three passes of the looping buffer, no completion between them.
    const auto out = render(7200);
    for (std::size_t i = 0; i < 480; i += 10) ASSERT_FLOAT_EQ(out[i], player->buffer()->floatChannelData()[0][i]) << i;
    EXPECT_FLOAT_EQ(out[2400 + 1], player->buffer()->floatChannelData()[0][1]) << "faded again on each pass";
    EXPECT_FLOAT_EQ(out[2400 + 1000], rampSample(0, 1000));
    EXPECT_FLOAT_EQ(out[4800 + 1000], rampSample(0, 1000));
    // Still the three from the dynamic passes: a buffer that loops by itself does not call the
    // loop handler.
    EXPECT_EQ(loops, 3);
}

TEST_F(Player, PauseAndResumeKeepThePosition) {
    // Ten seconds; each frame holds its own time in seconds.
    makePlayer(file("ten.wav", kRate, 2, 480000, [](std::uint32_t, std::uint32_t i) { return float(i) / 48000.0f; }));
    player->play();
    render(3 * 48000);
    EXPECT_NEAR(player->currentTime(), 3.0, 0.02);
    player->pause();
    EXPECT_TRUE(player->isPaused());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_NEAR(*player->pauseTime(), 3.0, 0.02);
    player->resume();
    EXPECT_FALSE(player->isPaused());
    // Resuming continues from the pause without moving the start of the range.
    EXPECT_EQ(player->startTime(), 0);
    const auto out = render(4800);
    EXPECT_NEAR(out[100], 3.0, 0.03) << "resumed where it paused";
    EXPECT_NEAR(player->currentTime(), 3.1, 0.03);
    player->stop();

    // A pause time at or past the end resumes from the start.
    player->setPauseTime(10.0);
    // The file lasts exactly 10 s, so this tests the boundary itself. Frame 100 then holds 100 /
    // 48000, about 0.002, instead of a value near 10.
    player->resume();
    EXPECT_NEAR(render(512)[100], 100 / 48000.0, 1e-4);
    player->stop();
}

TEST_F(Player, PausingABufferThatLoopsByItselfKeepsThePauseForResume) {
    makePlayer(file("ten.wav", kRate, 2, 480000, [](std::uint32_t, std::uint32_t i) { return float(i) / 48000.0f; }));
    player->setBuffering(TWPlayer::BufferingType::always);
    player->setLooping(true);
    player->play();
    render(3 * 48000);
    player->pause();
    // The stop's completion arrives on the main queue and must leave the pause alone.
    drainCompletions();
    EXPECT_TRUE(player->isPaused());
    ASSERT_TRUE(player->pauseTime());
    player->resume();
    // Had the completion cleared the pause, play would begin at the file's start and this frame
    // would hold about 0.002.
    EXPECT_NEAR(render(512)[100], 3.0, 0.03);
}

TEST_F(Player, FadeOutAndStopOfflineStopsAtOnceAndAPastTimePlaysNow) {
    makePlayer(file("a.wav", kRate, 2, 96000));
    player->play();
    render(512);
    player->fadeOutAndStop(2);
    // Checked without rendering or pumping: offline, the two-second fade is not waited for.
    EXPECT_FALSE(player->isPlaying());

    player->play(platform::AudioTime::fromHostTime(platform::HostTime::now() - platform::HostTime::secondsToTicks(1)));
    EXPECT_EQ(logCount("Scheduled time is in the past so playing now..."), 1u);
    EXPECT_TRUE(player->isPlaying());
    const auto out = render(1024);
    // Index 5 holds file frame 5, so a late start plays from the beginning and does not skip the
    // second that was missed.
    EXPECT_FLOAT_EQ(out[5], rampSample(0, 5));
}

TEST_F(Player, FadeOutAndStopInRealTimeRampsThenStopsWhenItsTimerFires) {
    // Declared first, so it outlives the other locals and covers the whole test; the clock moves
    // only when advanced below.
    const platform::VirtualTimeScope virtualTime;
    TWManager::setEngine(platform::AudioEngine::make()); // not rendering by hand: real time
    player = TWPlayer::make(file("a.wav", kRate, 2, 480000));
    ASSERT_TRUE(player);
    player->play();
    player->fadeOutAndStop(2);
    EXPECT_EQ(logCount("starting stopEnvelopeTime fade of 2"), 1u);
    EXPECT_TRUE(player->isPlaying());
    const auto points = player->faderNode()->parameterAutomation()->points();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back().value, 0.0f);
    // 2 s at the 48 kHz of the fader.
    EXPECT_EQ(points.back().rampDuration, 96000u);
    // 1.9 s and then 2.1 s in total bracket the two-second fade, so a timer that fires early fails
    // as well as one that never does.
    platform::Clock::advance(1.9);
    EXPECT_TRUE(player->isPlaying());
    platform::Clock::advance(0.2);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(Player, RenderedFadesFollowTheFaderRampFormula) {
    // A constant 0.5 file, faded in over 0.1 s and out over the last 0.1 s of its 1 s.
    makePlayer(file("dc.wav", kRate, 2, 48000, [](std::uint32_t, std::uint32_t) { return 0.5f; }));
    player->fade().setInTime(0.1);
    player->fade().setOutTime(0.1);
    player->play();
    const auto out = render(49152);
    // Blends a power curve with its mirrored form, weighted by skew. With taper 3 and skew 0.3333,
    // halfway through gives 0.6667 x 0.125 + 0.3333 x 0.206, about 0.152, so the 0.5 signal should
    // read about 0.076.
    const auto curve = [](double a, double b, double taper, double skew, double x) {
        skew = std::clamp(skew, 0.0, 1.0);
        return a + (b - a) * ((1 - skew) * std::pow(x, std::fabs(taper)) +
                              skew * (1 - std::pow(1 - x, 1 / std::fabs(taper))));
    };
    // The fade starts 512 frames after the play. The play's time comes from the host clock and the
    // render maps it to frames by the host time of its first cycle, so the fade lands some frames
    // later (as long as the render took to begin); the start is read off the output: the fade's
    // first frame is at the fader's floor, its second at 0.5 x 1.16e-5.
    std::size_t first = 256;
    while (first < out.size() && out[first] < 5e-6f) ++first;
    // The fade cannot begin before frame 512 and its second frame is the one found, hence 513. The
    // upper bound allows a delay of 480 frames, or 10 ms.
    ASSERT_GE(first, 513u);
    ASSERT_LE(first, 513u + 480u);
    // Steps back from the fade's second frame to its first, where x is 0.
    const double in = 4800, start = double(first - 1);
    double worst = 0;
    for (double i = start; i < start + in; i += 7) {
        const double expected = 0.5 * curve(0, 1, 3, 0.3333, (i - start) / in);
        worst = std::max(worst, std::fabs(out[std::size_t(i)] - expected));
    }
    EXPECT_LT(worst, 2e-3) << "fade-in";
    // Measured from the observed start, so a late fade-in moves the expected fade-out by the same
    // number of frames.
    const double outStart = start + 0.9 * kRate;
    worst = 0;
    // The file's sound ends at 48000 although the fade may run on. With a start at 512 the
    // fade-out begins at 43712, which leaves 4288 of its 4800 frames to compare.
    for (double i = outStart; i < 48000; i += 7) {
        // With skew 1 only the mirrored term is left, which comes to nearly (1 - x) cubed: halfway
        // through, the output is about 0.5 x 0.125.
        const double expected = 0.5 * curve(1, 0, 0.3333, 1, (i - outStart) / in);
        worst = std::max(worst, std::fabs(out[std::size_t(i)] - expected));
    }
    EXPECT_LT(worst, 2e-3) << "fade-out";
}

TEST_F(Player, HostileTimesAreLoggedAndIgnored) {
    makePlayer(file("a.wav", kRate, 2, 4800));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN makes every ordered comparison false, so it can slip past a plain range check that
    // catches -1.
    for (const double bad : {nan, -1.0, std::numeric_limits<double>::infinity()}) {
        player->play(bad, 0.05);
        player->play(0.0, bad);
        player->play(0.0, 0.05, bad, std::nullopt);
        player->setPosition(bad);
        player->fadeOutAndStop(bad);
        EXPECT_FALSE(player->isPlaying()) << bad;
    }
    // 1e300 is finite, so a check for finite values lets it through, yet it is far beyond any
    // 64-bit frame count.
    player->play(0.0, 0.0, 1e300, std::nullopt);
    EXPECT_FALSE(player->isPlaying());
    // A host time before its reference plays now.
    const auto now = platform::HostTime::now();
    player->play(platform::AudioTime::fromHostTime(now - 1000), now);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FLOAT_EQ(render(512)[3], rampSample(0, 3));
    player->stop();
    // Unlike above, play() is not expected to refuse here. Only the samples matter, and 1024
    // frames reach past the 512-frame lead at which fades begin.
    for (const double bad : {nan, -3.0, 1e300}) {
        player->fade().setInTime(bad);
        player->fade().setOutTime(bad);
        player->setOffsetTime(bad);
        player->play();
        const auto out = render(1024);
        for (const float v : out) ASSERT_TRUE(std::isfinite(v));
        player->stop();
    }
}

TEST_F(Player, BrokenFilesPlayWhatTheyHoldAndEnd) {
    const auto truncated = file("truncated.wav", kRate, 2, 48000);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2); // header claims 48000
    const auto deleted = file("deleted.wav", kRate, 2, 48000);
    for (const auto& path : {truncated, deleted}) {
        SCOPED_TRACE(path.filename().string());
        makePlayer(path);
        bool completed = false;
        player->setCompletionHandler([&] { completed = true; });
        player->play();
        // Rendering first puts the removal in the middle of a play, after the player has opened
        // the file.
        render(512);
        if (path == deleted) std::filesystem::remove(path);
        const auto out = render(48000);
        for (const float v : out) ASSERT_TRUE(std::isfinite(v));
        // The handler must still be called when the data runs short; otherwise a caller would wait
        // for an end that never comes.
        ASSERT_TRUE(pumpUntil([&] { return completed; }));
        // makePlayer overwrites the member on the next pass, so the old player has to be detached
        // here.
        player->detach();
        player.reset();
    }
}

TEST_F(Player, AudioFilePlayerReopensTheFile) {
    const auto path = file("a.wav", kRate, 2, 4800);
    auto audioFile = std::make_shared<TWAudioFile>(path);
    auto made = audioFile->player();
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->audioFile());
    // The player opens its own file object on the same path and does not share the one it was
    // asked from.
    EXPECT_NE(made->audioFile().get(), audioFile.get());
    EXPECT_EQ(made->audioFile()->url(), path);
    EXPECT_NE(audioFile->player(), made) << "a new player on every read";
    made->detach();
}

// MARK: Buffering

TEST_F(Player, FullBufferingReadsOnceAndReadsAgainWhenTheFadeComesFromTheFader) {
    makePlayer(file("a.wav", kRate, 2, 48000));
    player->setBuffering(TWPlayer::BufferingType::always);
    player->play(0.1, 0.5);
    const auto first = player->buffer();
    ASSERT_TRUE(first);
    // 0.5 - 0.1 = 0.4 s, or 19200 frames: the buffer holds the range only, not the whole file.
    EXPECT_EQ(first->frameLength(), 19200u);
    player->stop();
    player->play(0.1, 0.5);
    EXPECT_EQ(player->buffer(), first);
    EXPECT_EQ(logCount("No buffer update needed"), 1u);
    player->stop();

    player->fade().setInTime(0.05);
    player->play(0.1, 0.5);
    const auto second = player->buffer();
    EXPECT_NE(second, first);
    player->stop();
    player->play(0.1, 0.5);
    EXPECT_NE(player->buffer(), second) << "the fade is the fader's, so needsUpdate stays raised";
    EXPECT_TRUE(player->fade().needsUpdate);
    // 0.1 s in is file frame 4800, whose ramp value is 0.8. A baked fade-in would have brought
    // this first sample close to zero.
    EXPECT_FLOAT_EQ(player->buffer()->floatChannelData()[0][0], rampSample(0, 4800)) << "nothing baked";
}

TEST_F(Player, ReversedBuffersMirrorTheRangeAndNormalizeComesFirst) {
    makePlayer(file("ten.wav", 44100, 2, 441000, [](std::uint32_t, std::uint32_t i) { return float(i) / 441000.0f * 0.5f; }));
    player->play(2, 5);
    player->stop();
    player->setReversed(true);
    ASSERT_TRUE(player->buffer());
    // The range of 2 to 5 s is mirrored within the 10 s file to 5 to 8 s: 5 x 44100 = 220500 and 8
    // x 44100 = 352800. Frames are counted at the file's rate, not the engine's.
    EXPECT_EQ(*player->startingFrame(), 220500);
    EXPECT_EQ(*player->endingFrame(), 352800);
    const float* reversed = player->buffer()->floatChannelData()[0];
    // The end frame is exclusive, so the reversed buffer opens with frame 352799 and, 132300
    // frames long, closes with 220500.
    EXPECT_FLOAT_EQ(reversed[0], 352799 / 441000.0f * 0.5f);
    EXPECT_FLOAT_EQ(reversed[132299], 220500 / 441000.0f * 0.5f);

    player->setNormalized(true);
    // The pointer is fetched again because the setting refills the buffer, without a play in
    // between.
    const float* both = player->buffer()->floatChannelData()[0];
    EXPECT_FLOAT_EQ(both[0], 1.0f) << "normalized to the range's peak, then reversed";
    EXPECT_NEAR(both[132299], 220500.0 / 352799.0, 1e-6);

    // Fades are baked last, on the reversed buffer.
    player->setBuffering(TWPlayer::BufferingType::always);
    player->setLooping(true);
    player->fade().setInTime(0.5);
    player->loop().setStart(2);
    player->loop().setEnd(5);
    player->play(2, 5);
    const float* faded = player->buffer()->floatChannelData()[0];
    EXPECT_LT(faded[0], 0.02f);
    // Half a second is at most 24000 frames, even at the engine's rate, so index 30000 shows the
    // normalized, reversed value untouched by the fade.
    EXPECT_NEAR(faded[30000], (352799.0 - 30000) / 352799.0, 1e-6) << "past the fade";
    player->stop();
}

TEST_F(Player, BufferErrorsAreLoggedAndKeepTheOldBuffer) {
    const auto path = file("a.wav", kRate, 2, 4800);
    player = std::make_shared<TWAudioFile>(path)->player();
    TWManager::setOutput(player);
    player->setNormalized(true);
    // No play has set a range yet, so start and end coincide and the fill is refused. The play
    // below sets the range, and the buffer is then made.
    EXPECT_EQ(logCount("Error, endFrame must be after startFrame. Unable to fill buffer."), 1u);
    EXPECT_FALSE(player->buffer());
    player->play();
    EXPECT_TRUE(player->buffer());
    player->stop();
    player->detach();

    const auto emptyPath = folder.path / "x.caf";
    // Nothing is written through the returned file, which leaves a valid CAF with no frames.
    platform::AudioFile::openForWriting(emptyPath, platform::AudioFormat::standard(kRate, 2).settings());
    player = TWPlayer::make(emptyPath);
    ASSERT_TRUE(player);
    player->setBuffering(TWPlayer::BufferingType::always);
    player->play();
    EXPECT_EQ(logCount("ERROR updateBuffer: Could not set PCM buffer -> x.caf length = 0."), 1u);
    EXPECT_FALSE(player->buffer());
    // As with an empty range, a play that has nothing to schedule must not leave the flag raised.
    EXPECT_FALSE(player->isPlaying());
}
