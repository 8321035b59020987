// The table reader and recorder; the reader beside Csound's tablei over the same 4096-entry sine
// table (ours copied into Csound's table 1) and the same precomputed index sequence, 48 kHz,
// 64-frame blocks, kInstances readers per block on each side. Ours reads a block of indices
// through sp_tabread_compute_block ("<case>_one_sample/ours": `index` set before every one-sample
// compute, no peer); Csound reads them through `in`, its host-filled input buffer. Each
// instance's output is added into one mix on both sides (Csound: `out`), and every iteration also
// runs the same loop without the readers (ours: the mix adds the index; Csound: a second instance
// whose instrument is `out` of the input), timed alternately, so that "net_ns_per_sample" is each
// side net of its own input (kxbench::runPaired). The Csound cases also report the largest
// difference between the two sides' outputs on the first block ("max_diff_vs_ours").
// sp_tblrec has no peer here and is reported alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_tabread.h"
#include "Tonewright/Native/DSP/sp_tblrec.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kInstances = 16;
constexpr int kTableSize = 4096;
constexpr int kIndexBlocks = 750; // one second

/// A context at kRate and a 4096-entry sine table, freed with the scope.
struct SineTable {
    SineTable() {
        sp_create(&sp);
        sp->sampleRate = kRate;
        sp_ftbl_create(sp, &ft, kTableSize);
        sp_gen_sine(sp, ft);
    }
    ~SineTable() {
        sp_ftbl_destroy(&ft);
        sp_destroy(&sp);
    }
    SineTable(const SineTable&) = delete;
    SineTable& operator=(const SineTable&) = delete;
    sp_data* sp = nullptr;
    sp_ftbl* ft = nullptr;
};

struct Variant {
    const char* tag;
    int mode;
    bool wrap;
    float low; // indices uniform in low ... high
    float high;
};

const Variant kVariants[] = {
    {"tabread_entries", 0, false, 0.0f, float(kTableSize)},
    {"tabread_entries_wrap", 0, true, -2.0f * kTableSize, 2.0f * kTableSize},
    {"tabread_fraction", 1, false, 0.0f, 1.0f},
    {"tabread_fraction_wrap", 1, true, -2.0f, 2.0f},
};

std::vector<float> indices(const Variant& v) {
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> dist(v.low, v.high);
    std::vector<float> out(std::size_t(kIndexBlocks) * kBlock);
    for (float& x : out) x = dist(generator);
    return out;
}

void report(benchmark::State& state, double netPerBlock, const std::string& note) {
    state.counters["realtime_factor"] =
        netPerBlock > 0 ? (double(kBlock) / kRate) / (netPerBlock * 1e-9) : 0.0;
    kxbench::reportFrames(state, double(kBlock) * kInstances);
    if (!note.empty()) state.SetLabel(note);
}

/// Our loop without the modules: the input added into the mix once per instance.
struct OursBaseline {
    const float* const* in;
    std::vector<float>* mix;
    void operator()() const {
        for (float& v : *mix) v = 0;
        for (int k = 0; k < kInstances; ++k) {
            benchmark::DoNotOptimize(*in);
            for (int i = 0; i < kBlock; ++i) (*mix)[std::size_t(i)] += (*in)[i];
        }
        benchmark::DoNotOptimize(mix->data());
        benchmark::ClobberMemory();
    }
};

/// One block of a reader: indices from `in`, output into out.
void readBlock(sp_data* sp, sp_tabread* r, const float* in, float* out, bool oneSample = false) {
    if (!oneSample) {
        sp_tabread_compute_block(sp, r, in, out, kBlock);
        return;
    }
    float ignored = 0.0f;
    for (int i = 0; i < kBlock; ++i) {
        r->index = in[i];
        sp_tabread_compute(sp, r, &ignored, &out[i]);
    }
}

sp_tabread* makeReader(const SineTable& table, const Variant& v) {
    sp_tabread* r = nullptr;
    sp_tabread_create(&r);
    sp_tabread_init(table.sp, r, table.ft, v.mode);
    r->wrap = v.wrap ? 1.0f : 0.0f;
    return r;
}

void tabreadOurs(benchmark::State& state, const Variant& v, bool oneSample) {
    SineTable table;
    std::vector<sp_tabread*> readers;
    for (int k = 0; k < kInstances; ++k) readers.push_back(makeReader(table, v));
    const std::vector<float> index = indices(v);
    kxbench::BlockCycler blocks(index, kBlock);
    const float* in = blocks.next();
    std::vector<float> out(kBlock), mix(kBlock);
    const double net = kxbench::runPaired(
        state, double(kBlock) * kInstances,
        [&] {
            in = blocks.next();
            for (float& y : mix) y = 0;
            for (sp_tabread* r : readers) {
                readBlock(table.sp, r, in, out.data(), oneSample);
                for (int i = 0; i < kBlock; ++i) mix[std::size_t(i)] += out[std::size_t(i)];
            }
            benchmark::DoNotOptimize(mix.data());
            benchmark::ClobberMemory();
        },
        OursBaseline{&in, &mix});
    report(state, net, oneSample ? "no peer; not in mean" : "");
    for (sp_tabread*& r : readers) sp_tabread_destroy(&r);
}

