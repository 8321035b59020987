// Loading samples into a sampler node: audio files, raw data, loop points, velocities and key maps;
// SFZ sample maps; and hostile files.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "NodeRender.hpp"
#include "Platform/Foundation/Log.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "WavPackWriter.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using samplertest::kernelOf;

/// A mono sine of `frequency` Hz, a whole number of cycles in `seconds`.
std::vector<float> sine(double frequency, double rate, double seconds = 0.5) {
    const double cycles = std::round(frequency * seconds);
    const auto frames = static_cast<std::size_t>(std::round(cycles * rate / frequency));
    std::vector<float> values(frames);
    for (std::size_t i = 0; i < frames; ++i)
        values[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * cycles * i / frames));
    return values;
}

class SamplerLoading : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        node = TWSampler::make();
        renderer = std::make_unique<samplertest::UnitRenderer>(*node->internalAU());
    }
    TWSamplerDSP& kernel() { return kernelOf(*node); }
    std::size_t sampleCount() { return kernel().data->sampleList.size(); }
    const TonewrightCore::SampleBuffer& buffer(std::size_t i) { return *kernel().data->sampleList.at(i); }
    /// The sample the engine would play for the note and velocity, as an index into its list.
    int lookup(unsigned note, unsigned velocity = 100) {
        int found = -2;
        kernel().withEngine([&] {
            const auto* sample = kernel().lookupSample(note, velocity);
            found = -1;
            for (std::size_t i = 0; i < kernel().data->sampleList.size(); ++i)
                if (kernel().data->sampleList[i].get() == sample) found = static_cast<int>(i);
        });
        return found;
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return folder_ / name;
    }
    void writeSine(const std::string& name, double frequency, double rate = 44100) {
        ASSERT_TRUE(kxtest::writeWav(folder_ / name, {sine(frequency, rate)}, rate, 32));
    }
    /// The frequency of note `note` played for half a second.
    double playedFrequency(std::uint8_t note) {
        node->playWithAdjustment(note, 127, 0, 0);
        const auto out = renderer->render(22050);
        node->silence(note);
        renderer->render(64);
        return kxtest::measureSine(coretest::slice(out[0], 0.1, 0.45), coretest::kRate).frequency;
    }

    std::shared_ptr<TWSampler> node;
    std::unique_ptr<samplertest::UnitRenderer> renderer;
};

