// URL assets and the pass-through export session: exact frame ranges into WAVE, AIFF and CAF in
// the source's sample format, checked with libsndfile and soxi; refusals and cancellation.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace asset_export_session_test {

namespace fs = std::filesystem;
using platform::AssetExportSession;
using platform::AssetExportSessionStatus;
using platform::MediaTime;
using platform::MediaTimeRange;
using platform::URLAsset;

// Frame f of channel c as a 32-bit integer of libsndfile's full scale, distinct everywhere and
// exact in every bit depth down to 8 (the top byte carries it).
int sourceInt(int f, int c) { return static_cast<int>(((f * 3 + c * 101) % 255) - 127) * (1 << 24); }

// Stores the sourceInt pattern in the given container and sample format. libsndfile scales the
// 32-bit values to the file's depth: frame 0 of channel 0 is -127 * 2^24, which a 16-bit file
// holds as -127 * 256 = -32512.
void writeSource(const fs::path& path, int format, int channels, int frames, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<int> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) samples.push_back(sourceInt(f, c));
    }
    sf_writef_int(file, samples.data(), frames);
    sf_close(file);
}

// A file's header and its interleaved samples, so frame f of channel c is at f * channels + c. The
// header starts zeroed because sf_open expects a format of 0 when it reads a file that describes
// itself.
struct Read {
    SF_INFO info{};
    std::vector<int> samples;
};

Read readInts(const fs::path& path) {
    Read read;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &read.info);
    if (file == nullptr) {
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded and
        // an empty result goes back, whose frame count of 0 stops callers that expect frames.
        ADD_FAILURE() << "cannot read " << path;
        return read;
    }
    read.samples.resize(static_cast<std::size_t>(read.info.frames * read.info.channels));
    sf_readf_int(file, read.samples.data(), read.info.frames);
    sf_close(file);
    return read;
}

// Keeps only the last line that soxi printed. With trailing newlines gone, a single line holds no
// '\n', so find_last_of gives npos, and npos + 1 wraps to 0 and returns the whole text.
std::string soxiLast(const std::string& option, const fs::path& path) {
    std::string text = kxtest::runProgram({"soxi", option, path.string()}).output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

// Runs the export and waits for its completion; the completion's thread is recorded.
struct Outcome {
    AssetExportSessionStatus status;
    std::optional<platform::Error> error;
    std::thread::id completionThread;
    // Completion calls counted when the outcome was taken; the tests expect exactly one, whether
    // the export succeeded or failed.
    int completions = 0;
};

// Turns the asynchronous export into a blocking call. Status and error are read only after the
// completion has signalled, so they describe the finished export.
Outcome runExport(const std::shared_ptr<AssetExportSession>& session) {
    std::promise<std::thread::id> done;
    auto finished = done.get_future();
    // Shared with the callback, so that the counter outlives this function if the completion is
    // called again later.
    auto calls = std::make_shared<std::atomic<int>>(0);
    session->exportAsynchronously([&done, calls] {
        // Only the first call may fulfil the promise, since a second set_value would throw on the
        // export's thread; further calls are just counted.
        if (calls->fetch_add(1) == 0) done.set_value(std::this_thread::get_id());
    });
    // A limit of 60 s turns an export that never completes into a test failure instead of a hang.
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the export never completed";
        return {session->status(), session->error(), {}, calls->load()};
    }
    const std::thread::id thread = finished.get();
    return {session->status(), session->error(), thread, calls->load()};
}

// Gives the tests paths under the temporary folder and sessions that are ready to export.
class AssetExportSessionTest : public kxtest::FoldersTest {
protected:
    fs::path path(const std::string& name) { return platform::Paths::temporary() / name; }

    std::shared_ptr<AssetExportSession> session(const fs::path& source, const fs::path& output, const char* fileType) {
        auto made = AssetExportSession::make(URLAsset::make(source), platform::AssetExportPreset::Passthrough);
        // A refused session is passed on as null, so the caller has to check before using it.
        if (made == nullptr) return nullptr;
        made->setOutputURL(output);
        made->setOutputFileType(fileType);
        return made;
    }
};

