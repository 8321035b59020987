// Loading the piano sound set ("Piano 1 (sound set).sfz", 33 regions over 9 mono 16-bit samples)
// with the app's SFZ reader, and decoding its WavPack samples beside Debian's wvunpack.
//
// load/wav, load/wavpack: one loadSFZAndFixBackslash per iteration (stop, unload, read the map,
//   decode and load every region's sample, key map, restart), from the WAV files, then from a
//   copy whose samples have WavPack siblings made by `wavpack` (the reader prefers them).
// decode/ours: the 9 WavPack files decoded and loaded into the sampler (loadCompressedSampleFile),
//   then unloaded. decode/wvunpack: one `wvunpack -q -y -o <dir>/` of the same 9 files per
//   iteration, a process that writes WAV files to the temporary folder. decode/wvunpack_startup:
//   the same process on a 1-frame file, the part of its figure that is not decoding.
// Every case is timed by the wall clock (the peer runs in a child process); MB/s counts the
// decoded 16-bit PCM bytes (frames × channels × 2).
//
//   bench_sfz_load --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMap = "Piano 1 (sound set).sfz";

struct SfzBenchData {
    fs::path wavMap;
    fs::path wavPackMap;
    fs::path output;
    fs::path tiny;
    std::vector<std::string> wavPackFiles;
    double pcmBytes = 0;
    bool ready = false;
};

fs::path sfzBenchTestData() {
    if (const char* dir = std::getenv("KX_TESTDATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    return "/work/shared/testdata";
}

const SfzBenchData& sfzBenchData() {
    static const SfzBenchData data = [] {
        SfzBenchData d;
        const fs::path source = sfzBenchTestData() / "sfz";
        const fs::path root = platform::Paths::temporary() / "sfz-bench";
        for (const char* side : {"wav", "wavpack"}) {
            fs::create_directories(root / side / "samples");
            fs::copy_file(source / kMap, root / side / kMap, fs::copy_options::overwrite_existing);
            for (const auto& entry : fs::directory_iterator(source / "samples")) {
                if (entry.path().filename().string().starts_with("Piano"))
                    fs::copy_file(entry.path(), root / side / "samples" / entry.path().filename(),
                                  fs::copy_options::overwrite_existing);
            }
        }
        for (const auto& entry : fs::directory_iterator(root / "wavpack" / "samples")) {
            if (entry.path().extension() != ".wav") continue;
            TWAudioFile file(entry.path());
            d.pcmBytes += static_cast<double>(file.length()) * file.fileFormat().channelCount() * 2;
            fs::path packed = entry.path();
            packed.replace_extension(".wv");
            if (!kxbench::runQuietly({"/usr/bin/wavpack", "-q", "-y", entry.path().string(), "-o", packed.string()}))
                return d;
            d.wavPackFiles.push_back(packed.string());
        }
        // A one-frame file for the peer's start-up cost.
        const fs::path tinyWav = kxbench::writeNoiseWav("sfz-bench-tiny.wav", 44100, 1);
        d.tiny = root / "tiny.wv";
        if (!kxbench::runQuietly({"/usr/bin/wavpack", "-q", "-y", tinyWav.string(), "-o", d.tiny.string()})) return d;
        d.output = root / "unpacked";
        fs::create_directories(d.output);
        d.wavMap = root / "wav" / kMap;
        d.wavPackMap = root / "wavpack" / kMap;
        d.ready = d.wavPackFiles.size() == 9;
        return d;
    }();
    return data;
}

void sfzBenchLoad(benchmark::State& state, bool wavPack) {
    const SfzBenchData& data = sfzBenchData();
    if (!data.ready) {
        state.SkipWithError("the sound set or wavpack is missing");
        return;
    }
    const std::shared_ptr<TWSampler> sampler = TWSampler::make();
    for (auto _ : state) loadSFZAndFixBackslash(*sampler, wavPack ? data.wavPackMap : data.wavMap);
}

void BM_LoadWav(benchmark::State& state) { sfzBenchLoad(state, false); }
void BM_LoadWavPack(benchmark::State& state) { sfzBenchLoad(state, true); }

void sfzBenchRate(benchmark::State& state, double bytes) {
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_DecodeOurs(benchmark::State& state) {
    const SfzBenchData& data = sfzBenchData();
    if (!data.ready) {
        state.SkipWithError("the sound set or wavpack is missing");
        return;
    }
    const std::shared_ptr<TWSampler> sampler = TWSampler::make();
    const TWSampleDescriptor mapping{60, 261.62558f, 0, 127, 0, 127, false, 0, 0, 0, 0};
    for (auto _ : state) {
        for (const std::string& file : data.wavPackFiles)
            sampler->loadCompressedSampleFile({.sampleDescriptor = mapping, .path = file.c_str()});
        sampler->unloadAllSamples();
    }
    sfzBenchRate(state, data.pcmBytes);
}

void BM_DecodeWvunpack(benchmark::State& state) {
    const SfzBenchData& data = sfzBenchData();
    if (!data.ready) {
        state.SkipWithError("the sound set or wavpack is missing");
        return;
    }
    std::vector<std::string> args = {"/usr/bin/wvunpack", "-q", "-y", "-o", data.output.string() + "/"};
    args.insert(args.end(), data.wavPackFiles.begin(), data.wavPackFiles.end());
    for (auto _ : state) {
        if (!kxbench::runQuietly(args)) {
            state.SkipWithError("wvunpack failed");
            return;
        }
    }
    sfzBenchRate(state, data.pcmBytes);
}

void BM_DecodeWvunpackStartup(benchmark::State& state) {
    const SfzBenchData& data = sfzBenchData();
    if (!data.ready) {
        state.SkipWithError("the sound set or wavpack is missing");
        return;
    }
    const std::vector<std::string> args = {"/usr/bin/wvunpack", "-q", "-y", "-o", data.output.string() + "/",
                                           data.tiny.string()};
    for (auto _ : state) {
        if (!kxbench::runQuietly(args)) {
            state.SkipWithError("wvunpack failed");
            return;
        }
    }
}

const kxbench::TemporaryFolderCleanup sfzBenchCleanup;

} // namespace

BENCHMARK(BM_LoadWav)->Name("load/wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadWavPack)->Name("load/wavpack")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOurs)->Name("decode/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeWvunpack)->Name("decode/wvunpack")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeWvunpackStartup)->Name("decode/wvunpack_startup")->Unit(benchmark::kMillisecond)->UseRealTime();
