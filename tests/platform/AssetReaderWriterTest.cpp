// Asset reader and writer for linear PCM: a track's frames as buffers, files written through a
// writer input from a data-request block on a serial queue, checked with libsndfile.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Audio/AssetReaderWriter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace asset_reader_writer_test {

namespace fs = std::filesystem;
using platform::AssetReader;
using platform::AssetReaderStatus;
using platform::AssetReaderTrackOutput;
using platform::AssetWriter;
using platform::AssetWriterInput;
using platform::AssetWriterStatus;
using platform::AudioFormat;
using platform::AudioFormatSettings;
using platform::CommonFormat;
using platform::PCMBuffer;
using platform::URLAsset;

// The remainder lies in 0 to 59999, so the result stays within -30000 to 29999 and fits a short.
// Frame 0 gives -30000 on channel 0 and -29000 on channel 1, so swapped channels show. As 37 and
// 60000 share no factor, a channel repeats only after 60000 frames, more than these tests write.
short sourceShort(int f, int c) { return static_cast<short>((f * 37 + c * 1000) % 60000 - 30000); }

// Writes the sourceShort pattern as 16-bit WAVE, interleaved frame by frame.
void writeSource(const fs::path& path, int channels, int frames, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) samples.push_back(sourceShort(f, c));
    }
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

// The linear-PCM output settings the converter builds.
AudioFormatSettings lpcm(double rate, std::int64_t channels, std::int64_t bits, bool isFloat, bool bigEndian) {
    // Integers are passed as std::int64_t and the rate as double, so each setting is stored with a
    // definite type and not with whatever a literal would deduce.
    return AudioFormatSettings{{platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::LinearPCM}},
                               {platform::kSampleRateKey, rate},
                               {platform::kNumberOfChannelsKey, channels},
                               {platform::kLinearPCMBitDepthKey, bits},
                               {platform::kLinearPCMIsFloatKey, isFloat},
                               {platform::kLinearPCMIsBigEndianKey, bigEndian},
                               {platform::kLinearPCMIsNonInterleavedKey, false}};
}

