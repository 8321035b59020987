// A preset change in a free-wheeling host: a plug-in conductor on host time with the host rendering
// offline, so that every step of a load runs before the call returns and the next block renders
// the preset. The resources folder is KX_RESOURCES_DIR when set, else the build tree's (the
// factory banks, the sound table and its sound sets: without the sets a layer sound load reads
// nothing and costs little).
//
// Each iteration is one change, timed by the wall clock from the call until it returns (applied):
// program_change: the preset looked up by name in the store's list and loaded, as a host's program
//   pick reaches the plug-in.
// state_restore: a host's restore of a saved state: the program pick above, then the saved state's
//   last-loaded preset loaded and its values applied and adopted, as the plug-in does when
//   free-wheeling.
// The presets cycle through four factory presets: "Glass Stairs" and "Acid Steps" (layer sounds
// 1 and 12), "Marimba Pattern" and "Marimba Woodblock" (33 and 12), so every other change keeps
// both layer sounds and the others change layer 1's. One 256-frame block is rendered after each
// change, outside the timing.
// Counters: median_ms and p99_ms per change, and layer_loads: layer sound loads per change.
//
//   bench_preset_change --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

#ifndef KX_BUILD_RESOURCES
#error "KX_BUILD_RESOURCES names the build tree's resources folder"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFrames = 256;
constexpr std::array<std::string_view, 4> kCycle{"Glass Stairs", "Acid Steps", "Marimba Pattern",
                                                  "Marimba Woodblock"};

/// A plug-in conductor over the resources folder, its own empty home folders, an offline engine,
/// on host time with the host rendering offline.
struct PresetChangeRig {
    PresetChangeRig() {
        const char* given = ::getenv("KX_RESOURCES_DIR");
        const fs::path resources = given != nullptr && *given != '\0' ? fs::path(given) : fs::path(KX_BUILD_RESOURCES);
        std::string pattern = (fs::temp_directory_path() / "kx-preset-change-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root = pattern;
            const char* variables[][2] = {{"HOME", "home"},          {"XDG_CONFIG_HOME", "config"},
                                          {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                          {"TMPDIR", "tmp"}};
            for (const auto& variable : variables) {
                fs::create_directories(root / variable[1]);
                ::setenv(variable[0], (root / variable[1]).c_str(), 1);
            }
        }
        ::setenv("KX_RESOURCES_DIR", resources.c_str(), 1);
        platform::Paths::forget();
        platform::MainQueue::bindToCurrentThread();
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), kFrames);
        TWManager::setEngine(engine);
        conductor = Conductor::make(ConductorVariant::plugIn);
        conductor->followHostTime();
        conductor->isAUv3RenderingOffline.store(true);
        TWManager::setOutput(conductor->instrument->finalDCBlock);
        TWManager::start();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kFrames);
        store = PresetsManager::shared();
    }
    ~PresetChangeRig() {
        conductor.reset();
        std::error_code error;
        if (!root.empty()) fs::remove_all(root, error);
    }
    PresetChangeRig(const PresetChangeRig&) = delete;
    PresetChangeRig& operator=(const PresetChangeRig&) = delete;

    /// The store's preset with that name, looked up as the plug-in's program pick does.
    std::optional<InstrumentPreset> named(std::string_view name) const {
        for (InstrumentPreset& candidate : store->presets()) {
            if (candidate.name == name) return std::move(candidate);
        }
        return std::nullopt;
    }

    void renderBlock() {
        const platform::RenderThreadScope rendering;
        conductor->advanceHostTime(kFrames, TWSettings::sampleRate());
        if (buffer) engine->renderOffline(kFrames, *buffer);
    }

    fs::path root;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Conductor> conductor;
    std::shared_ptr<PresetsManager> store;
    std::shared_ptr<platform::PCMBuffer> buffer;
};

PresetChangeRig& rig() {
    static auto* const made = new PresetChangeRig();
    return *made;
}

std::uint64_t layerLoads(const Conductor& conductor) { return conductor.instrument->core->layerSoundLoads(); }

template <typename Change>
void timeChanges(benchmark::State& state, Change&& change) {
    PresetChangeRig& r = rig();
    for (const std::string_view name : kCycle) {
        if (!r.named(name)) {
            state.SkipWithError(("no factory preset named " + std::string(name)).c_str());
            return;
        }
    }
    std::vector<double> millis;
    const std::uint64_t loadsBefore = layerLoads(*r.conductor);
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::string_view name = kCycle[turn++ % kCycle.size()];
        const auto start = std::chrono::steady_clock::now();
        change(r, name);
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        millis.push_back(elapsed * 1e3);
        r.renderBlock();
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) { return millis[std::min(millis.size() - 1, std::size_t(q * double(millis.size())))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["layer_loads"] =
        double(layerLoads(*r.conductor) - loadsBefore) / double(std::max<std::size_t>(1, millis.size()));
}

void BM_PresetChange_program_change(benchmark::State& state) {
    timeChanges(state, [](PresetChangeRig& r, std::string_view name) {
        if (auto preset = r.named(name)) r.conductor->loadPreset(std::move(*preset));
    });
}

void BM_PresetChange_state_restore(benchmark::State& state) {
    timeChanges(state, [](PresetChangeRig& r, std::string_view name) {
        // The saved state carries the preset as last loaded and the values as they were saved.
        if (auto preset = r.named(name)) {
            const InstrumentPreset saved = *preset;
            r.conductor->loadPreset(std::move(*preset));
            r.conductor->loadPreset(saved);
            InstrumentPreset values = saved;
            values.name = "AUv3 Saved State";
            r.conductor->applyPresetParameterValues(values);
            r.conductor->adoptRestoredPreset(values);
        }
    });
}

BENCHMARK(BM_PresetChange_program_change)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetChange_state_restore)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
