// Writing sound files: the container from the extension, linear PCM data from the settings
// dictionary, read back with libsndfile and described by soxi.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_write_test {

namespace fs = std::filesystem;
using platform::AudioFile;
using platform::AudioFormat;
using platform::AudioFormatSettings;
using platform::CommonFormat;
using platform::PCMBuffer;

// Builds the dictionary that openForWriting takes. Nothing is checked here, and counts are signed
// 64-bit, so the refusal tests can pass zero, negative or oversized values straight through.
AudioFormatSettings pcmSettings(double rate, std::int64_t channels, std::int64_t bits, bool isFloat,
                                std::optional<bool> bigEndian = std::nullopt) {
    AudioFormatSettings settings{{platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::LinearPCM}},
                                 {platform::kSampleRateKey, rate},
                                 {platform::kNumberOfChannelsKey, channels},
                                 {platform::kLinearPCMBitDepthKey, bits},
                                 {platform::kLinearPCMIsFloatKey, isFloat},
                                 {platform::kLinearPCMIsNonInterleavedKey, false}};
    // Without a value the key is left out altogether, which is a different input from an explicit
    // false; both occur in the tables below.
    if (bigEndian) settings.set(platform::kLinearPCMIsBigEndianKey, *bigEndian);
    return settings;
}

// Channel c of frame f: distinct per channel, spanning both signs.
float sampleAt(std::uint32_t f, std::uint32_t c) { return static_cast<float>(std::sin(0.05 * f + c) * 0.9); }

// Needs a non-interleaved float format, since each channel is filled through its own pointer.
// Frames are numbered from 0 in every buffer, so writing the same buffer repeatedly gives a signal
// that repeats with its length.
std::shared_ptr<PCMBuffer> testBuffer(const AudioFormat& format, std::uint32_t frames) {
    auto buffer = PCMBuffer::make(format, frames);
    for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
        for (std::uint32_t f = 0; f < frames; ++f) buffer->floatChannelData()[c][f] = sampleAt(f, c);
    }
    // The capacity given to make() is not the number of valid frames; the length set here is what
    // a writer takes from the buffer.
    buffer->setFrameLength(frames);
    return buffer;
}

// What libsndfile alone makes of a file, so the checks do not lean on the reading side of
// AudioFile.
struct SoundFile {
    SF_INFO info{};
    std::vector<double> samples; // interleaved, as libsndfile normalises them
};

// If the file cannot be opened, the failure is recorded and an empty result returned. ASSERT
// macros cannot be used here, because they need a function returning void.
SoundFile readBack(const fs::path& path) {
    SoundFile file;
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &file.info);
    if (handle == nullptr) {
        ADD_FAILURE() << "libsndfile cannot read " << path << ": " << sf_strerror(nullptr);
        return file;
    }
    // Frames times channels, as the samples are interleaved: 300 stereo frames need 600 values.
    file.samples.resize(static_cast<std::size_t>(file.info.frames * file.info.channels));
    // Integer data arrives scaled to the range from -1 to 1, so a 16-bit -32768 reads as -1.0 and
    // can be compared with the float source.
    sf_readf_double(handle, file.samples.data(), file.info.frames);
    sf_close(handle);
    return file;
}

