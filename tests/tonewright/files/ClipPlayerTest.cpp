// The clip player rendered offline at 8192 Hz mono (a rate at which halves of a frame period are
// exact): where each clip sounds and from which file frame, stops, moves, refused lists and
// hostile times.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Audio/PlayerNode.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipMerger.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/files/FilePlayerTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace clip_player_test {

// A power of two, so n / 8192 and the sums built on it are exact in a double, and rendered samples
// can be compared with == instead of a tolerance.
constexpr double kClipPlayerRate = 8192;
// Six seconds of audio. The last sample is 49152 / 65536 = 0.75, below full scale, and the first
// is 1 / 65536, so no file frame can be mistaken for silence.
constexpr std::uint32_t kClipFileFrames = 6 * 8192;

// File frame i holds (i + 1) / 65536, exact in a float.
float clipFileSample(std::int64_t i) { return float(i + 1) / 65536.0f; }

class ClipPlayer : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kClipPlayerRate, 1));
        TWManager::setEngine(offlineEngine());
        const auto path = folder.path / "ramp.wav";
        kxtest::writeFloatFile(path, kClipPlayerRate, 1, kClipFileFrames, [](std::uint32_t, std::uint32_t i) { return clipFileSample(i); });
        file = std::make_shared<TWAudioFile>(path);
    }
    // The player is still null when a test stops before making one. It is detached and released
    // before the base class takes the manager down.
    void TearDown() override {
        if (player) player->detach();
        player.reset();
        kxtest::ManagerTest::TearDown();
    }

    std::shared_ptr<FileClip> clip(double time, double offset, double duration) {
        return std::make_shared<TWFileClip>(file, time, offset, duration);
    }
    // A refused list comes back as null. The ASSERT leaves only this helper, so a test would carry
    // on after such a failure.
    void makePlayer(const TWClipPlayer::Clips& clips) {
        player = TWClipPlayer::make(clips);
        ASSERT_TRUE(player);
        TWManager::setOutput(player);
        TWManager::start();
    }

    std::vector<float> render(std::uint32_t frames) { return kxtest::renderFirstChannel(frames); }

    // What the two clips (0, 0, 2) and (3, 1, 2) sound like from `position` (seconds), frame by
    // frame from the play on.
    static std::vector<float> expected(double position, std::size_t frames) {
        std::vector<float> out(frames, 0.0f);
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = position + double(n) / kClipPlayerRate; // timeline time of output frame n
            // Clip ends are exclusive. From position 1.0, output frame 8192 is t = 2 and silent,
            // and frame 16384 is t = 3, which reads file frame (3 - 3 + 1) * 8192 = 8192.
            if (t < 2) out[n] = clipFileSample(std::llround(t * kClipPlayerRate));
            else if (t >= 3 && t < 5) out[n] = clipFileSample(std::llround((t - 3 + 1) * kClipPlayerRate));
        }
        return out;
    }

    // First frame at which two sequences differ, or -1.
    static long firstClipDifference(const std::vector<float>& a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) return long(i);
        }
        // With the common part equal, a length mismatch counts as a difference at the shorter
        // length, so a short render cannot pass as a match.
        return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
    }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<TWAudioFile> file;
    std::shared_ptr<TWClipPlayer> player;
};

} // namespace clip_player_test

using namespace clip_player_test;

TEST_F(ClipPlayer, ClipsSoundAtTheirTimesFromTheirFileOffsetsFromAnyPosition) {
    // The later clip comes first in the list, so the sound must follow the clips' times and not
    // their order here.
    makePlayer({clip(3, 1, 2), clip(0, 0, 2)});
    // The positions cover the start, the middle of the first clip, the gap, the middle of the
    // second clip, its exact end and a point past everything. From 4.25 the first sound is file
    // frame (4.25 - 3 + 1) * 8192 = 18432.
    for (const double position : {0.0, 1.0, 2.5, 4.25, 5.0, 7.0}) {
        SCOPED_TRACE(position);
        player->setPosition(position);
        EXPECT_DOUBLE_EQ(player->currentTime(), position);
        player->play();
        const auto out = render(6 * 8192);
        EXPECT_EQ(firstClipDifference(out, expected(position, out.size())), -1);
        // The next round sets a new position and must begin from a stopped player.
        player->stop();
    }
}

