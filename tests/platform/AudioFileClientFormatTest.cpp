// Reading in a client format: rate converted on libsamplerate, the channel rule, sample kinds,
// against files written here with libsndfile and the signals' own formulas.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_client_format_test {

namespace fs = std::filesystem;
using platform::AudioFile;
using platform::AudioFormat;
using platform::CommonFormat;
using platform::PCMBuffer;

// Interleaved float frames written with libsndfile itself.
void writeFloats(const fs::path& path, int rate, int channels, const std::vector<float>& samples,
                 int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    // In write mode libsndfile takes the rate, channel count and format from this struct, so all
    // three must be set before sf_open; the braces zero the rest.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT returns from this helper only. The calling test goes on, and then fails at
    // its own opening of the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The call counts frames, not samples: 5120 samples in 2 channels are 2560 frames.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

// Every frame of the file in the client format, read in buffers of `chunk` frames.
std::vector<std::vector<float>> readAll(AudioFile& file, std::uint32_t chunk) {
    // The client format must be set before the call, because it fixes the number of result vectors
    // and the kind of buffer. Only non-interleaved float formats fit: each channel pointer is read
    // as one contiguous run of frames.
    const AudioFormat& format = file.processingFormat();
    std::vector<std::vector<float>> channels(format.channelCount());
    auto buffer = PCMBuffer::make(format, chunk);
    for (;;) {
        file.read(*buffer);
        // An empty buffer is the only sign of the end. A partly filled one is kept and the loop
        // reads on, so read() has to report the end by a zero length and not by throwing.
        if (buffer->frameLength() == 0) break;
        for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
            const float* data = buffer->floatChannelData()[c];
            channels[c].insert(channels[c].end(), data, data + buffer->frameLength());
        }
    }
    return channels;
}

class AudioFileClientFormatTest : public kxtest::FoldersTest {
protected:
    fs::path path(const char* name) { return platform::Paths::temporary() / name; }
};

