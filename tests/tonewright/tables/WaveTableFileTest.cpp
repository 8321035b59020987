// Wave tables from audio files and into them: files that sox writes, the first channel of a
// stereo file, missing and truncated files, and the one-channel file a table writes, read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/tonewright/tables/TablesTestSupport.hpp"

namespace wave_table_file_test {

namespace fs = std::filesystem;

/// Sample i of channel c of the files sox makes here, as 16-bit integers.
std::int16_t fileSample(std::int64_t i, int c) {
    // The remainder stays within 0 to 59999, so the result runs from -30000 to 29999 and fits 16
    // bits. Channel 1 is offset by 5000: frame 0 holds -30000 and -25000, so a reader that took or
    // mixed in the wrong channel would show at once.
    return static_cast<std::int16_t>((i * 37 + c * 5000) % 60000 - 30000);
}

// Collects in made the files a test creates and deletes them in TearDown, whether or not the test
// passes.
class WaveTableFile : public kxtest::TablesTest {
protected:
    void TearDown() override {
        std::error_code ignored;
        for (const auto& path : made) fs::remove(path, ignored);
        TablesTest::TearDown();
    }

    static bool haveSox() { return kxtest::runProgram({"sox", "--version"}).exitCode == 0; }

    /// A 16-bit WAV file of `frames` frames and `channels` channels made by sox from raw samples.
    fs::path soxFile(const std::string& name, std::int64_t frames, int channels) {
        const fs::path raw = platform::Paths::temporary() / (name + ".raw");
        const fs::path wav = platform::Paths::temporary() / (name + ".wav");
        {
            // The inner block closes the stream, which flushes the samples to disk before sox
            // opens the raw file.
            std::ofstream out(raw, std::ios::binary);
            for (std::int64_t i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    const std::int16_t value = fileSample(i, c);
                    out.write(reinterpret_cast<const char*>(&value), sizeof value);
                }
            }
        }
        made.push_back(raw);
        made.push_back(wav);
        // Raw data has no header, so rate, encoding, width, channel count and byte order must be
        // stated here and match what the loop wrote.
        const auto result = kxtest::runProgram({"sox", "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16",
                                                "-c", std::to_string(channels), "-L", raw.string(), wav.string()});
        // An ASSERT would not compile in a function that returns a value, so a failure here is
        // recorded and the caller goes on with the path.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return wav;
    }

    std::vector<fs::path> made;
};

TEST_F(WaveTableFile, BothReadersTakeTheFirstChannelOfAFile) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const fs::path path = soxFile("table-file-" + std::to_string(channels), 4096, channels);
        const auto read = TWTable::fromAudioFile(path);
        ASSERT_TRUE(read);
        TWAudioFile file(path);
        const TWTable opened(file);
        for (const TWTable* table : std::vector<const TWTable*>{read.get(), &opened}) {
            ASSERT_EQ(table->count(), 4096);
            EXPECT_EQ(table->phase(), 0.0f);
            EXPECT_EQ(table->type(), TWTableType::sine);
            // Dividing by 32768, a power of two, is exact in float for each 16-bit value, hence
            // the exact comparison: frame 0 gives -30000 / 32768 = -0.91552734375.
            for (std::int64_t i = 0; i < 4096; ++i) ASSERT_EQ((*table)[i], fileSample(i, 0) / 32768.0f) << i;
        }
    }
}

TEST_F(WaveTableFile, MissingTruncatedAndEmptyFilesGiveNoTableOrAnEmptyOne) {
    EXPECT_FALSE(TWTable::fromAudioFile(platform::Paths::temporary() / "no-such-table.wav"));
    EXPECT_EQ(logCount("no-such-table.wav"), 1u);

    // A first channel shorter than the file's length, as a truncated file reads.
    const fs::path shortPath = TWAudioFile::createFileFromFloats({std::vector<float>(1000, 0.5f)},
                                                                 TWAudioFile::BaseDirectory::temp, "table-short")
                                   ->url();
    made.push_back(shortPath);
    TWAudioFile file(shortPath);
    ASSERT_EQ(file.samplesCount(), 1000);
    // Replaces only the samples held in memory: 600 values against a file length that stays 1000.
    // The table refuses the mismatch and comes out empty, with one log entry.
    file.setFloatChannelData(TWAudioFile::ChannelData{std::vector<float>(600, 0.5f)});
    const TWTable shortTable(file);
    EXPECT_EQ(shortTable.count(), 0);
    EXPECT_EQ(logCount("fewer samples than its length of 1000 frames"), 1u);
    // No channel at all counts as too short as well; the log is not cleared in between, so the
    // count goes to 2.
    file.setFloatChannelData(TWAudioFile::ChannelData{});
    EXPECT_EQ(TWTable(file).count(), 0);
    EXPECT_EQ(logCount("fewer samples than its length of 1000 frames"), 2u);

    // Samples that are not floats: a sine of the file's length.
    file.setFloatChannelData(std::nullopt);
    const TWTable sine(file);
    ASSERT_EQ(sine.count(), 1000);
    EXPECT_NEAR(sine[250], 1.0f, 1e-6f);

    const fs::path emptyPath =
        TWAudioFile::createFileFromFloats({std::vector<float>()}, TWAudioFile::BaseDirectory::temp, "table-empty")->url();
    made.push_back(emptyPath);
    TWAudioFile emptyFile(emptyPath);
    EXPECT_EQ(TWTable(emptyFile).count(), 0);
}

TEST_F(WaveTableFile, AWrittenTableIsAOneChannelFileInTheTemporaryFolder) {
    TWTable table(TWTableType::triangle, 0, 4096);
    // 0.123456789 × 32768 is about 4045.43, not a whole step, so 16-bit storage would round it and
    // the exact comparison of the contents below would fail.
    table[7] = 0.123456789f;
    table.writeToAudioFile("table-written");
    const fs::path path = platform::Paths::temporary() / "table-written.caf";
    made.push_back(path);
    ASSERT_TRUE(fs::exists(path));

    const auto back = TWTable::fromAudioFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->content(), table.content());
    // The table was a triangle; the file carries samples but not the shape, so the table read back
    // reports sine.
    EXPECT_EQ(back->type(), TWTableType::sine);

    if (haveSox()) {
        const auto channels = kxtest::runProgram({"soxi", "-c", path.string()});
        EXPECT_EQ(channels.output, "1\n");
        const auto samples = kxtest::runProgram({"soxi", "-s", path.string()});
        EXPECT_EQ(samples.output, "4096\n");
        const auto encoding = kxtest::runProgram({"soxi", "-e", path.string()});
        EXPECT_EQ(encoding.output, "Floating Point PCM\n");
        const auto bits = kxtest::runProgram({"soxi", "-b", path.string()});
        EXPECT_EQ(bits.output, "32\n");
    }

    // Names with a separator and the two dot names are refused with an exception and one log entry
    // each. Clearing the capture per name keeps the count at 1.
    for (const std::string name : {"a/b", "..", "../escape", "."}) {
        SCOPED_TRACE(name);
        capture.clear();
        EXPECT_THROW(table.writeToAudioFile(name), platform::Error);
        EXPECT_EQ(logCount("cannot write to " + name), 1u);
    }
    // Unchecked, ../escape would resolve to this path beside the temporary folder.
    EXPECT_FALSE(fs::exists(platform::Paths::temporary().parent_path() / "escape.caf"));
}

} // namespace wave_table_file_test
