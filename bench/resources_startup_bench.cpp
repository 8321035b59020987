// Start-up over the resources folder's own content (Paths::resources(), or KX_RESOURCES_DIR): the
// factory banks, the sound table and its sound sets. Data, config, cache and temporary folders
// are the bench's own, empty at the start of each store case.
//
// store/first_launch: a PresetsManager on an empty container: every factory bank read and
//   decoded, written, numbered and written again, the favourites bank added (the store's whole
//   load on a first start). store/parse: the factory bank files read and decoded alone.
// conductor/make_to_loaded: Conductor::make() until isPresetLoaded, on virtual time: the
//   construction (every published parameter set to its default, both layer sounds loaded from
//   the table), the oscillator and noise sets at 2.0 s (loadInitialSoundSets) and the flag at
//   3.0 s, without the 3.0 s of fixed waiting. The shared store is made before the timing (the
//   first Conductor of a process makes it; store/first_launch is that figure).
// conductor/make: the construction alone (the layer sounds load in it), the clock not moved.
// conductor/make_to_loaded_real_time: the same on the real clock, the main queue pumped until
//   the flag: 3.0 s of delays plus the work.
// conductor/initial_sound_sets: loadInitialSoundSets alone (the oscillator set into both
//   oscillator samplers, the noise set into the noise sampler).
// conductor/layer_sounds: the two layers' default sounds loaded into their samplers.
// sound_sets/every_set: every set of the table loaded once into one sampler.
// Times are wall clock; the CPU column is the whole process's.
//
//   bench_resources_startup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace {

namespace fs = std::filesystem;

/// The bench's own folders around the real resources folder, and an offline engine.
struct StartupBenchRig {
    fs::path root;
    fs::path resources;
    std::vector<fs::path> bankFiles;
    std::size_t presets = 0;
    std::shared_ptr<platform::AudioEngine> engine;

