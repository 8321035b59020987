// The converter: its checks and their messages, the PCM way's outputs read back with libsndfile and
// soxi, hostile sizes, the channel rule, and the reader/writer way's containers and byte orders.

#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <string>

#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWConverter.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace converter_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Options = TWConverter::Options;

// The phase is computed in double from the frame index, starting at 0, so no error builds up over
// long signals.
std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// `opened` stays false and `info` stays zeroed when libsndfile cannot open the file, so callers
// that look at the format bits check `opened` first or compare with a non-zero value.
struct FileInfo {
    SF_INFO info{};
    bool opened = false;
    bool bigEndianData = false; // the raw data needs swapping on this little-endian host
};

FileInfo inspect(const fs::path& path) {
    FileInfo result;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
    if (file == nullptr) return result;
    result.opened = true;
    // Asked before the file is closed, since the answer belongs to the open handle.
    result.bigEndianData = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0;
    sf_close(file);
    return result;
}

/// The format flags of a CAF file's description chunk (bit 1 float, bit 2 little-endian).
std::optional<std::uint32_t> cafFlags(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A chunk starts with a 4-byte type and an 8-byte size. The description then holds an 8-byte
    // sample rate and a 4-byte format ID before the flags, which gives the 12 + 12 below.
    const std::size_t at = data.find("desc");
    // A missing file reads as an empty string and ends here as well. The length check covers the
    // last flag byte read below.
    if (data.compare(0, 4, "caff") != 0 || at == std::string::npos || data.size() < at + 12 + 16) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + at + 12 + 12);
    // CAF header fields are big-endian whatever the byte order of the samples, so the value is put
    // together byte by byte.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::string soxi(const std::string& flag, const fs::path& path) {
    kxtest::ProgramResult result = kxtest::runProgram({"soxi", flag, path.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The program's line ending is cut off so that callers can compare the value directly.
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ' ')) {
        result.output.pop_back();
    }
    return result.output;
}

// Comparing two of these sets taken before and after a conversion reveals any temporary file left
// behind, whatever its name.
std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class Converter : public kxtest::FoldersTest {
protected:
    void SetUp() override {
        dir_ = platform::Paths::temporary();
        // The channels differ in frequency and level, so swapped, mixed or duplicated channels
        // show up in the sample checks.
        left_ = sine(1000, 44100, 44100, 0.5f);
        right_ = sine(250, 44100, 44100, 0.25f);
        // The common source of these tests: one second, 44100 frames, 16-bit stereo.
        ASSERT_TRUE(kxtest::writeWav(path("in.wav"), Channels{left_, right_}, 44100, 16));
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    /// Runs a conversion and waits for the handler (at most 30 s); counts its calls.
    std::optional<platform::Error> convert(std::optional<fs::path> in, std::optional<fs::path> out,
                                           std::optional<Options> options = std::nullopt) {
        TWConverter converter(std::move(in), std::move(out), std::move(options));
        // The handler's state is shared, not on this stack: after a timeout the function returns
        // while the handler may still be called.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto done = std::make_shared<std::promise<std::optional<platform::Error>>>();
        auto label = std::make_shared<std::string>();
        converter.start([calls, done, label](std::optional<platform::Error> error) {
            // Written before the promise is set, so the label is complete when the waiting thread
            // reads it after get().
            if (auto queue = platform::DispatchQueue::current()) *label = queue->label();
            // Only the first call sets the promise, because a second set_value would throw.
            // Further calls just raise the count.
            if (calls->fetch_add(1) == 0) done->set_value(std::move(error));
        });
        auto future = done->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            // An empty result means success to the callers, so the failure recorded above is what
            // marks the timeout.
            return std::nullopt;
        }
        std::optional<platform::Error> result = future.get();
        EXPECT_EQ(calls->load(), 1);
        lastLabel_ = *label;
        return result;
    }

    // Every refusal by the converter itself has this domain and code 1, so only the message tells
    // the cases apart.
    static void expectConverterError(const std::optional<platform::Error>& error, const std::string& message) {
        ASSERT_TRUE(error) << message;
        EXPECT_EQ(error->domain(), std::string(TW_DOMAIN_PREFIX) + ".TWConverter.error");
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->localizedDescription(), message);
    }

    fs::path dir_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::string lastLabel_;
    platform::LogCapture capture_;
};

