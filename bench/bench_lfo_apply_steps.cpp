// The apply steps the LFO evaluation runs on the render thread: applyParameterChange with the
// published control of each of the 72 LFO destinations (those without a published control are
// skipped, as the evaluation skips them), values sweeping 0…1, on a thread marked as rendering.
//
// One benchmark per destination plus "all" (every destination in list order per iteration).
// Counters, from each call timed alone: "us_per_call" (mean), "p99_us", "worst_us" (the slowest
// call seen: on a loaded machine it measures preemption as much as the step), and
// "allocs_per_call" (operator new calls on any thread during the timed calls; the target is 0).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

constexpr int kValues = 64;

/// A conductor on an offline engine, loaded so that the LFOs would run.
struct Rig : kxbench::ConductorRig {
    Rig() : ConductorRig("kx-bench-lfo") {
        conductor->isMostlyLoaded.store(true);
        conductor->isPresetLoaded.store(true);
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

/// The published control of a destination, or null.
InstrumentParameter* publishedControl(BaseParameter parameter) {
    for (InstrumentParameter* control : rig().conductor->allParameterControls()) {
        if (control->baseParameter() == parameter) return control;
    }
    return nullptr;
}

/// Per-call durations, kept up to a capacity reserved before the timed part.
constexpr std::size_t kKeptDurations = 1 << 20;

struct Timing {
    std::uint64_t calls = 0;
    std::uint64_t allocations = 0;
    double totalSeconds = 0;
    double worstSeconds = 0;
    std::vector<double> durations;
};

void report(benchmark::State& state, Timing& timing) {
    const double calls = static_cast<double>(std::max<std::uint64_t>(timing.calls, 1));
    double p99 = 0;
    if (!timing.durations.empty()) {
        const auto at = timing.durations.begin() +
                        static_cast<std::ptrdiff_t>(static_cast<double>(timing.durations.size() - 1) * 0.99);
        std::nth_element(timing.durations.begin(), at, timing.durations.end());
        p99 = *at;
    }
    state.counters["us_per_call"] = benchmark::Counter(timing.totalSeconds / calls * 1e6);
    state.counters["p99_us"] = benchmark::Counter(p99 * 1e6);
    state.counters["worst_us"] = benchmark::Counter(timing.worstSeconds * 1e6);
    state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(timing.allocations) / calls);
}

void runCalls(benchmark::State& state, const std::vector<InstrumentParameter*>& controls) {
    Conductor& conductor = *rig().conductor;
    Timing timing;
    timing.durations.reserve(kKeptDurations);
    int step = 0;
    for (auto _ : state) {
        const float value = static_cast<float>(step % kValues) / (kValues - 1);
        ++step;
        const std::uint64_t before = kxbench::allocationCount();
        // As inside the clock's render callback: steps that branch on the render thread take its path.
        const platform::RenderThreadScope rendering;
        for (InstrumentParameter* control : controls) {
            const auto start = std::chrono::steady_clock::now();
            conductor.applyParameterChange(*control->param(), value);
            const auto end = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(end - start).count();
            timing.totalSeconds += seconds;
            timing.worstSeconds = std::max(timing.worstSeconds, seconds);
            if (timing.durations.size() < timing.durations.capacity()) timing.durations.push_back(seconds);
        }
        timing.allocations += kxbench::allocationCount() - before;
        timing.calls += controls.size();
    }
    report(state, timing);
}

void registerAll() {
    std::vector<InstrumentParameter*> all;
    for (const BaseParameter parameter : HalvorInstrument::lfoDestinationList()) {
        InstrumentParameter* control = publishedControl(parameter);
        if (control == nullptr) continue;
        all.push_back(control);
        benchmark::RegisterBenchmark(("BM_LFOApplyStep/" + std::string(parameter.key())).c_str(),
                                     [control](benchmark::State& state) { runCalls(state, {control}); });
    }
    benchmark::RegisterBenchmark("BM_LFOApplyStep/all", [all](benchmark::State& state) { runCalls(state, all); });
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