// Returns the last printed line; when there is only one, npos + 1 wraps to 0 and the whole text is
// returned.
std::string soxiLast(const std::string& option, const fs::path& path) {
    std::string text = kxtest::runProgram({"soxi", option, path.string()}).output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

// Offers temporary paths and a complete reader-to-writer copy that blocks until the writer has
// finished.
class AssetReaderWriterTest : public kxtest::FoldersTest {
protected:
    fs::path path(const std::string& name) { return platform::Paths::temporary() / name; }

    // Reader to writer as the converter's copy step does it, on a serial queue; waits for the end.
    AssetWriterStatus copy(const fs::path& source, const fs::path& output, const char* fileType,
                           const AudioFormatSettings& settings) {
        auto asset = URLAsset::make(source);
        auto reader = AssetReader::make(asset);
        auto writer = AssetWriter::make(output, fileType);
        auto input = AssetWriterInput::make(platform::MediaType::Audio, settings);
        // Asked before add, because adding something that canAdd refuses is an error.
        EXPECT_TRUE(writer->canAdd(*input));
        writer->add(input);
        auto trackOutput = AssetReaderTrackOutput::make(asset->tracks(platform::MediaType::Audio).front());
        EXPECT_TRUE(reader->canAdd(*trackOutput));
        reader->add(trackOutput);
        // The writer is started and its session opened before the reader starts and data is
        // requested, so the first append already meets a running session.
        EXPECT_TRUE(writer->startWriting());
        writer->startSession(platform::MediaTime::zero());
        EXPECT_TRUE(reader->startReading());
        std::promise<void> done;
        auto finished = done.get_future();
        auto queue = platform::DispatchQueue::makeSerial("io.kestrix.test.assetCopy");
        // The block holds the reader, writer, input and track output by value, so they live as
        // long as the block does. Only the promise is used by reference, which is why the test
        // waits below.
        input->requestMediaDataWhenReady(queue, [&, input, reader, writer, trackOutput] {
            // Returning without marking the input finished leaves the request open, so the block
            // can be called again when there is room.
            if (!input->isReadyForMoreMediaData()) return;
            while (reader->status() == AssetReaderStatus::Reading) {
                auto buffer = trackOutput->copyNextSampleBuffer();
                // Null means that the track is drained or the reading has ended; either way
                // control falls through to the finishing steps.
                if (buffer == nullptr) break;
                input->append(*buffer);
                // The input is full: leave the block and go on with the next buffer in a later
                // call. The reader keeps its position, so no frame is lost or repeated.
                if (!input->isReadyForMoreMediaData()) return;
            }
            // Reached only when reading is over. The input is closed first, then the writer
            // finishes the file, and its completion releases the waiting test.
            input->markAsFinished();
            writer->finishWriting([&done] { done.set_value(); });
        });
        // The status is read after the writer's completion; a copy that stalls fails here after 60
        // s.
        EXPECT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return writer->status();
    }
};

TEST_F(AssetReaderWriterTest, ATrackOutputDeliversEveryFrameInItsFormat) {
    writeSource(path("src.wav"), 2, 20000);
    auto asset = URLAsset::make(path("src.wav"));
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderTrackOutput::make(asset->tracks().front());
    // Without output settings the track arrives in the standard format, read below as one float
    // array for each channel, although the file holds 16-bit integers.
    EXPECT_EQ(output->format(), AudioFormat::standard(44100, 2));
    reader->add(output);
    EXPECT_EQ(output->copyNextSampleBuffer(), nullptr); // not reading yet
    // The early null above must not have ended anything: the reader can still start.
    ASSERT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReaderStatus::Reading);
    int frame = 0;
    while (auto buffer = output->copyNextSampleBuffer()) {
        // frame runs on across buffers while f restarts in each, so a gap or an overlap between
        // two buffers shows as a wrong sample.
        for (std::uint32_t f = 0; f < buffer->frameLength(); ++f, ++frame) {
            for (int c = 0; c < 2; ++c) {
                // Exact equality holds because a 16-bit integer divided by 32768 is representable
                // in a float: -30000 becomes -0.91552734375.
                ASSERT_EQ(buffer->floatChannelData()[c][f], sourceShort(frame, c) / 32768.0f) << frame;
            }
        }
    }
    EXPECT_EQ(frame, 20000);
    // The reading counts as completed once the output has been drained, not when the last buffer
    // was handed out.
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    EXPECT_FALSE(reader->error().has_value());

    // Output settings: another rate, mono, 16-bit interleaved.
    auto converting = AssetReader::make(asset);
    // These settings change rate, channel count and sample type together; the output's format must
    // report them before anything is read.
    const AudioFormatSettings settings = lpcm(48000, 1, 16, false, false);
    auto shorts = AssetReaderTrackOutput::make(asset->tracks().front(), &settings);
    EXPECT_EQ(shorts->format(), AudioFormat(CommonFormat::PCMInt16, 48000, 1, true));
    converting->add(shorts);
    ASSERT_TRUE(converting->startReading());
    std::int64_t frames = 0;
    while (auto buffer = shorts->copyNextSampleBuffer()) frames += buffer->frameLength();
    // 20000 * 48000 / 44100 is about 21768.7, which is no whole number of frames, so a difference
    // of up to 2 is accepted.
    EXPECT_NEAR(static_cast<double>(frames), 20000.0 * 48000 / 44100, 2);
}

TEST_F(AssetReaderWriterTest, RefusedAssetsOutputsAndSettings) {
    std::ofstream(path("song.m4a")) << "not audio this system reads";
    // Caught by hand because EXPECT_THROW would check the type only, not the domain and code.
    try {
        AssetReader::make(URLAsset::make(path("song.m4a")));
        ADD_FAILURE() << "made a reader";
    } catch (const platform::Error& error) {
        // An unreadable asset is refused with an exception when the reader is made, unlike the
        // export session, which is returned as null.
        EXPECT_EQ(error.domain(), platform::kAVFoundationErrorDomain);
        EXPECT_EQ(error.code(), platform::AVError::FileFormatNotRecognized);
    }
    writeSource(path("src.wav"), 1, 100);
    writeSource(path("other.wav"), 1, 100);
    auto asset = URLAsset::make(path("src.wav"));
    auto reader = AssetReader::make(asset);
    const auto track = asset->tracks().front();
    const AudioFormatSettings aac{{platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::MPEG4AAC}}};
    const AudioFormatSettings bits24 = lpcm(44100, 1, 24, false, false);
    const AudioFormatSettings noChannels = lpcm(44100, 0, 16, false, false);
    const AudioFormatSettings farRate = lpcm(44100.0 * 1000, 1, 16, false, false);
    // Each of the four is refused when the output is made, before any reader is involved: a
    // compressed format, 24-bit integers, zero channels and a rate of 44.1 MHz.
    for (const AudioFormatSettings* settings : {&aac, &bits24, &noChannels, &farRate}) {
        EXPECT_THROW(AssetReaderTrackOutput::make(track, settings), platform::Error);
    }
    // An output of another asset's track, or a second output, is refused.
    auto foreign = AssetReaderTrackOutput::make(URLAsset::make(path("other.wav"))->tracks().front());
    // The two files have the same content and format, so only the asset they belong to can make
    // the difference.
    EXPECT_FALSE(reader->canAdd(*foreign));
    reader->add(AssetReaderTrackOutput::make(track));
    EXPECT_FALSE(reader->canAdd(*AssetReaderTrackOutput::make(track)));
    // canAdd reports the refusal, while add throws it as a logic error and not as a
    // platform::Error.
    EXPECT_THROW(reader->add(AssetReaderTrackOutput::make(track)), std::logic_error);
    reader->cancelReading(); // not reading: nothing
    // The cancel before the start left the reader usable; the one after it ends the reading for
    // good.
    ASSERT_TRUE(reader->startReading());
    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReaderStatus::Cancelled);
}