    StartupBenchRig() {
        resources = platform::Paths::resources(); // before the overrides: the real folder
        std::string pattern = (fs::temp_directory_path() / "kx-startup-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        const char* variables[][2] = {{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                      {"XDG_CACHE_HOME", "cache"}, {"TMPDIR", "tmp"}};
        for (const auto& variable : variables) {
            fs::create_directories(root / variable[1]);
            ::setenv(variable[0], (root / variable[1]).c_str(), 1);
        }
        ::setenv("KX_RESOURCES_DIR", resources.c_str(), 1);
        platform::Paths::forget();
        std::error_code error;
        for (fs::directory_iterator it(resources / "PresetBanks", error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().ends_with(".zindle.bank.json")) bankFiles.push_back(it->path());

        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        platform::MainQueue::bindToCurrentThread();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 512);
        TWManager::setEngine(engine);
        // The process's shared store, made once as the first conductor would.
        for (const PresetBank& bank : PresetsManager::shared()->banksLoaded()) presets += bank.presets().size();
    }
    ~StartupBenchRig() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    void removeStoredBanks() const {
        std::error_code error;
        fs::remove_all(root / "data" / "kestrix" / "PresetBanks", error);
        fs::remove_all(root / "home" / "Documents", error);
    }
    static void pump() {
        while (platform::MainQueue::runPending() > 0) {
        }
    }
};

StartupBenchRig& startupBenchRig() {
    static StartupBenchRig rig;
    return rig;
}

void startupBenchCounters(benchmark::State& state) {
    const StartupBenchRig& rig = startupBenchRig();
    state.counters["banks"] = static_cast<double>(rig.bankFiles.size());
    state.counters["presets"] = static_cast<double>(rig.presets);
}

void BM_StoreFirstLaunch(benchmark::State& state) {
    const StartupBenchRig& rig = startupBenchRig();
    for (auto _ : state) {
        state.PauseTiming();
        rig.removeStoredBanks();
        state.ResumeTiming();
        const PresetsManager store;
        benchmark::DoNotOptimize(store.banksLoaded().data());
        if (store.banksLoaded().size() != rig.bankFiles.size() + 1) state.SkipWithError("a factory bank did not load");
    }
    startupBenchCounters(state);
}

void BM_StoreParse(benchmark::State& state) {
    const StartupBenchRig& rig = startupBenchRig();
    for (auto _ : state) {
        std::size_t loaded = 0;
        for (const fs::path& file : rig.bankFiles) {
            std::ifstream in(file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            loaded += PresetBank::fromDictionary(text) ? 1 : 0;
        }
        if (loaded != rig.bankFiles.size()) state.SkipWithError("a factory bank did not decode");
    }
    startupBenchCounters(state);
}

void BM_ConductorMakeToLoaded(benchmark::State& state) {
    startupBenchRig();
    const platform::VirtualTimeScope virtualTime;
    for (auto _ : state) {
        std::shared_ptr<Conductor> conductor = Conductor::make();
        StartupBenchRig::pump();
        platform::Clock::advance(3.0 + 1e-6);
        StartupBenchRig::pump();
        if (!conductor->isPresetLoaded.load()) state.SkipWithError("not loaded after 3 s");
        state.PauseTiming();
        conductor.reset();
        StartupBenchRig::pump();
        state.ResumeTiming();
    }
    startupBenchCounters(state);
}

void BM_ConductorMake(benchmark::State& state) {
    startupBenchRig();
    const platform::VirtualTimeScope virtualTime;
    for (auto _ : state) {
        std::shared_ptr<Conductor> conductor = Conductor::make();
        StartupBenchRig::pump();
        state.PauseTiming();
        conductor.reset();
        StartupBenchRig::pump();
        state.ResumeTiming();
    }
    startupBenchCounters(state);
}

void BM_ConductorMakeToLoadedRealTime(benchmark::State& state) {
    startupBenchRig();
    for (auto _ : state) {
        std::shared_ptr<Conductor> conductor = Conductor::make();
        const bool loaded = platform::MainQueue::runUntil([&] { return conductor->isPresetLoaded.load(); }, 10.0);
        if (!loaded) state.SkipWithError("not loaded after 10 s");
        state.PauseTiming();
        conductor.reset();
        StartupBenchRig::pump();
        state.ResumeTiming();
    }
    startupBenchCounters(state);
}

/// One conductor, its start-up run, for the cases that time a part of it.
struct LoadedConductor {
    platform::VirtualTimeScope virtualTime;
    std::shared_ptr<Conductor> conductor;
    LoadedConductor() {
        startupBenchRig();
        conductor = Conductor::make();
        platform::Clock::advance(3.0 + 1e-6);
        StartupBenchRig::pump();
    }
    ~LoadedConductor() {
        conductor.reset();
        StartupBenchRig::pump();
    }
};

void BM_LoadInitialSoundSets(benchmark::State& state) {
    const LoadedConductor loaded;
    for (auto _ : state) {
        loaded.conductor->loadInitialSoundSets();
        state.PauseTiming();
        platform::Clock::advance(1.0 + 1e-6); // its delayed flag
        StartupBenchRig::pump();
        state.ResumeTiming();
    }
}

void BM_LayerSounds(benchmark::State& state) {
    const LoadedConductor loaded;
    const std::optional<SFZCollectionFromDB> database = makeSoundDatabase();
    const SFZDefinition* first = database ? database->definition(1) : nullptr;
    const SFZDefinition* second = database ? database->definition(12) : nullptr;
    if (first == nullptr || second == nullptr) {
        state.SkipWithError("no sets 1 and 12 in the sound table");
        return;
    }
    CoreGeneratorBank& bank = *loaded.conductor->instrument->core;
    for (auto _ : state) {
        bank.loadLayer1Sound(*first);
        bank.loadLayer2Sound(*second);
        state.PauseTiming();
        platform::Clock::advance(0.5 + 1e-6);
        StartupBenchRig::pump();
        state.ResumeTiming();
    }
}

void BM_EverySoundSet(benchmark::State& state) {
    const LoadedConductor loaded;
    const std::optional<SFZCollectionFromDB> database = makeSoundDatabase();
    if (!database || database->sfzs.empty()) {
        state.SkipWithError("no sound table");
        return;
    }
    TWSampler& sampler = *loaded.conductor->instrument->core->sampler1();
    for (auto _ : state) {
        for (const SFZDefinition& definition : database->sfzs) loadSFZAndFixBackslash(sampler, definition.url);
    }
    state.counters["sets"] = static_cast<double>(database->sfzs.size());
}

} // namespace

BENCHMARK(BM_StoreFirstLaunch)->Name("store/first_launch")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_StoreParse)->Name("store/parse")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_ConductorMakeToLoaded)->Name("conductor/make_to_loaded")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_ConductorMake)->Name("conductor/make")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_ConductorMakeToLoadedRealTime)->Name("conductor/make_to_loaded_real_time")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_LoadInitialSoundSets)->Name("conductor/initial_sound_sets")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_LayerSounds)->Name("conductor/layer_sounds")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_EverySoundSet)->Name("sound_sets/every_set")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(3);
