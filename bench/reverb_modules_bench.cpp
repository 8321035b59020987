// The reverb modules beside Csound's opcodes of the same published algorithms: 48 kHz, 256-frame
// blocks. sp_revsc against reverbsc (stereo), sp_conv with a one-second impulse response at
// partitions of 256 and 1024 against ftconv; sp_zitarev (through its block function) and
// sp_jcrev alone (Csound has no opcode of their algorithms).
//
// Both sides read the same precomputed second of noise, a block at a time (Csound through `in`
// or `ins`, filled by the host). The input-only cases ("input_mono", "input_stereo": the input
// copied to the output) are each side's baseline, and the report's table gives every case net of
// its side's baseline ("net of" in the labels, PeerRatio.cpp). Every iteration is one block;
// worst_block_us is the longest block of the run, p99_block_us and median_block_us the 99th
// percentile and the median (the convolver's cost comes in bursts, one transform per partition;
// the worst block also holds the machine's preemptions). max_diff_csound: the largest difference
// between our output and Csound's over the first second, measured before the timed loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_zitarev.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 187 blocks, just under a second
constexpr int kResponseLength = kRate;  // one second

/// Just under a second of white noise in +-0.5 per channel, shared by both sides.
const std::vector<float>& noise(int channel) {
    static const std::vector<std::vector<float>> samples = [] {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        std::vector<std::vector<float>> v(2, std::vector<float>(std::size_t(kBlocks) * kBlock));
        for (auto& c : v)
            for (float& x : c) x = dist(generator);
        return v;
    }();
    return samples[std::size_t(channel)];
}

/// The impulse response: noise under an exponential decay of 60 dB over the second.
const std::vector<float>& response() {
    static const std::vector<float> h = [] {
        std::mt19937 generator(2);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> v(kResponseLength);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 0.05f * dist(generator) * float(std::pow(10.0, -3.0 * double(i) / kResponseLength));
        return v;
    }();
    return h;
}

/// Times every block; reports frames, the worst and the median block.
class BlockTimer {
public:
    template <class F>
    void run(benchmark::State& state, F&& block) {
        using Clock = std::chrono::steady_clock;
        times_.reserve(1 << 20);
        for (auto _ : state) {
            const auto t0 = Clock::now();
            block();
            const auto t1 = Clock::now();
            if (times_.size() < times_.capacity()) times_.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        kxbench::reportFrames(state, kBlock);
        kxbench::reportRealtimeFactor(state, kBlock, kRate);
        if (times_.empty()) return;
        state.counters["worst_block_us"] = *std::max_element(times_.begin(), times_.end());
        std::sort(times_.begin(), times_.end());
        state.counters["median_block_us"] = times_[times_.size() / 2];
        state.counters["p99_block_us"] = times_[times_.size() * 99 / 100];
    }

private:
    std::vector<double> times_;
};

/// The next block index, round and round.
class Blocks {
public:
    std::size_t next() {
        const std::size_t at = std::size_t(index_) * kBlock;
        index_ = (index_ + 1) % kBlocks;
        return at;
    }

private:
    int index_ = 0;
};

struct Context : kxbench::ModuleContext {
    Context() : ModuleContext(kRate) {}
};

const char* const kNetMono = "net of input_mono";
const char* const kNetStereo = "net of input_stereo";

// Csound's sides.

std::string convInstrument(int partition) {
    return "a1 in\nay ftconv a1, 1, " + std::to_string(partition) + "\nout ay";
}
std::string convGlobals() {
    return "gir ftgen 1, 0, -" + std::to_string(kResponseLength) + ", -2, 0";
}
const char* const kReverbsc = "aL, aR ins\nao1, ao2 reverbsc aL, aR, 0.97, 10000\nouts ao1, ao2";

/// A peer with the impulse response in its table 1 when `globals` makes one.
struct Peer {
    Peer(const std::string& body, int channels, const std::string& globals = "")
        : csound(body, kRate, kBlock, channels, globals) {
        int length = 0;
        if (MYFLT* table = globals.empty() ? nullptr : csound.table(1, &length)) {
            for (int i = 0; i < length && i < kResponseLength; ++i) table[i] = MYFLT(response()[std::size_t(i)]);
        }
    }
    void render(std::size_t at, int channels) {
        MYFLT* spin = csound.input();
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < channels; ++c) spin[i * channels + c] = MYFLT(noise(c)[at + std::size_t(i)]);
        csound.renderBlock();
        benchmark::DoNotOptimize(csound.output());
    }
    kxbench::CsoundPeer csound;
};

void runCsound(benchmark::State& state, const std::string& body, int channels, const std::string& globals,
               const char* note) {
    Peer peer(body, channels, globals);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] { peer.render(blocks.next(), channels); });
    state.SetLabel(note);
}

// Our sides.

