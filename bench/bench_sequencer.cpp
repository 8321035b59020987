// The step sequencer's process call per buffer, and the transport clock's render function per
// buffer beside the same session calls made on the session library directly.
//
// sequencer/<order>: 16 held keys × 3 octaves, one step played in every buffer (the beat moves a
// whole step per call); "period_share" is the CPU time as a share of a 256-frame period at 48 kHz.
// clock_render/ours: SequencerAU::renderFunction (zeroes two 256-frame float buffers, captures,
// try-locks, commits, computes the beat). clock_render/link: the same zeroing, capture, commit and
// beat call on the session library itself, so the ratio is the clock's and the kit's overhead.

#ifndef LINK_PLATFORM_LINUX
#define LINK_PLATFORM_LINUX 1
#endif
#include <ableton/Link.hpp>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Platform/Audio/AudioBuffer.hpp"

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000;

void setPeriodCounters(benchmark::State& state) {
    // Frames per iteration, for the ratio table; the share is CPU seconds per second of audio.
    state.counters["frames"] = kFrames;
    state.counters["period_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sequencerProcess(benchmark::State& state) {
    PirrowSequencer seq;
    seq.setSampleRate(kRate);
    seq.setIsRunning(1);
    seq.setArpType(static_cast<double>(state.range(0)));
    seq.setArpOctave(3);
    seq.setArpInterval(12);
    seq.setGate(0.5);
    for (int k = 0; k < 16; ++k) seq.addHeldNote(static_cast<MIDIByte>(36 + 2 * k));
    const double step = seq.stepLength();
    double beat = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(seq.process(kFrames, beat).size());
        beat += step;
    }
    setPeriodCounters(state);
}
BENCHMARK(sequencerProcess)->Name("sequencer/up")->Arg(0);
BENCHMARK(sequencerProcess)->Name("sequencer/down")->Arg(1);
BENCHMARK(sequencerProcess)->Name("sequencer/up_down")->Arg(2);
BENCHMARK(sequencerProcess)->Name("sequencer/up_down_2")->Arg(3);
BENCHMARK(sequencerProcess)->Name("sequencer/random")->Arg(4);

struct BenchOutput {
    std::array<float, kFrames> left{};
    std::array<float, kFrames> right{};
    platform::AudioBufferList list;
    BenchOutput() {
        list.numberBuffers = 2;
        list.buffers[0] = {1, sizeof(left), left.data()};
        list.buffers[1] = {1, sizeof(right), right.data()};
    }
};

void clockRenderOurs(benchmark::State& state) {
    double lastBeat = 0;
    SequencerAU clock(120, [&lastBeat](std::uint32_t, double beat) { lastBeat = beat; }, nullptr,
                      [](double rate) { return platform::AudioDevice::openNull(rate, kFrames, 2, 0); });
    clock.setIsPlaying(true);
    BenchOutput output;
    const std::uint64_t period = platform::HostTime::secondsToTicks(kFrames / kRate);
    std::uint64_t hostTime = platform::HostTime::now();
    for (auto _ : state) {
        clock.renderFunction(kFrames, output.list, hostTime);
        benchmark::DoNotOptimize(lastBeat);
        hostTime += period;
    }
    setPeriodCounters(state);
}
BENCHMARK(clockRenderOurs)->Name("clock_render/ours");

void clockRenderLink(benchmark::State& state) {
    ableton::BasicLink<ableton::platforms::linux::ClockMonotonic> link(120);
    BenchOutput output;
    const auto period = std::chrono::microseconds(static_cast<long>(kFrames / kRate * 1e6));
    auto time = link.clock().micros();
    bool started = false;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < output.list.numberBuffers; ++i)
            std::memset(output.list.buffers[i].data, 0, output.list.buffers[i].dataByteSize);
        auto session = link.captureAudioSessionState();
        if (!started) {
            session.setIsPlaying(true, time);
            session.requestBeatAtStartPlayingTime(0, 4);
            started = true;
        }
        link.commitAudioSessionState(session);
        benchmark::DoNotOptimize(session.beatAtTime(time, 4));
        time += period;
    }
    setPeriodCounters(state);
}
BENCHMARK(clockRenderLink)->Name("clock_render/link");

} // namespace
