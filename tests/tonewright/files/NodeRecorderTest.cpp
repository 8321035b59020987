// The node recorder: the file it makes or takes, what a tap on the node's bus writes into it (read
// back with libsndfile against the generator's formula), the duration limit, stop, reset, append,
// the buffer in flight at stop, and the refusals with their messages.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/files/NodeRecorderSupport.hpp"

namespace node_recorder_test {

namespace fs = std::filesystem;
using node_recorder_support::kTapFrames;
using node_recorder_support::readSound;
using node_recorder_support::Span;
using node_recorder_support::waitForFreeBus;
using node_recorder_support::waitUntil;

class NodeRecorder : public node_recorder_support::RecorderTest {};

/// Container and sample format, whatever the byte order.
int kind(const node_recorder_support::Sound& sound) {
    return sound.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK);
}

TEST_F(NodeRecorder, WithoutAFileRecordsTheBusIntoANewEmptyTemporaryFileInTheFrameworkFormat) {
    useRate(44100);
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    const auto file = recorder->audioFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->url().parent_path(), platform::Paths::temporary());
    EXPECT_EQ(file->url().extension(), ".caf");
    EXPECT_EQ(recorder->recordedDuration(), 0);
    EXPECT_FALSE(recorder->isRecording());

    const auto empty = readSound(file->url());
    EXPECT_EQ(empty.frames, 0);
    EXPECT_EQ(empty.info.samplerate, 44100);
    EXPECT_EQ(empty.info.channels, 2);
    EXPECT_EQ(kind(empty), SF_FORMAT_CAF | SF_FORMAT_FLOAT);

    start();
    recorder->record();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(logCount("Recording using format"), 1u);
    const auto first = render(3);
    ASSERT_TRUE(waitForFrames(*recorder, 3 * kTapFrames));
    // The header follows every buffer: a reader opened while recording sees all of them.
    node_recorder_support::expectSpans(readSound(file->url()), 0, {{first, 3 * kTapFrames}}, rate());
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{first, 3 * kTapFrames}}, rate());
}

TEST_F(NodeRecorder, RecordWhileRecordingAndStopWhileIdleOnlyWarn) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    start();

    recorder->stop();
    EXPECT_EQ(logCount("Warning: Cannot stop recording, already stopped"), 1u);
    EXPECT_FALSE(recorder->isRecording());

    recorder->record();
    recorder->record();
    EXPECT_EQ(logCount("Warning: already recording"), 1u);
    EXPECT_EQ(logCount("Recording using format"), 1u);
    EXPECT_TRUE(recorder->isRecording());
    const auto first = render(2);
    ASSERT_TRUE(waitForFrames(*recorder, 2 * kTapFrames));
    recorder->stop();
    // One tap: each frame once.
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{first, 2 * kTapFrames}}, rate());

    recorder->stop();
    EXPECT_EQ(logCount("Warning: Cannot stop recording, already stopped"), 2u);
}

TEST_F(NodeRecorder, ADurationLimitStopsAfterTheFirstBufferThatReachesItAndRemovesTheTap) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    recorder->setDurationToRecord(1.0);
    start();
    recorder->record();

    // 8 buffers of 1024 frames are the first to hold 1 s at 8 kHz.
    const std::int64_t expected = 8 * kTapFrames;
    for (int i = 0; i < 8; ++i) {
        render();
        ASSERT_TRUE(waitForFrames(*recorder, std::int64_t{i + 1} * kTapFrames)) << "buffer " << i;
    }
    ASSERT_TRUE(waitUntil([&] { return !recorder->isRecording(); }));
    render(2);
    // The bus is free again (the tap thread clears the flag before it removes the tap): a new tap
    // goes on, and nothing more was written.
    EXPECT_TRUE(waitForFreeBus(*node));
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{0, expected}}, rate());
    EXPECT_EQ(logCount("Warning: Cannot stop recording"), 0u);
}

TEST_F(NodeRecorder, ResetWhileRecordingLeavesItIdleWithAnEmptyFileAtTheSamePlace) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    const auto path = recorder->audioFile()->url();
    start();
    recorder->record();
    render(2);
    ASSERT_TRUE(waitForFrames(*recorder, 2 * kTapFrames));

    recorder->reset();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(logCount("File has been cleared"), 1u);
    EXPECT_EQ(recorder->recordedDuration(), 0);
    EXPECT_EQ(recorder->audioFile()->url(), path);
    const auto cleared = readSound(path);
    EXPECT_EQ(cleared.frames, 0);
    EXPECT_EQ(kind(cleared), SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    EXPECT_EQ(cleared.info.samplerate, 8000);
    EXPECT_EQ(cleared.info.channels, 2);

    // The tap is gone; recording again starts the new file.
    render();
    recorder->record();
    const auto first = render();
    ASSERT_TRUE(waitForFrames(*recorder, kTapFrames));
    recorder->stop();
    node_recorder_support::expectSpans(readSound(path), 0, {{first, kTapFrames}}, rate());
}

