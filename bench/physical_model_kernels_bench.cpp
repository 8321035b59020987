// The STK instrument kernels, stereo at 48 kHz in 256-frame cycles, each beside a bare STK loop
// of the same instrument in the same run.
//
// "<Instrument>/ours" renders the kernel through processWithEvents; "<Instrument>/stk" makes the
// same STK calls by hand: one tick(0) a frame copied to both channels, and on a note start the
// kernel's noteOn at the first frame of that block. Both start a note before the loop and again
// every 188 blocks (about a second), so the decaying instruments keep sounding. The mandolin's
// peer ticks its four courses only: the kernel also sets detune and body size on every course
// every frame, which the ratio shows. The table after the run gives CPU nanoseconds per frame of
// each and stk / ours (above 1: the kernel is faster); realtime_factor is seconds of audio per
// CPU second.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <stk/Clarinet.h>
#include <stk/Flute.h>
#include <stk/Mandolin.h>
#include <stk/Rhodey.h>
#include <stk/Shakers.h>
#include <stk/Stk.h>
#include <stk/TubeBell.h>

#include "BenchSupport.hpp"
#include "Tonewright/Native/Kernels/TWMandolinDSPKernel.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;
constexpr int kRetrigger = 188;

struct Stereo {
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    platform::AudioBufferList list;
    Stereo() {
        list.numberBuffers = 2;
        list.buffers[0] = {1, kFrames * 4, left.data()};
        list.buffers[1] = {1, kFrames * 4, right.data()};
    }
};

using Factory = TWDSPBase* (*)(int, double);

void finish(benchmark::State& state) {
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
    kxbench::reportFrames(state, kFrames);
}

void renderKernel(benchmark::State& state, Factory factory, bool shaker) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kSampleRate));
    Stereo out;
    kernel->setBuffer(&out.list);
    platform::AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    auto start = [&] {
        if (shaker) kernel->triggerTypeAmplitude(60, 0.8F);
        else kernel->trigger();
    };
    int block = 0;
    for (auto _ : state) {
        if (block++ % kRetrigger == 0) start();
        kernel->processWithEvents(&stamp, kFrames, nullptr);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
    }
    finish(state);
}

/// The bare loop: `noteOn(frequency, amplitude)` at the first frame of a starting block.
template <typename Instrument>
void renderSTK(benchmark::State& state, Instrument& instrument, double frequency, double amplitude) {
    Stereo out;
    int block = 0;
    for (auto _ : state) {
        const bool starting = block++ % kRetrigger == 0;
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            if (starting && i == 0) instrument.noteOn(frequency, amplitude);
            const auto sample = static_cast<float>(instrument.tick(0));
            out.left[i] = sample;
            out.right[i] = sample;
        }
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

/// Debian's tables for the bare loops (the kernels write their own).
void useDebianTables() {
    stk::Stk::setRawwavePath("/usr/share/stk/rawwaves/");
    stk::Stk::setSampleRate(kSampleRate);
}

void renderMandolinKernel(benchmark::State& state) {
    TWMandolinDSPKernel mandolin;
    mandolin.init(2, kSampleRate);
    mandolin.reset();
    const std::array<float, 4> courses{196, 293.66F, 440, 659.26F};
    for (int c = 0; c < 4; ++c) mandolin.setFrequency(courses[c], c);
    Stereo out;
    mandolin.setBuffer(&out.list);
    int block = 0;
    for (auto _ : state) {
        if (block++ % kRetrigger == 0) {
            for (int c = 0; c < 4; ++c) mandolin.pluck(c, 0.4F, 100);
        }
        mandolin.process(kFrames, 0);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void renderMandolinSTK(benchmark::State& state) {
    useDebianTables();
    std::vector<std::unique_ptr<stk::Mandolin>> courses;
    const std::array<double, 4> frequencies{196, 293.66F, 440, 659.26F};
    for (double frequency : frequencies) {
        courses.push_back(std::make_unique<stk::Mandolin>(100));
        courses.back()->setFrequency(frequency);
    }
    Stereo out;
    int block = 0;
    for (auto _ : state) {
        if (block++ % kRetrigger == 0) {
            for (auto& course : courses) course->pluck(100 / 127.0, 0.4F);
        }
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            double sum = 0;
            for (auto& course : courses) sum += course->tick(0);
            out.left[i] = static_cast<float>(sum);
            out.right[i] = static_cast<float>(sum);
        }
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Clarinet/ours", [](benchmark::State& s) { renderKernel(s, createClarinetDSP, false); });
    benchmark::RegisterBenchmark("Clarinet/stk", [](benchmark::State& s) {
        useDebianTables();
        stk::Clarinet clarinet(100);
        renderSTK(s, clarinet, 440, 1);
    });
    benchmark::RegisterBenchmark("Flute/ours", [](benchmark::State& s) { renderKernel(s, createFluteDSP, false); });
    benchmark::RegisterBenchmark("Flute/stk", [](benchmark::State& s) {
        useDebianTables();
        stk::Flute flute(100);
        renderSTK(s, flute, 440, 1);
    });
    benchmark::RegisterBenchmark("RhodesPiano/ours",
                                 [](benchmark::State& s) { renderKernel(s, createRhodesPianoDSP, false); });
    benchmark::RegisterBenchmark("RhodesPiano/stk", [](benchmark::State& s) {
        useDebianTables();
        stk::Rhodey rhodes;
        renderSTK(s, rhodes, 110, 0.5);
    });
    benchmark::RegisterBenchmark("TubularBells/ours",
                                 [](benchmark::State& s) { renderKernel(s, createTubularBellsDSP, false); });
    benchmark::RegisterBenchmark("TubularBells/stk", [](benchmark::State& s) {
        useDebianTables();
        stk::TubeBell bells;
        renderSTK(s, bells, 110, 0.5);
    });
    benchmark::RegisterBenchmark("Shaker/ours", [](benchmark::State& s) { renderKernel(s, createShakerDSP, true); });
    benchmark::RegisterBenchmark("Shaker/stk", [](benchmark::State& s) {
        useDebianTables();
        stk::Shakers shakers(0);
        renderSTK(s, shakers, 440.0 * std::pow(2.0, (60 - 69) / 12.0), static_cast<double>(0.8F));
    });
    benchmark::RegisterBenchmark("Mandolin/ours", renderMandolinKernel);
    benchmark::RegisterBenchmark("Mandolin/stk", renderMandolinSTK);
    return true;
}();

} // namespace
