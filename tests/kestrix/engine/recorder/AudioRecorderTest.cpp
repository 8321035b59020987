// The audio recorder on a known signal rendered offline: arming empties the temporary folder and
// waits for a note, the first note starts the take, disarming exports it under the local stop
// time as a WAV that libsndfile reads back sample for sample, and the failures of the folder and
// of the node recorder leave it quiet. Also the temporary folder's clean-up.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/engine/recorder/AudioRecorderFixture.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/TapThreadHold.hpp"

namespace audio_recorder_test {

namespace fs = std::filesystem;
using kxtest::recorder::kTapFrames;
using kxtest::recorder::RecordingDisplays;
using kxtest::recorder::sawAt;
using kxtest::recorder::SharingDelegate;
using kxtest::recorder::waitFor;

/// TZ set for as long as it lives, then put back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1); // no tzset(): the code under test must see the change itself
    }
    ~ScopedTimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

/// The instant of a UTC calendar time.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return std::chrono::system_clock::from_time_t(::timegm(&fields));
}

class AudioRecorderTest : public kxtest::recorder::RecorderFixture {};

TEST_F(AudioRecorderTest, ArmingAndDisarmingWithoutANoteEmptiesTheFolderTwiceAndExportsNothing) {
    auto recorder = AudioRecorder::make(node);
    ASSERT_TRUE(recorder->nodeRecorder());
    auto delegate = std::make_shared<SharingDelegate>();
    recorder->setFileDelegate(delegate);
    const fs::path temporary = platform::Paths::temporary();
    ASSERT_FALSE(temporaryEntries().empty()) << "the node recorder's file";

    putFile(temporary / "before arming.wav");
    recorder->toggleRecord(1);
    EXPECT_TRUE(recorder->isArmed());
    EXPECT_EQ(temporaryEntries(), std::set<std::string>{});

    render(2 * kTapFrames);
    putFile(temporary / "before disarming.wav");
    recorder->toggleRecord(0);
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_FALSE(recorder->nodeRecorder()->isRecording());
    EXPECT_EQ(temporaryEntries(), std::set<std::string>{});
    pump();
    EXPECT_TRUE(delegate->paths().empty());
}

TEST_F(AudioRecorderTest, OnlyTheFirstNoteAfterArmingStartsTheTake) {
    RecordingDisplays displays;
    auto recorder = AudioRecorder::make(node);
    postNote();
    pump();
    EXPECT_FALSE(recorder->nodeRecorder()->isRecording()) << "a note before arming";

    recorder->toggleRecord(1);
    postNote();
    EXPECT_FALSE(recorder->isArmed()) << "the note takes the arming at once";
    pump();
    ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
    EXPECT_EQ(displays.count(), 1);

    renderIntoTake(*recorder, 2);
    postNote();
    pump();
    EXPECT_TRUE(recorder->nodeRecorder()->isRecording());
    EXPECT_GE(recordedFrames(*recorder), 2 * kTapFrames) << "a later note reset the take";
    renderIntoTake(*recorder, 1);
    EXPECT_GE(recordedFrames(*recorder), 3 * kTapFrames);
    EXPECT_EQ(displays.count(), 1);
    recorder->toggleRecord(0);
}

TEST_F(AudioRecorderTest, ExportNameIsTheLocalTimeOfTheInstant) {
    struct Case {
        const char* zone;
        const char* expected;
    };
    const auto instant = utc(2024, 3, 5, 13, 3, 7);
    for (const Case& c : {Case{"Europe/Berlin", "ZindleSynth_2024-03-05_14-03-07.wav"},
                          Case{"UTC", "ZindleSynth_2024-03-05_13-03-07.wav"},
                          Case{"America/New_York", "ZindleSynth_2024-03-05_08-03-07.wav"},
                          Case{"Asia/Kolkata", "ZindleSynth_2024-03-05_18-33-07.wav"},
                          Case{"Pacific/Kiritimati", "ZindleSynth_2024-03-06_03-03-07.wav"}}) {
        SCOPED_TRACE(c.zone);
        const ScopedTimeZone zone(c.zone);
        EXPECT_EQ(AudioRecorder::exportName(instant), c.expected);
    }
}