TEST_F(AssetExportSessionTest, URLAssetsHaveDurationAndOneAudioTrackWhenReadable) {
    writeSource(path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050);
    auto asset = URLAsset::make(path("src.wav"));
    ASSERT_TRUE(asset->isReadable());
    // The duration is a frame count over the sample rate: 22050 / 44100 is 0.5 s.
    EXPECT_EQ(asset->duration(), MediaTime::make(22050, 44100));
    EXPECT_DOUBLE_EQ(asset->duration().seconds(), 0.5);
    const auto tracks = asset->tracks(platform::MediaType::Audio);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].format.channelCount(), 2u);
    EXPECT_EQ(tracks[0].frames, 22050);
    EXPECT_EQ(tracks[0].url, path("src.wav"));
    // The file holds audio only, so asking for another media type gives an empty list and not an
    // error.
    EXPECT_TRUE(asset->tracks("vide").empty());

    std::ofstream(path("song.m4a")) << "ftypM4A not audio this system reads";
    for (const fs::path& unreadable : {path("song.m4a"), path("missing.wav")}) {
        // Making an asset from a bad or missing file still gives an object; the problem shows only
        // in isReadable, the empty track list and the zero duration.
        auto none = URLAsset::make(unreadable);
        EXPECT_FALSE(none->isReadable());
        EXPECT_TRUE(none->tracks().empty());
        EXPECT_EQ(none->duration().seconds(), 0.0);
        EXPECT_EQ(AssetExportSession::make(none, platform::AssetExportPreset::Passthrough), nullptr);
    }
    // The M4A preset and unknown presets give no session.
    EXPECT_EQ(AssetExportSession::make(asset, platform::AssetExportPreset::AppleM4A), nullptr);
    EXPECT_EQ(AssetExportSession::make(asset, "AVAssetExportPresetHighestQuality"), nullptr);
    // A null asset is refused with a null session, not with an exception.
    EXPECT_EQ(AssetExportSession::make(nullptr, platform::AssetExportPreset::Passthrough), nullptr);
}