TEST_F(AudioFileClientFormatTest, RateConversionKeepsDurationFrequencyAndLevel) {
    constexpr int kRate = 44100;
    std::vector<float> sine(kRate);
    // One second at amplitude 0.5, computed in double and narrowed last, so the expected length,
    // frequency and level below all follow from this line.
    for (int i = 0; i < kRate; ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
    const fs::path file = path("sine.wav");
    writeFloats(file, kRate, 1, sine);
    struct Case {
        double rate;
        std::uint32_t chunk;
    };
    // Rates go both up and down from 44100, and 48000 runs with two buffer sizes, since the result
    // must not depend on how the reads are cut.
    for (const Case c : {Case{48000, 512}, Case{48000, 4096}, Case{22050, 1000}, Case{96000, 8192}}) {
        SCOPED_TRACE(c.rate);
        auto reader = AudioFile::openForReading(file);
        reader->setClientFormat(AudioFormat::standard(c.rate, 1));
        EXPECT_EQ(reader->processingFormat(), AudioFormat::standard(c.rate, 1));
        const auto out = readAll(*reader, c.chunk);
        // One second of input gives as many frames as the client rate, give or take one for
        // rounding at the end.
        EXPECT_NEAR(static_cast<double>(out[0].size()), c.rate, 1.0);
        // The position counts frames of the file, not of the client format: 44100 even after 48000
        // frames were delivered.
        EXPECT_EQ(reader->framePosition(), kRate);
        // Rising zero crossings over the steady middle give the frequency.
        const std::size_t from = out[0].size() / 10;
        // A tenth is left out at each end, where the converter's filter sees the signal start and
        // stop. At 48000 frames the window is 4800 to 43200.
        const std::size_t to = out[0].size() - from;
        std::vector<double> crossings;
        double sumSquares = 0;
        for (std::size_t i = from; i < to; ++i) {
            sumSquares += double{out[0][i]} * out[0][i];
            if (out[0][i - 1] < 0 && out[0][i] >= 0) {
                // Linear interpolation places the crossing between two samples: with -0.1 at 9 and
                // 0.3 at 10 it is 10 - 0.3 / 0.4 = 9.25. The divisor is above zero because the
                // signs differ.
                crossings.push_back(static_cast<double>(i) - out[0][i] / (out[0][i] - out[0][i - 1]));
            }
        }
        // About 800 crossings are expected in the window. The check also keeps the division by
        // size() - 1 below from meeting zero.
        ASSERT_GE(crossings.size(), 100u);
        // N crossings enclose N - 1 periods. At 48000 the period is 48 frames, and 48000 / 48
        // gives back 1000 Hz.
        const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
        EXPECT_NEAR(c.rate / period, 1000.0, 0.5);
        // The root mean square of a sine is its amplitude over the square root of two, here about
        // 0.354.
        EXPECT_NEAR(std::sqrt(sumSquares / static_cast<double>(to - from)), 0.5 / std::sqrt(2.0), 0.005);
    }
}

TEST_F(AudioFileClientFormatTest, ChannelRule) {
    // Frame f of channel c: (c + 1) × 0.1 × (f % 5 − 2).
    constexpr int kFrames = 50;
    auto value = [](int c, int f) { return static_cast<float>((c + 1) * 0.1 * (f % 5 - 2)); };
    for (int channels : {1, 2, 4}) {
        std::vector<float> samples;
        for (int f = 0; f < kFrames; ++f) {
            for (int c = 0; c < channels; ++c) samples.push_back(value(c, f));
        }
        // Each channel count overwrites the same file; the readers of the round before are already
        // gone, as they live inside the inner loop.
        writeFloats(path("ch.caf"), 48000, channels, samples, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        for (std::uint32_t client : {1u, 2u, 3u}) {
            // Equal counts need no mapping. What remains is 1 to 2 and 3, 2 to 1 and 3, and 4 to
            // 1, 2 and 3.
            if (client == static_cast<std::uint32_t>(channels)) continue;
            SCOPED_TRACE(std::to_string(channels) + " to " + std::to_string(client));
            auto reader = AudioFile::openForReading(path("ch.caf"));
            reader->setClientFormat(AudioFormat::standard(48000, client));
            // 50 is not a multiple of 16, so the last buffer is only partly filled.
            const auto out = readAll(*reader, 16);
            ASSERT_EQ(out.size(), client);
            for (std::uint32_t c = 0; c < client; ++c) {
                ASSERT_EQ(out[c].size(), static_cast<std::size_t>(kFrames));
                for (int f = 0; f < kFrames; ++f) {
                    double expected = 0;
                    if (channels == 1) {
                        // A mono file is copied to each client channel at full level.
                        expected = value(0, f);
                    } else if (client == 1) {
                        // A mono client gets the mean of the file's channels, not the sum: for 4
                        // channels at frame 4, (0.2 + 0.4 + 0.6 + 0.8) / 4 = 0.5.
                        for (int k = 0; k < channels; ++k) expected += value(k, f);
                        expected /= channels;
                    } else if (static_cast<int>(c) < channels) {
                        // Otherwise channels map by index: surplus file channels are dropped, and
                        // surplus client channels keep the expected 0, that is silence.
                        expected = value(static_cast<int>(c), f);
                    }
                    ASSERT_NEAR(out[c][f], expected, 1e-6) << "channel " << c << " frame " << f;
                }
            }
        }
    }
}

TEST_F(AudioFileClientFormatTest, IntegerKindsAreScaledAndClippedAndNonFiniteIsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A float file stores values beyond full scale and non-finite ones as they are, so the
    // clipping seen below is done on reading.
    writeFloats(path("hot.wav"), 44100, 1, {0.5f, -0.25f, 1.5f, -2.0f, nan, inf});
    auto reader = AudioFile::openForReading(path("hot.wav"));
    reader->setClientFormat(AudioFormat(CommonFormat::PCMInt16, 44100, 2, true));
    auto shorts = PCMBuffer::make(reader->processingFormat(), 16);
    reader->read(*shorts);
    ASSERT_EQ(shorts->frameLength(), 6u);
    // Six mono frames become twelve samples, each value twice. 0.5 × 32768 = 16384 and -0.25 ×
    // 32768 = -8192; 1.5 and -2.0 stop at the limits, while NaN and infinity both give 0.
    const std::int16_t expected16[] = {16384, 16384, -8192, -8192, 32767, 32767, -32768, -32768, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::int16_t>(shorts->int16ChannelData()[0], shorts->int16ChannelData()[0] + 12),
              std::vector<std::int16_t>(std::begin(expected16), std::end(expected16)));

    // The first read reached the end of the file, so without the rewind the second format would
    // have nothing to read.
    reader->setFramePosition(0);
    reader->setClientFormat(AudioFormat(CommonFormat::PCMInt32, 44100, 3, false));
    auto ints = PCMBuffer::make(reader->processingFormat(), 16);
    reader->read(*ints);
    ASSERT_EQ(ints->frameLength(), 6u);
    // Non-interleaved, so each channel has its own array of six. The scale is now 2^31: 0.5
    // becomes 2^30 and -0.25 becomes -2^29.
    for (std::uint32_t c = 0; c < 3; ++c) {
        const std::int32_t* data = ints->int32ChannelData()[c];
        EXPECT_EQ(std::vector<std::int32_t>(data, data + 6),
                  (std::vector<std::int32_t>{1 << 30, -(1 << 29), std::numeric_limits<std::int32_t>::max(),
                                             std::numeric_limits<std::int32_t>::min(), 0, 0}));
    }
}

TEST_F(AudioFileClientFormatTest, SeekingStartsTheConversionAfresh) {
    std::vector<float> ramp(10000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(std::sin(0.01 * i));
    writeFloats(path("ramp.wav"), 44100, 1, ramp);
    auto reader = AudioFile::openForReading(path("ramp.wav"));
    reader->setClientFormat(AudioFormat::standard(48000, 2));
    // The two passes use different buffer sizes and are compared for exact equality. Any converter
    // state left from the end of the first pass would change the opening samples of the second.
    const auto first = readAll(*reader, 777);
    reader->setFramePosition(0);
    const auto again = readAll(*reader, 4096);
    EXPECT_EQ(first, again);
}

TEST_F(AudioFileClientFormatTest, TheExtremeRatiosKeepTheDuration) {
    writeFloats(path("short.wav"), 8000, 2, std::vector<float>(2 * 2560, 0.25f));
    // 256 times up and down is the widest ratio libsamplerate accepts. The 2560 frames become
    // 655360 in one direction and 10 in the other.
    for (double rate : {8000.0 * 256, 8000.0 / 256}) {
        SCOPED_TRACE(rate);
        auto reader = AudioFile::openForReading(path("short.wav"));
        reader->setClientFormat(AudioFormat::standard(rate, 2));
        const auto out = readAll(*reader, 4096);
        EXPECT_NEAR(static_cast<double>(out[0].size()), 2560 * rate / 8000, 2);
        for (const auto& channel : out) {
            for (float x : channel) ASSERT_TRUE(std::isfinite(x));
        }
    }
}

TEST_F(AudioFileClientFormatTest, FormatsThatCannotBeDeliveredAreRefused) {
    writeFloats(path("one.wav"), 44100, 1, std::vector<float>(100, 0.1f));
    auto reader = AudioFile::openForReading(path("one.wav"));
    const AudioFormat before = reader->processingFormat();
    // In turn: an empty format, 64-bit float, a rate 300 times the file's, and one 441 times below
    // it; both ratios lie beyond 256.
    for (const AudioFormat& format : {AudioFormat(), AudioFormat(CommonFormat::PCMFloat64, 44100, 1, false),
                                      AudioFormat::standard(44100.0 * 300, 1), AudioFormat::standard(100, 1)}) {
        try {
            reader->setClientFormat(format);
            ADD_FAILURE() << "accepted";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.code(), -50);
        }
        // A refused format must leave the one in force untouched.
        EXPECT_EQ(reader->processingFormat(), before);
    }
    // A writer's client format may change the sample kind and the interleaving, but neither the
    // rate nor the channel count.
    auto writer = AudioFile::openForWriting(path("out.wav"), AudioFormat::standard(44100, 2).settings());
    EXPECT_THROW(writer->setClientFormat(AudioFormat::standard(48000, 2)), platform::Error);
    EXPECT_THROW(writer->setClientFormat(AudioFormat::standard(44100, 1)), platform::Error);
    writer->setClientFormat(AudioFormat(CommonFormat::PCMInt16, 44100, 2, true));
    EXPECT_EQ(writer->processingFormat(), AudioFormat(CommonFormat::PCMInt16, 44100, 2, true));
}

} // namespace audio_file_client_format_test
