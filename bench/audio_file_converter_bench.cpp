// The converter's PCM way: 60 s of stereo 16-bit 44.1 kHz WAVE to 48 kHz WAVE, beside
// `sox in.wav -r 48000 out.wav` and `sndfile-resample -to 48000 --no-normalize in.wav out.wav`
// (libsamplerate's medium sinc converter, the one the client format uses) on the same file. All
// three are timed on the wall clock (the peers run as processes); the "rtf" counter is audio
// seconds per second of conversion. The "_startup" cases convert a one-frame file: each peer's
// start-up cost, to read its figure net of it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWConverter.hpp"

extern char** environ;

namespace audio_file_converter_bench {

namespace fs = std::filesystem;

constexpr double kRate = 44100;
constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kFrames = kSeconds * 44100;

fs::path writeInput(const std::string& name, std::uint32_t frames) {
    const fs::path file = platform::Paths::temporary() / name;
    platform::AudioFormatSettings settings = platform::AudioFormat::standard(kRate, 2).settings();
    settings.set(platform::kLinearPCMBitDepthKey, std::int64_t{16});
    settings.set(platform::kLinearPCMIsFloatKey, false);
    auto writer = platform::AudioFile::openForWriting(file, settings);
    auto buffer = platform::PCMBuffer::make(writer->processingFormat(), frames);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) buffer->floatChannelData()[c][j] = noise(generator);
    }
    buffer->setFrameLength(frames);
    writer->write(*buffer);
    return file;
}

// The inputs and outputs live in this process's temporary folder, removed at exit.
struct TemporaryCleanup {
    ~TemporaryCleanup() {
        std::error_code error;
        fs::remove_all(platform::Paths::temporary(), error);
    }
} gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = writeInput("converter-bench-input.wav", kFrames);
    return path;
}

const fs::path& tinyInput() {
    static const fs::path path = writeInput("converter-bench-tiny.wav", 1);
    return path;
}

bool runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void setRealTimeFactor(benchmark::State& state, double seconds) {
    state.counters["rtf"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_ConvertTo48k_ours(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "converter-bench-ours.wav";
    TWConverter::Options options;
    options.sampleRate = 48000;
    TWConverter converter(in, out, options);
    for (auto _ : state) {
        bool failed = false;
        converter.start([&failed](std::optional<platform::Error> error) { failed = error.has_value(); });
        if (failed) {
            state.SkipWithError("the conversion failed");
            break;
        }
    }
    setRealTimeFactor(state, kSeconds);
}
BENCHMARK(BM_ConvertTo48k_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertTo48k_sox(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "converter-bench-sox.wav";
    for (auto _ : state) {
        if (!runProgram({"/usr/bin/sox", in.string(), "-r", "48000", out.string()})) {
            state.SkipWithError("sox failed");
            break;
        }
    }
    setRealTimeFactor(state, kSeconds);
}
BENCHMARK(BM_ConvertTo48k_sox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertTo48k_sndfile_resample(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "converter-bench-sndfile.wav";
    for (auto _ : state) {
        if (!runProgram({"/usr/bin/sndfile-resample", "-to", "48000", "--no-normalize", in.string(), out.string()})) {
            state.SkipWithError("sndfile-resample failed");
            break;
        }
    }
    setRealTimeFactor(state, kSeconds);
}
BENCHMARK(BM_ConvertTo48k_sndfile_resample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertTo48k_sox_startup(benchmark::State& state) {
    const fs::path in = tinyInput();
    const fs::path out = platform::Paths::temporary() / "converter-bench-sox-tiny.wav";
    for (auto _ : state) {
        if (!runProgram({"/usr/bin/sox", in.string(), "-r", "48000", out.string()})) {
            state.SkipWithError("sox failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertTo48k_sox_startup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertTo48k_sndfile_resample_startup(benchmark::State& state) {
    const fs::path in = tinyInput();
    const fs::path out = platform::Paths::temporary() / "converter-bench-sndfile-tiny.wav";
    for (auto _ : state) {
        if (!runProgram({"/usr/bin/sndfile-resample", "-to", "48000", "--no-normalize", in.string(), out.string()})) {
            state.SkipWithError("sndfile-resample failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertTo48k_sndfile_resample_startup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace audio_file_converter_bench