TEST_F(AssetReaderWriterTest, WritersOfEachContainerAndByteOrder) {
    writeSource(path("src.wav"), 2, 5000);
    struct Case {
        const char* output;
        const char* fileType;
        AudioFormatSettings settings;
        // Container and sample format without the endianness bits, which the next field covers.
        int format; // as libsndfile reads it back
        bool bigEndian;
    };
    // The extensions deliberately disagree with the contents, so the file type passed to the
    // writer must decide the container. WAVE is asked for little-endian data and the others for
    // big-endian. The 24-bit row also shows that a writer accepts a depth which a reader output
    // refuses.
    const Case cases[] = {
        {"wave.mp4", platform::FileType::WAVE, lpcm(44100, 2, 16, false, false), SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"aiff.m4v", platform::FileType::AIFF, lpcm(44100, 2, 16, false, true), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"caf.mp3", platform::FileType::CoreAudioFormat, lpcm(44100, 2, 24, false, true), SF_FORMAT_CAF | SF_FORMAT_PCM_24,
         true},
        {"float.mpg", platform::FileType::CoreAudioFormat, lpcm(44100, 2, 32, true, true),
         SF_FORMAT_CAF | SF_FORMAT_FLOAT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(copy(path("src.wav"), path(c.output), c.fileType, c.settings), AssetWriterStatus::Completed);
        SF_INFO info{};
        SNDFILE* file = sf_open(path(c.output).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
        // A nonzero answer means that the stored order differs from the host's, which is
        // big-endian data on a little-endian machine.
        EXPECT_EQ(sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0, c.bigEndian);
        ASSERT_EQ(info.frames, 5000);
        std::vector<float> samples(10000);
        sf_readf_float(file, samples.data(), 5000);
        sf_close(file);
        for (int f = 0; f < 5000; ++f) {
            // Exact in each row, since 16-bit samples fit without loss into 24-bit integers and
            // 32-bit floats.
            for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(samples[f * 2 + ch], sourceShort(f, ch) / 32768.0f) << f;
        }
    }
}

TEST_F(AssetReaderWriterTest, WritersConvertRateAndChannels) {
    // 1 s of 1 kHz at 44.1 kHz, stereo, to 48 kHz mono.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path("sine.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples;
    for (int i = 0; i < 44100; ++i) {
        // 44100 steps at 44100 Hz cover one second. A peak of 0.5 leaves headroom for the
        // overshoot that resampling can add.
        const auto x = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 44100));
        samples.push_back(x);
        // Both channels carry the same signal, so averaging them into mono would keep it
        // unchanged.
        samples.push_back(x);
    }
    sf_writef_float(file, samples.data(), 44100);
    sf_close(file);
    // The source is read at its own rate and channel count, so the change to 48 kHz mono falls to
    // the writer's input.
    EXPECT_EQ(copy(path("sine.wav"), path("sine.m4a"), platform::FileType::WAVE, lpcm(48000, 1, 32, true, false)),
              AssetWriterStatus::Completed);
    // soxi reads by content: a WAVE file whatever its name.
    EXPECT_NEAR(std::stod(soxiLast("-s", path("sine.m4a"))), 48000, 1);
    // One second must stay one second: about 48000 frames together with a rate of 48000, and not
    // the 44100 frames relabelled.
    EXPECT_EQ(soxiLast("-r", path("sine.m4a")), "48000");
    EXPECT_EQ(soxiLast("-c", path("sine.m4a")), "1");
}

