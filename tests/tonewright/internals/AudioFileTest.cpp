// Reading sound files: the on-disk and processing formats, the whole file as float lists, the
// peak level, and the errors of files that cannot be read.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <sndfile.h>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using Channels = std::vector<std::vector<float>>;

} // namespace

TEST(AudioFile, ReadsTheWholeFileAsFloatListsPerChannel) {
    const auto path = kxtest::temporaryPath("take", ".wav");
    kxtest::RemoveOnExit cleanup(path);
    // All of these values are multiples of 1/8, which 24-bit samples store exactly. That is why
    // the lists read back can be compared for equality, without a tolerance.
    const Channels written{{0.25f, -0.5f, 0.125f}, {0.5f, 0.0f, -0.25f}};
    ASSERT_TRUE(kxtest::writeWav(path, written, 48000, 24));

    TWAudioFile file(path);
    EXPECT_EQ(file.samplesCount(), 3);
    EXPECT_EQ(file.sampleRate(), 48000);
    EXPECT_EQ(file.channelCount(), 2u);
    EXPECT_DOUBLE_EQ(file.duration(), 3.0 / 48000);
    // The two formats differ on purpose: 24-bit samples on disk are reported as 32-bit integers,
    // while the processing format is the standard one that the float lists need.
    EXPECT_EQ(file.fileFormat().commonFormat(), platform::CommonFormat::PCMInt32);
    EXPECT_TRUE(file.processingFormat().isStandard());
    EXPECT_EQ(file.fileNamePlusExtension(), path.filename().string());
    EXPECT_EQ(file.fileExt(), "wav");
    EXPECT_EQ(file.fileName(), path.stem().string());

    const auto& data = file.floatChannelData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, written);
    // The largest magnitude in the file is 0.5, so the expected peak is 20·log10(0.5), about -6.02
    // dB.
    EXPECT_NEAR(file.maxLevel(), 20 * std::log10(0.5), 1e-5) << "the negative side counts";
    ASSERT_TRUE(file.pcmBuffer());
    EXPECT_EQ(file.pcmBuffer()->frameLength(), 3u);
}

TEST(AudioFile, IntegerProcessingFormatsAndSilence) {
    const auto path = kxtest::temporaryPath("ints", ".wav");
    kxtest::RemoveOnExit cleanup(path);
    ASSERT_TRUE(kxtest::writeWav(path, Channels{{0.5f, -0.5f, 0.0f, 0.25f}}, 44100, 16));

    TWAudioFile ints(path, platform::CommonFormat::PCMInt16, true);
    EXPECT_FALSE(ints.floatChannelData().has_value()) << "no float lists for an integer format";
    const auto& buffer = ints.pcmBuffer();
    ASSERT_TRUE(buffer);
    // A 16-bit sample is the float value times 32768, so 0.5 reads as 16384 and -0.5 as -16384.
    EXPECT_EQ(buffer->int16ChannelData()[0][0], 16384);
    EXPECT_EQ(buffer->int16ChannelData()[0][1], -16384);

    const auto zeros = kxtest::temporaryPath("zeros", ".wav");
    kxtest::RemoveOnExit zerosCleanup(zeros);
    ASSERT_TRUE(kxtest::writeWav(zeros, Channels{std::vector<float>(8, 0.0f)}, 44100, 16));
    // Silence has no finite level in decibels, since the logarithm of 0 is minus infinity. The
    // result is instead the smallest positive normal float, which is just above 0 and not a large
    // negative number.
    EXPECT_EQ(TWAudioFile(zeros).maxLevel(), std::numeric_limits<float>::min());

    const auto empty = kxtest::temporaryPath("empty", ".wav");
    kxtest::RemoveOnExit emptyCleanup(empty);
    // Two channels without frames. The level is the same as for silence, and the float lists are
    // still present: one empty list per channel, not a missing value.
    ASSERT_TRUE(kxtest::writeWav(empty, Channels{{}, {}}, 44100, 16));
    TWAudioFile emptyFile(empty);
    EXPECT_EQ(emptyFile.samplesCount(), 0);
    EXPECT_EQ(emptyFile.maxLevel(), std::numeric_limits<float>::min());
    ASSERT_TRUE(emptyFile.floatChannelData().has_value());
    EXPECT_EQ(emptyFile.floatChannelData()->size(), 2u);
}

TEST(AudioFile, UnreadableFilesAreReportedWithADescription) {
    const auto missing = kxtest::temporaryPath("missing", ".wav");
    const auto text = kxtest::temporaryPath("notes", ".wav");
    kxtest::RemoveOnExit cleanup(text);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading. The .wav extension does not help the file: its content
    // decides.
    std::ofstream(text) << "not a sound file";
    struct Case {
        std::filesystem::path path;
        std::int64_t code;
    };
    for (const Case& c : {Case{missing, platform::AudioFileStatus::FileNotFound},
                          Case{text, platform::AudioFileStatus::UnsupportedFileType}}) {
        try {
            TWAudioFile file(c.path);
            FAIL() << c.path << " opened";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
            EXPECT_EQ(error.code(), c.code);
            // The description has to name the file, so that a user can tell which one failed.
            EXPECT_NE(error.localizedDescription().find(c.path.filename().string()), std::string::npos);
        }
    }
}

// A header may claim far more frames than the file holds (a compressed file's total is not checked
// against its data): memory follows what is read, not the claim.
TEST(AudioFile, AHeadersClaimedLengthSizesNothing) {
    const auto path = kxtest::temporaryPath("claims", ".flac");
    kxtest::RemoveOnExit cleanup(path);
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<float> ramp(1000);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 2000.0f;
        sf_writef_float(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
        // Closing finishes the file on disk, which must happen before the header bytes are patched
        // below.
        sf_close(file);
    }
    {
        // The low 32 bits of the stream header's 36-bit total of samples: 2^28.
        std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
        // The marker and block header take 8 bytes, and 10 bytes of block and frame sizes follow.
        // The next 28 bits hold rate, channels and depth, so the total starts halfway through byte
        // 21 and its low 32 bits fill bytes 22 to 25, highest byte first.
        bytes.seekp(22);
        const char total[] = {0x10, 0x00, 0x00, 0x00};
        bytes.write(total, sizeof total);
    }
    TWAudioFile file(path);
    // The claim is believed as a length, 268,435,456 frames, yet the buffer below has room for
    // just the 1000 frames that were decoded.
    ASSERT_EQ(file.length(), std::int64_t{1} << 28);
    const auto& buffer = file.pcmBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 1000u);
    ASSERT_TRUE(file.floatChannelData().has_value());
    EXPECT_EQ(file.floatChannelData()->front().size(), 1000u);
    // The last ramp value is 0.4995. The tolerance is wider than one 16-bit step, which is about
    // 0.00003.
    EXPECT_NEAR(file.floatChannelData()->front()[999], 999.0f / 2000.0f, 1e-4);
}