TEST_F(ClipPlayer, StopKeepsThePositionAndPrepareThenMoveSchedulesAgain) {
    makePlayer({clip(0, 0, 2), clip(3, 1, 2)});
    player->play();
    // 8492 frames end about 1.037 s into the first clip, so the second play has to resume in the
    // middle of a clip.
    const auto first = render(8192 + 300);
    EXPECT_GT(player->currentTime(), 1.0);
    player->stop();
    EXPECT_DOUBLE_EQ(player->currentTime(), (8192.0 + 300) / kClipPlayerRate);
    EXPECT_DOUBLE_EQ(player->timeAtStart(), player->currentTime());
    EXPECT_FALSE(player->isPlaying());
    player->play();
    // Four seconds from frame 8492 reach frame 41260, just past the second clip's end at 40960, so
    // the rest of the first clip, the gap and the whole second clip are compared.
    const auto second = render(4 * 8192);
    EXPECT_EQ(firstClipDifference(second, expected((8192.0 + 300) / kClipPlayerRate, second.size())), -1);
    player->stop();

    player->prepare();
    EXPECT_TRUE(player->isScheduled());
    // Moving drops what prepare() scheduled for the old position. If that stayed queued, the play
    // below would not begin at file frame (3.5 - 3 + 1) * 8192 = 12288.
    player->setPosition(3.5);
    EXPECT_FALSE(player->isScheduled());
    player->play();
    const auto moved = render(2 * 8192);
    EXPECT_EQ(firstClipDifference(moved, expected(3.5, moved.size())), -1);
}

TEST_F(ClipPlayer, OverlappingListsAreRefusedAndTheListStays) {
    EXPECT_FALSE(TWClipPlayer::make({clip(0, 0, 2), clip(1, 0, 2)}));
    makePlayer({clip(0, 0, 2), clip(3, 1, 2)});
    capture.clear();
    player->assignClips({clip(0, 0, 2), clip(1, 0, 2)});
    // assignClips() reports the refused list with one log message and does not throw, while
    // setClips() below throws for the same list.
    EXPECT_EQ(capture.messages().size(), 1u);
    ASSERT_EQ(player->clips().size(), 2u);
    // The kept second clip is at 3 s; the refused list would have put one at 1 s.
    EXPECT_EQ(player->clips()[1]->time(), 3);
    try {
        player->setClips({clip(0, 0, 2), clip(1, 0, 2)});
        FAIL() << "accepted";
    } catch (const ClipMergeError& error) {
        EXPECT_EQ(error.kind(), ClipMergeError::clipsOverlap);
    }
    EXPECT_EQ(player->clips().size(), 2u);
}

TEST_F(ClipPlayer, SegmentFramesRoundHalfAwayFromZeroAndHostileTimesAreRefused) {
    makePlayer({});
    // Offsets of 2.5 and 3.5 frame periods start at frames 3 and 4 (not 2 and 4).
    for (const double half : {2.5, 3.5}) {
        // Each round restarts the node, so out[0] is the first frame of this round's segment.
        player->playerNode()->stop();
        player->scheduleSegment(file, {}, 0, half / kClipPlayerRate, 4.0 / kClipPlayerRate);
        player->playerNode()->play(); // play() itself would schedule the (empty) clip list again
        const auto out = render(8);
        const std::int64_t from = std::llround(half); // llround rounds halves away from zero
        EXPECT_EQ(out, (std::vector<float>{clipFileSample(from), clipFileSample(from + 1), clipFileSample(from + 2),
                                           clipFileSample(from + 3), 0, 0, 0, 0}));
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    player->setPosition(0);
    capture.clear();
    // Each row spoils one argument. 4294967296 / 8192 is 524288 s, which is 2^32 frames and one
    // more than a 32-bit frame count holds; 1e300 s has no 64-bit frame number at all.
    for (const auto& [when, offset, duration] : std::vector<std::tuple<double, double, double>>{
             {nan, 0, 1}, {0, nan, 1}, {0, 0, nan}, {inf, 0, 1}, {0, -1, 1}, {0, 0, -1}, {0, 0, 4294967296.0 / kClipPlayerRate}, {0, 1e300, 1}}) {
        player->scheduleSegment(file, {}, when, offset, duration);
    }
    EXPECT_EQ(logCount("segment out of range"), 8u);
    player->setPosition(nan);
    player->setPosition(-1);
    player->setPosition(inf);
    // The three bad positions leave the 0 set earlier in place.
    EXPECT_EQ(player->timeAtStart(), 0.0);
    player->play();
    // The clip list is empty and all eight segments were refused, so a single non-zero sample
    // means that one of them was queued.
    EXPECT_EQ(firstClipDifference(render(1024), std::vector<float>(1024, 0.0f)), -1);
}
