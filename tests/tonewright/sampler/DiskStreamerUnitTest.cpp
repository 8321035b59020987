// The disk streamer's unit: play ranges, loops, directions and rates against the file's own
// samples, one-time end points, stereo files in frames, the reader thread keeping ahead (and
// counting underruns), and hostile files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWDiskStreamerAudioUnit.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace disk_streamer_unit_test {

/// A ramp of distinct values, channel c offset by c so the channels differ.
std::vector<std::vector<float>> rampChannels(std::size_t frames, std::size_t channels) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c) {
        // The ramp starts again every 977 frames, so channel 0 is 0 at frames 0, 977, 1954 and so
        // on. A test that looks for silence has to shift the values first.
        for (std::size_t f = 0; f < frames; ++f) out[c][f] = static_cast<float>(f % 977) / 1000.0F - 0.5F * static_cast<float>(c);
    }
    return out;
}

// Gives each test an allocated unit whose completions are counted. Tests write a file, load it
// with its ranges, start the unit and pull frames through render, then compare them with the
// arrays the file was written from.
class DiskStreamerUnit : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        unit = platform::AudioUnit::make<TWDiskStreamerAudioUnit>(platform::ComponentDescription{}, 0);
        // The upper limit for the block passed to render; the largest used here is 4096.
        unit->setMaximumFramesToRender(4096);
        unit->allocateRenderResources();
        unit->setCompletionHandler([this] { ++completions; });
    }

    // The rate is the caller's choice: a file written at half the engine's rate makes the unit
    // step half a frame at a time.
    std::filesystem::path writeFile(const std::vector<std::vector<float>>& channels, double rate) {
        const auto path = folder_ / ("f" + std::to_string(fileCount++) + ".wav");
        EXPECT_TRUE(kxtest::writeWav(path, channels, rate, 32));
        return path;
    }

    /// Loads the file with the whole of it as play and loop range.
    void load(const std::filesystem::path& path, float frames) {
        EXPECT_TRUE(unit->loadFile(path.string()).opened);
        unit->setStartPoint(0);
        // The points count frames, not samples, so a stereo file of 1000 frames ends at 1000 and
        // not at 2000.
        unit->setEndPoint(frames);
        unit->setLoopStartPoint(0);
        unit->setLoopEndPoint(frames);
    }

    /// Renders in cycles of `block` frames, waiting for the reader before each one unless told
    /// not to. Returns both channels.
    std::vector<std::vector<float>> render(std::size_t frames, std::uint32_t block = 256, bool wait = true) {
        std::vector<std::vector<float>> out(2);
        std::vector<float> left(block);
        std::vector<float> right(block);
        for (std::size_t done = 0; done < frames;) {
            // The last cycle takes what is left: 501 frames in blocks of 256 are cycles of 256 and
            // 245.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
            if (wait) unit->kernel().waitForReader();
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            // The count lives in the fixture, so sample times run on from one call to the next as
            // they would in one long render.
            stamp.sampleTime = static_cast<double>(framesRendered);
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit->render(flags, stamp, n, 0, list, {}), 0);
            out[0].insert(out[0].end(), left.begin(), left.begin() + n);
            out[1].insert(out[1].end(), right.begin(), right.begin() + n);
            framesRendered += n;
            done += n;
        }
        return out;
    }
    std::shared_ptr<TWDiskStreamerAudioUnit> unit;
    int completions = 0;
    std::size_t framesRendered = 0;
    int fileCount = 0;
};

TEST_F(DiskStreamerUnit, MonoRangePlaysEveryFrameOnceThenCompletesInASilentFrame) {
    const double rate = TWSettings::sampleRate();
    const auto file = rampChannels(1000, 1);
    load(writeFile(file, rate), 1000);
    unit->start();
    const auto out = render(1000, 250);
    for (std::size_t f = 0; f < 1000; ++f) {
        ASSERT_FLOAT_EQ(out[0][f], file[0][f]) << f;
        // A mono file must sound alike in both channels.
        ASSERT_FLOAT_EQ(out[1][f], file[0][f]) << f;
    }
    // All 1000 frames have been played, yet the play is still on: it ends in the next frame, which
    // is silent and calls the handler.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(unit->isPlaying());
    const auto after = render(1, 1);
    EXPECT_EQ(after[0][0], 0.0F);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(unit->isPlaying());
    // A finished play that goes on being rendered must not complete a second time.
    render(500);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(unit->kernel().underruns(), 0U);
}