void inputOurs(benchmark::State& state, int channels) {
    std::vector<float> out(2 * kBlock);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] {
        const std::size_t at = blocks.next();
        for (int c = 0; c < channels; ++c) {
            const float* in = noise(c).data() + at;
            for (int i = 0; i < kBlock; ++i) out[std::size_t(i * channels + c)] = in[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

/// The largest difference between our stereo reverb and reverbsc over the first second.
double revscDifference() {
    Context ctx;
    sp_revsc* r = nullptr;
    sp_revsc_create(&r);
    sp_revsc_init(ctx.sp, r);
    Peer peer(kReverbsc, 2);
    double worst = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const std::size_t at = std::size_t(b) * kBlock;
        peer.render(at, 2);
        for (int i = 0; i < kBlock; ++i) {
            float l = noise(0)[at + std::size_t(i)], rr = noise(1)[at + std::size_t(i)], o1, o2;
            sp_revsc_compute(ctx.sp, r, &l, &rr, &o1, &o2);
            worst = std::max({worst, std::fabs(o1 - peer.csound.output()[2 * i]),
                              std::fabs(o2 - peer.csound.output()[2 * i + 1])});
        }
    }
    sp_revsc_destroy(&r);
    return worst;
}

void revscOurs(benchmark::State& state) {
    const double difference = revscDifference();
    Context ctx;
    sp_revsc* r = nullptr;
    sp_revsc_create(&r);
    sp_revsc_init(ctx.sp, r);
    std::vector<float> out(2 * kBlock);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] {
        const std::size_t at = blocks.next();
        sp_revsc_compute_block(ctx.sp, r, noise(0).data() + at, noise(1).data() + at, out.data(), out.data() + kBlock,
                               kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.counters["max_diff_csound"] = difference;
    state.SetLabel(kNetStereo);
    sp_revsc_destroy(&r);
}

void zitarevOurs(benchmark::State& state) {
    Context ctx;
    sp_zitarev* z = nullptr;
    sp_zitarev_create(&z);
    sp_zitarev_init(ctx.sp, z);
    std::vector<float> out(2 * kBlock);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] {
        const std::size_t at = blocks.next();
        sp_zitarev_compute_block(ctx.sp, z, noise(0).data() + at, noise(1).data() + at, out.data(), out.data() + kBlock,
                                 kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.SetLabel(kNetStereo);
    sp_zitarev_destroy(&z);
}

void jcrevOurs(benchmark::State& state) {
    Context ctx;
    sp_jcrev* j = nullptr;
    sp_jcrev_create(&j);
    sp_jcrev_init(ctx.sp, j);
    std::vector<float> out(kBlock);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] {
        const std::size_t at = blocks.next();
        for (int i = 0; i < kBlock; ++i) {
            float x = noise(0)[at + std::size_t(i)];
            sp_jcrev_compute(ctx.sp, j, &x, &out[std::size_t(i)]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.SetLabel(kNetMono);
    sp_jcrev_destroy(&j);
}

/// Our convolver on the response, initialised at `partition`.
struct Convolver {
    explicit Convolver(int partition) {
        sp_ftbl_create(ctx.sp, &ft, std::size_t(kResponseLength));
        std::copy(response().begin(), response().end(), ft->table);
        sp_conv_create(&conv);
        sp_conv_init(ctx.sp, conv, ft, float(partition));
    }
    ~Convolver() {
        sp_conv_destroy(&conv);
        sp_ftbl_destroy(&ft);
    }
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;
    void render(std::size_t at, float* out) {
        for (int i = 0; i < kBlock; ++i) {
            float x = noise(0)[at + std::size_t(i)];
            sp_conv_compute(ctx.sp, conv, &x, &out[i]);
        }
    }
    Context ctx;
    sp_ftbl* ft = nullptr;
    sp_conv* conv = nullptr;
};

/// The largest difference between our convolver and ftconv over the first second (both lag by
/// one partition).
double convDifference(int partition) {
    Convolver ours(partition);
    Peer peer(convInstrument(partition), 1, convGlobals());
    std::vector<float> out(kBlock);
    double worst = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const std::size_t at = std::size_t(b) * kBlock;
        peer.render(at, 1);
        ours.render(at, out.data());
        for (int i = 0; i < kBlock; ++i) worst = std::max(worst, std::fabs(out[std::size_t(i)] - peer.csound.output()[i]));
    }
    return worst;
}

void convOurs(benchmark::State& state, int partition) {
    const double difference = convDifference(partition);
    Convolver ours(partition);
    std::vector<float> out(kBlock);
    Blocks blocks;
    BlockTimer timer;
    timer.run(state, [&] {
        ours.render(blocks.next(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.counters["max_diff_csound"] = difference;
    state.SetLabel(kNetMono);
}

void registerCases() {
    benchmark::RegisterBenchmark("input_mono/ours", [](benchmark::State& s) { inputOurs(s, 1); });
    benchmark::RegisterBenchmark("input_mono/csound",
                                 [](benchmark::State& s) { runCsound(s, "a1 in\nout a1", 1, "", ""); });
    benchmark::RegisterBenchmark("input_stereo/ours", [](benchmark::State& s) { inputOurs(s, 2); });
    benchmark::RegisterBenchmark("input_stereo/csound", [](benchmark::State& s) {
        runCsound(s, "aL, aR ins\nouts aL, aR", 2, "", "");
    });
    benchmark::RegisterBenchmark("reverbsc/ours", revscOurs);
    benchmark::RegisterBenchmark("reverbsc/csound",
                                 [](benchmark::State& s) { runCsound(s, kReverbsc, 2, "", kNetStereo); });
    for (const int partition : {256, 1024}) {
        const std::string name = "conv_p" + std::to_string(partition);
        benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                     [partition](benchmark::State& s) { convOurs(s, partition); });
        benchmark::RegisterBenchmark((name + "/csound").c_str(), [partition](benchmark::State& s) {
            runCsound(s, convInstrument(partition), 1, convGlobals(), kNetMono);
        });
    }
    benchmark::RegisterBenchmark("zitarev/ours", zitarevOurs);
    benchmark::RegisterBenchmark("jcrev/ours", jcrevOurs);
}

const int registered = (registerCases(), 0);

} // namespace