TEST_F(Converter, ChecksRefuseWithTheirMessages) {
    ASSERT_TRUE(kxtest::writeWav(path("in.flac.wav"), Channels{left_}, 44100, 16));
    // The file holds valid WAV data under a .flac name, so the refusal below comes from the name
    // and not from the content.
    fs::copy_file(path("in.flac.wav"), path("in.flac"));
    struct Case {
        std::optional<fs::path> in;
        std::optional<fs::path> out;
        std::optional<std::string> format;
        std::string message;
    };
    // Without a format option the output's extension decides: .aiff is refused although .aif is
    // accepted. A format word has to match exactly, so "WAV" in capitals is refused too.
    const std::vector<Case> cases{
        {std::nullopt, path("a.wav"), std::nullopt, "Input file can't be nil."},
        {path("in.wav"), std::nullopt, std::nullopt, "Output file can't be nil."},
        {path("in.flac"), path("a.wav"), std::nullopt, "The input file format isn't able to be processed."},
        {path("in.wav"), path("noext"), std::nullopt, "Output file must be caf, wav or aif."},
        {path("in.wav"), path("a.aiff"), std::nullopt, "Output file must be caf, wav or aif."},
        {path("in.wav"), path("a.wav"), std::string("WAV"), "Output file must be caf, wav or aif."},
        {path("in.wav"), path("a.wav"), std::nullopt, "No conversion is needed, formats are the same."},
        {path("in.wav"), path("a.mp4"), std::nullopt, "The output file format isn't able to be produced by this class."},
        {path("missing.wav"), path("a.caf"), std::nullopt, "Unable to open the input file."},
    };
    for (const Case& c : cases) {
        // Stays empty for cases without a format, so those run with no options object at all.
        std::optional<Options> options;
        if (c.format) {
            options = Options();
            options->format = c.format;
        }
        expectConverterError(convert(c.in, c.out, options), c.message);
        // The message is logged as well as handed to the handler.
        EXPECT_TRUE(capture_.contains(c.message)) << c.message;
    }
    EXPECT_FALSE(fs::exists(path("a.wav")));
    EXPECT_FALSE(fs::exists(path("a.aiff")));
    EXPECT_FALSE(fs::exists(path("a.mp4")));
}

