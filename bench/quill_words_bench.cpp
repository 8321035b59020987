// The stack language's module words: the same graphs as programs and as Csound instruments
// (a table sine, a band-limited saw through a ladder filter, a stereo reverb, a 50-word patch),
// and a few words beside their bare modules fed the same input, for the word's own overhead.
// 44.1 kHz, 4096 samples per iteration; Csound at ksmps 1 and 32. The inputs (noise) are computed
// once and handed to both sides: ours through registers p0 and p1, Csound's through its input.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "QuillPatch.hpp"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "QuillRuntime.hpp"
#include "Tonewright/Native/Quill/quill.h"

namespace {

// Measures what the stack machine costs in two ways: small graphs against a Csound instrument, and
// single words against direct calls to the DSP module behind them. The program side of both groups
// goes through graphOurs, which builds one Program and renders kFrames samples per iteration.
// Setup stays ahead of the timed loops, and oscillator, filter and delay state carries over from
// one iteration to the next. Registration happens during static initialisation and stores
// references to graph tables that must outlive it.
constexpr int kRate = 44100;
// Must be a multiple of each ksmps used, because graphCsound renders kFrames / ksmps whole blocks:
// 4096 / 32 = 128. A remainder would go unrendered yet still be reported.
constexpr int kFrames = 4096;

/// Two channels of noise in [-0.5, 0.5), the same for every side.
const std::vector<float>& noise(int channel) {
    // Filled on the first call and shared afterwards. The channel index is unchecked and must be 0
    // or 1.
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> c(2, std::vector<float>(kFrames));
        // Seeded once, outside the channel loop, so the second channel continues the sequence and
        // differs from the first, while each run gets the same noise.
        uint32_t x = 12345;
        for (auto& v : c)
            for (float& s : v) {
                x = x * 1664525u + 1013904223u;
                // Dropping the low 8 bits leaves a 24-bit integer, which a float holds exactly.
                // The first step gives x = 87628868, so x >> 8 = 342300 and the sample is about
                // -0.4796.
                s = float(x >> 8) / 16777216.0f - 0.5f;
            }
        return c;
    }();
    return channels[size_t(channel)];
}

/// A parsed and initialised program; each sample writes the inputs to p0, p1 and pops `outputs`.
struct Program {
    Program(const std::string& text, int outputs) : runtime(text, kRate), vm(runtime.vm), outs(outputs) {
        quill_stack_init(&vm->quill.stack);
    }
    // A copied vm reference would still point into the source object's runtime.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Adds the popped values to what out already holds, so a stereo program is folded into one
    // channel and the caller must supply initialised memory.
    void render(float* out) {
        quill_value_stack* stack = &vm->quill.stack;
        const float* in0 = noise(0).data();
        const float* in1 = noise(1).data();
        for (int i = 0; i < kFrames; ++i) {
            // Both registers are written before the pass for every program, so even one that reads
            // no input, such as the sine, pays for the writes.
            vm->p[0] = in0[i];
            vm->p[1] = in1[i];
            quillvm_compute(vm.get(), QUILL_COMPUTE);
            // outs must equal the number of values the program leaves per pass, or the stack would
            // not return to the same depth for the next sample.
            for (int k = 0; k < outs; ++k) out[i] += quill_stack_pop_float(stack);
        }
    }

    // Must stay declared before vm, since members are initialised in declaration order and vm
    // binds to a member of runtime.
    kxbench::QuillRuntime runtime;
    const std::unique_ptr<quillvm_data>& vm;
    int outs;
};

// Serves both groups; the word cases leave csound and globals empty because only graphOurs runs
// them. The two counts are independent: outputs is how many values are popped per sample, channels
// sets up the Csound peer, and patch50 has 1 and 2.
struct Graph {
    const char* name;
    std::string ours;
    int outputs;
    std::string csound; // instrument body; reads "ain1, ain2 ins" when stereo
    int channels;
    std::string globals;
};

std::vector<Graph> graphs() {
    return {
        {"sine", "440 0.5 sine", 1, "a1 oscili 0.5, 440, 1\nout a1", 1, "gisine ftgen 1, 0, 8192, 10, 1"},
        {"saw_moogladder", "440 0.5 saw 1000 0.4 moogladder", 1,
         "a0 vco2 0.5, 440\na1 moogladder a0, 1000, 0.4\nout a1", 1, ""},
        {"revsc_stereo", "0 p 1 p 0.97 10000 revsc", 2,
         "ain1, ain2 ins\naL, aR reverbsc ain1, ain2, 0.97, 10000\nouts aL, aR", 2, ""},
        {"patch50", kxbench::kQuillPatch, 1, kxbench::kQuillPatchCsound, 2, ""},
    };
}

