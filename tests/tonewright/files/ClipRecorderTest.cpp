// The clip recorder on a node rendered offline at 44.1 kHz: which frames each clip's file holds,
// its start time, errors, stop and stopRecording completions, and the temporary files' fate.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/files/ClipRecorderSupport.hpp"

namespace clip_recorder_test {

using kxtest::clipCode;
using kxtest::clipStep;
using kxtest::kClipRecorderRate;

// A recording moved out of the temporary folder by the clip's completion, read back.
struct KeptRecording {
    ClipRecordingResult result;
    std::filesystem::path movedTo;
    // Taken before the move, because the file is gone from its recorded place afterwards.
    bool existedInCompletion = false;
    std::vector<float> left, right;
    std::int64_t frames = 0;
    platform::AudioFormat fileFormat;
};

class ClipRecorder : public kxtest::ClipRecorderTest {
protected:
    // Records a clip whose completion moves the file into the test's folder.
    void record(double time, double duration, KeptRecording& kept) {
        // The completion keeps a reference to `kept`, so the caller's object has to outlive the
        // recording. Tests wait on the counter before they read it.
        recorder->recordClip(time, duration, nullptr, [this, &kept](const ClipRecordingResult& result) {
            kept.result = result;
            // A failed clip leaves movedTo empty but is still counted, so the waiting test goes on
            // and read() reports the error instead of a timeout.
            if (result.clip) {
                kept.existedInCompletion = std::filesystem::exists(result.clip->url);
                kept.movedTo = folder.path / result.clip->url.filename();
                // A rename cannot cross file systems, so the test's folder and the temporary
                // folder have to share one.
                std::filesystem::rename(result.clip->url, kept.movedTo);
            }
            // Counted last: once waitFor() returns, every field written above is complete and
            // visible to the test thread.
            counter.add();
        });
    }
    void read(KeptRecording& kept) {
        ASSERT_TRUE(kept.result.clip) << (kept.result.error ? kept.result.error->description() : "");
        auto file = platform::AudioFile::openForReading(kept.movedTo);
        kept.fileFormat = file->fileFormat();
        kept.frames = file->length();
        // The capacity is at least 1, so an empty recording still gets a valid buffer and shows up
        // as zero frames.
        auto data = platform::PCMBuffer::make(file->processingFormat(), std::uint32_t(std::max<std::int64_t>(1, kept.frames)));
        file->read(*data);
        // Only frameLength() frames are copied, which is what the read delivered and not the
        // buffer's capacity.
        kept.left.assign(data->floatChannelData()[0], data->floatChannelData()[0] + data->frameLength());
        kept.right.assign(data->floatChannelData()[1], data->floatChannelData()[1] + data->frameLength());
    }
    // The file holds the node's frames from timeline frame `first` on, left and right.
    static void expectNodeFramesFrom(const KeptRecording& kept, std::int64_t base, std::int64_t first) {
        // Compared as whole step counts, so float rounding plays no part. The code repeats every
        // 4096 frames, so a shift by a multiple of that looks the same here; start times and
        // lengths are checked by the tests themselves.
        for (std::size_t j = 0; j < kept.left.size(); ++j) {
            ASSERT_EQ(clipStep(kept.left[j]), clipStep(clipCode(base + first + std::int64_t(j)))) << "frame " << j;
            ASSERT_EQ(clipStep(kept.right[j]), -clipStep(clipCode(base + first + std::int64_t(j)))) << "frame " << j;
        }
    }

    kxtest::PlayerTempFolder folder;
    kxtest::ResultCounter counter;
};

} // namespace clip_recorder_test

using namespace clip_recorder_test;

