// The file modules in 256-frame blocks at 44.1 kHz, one sample per call: sp_wavin reading a
// 10-second WAV file (in the page cache) forwards, and sp_nsmp playing a region of a 10-second
// table. Net of a loop that only writes the block; the mean over the iterations, since sp_wavin
// reads the file once per 1024 samples, with the worst and 99th-percentile blocks. No peer.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_nsmp.h"
#include "Tonewright/Native/DSP/sp_wavin.h"

namespace {

constexpr int kBlock = 256;
constexpr int kRate = 44100;
constexpr std::size_t kFrames = 10 * kRate;

void put(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

/// A float WAV file of white noise in the temporary folder, removed with the object.
class NoiseFile {
public:
    explicit NoiseFile(int channels)
        : path_(std::filesystem::temp_directory_path() /
                ("kx-bench-files-" + std::to_string(::getpid()) + "-" + std::to_string(channels) + ".wav")) {
        const auto samples = kxbench::whiteNoise(kFrames * std::size_t(channels));
        const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
        std::string s = "RIFF";
        put(s, 36 + bytes, 4);
        s += "WAVEfmt ";
        put(s, 16, 4);
        put(s, 3, 2);
        put(s, std::uint32_t(channels), 2);
        put(s, kRate, 4);
        put(s, kRate * 4 * std::uint32_t(channels), 4);
        put(s, 4 * std::uint32_t(channels), 2);
        put(s, 32, 2);
        s += "data";
        put(s, bytes, 4);
        s.append(reinterpret_cast<const char*>(samples.data()), bytes);
        std::ofstream(path_, std::ios::binary) << s;
    }
    ~NoiseFile() { std::filesystem::remove(path_); }
    NoiseFile(const NoiseFile&) = delete;
    NoiseFile& operator=(const NoiseFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

void report(benchmark::State& state) {
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
}

/// Forwards through the file at `step` samples per output sample (1: every sample in turn),
/// from the start again at the end.
void BM_WavinForward(benchmark::State& state) {
    const int channels = int(state.range(0));
    const double step = double(state.range(1)) / 4.0;
    const NoiseFile file(channels);
    kxbench::ModuleContext context(kRate);
    sp_wavin* wavin = nullptr;
    sp_wavin_create(&wavin);
    if (sp_wavin_init(context.sp, wavin, file.path().c_str()) != 1) state.SkipWithError("file not opened");
    const double end = double(wavin->total_samples) - 2;
    double position = 0;
    std::vector<float> out(kBlock);
    const auto work = [&] {
        for (float& y : out) {
            sp_wavin_get_sample(context.sp, wavin, &y, float(position));
            position += step;
            if (position >= end) position = 0;
        }
        benchmark::DoNotOptimize(out.data());
    };
    const auto baseline = [&] {
        for (float& y : out) y = 0;
        benchmark::DoNotOptimize(out.data());
    };
    kxbench::runPaired(state, kBlock, work, baseline, {.meanNet = true, .blockTimes = true});
    report(state);
    sp_wavin_destroy(&wavin);
}
BENCHMARK(BM_WavinForward)->ArgNames({"channels", "step_x4"})->Args({1, 4})->Args({2, 4})->Args({1, 3});

/// A 5-second region of a 10-second table at `speed`, triggered again when it ends.
void BM_NsmpRegion(benchmark::State& state) {
    const double speed = double(state.range(0)) / 4.0;
    kxbench::ModuleContext context(kRate);
    sp_ftbl* table = nullptr;
    sp_ftbl_create(context.sp, &table, kFrames);
    const auto noise = kxbench::whiteNoise(kFrames);
    std::memcpy(table->table, noise.data(), kFrames * sizeof(float));
    const auto ini = std::filesystem::temp_directory_path() / ("kx-bench-nsmp-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(ini) << "[region]\npos = 2\nsize = 5\nspeed = " << speed << "\n";
    sp_nsmp* nsmp = nullptr;
    sp_nsmp_create(&nsmp);
    if (sp_nsmp_init(context.sp, nsmp, table, kRate, ini.c_str()) != 1) state.SkipWithError("index not loaded");
    std::filesystem::remove(ini);
    std::vector<float> out(kBlock);
    float trigger = 1;
    const auto work = [&] {
        for (float& y : out) {
            sp_nsmp_compute(context.sp, nsmp, &trigger, &y);
            trigger = nsmp->smp.playing ? 0.0f : 1.0f;
        }
        benchmark::DoNotOptimize(out.data());
    };
    const auto baseline = [&] {
        for (float& y : out) y = 0;
        benchmark::DoNotOptimize(out.data());
    };
    kxbench::runPaired(state, kBlock, work, baseline, {.meanNet = true});
    report(state);
    sp_nsmp_destroy(&nsmp);
    sp_ftbl_destroy(&table);
}
BENCHMARK(BM_NsmpRegion)->ArgName("speed_x4")->Arg(4)->Arg(3);

} // namespace