TEST_F(SamplerLoading, AudioFileReachesTheEngineOneChannelAfterTheOther) {
    ASSERT_TRUE(kxtest::writeWav(folder_ / "stereo.wav", {{1, 2, 3}, {4, 5, 6}}, 48000, 32));
    TWAudioFile file(folder_ / "stereo.wav");
    node->loadTWAudioFile(coretest::mapping(60), file);
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).channelCount, 2);
    EXPECT_EQ(buffer(0).sampleCount, 3);
    EXPECT_EQ(buffer(0).sampleRate, 48000.0f);
    EXPECT_EQ(std::vector<float>(buffer(0).samples, buffer(0).samples + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SamplerLoading, LoopPointsVelocitiesAndKeyMaps) {
    std::vector<float> values(2001, 0.25f);
    const auto raw = [&](TWSampleDescriptor map) {
        return TWSampleDataDescriptor{.sampleDescriptor = map, .sampleRate = 44100, .isInterleaved = false,
                                      .channelCount = 1, .sampleCount = 2001, .data = values.data()};
    };
    struct Case {
        float loopStart;
        float loopEnd;
        float expectedStart;
        float expectedEnd;
    };
    const std::vector<Case> cases = {{0, 0, 0, 2000}, {0.5f, 0, 1000, 2000}, {1000, 1500, 1000, 1500},
                                     {0.25f, 0.75f, 500, 1500}};
    for (const Case& c : cases) {
        TWSampleDescriptor map = coretest::mapping(60);
        map.loopStartPoint = c.loopStart;
        map.loopEndPoint = c.loopEnd;
        node->loadRawSampleData(raw(map));
    }
    TWSampleDescriptor quiet = coretest::mapping(60);
    quiet.isLooping = false;
    node->loadRawSampleData(raw(quiet));
    ASSERT_EQ(sampleCount(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(buffer(i).isLooping);
        EXPECT_EQ(buffer(i).loopStartPoint, cases[i].expectedStart);
        EXPECT_EQ(buffer(i).loopEndPoint, cases[i].expectedEnd);
    }
    EXPECT_FALSE(buffer(cases.size()).isLooping);

    // Velocity ranges choose among samples of one key; -1 answers any velocity.
    node->unloadAllSamples();
    TWSampleDescriptor soft = coretest::mapping(60);
    soft.minimumVelocity = 0;
    soft.maximumVelocity = 63;
    soft.maximumNoteNumber = 71;
    TWSampleDescriptor loud = soft;
    loud.minimumVelocity = 64;
    loud.maximumVelocity = 127;
    TWSampleDescriptor any = coretest::mapping(72);
    any.minimumNoteNumber = 72;
    node->loadRawSampleData(raw(soft));
    node->loadRawSampleData(raw(loud));
    node->loadRawSampleData(raw(any));
    // Until a key map is built, the new samples stay silent.
    EXPECT_EQ(lookup(60), -1);
    node->playWithAdjustment(60, 100, 0, 0);
    EXPECT_EQ(coretest::peak(renderer->render(512)[0]), 0.0f);
    node->buildKeyMap();
    EXPECT_EQ(lookup(60, 10), 0);
    EXPECT_EQ(lookup(60, 100), 1);
    EXPECT_EQ(lookup(80, 5), 2);
    EXPECT_EQ(lookup(80, 127), 2);

    // After unloading nothing plays until samples are loaded and mapped again.
    node->unloadAllSamples();
    node->playWithAdjustment(60, 100, 0, 0);
    EXPECT_EQ(coretest::peak(renderer->render(512)[0]), 0.0f);
    EXPECT_EQ(kernel().data->voice[0].noteNumber, -1);
}

TEST_F(SamplerLoading, SFZGroupKeyMapsOneNote) {
    writeSine("piano C4.wav", 329.6275569);
    const auto sfz = write("one.sfz", "<group> key=64\n<region> lovel=0 hivel=127 sample=piano C4.wav\n");
    platform::LogCapture log;
    node->loadSFZ(sfz);
    EXPECT_TRUE(log.contains("load 64 329.62756 NN range 64-64 vel 0-127 piano C4.wav"));
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).noteNumber, 64);
    EXPECT_EQ(buffer(0).noteFrequency, 329.62756f);
    EXPECT_EQ(buffer(0).minimumNoteNumber, 64);
    EXPECT_EQ(buffer(0).maximumNoteNumber, 64);
    EXPECT_EQ(buffer(0).minimumVelocity, 0);
    EXPECT_EQ(buffer(0).maximumVelocity, 127);
    EXPECT_EQ(buffer(0).sampleRate, 44100.0f);
    EXPECT_EQ(lookup(63), -1);
    EXPECT_EQ(lookup(65), -1);
    EXPECT_NEAR(playedFrequency(64), 329.63, 0.2);
    EXPECT_EQ(playedFrequency(65), 0.0);

    // A compressed sibling is preferred to the file the map names.
    std::vector<std::int32_t> sibling;
    for (float v : sine(329.6275569, 22050)) sibling.push_back(static_cast<std::int32_t>(v * 32767));
    ASSERT_TRUE(kxtest::writeWavPack(folder_ / "piano C4.wv", sibling, 1, 16, 22050));
    node->loadSFZ(folder_.string(), "one.sfz");
    ASSERT_EQ(sampleCount(), 1u);
    EXPECT_EQ(buffer(0).sampleRate, 22050.0f);
    EXPECT_NEAR(playedFrequency(64), 329.63, 0.2);
}

TEST_F(SamplerLoading, SFZKeyboardSplitLoopsAndEndings) {
    writeSine("low.wav", 130.8128);
    writeSine("high.wav", 523.2511);
    for (const char* name : {"loop.wav", "upper.WAV"}) writeSine(name, 440);
    const auto sfz = write("split.sfz",
                           "// two halves of the keyboard\r\n"
                           "<group> lokey=0 hikey=59 pitch_keycenter=48\r\n"
                           "<region> sample=low.wav\r\n"
                           "<group> lokey=60 hikey=127 pitch_keycenter=72\r\n"
                           "<region> sample=high.wav\r\n"
                           "<region> lovel=100 loop_mode=loop_continuous loop_start=0.25 sample=loop.wav\r\n"
                           "<region> sample=upper.WAV\r\n"
                           "<region> loop_mode=no_loop sample=nothing.aiff\r\n");
    node->loadSFZ(sfz);
    ASSERT_EQ(sampleCount(), 3u);
    EXPECT_EQ(buffer(0).maximumNoteNumber, 59);
    EXPECT_EQ(buffer(1).minimumNoteNumber, 60);
    EXPECT_FALSE(buffer(1).isLooping);
    EXPECT_TRUE(buffer(2).isLooping);
    EXPECT_EQ(buffer(2).minimumVelocity, 100);
    EXPECT_EQ(buffer(2).maximumVelocity, 127);
    EXPECT_EQ(buffer(2).loopStartPoint, 0.25f * buffer(2).endPoint);
    EXPECT_EQ(buffer(2).loopEndPoint, static_cast<float>(buffer(2).sampleCount - 1));
    EXPECT_NEAR(playedFrequency(48), 130.81, 0.1);
    EXPECT_NEAR(playedFrequency(59), 130.8128 * std::pow(2.0, 11 / 12.0), 0.2);
    EXPECT_NEAR(playedFrequency(60), 261.63, 0.2);
}