// Asks soxi for one property of the file, such as "-t" for its type or "-b" for its bits, and
// returns the answer as text without its line end.
std::string soxi(const std::string& option, const fs::path& path) {
    const kxtest::ProgramResult result = kxtest::runProgram({"soxi", option, path.string()});
    // Trailing line ends go first, or the last line would be empty. When the output is a single
    // line, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole text.
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The answer is the last line; warnings (a float WAVE's short fmt chunk) come before it.
    return text.substr(text.find_last_of('\n') + 1);
}

// Gives each test file names in the temporary folder. Only the name is built, so a test can check
// that a refused open left nothing behind.
class AudioFileWriteTest : public kxtest::FoldersTest {
protected:
    fs::path path(const std::string& name) { return platform::Paths::temporary() / name; }
};

// One row pairs the settings passed to the writer with what two independent readers, libsndfile
// and soxi, must report about the result.
struct WriteCase {
    const char* name;
    std::int64_t bits;
    bool isFloat;
    // Empty leaves the byte order out of the settings, and the writer has to choose it.
    std::optional<bool> bigEndian;
    int container;  // libsndfile's reading of the file
    int data;
    int endian;     // SF_ENDIAN_FILE: not checked
    const char* soxiType;
    const char* soxiEncoding;
};

TEST_F(AudioFileWriteTest, ContainerFromTheExtensionAndDataFromTheSettings) {
    // The rows mix upper and lower case in the extensions, which must not matter. Eight bits are
    // unsigned in WAVE but signed in AIFF, and a float AIFF is reported by soxi as "aifc" although
    // libsndfile still calls its container AIFF.
    const WriteCase cases[] = {
        {"u8.wav", 8, false, {}, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, SF_ENDIAN_FILE, "wav", "Unsigned Integer PCM"},
        {"s16.WAV", 16, false, false, SF_FORMAT_WAV, SF_FORMAT_PCM_16, SF_ENDIAN_FILE, "wav", "Signed Integer PCM"},
        {"s24.wav", 24, false, {}, SF_FORMAT_WAV, SF_FORMAT_PCM_24, SF_ENDIAN_FILE, "wav", "Signed Integer PCM"},
        {"f64.wav", 64, true, {}, SF_FORMAT_WAV, SF_FORMAT_DOUBLE, SF_ENDIAN_FILE, "wav", "Floating Point PCM"},
        {"s8.aif", 8, false, true, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, SF_ENDIAN_FILE, "aiff", "Signed Integer PCM"},
        {"s16.aiff", 16, false, true, SF_FORMAT_AIFF, SF_FORMAT_PCM_16, SF_ENDIAN_FILE, "aiff", "Signed Integer PCM"},
        {"s32.aifc", 32, false, true, SF_FORMAT_AIFF, SF_FORMAT_PCM_32, SF_ENDIAN_FILE, "aiff", "Signed Integer PCM"},
        {"f32.aif", 32, true, true, SF_FORMAT_AIFF, SF_FORMAT_FLOAT, SF_ENDIAN_FILE, "aifc", "Floating Point PCM"},
        {"s16le.caf", 16, false, false, SF_FORMAT_CAF, SF_FORMAT_PCM_16, SF_ENDIAN_LITTLE, "caf", "Signed Integer PCM"},
        {"s24be.caf", 24, false, true, SF_FORMAT_CAF, SF_FORMAT_PCM_24, SF_ENDIAN_BIG, "caf", "Signed Integer PCM"},
        {"f32.Caf", 32, true, false, SF_FORMAT_CAF, SF_FORMAT_FLOAT, SF_ENDIAN_LITTLE, "caf", "Floating Point PCM"},
    };
    constexpr std::uint32_t kFrames = 300;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = path(c.name);
        {
            // The writer lives in its own block, so it is destroyed, and the file finished, before
            // anything reads it back.
            auto writer = AudioFile::openForWriting(file, pcmSettings(44100, 2, c.bits, c.isFloat, c.bigEndian));
            ASSERT_TRUE(writer->isWritable());
            // Without a requested processing format, buffers are standard float whatever the bit
            // depth on disk.
            EXPECT_EQ(writer->processingFormat(), AudioFormat::standard(44100, 2));
            auto buffer = testBuffer(writer->processingFormat(), 100);
            // Three writes of one buffer must append: 3 × 100 = 300 frames, with the signal
            // starting again every 100.
            for (int i = 0; i < 3; ++i) writer->write(*buffer);
            EXPECT_EQ(writer->length(), kFrames);
        }
        const SoundFile back = readBack(file);
        EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ(back.info.format & SF_FORMAT_SUBMASK, c.data);
        // Only the CAF rows name an order, as that container can hold either. The other rows carry
        // SF_ENDIAN_FILE and skip the check.
        if (c.endian != SF_ENDIAN_FILE) {
            SF_INFO info{};
            SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
            ASSERT_NE(handle, nullptr);
            // The command tells whether the file's order differs from the processor's, so
            // comparing it with big endian holds on a little-endian machine.
            EXPECT_EQ(sf_command(handle, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0,
                      c.endian == SF_ENDIAN_BIG) << "data byte order";
            sf_close(handle);
        }
        EXPECT_EQ(back.info.samplerate, 44100);
        EXPECT_EQ(back.info.channels, 2);
        ASSERT_EQ(back.info.frames, kFrames);
        // One quantisation step of the bit depth (floats: exact).
        const double step = c.isFloat ? 1e-7 : 1.0 / std::ldexp(1.0, static_cast<int>(c.bits) - 1);
        // The allowed error follows the depth: 1/128 for 8 bits, 1/32768 for 16. The source index
        // is f % 100 because the same 100 frames were written three times.
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                ASSERT_NEAR(back.samples[f * 2 + ch], sampleAt(f % 100, ch), step) << "frame " << f << " channel " << ch;
            }
        }
        // soxi reads the header by itself, so type, encoding, depth, length and channels are
        // confirmed a second time.
        EXPECT_EQ(soxi("-t", file), c.soxiType);
        EXPECT_EQ(soxi("-e", file), c.soxiEncoding);
        EXPECT_EQ(soxi("-b", file), std::to_string(c.bits));
        EXPECT_EQ(soxi("-s", file), std::to_string(kFrames));
        EXPECT_EQ(soxi("-c", file), "2");
    }
}