TEST_F(ClipRecorder, AClipHoldsTheNodesFramesFromItsStartInASixteenBitInterleavedFileThatIsThenDeleted) {
    startClock();
    KeptRecording kept;
    record(1, 0.5, kept);
    EXPECT_TRUE(recorder->isRecording());
    // Two seconds of rendering pass the clip's end at 1.5 s, so it completes without a stop.
    render(2 * 44100);
    ASSERT_TRUE(counter.waitFor(1));
    read(kept);
    EXPECT_TRUE(kept.existedInCompletion);
    EXPECT_EQ(kept.result.clip->url.parent_path(), platform::Paths::temporary());
    EXPECT_EQ(kept.result.clip->url.extension(), ".caf");
    EXPECT_EQ(kept.fileFormat.commonFormat(), platform::CommonFormat::PCMInt16);
    EXPECT_TRUE(kept.fileFormat.isInterleaved());
    EXPECT_EQ(kept.fileFormat.channelCount(), 2u);
    EXPECT_DOUBLE_EQ(kept.result.clip->startTime, 1.0);
    EXPECT_NEAR(double(kept.frames), 22050, 1);
    // The reported duration comes from the frames really written, not from the 0.5 s asked for.
    EXPECT_DOUBLE_EQ(kept.result.clip->duration, double(kept.frames) / kClipRecorderRate);
    // The first frame is timeline frame 44100, give or take the truncation of its position.
    const long offset = (clipStep(kept.left[0]) - clipStep(clipCode(base + 44100)) + 4096) % 4096;
    // The difference is taken modulo 4096, so a file that starts one frame early, at 44099, gives
    // 4095 and not -1.
    EXPECT_TRUE(offset == 0 || offset == 4095) << offset;
    expectNodeFramesFrom(kept, base, offset == 0 ? 44100 : 44099);
    EXPECT_FALSE(recorder->isRecording());

    // A completion that does not move the file leaves nothing behind.
    std::filesystem::path url;
    // The timeline stands at 2 s after the first render, so this clip from 2.5 to 2.6 s lies
    // inside the next second.
    recorder->recordClip(2.5, 0.1, nullptr, [&](const ClipRecordingResult& result) {
        if (result.clip) url = result.clip->url;
        counter.add();
    });
    render(44100);
    // The counter is not reset between clips, so the second completion brings it to 2.
    ASSERT_TRUE(counter.waitFor(2));
    ASSERT_FALSE(url.empty());
    EXPECT_FALSE(std::filesystem::exists(url));
}

TEST_F(ClipRecorder, ClipsStartWithTheFirstBufferThatReachesThemEndInsideOneAndOverlap) {
    // The clock started half a second ago: a clip from 0.1 begins with the first buffer tapped.
    recorder->start(platform::AudioTime::fromSampleTime(base - 22050, kClipRecorderRate));
    KeptRecording late, inside, first, second;
    // Asked for 0.1 to 0.7 s with the clock already at 0.5 s, so only the last 0.2 s can be
    // recorded.
    record(0.1, 0.6, late);
    record(0.9, 0.002, inside);
    record(1.0, 0.5, first);
    record(1.25, 0.5, second);
    // Two seconds from 0.5 s run to 2.5 s, past the last clip's end at 1.75 s.
    render(2 * 44100);
    ASSERT_TRUE(counter.waitFor(4));
    for (KeptRecording* kept : {&late, &inside, &first, &second}) read(*kept);

    // The late clip starts with the first buffer tapped (at 0.5 s), and its file holds the node's
    // frames from there to 0.7 s.
    const double lateStart = late.result.clip->startTime;
    EXPECT_NEAR(lateStart, 0.5, 1e-9);
    const std::int64_t lateFrame = std::llround(lateStart * kClipRecorderRate);
    // The start must fall on a whole frame: 0.5 * 44100 = 22050. Otherwise the comparison below
    // would begin at a rounded position.
    EXPECT_NEAR(lateStart * kClipRecorderRate, double(lateFrame), 1e-6);
    // Timeline zero is sample time base - 22050 here, so timeline frame 22050 is the source's
    // frame at `base`, the first one rendered.
    expectNodeFramesFrom(late, base - 22050, lateFrame);
    EXPECT_NEAR(double(late.frames), (0.7 - lateStart) * kClipRecorderRate, 1);

    // 0.002 s inside one 256-frame buffer: only its 88 or so frames.
    EXPECT_NEAR(double(inside.frames), 0.002 * kClipRecorderRate, 1);
    EXPECT_DOUBLE_EQ(inside.result.clip->startTime, 0.9);

    // Clips that overlap in time are written to separate files, each holding the shared stretch.
    EXPECT_NE(first.result.clip->url, second.result.clip->url);
    EXPECT_NEAR(double(first.frames), 22050, 1);
    EXPECT_NEAR(double(second.frames), 22050, 1);
    // The second file's first frame is the first file's frame 11025 (0.25 s later).
    EXPECT_EQ(clipStep(second.left[0]), clipStep(first.left[11025]));
}

TEST_F(ClipRecorder, BadRequestsAreRefusedAsInvalidParameters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^32 frames, one more than a 32-bit frame count can hold.
    const double tooLate = 4294967296.0 / kClipRecorderRate;
    // With the position at 3, the pairs {1, 2} and {0, 3} end exactly there and are refused too: a
    // clip has to end after the current position. {1e308, 1e308} is finite in each part but its
    // sum overflows to infinity.
    recorder->setPosition(3);
    for (const auto& [time, duration] : std::vector<std::pair<double, double>>{
             {-1, 1}, {0, 0}, {0, -1}, {nan, 1}, {1, nan}, {inf, 1}, {1, inf}, {1e308, 1e308}, {tooLate, 1}, {1, 2}, {0, 3}}) {
        SCOPED_TRACE(testing::Message() << time << " " << duration);
        try {
            recorder->recordClip(time, duration, nullptr, [](const ClipRecordingResult&) {});
            ADD_FAILURE() << "accepted";
        } catch (const ClipRecordingError& error) {
            EXPECT_EQ(error.kind(), ClipRecordingError::invalidParameters);
            EXPECT_EQ(error.localizedDescription(), "Invalid Parameters");
        }
    }
    // None of the refused requests stayed behind as a pending clip.
    EXPECT_FALSE(recorder->isRecording());
    // Starting before the position is allowed as long as the end lies after it.
    recorder->recordClip(1, 2.5, nullptr, [](const ClipRecordingResult&) {}); // ends at 3.5
    EXPECT_TRUE(recorder->isRecording());
}