TEST_F(SamplerLoading, SFZFailures) {
    writeSine("a.wav", 440);
    writeSine("c.wav", 440);
    {
        platform::LogCapture log;
        node->loadSFZ(folder_ / "missing.sfz");
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 0u);
    }
    {
        // A file that will not open stops the reading; what was loaded stays.
        const auto sfz = write("broken.sfz",
                               "<region> sample=a.wav\n<region> sample=missing.wav\n<region> sample=c.wav\n");
        platform::LogCapture log;
        node->loadSFZ(sfz);
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 1u);
        // The region's root is note 60 (no pitch_keycenter).
        EXPECT_NEAR(playedFrequency(60), 440, 0.3);
    }
    {
        // A compressed file that cannot be decoded is skipped; the next region loads.
        write("bad.wv", "not compressed audio");
        const auto sfz = write("skip.sfz", "<region> sample=bad.wv\n<region> sample=c.wav\n");
        platform::LogCapture log;
        node->loadSFZ(sfz);
        EXPECT_TRUE(log.contains("Wavpack error loading "));
        EXPECT_EQ(sampleCount(), 1u);
    }
    {
        // Text that is not ASCII is refused whole; notes are accepted again but find nothing.
        const auto sfz = write("accents.sfz", "<region> sample=\xC3\xA9t\xC3\xA9.wav\n");
        platform::LogCapture log;
        node->loadSFZ(sfz);
        EXPECT_TRUE(log.contains("Could not load SFZ: "));
        EXPECT_EQ(sampleCount(), 0u);
        renderer->render(64);
        EXPECT_FALSE(kernel().stoppingAllVoices);
    }
}

// MARK: - Hostile files: header frame counts far beyond the data, maps that are not small
// regular files, a load that fails midway.

constexpr std::size_t kFrames = 200;
constexpr std::int64_t kClaimLimit = 0x7FFFFFFF;