TEST_F(Converter, NamesWithoutExtensionAndFormatWordsPass) {
    fs::copy_file(path("in.wav"), path("noext-in"));
    // The same bytes under the name in.wav are refused for a.wav as needing no conversion. Without
    // an extension the input counts as different and is converted.
    EXPECT_FALSE(convert(path("noext-in"), path("a.wav")));
    EXPECT_EQ(inspect(path("a.wav")).info.frames, 44100);

    Options aif;
    // The format word takes the place of the extension, so the name b.aiff, refused on its own, is
    // accepted here.
    aif.format = "aif";
    EXPECT_FALSE(convert(path("in.wav"), path("b.aiff"), aif));
    const FileInfo b = inspect(path("b.aiff"));
    EXPECT_EQ(b.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(b.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);

    Options wav;
    wav.format = "wav";
    // Neither name has an extension, so the container comes from the format word alone.
    EXPECT_FALSE(convert(path("noext-in"), path("noext-out"), wav));
    EXPECT_EQ(inspect(path("noext-out")).info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
}

TEST_F(Converter, BitRateHoldsAtLeast64000) {
    Options options;
    EXPECT_EQ(options.bitRate(), 128000u);
    // Values below the minimum are raised to it: 32000 becomes 64000.
    options.setBitRate(32000);
    EXPECT_EQ(options.bitRate(), 64000u);
    options.setBitRate(256000);
    EXPECT_EQ(options.bitRate(), 256000u);
}

TEST_F(Converter, ResamplesASineTo48k) {
    ASSERT_TRUE(kxtest::writeWav(path("sine.wav"), Channels{left_}, 44100, 16));
    Options options;
    options.sampleRate = 48000;
    EXPECT_FALSE(convert(path("sine.wav"), path("sine48.wav"), options));
    EXPECT_EQ(soxi("-r", path("sine48.wav")), "48000");
    const long frames = std::stol(soxi("-s", path("sine48.wav")));
    // One second of input has to stay one second, 48000 frames, with one frame allowed for
    // rounding at the end.
    EXPECT_NEAR(frames, 48000, 1);
    double rate = 0;
    const Channels out = kxtest::readChannels(path("sine48.wav"), rate);
    ASSERT_EQ(out.size(), 1u);
    const kxtest::SineMeasure measure = kxtest::measureSine(out[0], rate);
    // Samples merely relabelled as 48000 Hz without resampling would read as 1000 * 48000 / 44100,
    // about 1088 Hz.
    EXPECT_NEAR(measure.frequency, 1000.0, 0.5);
    // A sine's RMS is its amplitude over the square root of 2, here about 0.354, so a change of
    // level during resampling is caught.
    EXPECT_NEAR(measure.rms, 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(Converter, PCMContainersAndSampleFormats) {
    struct Case {
        std::string name;
        std::uint32_t bits;
        int container;
        int subtype;
        std::string soxiEncoding;
        bool bigEndian;
    };
    // WAV stores 8-bit samples unsigned and AIFF signed, and of the wider formats here only the
    // AIFF one is big-endian.
    const std::vector<Case> cases{
        {"u8.wav", 8, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, "Unsigned Integer PCM", false},
        {"s8.aif", 8, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, "Signed Integer PCM", false},
        {"s16.aif", 16, SF_FORMAT_AIFF, SF_FORMAT_PCM_16, "Signed Integer PCM", true},
        {"s24.caf", 24, SF_FORMAT_CAF, SF_FORMAT_PCM_24, "Signed Integer PCM", false},
        {"s32.wav", 32, SF_FORMAT_WAV, SF_FORMAT_PCM_32, "Signed Integer PCM", false},
    };
    for (const Case& c : cases) {
        // The name is already taken by something that is not audio, so each case also needs the
        // default options to replace an existing file.
        std::ofstream(path(c.name)) << "an older file in the way";
        Options options;
        options.bitDepth = c.bits;
        EXPECT_FALSE(convert(path("in.wav"), path(c.name), options)) << c.name;
        const FileInfo info = inspect(path(c.name));
        ASSERT_TRUE(info.opened) << c.name;
        EXPECT_EQ(info.info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
        EXPECT_EQ(info.info.format & SF_FORMAT_SUBMASK, c.subtype) << c.name;
        if (c.bits > 8) {
            EXPECT_EQ(info.bigEndianData, c.bigEndian) << c.name; // bytes have no order
        }
        EXPECT_EQ(soxi("-e", path(c.name)), c.soxiEncoding) << c.name;
        EXPECT_EQ(info.info.frames, 44100) << c.name;
        EXPECT_EQ(info.info.channels, 2) << c.name;
        // The samples survive within the coarser of the two quantisations.
        double rate = 0;
        const Channels out = kxtest::readChannels(path(c.name), rate);
        ASSERT_EQ(out.size(), 2u);
        // Two steps of the coarser format: 1/128 per step at 8 bits, and 1/32768 per step of the
        // 16-bit source for all wider outputs.
        const float tolerance = c.bits == 8 ? 1.0f / 64 : 1.0f / 16384;
        // Every 97th frame is enough to meet the sine at many different phases while keeping the
        // number of checks small.
        for (std::size_t i = 0; i < left_.size(); i += 97) {
            ASSERT_NEAR(out[0][i], left_[i], tolerance) << c.name << " frame " << i;
            ASSERT_NEAR(out[1][i], right_[i], tolerance) << c.name << " frame " << i;
        }
    }
    // CAF from the PCM way: signed integer, little-endian.
    const auto flags = cafFlags(path("s24.caf"));
    ASSERT_TRUE(flags);
    // Bit 0 clear means integer samples, and bit 1 set on the next line means little-endian.
    EXPECT_EQ(*flags & 1u, 0u);
    EXPECT_EQ(*flags & 2u, 2u);
}

// The read buffer and the output are both described by the output's format, so a channel or
// sample-size change without a bit depth converts instead of corrupting.
TEST_F(Converter, ChannelRuleWithoutBitDepth) {
    Options mono;
    // Only the channel count is given, so the sample size has to come from the input.
    mono.channels = 1;
    EXPECT_FALSE(convert(path("in.wav"), path("mono.caf"), mono));
    double rate = 0;
    const Channels down = kxtest::readChannels(path("mono.caf"), rate);
    ASSERT_EQ(down.size(), 1u);
    // The length is asserted first, because the loop indexes the output by the input's frame
    // numbers.
    ASSERT_EQ(down[0].size(), left_.size());
    for (std::size_t i = 0; i < left_.size(); i += 31) {
        // Going down to mono takes the mean of the channels: 0.4 on the left and 0.2 on the right
        // give 0.3. A sum would give 0.6 and fail.
        ASSERT_NEAR(down[0][i], 0.5f * (left_[i] + right_[i]), 2.0f / 32768) << i;
    }

    Options three;
    // Going up from mono copies the one channel into each output channel, at full level and with
    // none left silent.
    three.channels = 3;
    EXPECT_FALSE(convert(path("mono.caf"), path("three.wav"), three));
    const Channels up = kxtest::readChannels(path("three.wav"), rate);
    ASSERT_EQ(up.size(), 3u);
    ASSERT_EQ(up[0].size(), down[0].size());
    for (std::size_t i = 0; i < down[0].size(); i += 31) {
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(up[c][i], down[0][i], 1.0f / 32768) << i;
    }
    // With no bit depth asked for, the 16 bits of the source carry through both conversions.
    EXPECT_EQ(inspect(path("three.wav")).info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
}

TEST_F(Converter, SizesTheOutputCannotHoldAreRefused) {
    struct Case {
        std::optional<std::uint32_t> bits;
        std::optional<std::uint32_t> channels;
        std::optional<double> rate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row has a value that cannot describe a PCM file, such as a depth of 12 or 64 bits, no
    // channels, or a rate that is NaN, zero or negative. 32 bits times 2^28 channels is 2^33 bits
    // a frame, more than a 32-bit number holds.
    const std::vector<Case> cases{
        {12, {}, {}},
        {64, {}, {}},
        {std::numeric_limits<std::uint32_t>::max(), {}, {}},
        {{}, 0, {}},
        {32, 1u << 28, {}},
        {{}, std::numeric_limits<std::uint32_t>::max(), {}},
        {{}, {}, nan},
        {{}, {}, 1e30},
        {{}, {}, -44100},
        {{}, {}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Options options;
        options.bitDepth = cases[i].bits;
        options.channels = cases[i].channels;
        options.sampleRate = cases[i].rate;
        // Every case gets its own name, so a file left by one cannot hide what another one did.
        const fs::path out = path("hostile" + std::to_string(i) + ".caf");
        expectConverterError(convert(path("in.wav"), out, options), "Unable to create output file.");
        EXPECT_FALSE(fs::exists(out)) << i;
    }
}

TEST_F(Converter, AnOutputThatIsTheInputIsRefusedAndKept) {
    const auto before = fs::file_size(path("in.wav"));
    Options options;
    // The changed rate makes the two formats differ, so the request gets past the check for
    // needless conversions and reaches the one for identical files.
    options.sampleRate = 48000;
    expectConverterError(convert(path("in.wav"), path("in.wav"), options), "Unable to create output file.");
    fs::create_symlink(path("in.wav"), path("link.wav"));
    // The link has another name but leads to the same file, so comparing paths as text would miss
    // it. Writing through it would destroy the input.
    expectConverterError(convert(path("in.wav"), path("link.wav"), options), "Unable to create output file.");
    EXPECT_EQ(fs::file_size(path("in.wav")), before);
    EXPECT_EQ(inspect(path("in.wav")).info.frames, 44100);
}

TEST_F(Converter, ReaderWriterContainersAndByteOrders) {
    struct Case {
        std::string format;
        std::optional<std::uint32_t> bits;
        int container;
        int subtype;
        bool bigEndian;
    };
    // The expectations differ from the PCM way's: CAF is big-endian here, and 32 bits mean float
    // samples and not integers.
    const std::vector<Case> cases{
        {"wav", {}, SF_FORMAT_WAV, SF_FORMAT_PCM_16, false},
        {"aif", {}, SF_FORMAT_AIFF, SF_FORMAT_PCM_16, true},
        {"caf", 24, SF_FORMAT_CAF, SF_FORMAT_PCM_24, true},
        {"wav", 32, SF_FORMAT_WAV, SF_FORMAT_FLOAT, false},
        {"caf", 32, SF_FORMAT_CAF, SF_FORMAT_FLOAT, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Options options;
        options.format = c.format;
        options.bitDepth = c.bits;
        // The .mp4 name sends the conversion down the reader/writer way, while the format word
        // decides the container, so the extension says nothing about the content.
        const fs::path out = path("asset" + std::to_string(i) + ".mp4");
        EXPECT_FALSE(convert(path("in.wav"), out, options)) << c.format;
        // The queue's label proves which of the two ways ran; the output alone would not.
        EXPECT_EQ(lastLabel_, std::string(TW_DOMAIN_PREFIX) + ".TWConverter.convertAsset");
        const FileInfo info = inspect(out);
        ASSERT_TRUE(info.opened) << c.format;
        EXPECT_EQ(info.info.format & SF_FORMAT_TYPEMASK, c.container) << c.format;
        EXPECT_EQ(info.info.format & SF_FORMAT_SUBMASK, c.subtype) << c.format;
        EXPECT_EQ(info.bigEndianData, c.bigEndian) << c.format;
        EXPECT_EQ(info.info.frames, 44100);
        double rate = 0;
        const Channels back = kxtest::readChannels(out, rate);
        ASSERT_EQ(back.size(), 2u);
        // Checking the right channel also catches an output where the left one was written twice,
        // since the two signals differ.
        for (std::size_t j = 0; j < left_.size(); j += 101) ASSERT_NEAR(back[1][j], right_[j], 1.0f / 16384) << j;
    }
}

// A writer that fails while copying asks for no more data: the handler still gets its error once.
TEST_F(Converter, ReaderWriterFailureWhileCopyingIsReported) {
    Options options;
    options.format = "wav";
    options.sampleRate = 44100.0 * 1000; // a rate the writer's converter cannot reach
    const std::optional<platform::Error> error = convert(path("in.wav"), path("far.mp4"), options);
    ASSERT_TRUE(error);
    EXPECT_NE(error->domain(), std::string(TW_DOMAIN_PREFIX) + ".TWConverter.error"); // the writer's own
    EXPECT_TRUE(capture_.contains("Conversion failed with error"));
    // The failed copy must not leave a partly written file under the output's name.
    EXPECT_FALSE(fs::exists(path("far.mp4")));
}

TEST_F(Converter, ReaderWriterExistingOutput) {
    const fs::path out = path("taken.m4v");
    std::ofstream(out) << "taken";
    Options keep;
    keep.format = "wav";
    // With erasing turned off, an existing output is a refusal and its content has to stay. The
    // second half of the test leaves the option at its default, which replaces the file and logs a
    // warning.
    keep.eraseFile = false;
    expectConverterError(convert(path("in.wav"), out, keep),
                         "The output file exists already. You need to choose a unique URL or delete the file.");
    EXPECT_EQ(kxtest::readText(out), "taken");

    Options erase;
    erase.format = "wav";
    EXPECT_FALSE(convert(path("in.wav"), out, erase));
    EXPECT_TRUE(capture_.contains("Warning: removing existing file at " + out.string()));
    EXPECT_EQ(inspect(out).info.frames, 44100);
}

TEST_F(Converter, CompressedOutputsFailWithAnError) {
    Options m4a;
    m4a.format = "m4a";
    const std::optional<platform::Error> writer = convert(path("in.wav"), path("out.m4a"), m4a);
    ASSERT_TRUE(writer);
    // This error comes from the platform's writer and is passed on as it is, unlike the
    // converter's own refusals.
    EXPECT_EQ(writer->domain(), platform::kAVFoundationErrorDomain);
    EXPECT_FALSE(fs::exists(path("out.m4a")));

    // WAV data under an .m4a name: the input's extension passes the checks, and the conversion to
    // .mp3 fails later with an error in the converter's own domain.
    fs::copy_file(path("in.wav"), path("wave-content.m4a"));
    const std::optional<platform::Error> exporter = convert(path("wave-content.m4a"), path("out.mp3"));
    ASSERT_TRUE(exporter);
    EXPECT_EQ(exporter->domain(), std::string(TW_DOMAIN_PREFIX) + ".TWConverter.error");
    EXPECT_EQ(exporter->code(), 1);
    EXPECT_FALSE(fs::exists(path("out.mp3")));
}

// A failed conversion leaves an existing output as it was, byte for byte, and nothing beside it:
// a rate the PCM way's resampler cannot reach (refused before anything is written), a write that
// fails part-way (the file size limit) and a writer that fails while copying.
TEST_F(Converter, AFailureKeepsTheExistingOutput) {
    // The old output differs from any result of these cases in rate, channel count and bit depth,
    // so even a partial overwrite changes its bytes.
    ASSERT_TRUE(kxtest::writeWav(path("old.wav"), Channels{right_}, 22050, 8));
    const std::string old = kxtest::readText(path("old.wav"));
    // A plain WAV header takes 44 bytes, so this makes sure that there is audio to lose as well.
    ASSERT_GT(old.size(), 44u);
    struct Case {
        std::string output;
        std::optional<std::string> format;
        std::optional<double> rate;
        std::optional<std::uint32_t> bits;
        bool limitFileSize;
        std::optional<std::string> message; // absent: the writer's own error
    };
    const std::vector<Case> cases{
        {"kept.wav", {}, 44100.0 * 1000, {}, false, "Unable to set data format on output file."},
        {"kept.caf", {}, 44100.0 * 1000, 24, false, "Unable to set data format on output file."},
        {"kept.aif", {}, {}, 32, true, "Unable to write output file."},
        {"kept.mp4", std::string("wav"), 44100.0 * 1000, {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every output starts as the same WAV bytes, whatever its extension, because only the
        // bytes are compared afterwards.
        fs::copy_file(path("old.wav"), path(c.output));
        // Taken after the copy, so the set already holds the output and any further name is a
        // leftover.
        const std::set<std::string> before = folderNames(dir_);
        Options options;
        options.format = c.format;
        options.sampleRate = c.rate;
        options.bitDepth = c.bits;
        std::optional<platform::Error> error;
        if (c.limitFileSize) {
            // Writes past 64 KiB fail (EFBIG) instead of raising SIGXFSZ; the output needs 352 KiB.
            rlimit saved{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit limited = saved;
            // Only the soft limit is lowered. The hard one stays, so the saved value can be put
            // back without privileges.
            limited.rlim_cur = 65536;
            // The signal is ignored before the limit takes effect, since its default action would
            // end the whole test process.
            const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            // The limit holds for the whole process, so it also reaches writes on the converter's
            // own threads. It is lifted right after the call, before anything else has to write.
            error = convert(path("in.wav"), path(c.output), options);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, handler);
        } else {
            error = convert(path("in.wav"), path(c.output), options);
        }
        if (c.message) {
            expectConverterError(error, *c.message);
        } else {
            ASSERT_TRUE(error) << c.output;
        }
        // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not the binary
        // content of both files.
        EXPECT_TRUE(kxtest::readText(path(c.output)) == old) << c.output;
        EXPECT_EQ(folderNames(dir_), before) << c.output;
    }
}

// A successful conversion replaces an existing, longer output whole, keeps its mode, writes
// through a symbolic link and leaves no other file.
TEST_F(Converter, ASuccessReplacesTheExistingOutputWhole) {
    // Three seconds against the one-second input: if the old file were overwritten in place
    // without being shortened, old audio would remain after the new.
    const std::vector<float> longer = sine(440, 44100, 3 * 44100, 0.5f);
    struct Case {
        std::string output;
        std::optional<std::string> format;
    };
    // The first case takes the PCM way and the second the reader/writer way, so both have to
    // replace the file in the same manner.
    const std::vector<Case> cases{{"whole.caf", {}}, {"whole.m4v", std::string("caf")}};
    for (const Case& c : cases) {
        ASSERT_TRUE(kxtest::writeWav(path("old.wav"), Channels{longer, longer}, 44100, 24));
        fs::rename(path("old.wav"), path(c.output));
        // Owner read and write plus group read is mode 0640, which a newly created file would not
        // usually get, so a match below means that the mode was carried over.
        fs::permissions(path(c.output), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::set<std::string> before = folderNames(dir_);
        Options options;
        options.format = c.format;
        options.bitDepth = 16;
        EXPECT_FALSE(convert(path("in.wav"), path(c.output), options)) << c.output;
        EXPECT_EQ(soxi("-s", path(c.output)), "44100") << c.output;
        const FileInfo info = inspect(path(c.output));
        EXPECT_EQ(info.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_CAF) << c.output;
        EXPECT_EQ(info.info.frames, 44100) << c.output;
        EXPECT_EQ(info.info.channels, 2) << c.output;
        struct stat status {};
        ASSERT_EQ(::stat(path(c.output).c_str(), &status), 0);
        // The mask leaves the permission bits and drops the file type, which st_mode holds as
        // well.
        EXPECT_EQ(status.st_mode & 0777, 0640u) << c.output;
        EXPECT_EQ(folderNames(dir_), before) << c.output;
    }

    fs::create_directory(path("takes"));
    ASSERT_TRUE(kxtest::writeWav(path("takes/target.wav"), Channels{longer}, 44100, 16));
    // The link and its target are in different folders, so this also shows where the conversion
    // puts its files.
    fs::create_symlink(path("takes/target.wav"), path("link.wav"));
    Options options;
    // The depth differs from the input's 16 bits, so the WAV to WAV request is not refused as
    // needless, and the new content can be told from the old.
    options.bitDepth = 24;
    EXPECT_FALSE(convert(path("in.wav"), path("link.wav"), options));
    // Replacing the link itself with a regular file would also read back correctly through
    // link.wav, so the link and the target are checked separately.
    EXPECT_TRUE(fs::is_symlink(path("link.wav")));
    EXPECT_EQ(inspect(path("takes/target.wav")).info.frames, 44100);
    EXPECT_EQ(inspect(path("takes/target.wav")).info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // The folder of the link's target must hold no temporary file after the replacement either.
    EXPECT_EQ(folderNames(path("takes")), std::set<std::string>{"target.wav"});
}

} // namespace converter_test