// Stopped at 2024-03-05 14:03:07 in Berlin: the take becomes that WAV in the temporary folder,
// holding the source's frames from the one at which the note started the take; the delegate gets
// it once, on the main thread. Without a delegate the file is left there.
TEST_F(AudioRecorderTest, StoppingExportsTheTakeAsADatedWavOfTheRecordedSignal) {
    const ScopedTimeZone zone("Europe/Berlin");
    const auto stopTime = utc(2024, 3, 5, 13, 3, 7);
    for (const bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate ? "with a delegate" : "without a delegate");
        auto recorder = AudioRecorder::make(node, [&] { return stopTime; });
        auto delegate = std::make_shared<SharingDelegate>();
        if (withDelegate) recorder->setFileDelegate(delegate);

        render(300);
        recorder->toggleRecord(1);
        postNote();
        pump();
        ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
        const std::int64_t start = rendered;
        renderIntoTake(*recorder, 3);
        recorder->toggleRecord(0);
        EXPECT_FALSE(recorder->nodeRecorder()->isRecording());

        const fs::path expected = platform::Paths::temporary() / "ZindleSynth_2024-03-05_14-03-07.wav";
        constexpr std::int64_t frames = 3 * kTapFrames;
        std::vector<std::vector<float>> channels;
        double fileRate = 0;
        const auto exported = [&] {
            channels = kxtest::readChannels(expected, fileRate);
            return !channels.empty() && static_cast<std::int64_t>(channels[0].size()) == frames;
        };
        if (withDelegate) {
            ASSERT_TRUE(waitFor([&] { return !delegate->paths().empty(); }));
            pump();
            EXPECT_EQ(delegate->paths(), std::vector<fs::path>{expected});
            EXPECT_EQ(delegate->onMainThread(), std::vector<bool>{true});
        }
        ASSERT_TRUE(waitFor(exported)) << "frames " << (channels.empty() ? 0 : channels[0].size());
        EXPECT_EQ(fileRate, TWSettings::sampleRate());
        ASSERT_EQ(channels.size(), TWSettings::audioFormat().channelCount());
        for (std::uint32_t c = 0; c < channels.size(); ++c) {
            std::int64_t mismatches = 0, first = -1;
            for (std::int64_t i = 0; i < frames; ++i) {
                if (channels[c][static_cast<std::size_t>(i)] == sawAt(start + i, c)) continue;
                ++mismatches;
                if (first < 0) first = i;
            }
            EXPECT_EQ(mismatches, 0) << "channel " << c << ", first at frame " << first;
        }
        pump();
        EXPECT_TRUE(fs::exists(expected));

        // The next arming deletes it.
        recorder->toggleRecord(1);
        EXPECT_FALSE(fs::exists(expected));
        recorder->toggleRecord(0);
    }
}

// A take that rendering outran in real time: the delegate hears how many frames it lacks, with
// the file and before it is shared; the file holds the frames up to the drop.
TEST_F(AudioRecorderTest, ATakeThatLostFramesIsReportedToTheDelegateWithTheFile) {
    auto recorder = AudioRecorder::make(node);
    auto delegate = std::make_shared<SharingDelegate>();
    recorder->setFileDelegate(delegate);
    recorder->toggleRecord(1);
    postNote();
    pump();
    ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
    const std::int64_t start = rendered;
    constexpr std::int64_t kFrames = 40 * kTapFrames;
    {
        kxtest::TapThreadHold hold;
        ASSERT_TRUE(hold.isHeld());
        renderRealtime(kFrames);
    }
    recorder->toggleRecord(0);

    ASSERT_TRUE(waitFor([&] { return !delegate->paths().empty(); }));
    pump();
    const auto losses = delegate->losses();
    ASSERT_EQ(losses.size(), 1u);
    const std::uint64_t lost = losses[0].frames;
    ASSERT_GT(lost, 0u);
    EXPECT_EQ(losses[0], (SharingDelegate::Loss{delegate->paths()[0], lost, 0}));
    double fileRate = 0;
    const auto channels = kxtest::readChannels(delegate->paths()[0], fileRate);
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_EQ(static_cast<std::int64_t>(channels[0].size()) + static_cast<std::int64_t>(lost), kFrames);
    for (std::uint32_t c = 0; c < 2; ++c) {
        std::int64_t mismatches = 0;
        for (std::size_t i = 0; i < channels[c].size(); ++i)
            if (channels[c][i] != sawAt(start + static_cast<std::int64_t>(i), c)) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "channel " << c;
    }
}