/// An instrument of kInstances copies of `opcode` (the line after "a<k> ", reading a1), each
/// added into the mix; with an empty opcode, the input added once per instance.
std::string instrument(const std::string& opcode) {
    std::string body = "a1 in\n";
    for (int k = 0; k < kInstances; ++k) {
        const std::string out = "ay" + std::to_string(k);
        body += opcode.empty() ? "out a1\n" : out + " " + opcode + "\nout " + out + "\n";
    }
    body.pop_back();
    return body;
}

void render(benchmark::State& state, kxbench::CsoundPeer& peer, const float* in) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) spin[i] = MYFLT(in[i]);
    if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
    benchmark::DoNotOptimize(peer.output());
}

void tabreadCsound(benchmark::State& state, const Variant& v) {
    const std::string globals = "gitab ftgen 1, 0, " + std::to_string(kTableSize) + ", 10, 1";
    const std::string opcode =
        "tablei a1, 1, " + std::to_string(v.mode) + ", 0, " + std::string(v.wrap ? "1" : "0");
    kxbench::CsoundPeer peer(instrument(opcode), kRate, kBlock, 1, globals);
    kxbench::CsoundPeer inputOnly(instrument(""), kRate, kBlock);
    SineTable table;
    int length = 0;
    MYFLT* theirs = peer.table(1, &length);
    if (theirs == nullptr || length != kTableSize) {
        state.SkipWithError("csound: table 1 missing");
        return;
    }
    for (int k = 0; k <= kTableSize; ++k) theirs[k] = MYFLT(table.ft->table[k]); // with the guard

    const std::vector<float> index = indices(v);
    kxbench::BlockCycler blocks(index, kBlock);
    const float* in = blocks.next();

    // The first block on both sides: Csound's mix holds kInstances equal outputs.
    render(state, peer, in);
    sp_tabread* r = makeReader(table, v);
    std::vector<float> ours(kBlock);
    readBlock(table.sp, r, in, ours.data());
    sp_tabread_destroy(&r);
    double maxDiff = 0;
    for (int i = 0; i < kBlock; ++i)
        maxDiff = std::max(maxDiff, std::fabs(double(peer.output()[i]) / kInstances - double(ours[std::size_t(i)])));
    state.counters["max_diff_vs_ours"] = maxDiff;

    const double net = kxbench::runPaired(
        state, double(kBlock) * kInstances,
        [&] {
            in = blocks.next();
            render(state, peer, in);
        },
        [&] { render(state, inputOnly, in); });
    report(state, net, "");
}

/// Recorders armed by a trigger before the run, recording noise round their tables.
void tblrecOurs(benchmark::State& state) {
    SineTable context;
    std::vector<sp_ftbl*> tables(kInstances, nullptr);
    std::vector<sp_tblrec*> recorders(kInstances, nullptr);
    for (int k = 0; k < kInstances; ++k) {
        sp_ftbl_create(context.sp, &tables[std::size_t(k)], kTableSize);
        sp_tblrec_create(&recorders[std::size_t(k)]);
        sp_tblrec_init(context.sp, recorders[std::size_t(k)], tables[std::size_t(k)]);
        float x = 0.0f, one = 1.0f, y = 0.0f;
        sp_tblrec_compute(context.sp, recorders[std::size_t(k)], &x, &one, &y);
    }
    const std::vector<float> noise = kxbench::whiteNoise(std::size_t(kIndexBlocks) * kBlock);
    kxbench::BlockCycler blocks(noise, kBlock);
    const float* in = blocks.next();
    std::vector<float> mix(kBlock);
    const double net = kxbench::runPaired(
        state, double(kBlock) * kInstances,
        [&] {
            in = blocks.next();
            for (float& y : mix) y = 0;
            float none = 0.0f;
            for (sp_tblrec* rec : recorders) {
                for (int i = 0; i < kBlock; ++i) {
                    float x = in[i], y = 0.0f;
                    sp_tblrec_compute(context.sp, rec, &x, &none, &y);
                    mix[std::size_t(i)] += y;
                }
            }
            benchmark::DoNotOptimize(mix.data());
            benchmark::ClobberMemory();
        },
        OursBaseline{&in, &mix});
    report(state, net, "no peer; not in mean");
    for (sp_tblrec*& rec : recorders) sp_tblrec_destroy(&rec);
    for (sp_ftbl*& ft : tables) sp_ftbl_destroy(&ft);
}

void registerCases() {
    for (const Variant& v : kVariants) {
        benchmark::RegisterBenchmark((std::string(v.tag) + "/ours").c_str(),
                                     [v](benchmark::State& state) { tabreadOurs(state, v, false); });
        benchmark::RegisterBenchmark((std::string(v.tag) + "/csound").c_str(),
                                     [v](benchmark::State& state) { tabreadCsound(state, v); });
        benchmark::RegisterBenchmark((std::string(v.tag) + "_one_sample/ours").c_str(),
                                     [v](benchmark::State& state) { tabreadOurs(state, v, true); });
    }
    benchmark::RegisterBenchmark("tblrec/ours", tblrecOurs);
}

const int registered = (registerCases(), 0);

} // namespace
