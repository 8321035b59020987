// Start-up of the preset store over 10 factory banks × 128 presets × 167 parameter pairs.
//
// first_launch: no stored banks; each factory bank is read, written, numbered and written again,
//   then the favourites bank, then every bank renumbered and written (container and Documents).
// second_launch: the banks stored by a first launch; all read back strictly, merged with the
//   factory banks (none new) and renumbered, every bank written again.
// writes_alone: only the writes a second launch makes: each bank encoded and written to the
//   container and to Documents, as the renumbering does; the part of second_launch that is disk.
// Each case is timed by the wall clock (the writes flush to disk). "MB_written" is the bytes this
// process handed to write() during one start (/proc/self/io wchar), in MB (10^6).
//
// The pairs are the first 167 parameters' identifiers ("zindle" + key) with their defaults.
//
//   bench_preset_store_startup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

namespace fs = std::filesystem;
using StoreBenchJson = nlohmann::json;

constexpr int kStoreBenchBanks = 10;
constexpr int kStoreBenchPresets = 128;
constexpr int kStoreBenchPairs = 167;

double storeBenchBytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

// Folders of the bench's own for every Paths override, made once.
struct StoreBenchFolders {
    fs::path root;
    StoreBenchFolders() {
        char name[] = "/tmp/kx-store-bench-XXXXXX";
        root = ::mkdtemp(name);
        const char* variables[][2] = {{"HOME", "home"},   {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                      {"XDG_CACHE_HOME", "cache"}, {"KX_RESOURCES_DIR", "resources"}};
        for (const auto& v : variables) {
            fs::create_directories(root / v[1]);
            ::setenv(v[0], (root / v[1]).c_str(), 1);
        }
        platform::Paths::forget();
        writeFactoryBanks();
    }
    ~StoreBenchFolders() {
        std::error_code error;
        fs::remove_all(root, error);
    }

    void writeFactoryBanks() const {
        StoreBenchJson pairs = StoreBenchJson::array();
        for (int p = 0; p < kStoreBenchPairs; ++p) {
            const BaseParameter parameter = BaseParameter::allCases()[static_cast<std::size_t>(p)];
            pairs.push_back({{"identifier", "zindle" + std::string(parameter.key())}, {"value", parameter.defaultValue()}});
        }
        for (int b = 0; b < kStoreBenchBanks; ++b) {
            StoreBenchJson presets = StoreBenchJson::array();
            for (int i = 0; i < kStoreBenchPresets; ++i) {
                char uid[40];
                std::snprintf(uid, sizeof uid, "00000000-0000-4000-8000-%012d", b * 1000 + i);
                presets.push_back({{"uid", uid},
                                   {"name", "Preset " + std::to_string(b) + "-" + std::to_string(i)},
                                   {"position", b * kStoreBenchPresets + i},
                                   {"infoText", "Zindle Synth Kestrix"},
                                   {"modWheelDestination", 0},
                                   {"isUser", false},
                                   {"keyboardOctave", 2},
                                   {"category", 0},
                                   {"bankNumber", b},
                                   {"programChangeNumber", i},
                                   {"presetCategory", i % 8},
                                   {"version", "1"},
                                   {"originalUid", uid},
                                   {"parameterValues", pairs},
                                   {"seqTempo", 120.0}});
            }
            char uuid[40];
            std::snprintf(uuid, sizeof uuid, "10000000-0000-4000-8000-%012d", b);
            const StoreBenchJson bank{{"uuid", uuid},
                                      {"name", "Factory " + std::to_string(b)},
                                      {"presets", presets},
                                      {"midiBankChangeNumber", b},
                                      {"canDelete", false}};
            fs::create_directories(root / "resources" / "PresetBanks");
            std::ofstream(root / "resources" / "PresetBanks" / ("Factory " + std::to_string(b) + ".zindle.bank.json"))
                << bank.dump();
        }
    }
    void removeStoredBanks() const {
        fs::remove_all(root / "data" / "kestrix" / "PresetBanks");
        fs::remove_all(root / "home" / "Documents");
    }
};

StoreBenchFolders& storeBenchFolders() {
    static StoreBenchFolders folders;
    return folders;
}

void storeBenchReport(benchmark::State& state, double bytes, int starts) {
    state.counters["MB_written"] = benchmark::Counter(bytes / 1e6 / starts);
    state.counters["banks"] = benchmark::Counter(kStoreBenchBanks);
}

void BM_PresetStoreFirstLaunch(benchmark::State& state) {
    const StoreBenchFolders& folders = storeBenchFolders();
    double bytes = 0;
    int starts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folders.removeStoredBanks();
        const double before = storeBenchBytesWritten();
        state.ResumeTiming();
        const PresetsManager store;
        benchmark::DoNotOptimize(store.banksLoaded().data());
        state.PauseTiming();
        bytes += storeBenchBytesWritten() - before;
        ++starts;
        if (store.banksLoaded().size() != kStoreBenchBanks + 1) state.SkipWithError("not every bank loaded");
        state.ResumeTiming();
    }
    storeBenchReport(state, bytes, starts);
}

void BM_PresetStoreSecondLaunch(benchmark::State& state) {
    const StoreBenchFolders& folders = storeBenchFolders();
    folders.removeStoredBanks();
    { const PresetsManager first; }
    double bytes = 0;
    int starts = 0;
    for (auto _ : state) {
        const double before = storeBenchBytesWritten();
        const PresetsManager store;
        benchmark::DoNotOptimize(store.banksLoaded().data());
        state.PauseTiming();
        bytes += storeBenchBytesWritten() - before;
        ++starts;
        if (store.banksLoaded().size() != kStoreBenchBanks + 1) state.SkipWithError("not every bank loaded");
        state.ResumeTiming();
    }
    storeBenchReport(state, bytes, starts);
}

void BM_PresetStoreWritesAlone(benchmark::State& state) {
    const StoreBenchFolders& folders = storeBenchFolders();
    folders.removeStoredBanks();
    const std::vector<PresetBank> banks =
        PresetsManager::banksExcludingFavorites(PresetsManager().banksLoaded());
    double bytes = 0;
    int starts = 0;
    for (auto _ : state) {
        const double before = storeBenchBytesWritten();
        for (const PresetBank& bank : banks) DiskManager::save(bank);
        state.PauseTiming();
        bytes += storeBenchBytesWritten() - before;
        ++starts;
        state.ResumeTiming();
    }
    storeBenchReport(state, bytes, starts);
}

} // namespace

BENCHMARK(BM_PresetStoreFirstLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PresetStoreSecondLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PresetStoreWritesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
