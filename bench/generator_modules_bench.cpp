// The oscillator, panner, envelope, decimator, random and sample-and-hold modules beside Csound's
// opcodes of the same published algorithms, at 48000 Hz in blocks of 64 frames with 16 instances
// of the module per block on each side (Csound: 16 opcode lines in one instrument), so that
// neither side's per-block cost dominates; pan2 runs 128 on each side, net of its input run with
// as many frames.
//
// Modules with an input read the same precomputed block on both sides: ours straight from the
// buffer, Csound through `in` from its input buffer, which the benchmark fills with the same
// values before each block. Every case is reported net of its baseline on the same side
// ("silence": the instrument or loop with no module; "input", "pulse_input": the input alone),
// through the "net of" label that PeerRatio.cpp reads. Cases "<module>_one_sample" render our
// module through its one-sample compute instead of its block function. Rows marked "not in mean"
// stay out of the geometric mean: the peer runs a different algorithm (vco2, madsr). line and
// expon count: Csound steps their value once per block and interpolates within it, ours computes
// every sample from the segment's start (start + k · slope, an anchor times r^k), eight at a time.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_fold.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_trigger.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kInstances = 16;
/// pan2 costs each side about as much as its input alone, whose time moves from run to run by
/// about as much again: with eight times the instances (and a baseline of as many frames) the
/// difference stands well above that movement.
constexpr int kPanInstances = 128;
constexpr int kInputBlocks = 64;

/// The inputs both sides read, kInputBlocks blocks long, used block after block. pulses: a noise
/// value on every 16th frame, 0 between (a gate that samples now and then, and what it samples).
enum class Input { none, noise, ramp, gate, pulses };

std::vector<float> makeInput(Input kind) {
    std::vector<float> v(static_cast<std::size_t>(kBlock * kInputBlocks), 0.0f);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < v.size(); ++i) {
        switch (kind) {
        case Input::noise:
            seed = seed * 1664525u + 1013904223u;
            v[i] = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            break;
        case Input::ramp: v[i] = std::fmod(static_cast<float>(i) * (440.0f / kRate), 1.0f); break;
        case Input::gate: v[i] = 1.0f; break;
        case Input::pulses:
            seed = seed * 1664525u + 1013904223u;
            v[i] = i % 16 == 0 ? static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) + 0.25f : 0.0f;
            break;
        case Input::none: break;
        }
    }
    return v;
}

/// A context at the benchmark's rate, freed with the scope.
struct Context : kxbench::ModuleContext {
    Context() : ModuleContext(kRate) {}
};