TEST_F(NodeRecorder, RecordAfterStopAppends) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    start();
    recorder->record();
    const auto first = render(2);
    ASSERT_TRUE(waitForFrames(*recorder, 2 * kTapFrames));
    recorder->stop();

    render(); // not recorded
    recorder->record();
    const auto second = render(2);
    ASSERT_TRUE(waitForFrames(*recorder, 4 * kTapFrames));
    recorder->stop();
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{first, 2 * kTapFrames}, {second, 2 * kTapFrames}},
                                       rate());
}

TEST_F(NodeRecorder, TapsTheGivenBusWithOrWithoutAGivenFile) {
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "given file" : "no file");
        useRate(8000);
        const auto node = source(3);
        std::shared_ptr<TWAudioFile> given;
        const fs::path path = platform::Paths::temporary() / "given.wav";
        if (withFile) {
            // A 16-bit WAV already holding other frames: the recorder writes over it in its format.
            ASSERT_TRUE(kxtest::writeWav(path, {std::vector<float>(300, 0.25f), std::vector<float>(300, -0.25f)},
                                         rate(), 16));
            given = std::make_shared<TWAudioFile>(path);
        }
        const auto recorder = TWNodeRecorder::make(node, given, 2);
        start();
        recorder->record();
        ASSERT_TRUE(recorder->isRecording());
        const auto first = render(2);
        ASSERT_TRUE(waitForFrames(*recorder, 2 * kTapFrames));
        recorder->stop();

        const auto sound = recorded(*recorder);
        if (withFile) {
            EXPECT_EQ(recorder->audioFile()->url(), path);
            EXPECT_EQ(kind(sound), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            EXPECT_EQ(given->length(), 300); // the object passed in is not the one written
        } else {
            EXPECT_EQ(kind(sound), SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        }
        node_recorder_support::expectSpans(sound, 2, {{first, 2 * kTapFrames}}, rate(), withFile ? 1.0 / 16384 : 1e-6);
        TWManager::engine()->stop();
    }
}

TEST_F(NodeRecorder, EachReadOfTheAudioFileIsANewObjectOnTheSamePath) {
    const auto recorder = TWNodeRecorder::make(source());
    const auto a = recorder->audioFile();
    const auto b = recorder->audioFile();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->url(), b->url());
}

TEST_F(NodeRecorder, WithFixTruncatedRecordingsTheBufferInFlightAtStopIsKept) {
    TWSettings::setFixTruncatedRecordings(true);
    // The one tap thread serves every tap in the order they were installed: a tap on another node,
    // installed first, holds it while the recorder's second buffer waits in the ring.
    const auto other = source();
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    other->avAudioUnitOrNode()->installTap(0, kTapFrames, {}, [&](const auto&, const auto&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hold.load() && std::chrono::steady_clock::now() < deadline) {
            held = true;
            std::this_thread::yield();
        }
    });
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    start();
    recorder->record();
    const auto first = render();
    ASSERT_TRUE(waitForFrames(*recorder, kTapFrames));

    hold = true;
    render();
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    std::thread stopper([&] { recorder->stop(); });
    // Released once stop() has begun: only its wait lets the buffer in flight reach the file.
    EXPECT_TRUE(waitUntil([&] { return !recorder->isRecording(); }));
    hold = false;
    stopper.join();
    other->avAudioUnitOrNode()->removeTap(0);
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{first, 2 * kTapFrames}}, rate());
}

TEST_F(NodeRecorder, WithFixTruncatedRecordingsTheLimitStopDoesNotHoldTheTapThread) {
    TWSettings::setFixTruncatedRecordings(true);
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    recorder->setDurationToRecord(kTapFrames / rate());
    const auto other = source();
    start();
    recorder->record();
    // Installed after the recorder's tap, so served after it on the one tap thread.
    std::atomic<int> served{0};
    other->avAudioUnitOrNode()->installTap(0, kTapFrames, {}, [&](const auto&, const auto&) { served.fetch_add(1); });
    // A framework rate at which one buffer lasts 20 s: a wait on the tap thread would show.
    TWSettings::setAudioFormat(platform::AudioFormat::standard(50, 2));
    render();
    EXPECT_TRUE(waitUntil([&] { return served.load() == 1; }));
    EXPECT_FALSE(recorder->isRecording());
    other->avAudioUnitOrNode()->removeTap(0);
    EXPECT_TRUE(waitForFreeBus(*node));
}

