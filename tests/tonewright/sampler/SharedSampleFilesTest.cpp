// A sound file decoded for the samplers: the frames libsndfile reads from it, channel after
// channel, whatever the header claims.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SharedSampleFiles.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"

namespace {

namespace fs = std::filesystem;

/// Writes `frames` frames of `channels` channels; sample (f, c) is distinct for every frame and
/// channel and exact in 16 bits.
void writeFile(const fs::path& path, int format, int channels, std::int64_t frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved(static_cast<std::size_t>(frames * channels));
    // Each numerator is a whole number from -16000 to 15999, so dividing by 32768 gives a value
    // that a 16-bit file stores without rounding. Frame 1 of channel 1 gives 7 + 1000 - 16000 =
    // -14993.
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            interleaved[std::size_t(f * channels + c)] = float((f * 7 + c * 1000) % 32000 - 16000) / 32768.0f;
    // The call returns the frames written, not the samples, so a file of no frames passes here
    // with 0.
    ASSERT_EQ(sf_writef_float(file, interleaved.data(), frames), frames);
    // Closing completes the header, so a caller may cut or patch the file only after this.
    sf_close(file);
}

// The frames of one file taken apart by channel; a file that did not open leaves channels at 0 and
// values empty.
struct Read {
    int channels = 0;
    std::vector<std::vector<float>> values; // per channel
};

/// What libsndfile itself reads from the file, channel by channel.
Read readWithSndfile(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> interleaved;
    std::vector<float> block(std::size_t(4096 * info.channels));
    // The loop ends at the first read that yields no frames. The last block is usually partial,
    // and got counts frames, so only got * channels samples of the block are fresh.
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;)
        interleaved.insert(interleaved.end(), block.begin(), block.begin() + got * info.channels);
    sf_close(file);
    Read read;
    read.channels = info.channels;
    // Sized before any sample is dealt out, so a file without frames still has one empty vector
    // for each channel and values[0] exists.
    read.values.resize(std::size_t(info.channels));
    // Sample i belongs to channel i % channels: with three channels, sample 7 goes to channel 1 as
    // its frame 2.
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        read.values[i % std::size_t(info.channels)].push_back(interleaved[i]);
    return read;
}

/// Sets the size of the WAV file's "data" chunk to `bytes`, leaving what follows it.
void claimDataBytes(const fs::path& path, std::uint32_t bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> head(4096);
    file.read(head.data(), std::streamsize(head.size()));
    // A file shorter than the buffer fills only part of it, so the search is kept to the bytes
    // that arrived.
    const std::string text(head.data(), std::size_t(file.gcount()));
    const auto at = text.find("data");
    ASSERT_NE(at, std::string::npos);
    // A read that met the end of the file leaves the stream failed, and the write below would then
    // do nothing.
    file.clear();
    // The size field follows the four letters of the chunk's name.
    file.seekp(std::streamoff(at + 4));
    char little[4];
    // RIFF sizes are little-endian: 0x7ffffff0 is written as the bytes f0 ff ff 7f.
    for (int i = 0; i < 4; ++i) little[i] = char((bytes >> (8 * i)) & 0xff);
    file.write(little, 4);
}

class SharedSampleFiles : public samplertest::TempFolderTest {};

TEST_F(SharedSampleFiles, HoldTheFramesLibsndfileReadsChannelAfterChannel) {
    struct Case {
        const char* name;
        int format;
        int channels;
        std::int64_t frames;
        std::int64_t keepBytes;   // > 0: the file cut to this many bytes after writing
        std::uint32_t claimBytes; // > 0: the data chunk's size rewritten to this
    };
    // The cut case keeps a 44-byte header and 5001 of its 20000 frames, at 4 bytes for a 16-bit
    // stereo frame.
    const Case cases[] = {
        {"stereo 16-bit, across two read blocks", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100000, 0, 0},
        {"mono float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1000, 0, 0},
        {"three channels 24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 70001, 0, 0},
        {"FLAC stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 66000, 0, 0},
        {"no frames", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0, 0, 0},
        {"cut short of its header's length", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 20000, 44 + 4 * 5001, 0},
        {"a header claiming two gigabytes", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 3000, 0, 0x7ffffff0u},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / (std::to_string(index++) + (c.format & SF_FORMAT_FLAC ? ".flac" : ".wav"));
        writeFile(path, c.format, c.channels, c.frames);
        // The damage is done before either reader opens the file, so both decode the same bytes.
        if (c.keepBytes > 0) fs::resize_file(path, std::uintmax_t(c.keepBytes));
        if (c.claimBytes > 0) claimDataBytes(path, c.claimBytes);
        const Read expected = readWithSndfile(path);
        // This has to stop the case when the file did not open, as values[0] below would not
        // exist.
        ASSERT_EQ(expected.channels, c.channels);

        const std::shared_ptr<const TonewrightCore::SampleAudio> audio = tw::sharedAudioFileAudio(path);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->channelCount, c.channels);
        EXPECT_EQ(audio->sampleRate, 44100.0f);
        const auto frames = expected.values[0].size();
        // Both sizes are asserted, not just expected, because the comparison below reads that many
        // floats from each side.
        ASSERT_EQ(std::size_t(audio->sampleCount), frames);
        ASSERT_EQ(audio->values.size(), frames * std::size_t(c.channels));
        // For a cut or patched file the count to match is the one libsndfile delivers, not the one
        // written.
        if (c.keepBytes == 0 && c.claimBytes == 0) {
            EXPECT_EQ(frames, std::size_t(c.frames));
        }
        for (int ch = 0; ch < c.channels; ++ch) {
            // The channels lie one after another: with 70001 frames, channel 2 starts at value
            // 140002. The bytes are compared, so no rounding is allowed for.
            EXPECT_EQ(std::memcmp(audio->values.data() + std::size_t(ch) * frames, expected.values[std::size_t(ch)].data(),
                                  frames * sizeof(float)),
                      0)
                << "channel " << ch;
        }
    }
}

TEST_F(SharedSampleFiles, AFileThatDoesNotOpenAsSoundThrowsThePlatformsError) {
    const fs::path path = folder_ / "text.wav";
    // The unnamed stream is destroyed at the end of this statement, which puts the text on disk
    // before the load.
    std::ofstream(path) << "RIFF but not really a sound file";
    EXPECT_THROW(tw::sharedAudioFileAudio(path), platform::Error);
    EXPECT_THROW(tw::sharedAudioFileAudio(folder_ / "missing.wav"), platform::Error);
}

} // namespace