TEST_F(AudioFileWriteTest, IntegerProcessingFormatsAndInterleavedBuffers) {
    const fs::path file = path("ints.wav");
    {
        // The processing format is given here: 16-bit integers, interleaved. Samples then reach a
        // 16-bit file with their exact values, the two extremes included.
        auto writer = AudioFile::openForWriting(file, pcmSettings(48000, 2, 16, false), CommonFormat::PCMInt16, true);
        EXPECT_EQ(writer->processingFormat(), AudioFormat(CommonFormat::PCMInt16, 48000, 2, true));
        auto buffer = PCMBuffer::make(writer->processingFormat(), 4);
        const std::int16_t samples[] = {1, -1, 32767, -32768, 1000, -1000, 0, 12345};
        // In an interleaved buffer the first channel pointer covers all channels, so the eight
        // values are four stereo frames copied in one go.
        std::copy(std::begin(samples), std::end(samples), buffer->int16ChannelData()[0]);
        buffer->setFrameLength(4);
        writer->write(*buffer);
    }
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    std::vector<short> back(8);
    // Reading 16-bit data as short involves no scaling, which allows exact comparison.
    EXPECT_EQ(sf_readf_short(handle, back.data(), 4), 4);
    sf_close(handle);
    EXPECT_EQ(back, (std::vector<short>{1, -1, 32767, -32768, 1000, -1000, 0, 12345}));

    const fs::path wide = path("ints.caf");
    {
        // The largest 32-bit integer cannot pass through a 32-bit float, which would round it up
        // to 2^31. Getting it back exactly shows that the integers are not converted on the way.
        auto writer = AudioFile::openForWriting(wide, pcmSettings(48000, 1, 32, false), CommonFormat::PCMInt32);
        auto buffer = PCMBuffer::make(writer->processingFormat(), 3);
        buffer->int32ChannelData()[0][0] = std::numeric_limits<std::int32_t>::min();
        buffer->int32ChannelData()[0][1] = 7;
        buffer->int32ChannelData()[0][2] = std::numeric_limits<std::int32_t>::max();
        buffer->setFrameLength(3);
        writer->write(*buffer);
    }
    handle = sf_open(wide.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    std::vector<int> ints(3);
    EXPECT_EQ(sf_readf_int(handle, ints.data(), 3), 3);
    sf_close(handle);
    EXPECT_EQ(ints, (std::vector<int>{std::numeric_limits<int>::min(), 7, std::numeric_limits<int>::max()}));
}

TEST_F(AudioFileWriteTest, OutOfRangeAndNonFiniteSamplesAreClippedOrZeroed) {
    const fs::path file = path("hot.wav");
    {
        // The file holds 16-bit integers while the buffer is float, so every sample goes through
        // the conversion under test.
        auto writer = AudioFile::openForWriting(file, pcmSettings(48000, 1, 16, false));
        auto buffer = PCMBuffer::make(writer->processingFormat(), 5);
        float* samples = buffer->floatChannelData()[0];
        samples[0] = 1.5f;
        samples[1] = -3.0f;
        samples[2] = std::numeric_limits<float>::quiet_NaN();
        samples[3] = std::numeric_limits<float>::infinity();
        samples[4] = 1e30f;
        buffer->setFrameLength(5);
        writer->write(*buffer);
    }
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    std::vector<short> back(5);
    EXPECT_EQ(sf_readf_short(handle, back.data(), 5), 5);
    sf_close(handle);
    // Finite values beyond full scale stop at the nearest limit, even 1e30. NaN and infinity are
    // not clipped but become 0, so infinity ends as silence and not as 32767.
    EXPECT_EQ(back, (std::vector<short>{32767, -32768, 0, 0, 32767}));

    const fs::path floats = path("hot.caf");
    {
        // A float file could store these values, yet they must be zeroed there too.
        auto writer = AudioFile::openForWriting(floats, pcmSettings(48000, 1, 32, true));
        auto buffer = PCMBuffer::make(writer->processingFormat(), 2);
        buffer->floatChannelData()[0][0] = -std::numeric_limits<float>::infinity();
        buffer->floatChannelData()[0][1] = std::numeric_limits<float>::quiet_NaN();
        buffer->setFrameLength(2);
        writer->write(*buffer);
    }
    EXPECT_EQ(readBack(floats).samples, (std::vector<double>{0.0, 0.0}));
}

TEST_F(AudioFileWriteTest, RefusalsWithTheirStatusesTouchNothing) {
    // Two refusals are told apart: typ for a file name whose extension selects no container that
    // can be written, fmt for settings the chosen container cannot take.
    const std::int32_t typ = 1954115647;
    const std::int32_t fmt = 1718449215;
    const AudioFormatSettings good = pcmSettings(44100, 2, 16, false);
    // Each variant changes one entry of the good settings, so the refusal can only come from that
    // entry.
    AudioFormatSettings aac = good;
    aac.set(platform::kFormatIDKey, std::int64_t{0x61616320});
    AudioFormatSettings noFormat = good;
    noFormat.erase(platform::kFormatIDKey);
    AudioFormatSettings textRate = good;
    textRate.set(platform::kSampleRateKey, std::string("44100"));
    struct Case {
        const char* name;
        AudioFormatSettings settings;
        std::int64_t status;
    };
    // The first five rows use good settings, so the name alone is refused; "x.wav.tmp" shows that
    // only the last extension counts. The rest have a usable extension and bad settings: depths
    // that do not exist for the sample kind, big-endian data in WAVE, channel counts of 0, 65 and
    // -2, rates that are not a number, huge or zero, and a rate stored as text, which is not
    // parsed.
    const Case cases[] = {
        {"x.mp3", good, typ},
        {"x.m4a", good, typ},
        {"x.flac", good, typ},
        {"noextension", good, typ},
        {"x.wav.tmp", good, typ},
        {"aac.wav", aac, fmt},
        {"none.caf", noFormat, fmt},
        {"twelve.wav", pcmSettings(44100, 2, 12, false), fmt},
        {"float16.wav", pcmSettings(44100, 2, 16, true), fmt},
        {"int64.wav", pcmSettings(44100, 2, 64, false), fmt},
        {"bigendian.wav", pcmSettings(44100, 2, 16, false, true), fmt},
        {"nochannels.wav", pcmSettings(44100, 0, 16, false), fmt},
        {"manychannels.wav", pcmSettings(44100, 65, 16, false), fmt},
        {"negativechannels.wav", pcmSettings(44100, -2, 16, false), fmt},
        {"nan.wav", pcmSettings(std::nan(""), 2, 16, false), fmt},
        {"huge.wav", pcmSettings(1e30, 2, 16, false), fmt},
        {"zero.wav", pcmSettings(0, 2, 16, false), fmt},
        {"text.wav", textRate, fmt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioFile::openForWriting(path(c.name), c.settings);
            ADD_FAILURE() << "opened";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
            EXPECT_EQ(error.code(), c.status);
        }
        // Checks must come before the file is created: a refused open may leave no empty file
        // behind.
        EXPECT_FALSE(fs::exists(path(c.name)));
    }
    // Processing formats that buffers cannot carry, and a missing folder.
    EXPECT_THROW(AudioFile::openForWriting(path("x.wav"), good, CommonFormat::PCMFloat64), platform::Error);
    // The settings are the good ones, so the refusal comes from the processing format alone.
    EXPECT_THROW(AudioFile::openForWriting(path("x.wav"), good, CommonFormat::Other), platform::Error);
    EXPECT_FALSE(fs::exists(path("x.wav")));
    try {
        // The name and settings are valid and only the folder is absent. It must be reported as
        // not found, and the check after the catch makes sure it was not created.
        AudioFile::openForWriting(path("missing/x.wav"), good);
        ADD_FAILURE() << "opened in a missing folder";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), platform::AudioFileStatus::FileNotFound);
    }
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(AudioFileWriteTest, ANamedContainerOverridesTheExtension) {
    struct Case {
        const char* name;
        platform::AudioFileType type;
        int container;
    };
    // Here the type is an argument and the extension is ignored, even when it names another
    // container, as in "other.wav" written as AIFF, or when there is none.
    for (const Case& c : {Case{"compressed.mp4", platform::AudioFileType::WAVE, SF_FORMAT_WAV},
                          Case{"noextension", platform::AudioFileType::CAF, SF_FORMAT_CAF},
                          Case{"other.wav", platform::AudioFileType::AIFF, SF_FORMAT_AIFF}}) {
        SCOPED_TRACE(c.name);
        {
            auto writer = AudioFile::openForWriting(path(c.name), pcmSettings(8000, 1, 16, false), c.type);
            // Ten frames are written, and the writer is closed at the end of the block, before
            // libsndfile opens the file.
            writer->write(*testBuffer(writer->processingFormat(), 10));
        }
        const SoundFile back = readBack(path(c.name));
        EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ(back.info.frames, 10);
    }
}

