// The converter's PCM way: 60 s of stereo 16-bit 44.1 kHz WAVE to 48 kHz WAVE, beside
// `sox in.wav -r 48000 out.wav` and `sndfile-resample -to 48000 --no-normalize in.wav out.wav`
// (libsamplerate's medium sinc converter, the one the client format uses) on the same file. All
// three are timed on the wall clock (the peers run as processes); the "rtf" counter is audio
// seconds per second of conversion. The "_startup" cases convert a one-frame file: each peer's
// start-up cost, to read its figure net of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWConverter.hpp"

namespace audio_file_converter_bench {

namespace fs = std::filesystem;

constexpr double kRate = 44100;
constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kFrames = kSeconds * 44100;

// The inputs and outputs live in this process's temporary folder, removed at exit.
const kxbench::TemporaryFolderCleanup gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("converter-bench-input.wav", kRate, kFrames);
    return path;
}

const fs::path& tinyInput() {
    static const fs::path path = kxbench::writeNoiseWav("converter-bench-tiny.wav", kRate, 1);
    return path;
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
        if (!kxbench::runQuietly({"/usr/bin/sox", in.string(), "-r", "48000", out.string()})) {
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
        if (!kxbench::runQuietly({"/usr/bin/sndfile-resample", "-to", "48000", "--no-normalize", in.string(), out.string()})) {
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
        if (!kxbench::runQuietly({"/usr/bin/sox", in.string(), "-r", "48000", out.string()})) {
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
        if (!kxbench::runQuietly({"/usr/bin/sndfile-resample", "-to", "48000", "--no-normalize", in.string(), out.string()})) {
            state.SkipWithError("sndfile-resample failed");
            break;
        }
    }
}
BENCHMARK(BM_ConvertTo48k_sndfile_resample_startup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace audio_file_converter_bench