TEST_F(ClipRecorder, StopEndsPendingClipsAsEmptyAndRunsItsCompletionAfterEachClipsOwn) {
    std::vector<std::string> order;
    // Builds one completion per clip that notes its name, so the order of calls can be compared as
    // a list.
    auto completion = [&order](const char* name) {
        return [&order, name](const ClipRecordingResult& result) {
            ASSERT_TRUE(result.error);
            EXPECT_TRUE(ClipRecordingError::is(*result.error, ClipRecordingError::clipIsEmpty));
            EXPECT_EQ(result.error->localizedDescription(), "Clip is empty");
            order.push_back(name);
        };
    };
    recorder->recordClip(5, 1, nullptr, completion("a"));
    recorder->recordClip(6, 1, nullptr, completion("b"));

    // Not started: nothing happens and the clips wait.
    recorder->stop([&order] { order.push_back("stop"); });
    // The completion of this stop is dropped, not kept for later: the list after the second stop
    // holds just two "stop" entries.
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(recorder->isRecording());

    startClock();
    recorder->stop([&order] { order.push_back("stop"); });
    // The stop completion runs once per pending clip, right after that clip's own, and all four
    // calls have happened by the time stop() returns.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "stop", "b", "stop"}));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isStarted());
}

TEST_F(ClipRecorder, StopRecordingMovesEndsAndRunsItsCompletionOnTheMainQueueAfterTheClips) {
    bool ranAtOnce = false;
    recorder->stopRecording(std::nullopt, [&] { ranAtOnce = true; });
    // With no clip pending there is nothing to wait for, so the completion runs before
    // stopRecording() returns.
    EXPECT_TRUE(ranAtOnce);

    startClock();
    std::atomic<int> clipsDone{0};
    // Holds end times on the timeline, start plus duration, and not lengths.
    std::vector<double> durations;
    for (double start : {0.5, 0.75}) {
        // The clips would end at 10.5 and 10.75 s. Only the new end at 1.0 lets them finish within
        // the render below.
        recorder->recordClip(start, 10, nullptr, [&](const ClipRecordingResult& result) {
            if (result.clip) durations.push_back(result.clip->startTime + result.clip->duration);
            ++clipsDone;
        });
    }
    bool done = false;
    // -1 tells a completion that never ran from one that ran before any clip was done.
    int clipsWhenDone = -1;
    recorder->stopRecording(1.0, [&] {
        done = true;
        clipsWhenDone = clipsDone.load();
    });
    EXPECT_FALSE(done);
    // The 4096 frames beyond 1.0 s make sure that the tapped buffer holding the new end is
    // delivered.
    render(44100 + 4096);
    // The completion is queued on the main queue, so the test has to run that queue itself until
    // `done` is set.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return done; }, 20.0));
    EXPECT_EQ(clipsWhenDone, 2);
    ASSERT_EQ(durations.size(), 2u);
    for (const double end : durations) EXPECT_NEAR(end, 1.0, 1.5 / kClipRecorderRate);

    // A NaN end is refused and moves nothing.
    recorder->recordClip(2, 0.5, nullptr, [](const ClipRecordingResult&) {});
    capture.clear();
    recorder->stopRecording(std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ(logCount("invalid end time"), 1u);
}

TEST_F(ClipRecorder, StartingPastAClipsEndEndsItWithATimingError) {
    std::optional<ClipRecordingResult> got;
    recorder->recordClip(0.5, 0.5, nullptr, [&](const ClipRecordingResult& result) { got = result; });
    // The clip covers 0.5 to 1.0 s, so from position 2 none of it can be recorded any more.
    recorder->setPosition(2);
    recorder->start();
    // Checked right after start(), so the error has to arrive during that call and not from the
    // tap later.
    ASSERT_TRUE(got && got->error);
    EXPECT_TRUE(ClipRecordingError::is(*got->error, ClipRecordingError::timingError));
    EXPECT_EQ(got->error->localizedDescription(), "Timing Error");
    EXPECT_FALSE(recorder->isRecording());
}
