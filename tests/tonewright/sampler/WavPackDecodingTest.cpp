// Decoding compressed sample files written by WavPack's own encoder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Native/Kernels/WavPackDecoding.hpp"
#include "TempFolder.hpp"
#include "WavPackWriter.hpp"

namespace {

using WavPackDecoding = samplertest::TempFolderTest;

// Encodes known samples into a WavPack file, decodes that file by its path and compares the result
// with the input. Integers must come back as floats scaled to their bit depth, floats as they went
// in. Input that cannot be decoded must give an empty result and one error in the log, and a file
// cut in half must give a shorter but correct beginning. The fixture makes the folder before each
// test and removes it after, so file names need to differ only within one test.
TEST_F(WavPackDecoding, IntegerSamplesAreScaledByTheirBitDepth) {
    struct Case {
        int bits;
        int channels;
        std::vector<std::int32_t> values;
    };
    const std::vector<Case> cases = {
        {24, 1, {0, 1, -1, 8388607, -8388608, 4194304}},
        {24, 2, {100, -100, 8388607, -8388608, 0, 1}},
        {16, 2, {32767, -32768, 16384, -1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        // The name is used again for every case. The writer opens it with "wb", which empties the
        // file left by the case before.
        const auto path = folder_ / "tone.wv";
        ASSERT_TRUE(kxtest::writeWavPack(path, c.values, c.channels, c.bits, 48000));
        const auto decoded = tw::decodeWavPack(path.c_str());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->sampleRate, 48000.0f);
        EXPECT_EQ(decoded->channelCount, c.channels);
        EXPECT_EQ(decoded->sampleCount, static_cast<std::int32_t>(c.values.size()) / c.channels);
        ASSERT_EQ(decoded->data.size(), c.values.size());
        // Full scale is 2 to the power of bits − 1, so −8388608 at 24 bits gives exactly −1 and
        // 8388607 falls just short of 1. A power of two only moves the exponent, and 24 bits fit a
        // float's mantissa, so the values can be compared exactly.
        const double scale = c.bits == 24 ? 1.0 / 8388608.0 : 1.0 / 32768.0;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(decoded->data[i], static_cast<float>(c.values[i] * scale)) << "value " << i;
        }
    }
}

TEST_F(WavPackDecoding, FloatSamplesKeepTheirValues) {
    const std::vector<float> values = {0.5f, -0.25f, 1.5f, 0.0f};
    std::vector<std::int32_t> bits;
    // The encoder takes 32-bit integers, so each float travels as its bit pattern, and the last
    // argument below says so. The value 1.5 shows that nothing is clipped to ±1.
    for (float v : values) bits.push_back(std::bit_cast<std::int32_t>(v));
    const auto path = folder_ / "float.wv";
    ASSERT_TRUE(kxtest::writeWavPack(path, bits, 1, 32, 44100, true));
    const auto decoded = tw::decodeWavPack(path.c_str());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->data, values);
}

TEST_F(WavPackDecoding, AFileThatCannotBeOpenedPrintsWhyAndGivesNothing) {
    const auto missing = folder_ / "missing.wv";
    const auto garbage = folder_ / "garbage.wv";
    {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        std::fputs("not a wavpack file at all", f);
        std::fclose(f);
    }
    // A FIFO would block the open for ever; a folder and a device hold no samples.
    const auto fifo = folder_ / "fifo.wv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {missing, garbage, fifo, folder_, std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        // A new capture for each path, so the count of one entry below belongs to this decode
        // alone.
        platform::LogCapture log;
        const auto decoded = tw::decodeWavPack(path.c_str());
        EXPECT_FALSE(decoded.has_value());
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, platform::LogType::Error);
        const std::string prefix = "Wavpack error loading " + path.string() + ": ";
        EXPECT_EQ(entries[0].message.substr(0, prefix.size()), prefix);
        EXPECT_GT(entries[0].message.size(), prefix.size()) << "the reason is given";
    }
}

} // namespace

// A file cut short decodes what it holds: its header's frame count sizes nothing.
TEST_F(WavPackDecoding, ATruncatedFileEndsAtItsLastDecodedFrame) {
    std::vector<std::int32_t> values(200000);
    // A sawtooth from −500 to 499. Each value follows from its index, so a decoded frame can be
    // checked against its own place.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i % 1000) - 500;
    const auto path = folder_ / "cut.wv";
    ASSERT_TRUE(kxtest::writeWavPack(path, values, 1, 16, 44100));
    // The header at the front still declares 200000 frames after the cut.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    const auto decoded = tw::decodeWavPack(path.c_str());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_LT(decoded->sampleCount, 200000);
    // With one channel, frames and values are the same number.
    EXPECT_EQ(decoded->data.size(), static_cast<std::size_t>(decoded->sampleCount));
    for (std::size_t i = 0; i < decoded->data.size(); ++i)
        ASSERT_EQ(decoded->data[i], static_cast<float>(values[i] / 32768.0)) << i;
}
