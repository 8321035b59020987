// The filter and equaliser kernels beside Csound's opcodes of the same published filters: 44.1
// kHz stereo, 64- and 512-frame cycles, every kernel at its defaults and Csound at the same
// values.
//
// Both sides filter the same precomputed stereo noise a cycle at a time: ours through the
// kernel's process over a two-channel buffer list, Csound through `ins`, its host-filled
// interleaved input, one opcode per channel. Every iteration also runs the same cycle without
// the filters (ours: the input copied to the output buffers; Csound: a second instance whose
// instrument is `outs` of its input), timed alternately with the filtered cycle;
// "net_ns_per_sample" is the median of the difference per stereo frame, and the report's table
// pairs those figures (PeerRatio.cpp). realtime_factor: seconds of stereo audio per second of
// the kernel's net time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

namespace {

constexpr int kRate = 44100;

using kxbench::StereoNoise;

void runOurs(benchmark::State& state, TWDSPBase* (*factory)(int, double), int block) {
    const std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    const StereoNoise& source = kxbench::stereoNoise();
    kxbench::BlockCycler left(source.left, block);
    kxbench::BlockCycler right(source.right, block);
    std::vector<float> outLeft(static_cast<std::size_t>(block)), outRight(static_cast<std::size_t>(block));
    platform::AudioBufferList in;
    platform::AudioBufferList out;
    in.numberBuffers = 2;
    out.numberBuffers = 2;
    const std::uint32_t bytes = std::uint32_t(block) * 4;
    out.buffers[0] = {1, bytes, outLeft.data()};
    out.buffers[1] = {1, bytes, outRight.data()};
    kernel->setBuffers(&in, &out);
    const float* l = left.next();
    const float* r = right.next();
    const auto filtered = [&] {
        l = left.next();
        r = right.next();
        in.buffers[0] = {1, bytes, const_cast<float*>(l)};
        in.buffers[1] = {1, bytes, const_cast<float*>(r)};
        kernel->process(std::uint32_t(block), 0);
        kernel->now += block;
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
    };
    const auto baseline = [&] {
        benchmark::DoNotOptimize(l);
        std::copy_n(l, block, outLeft.data());
        std::copy_n(r, block, outRight.data());
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
    };
    kxbench::reportCycle(state, block, kRate, kxbench::runPaired(state, double(block), filtered, baseline));
}

void runCsound(benchmark::State& state, const std::string& opcode, const std::string& arguments, int block) {
    const StereoNoise& source = kxbench::stereoNoise();
    kxbench::reportCycle(state, block, kRate, kxbench::runStereoOpcode(state, opcode, arguments, kRate, block, source.left, source.right));
}

struct Case {
    const char* name;
    TWDSPBase* (*factory)(int, double);
    const char* opcode;    // Csound's opcode, or nullptr without a peer
    const char* arguments; // after the input, at our kernel's defaults
};

const Case kCases[] = {
    {"butlp", createLowPassButterworthFilterDSP, "butlp", ", 1000"},
    {"buthp", createHighPassButterworthFilterDSP, "buthp", ", 500"},
    {"butbp", createBandPassButterworthFilterDSP, "butbp", ", 2000, 100"},
    {"butbr", createBandRejectButterworthFilterDSP, "butbr", ", 3000, 2000"},
    {"moogladder", createMoogLadderDSP, "moogladder", ", 1000, 0.5"},
    {"tbvcf", createRolandTB303FilterDSP, "tbvcf", ", 500, 0.5, 2, 0.5"},
    {"lpf18", createThreePoleLowpassFilterDSP, "lpf18", ", 1500, 0.5, 0.5"},
    {"reson", createResonantFilterDSP, "reson", ", 4000, 1000"},
    {"tone", createToneFilterDSP, "tone", ", 1000"},
    {"atone", createToneComplementFilterDSP, "atone", ", 1000"},
    {"mode", createModalResonanceFilterDSP, "mode", ", 500, 50"},
    {"fofilter", createFormantFilterDSP, "fofilter", ", 1000, 0.007, 0.04"},
    {"streson", createStringResonatorDSP, "streson", ", 100, 0.95"},
    {"eqfil", createEqualizerFilterDSP, "eqfil", ", 1000, 100, 10"},
    {"pareq_peaking", createPeakingParametricEqualizerFilterDSP, "pareq", ", 1000, 1, 0.707, 0"},
    {"pareq_low_shelf", createLowShelfParametricEqualizerFilterDSP, "pareq", ", 1000, 1, 0.707, 1"},
    {"pareq_high_shelf", createHighShelfParametricEqualizerFilterDSP, "pareq", ", 1000, 1, 0.707, 2"},
    {"dcblock", createDCBlockDSP, "dcblock", ""},
    {"autowah", createAutoWahDSP, nullptr, nullptr},
};

void registerCases() {
    for (const int block : {64, 512}) {
        for (const Case& c : kCases) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(block);
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [c, block](benchmark::State& state) { runOurs(state, c.factory, block); });
            if (c.opcode == nullptr) continue;
            benchmark::RegisterBenchmark((tag + "/csound").c_str(), [c, block](benchmark::State& state) {
                runCsound(state, c.opcode, c.arguments, block);
            });
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