/// Interleaved 16-bit stereo values: left and right differ, each a multiple of 256.
std::vector<std::int16_t> stereoSignal() {
    std::vector<std::int16_t> values(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        values[2 * i] = static_cast<std::int16_t>((static_cast<int>(i * 7 % 128) - 64) * 256);
        values[2 * i + 1] = static_cast<std::int16_t>((static_cast<int>(i * 3 % 128) - 64) * 256);
    }
    return values;
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

/// A small stereo FLAC file whose stream header claims `claimedFrames` frames (36 bits).
bool writeLyingFlac(const fs::path& path, std::uint64_t claimedFrames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const std::vector<std::int16_t> values = stereoSignal();
    const bool written = sf_writef_short(file, values.data(), kFrames) == static_cast<sf_count_t>(kFrames);
    if (sf_close(file) != 0 || !written) return false;
    // "fLaC", then the stream-information block (type 0, 34 bytes); its total-sample count is the
    // low 4 bits of byte 21 and bytes 22 to 25, big-endian.
    std::vector<unsigned char> bytes = readBytes(path);
    if (bytes.size() < 42 || std::memcmp(bytes.data(), "fLaC", 4) != 0 || (bytes[4] & 0x7F) != 0) return false;
    bytes[21] = static_cast<unsigned char>((bytes[21] & 0xF0) | ((claimedFrames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<unsigned char>(claimedFrames >> (24 - 8 * i));
    writeBytes(path, bytes);
    return true;
}

/// A small stereo WavPack file whose header declares `declaredFrames` frames for the file.
bool writeLyingWavPack(const fs::path& path, std::uint32_t declaredFrames) {
    const std::vector<std::int16_t> values = stereoSignal();
    return kxtest::writeWavPack(path, std::vector<std::int32_t>(values.begin(), values.end()), 2, 16, 44100, false,
                                declaredFrames);
}

/// What a child saw of its load.
struct ChildReport {
    long peakGrowthKiB = -1;
    int samples = -1;
    int channels = 0;
    int frames = 0;
    /// Values that differ from the signal written, scaled as 16-bit samples read as floats.
    int mismatches = 0;
};

/// Runs `load` in a forked child and reports the growth of the child's peak resident memory
/// while it ran. The child may take at most 1 GiB of new address space, so that a load sizing
/// memory from a header fails there instead of exhausting the machine; `failure` then says how
/// the child ended.
std::optional<ChildReport> inChild(const std::function<ChildReport()>& load, std::string& failure) {
    int channel[2];
    if (::pipe(channel) != 0) {
        failure = "no pipe";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        ::setrlimit(RLIMIT_AS, &limit);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        ChildReport report = load();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        report.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        const bool sent = ::write(channel[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        failure = "no child";
        return std::nullopt;
    }
    ChildReport report;
    pollfd ready{.fd = channel[0], .events = POLLIN, .revents = 0};
    // Bounds a child that hangs; a load takes far less.
    const bool answered = ::poll(&ready, 1, 120000) == 1;
    const bool received = answered && ::read(channel[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(channel[0]);
    if (!answered) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (received && WIFEXITED(status) && WEXITSTATUS(status) == 0) return report;
    failure = !answered ? "the child did not finish"
              : WIFSIGNALED(status) ? "the child ended by signal " + std::to_string(WTERMSIG(status))
                                    : "the child ended with status " + std::to_string(WEXITSTATUS(status));
    return std::nullopt;
}

/// The kernel's samples compared with the signal written.
ChildReport inspect(TWSamplerDSP& kernel) {
    ChildReport report;
    report.samples = static_cast<int>(kernel.data->sampleList.size());
    if (report.samples != 1) return report;
    const TonewrightCore::SampleBuffer& buffer = *kernel.data->sampleList[0];
    report.channels = buffer.channelCount;
    report.frames = buffer.sampleCount;
    if (report.channels != 2 || report.frames != static_cast<int>(kFrames)) return report;
    const std::vector<std::int16_t> values = stereoSignal();
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i)
            if (buffer.samples[c * kFrames + i] != static_cast<float>(values[2 * i + c]) / 32768.0f)
                ++report.mismatches;
    return report;
}

TEST_F(SamplerLoading, HeaderFrameCountsSizeNoMemory) {
    enum class Load { audioFile, map, compressed };
    struct Case {
        const char* name;
        bool compressed;
        std::uint64_t claimedFrames;
        Load load;
        /// Loaded at its real length, else refused.
        bool loads;
    };
    const Case cases[] = {
        {"stereo.flac", false, kClaimLimit, Load::audioFile, true},
        {"quarter.flac", false, std::uint64_t{1} << 28, Load::audioFile, true},
        // A compressed file under a plain file's name, as a map names it.
        {"named.wav", false, kClaimLimit, Load::map, true},
        {"beyond.flac", false, std::uint64_t{1} << 33, Load::audioFile, false},
        {"stereo.wv", true, kClaimLimit, Load::compressed, true},
        {"mapped.wv", true, kClaimLimit, Load::map, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / c.name;
        ASSERT_TRUE(c.compressed ? writeLyingWavPack(path, static_cast<std::uint32_t>(c.claimedFrames))
                                 : writeLyingFlac(path, c.claimedFrames));
        ASSERT_LT(fs::file_size(path), 4096u);
        const fs::path map = write("map.sfz", std::string("<region> sample=") + c.name + "\n");
        std::string failure;
        const std::optional<ChildReport> report = inChild(
            [&] {
                node->unloadAllSamples();
                if (c.load == Load::map) {
                    node->loadSFZ(map);
                } else if (c.load == Load::compressed) {
                    const std::string text = path.string();
                    node->loadCompressedSampleFile({.sampleDescriptor = coretest::mapping(60), .path = text.c_str()});
                } else {
                    TWAudioFile file(path);
                    node->loadTWAudioFile(coretest::mapping(60), file);
                }
                return inspect(kernel());
            },
            failure);
        if (!report) {
            ADD_FAILURE() << failure;
            continue;
        }
        EXPECT_LT(report->peakGrowthKiB, 64 * 1024);
        if (c.loads) {
            EXPECT_EQ(report->samples, 1);
            EXPECT_EQ(report->channels, 2);
            EXPECT_EQ(report->frames, static_cast<int>(kFrames));
            EXPECT_EQ(report->mismatches, 0);
        } else {
            EXPECT_EQ(report->samples, 0);
        }
    }
}

TEST_F(SamplerLoading, MapsThatAreNotSmallRegularFilesAreRefused) {
    constexpr std::uintmax_t kLimit = std::uintmax_t{16} << 20;
    const fs::path fifo = folder_ / "fifo.sfz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto sparse = [&](const std::string& name, std::uintmax_t size) {
        const fs::path path = write(name, "<region> sample=a.wav\n");
        fs::resize_file(path, size);
        return path;
    };
    ASSERT_TRUE(kxtest::writeWav(folder_ / "a.wav", {std::vector<float>(441, 0.25f)}, 44100, 16));
    const std::vector<fs::path> paths = {
        folder_, fifo, "/dev/zero", folder_ / "missing.sfz", sparse("large.sfz", 17 << 20),
        sparse("over.sfz", kLimit + 1),
        // Read up to the NUL, the name would open good.sfz, another file than the one named.
        folder_ / std::string("good.sfz\0.txt", 13),
    };
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        // What the sampler held goes in any case: a load replaces it.
        node->loadSFZ(sparse("good.sfz", 64));
        ASSERT_EQ(sampleCount(), 1u);
        platform::LogCapture log;
        node->loadSFZ(path);
        int failures = 0;
        for (const std::string& message : log.messages()) failures += message.find("Could not load SFZ: ") != std::string::npos;
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(sampleCount(), 0u);
        // Notes are accepted again.
        renderer->render(64);
        EXPECT_FALSE(kernel().stoppingAllVoices);
    }
    // At the limit the map is read: its region, then zero bytes that form no opcode.
    platform::LogCapture log;
    node->loadSFZ(sparse("limit.sfz", kLimit));
    EXPECT_FALSE(log.contains("Could not load SFZ: "));
    EXPECT_EQ(sampleCount(), 1u);
}

/// Fails to load the files named "fails", as a load that runs out of memory would.
class FailingSampler : public TWSampler {
public:
    static std::shared_ptr<FailingSampler> make() {
        std::shared_ptr<FailingSampler> node(new FailingSampler());
        node->setUp();
        return node;
    }
    void loadTWAudioFile(const TWSampleDescriptor& descriptor, TWAudioFile& file) override {
        if (file.fileName() == "fails") throw std::bad_alloc();
        TWSampler::loadTWAudioFile(descriptor, file);
    }
    void loadCompressedSampleFile(const TWSampleFileDescriptor& descriptor) override {
        if (fs::path(descriptor.path).stem() == "fails") throw std::bad_alloc();
        TWSampler::loadCompressedSampleFile(descriptor);
    }

private:
    FailingSampler() : TWSampler(Parameters{}) {}
};

TEST_F(SamplerLoading, AFailedLoadKeepsWhatWasLoadedAndEscapesNothing) {
    const std::vector<float> tone = [] {
        std::vector<float> values(4410);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 100 < 50 ? 0.5f : -0.5f;
        return values;
    }();
    for (const char* name : {"a.wav", "fails.wav", "c.wav"}) ASSERT_TRUE(kxtest::writeWav(folder_ / name, {tone}, 44100, 16));
    const std::vector<std::int32_t> compressed(4410, 1000);
    ASSERT_TRUE(kxtest::writeWavPack(folder_ / "fails.wv", compressed, 1, 16, 44100));
    for (const char* failing : {"fails.wav", "fails.wv"}) {
        SCOPED_TRACE(failing);
        const std::shared_ptr<FailingSampler> failingNode = FailingSampler::make();
        samplertest::UnitRenderer failingRenderer(*failingNode->internalAU());
        TWSamplerDSP& failingKernel = kernelOf(*failingNode);
        // Two regions at separate keys; the second fails and the third is not read.
        const fs::path map = write("map.sfz", std::string("<group> key=60\n<region> sample=a.wav\n") +
                                                  "<group> key=62\n<region> sample=" + failing +
                                                  "\n<region> sample=c.wav\n");
        platform::LogCapture log;
        EXPECT_NO_THROW(failingNode->loadSFZ(map));
        EXPECT_TRUE(log.contains("Could not load SFZ: not enough memory."));
        ASSERT_EQ(failingKernel.data->sampleList.size(), 1u);
        // The key map is built and notes play again.
        failingNode->playWithAdjustment(60, 127, 0, 0);
        EXPECT_GT(coretest::peak(failingRenderer.render(2048)[0]), 0.1f);
        EXPECT_FALSE(failingKernel.stoppingAllVoices);
    }
}

} // namespace
