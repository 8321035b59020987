// Whole programs of the stack language run over blocks, beside Csound running the same algorithm
// at ksmps 64: filtered noise through a feedback delay into a stereo reverb, and a metronome
// triggering an envelope over an FM pair into a ladder filter. 44.1 kHz, 4096 frames per
// iteration on each side; ours in host calls of 64 frames. The "_per_sample" cases run the same
// programs one compute pass per frame, as the runtime did before block passes.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "QuillRuntime.hpp"
#include "Tonewright/Native/Quill/quill.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 4096;
constexpr int kCycle = 64;

struct Case {
    const char* name;
    const char* ours;
    int outputs;
    const char* csound;
    const char* globals;
};

const Case kCases[] = {
    {"noise_butlp_delay_revsc", "0.3 noise 1000 butlp 0.5 0.1 delay dup 0.85 10000 revsc", 2,
     "anoise noise 0.3, 0\n"
     "afilt butlp anoise, 1000\n"
     "adel delayr 0.1\n"
     "delayw afilt + adel * 0.5\n"
     "aL, aR reverbsc adel, adel, 0.85, 10000\n"
     "outs aL, aR",
     ""},
    {"metro_tenv_fm_moogladder", "3 metro 0.005 0.05 0.15 tenv 220 0.5 1 2 3 fm * 1500 0.4 moogladder", 1,
     "ktrig metro 3\n"
     "aenv trigLinseg ktrig, 0, 0.005, 1, 0.05, 1, 0.15, 0\n"
     "afm foscili 0.5, 220, 1, 2, 3, 1\n"
     "aout moogladder afm * aenv, 1500, 0.4\n"
     "out aout",
     "gisine ftgen 1, 0, 8192, 10, 1"},
};

/// A parsed and initialised program, planned for block passes unless asked not to.
struct Program {
    Program(const std::string& text, int outputs, bool blocks) : runtime(text, kRate), vm(runtime.vm), outs(outputs) {
        if (blocks && quillvm_plan_blocks(vm.get(), uint32_t(outputs)) != QUILL_OK)
            throw std::runtime_error("no block plan: " + text);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// kFrames into out[c] (outs channels of kFrames), in host calls of kCycle frames.
    void render(std::vector<std::vector<float>>& out) {
        for (int done = 0; done < kFrames; done += kCycle) {
            std::array<float*, 2> channels{};
            for (int c = 0; c < outs; ++c) channels[size_t(c)] = out[size_t(c)].data() + done;
            quillvm_compute_frames(vm.get(), nullptr, 0, nullptr, channels.data(), uint32_t(outs), kCycle);
        }
    }

    kxbench::QuillRuntime runtime;
    const std::unique_ptr<quillvm_data>& vm;
    int outs;
};

void ours(benchmark::State& state, const Case& c, bool blocks) {
    Program program(c.ours, c.outputs, blocks);
    std::vector<std::vector<float>> out(size_t(c.outputs), std::vector<float>(kFrames));
    for (auto _ : state) {
        program.render(out);
        for (auto& channel : out) benchmark::DoNotOptimize(channel.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void csound(benchmark::State& state, const Case& c) {
    kxbench::CsoundPeer peer(c.csound, kRate, kCycle, c.outputs, c.globals);
    for (auto _ : state) {
        for (int b = 0; b < kFrames / kCycle; ++b) peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void registerAll() {
    for (const Case& c : kCases) {
        const std::string name = std::string("program_") + c.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [&c](benchmark::State& s) { ours(s, c, true); });
        benchmark::RegisterBenchmark((name + "/csound_k64").c_str(), [&c](benchmark::State& s) { csound(s, c); });
        benchmark::RegisterBenchmark((name + "_per_sample/ours").c_str(),
                                     [&c](benchmark::State& s) { ours(s, c, false); });
        benchmark::RegisterBenchmark((name + "_per_sample/csound_k64").c_str(),
                                     [&c](benchmark::State& s) { csound(s, c); });
    }
}

const bool kRegistered = (registerAll(), true);

} // namespace
