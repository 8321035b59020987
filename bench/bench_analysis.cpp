// The analysis nodes and the FFT tap.
//
// spectrum_<n>: one spectrum on the tap's path (TWFFTTap::analyse on a buffer of n frames: the
// helper's transform and magnitudes, the copy of 512 of them and its hand-off to the main queue,
// which is pumped in the same iteration) beside a bare kiss_fftr of the same size on the same
// samples; "us_per_spectrum" is the time per spectrum.
//
// amplitude_tracker_node: source → tracker (RMS, 10 Hz) → output in 256-frame cycles, net of
// source → output timed alternately, beside Csound's rms on each channel of the same noise (net
// of its pass-through instrument).
//
// frequency_tracker_node: source → tracker (hop 4096, 20 peaks) → output in 256-frame cycles, its
// mean net cost and its costliest cycle ("worst_block_us", gross, preemptions included; the
// analysis runs once per hop), beside Csound's ptrack on the mean of the same noise.

#include <kiss_fftr.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NodeBench.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "StereoTrackerBench.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Common/Nodes/Analysis/FrequencyTracker/TWFrequencyTracker.hpp"
#include "Tonewright/Common/Taps/FFTTap/TWFFTTap.hpp"

namespace {

constexpr int kNodeBlock = 256;

/// n frames of the stereo noise in a buffer of capacity n.
std::shared_ptr<platform::PCMBuffer> noiseBuffer(std::uint32_t n) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), n);
    buffer->setFrameLength(n);
    const auto& noise = kxbench::stereoNoise();
    std::memcpy(buffer->floatChannelData()[0], noise.left.data(), n * sizeof(float));
    std::memcpy(buffer->floatChannelData()[1], noise.right.data(), n * sizeof(float));
    return buffer;
}

void reportSpectrum(benchmark::State& state, std::uint32_t n) {
    state.counters["us_per_spectrum"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kxbench::reportFrames(state, n);
}

void spectrumOurs(benchmark::State& state, int raw) {
    platform::MainQueue::bindToCurrentThread();
    const std::uint32_t n = 1u << raw;
    TWManager::setEngine(kxbench::nodes::offlineEngine());
    const auto node = TWNode::make(kxbench::nodes::noiseSource(), true);
    const auto tap = TWFFTTap::make(node, TWSettings::BufferLength(static_cast<TWSettings::BufferLength::Value>(raw)));
    if (!tap) {
        state.SkipWithError("no tap");
        return;
    }
    const auto buffer = noiseBuffer(n);
    for (auto _ : state) {
        tap->analyse(*buffer);
        platform::MainQueue::runPending();
        benchmark::DoNotOptimize(tap->fftData().data());
    }
    reportSpectrum(state, n);
    state.counters["bin1"] = tap->fftData()[1];
}

void spectrumKiss(benchmark::State& state, int raw) {
    const std::uint32_t n = 1u << raw;
    kiss_fftr_cfg config = kiss_fftr_alloc(int(n), 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bins(n / 2 + 1);
    const auto buffer = noiseBuffer(n);
    for (auto _ : state) {
        kiss_fftr(config, buffer->floatChannelData()[0], bins.data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(config);
    reportSpectrum(state, n);
}

void amplitudeTrackerOurs(benchmark::State& state) {
    kxbench::nodes::runNode(
        state, [](const std::shared_ptr<TWNode>& input) { return TWAmplitudeTracker::make(input, 10, 1); }, kNodeBlock);
    kxbench::reportFrames(state, kNodeBlock);
}

void amplitudeTrackerCsound(benchmark::State& state) {
    kxbench::stereo_tracker::runCsound(state, "a1, a2 ins\nkleft rms a1, 10\nkright rms a2, 10\nouts a1, a2");
}

void frequencyTrackerOurs(benchmark::State& state) {
    const auto format = TWSettings::audioFormat();
    const auto plain = kxbench::nodes::offlineEngine();
    const auto plainSource = kxbench::nodes::noiseSource();
    plain->attach(plainSource);
    plain->connect(plainSource, plain->outputNode(), format);
    plain->start();
    const auto engine = kxbench::nodes::offlineEngine();
    TWManager::setEngine(engine);
    const auto source = TWNode::make(kxbench::nodes::noiseSource(), true);
    const auto node = TWFrequencyTracker::make(source, 4096, 20);
    engine->connect(node->outputNode(), engine->outputNode(), format);
    engine->start();
    auto measured = platform::PCMBuffer::make(format, kxbench::nodes::kMaximumFrames);
    auto baseline = platform::PCMBuffer::make(format, kxbench::nodes::kMaximumFrames);
    const double net = kxbench::runPaired(
        state, double(kNodeBlock),
        [&] {
            engine->renderOffline(kNodeBlock, *measured);
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
        },
        [&] {
            plain->renderOffline(kNodeBlock, *baseline);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        },
        {.meanNet = true, .blockTimes = true});
    kxbench::nodes::report(state, kNodeBlock, net);
    kxbench::reportFrames(state, kNodeBlock);
    state.counters["hz"] = node->frequency();
    engine->stop();
    plain->stop();
}

void frequencyTrackerCsound(benchmark::State& state) {
    kxbench::stereo_tracker::runCsound(state, "a1, a2 ins\nkc, ka ptrack (a1 + a2) * 0.5, 4096, 20\nouts a1, a2");
}

void registerCases() {
    for (const int raw : {10, 11}) {
        const std::string tag = "spectrum_" + std::to_string(1 << raw);
        benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& s) { spectrumOurs(s, raw); });
        benchmark::RegisterBenchmark((tag + "/kiss_fftr").c_str(), [=](benchmark::State& s) { spectrumKiss(s, raw); });
    }
    benchmark::RegisterBenchmark("amplitude_tracker_node/ours", amplitudeTrackerOurs);
    benchmark::RegisterBenchmark("amplitude_tracker_node/csound", amplitudeTrackerCsound);
    benchmark::RegisterBenchmark("frequency_tracker_node/ours", frequencyTrackerOurs);
    benchmark::RegisterBenchmark("frequency_tracker_node/csound", frequencyTrackerCsound);
}

const int registered = (registerCases(), 0);

} // namespace
