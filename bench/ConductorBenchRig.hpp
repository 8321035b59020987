#pragma once
// A conductor for the benchmarks: every Paths override points into a fresh temporary folder
// (removed at the end), the main queue is bound to the calling thread and the engine renders
// offline.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CountingAllocator.hpp"

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace kxbench {

/// 256-frame buffers at 48 kHz and 120 BPM; real-time posts delivered every 64 buffers.
constexpr double kRigSampleRate = 48000;
constexpr std::uint32_t kRigFrames = 256;
constexpr double kRigPeriodMicroseconds = kRigFrames / kRigSampleRate * 1e6;
constexpr double kRigBeatsPerBuffer = kRigFrames / kRigSampleRate * 2;
constexpr int kRigDeliverEvery = 64;

struct ConductorRig {
    /// `maximumFrames`: the longest offline render the engine accepts.
    explicit ConductorRig(const std::string& folderPrefix, ConductorVariant variant = ConductorVariant::app,
                          std::uint32_t maximumFrames = 512) {
        std::string pattern = (std::filesystem::temp_directory_path() / (folderPrefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root = pattern;
            const char* variables[][2] = {{"HOME", "home"},          {"XDG_CONFIG_HOME", "config"},
                                          {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                          {"TMPDIR", "tmp"},         {"KX_RESOURCES_DIR", "resources"}};
            for (const auto& variable : variables) {
                std::filesystem::create_directories(root / variable[1]);
                ::setenv(variable[0], (root / variable[1]).c_str(), 1);
            }
            platform::Paths::forget();
        }
        platform::MainQueue::bindToCurrentThread();
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), maximumFrames);
        TWManager::setEngine(engine);
        conductor = Conductor::make(variant);
    }
    ~ConductorRig() {
        conductor.reset();
        std::error_code error;
        if (!root.empty()) std::filesystem::remove_all(root, error);
    }
    ConductorRig(const ConductorRig&) = delete;
    ConductorRig& operator=(const ConductorRig&) = delete;

    /// Three enabled LFOs in `mode` on six destinations (base values 0.5), the conductor loaded.
    void playThreeLFOs(LFOMode mode) {
        Conductor& c = *conductor;
        HalvorInstrument& in = *c.instrument;
        LFOData& data = *in.lfoData;
        data.lfo1Rate.store(1), data.lfo1Amount.store(0.5), data.lfo1Waveform.store(0);
        data.lfo2Rate.store(2), data.lfo2Amount.store(0.4), data.lfo2Waveform.store(2);
        data.lfo3Rate.store(4), data.lfo3Amount.store(0.6), data.lfo3Waveform.store(4);
        in.lfo1Dest1Param.store(BaseParameter::layer1Pan), in.lfo1Dest2Param.store(BaseParameter::layer2Volume);
        in.lfo2Dest1Param.store(BaseParameter::delayMix), in.lfo2Dest2Param.store(BaseParameter::layer2Pan);
        in.lfo3Dest1Param.store(BaseParameter::ringModMix), in.lfo3Dest2Param.store(BaseParameter::verbMix);
        for (auto* base : {&in.lfo1Dest1BaseValue, &in.lfo1Dest2BaseValue, &in.lfo2Dest1BaseValue,
                           &in.lfo2Dest2BaseValue, &in.lfo3Dest1BaseValue, &in.lfo3Dest2BaseValue})
            base->store(0.5f);
        for (auto* lfoMode : {&in.lfo1Mode, &in.lfo2Mode, &in.lfo3Mode}) lfoMode->store(mode);
        c.isMostlyLoaded.store(true);
        c.isPresetLoaded.store(true);
        data.isLFO1Enabled.store(true), data.isLFO2Enabled.store(true), data.isLFO3Enabled.store(true);
    }

    std::filesystem::path root;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Conductor> conductor;
};

/// Times one buffer per iteration, `renderOne(beat)` with the beat advancing by `beatsPerBuffer`;
/// every `deliverEvery` buffers `deliver()` runs outside the timing (the real-time posts). Sets
/// the counters: mean, p99, p999 and worst time per buffer (µs), the period and the mean's and
/// the worst's share of it, and heap allocations per buffer.
template <typename RenderOne, typename Deliver>
void timePerBuffer(benchmark::State& state, double periodMicroseconds, double beatsPerBuffer, int deliverEvery,
                   RenderOne&& renderOne, Deliver&& deliver) {
    std::vector<double> micros;
    micros.reserve(1 << 22);
    double beat = 0;
    std::uint64_t allocations = 0;
    int sinceDelivery = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        const auto start = std::chrono::steady_clock::now();
        renderOne(beat);
        const auto end = std::chrono::steady_clock::now();
        allocations += allocationCount() - before;
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        beat += beatsPerBuffer;
        if (++sinceDelivery == deliverEvery) {
            state.PauseTiming();
            deliver();
            sinceDelivery = 0;
            state.ResumeTiming();
        }
    }
    if (micros.empty()) return;
    double sum = 0;
    for (const double m : micros) sum += m;
    const double mean = sum / static_cast<double>(micros.size());
    std::sort(micros.begin(), micros.end());
    const double worst = micros.back();
    const auto percentile = [&micros](double p) {
        return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))];
    };
    state.counters["us_per_buffer"] = mean;
    state.counters["p99_us"] = percentile(0.99);
    state.counters["p999_us"] = percentile(0.999);
    state.counters["worst_us"] = worst;
    state.counters["period_us"] = periodMicroseconds;
    state.counters["share_pct"] = 100 * mean / periodMicroseconds;
    state.counters["worst_share_pct"] = 100 * worst / periodMicroseconds;
    state.counters["allocs_per_buffer"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

} // namespace kxbench
