// The conductor's parameter dispatch as the LFOs call it, and the published-control list.
//
// lfo_destinations: applyParameterChange with the platform parameter of every LFO destination
//   that has a control (69 of the 72), the apply steps run, on a thread marked as rendering:
//   what the render thread pays per modulated destination.
// dispatch_only: the same calls with the apply steps replaced by an empty seam: the look-up by
//   address with the identifier check alone.
// identifier_walk: a parameter whose address names no control, so the identifier is looked for
//   among all controls (the cost of matching by a walk over every control).
// all_parameter_controls: allParameterControls() and a read of its 167 entries.
// "ns_per_call" / "ns_per_access" and "allocs_per_call" / "allocs_per_access" count the timed
// part only (operator new calls on any thread).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "ConductorBenchRig.hpp"
#include "CountingAllocator.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

/// Reaches the dispatch's seam.
struct ConductorDispatchTestAccess {
    using ApplyStep = void (Conductor::*)(BaseParameter, float);
    static void setProbe(Conductor& conductor, std::function<void(BaseParameter, ApplyStep, float)> probe) {
        conductor.applyStepProbe_ = std::move(probe);
    }
};

namespace {


constexpr int kValues = 16;

/// A conductor on an offline engine and the parameters of its LFO destinations that have a control.
struct DispatchRig : kxbench::ConductorRig {
    DispatchRig() : ConductorRig("kx-dispatch-bench") {
        for (const BaseParameter destination : HalvorInstrument::lfoDestinationList()) {
            if (InstrumentParameter* control = conductor->control(destination)) targets.push_back(control->param().get());
        }
    }

    std::vector<const platform::Parameter*> targets;
};

DispatchRig& rig() {
    static DispatchRig shared;
    return shared;
}

void report(benchmark::State& state, const char* timeName, const char* allocName, double perIteration,
            std::uint64_t allocations) {
    state.counters[timeName] = benchmark::Counter(
        perIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters[allocName] =
        benchmark::Counter(static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * perIteration));
}

void runDestinations(benchmark::State& state, bool withSteps) {
    DispatchRig& r = rig();
    Conductor& conductor = *r.conductor;
    if (!withSteps) ConductorDispatchTestAccess::setProbe(conductor, [](BaseParameter, auto, float) {});
    std::uint64_t allocations = 0;
    int round = 0;
    // As the clock's render callback calls it: the steps that check for the render thread see one.
    const platform::RenderThreadScope rendering;
    for (auto _ : state) {
        const float value = static_cast<float>(round++ % kValues) / (kValues - 1);
        const std::uint64_t before = kxbench::allocationCount();
        for (const platform::Parameter* parameter : r.targets) conductor.applyParameterChange(*parameter, value);
        allocations += kxbench::allocationCount() - before;
    }
    ConductorDispatchTestAccess::setProbe(conductor, nullptr);
    report(state, "ns_per_call", "allocs_per_call", static_cast<double>(r.targets.size()), allocations);
    state.counters["calls_per_iteration"] = static_cast<double>(r.targets.size());
}

void BM_LFODestinations(benchmark::State& state) { runDestinations(state, true); }
void BM_DispatchOnly(benchmark::State& state) { runDestinations(state, false); }

void BM_IdentifierWalk(benchmark::State& state) {
    DispatchRig& r = rig();
    Conductor& conductor = *r.conductor;
    // The last control of the walk, at an address that names none.
    const auto parameter = platform::ParameterTree::createParameter(
        "zindlelayer2Bend", "walk", 999, 0, 1, platform::ParameterUnit::Generic, std::nullopt,
        platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable, {}, {});
    ConductorDispatchTestAccess::setProbe(conductor, [](BaseParameter, auto, float) {});
    std::uint64_t allocations = 0;
    const platform::RenderThreadScope rendering;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        conductor.applyParameterChange(*parameter, 0.5f);
        allocations += kxbench::allocationCount() - before;
    }
    ConductorDispatchTestAccess::setProbe(conductor, nullptr);
    report(state, "ns_per_call", "allocs_per_call", 1, allocations);
}

void BM_AllParameterControls(benchmark::State& state) {
    const Conductor& conductor = *rig().conductor;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        const auto& controls = conductor.allParameterControls();
        int sum = 0;
        for (const InstrumentParameter* control : controls) sum += control->baseParameter().rawValue();
        benchmark::DoNotOptimize(sum);
        allocations += kxbench::allocationCount() - before;
    }
    report(state, "ns_per_access", "allocs_per_access", 1, allocations);
}

} // namespace

BENCHMARK(BM_LFODestinations);
BENCHMARK(BM_DispatchOnly);
BENCHMARK(BM_IdentifierWalk);
BENCHMARK(BM_AllParameterControls);
BENCHMARK_MAIN();
