// The stereo panner and pitch shifter offline in the engine at 44.1 kHz stereo, their bare
// kernels, and Csound's pan2 beside the panner.
//
// "<node>_<cycle>/ours": an offline engine rendering source → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame, what the node adds to the graph. Both sources play the same
// precomputed stereo noise, a cycle at a time. The panner sits at 0.3; the pitch shifter at +7
// semitones with its default window (1024) and crossfade (512).
// "<node>_kernel_<cycle>/ours": the kernel alone over a two-channel buffer list of the same noise,
// net of copying the input to the output.
// "panner_kernel_<cycle>/csound": pan2 at 0.3 with the equal-power law on the left channel (one
// input, two outputs: the same two gains per frame as our stereo panner), net of an instance that
// only copies its input. Csound has no delay-line pitch shifter opcode: the pitch shifter has no
// peer.
// realtime_factor: seconds of stereo audio per second of the net time.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "NodeBench.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"

namespace {

using namespace kxbench::nodes;

void runPannerNode(benchmark::State& state, int block) {
    runNode(state, [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWPanner::make(in, 0.3); },
            block);
}

void runPitchShifterNode(benchmark::State& state, int block) {
    runNode(state,
            [](const std::shared_ptr<TWNode>& in) -> std::shared_ptr<TWNode> { return TWPitchShifter::make(in, 7); },
            block);
}

void runKernel(benchmark::State& state, TWDSPBase* made, std::uint64_t address, float value, int block) {
    const std::unique_ptr<TWDSPBase> kernel(made);
    kernel->setParameter(address, value, true);
    runStereoKernel(state, *kernel, block);
}

void runPan2Csound(benchmark::State& state, int block) {
    kxbench::CsoundPeer peer("a1, a2 ins\naL, aR pan2 a1, 0.3, 0\nouts aL, aR", kRate, block, 2);
    const StereoNoise& source = noise();
    report(state, block, kxbench::runStereoPeer(state, peer, kRate, block, source.left, source.right));
}

void registerCases() {
    TWSettings::setEnableLogging(false);
    for (const int block : {64, 512}) {
        const std::string cycle = "_" + std::to_string(block);
        benchmark::RegisterBenchmark(("panner" + cycle + "/ours").c_str(),
                                     [block](benchmark::State& state) { runPannerNode(state, block); });
        benchmark::RegisterBenchmark(("panner_kernel" + cycle + "/ours").c_str(), [block](benchmark::State& state) {
            runKernel(state, createPannerDSP(2, kRate), 0, 0.3F, block);
        });
        benchmark::RegisterBenchmark(("panner_kernel" + cycle + "/csound").c_str(),
                                     [block](benchmark::State& state) { runPan2Csound(state, block); });
        benchmark::RegisterBenchmark(("pitchshifter" + cycle + "/ours").c_str(),
                                     [block](benchmark::State& state) { runPitchShifterNode(state, block); });
        benchmark::RegisterBenchmark(("pitchshifter_kernel" + cycle + "/ours").c_str(),
                                     [block](benchmark::State& state) {
                                         runKernel(state, createPitchShifterDSP(2, kRate), 0, 7.0F, block);
                                     });
    }
}

const int registered = (registerCases(), 0);

} // namespace