/// One-cycle tables for the table oscillators: a sine of 4096 entries, a cosine of 8192.
struct Tables {
    sp_ftbl* sine = nullptr;
    sp_ftbl* cosine = nullptr;
    explicit Tables(sp_data* sp) {
        sp_ftbl_create(sp, &sine, 4096);
        sp_gen_sine(sp, sine);
        sp_ftbl_create(sp, &cosine, 8192);
        for (std::size_t i = 0; i <= cosine->size; ++i)
            cosine->table[i] = static_cast<float>(std::cos(2 * M_PI * double(i % cosine->size) / double(cosine->size)));
    }
    ~Tables() {
        sp_ftbl_destroy(&sine);
        sp_ftbl_destroy(&cosine);
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

void report(benchmark::State& state, const char* baseline, bool inMean, int instances) {
    kxbench::reportRealtimeFactor(state, kBlock * instances, kRate);
    kxbench::reportFrames(state, kBlock * instances);
    state.SetLabel(std::string("net of ") + baseline + (inMean ? "" : "; not in mean"));
}

/// One instance's block: input block (or null), two output blocks.
using Render = std::function<void(const float* in, float* left, float* right)>;

/// Runs `instances` renders (made by `make` for instance k) per block over the precomputed input.
void runOurs(benchmark::State& state, Input input, const std::function<Render(int)>& make, const char* baseline,
             bool inMean = true, int instances = kInstances) {
    const std::vector<float> in = makeInput(input);
    std::vector<Render> renders;
    for (int k = 0; k < instances; ++k) renders.push_back(make(k));
    std::vector<float> out(static_cast<std::size_t>(2 * kBlock * instances));
    int block = 0;
    for (auto _ : state) {
        const float* blockIn = input == Input::none ? nullptr : &in[static_cast<std::size_t>(block * kBlock)];
        for (int k = 0; k < instances; ++k)
            renders[static_cast<std::size_t>(k)](blockIn, &out[static_cast<std::size_t>(2 * k * kBlock)],
                                                 &out[static_cast<std::size_t>((2 * k + 1) * kBlock)]);
        block = (block + 1) % kInputBlocks;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, baseline, inMean, instances);
}

/// Csound: `setup` (table statements), then the opcode line `line` once per instance with "#" in
/// it replaced by the instance number, then `out`. With an input, `ain in` comes first and the
/// same precomputed block is put into Csound's input buffer before each block.
void runCsound(benchmark::State& state, Input input, const std::string& setup, const std::string& line,
               const char* baseline, bool inMean = true, int instances = kInstances) {
    std::string body = setup;
    if (input != Input::none) body += "ain in\n";
    if (line.empty()) {
        body += input != Input::none ? "out ain" : "a1 = 0\nout a1";
    } else {
        for (int k = 1; k <= instances; ++k) {
            std::string l = line;
            for (auto at = l.find('#'); at != std::string::npos; at = l.find('#')) l.replace(at, 1, std::to_string(k));
            body += l + "\n";
        }
        body += "out a1";
    }
    const std::vector<float> in = makeInput(input);
    kxbench::CsoundPeer peer(body, kRate, kBlock);
    int block = 0;
    for (auto _ : state) {
        if (input != Input::none) {
            MYFLT* spin = peer.input();
            const float* src = &in[static_cast<std::size_t>(block * kBlock)];
            for (int i = 0; i < kBlock; ++i) spin[i] = src[i];
        }
        if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
        block = (block + 1) % kInputBlocks;
        benchmark::DoNotOptimize(peer.output());
    }
    report(state, baseline, inMean, instances);
}

/// A module record made, initialised and set up for one instance, destroyed with the owner.
template <class M>
std::shared_ptr<M> owned(int (*create)(M**), int (*destroy)(M**)) {
    M* p = nullptr;
    create(&p);
    return std::shared_ptr<M>(p, [destroy](M* q) { destroy(&q); });
}

#define KX_OWN(name) owned<sp_##name>(sp_##name##_create, sp_##name##_destroy)

// ---- baselines ----

void BM_SilenceOurs(benchmark::State& state) {
    runOurs(state, Input::none, [](int) { return Render([](const float*, float*, float*) {}); }, "silence");
}
void BM_SilenceCsound(benchmark::State& state) { runCsound(state, Input::none, "", "", "silence"); }
void BM_InputOurs(benchmark::State& state) {
    runOurs(state, Input::noise, [](int) { return Render([](const float*, float*, float*) {}); }, "input");
}
void BM_InputCsound(benchmark::State& state) { runCsound(state, Input::noise, "", "", "input"); }
void BM_PulseInputOurs(benchmark::State& state) {
    runOurs(state, Input::pulses, [](int) { return Render([](const float*, float*, float*) {}); }, "pulse_input");
}
void BM_PulseInputCsound(benchmark::State& state) { runCsound(state, Input::pulses, "", "", "pulse_input"); }
void BM_InputManyOurs(benchmark::State& state) {
    runOurs(state, Input::noise, [](int) { return Render([](const float*, float*, float*) {}); }, "input_many", true,
            kPanInstances);
}
void BM_InputManyCsound(benchmark::State& state) { runCsound(state, Input::noise, "", "", "input_many", true, kPanInstances); }

// ---- table oscillators ----

/// Renders sp_osc at 440 Hz (plus a few cents per instance) through the block function or the
/// one-sample compute.
template <bool Block>
void oscOurs(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    runOurs(state, Input::none, [&](int k) {
        auto osc = KX_OWN(osc);
        sp_osc_init(c.sp, osc.get(), t.sine, 0);
        osc->amp = 0.5f;
        osc->freq = 440.0f + float(k);
        return Render([sp = c.sp, osc](const float* in, float* out, float*) {
            if (Block) {
                sp_osc_compute_block(sp, osc.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_osc_compute(sp, osc.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}
const char* kSine = "itab ftgen 0, 0, 4096, 10, 1\n";
void BM_OscCsound(benchmark::State& state) { runCsound(state, Input::none, kSine, "a# oscili 0.5, 440 + #, itab", "silence"); }

template <bool Block>
void posc3Ours(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    runOurs(state, Input::none, [&](int k) {
        auto osc = KX_OWN(posc3);
        sp_posc3_init(c.sp, osc.get(), t.sine);
        osc->amp = 0.5f;
        osc->freq = 440.0f + float(k);
        return Render([sp = c.sp, osc](const float* in, float* out, float*) {
            if (Block) {
                sp_posc3_compute_block(sp, osc.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_posc3_compute(sp, osc.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}
void BM_Posc3Csound(benchmark::State& state) { runCsound(state, Input::none, kSine, "a# poscil3 0.5, 440 + #, itab", "silence"); }

template <bool Block>
void foscOurs(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    runOurs(state, Input::none, [&](int k) {
        auto osc = KX_OWN(fosc);
        sp_fosc_init(c.sp, osc.get(), t.sine);
        osc->amp = 0.4f;
        osc->freq = 440.0f + float(k);
        osc->carrier = 1.0f;
        osc->modulator = 2.0f;
        osc->index = 1.5f;
        return Render([sp = c.sp, osc](const float* in, float* out, float*) {
            if (Block) {
                sp_fosc_compute_block(sp, osc.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_fosc_compute(sp, osc.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}
void BM_FoscCsound(benchmark::State& state) {
    runCsound(state, Input::none, kSine, "a# foscili 0.4, 440 + #, 1, 2, 1.5, itab", "silence");
}

template <bool Block>
void gbuzzOurs(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    runOurs(state, Input::none, [&](int k) {
        auto osc = KX_OWN(gbuzz);
        sp_gbuzz_init(c.sp, osc.get(), t.cosine, 0);
        osc->amp = 0.4f;
        osc->freq = 100.0f + float(k);
        osc->harmonics = 8;
        osc->lowest_harmonic = 1;
        osc->ratio = 0.7f;
        return Render([sp = c.sp, osc](const float* in, float* out, float*) {
            if (Block) {
                sp_gbuzz_compute_block(sp, osc.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_gbuzz_compute(sp, osc.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}
void BM_GbuzzCsound(benchmark::State& state) {
    runCsound(state, Input::none, "icos ftgen 0, 0, 8192, 11, 1\n", "a# gbuzz 0.4, 100 + #, 8, 1, 0.7, icos",
              "silence");
}

template <bool Block>
void phasorOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::none, [&](int k) {
        auto ph = KX_OWN(phasor);
        sp_phasor_init(c.sp, ph.get(), 0);
        ph->freq = 440.0f + float(k);
        return Render([sp = c.sp, ph](const float* in, float* out, float*) {
            if (Block) {
                sp_phasor_compute_block(sp, ph.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_phasor_compute(sp, ph.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}
void BM_PhasorCsound(benchmark::State& state) { runCsound(state, Input::none, "", "a# phasor 440 + #", "silence"); }

template <bool Block>
void pdhalfOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::ramp, [&](int) {
        auto pd = KX_OWN(pdhalf);
        sp_pdhalf_init(c.sp, pd.get());
        pd->amount = 0.5f;
        return Render([sp = c.sp, pd](const float* in, float* out, float*) {
            if (Block) {
                sp_pdhalf_compute_block(sp, pd.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_pdhalf_compute(sp, pd.get(), const_cast<float*>(&in[i]), &out[i]);
            }
        });
    }, "ramp_input", Block);
}
void BM_PdhalfCsound(benchmark::State& state) { runCsound(state, Input::ramp, "", "a# pdhalf ain, 0.5", "ramp_input"); }
void BM_RampInputOurs(benchmark::State& state) {
    runOurs(state, Input::ramp, [](int) { return Render([](const float*, float*, float*) {}); }, "ramp_input");
}
void BM_RampInputCsound(benchmark::State& state) { runCsound(state, Input::ramp, "", "", "ramp_input"); }

// ---- band-limited oscillators (Csound's vco2 is a different algorithm: not in the mean) ----

template <class M, int (*Create)(M**), int (*Destroy)(M**), int (*Init)(sp_data*, M*),
          int (*Compute)(sp_data*, M*, float*, float*), int (*ComputeBlock)(sp_data*, M*, const float*, float*, int),
          bool Block>
void bandLimitedOurs(benchmark::State& state, float frequency = 440.0f) {
    Context c;
    runOurs(state, Input::none, [&](int k) {
        auto osc = owned<M>(Create, Destroy);
        Init(c.sp, osc.get());
        *osc->amp = 0.5f;
        *osc->freq = frequency + float(k);
        return Render([sp = c.sp, osc](const float* in, float* out, float*) {
            if (Block) {
                ComputeBlock(sp, osc.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) Compute(sp, osc.get(), nullptr, &out[i]);
            }
        });
    }, "silence", false);
}
#define KX_BL(name, block)                                                                                    \
    bandLimitedOurs<sp_##name, sp_##name##_create, sp_##name##_destroy, sp_##name##_init, sp_##name##_compute, \
                    sp_##name##_compute_block, block>
void BM_BlSquareCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# vco2 0.5, 440 + #, 2, 0.5", "silence", false);
}
/// The pulse at C8, where its edges come every five samples.
void BM_BlSquareTopKeyCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# vco2 0.5, 4186 + #, 2, 0.5", "silence", false);
}
void BM_BlSawCsound(benchmark::State& state) { runCsound(state, Input::none, "", "a# vco2 0.5, 440 + #, 0", "silence", false); }
void BM_BlTriangleCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# vco2 0.5, 440 + #, 12", "silence", false);
}

// ---- panners, decimator ----

template <bool Block>
void pan2Ours(benchmark::State& state) {
    Context c;
    runOurs(state, Input::noise, [&](int) {
        auto pan = KX_OWN(pan2);
        sp_pan2_init(c.sp, pan.get());
        pan->pan = 0.3f;
        pan->type = 0;
        return Render([sp = c.sp, pan](const float* in, float* left, float* right) {
            if (Block) {
                sp_pan2_compute_block(sp, pan.get(), in, left, right, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i)
                    sp_pan2_compute(sp, pan.get(), const_cast<float*>(&in[i]), &left[i], &right[i]);
            }
        });
    }, "input_many", Block, kPanInstances);
}
void BM_Pan2Csound(benchmark::State& state) {
    runCsound(state, Input::noise, "", "a#, ar# pan2 ain, 0.3, 0", "input_many", true, kPanInstances);
}

/// The stereo panner (no Csound opcode of its laws): our figure only.
void BM_PanStOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::noise, [&](int) {
        auto pan = KX_OWN(panst);
        sp_panst_init(c.sp, pan.get());
        pan->pan = 0.3f;
        return Render([sp = c.sp, pan](const float* in, float* left, float* right) {
            sp_panst_compute_block(sp, pan.get(), in, in, left, right, kBlock);
        });
    }, "input", false);
}

template <bool Block>
void foldOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::noise, [&](int) {
        auto fold = KX_OWN(fold);
        sp_fold_init(c.sp, fold.get());
        fold->increment = 7;
        return Render([sp = c.sp, fold](const float* in, float* out, float*) {
            if (Block) {
                sp_fold_compute_block(sp, fold.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_fold_compute(sp, fold.get(), const_cast<float*>(&in[i]), &out[i]);
            }
        });
    }, "input", Block);
}
void BM_FoldCsound(benchmark::State& state) { runCsound(state, Input::noise, "", "a# fold ain, 7", "input"); }

// ---- random generators, sample and hold ----

/// A generator of no input through its block function or its one-sample compute, made by `make`
/// for instance k.
template <class M, bool Block>
void randomOurs(benchmark::State& state, const std::function<std::shared_ptr<M>(sp_data*, int)>& make,
                int (*compute)(sp_data*, M*, float*, float*),
                int (*computeBlock)(sp_data*, M*, const float*, float*, int)) {
    Context c;
    runOurs(state, Input::none, [&](int k) {
        std::shared_ptr<M> m = make(c.sp, k);
        return Render([sp = c.sp, m, compute, computeBlock](const float* in, float* out, float*) {
            if (Block) {
                computeBlock(sp, m.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) compute(sp, m.get(), nullptr, &out[i]);
            }
        });
    }, "silence", Block);
}

/// Random values in 0 ... 1 held for 1 / (100 + k) s (Csound: 31-bit values, amplitude and offset
/// 0.5).
std::shared_ptr<sp_randh> makeRandh(sp_data* sp, int k) {
    auto m = KX_OWN(randh);
    sp_randh_init(sp, m.get());
    m->freq = 100.0f + float(k);
    return m;
}
std::shared_ptr<sp_randi> makeRandi(sp_data* sp, int k) {
    auto m = KX_OWN(randi);
    sp_randi_init(sp, m.get());
    m->rate = 100.0f + float(k);
    return m;
}
std::shared_ptr<sp_rspline> makeRspline(sp_data* sp, int k) {
    auto m = KX_OWN(rspline);
    sp_rspline_init(sp, m.get());
    m->rate_min = 1.0f + float(k);
    m->rate_max = 100.0f + float(k);
    return m;
}
template <bool Block>
void randhOurs(benchmark::State& state) {
    randomOurs<sp_randh, Block>(state, makeRandh, sp_randh_compute, sp_randh_compute_block);
}
template <bool Block>
void randiOurs(benchmark::State& state) {
    randomOurs<sp_randi, Block>(state, makeRandi, sp_randi_compute, sp_randi_compute_block);
}
template <bool Block>
void rsplineOurs(benchmark::State& state) {
    randomOurs<sp_rspline, Block>(state, makeRspline, sp_rspline_compute, sp_rspline_compute_block);
}
void BM_RandhCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# randh 0.5, 100 + #, 0.5, 1, 0.5", "silence");
}
void BM_RandiCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# randi 0.5, 100 + #, 0.5, 1, 0.5", "silence");
}
void BM_RsplineCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# rspline 0, 1, 1 + #, 100 + #", "silence");
}

/// The pulse input as both gate and signal: each pulse's value is held until the next.
template <bool Block>
void sampholdOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::pulses, [&](int) {
        auto hold = KX_OWN(samphold);
        sp_samphold_init(c.sp, hold.get());
        return Render([sp = c.sp, hold](const float* in, float* out, float*) {
            if (Block) {
                sp_samphold_compute_block(sp, hold.get(), in, in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) {
                    float x = in[i];
                    float t = in[i];
                    sp_samphold_compute(sp, hold.get(), &t, &x, &out[i]);
                }
            }
        });
    }, "pulse_input", Block);
}
void BM_SampholdCsound(benchmark::State& state) {
    runCsound(state, Input::pulses, "", "a# samphold ain, ain", "pulse_input");
}

// ---- envelopes and segments ----

/// sp_line and sp_expon triggered once, then running a segment longer than the benchmark (as
/// Csound's line and expon do from the note's start).
template <class M, int (*Create)(M**), int (*Destroy)(M**), int (*Init)(sp_data*, M*),
          int (*Compute)(sp_data*, M*, float*, float*), int (*ComputeBlock)(sp_data*, M*, const float*, float*, int),
          bool Block>
void segmentOurs(benchmark::State& state, float start) {
    Context c;
    const std::vector<float> zeros(kBlock, 0.0f);
    runOurs(state, Input::none, [&](int k) {
        auto seg = owned<M>(Create, Destroy);
        Init(c.sp, seg.get());
        seg->start = start;
        seg->end = 1.0f;
        seg->duration = 100000.0f + float(k);
        float trigger = 1;
        float first = 0;
        Compute(c.sp, seg.get(), &trigger, &first);
        return Render([sp = c.sp, seg, z = zeros.data()](const float*, float* out, float*) {
            if (Block) {
                ComputeBlock(sp, seg.get(), z, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) Compute(sp, seg.get(), const_cast<float*>(&z[i]), &out[i]);
            }
        });
    }, "silence", Block);
}
#define KX_SEG(name, block)                                                                                    \
    segmentOurs<sp_##name, sp_##name##_create, sp_##name##_destroy, sp_##name##_init, sp_##name##_compute, \
                sp_##name##_compute_block, block>
void BM_LineCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# line 0, 100000 + #, 1", "silence");
}
void BM_ExponCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# expon 0.001, 100000 + #, 1", "silence");
}

/// The gated one-pole ADSR held on (Csound's madsr is linear segments: not in the mean).
template <bool Block>
void adsrOurs(benchmark::State& state) {
    Context c;
    runOurs(state, Input::gate, [&](int k) {
        auto adsr = KX_OWN(adsr);
        sp_adsr_init(c.sp, adsr.get());
        adsr->attack = 0.1f + 0.001f * float(k);
        return Render([sp = c.sp, adsr](const float* in, float* out, float*) {
            if (Block) {
                sp_adsr_compute_block(sp, adsr.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_adsr_compute(sp, adsr.get(), const_cast<float*>(&in[i]), &out[i]);
            }
        });
    }, "silence", false);
}
void BM_AdsrCsound(benchmark::State& state) {
    runCsound(state, Input::none, "", "a# madsr 0.1 + # * 0.001, 0.1, 0.5, 0.3", "silence", false);
}

/// The morphing oscillator that the app plays (no Csound peer): our figure only.
template <bool Block>
void oscmorphOurs(benchmark::State& state) {
    Context c;
    std::array<sp_ftbl*, 4> tables{};
    const char* shapes[] = {"1", "1 0.5", "1 0.5 0.33", "1 0.5 0.33 0.25"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        sp_ftbl_create(c.sp, &tables[i], 4096);
        sp_gen_sinesum(c.sp, tables[i], shapes[i]);
    }
    runOurs(state, Input::none, [&](int k) {
        auto morph = KX_OWN(oscmorph);
        sp_oscmorph_init(c.sp, morph.get(), tables.data(), static_cast<int>(tables.size()), 0);
        morph->position = 0.37f;
        morph->freq = 440.0f + float(k);
        return Render([sp = c.sp, morph](const float* in, float* out, float*) {
            if (Block) {
                sp_oscmorph_compute_block(sp, morph.get(), in, out, kBlock);
            } else {
                for (int i = 0; i < kBlock; ++i) sp_oscmorph_compute(sp, morph.get(), nullptr, &out[i]);
            }
        });
    }, "silence", false);
    for (sp_ftbl*& t : tables) sp_ftbl_destroy(&t);
}

void BM_LineOurs(benchmark::State& state) { KX_SEG(line, true)(state, 0.0f); }
void BM_LineOneSample(benchmark::State& state) { KX_SEG(line, false)(state, 0.0f); }
void BM_ExponOurs(benchmark::State& state) { KX_SEG(expon, true)(state, 0.001f); }
void BM_ExponOneSample(benchmark::State& state) { KX_SEG(expon, false)(state, 0.001f); }
void BM_BlSquareOurs(benchmark::State& state) { KX_BL(blsquare, true)(state); }
void BM_BlSquareOneSample(benchmark::State& state) { KX_BL(blsquare, false)(state); }
void BM_BlSquareTopKeyOurs(benchmark::State& state) { KX_BL(blsquare, true)(state, 4186.0f); }
void BM_BlSawOurs(benchmark::State& state) { KX_BL(blsaw, true)(state); }
void BM_BlSawOneSample(benchmark::State& state) { KX_BL(blsaw, false)(state); }
void BM_BlTriangleOurs(benchmark::State& state) { KX_BL(bltriangle, true)(state); }
void BM_BlTriangleOneSample(benchmark::State& state) { KX_BL(bltriangle, false)(state); }

} // namespace

BENCHMARK(BM_SilenceOurs)->Name("silence/ours");
BENCHMARK(BM_SilenceCsound)->Name("silence/csound");
BENCHMARK(BM_InputOurs)->Name("input/ours");
BENCHMARK(BM_InputCsound)->Name("input/csound");
BENCHMARK(BM_InputManyOurs)->Name("input_many/ours");
BENCHMARK(BM_InputManyCsound)->Name("input_many/csound");
BENCHMARK(BM_PulseInputOurs)->Name("pulse_input/ours");
BENCHMARK(BM_PulseInputCsound)->Name("pulse_input/csound");
BENCHMARK(BM_RampInputOurs)->Name("ramp_input/ours");
BENCHMARK(BM_RampInputCsound)->Name("ramp_input/csound");

BENCHMARK(oscOurs<true>)->Name("osc/ours");
BENCHMARK(oscOurs<false>)->Name("osc/ours_one_sample");
BENCHMARK(BM_OscCsound)->Name("osc/csound");
BENCHMARK(posc3Ours<true>)->Name("posc3/ours");
BENCHMARK(posc3Ours<false>)->Name("posc3/ours_one_sample");
BENCHMARK(BM_Posc3Csound)->Name("posc3/csound");
BENCHMARK(foscOurs<true>)->Name("fosc/ours");
BENCHMARK(foscOurs<false>)->Name("fosc/ours_one_sample");
BENCHMARK(BM_FoscCsound)->Name("fosc/csound");
BENCHMARK(gbuzzOurs<true>)->Name("gbuzz/ours");
BENCHMARK(gbuzzOurs<false>)->Name("gbuzz/ours_one_sample");
BENCHMARK(BM_GbuzzCsound)->Name("gbuzz/csound");
BENCHMARK(phasorOurs<true>)->Name("phasor/ours");
BENCHMARK(phasorOurs<false>)->Name("phasor/ours_one_sample");
BENCHMARK(BM_PhasorCsound)->Name("phasor/csound");
BENCHMARK(pdhalfOurs<true>)->Name("pdhalf/ours");
BENCHMARK(pdhalfOurs<false>)->Name("pdhalf/ours_one_sample");
BENCHMARK(BM_PdhalfCsound)->Name("pdhalf/csound");
BENCHMARK(pan2Ours<true>)->Name("pan2/ours");
BENCHMARK(pan2Ours<false>)->Name("pan2/ours_one_sample");
BENCHMARK(BM_Pan2Csound)->Name("pan2/csound");
BENCHMARK(foldOurs<true>)->Name("fold/ours");
BENCHMARK(foldOurs<false>)->Name("fold/ours_one_sample");
BENCHMARK(BM_FoldCsound)->Name("fold/csound");
BENCHMARK(randhOurs<true>)->Name("randh/ours");
BENCHMARK(randhOurs<false>)->Name("randh/ours_one_sample");
BENCHMARK(BM_RandhCsound)->Name("randh/csound");
BENCHMARK(randiOurs<true>)->Name("randi/ours");
BENCHMARK(randiOurs<false>)->Name("randi/ours_one_sample");
BENCHMARK(BM_RandiCsound)->Name("randi/csound");
BENCHMARK(rsplineOurs<true>)->Name("rspline/ours");
BENCHMARK(rsplineOurs<false>)->Name("rspline/ours_one_sample");
BENCHMARK(BM_RsplineCsound)->Name("rspline/csound");
BENCHMARK(sampholdOurs<true>)->Name("samphold/ours");
BENCHMARK(sampholdOurs<false>)->Name("samphold/ours_one_sample");
BENCHMARK(BM_SampholdCsound)->Name("samphold/csound");
BENCHMARK(BM_LineOurs)->Name("line/ours");
BENCHMARK(BM_LineOneSample)->Name("line/ours_one_sample");
BENCHMARK(BM_LineCsound)->Name("line/csound");
BENCHMARK(BM_ExponOurs)->Name("expon/ours");
BENCHMARK(BM_ExponOneSample)->Name("expon/ours_one_sample");
BENCHMARK(BM_ExponCsound)->Name("expon/csound");

BENCHMARK(BM_BlSquareOurs)->Name("blsquare_vs_vco2/ours");
BENCHMARK(BM_BlSquareOneSample)->Name("blsquare_vs_vco2/ours_one_sample");
BENCHMARK(BM_BlSquareCsound)->Name("blsquare_vs_vco2/csound");
BENCHMARK(BM_BlSquareTopKeyOurs)->Name("blsquare_c8_vs_vco2/ours");
BENCHMARK(BM_BlSquareTopKeyCsound)->Name("blsquare_c8_vs_vco2/csound");
BENCHMARK(BM_BlSawOurs)->Name("blsaw_vs_vco2/ours");
BENCHMARK(BM_BlSawOneSample)->Name("blsaw_vs_vco2/ours_one_sample");
BENCHMARK(BM_BlSawCsound)->Name("blsaw_vs_vco2/csound");
BENCHMARK(BM_BlTriangleOurs)->Name("bltriangle_vs_vco2/ours");
BENCHMARK(BM_BlTriangleOneSample)->Name("bltriangle_vs_vco2/ours_one_sample");
BENCHMARK(BM_BlTriangleCsound)->Name("bltriangle_vs_vco2/csound");
BENCHMARK(adsrOurs<true>)->Name("adsr_vs_madsr/ours");
BENCHMARK(adsrOurs<false>)->Name("adsr_vs_madsr/ours_one_sample");
BENCHMARK(BM_AdsrCsound)->Name("adsr_vs_madsr/csound");
BENCHMARK(oscmorphOurs<true>)->Name("oscmorph/ours");
BENCHMARK(oscmorphOurs<false>)->Name("oscmorph/ours_one_sample");
BENCHMARK(BM_PanStOurs)->Name("panst/ours");