TEST_F(AssetExportSessionTest, PassThroughCopiesTheExactRangeInTheSourceFormat) {
    struct Case {
        const char* source;
        int sourceFormat;
        const char* output;
        const char* fileType;
        // Container and sample format only; byte order is masked out before the comparison.
        int outputFormat; // as libsndfile reads it back
        const char* soxiEncoding;
        const char* soxiBits;
    };
    // Each row changes the container but keeps the sample format. The 8-bit row also changes
    // representation: WAVE stores such samples unsigned and AIFF signed, so the bytes differ
    // although the sample values must stay equal.
    const Case cases[] = {
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "s16.aif", platform::FileType::AIFF,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "Signed Integer PCM", "16"},
        {"s24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "s24.caf", platform::FileType::CoreAudioFormat,
         SF_FORMAT_CAF | SF_FORMAT_PCM_24, "Signed Integer PCM", "24"},
        {"f32.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, "f32.wav", platform::FileType::WAVE,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT, "Floating Point PCM", "32"},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "s8.aif", platform::FileType::AIFF,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "Signed Integer PCM", "8"},
        {"s32.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, "s32.wav", platform::FileType::WAVE,
         SF_FORMAT_WAV | SF_FORMAT_PCM_32, "Signed Integer PCM", "32"},
        {"f64.aif", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, "f64.caf", platform::FileType::CoreAudioFormat,
         SF_FORMAT_CAF | SF_FORMAT_DOUBLE, "Floating Point PCM", "64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        writeSource(path(c.source), c.sourceFormat, 2, 1000);
        auto export_ = session(path(c.source), path(c.output), c.fileType);
        ASSERT_NE(export_, nullptr);
        // The end is exclusive: times 100 to 200 at 44100 give the 100 source frames 100 to 199.
        export_->setTimeRange(MediaTimeRange::fromTimeToTime(MediaTime::make(100, 44100), MediaTime::make(200, 44100)));
        const Outcome outcome = runExport(export_);
        EXPECT_EQ(outcome.status, AssetExportSessionStatus::Completed);
        EXPECT_FALSE(outcome.error.has_value());
        EXPECT_EQ(outcome.completions, 1);
        // The completion must arrive on another thread than the one that started the export.
        EXPECT_NE(outcome.completionThread, std::this_thread::get_id());
        const Read read = readInts(path(c.output));
        // The masks drop the endianness bits, so only the container and the sample format are
        // compared.
        EXPECT_EQ(read.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.outputFormat);
        EXPECT_EQ(read.info.samplerate, 44100);
        ASSERT_EQ(read.info.frames, 100);
        for (int f = 0; f < 100; ++f) {
            for (int ch = 0; ch < 2; ++ch) {
                // Output frame 0 must be source frame 100. Comparing integers for equality catches
                // a shift by one frame as well as dithering or rescaling. ASSERT stops at the
                // first difference instead of reporting each sample.
                ASSERT_EQ(read.samples[f * 2 + ch], sourceInt(100 + f, ch)) << "frame " << f << " channel " << ch;
            }
        }
        EXPECT_EQ(soxiLast("-e", path(c.output)), c.soxiEncoding);
        EXPECT_EQ(soxiLast("-b", path(c.output)), c.soxiBits);
        // soxi counts the frames independently of libsndfile, which wrote the source and reads the
        // copy.
        EXPECT_EQ(soxiLast("-s", path(c.output)), "100");
    }
    // 16-bit AIFF is big-endian on disk.
    SF_INFO info{};
    SNDFILE* file = sf_open(path("s16.aif").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // The command tells whether the data's byte order differs from the host's, so true means
    // big-endian on a little-endian machine.
    EXPECT_TRUE(sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0));
    sf_close(file);
}

TEST_F(AssetExportSessionTest, RangesAreClippedToTheFileAndDefaultToAllOfIt) {
    writeSource(path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000);
    struct Case {
        const char* output;
        // Start and duration, not start and end; without a value the session keeps its default
        // range.
        std::optional<MediaTimeRange> range;
        int first;
        int frames;
    };
    // The file has 1000 frames. Starting at 900 for 5000 frames leaves 100. In milliseconds, 10 is
    // frame 441, and 5 more are 220.5 frames, expected as 221. A start of -50 moves to 0 while the
    // duration of 10 stays whole. The huge values must clamp to the file's end without
    // overflowing, leaving 0 frames.
    const Case cases[] = {
        {"all.wav", std::nullopt, 0, 1000},
        {"past.wav", MediaTimeRange{MediaTime::make(900, 44100), MediaTime::make(5000, 44100)}, 900, 100},
        {"seconds.wav", MediaTimeRange{MediaTime::make(10, 1000), MediaTime::make(5, 1000)}, 441, 221},
        {"before.wav", MediaTimeRange{MediaTime::make(-50, 44100), MediaTime::make(10, 44100)}, 0, 10},
        {"huge.wav", MediaTimeRange{MediaTime::make(INT64_MAX, 1), MediaTime::make(INT64_MAX, 1)}, 1000, 0},
        {"empty.wav", MediaTimeRange{MediaTime::make(300, 44100), MediaTime::make(0, 44100)}, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto export_ = session(path("src.wav"), path(c.output), platform::FileType::WAVE);
        if (c.range) export_->setTimeRange(*c.range);
        // Ranges without any frames complete too, and the file they leave must open as a valid
        // WAVE file.
        EXPECT_EQ(runExport(export_).status, AssetExportSessionStatus::Completed);
        const Read read = readInts(path(c.output));
        // Checked with ASSERT because the loop below indexes the samples up to this count.
        ASSERT_EQ(read.info.frames, c.frames);
        for (int f = 0; f < c.frames; ++f) ASSERT_EQ(read.samples[f], sourceInt(c.first + f, 0)) << f;
    }
}

TEST_F(AssetExportSessionTest, FailuresReportAnErrorAndLeaveNoFile) {
    // The same short material twice, once as linear PCM and once compressed, so that the FLAC case
    // differs from a valid export in its source encoding alone.
    writeSource(path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100);
    writeSource(path("src.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 100);
    std::ofstream(path("taken.wav")) << "keep me";
    struct Case {
        const char* what;
        fs::path source;
        fs::path output;
        std::string fileType;
        std::optional<MediaTimeRange> range;
        std::int64_t code;
    };
    // Each row breaks one condition of a valid export. In the invalid range the start has a
    // timescale of 0, so it names no time at all; the negative duration is built from valid times.
    const Case cases[] = {
        {"output exists", path("src.wav"), path("taken.wav"), platform::FileType::WAVE, {},
         platform::AVError::FileAlreadyExists},
        {"M4A file type", path("src.wav"), path("out.m4a"), platform::FileType::AppleM4A, {},
         platform::AVError::FileFormatNotRecognized},
        {"no file type", path("src.wav"), path("out.wav"), "", {}, platform::AVError::FileFormatNotRecognized},
        {"no output", path("src.wav"), fs::path(), platform::FileType::WAVE, {}, platform::AVError::ExportFailed},
        {"missing folder", path("src.wav"), path("missing/out.wav"), platform::FileType::WAVE, {},
         platform::AVError::ExportFailed},
        {"invalid range", path("src.wav"), path("out.wav"), platform::FileType::WAVE,
         MediaTimeRange{MediaTime::make(0, 0), MediaTime::make(10, 44100)}, platform::AVError::ExportFailed},
        {"negative duration", path("src.wav"), path("out.wav"), platform::FileType::WAVE,
         MediaTimeRange{MediaTime::make(10, 44100), MediaTime::make(-10, 44100)}, platform::AVError::ExportFailed},
        {"compressed source", path("src.flac"), path("out.wav"), platform::FileType::WAVE, {},
         platform::AVError::OperationNotSupportedForAsset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto export_ = session(c.source, c.output, c.fileType.c_str());
        // The bad settings do not stop a session from being made; they must surface through the
        // export's status and error.
        ASSERT_NE(export_, nullptr);
        if (c.range) export_->setTimeRange(*c.range);
        const Outcome outcome = runExport(export_);
        EXPECT_EQ(outcome.status, AssetExportSessionStatus::Failed);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain(), platform::kAVFoundationErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
        // A failed export still calls its completion, and only once, so a caller waiting for it is
        // released.
        EXPECT_EQ(outcome.completions, 1);
        // taken.wav existed before the export, so it is checked for its old content below and not
        // for absence.
        if (c.output != path("taken.wav")) {
            EXPECT_FALSE(fs::exists(c.output));
        }
    }
    EXPECT_EQ(kxtest::readText(path("taken.wav")), "keep me");
    auto twice = session(path("src.wav"), path("twice.wav"), platform::FileType::WAVE);
    std::promise<void> done;
    auto finished = done.get_future();
    twice->exportAsynchronously([&done] { done.set_value(); });
    // The second start is refused in the calling thread with an exception, and the first export
    // must still complete.
    EXPECT_THROW(twice->exportAsynchronously(nullptr), std::logic_error);
    // Waiting here also keeps the promise alive until the first export has used it.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST_F(AssetExportSessionTest, CancelledBeforeItRunsWritesNothing) {
    writeSource(path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100000);
    auto export_ = session(path("src.wav"), path("out.caf"), platform::FileType::CoreAudioFormat);
    // The cancel comes before the start and must be remembered. The later export then still runs
    // its completion, but ends as Cancelled with an error and without creating the output.
    export_->cancelExport();
    const Outcome outcome = runExport(export_);
    EXPECT_EQ(outcome.status, AssetExportSessionStatus::Cancelled);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code(), platform::AVError::Cancelled);
    EXPECT_FALSE(fs::exists(path("out.caf")));
}

TEST_F(AssetExportSessionTest, TheSessionMayBeReleasedWhileItRuns) {
    writeSource(path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 50000);
    // The promise lives outside the inner block because the completion uses it after the session's
    // handle is gone.
    std::promise<void> done;
    auto finished = done.get_future();
    {
        auto export_ = session(path("src.wav"), path("out.wav"), platform::FileType::WAVE);
        // The test's only reference ends with this block while the export may still be running, so
        // the running export has to keep the session alive by itself.
        export_->exportAsynchronously([&done] { done.set_value(); });
    }
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The completion runs before the session's thread lets it go: wait for the file instead.
    EXPECT_EQ(readInts(path("out.wav")).info.frames, 50000);
}

} // namespace asset_export_session_test