TEST_F(DiskStreamerUnit, LoopResumesAtTheLoopStartAndCallsBackAtEachPass) {
    const auto file = rampChannels(1000, 1);
    load(writeFile(file, TWSettings::sampleRate()), 1000);
    // The loop lies inside the play range. The first pass runs past the loop's end at 800 up to
    // the play's end at 1000; from then on frames 200 to 799 repeat.
    unit->setLoopStartPoint(200);
    unit->setLoopEndPoint(800);
    unit->setLoop(true);
    unit->start();
    // Cycles of one frame put each callback at its frame.
    std::vector<float> out;
    std::vector<std::size_t> callbacks;
    std::size_t passes = 0;
    unit->setLoopCallback([&] { ++passes; });
    for (std::size_t f = 0; f < 2300; ++f) {
        // With one frame per cycle, a change in the counter across the call names the exact frame
        // of the callback.
        const std::size_t seen = passes;
        out.push_back(render(1, 1)[0][0]);
        if (passes != seen) callbacks.push_back(f);
    }
    for (std::size_t f = 0; f < 1000; ++f) ASSERT_FLOAT_EQ(out[f], file[0][f]) << f;
    // Output 1000 is file frame 200, output 1599 is frame 799, and output 1600 is frame 200 again,
    // which is why the callbacks are 600 apart.
    for (std::size_t f = 1000; f < 2300; ++f) ASSERT_FLOAT_EQ(out[f], file[0][200 + (f - 1000) % 600]) << f;
    EXPECT_EQ(callbacks, (std::vector<std::size_t>{1000, 1600, 2200}));
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(unit->isPlaying());
}

TEST_F(DiskStreamerUnit, NegativeRateRunsDownFromTheEndPoint) {
    const auto file = rampChannels(1000, 1);
    load(writeFile(file, TWSettings::sampleRate()), 1000);
    unit->setRate(-1);
    unit->start();
    const auto out = render(1000);
    EXPECT_EQ(out[0][0], 0.0F); // frame 1000 is past the file
    // The play starts at point 1000 and steps down, so output 1 is frame 999 and output 999 is
    // frame 1. Frame 0 is left for the next render.
    for (std::size_t k = 1; k < 1000; ++k) ASSERT_FLOAT_EQ(out[0][k], file[0][1000 - k]) << k;
    EXPECT_EQ(completions, 0);
    // Frame 0 is the end point: the step past it ends the play.
    EXPECT_EQ(render(1)[0][0], 0.0F);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(unit->isPlaying());
}

TEST_F(DiskStreamerUnit, HalfRateFileMovesHalfAFramePerFrameInterpolated) {
    const auto file = rampChannels(1000, 1);
    load(writeFile(file, TWSettings::sampleRate() / 2), 1000);
    unit->start();
    // 1990 outputs reach file frame 994 and its neighbour 995, which keeps the end of the file out
    // of this test.
    const auto out = render(1990);
    for (std::size_t k = 0; k < 1990; ++k) {
        const std::size_t i = k / 2;
        // Even outputs fall on a file frame, odd ones midway between two: output 3 lies between
        // frames 1 and 2, so 0.001 and 0.002 give 0.0015.
        const float expected = k % 2 == 0 ? file[0][i] : file[0][i] + (file[0][i + 1] - file[0][i]) * 0.5F;
        ASSERT_NEAR(out[0][k], expected, 1e-6F) << k;
    }
}

TEST_F(DiskStreamerUnit, TemporaryEndPointHoldsForOnePlay) {
    const auto file = rampChannels(1000, 1);
    load(writeFile(file, TWSettings::sampleRate()), 1000);
    // Frames 0 to 499 sound, and output 500 is the silent frame that completes the play.
    unit->setTempEndPoint(500);
    unit->start();
    auto out = render(501);
    EXPECT_FLOAT_EQ(out[0][499], file[0][499]);
    EXPECT_EQ(out[0][500], 0.0F);
    EXPECT_EQ(completions, 1);
    // No point is set again here: the second play reaches 1000 because the temporary end was used
    // up by the first.
    unit->start();
    out = render(1001);
    EXPECT_FLOAT_EQ(out[0][999], file[0][999]);
    EXPECT_EQ(completions, 2);
}