// A take with no frame: the export refuses it, so no file is made and the delegate hears nothing.
TEST_F(AudioRecorderTest, AFailedExportCallsNothing) {
    auto recorder = AudioRecorder::make(node);
    auto delegate = std::make_shared<SharingDelegate>();
    recorder->setFileDelegate(delegate);
    recorder->toggleRecord(1);
    postNote();
    pump();
    ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
    platform::LogCapture log;
    recorder->toggleRecord(0);
    EXPECT_TRUE(log.contains("File at:"));
    pump();
    EXPECT_TRUE(delegate->paths().empty());
    for (const auto& name : temporaryEntries()) EXPECT_EQ(name.find("ZindleSynth_"), std::string::npos) << name;
}

// TMPDIR names a regular file: no temporary folder, so no node recorder. The error is logged,
// toggles only set the armed flag and notes change nothing.
TEST_F(AudioRecorderTest, WithoutANodeRecorderEveryCallDoesNothing) {
    const fs::path notAFolder = folders().root() / "plain file";
    putFile(notAFolder);
    ::setenv("TMPDIR", notAFolder.c_str(), 1);
    platform::Paths::forget();

    RecordingDisplays displays;
    platform::LogCapture log;
    auto recorder = AudioRecorder::make(node);
    EXPECT_FALSE(recorder->nodeRecorder());
    EXPECT_TRUE(log.contains("The temporary folder could not be made")) << ::testing::PrintToString(log.messages());

    recorder->toggleRecord(1);
    EXPECT_TRUE(recorder->isArmed());
    postNote();
    pump();
    EXPECT_TRUE(recorder->isArmed()) << "without a node recorder the arming is kept";
    recorder->startRecording();
    EXPECT_TRUE(recorder->isArmed());
    recorder->toggleRecord(0);
    EXPECT_FALSE(recorder->isArmed());
    pump();
    EXPECT_EQ(displays.count(), 0);
    EXPECT_TRUE(fs::is_regular_file(notAFolder));
}

// The take cannot start when the note comes: the temporary folder is gone, so the emptied file
// cannot be made again, or the node's bus already has a tap. The error is logged, nothing says
// "RECORDING..." and the recorder is idle; disarming then only empties the folder.
TEST_F(AudioRecorderTest, AStartThatFailsAtTheFirstNoteLeavesTheRecorderIdle) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* logged;
    };
    // The folder's case last: it leaves no folder for the next recorder.
    const std::vector<Case> cases = {
        {"the bus is tapped already",
         [this] { node->avAudioUnitOrNode()->installTap(0, 512, {}, [](const auto&, const auto&) {}); },
         "Error: cannot tap bus 0"},
        {"the temporary folder is gone", [] { fs::remove_all(platform::Paths::temporary()); },
         "Error: Can't record to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplays displays;
        auto recorder = AudioRecorder::make(node);
        ASSERT_TRUE(recorder->nodeRecorder());
        recorder->toggleRecord(1);
        c.spoil();

        platform::LogCapture log;
        postNote();
        pump();
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
        EXPECT_EQ(displays.count(), 0);
        EXPECT_FALSE(recorder->isArmed());
        EXPECT_FALSE(recorder->nodeRecorder()->isRecording());

        recorder->toggleRecord(0);
        pump();
        EXPECT_FALSE(recorder->isArmed());
        EXPECT_EQ(displays.count(), 0);
    }
    node->avAudioUnitOrNode()->removeTap(0);
}