TEST_F(AssetReaderWriterTest, WriterRefusals) {
    // The Apple M4A type has no writer.
    for (const char* type : {platform::FileType::AppleM4A, "public.mpeg-4", ""}) {
        // The exception is caught by hand so that its domain and code can be checked.
        try {
            AssetWriter::make(path("out.m4a"), type);
            ADD_FAILURE() << "made a writer for " << type;
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), platform::kAVFoundationErrorDomain);
            EXPECT_EQ(error.code(), platform::AVError::FileFormatNotRecognized);
        }
    }
    // A refused writer must not have created its file.
    EXPECT_FALSE(fs::exists(path("out.m4a")));
    auto writer = AssetWriter::make(path("out.wav"), platform::FileType::WAVE);
    // AAC settings are no input of a writer; a second input neither.
    AudioFormatSettings aac{{platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::MPEG4AAC}},
                            {platform::kSampleRateKey, 44100.0},
                            {platform::kNumberOfChannelsKey, std::int64_t{2}},
                            {platform::kEncoderBitRateKey, std::int64_t{128000}}};
    // An input can be made with AAC settings; it is the writer that refuses it. Another media type
    // already fails when the input is made.
    EXPECT_FALSE(writer->canAdd(*AssetWriterInput::make(platform::MediaType::Audio, aac)));
    EXPECT_THROW(AssetWriterInput::make("vide", lpcm(44100, 2, 16, false, false)), platform::Error);
    writer->add(AssetWriterInput::make(platform::MediaType::Audio, lpcm(44100, 2, 16, false, false)));
    // The same settings were accepted a line earlier, so it is the number of inputs that is
    // refused here.
    EXPECT_FALSE(writer->canAdd(*AssetWriterInput::make(platform::MediaType::Audio, lpcm(44100, 2, 16, false, false))));

    // An existing file is not replaced.
    std::ofstream(path("out.wav")) << "keep me";
    // The file appeared after the writer was made, so its existence has to be checked at the start
    // of writing.
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AssetWriterStatus::Failed);
    ASSERT_TRUE(writer->error().has_value());
    EXPECT_EQ(writer->error()->code(), platform::AVError::FileAlreadyExists);
    EXPECT_EQ(kxtest::readText(path("out.wav")), "keep me");

    // Data the container cannot hold fails at the start with the file's error; no file is left.
    auto wide = AssetWriter::make(path("wide.wav"), platform::FileType::WAVE);
    // 12-bit samples pass when the input is made and added; the refusal comes only when the file
    // is opened.
    wide->add(AssetWriterInput::make(platform::MediaType::Audio, lpcm(44100, 2, 12, false, false)));
    EXPECT_FALSE(wide->startWriting());
    ASSERT_TRUE(wide->error().has_value());
    // The four characters are bytes 0x66, 0x6d, 0x74 and 0x3f, read as one big-endian number. The
    // code comes from the audio file layer and not from the AVError values used above.
    EXPECT_EQ(wide->error()->code(), 1718449215); // 'fmt?'
    EXPECT_FALSE(fs::exists(path("wide.wav")));

    // Cancelling removes what was written.
    auto cancelled = AssetWriter::make(path("cancel.caf"), platform::FileType::CoreAudioFormat);
    auto input = AssetWriterInput::make(platform::MediaType::Audio, lpcm(44100, 1, 16, false, true));
    cancelled->add(input);
    ASSERT_TRUE(cancelled->startWriting());
    auto buffer = PCMBuffer::make(AudioFormat::standard(44100, 1), 100);
    // The capacity of 100 given above does not say how many frames are valid, so the length is set
    // separately.
    buffer->setFrameLength(100);
    // The buffer is in the standard float format while the input's settings ask for 16-bit
    // big-endian integers, so append has to convert.
    EXPECT_TRUE(input->append(*buffer));
    cancelled->cancelWriting();
    EXPECT_EQ(cancelled->status(), AssetWriterStatus::Cancelled);
    // After the cancel the input is closed as well: it reports no room and refuses data by
    // returning false, without an exception.
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    EXPECT_FALSE(input->append(*buffer));
    EXPECT_FALSE(fs::exists(path("cancel.caf")));
}

} // namespace asset_reader_writer_test
