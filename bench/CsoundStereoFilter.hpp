#pragma once
// Csound's stereo filter peer: one opcode per channel through `ins`, fed the same precomputed
// stereo input a cycle at a time, timed against an instance that only passes its input through.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"

namespace kxbench {

/// Feeds the cycle (interleaved) to the peer and renders it.
inline void renderStereoCycle(benchmark::State& state, CsoundPeer& peer, const float* left, const float* right,
                              int block) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < block; ++i) {
        spin[2 * i] = MYFLT(left[i]);
        spin[2 * i + 1] = MYFLT(right[i]);
    }
    if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
    benchmark::DoNotOptimize(peer.output());
}

/// Runs `peer` (an instrument on "a1, a2 ins") over `left`/`right` (whole cycles of `block`
/// frames) paired with an instance that only passes its input through (runPaired); returns the
/// net time per cycle in nanoseconds.
inline double runStereoPeer(benchmark::State& state, CsoundPeer& peer, int sampleRate, int block,
                            const std::vector<float>& left, const std::vector<float>& right,
                            PairedOptions options = {}) {
    CsoundPeer inputOnly("a1, a2 ins\nouts a1, a2", sampleRate, block, 2);
    BlockCycler leftCycles(left, block);
    BlockCycler rightCycles(right, block);
    const float* l = leftCycles.next();
    const float* r = rightCycles.next();
    return runPaired(
        state, double(block),
        [&] {
            l = leftCycles.next();
            r = rightCycles.next();
            renderStereoCycle(state, peer, l, r, block);
        },
        [&] { renderStereoCycle(state, inputOnly, l, r, block); }, options);
}

/// Runs "ayN <opcode> aN<arguments>" on both channels of `left`/`right` (whole cycles of
/// `block` frames) paired with the pass-through instance (runPaired); returns the net time per
/// cycle in nanoseconds.
inline double runStereoOpcode(benchmark::State& state, const std::string& opcode, const std::string& arguments,
                              int sampleRate, int block, const std::vector<float>& left,
                              const std::vector<float>& right) {
    CsoundPeer peer("a1, a2 ins\nay1 " + opcode + " a1" + arguments + "\nay2 " + opcode + " a2" + arguments +
                        "\nouts ay1, ay2",
                    sampleRate, block, 2);
    return runStereoPeer(state, peer, sampleRate, block, left, right);
}

} // namespace kxbench