TEST_F(NodeRecorder, AFileThatCannotBeMadeIsRefusedWithTheErrorLogged) {
    // No file, and the temporary folder is gone.
    fs::remove_all(platform::Paths::temporary());
    EXPECT_THROW(TWNodeRecorder::make(source()), platform::Error);
    EXPECT_EQ(logCount("Error: Cannot create an empty audio file"), 1u);
    platform::Paths::forget();

    // A given file whose folder is gone by the time the recorder writes to it.
    const fs::path folder = folders_.root() / "gone";
    fs::create_directories(folder);
    ASSERT_TRUE(kxtest::writeWav(folder / "take.wav", {std::vector<float>(10, 0.0f)}, rate(), 16));
    const auto given = std::make_shared<TWAudioFile>(folder / "take.wav");
    fs::remove_all(folder);
    EXPECT_THROW(TWNodeRecorder::make(source(), given), platform::Error);
    EXPECT_EQ(logCount("Error: cannot write to take.wav"), 1u);
}

TEST_F(NodeRecorder, RecordWithoutATappableNodeLogsAndStaysIdle) {
    struct Case {
        const char* name;
        std::shared_ptr<TWNode> node;
        std::uint32_t bus;
        const char* logged;
    };
    start();
    const Case cases[] = {
        {"no node", nullptr, 0, "Error: input node is nil"},
        {"not attached", source(1, false), 0, "Error: cannot tap bus 0"},
        {"no such bus", source(1), 1, "Error: cannot tap bus 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        const auto recorder = TWNodeRecorder::make(c.node, nullptr, c.bus);
        recorder->record();
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(logCount(c.logged), 1u);
        recorder->stop();
        EXPECT_EQ(logCount("Warning: Cannot stop recording, already stopped"), 1u);
    }

    // A bus that already has a tap of someone else's.
    const auto node = source();
    node->avAudioUnitOrNode()->installTap(0, kTapFrames, {}, [](const auto&, const auto&) {});
    const auto recorder = TWNodeRecorder::make(node);
    recorder->record();
    EXPECT_FALSE(recorder->isRecording());
    node->avAudioUnitOrNode()->removeTap(0);
    recorder->record();
    EXPECT_TRUE(recorder->isRecording());
    recorder->stop();
}

TEST_F(NodeRecorder, BuffersThatCannotBeWrittenAreLoggedAndRecordingGoesOn) {
    // Tap formats the stereo file at the framework rate does not take: every write is refused.
    start();
    for (const auto& format : {platform::AudioFormat::standard(rate(), 1), platform::AudioFormat::standard(96000, 2)}) {
        SCOPED_TRACE(format.channelCount());
        capture.clear();
        const auto recorder = TWNodeRecorder::make(source());
        recorder->setRecordFormat(format);
        recorder->record();
        render(2);
        ASSERT_TRUE(waitUntil([&] { return logCount("Write failed: error -> ") == 2; }));
        EXPECT_TRUE(recorder->isRecording());
        EXPECT_EQ(recorder->recordedDuration(), 0);
        recorder->stop();
    }
}

TEST_F(NodeRecorder, HostileDurationLimitsNeitherCrashNorHang) {
    struct Case {
        double limit;
        bool stops; // after the first buffer
    };
    const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), false},
                          {std::numeric_limits<double>::infinity(), false},
                          {-1.0, true},
                          {1e-9, true}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto recorder = TWNodeRecorder::make(source());
        recorder->setDurationToRecord(c.limit);
        recorder->record();
        render();
        ASSERT_TRUE(waitForFrames(*recorder, kTapFrames));
        if (c.stops) {
            EXPECT_TRUE(waitUntil([&] { return !recorder->isRecording(); }));
        } else {
            render();
            ASSERT_TRUE(waitForFrames(*recorder, 2 * kTapFrames));
            EXPECT_TRUE(recorder->isRecording());
            recorder->stop();
        }
    }
}

TEST_F(NodeRecorder, AResetThatCannotMakeTheNewFileThrowsAndKeepsTheOldOne) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    const auto name = recorder->audioFile()->fileNamePlusExtension();
    start();
    recorder->record();
    render();
    ASSERT_TRUE(waitForFrames(*recorder, kTapFrames));

    fs::remove_all(platform::Paths::temporary());
    EXPECT_THROW(recorder->reset(), platform::Error);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(logCount("Error: Can't record to" + name), 1u);
    EXPECT_EQ(logCount("File has been cleared"), 0u);
    EXPECT_EQ(recordedFrames(*recorder), kTapFrames);
}

TEST_F(NodeRecorder, TheAudioFileOfARemovedRecordingIsNoneAndLogged) {
    const auto recorder = TWNodeRecorder::make(source());
    fs::remove(recorder->audioFile()->url());
    EXPECT_EQ(recorder->audioFile(), nullptr);
    EXPECT_EQ(logCount("Error, Cannot create internal audio file for reading: "), 1u);
}

} // namespace node_recorder_test