TEST_F(AudioFileWriteTest, BuffersOfAnotherFormatAndReadsOfAWrittenFileAreRefused) {
    const fs::path file = path("mono.caf");
    auto writer = AudioFile::openForWriting(file, pcmSettings(44100, 1, 16, false));
    // Each buffer differs from the mono 44100 writer in one property, the channel count or the
    // rate. Neither may be mixed down or resampled silently.
    auto stereo = testBuffer(AudioFormat::standard(44100, 2), 10);
    auto otherRate = testBuffer(AudioFormat::standard(48000, 1), 10);
    for (const auto& buffer : {stereo, otherRate}) {
        try {
            writer->write(*buffer);
            ADD_FAILURE() << "wrote";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.code(), -50);
        }
    }
    // This buffer matches the processing format, so the read can be refused only because the file
    // is open for writing.
    auto mono = testBuffer(writer->processingFormat(), 10);
    EXPECT_THROW(writer->read(*mono), platform::Error);
    float samples[10];
    // This call reports nothing read by returning 0, whereas read() throws.
    EXPECT_EQ(writer->readInterleavedFloats(samples, 10), 0);
    // The refused calls must leave the writer usable and its length unchanged: 10 counts this
    // write alone.
    writer->write(*mono);
    EXPECT_EQ(writer->length(), 10);
    // Destroying the writer finishes the file; it must happen before the same path is opened for
    // reading.
    writer.reset();
    auto reader = AudioFile::openForReading(file);
    EXPECT_FALSE(reader->isWritable());
    EXPECT_EQ(reader->length(), 10);
}

