// Strict decoding and encoding of preset banks, beside Debian's jq on the same files.
//
// 10 banks × 128 presets × 167 parameter pairs (values drawn once from a fixed seed), encoded
// once into memory and into 10 files.
// decode/ours: PresetBank::decode of the 10 texts held in memory. encode/ours: PresetBank::encode
//   of the 10 banks. roundtrip/ours: the 10 files read, decoded and encoded again, the work of
//   `jq -c .`. roundtrip/jq: one `jq -c . <10 files>` per iteration (output to /dev/null), a
//   process; roundtrip/jq_startup: the same process on a file holding {}, the part of jq's figure
//   that is not JSON work.
// Every case is timed by the wall clock (the peer runs in a child process); MB/s counts the bytes
// of the 10 bank files.
//
//   bench_preset_records --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordsBenchBanks = 10;
constexpr int kRecordsBenchPresets = 128;
constexpr int kRecordsBenchPairs = 167;

struct RecordsBenchData {
    std::vector<PresetBank> banks;
    std::vector<std::string> texts;
    std::vector<std::string> files;
    std::string emptyFile;
    double bytes = 0;
};

const RecordsBenchData& recordsBenchData() {
    static const RecordsBenchData data = [] {
        RecordsBenchData d;
        std::mt19937 random(1215);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const fs::path folder = platform::Paths::temporary() / "records-bench";
        fs::create_directories(folder);
        for (int b = 0; b < kRecordsBenchBanks; ++b) {
            std::vector<InstrumentPreset> presets;
            for (int p = 0; p < kRecordsBenchPresets; ++p) {
                InstrumentPreset preset("Preset " + std::to_string(b) + "-" + std::to_string(p));
                preset.position = p;
                preset.infoText = "A bench sound with a \"quoted\" word";
                for (int k = 0; k < kRecordsBenchPairs; ++k) {
                    preset.parameterValues.emplace_back("zindleparameter" + std::to_string(k), unit(random));
                }
                presets.push_back(std::move(preset));
            }
            d.banks.emplace_back(std::nullopt, "Bank " + std::to_string(b), std::move(presets),
                                 static_cast<std::uint8_t>(b), true);
            d.texts.push_back(d.banks.back().encode());
            d.bytes += static_cast<double>(d.texts.back().size());
            const fs::path file = folder / ("Bank " + std::to_string(b) + ".zindle.bank.json");
            std::ofstream(file, std::ios::binary) << d.texts.back();
            d.files.push_back(file.string());
        }
        d.emptyFile = (folder / "empty.json").string();
        std::ofstream(d.emptyFile) << "{}";
        return d;
    }();
    return data;
}

void recordsBenchRate(benchmark::State& state) {
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * recordsBenchData().bytes / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_RecordsDecode(benchmark::State& state) {
    const RecordsBenchData& data = recordsBenchData();
    for (auto _ : state) {
        for (const std::string& text : data.texts) benchmark::DoNotOptimize(PresetBank::decode(text));
    }
    recordsBenchRate(state);
}

void BM_RecordsEncode(benchmark::State& state) {
    const RecordsBenchData& data = recordsBenchData();
    for (auto _ : state) {
        for (const PresetBank& bank : data.banks) benchmark::DoNotOptimize(bank.encode());
    }
    recordsBenchRate(state);
}

void BM_RecordsRoundTrip(benchmark::State& state) {
    const RecordsBenchData& data = recordsBenchData();
    for (auto _ : state) {
        for (const std::string& file : data.files) {
            benchmark::DoNotOptimize(PresetBank::decode(platform::JsonStore::readOutsideFile(file)).encode());
        }
    }
    recordsBenchRate(state);
}

void recordsBenchJq(benchmark::State& state, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"/usr/bin/jq", "-c", "."};
    args.insert(args.end(), files.begin(), files.end());
    for (auto _ : state) {
        if (!kxbench::runQuietly(args)) {
            state.SkipWithError("jq is missing or failed");
            return;
        }
    }
}

void BM_RecordsJq(benchmark::State& state) {
    recordsBenchJq(state, recordsBenchData().files);
    recordsBenchRate(state);
}

void BM_RecordsJqStartup(benchmark::State& state) { recordsBenchJq(state, {recordsBenchData().emptyFile}); }

const kxbench::TemporaryFolderCleanup recordsBenchCleanup;

} // namespace

BENCHMARK(BM_RecordsDecode)->Name("decode/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsEncode)->Name("encode/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsRoundTrip)->Name("roundtrip/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsJq)->Name("roundtrip/jq")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsJqStartup)->Name("roundtrip/jq_startup")->Unit(benchmark::kMillisecond)->UseRealTime();