// Arming again during a take empties the folder at once; the next note starts a fresh take.
TEST_F(AudioRecorderTest, ArmingDuringATakeRestartsItAtTheNextNote) {
    auto recorder = AudioRecorder::make(node);
    recorder->toggleRecord(1);
    postNote();
    pump();
    renderIntoTake(*recorder, 2);
    recorder->toggleRecord(1);
    EXPECT_TRUE(recorder->isArmed());
    EXPECT_TRUE(recorder->nodeRecorder()->isRecording());
    EXPECT_EQ(temporaryEntries(), std::set<std::string>{});

    postNote();
    pump();
    EXPECT_FALSE(recorder->isArmed());
    ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
    EXPECT_EQ(recordedFrames(*recorder), 0);
    renderIntoTake(*recorder, 1);
    recorder->toggleRecord(0);
}

// A note whose start is still queued when the recorder is disarmed starts nothing.
TEST_F(AudioRecorderTest, ANoteQueuedBeforeADisarmStartsNothing) {
    RecordingDisplays displays;
    auto recorder = AudioRecorder::make(node);
    recorder->toggleRecord(1);
    postNote();
    recorder->toggleRecord(0);
    pump();
    EXPECT_FALSE(recorder->nodeRecorder()->isRecording());
    EXPECT_FALSE(recorder->isArmed());
    EXPECT_EQ(displays.count(), 0);
}

// A recorder released during a take ends it: the tap lets go of the node recorder, its note
// observer is gone, and the node takes a new tap.
TEST_F(AudioRecorderTest, ARecorderReleasedDuringATakeEndsIt) {
    auto recorder = AudioRecorder::make(node);
    recorder->toggleRecord(1);
    postNote();
    pump();
    ASSERT_TRUE(recorder->nodeRecorder()->isRecording());
    renderIntoTake(*recorder, 1);
    const std::weak_ptr<TWNodeRecorder> nodeRecorder = recorder->nodeRecorder();
    recorder.reset();
    EXPECT_TRUE(nodeRecorder.expired());
    postNote();
    pump();

    auto next = AudioRecorder::make(node);
    next->toggleRecord(1);
    postNote();
    pump();
    EXPECT_TRUE(next->nodeRecorder()->isRecording());
    next->toggleRecord(0);
}

TEST_F(AudioRecorderTest, ClearTmpDirectoryRemovesEveryEntryButNotWhatLinksPointAt) {
    const fs::path temporary = platform::Paths::temporary();
    const fs::path outside = folders().root() / "outside";
    fs::create_directories(outside / "folder");
    putFile(outside / "kept.txt", "kept");
    putFile(outside / "folder" / "kept too.txt", "kept");

    putFile(temporary / "take.wav");
    putFile(temporary / ".hidden");
    fs::create_directories(temporary / "sub" / "deeper");
    putFile(temporary / "sub" / "deeper" / "file.caf");
    fs::create_symlink(outside / "folder", temporary / "sub" / "link to a folder");
    fs::create_symlink(outside / "kept.txt", temporary / "link to a file");
    fs::create_symlink(outside / "folder", temporary / "link to a folder");
    fs::create_symlink(folders().root() / "missing", temporary / "dangling link");

    clearTmpDirectory();
    EXPECT_EQ(temporaryEntries(), std::set<std::string>{});
    EXPECT_TRUE(fs::is_directory(temporary));
    EXPECT_TRUE(fs::is_regular_file(outside / "kept.txt"));
    EXPECT_TRUE(fs::is_regular_file(outside / "folder" / "kept too.txt"));
}

// A link standing where the temporary folder was: Paths refuses it, and nothing it points at is
// touched.
TEST_F(AudioRecorderTest, ClearTmpDirectoryLeavesALinkInPlaceOfTheFolderAlone) {
    const fs::path temporary = platform::Paths::temporary();
    const fs::path outside = folders().root() / "elsewhere";
    fs::create_directories(outside);
    putFile(outside / "kept.txt", "kept");
    fs::remove_all(temporary);
    fs::create_directory_symlink(outside, temporary);

    clearTmpDirectory();
    EXPECT_TRUE(fs::is_regular_file(outside / "kept.txt"));
    EXPECT_TRUE(fs::is_symlink(temporary));
    fs::remove(temporary);
}

} // namespace audio_recorder_test
