// Exports of a frame range into WAVE, AIFF or CAF files by name: the range, the refusals with their
// messages, the output names, and the frames written (read back with libsndfile).

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_export_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Dir = TWAudioFile::BaseDirectory;
using Format = TWAudioFile::ExportFormat;

struct Outcome {
    std::shared_ptr<TWAudioFile> file;
    std::optional<platform::Error> error;
    int calls = 0;
};

class AudioFileExport : public kxtest::FoldersTest {
protected:
    void SetUp() override {
        std::vector<float> ramp(1000);
        for (std::size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<float>(j) / 1024.0f;
        ramp_ = ramp;
        source_ = write("take.wav");
    }

    std::shared_ptr<TWAudioFile> write(const std::string& name) {
        const fs::path path = platform::Paths::temporary() / name;
        EXPECT_TRUE(kxtest::writeWav(path, Channels{ramp_}, 44100, 16));
        return std::make_shared<TWAudioFile>(path);
    }

    /// Exports and waits for the callback.
    static Outcome run(TWAudioFile& file, const std::string& name, Dir dir, Format format, std::int64_t from,
                       std::int64_t to) {
        std::promise<Outcome> done;
        file.exportAsynchronously(name, dir, format, from, to, [&](auto result, auto error) {
            done.set_value(Outcome{std::move(result), std::move(error), 1});
        });
        return done.get_future().get();
    }

    /// Exports expecting a refusal: the callback runs once, before the call returns.
    void expectRefused(TWAudioFile& file, const std::string& name, Dir dir, Format format, std::int64_t from,
                       std::int64_t to, const std::string& message) {
        capture.clear();
        Outcome outcome;
        file.exportAsynchronously(name, dir, format, from, to, [&](auto result, auto error) {
            outcome.file = std::move(result);
            outcome.error = std::move(error);
            ++outcome.calls;
        });
        EXPECT_EQ(outcome.calls, 1) << message;
        EXPECT_FALSE(outcome.file) << message;
        ASSERT_TRUE(outcome.error) << message;
        EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain") << message;
        EXPECT_EQ(outcome.error->code(), -3000) << message;
        if (!message.empty()) {
            EXPECT_TRUE(capture.contains(message)) << message;
        }
    }

    std::vector<float> ramp_;
    std::shared_ptr<TWAudioFile> source_;
    platform::LogCapture capture;
};

TEST_F(AudioFileExport, WritesExactlyTheRangeInTheSourcesSampleFormat) {
    const Outcome outcome = run(*source_, "cut", Dir::temp, Format::aif, 100, 200);
    ASSERT_TRUE(outcome.file) << (outcome.error ? outcome.error->description() : "");
    EXPECT_FALSE(outcome.file->isWritable());
    EXPECT_EQ(outcome.file->url(), platform::Paths::temporary() / "cut.aif");
    SF_INFO info{};
    SNDFILE* file = sf_open(outcome.file->url().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.frames, 100);
    std::vector<short> got(100);
    EXPECT_EQ(sf_readf_short(file, got.data(), 100), 100);
    sf_close(file);
    SF_INFO sourceInfo{};
    SNDFILE* sourceFile = sf_open(source_->url().c_str(), SFM_READ, &sourceInfo);
    ASSERT_NE(sourceFile, nullptr);
    std::vector<short> all(1000);
    EXPECT_EQ(sf_readf_short(sourceFile, all.data(), 1000), 1000);
    sf_close(sourceFile);
    EXPECT_EQ(got, std::vector<short>(all.begin() + 100, all.begin() + 200));

    struct Case {
        std::int64_t from, to, frames;
    };
    for (const Case& c : {Case{900, 0, 100}, Case{900, 5000, 100}, Case{-100, 200, 100}}) {
        const Outcome ranged = run(*source_, "range", Dir::documents, Format::wav, c.from, c.to);
        ASSERT_TRUE(ranged.file);
        EXPECT_EQ(ranged.file->samplesCount(), c.frames) << c.from << " " << c.to;
        EXPECT_EQ(ranged.file->url(), platform::Paths::documents() / "range.wav");
    }
    EXPECT_TRUE(capture.contains("Export: Output file already exists, trying to delete..."));
    EXPECT_TRUE(capture.contains("Export: Output file has been deleted"));
}

TEST_F(AudioFileExport, NamesTakeTheFormatsExtensionOnce) {
    EXPECT_EQ(run(*source_, "rec", Dir::temp, Format::caf, 0, 0).file->url().filename(), "rec.caf");
    EXPECT_EQ(run(*source_, "rec.caf", Dir::temp, Format::caf, 0, 0).file->url().filename(), "rec.caf");
    EXPECT_EQ(run(*source_, "rec.wav", Dir::temp, Format::aif, 0, 0).file->url().filename(), "rec.wav.aif");
    // custom: beside the source.
    const Outcome beside = run(*source_, "beside", Dir::custom, Format::wav, 0, 0);
    ASSERT_TRUE(beside.file);
    EXPECT_EQ(beside.file->url(), source_->directoryPath() / "beside.wav");
    EXPECT_EQ(beside.file->samplesCount(), 1000);
    EXPECT_TRUE(source_->currentExportSession());
    EXPECT_TRUE(source_->avAsset()->isReadable());
}

TEST_F(AudioFileExport, RefusalsCallBackOnceWithTheFileError) {
    const auto capitals = write("TAKE.WAV");
    EXPECT_TRUE(run(*capitals, "upper", Dir::temp, Format::wav, 0, 0).file) << "the extension is checked in lower case";
    const auto aiff = write("take.aiff");
    expectRefused(*aiff, "x", Dir::temp, Format::wav, 0, 0,
                  "ERROR: TWAudioFile \".aiff\" is not supported for export.");
    const auto m4a = write("x.m4a");
    expectRefused(*m4a, "x", Dir::temp, Format::wav, 0, 0, "ERROR TWAudioFile: cannot export from .m4a to .wav");
    const auto empty = write("empty.wav");
    {
        const fs::path path = platform::Paths::temporary() / "silence.wav";
        ASSERT_TRUE(kxtest::writeWav(path, Channels{{}}, 44100, 16));
        TWAudioFile silence(path);
        expectRefused(silence, "x", Dir::temp, Format::wav, 0, 0, "ERROR TWAudioFile export: In time must be less than Out time");
    }
    const std::int64_t ranges[][2] = {{300, 200}, {1000, 0}, {5000, 0}, {std::numeric_limits<std::int64_t>::min(), 0}};
    for (const auto& r : ranges) {
        expectRefused(*source_, "x", Dir::temp, Format::wav, r[0], r[1],
                      "ERROR TWAudioFile export: In time must be less than Out time");
    }
    expectRefused(*source_, "x", Dir::temp, Format::m4a, 0, 0, "ERROR export: cannot create AVAssetExportSession");
    expectRefused(*source_, "x", Dir::temp, Format::mp4, 0, 0, "ERROR export: cannot create AVAssetExportSession");
    expectRefused(*source_, "x", Dir::resources, Format::wav, 0, 0,
                  "ERROR export: cannot create a file in applications resources");
    // A name that would leave its folder deletes nothing there and writes nothing.
    std::ofstream(platform::Paths::temporary().parent_path() / "victim.wav") << "keep";
    for (const std::string& name : {std::string("../victim"), std::string("a/b"), std::string("nul\0x", 5)}) {
        expectRefused(*source_, name, Dir::temp, Format::wav, 0, 0, "");
    }
    EXPECT_TRUE(fs::exists(platform::Paths::temporary().parent_path() / "victim.wav"));
    fs::remove_all(platform::Paths::documents());
    expectRefused(*empty, "x", Dir::documents, Format::wav, 0, 0, "ERROR export: directory \"");
}

// With no temporary folder to be had, an export there calls back once with the folder's error
// instead of throwing at the caller.
TEST_F(AudioFileExport, NoTemporaryFolderCallsBackWithItsError) {
    const fs::path notAFolder = folders().root() / "not-a-folder";
    std::ofstream(notAFolder) << "a file";
    ::setenv("TMPDIR", notAFolder.c_str(), 1);
    platform::Paths::forget();
    Outcome outcome;
    EXPECT_NO_THROW(source_->exportAsynchronously("x", Dir::temp, Format::wav, 0, 0, [&](auto result, auto error) {
        outcome.file = std::move(result);
        outcome.error = std::move(error);
        ++outcome.calls;
    }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.file);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(outcome.error->code(), ENOTDIR);
}

} // namespace audio_file_export_test