void graphOurs(benchmark::State& state, const Graph& g) {
    Program program(g.ours, g.outputs);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        program.render(out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void graphCsound(benchmark::State& state, const Graph& g, int ksmps) {
    kxbench::CsoundPeer peer(g.csound, kRate, ksmps, g.channels, g.globals);
    const float* in0 = noise(0).data();
    const float* in1 = noise(1).data();
    for (auto _ : state) {
        for (int b = 0; b < kFrames / ksmps; ++b) {
            // Mono instruments read no input, so they skip the cost of filling it.
            if (g.channels == 2) {
                MYFLT* in = peer.input();
                for (int i = 0; i < ksmps; ++i) {
                    // Input is interleaved and must be in place before renderBlock. With ksmps 32,
                    // b = 2 and i = 5, in[10] and in[11] take noise sample 69 of each channel.
                    in[2 * i] = in0[b * ksmps + i];
                    in[2 * i + 1] = in1[b * ksmps + i];
                }
            }
            peer.renderBlock();
        }
        benchmark::DoNotOptimize(peer.output());
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

/// The bare modules, driven as the words drive them (parameters written every sample).
struct Bare {
    // Declared first in each benchmark, so the destructor frees sp after the modules that were set
    // up with it are destroyed.
    sp_data* sp = nullptr;
    Bare() {
        sp_create(&sp);
        sp->sampleRate = kRate;
    }
    ~Bare() { sp_destroy(&sp); }
};

void bareSine(benchmark::State& state) {
    Bare b;
    sp_ftbl* ft = nullptr;
    // The same table length as the Csound sine's ftgen. It has to be filled before use and outlive
    // the oscillator that reads it.
    sp_ftbl_create(b.sp, &ft, 8192);
    sp_gen_sine(b.sp, ft);
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(b.sp, osc, ft, 0);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            osc->freq = 440;
            osc->amp = 0.5f;
            sp_osc_compute(b.sp, osc, nullptr, &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    sp_osc_destroy(&osc);
    sp_ftbl_destroy(&ft);
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void bareMoogladder(benchmark::State& state) {
    Bare b;
    sp_moogladder* m = nullptr;
    sp_moogladder_create(&m);
    sp_moogladder_init(b.sp, m);
    std::vector<float> in = noise(0), out(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            m->freq = 1000;
            m->res = 0.4f;
            sp_moogladder_compute(b.sp, m, &in[i], &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    sp_moogladder_destroy(&m);
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void bareRevsc(benchmark::State& state) {
    Bare b;
    sp_revsc* m = nullptr;
    sp_revsc_create(&m);
    sp_revsc_init(b.sp, m);
    std::vector<float> l = noise(0), r = noise(1), ol(kFrames), orr(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            m->feedback = 0.97f;
            m->cutoff_freq = 10000;
            sp_revsc_compute(b.sp, m, &l[i], &r[i], &ol[i], &orr[i]);
        }
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
    }
    sp_revsc_destroy(&m);
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void bareVdelay(benchmark::State& state) {
    Bare b;
    sp_vdelay* m = nullptr;
    sp_vdelay_create(&m);
    // The last argument is the longest delay in seconds, as in the word's program; the 0.25 set
    // below has to stay within it.
    sp_vdelay_init(b.sp, m, 0.5f);
    std::vector<float> in = noise(0), out(kFrames);
    // Lives outside the timed loop so the feedback path is unbroken between iterations. A 0.25 s
    // delay is about 11025 samples, so the first echo arrives during the third iteration.
    float last = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            // The module has no feedback input here, so the previous output is mixed in by hand
            // with the word's gain of 0.4.
            float x = in[i] + 0.4f * last;
            m->delay = 0.25f;
            sp_vdelay_compute(b.sp, m, &x, &out[i]);
            last = out[i];
        }
        benchmark::DoNotOptimize(out.data());
    }
    sp_vdelay_destroy(&m);
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void bareDcblock(benchmark::State& state) {
    Bare b;
    sp_dcblock* m = nullptr;
    sp_dcblock_create(&m);
    sp_dcblock_init(b.sp, m);
    std::vector<float> in = noise(0), out(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) sp_dcblock_compute(b.sp, m, &in[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    sp_dcblock_destroy(&m);
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void registerAll() {
    // Static because the lambdas keep references to the elements and run after this function has
    // returned; k is captured by value for the same reason.
    static const std::vector<Graph> all = graphs();
    for (const Graph& g : all) {
        const std::string name = std::string("graph_") + g.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [&g](benchmark::State& s) { graphOurs(s, g); });
        for (int k : {1, 32}) {
            benchmark::RegisterBenchmark((name + "/csound_k" + std::to_string(k)).c_str(),
                                         [&g, k](benchmark::State& s) { graphCsound(s, g, k); });
        }
    }
    // Each word over its bare module.
    static const std::vector<Graph> words = {
        {"sine", "440 0.5 sine", 1, "", 1, ""},
        {"moogladder", "0 p 1000 0.4 moogladder", 1, "", 1, ""},
        {"revsc", "0 p 1 p 0.97 10000 revsc", 2, "", 2, ""},
        {"vdelay", "0 p 0.4 0.25 0.5 vdelay", 1, "", 1, ""},
        {"dcblk", "0 p dcblk", 1, "", 1, ""},
    };
    // Paired with words by index, so both lists need the same order and length: i = 3 sets the
    // vdelay program beside bareVdelay.
    void (*bare[])(benchmark::State&) = {bareSine, bareMoogladder, bareRevsc, bareVdelay, bareDcblock};
    for (size_t i = 0; i < words.size(); ++i) {
        const Graph& w = words[i];
        benchmark::RegisterBenchmark((std::string("word_") + w.name + "/word").c_str(),
                                     [&w](benchmark::State& s) { graphOurs(s, w); });
        benchmark::RegisterBenchmark((std::string("word_") + w.name + "/module").c_str(), bare[i]);
    }
}

// The comma expression turns the void call into an initialiser, so the cases are registered before
// main starts.
const bool kRegistered = (registerAll(), true);

} // namespace