TEST_F(AudioFileWriteTest, FileSettingsDescribeTheDataOnDisk) {
    // The files come from libsndfile, so the settings are derived from a foreign header and not
    // echoed from what AudioFile wrote.
    struct Case {
        const char* name;
        int format; // written by libsndfile itself
        std::int64_t formatID;
        // Empty for compressed data, where the depth key must be missing; isFloat and bigEndian
        // are then not looked at.
        std::optional<std::int64_t> bits;
        bool isFloat;
        bool bigEndian;
    };
    const std::int64_t lpcm = 0x6C70636D;
    const Case cases[] = {
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, lpcm, 24, false, false},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, lpcm, 8, false, false},
        {"s16.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, lpcm, 16, false, true},
        {"f32.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE, lpcm, 32, true, false},
        {"f64.caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE | SF_ENDIAN_BIG, lpcm, 64, true, true},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0x666C6163, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 3;
        info.format = c.format;
        SNDFILE* handle = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        // 10 frames of 3 channels make 30 samples. Silence is enough, since only the header is
        // examined.
        std::vector<short> zeros(30);
        sf_writef_short(handle, zeros.data(), 10);
        sf_close(handle);
        // The settings are kept by value, because the reader is gone at the end of this statement.
        const AudioFormatSettings settings = AudioFile::openForReading(path(c.name))->fileSettings();
        EXPECT_EQ(settings.number(platform::kFormatIDKey), static_cast<double>(c.formatID));
        EXPECT_EQ(settings.number(platform::kSampleRateKey), 22050.0);
        EXPECT_EQ(settings.number(platform::kNumberOfChannelsKey), 3.0);
        // Expected for each row, the FLAC one included, unlike the other linear PCM keys.
        EXPECT_EQ(settings.flag(platform::kLinearPCMIsNonInterleavedKey), false);
        if (c.bits) {
            EXPECT_EQ(settings.number(platform::kLinearPCMBitDepthKey), static_cast<double>(*c.bits));
            EXPECT_EQ(settings.flag(platform::kLinearPCMIsFloatKey), c.isFloat);
            EXPECT_EQ(settings.flag(platform::kLinearPCMIsBigEndianKey), c.bigEndian);
        } else {
            EXPECT_FALSE(settings.contains(platform::kLinearPCMBitDepthKey));
        }
    }
    // A file being written answers with what it writes.
    auto writer = AudioFile::openForWriting(path("w.aiff"), pcmSettings(8000, 1, 24, false, true));
    // The answer is available before any frame has been written, so it cannot depend on the data.
    EXPECT_EQ(writer->fileSettings().number(platform::kLinearPCMBitDepthKey), 24.0);
    EXPECT_EQ(writer->fileSettings().flag(platform::kLinearPCMIsBigEndianKey), true);
}

// Files of the kinds that are read but never written: FLAC, Ogg Vorbis and AU made by sox, MP3
// by libsndfile's encoder (sox here has none). 0.5 s of a 1 kHz sine at half scale comes back
// with its length and level.
TEST_F(AudioFileWriteTest, ReadOnlyKindsAreReadWithTheirLengthAndLevel) {
    // Lossless rows must keep the peak within 0.001; the lossy ones are allowed 0.05.
    struct Case {
        const char* name;
        std::int64_t formatID;
        double tolerance; // of the peak; the lossy codecs move it
    };
    const Case cases[] = {
        {"sine.flac", 0x666C6163, 0.001},
        {"sine.ogg", 0x766F7262, 0.05},
        {"sine.au", 0x6C70636D, 0.001},
        {"sine.mp3", 0x2E6D7033, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = path(c.name);
        if (file.extension() == ".mp3") {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
            ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
            // 22050 samples at 44100 Hz are the half second that sox is asked for in the other
            // branch.
            std::vector<float> sine(22050);
            for (std::size_t j = 0; j < sine.size(); ++j) {
                sine[j] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(j) / 44100.0));
            }
            sf_writef_float(handle, sine.data(), static_cast<sf_count_t>(sine.size()));
            sf_close(handle);
        } else {
            // "-n" means no input file; the synth effect makes the sine and "vol 0.5" brings it to
            // half scale.
            const kxtest::ProgramResult made = kxtest::runProgram({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16",
                                                                   file.string(), "synth", "0.5", "sine", "1000", "vol",
                                                                   "0.5"});
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        const auto read = AudioFile::openForReading(file);
        EXPECT_EQ(read->fileSettings().number(platform::kFormatIDKey), static_cast<double>(c.formatID));
        EXPECT_EQ(read->fileFormat().sampleRate(), 44100.0);
        // Lossy codecs work in blocks and may pad the ends, so the length may be off by up to 2048
        // frames.
        EXPECT_NEAR(static_cast<double>(read->length()), 22050.0, 2048.0);
        // 32768 is more than the longest accepted length, 22050 + 2048 = 24098, so a single read
        // must deliver the whole file. The length announced and the frames decoded then have to
        // agree.
        auto buffer = PCMBuffer::make(read->processingFormat(), 32768);
        read->read(*buffer);
        EXPECT_EQ(static_cast<std::int64_t>(buffer->frameLength()), read->length());
        float peak = 0;
        for (std::uint32_t j = 0; j < buffer->frameLength(); ++j) {
            // The sine has 44.1 samples per cycle, so over ten cycles they fall on 441 different
            // phases and one comes very close to the crest. The largest sample can therefore stand
            // for the amplitude.
            peak = std::max(peak, std::fabs(buffer->floatChannelData()[0][j]));
        }
        EXPECT_NEAR(peak, 0.5, c.tolerance);
    }
}

// Runs without the folders fixture, so the part that writes a file sets up its own folders further
// down.
TEST(AudioFormatSettingsTest, AFormatsSettingsDescribeItAndWriteFilesOfIt) {
    struct Case {
        AudioFormat format;
        std::int64_t bits;
        bool isFloat;
    };
    const Case cases[] = {
        {AudioFormat::standard(44100, 2), 32, true},
        {AudioFormat(CommonFormat::PCMInt16, 48000, 1, true), 16, false},
        {AudioFormat(CommonFormat::PCMInt32, 96000, 4, false), 32, false},
        {AudioFormat(CommonFormat::PCMFloat64, 22050, 2, true), 64, true},
    };
    for (const Case& c : cases) {
        const AudioFormatSettings settings = c.format.settings();
        // The seven entries are the ones checked below, so the count rules out an extra key.
        EXPECT_EQ(settings.size(), 7u);
        EXPECT_EQ(settings.number(platform::kFormatIDKey), 1819304813.0); // 'lpcm'
        EXPECT_EQ(settings.number(platform::kSampleRateKey), c.format.sampleRate());
        EXPECT_EQ(settings.number(platform::kNumberOfChannelsKey), c.format.channelCount());
        EXPECT_EQ(settings.number(platform::kLinearPCMBitDepthKey), c.bits);
        EXPECT_EQ(settings.flag(platform::kLinearPCMIsFloatKey), c.isFloat);
        EXPECT_EQ(settings.flag(platform::kLinearPCMIsBigEndianKey), false);
        // The key states the opposite of isInterleaved(), hence the negation.
        EXPECT_EQ(settings.flag(platform::kLinearPCMIsNonInterleavedKey), !c.format.isInterleaved());
    }
    // A default format describes nothing and gives an empty dictionary.
    EXPECT_EQ(AudioFormat().settings().size(), 0u);

    // Must stay in scope until the last check, as the file lies in the temporary folder it sets
    // up.
    kxtest::ScopedFolders scoped;
    const fs::path file = platform::Paths::temporary() / "standard.caf";
    // The returned writer is dropped at once, which closes the file with no frames in it. The
    // header alone must carry the format.
    AudioFile::openForWriting(file, AudioFormat::standard(32000, 3).settings());
    const SoundFile back = readBack(file);
    EXPECT_EQ(back.info.samplerate, 32000);
    EXPECT_EQ(back.info.channels, 3);
    // The whole format word is compared without masks, so container, sample kind and byte order
    // must all match.
    EXPECT_EQ(back.info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE);
    EXPECT_EQ(soxi("-e", file), "Floating Point PCM");
}

} // namespace audio_file_write_test