TEST_F(DiskStreamerUnit, StereoFileCountsFramesAndLoopsOverAllOfIt) {
    const auto file = rampChannels(1000, 2);
    load(writeFile(file, TWSettings::sampleRate()), 1000);
    unit->setLoop(true);
    unit->start();
    auto out = render(500);
    // The position is a fraction of the range: 500 of 1000 frames. Counting the 2000 interleaved
    // samples instead would give 0.25.
    EXPECT_NEAR(unit->position(), 0.5, 1e-9);
    // With the 500 frames before, this makes 3000, three whole passes, so both seams at 1000 and
    // 2000 are compared in both channels.
    const auto rest = render(2500);
    out[0].insert(out[0].end(), rest[0].begin(), rest[0].end());
    out[1].insert(out[1].end(), rest[1].begin(), rest[1].end());
    for (std::size_t f = 0; f < 3000; ++f) {
        ASSERT_FLOAT_EQ(out[0][f], file[0][f % 1000]) << f;
        ASSERT_FLOAT_EQ(out[1][f], file[1][f % 1000]) << f;
    }
}

TEST_F(DiskStreamerUnit, ReaderKeepsAheadInBothDirectionsAcrossBlocks) {
    // Several blocks of the cache, played forwards at 1.5 and backwards at 1.5 from a seek.
    const std::size_t frames = TWDiskStreamCache::kBlockFrames * 40 + 123;
    const auto file = rampChannels(frames, 2);
    load(writeFile(file, TWSettings::sampleRate()), static_cast<float>(frames));
    for (const double rate : {1.5, -1.5}) {
        SCOPED_TRACE(rate);
        unit->setRate(rate);
        unit->start();
        // Running down begins at the last real frame, frames - 1, since the end point itself is
        // already past the file.
        const double from = rate > 0 ? 0.0 : static_cast<double>(frames - 1);
        unit->seekTo(from);
        // At a rate of 1.5 this covers about 90000 file frames. The file has to be longer than
        // that, or the expected index would leave the array in either direction.
        const std::size_t n = 60000;
        const auto out = render(n, 512);
        for (std::size_t k = 0; k < n; ++k) {
            // At 1.5, output 3 is at 4.5: half of frame 4 and half of frame 5. Running down, floor
            // still picks the lower frame, so the weight t is always towards i + 1.
            const double x = from + rate * static_cast<double>(k);
            const auto i = static_cast<std::size_t>(std::floor(x));
            const float t = static_cast<float>(x - std::floor(x));
            for (std::size_t c = 0; c < 2; ++c) {
                // Reached past the end by the first backward output alone, where t is 0 and the
                // value drops out; the test keeps the index inside the array.
                const float next = i + 1 < frames ? file[c][i + 1] : 0.0F;
                ASSERT_NEAR(out[c][k], file[c][i] + (next - file[c][i]) * t, 1e-5F) << k;
            }
        }
    }
    EXPECT_EQ(unit->kernel().underruns(), 0U);
}

TEST_F(DiskStreamerUnit, WithoutWaitingEveryFrameIsTheFileOrACountedSilence) {
    const std::size_t frames = TWDiskStreamCache::kBlockFrames * 64;
    auto file = rampChannels(frames, 1);
    for (float& x : file[0]) x += 1.0F; // never 0, so silence is seen
    load(writeFile(file, TWSettings::sampleRate()), static_cast<float>(frames));
    // A whole rate from a whole frame lands on file frames, so the output can be compared without
    // interpolation.
    unit->setRate(3);
    unit->start();
    unit->seekTo(static_cast<double>(frames) / 2);
    // From the middle at three frames a step, this stops about 192 frames short of the end. The
    // play can't complete, so a zero in the output can only be an underrun.
    const auto out = render(frames / 6 - 64, 256, false);
    std::size_t silentCycles = 0;
    // Every cycle rendered, the last (shorter) one too: an underrun there counts as well.
    for (std::size_t begin = 0; begin < out[0].size(); begin += 256) {
        bool silent = false;
        for (std::size_t k = begin; k < std::min(begin + 256, out[0].size()); ++k) {
            const std::size_t i = frames / 2 + 3 * k;
            if (out[0][k] == 0.0F) {
                silent = true;
            } else {
                ASSERT_FLOAT_EQ(out[0][k], file[0][i]) << k;
            }
        }
        silentCycles += silent ? 1 : 0;
    }
    // A cycle counts once however many of its frames are silent.
    EXPECT_EQ(unit->kernel().underruns(), silentCycles);
}

TEST_F(DiskStreamerUnit, HostileFilesAndValuesPlaySilenceOrKeepThePrevious) {
    const auto good = writeFile(rampChannels(1000, 1), TWSettings::sampleRate());
    const auto six = writeFile(rampChannels(100, 6), TWSettings::sampleRate());
    // A header claiming far more frames than the file holds.
    const auto cut = writeFile(rampChannels(50000, 2), TWSettings::sampleRate());
    // The header still promises 50000 stereo frames, 400000 bytes of samples, while fewer than
    // 2500 frames remain.
    std::filesystem::resize_file(cut, 20000);
    const auto fifo = folder_ / "fifo.wav";
    // Opening a FIFO for reading normally blocks until there is a writer, and none comes here, so
    // a load that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto garbage = folder_ / "garbage.wav";
    std::ofstream(garbage) << "RIFF\xff\xff\xff\x7fWAVEfmt junk";

    for (const auto& path : {six, fifo, garbage, folder_ / "missing.wav"}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(unit->loadFile(path.string()).opened);
        // The range and the start give a running play over no data, so the silence below doesn't
        // come from an idle unit.
        unit->setEndPoint(1000);
        unit->start();
        const auto out = render(300);
        for (float x : out[0]) ASSERT_EQ(x, 0.0F);
    }
    ASSERT_TRUE(unit->loadFile(cut.string()).opened);
    // The end point follows the header's claim, which sends the play far past the data that is
    // really there.
    unit->setEndPoint(50000);
    unit->start();
    const auto cutOut = render(50001, 4096);
    for (float x : cutOut[0]) ASSERT_TRUE(std::isfinite(x));

    load(good, 1000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values that are not finite must leave the earlier ones in place: the play below still runs
    // at rate 1 from frame 0 to 1000.
    unit->setVolume(nan);
    unit->setRate(std::numeric_limits<double>::infinity());
    unit->setEndPoint(nan);
    unit->seekTo(nan);
    unit->setVolume(1e30F);
    unit->start();
    const auto out = render(10);
    // Frame 0 of the ramp is 0 at any volume, so frame 1 is the first that shows it: 10 * 0.001 =
    // 0.01.
    EXPECT_FLOAT_EQ(out[0][1], 10.0F * rampChannels(1000, 1)[0][1]); // volume held at 10
    // This rate is finite and is taken: the first step leaps over the end point, so the play is
    // over within the 20 frames.
    unit->setRate(1e30);
    unit->start();
    const auto fast = render(20);
    for (float x : fast[0]) ASSERT_TRUE(std::isfinite(x));
    EXPECT_FALSE(unit->isPlaying());

    // Points far past any file are kept as whole frames within ±2^53.
    unit->setRate(1);
    unit->setStartPoint(-1e300);
    unit->setEndPoint(1e30);
    unit->setLoopEndPoint(std::numeric_limits<double>::max());
    unit->setTempStartPoint(-std::numeric_limits<double>::infinity());
    // The limit is 2^53 because a double holds every whole number up to there, so a point at the
    // limit is still an exact frame.
    EXPECT_EQ(unit->kernel().startPoint(), -TWRangePlayer::kMaximumPoint);
    EXPECT_EQ(unit->kernel().endPoint(), TWRangePlayer::kMaximumPoint);
    EXPECT_EQ(unit->kernel().loopEndPoint(), TWRangePlayer::kMaximumPoint);
    unit->start();
    // Twenty steps from about -2^53 stay far before frame 0, where there is nothing to read.
    const auto far = render(20);
    for (float x : far[0]) ASSERT_EQ(x, 0.0F); // before the file
}

} // namespace disk_streamer_unit_test
