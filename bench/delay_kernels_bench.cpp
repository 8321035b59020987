// The stereo delay, chorus and flanger kernels: real-time factor offline, stereo, 48 kHz, 256-frame
// host buffers, each kernel driven as its audio unit drives it (setBuffers, processWithEvents).
// Beside them Csound: a delayr/deltapi/delayw ping-pong beside the stereo delay and `flanger`
// beside the flanger (the chorus has no peer).
//
// Both sides read the same precomputed second of stereo noise, a block at a time (Csound through
// `ins`, filled by the host). Every iteration also runs the same block without the effect (ours:
// the input copied to the output; Csound: a second instance whose instrument outputs its input),
// timed alternately, so that "net_ns_per_sample" is each side net of its own input
// (kxbench::runPaired) and the load of the shared machine falls on both alike. The table after
// the run gives both net figures beside the ratio; realtime_factor is the net one.
//
// Settings: stereo delay 0.25 s, feedback 0.5, half input, ping-pong. Chorus 1 Hz, depth 0.5,
// feedback 0.3, half delayed. Flanger 0.5 Hz, depth 0.5, feedback 0.5, half delayed. Csound's
// ping-pong feeds the right line's output back a block later than ours (a-rate signals pass
// between opcodes a block at a time); its flanger sweeps the same triangle (oscili over a
// 256-entry table, the right a quarter cycle ahead) with a constant feedback.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 187 blocks, just under a second

/// Just under a second of white noise in ±0.5 per channel, shared by both sides.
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

/// The next block's first frame, round and round.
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

/// The real-time factor of the net time per block, and the frames for the ratio table.
void report(benchmark::State& state, double netPerBlock, const char* label) {
    state.counters["realtime_factor"] = netPerBlock > 0 ? (double(kBlock) / kRate) / (netPerBlock * 1e-9) : 0.0;
    kxbench::reportFrames(state, kBlock);
    if (*label != 0) state.SetLabel(label);
}

// Csound's sides.

const char* const kPingPong = "aL, aR ins\n"
                              "aFeedback init 0\n"
                              "aBufferL delayr 2\n"
                              "aEchoL deltapi 0.25\n"
                              "delayw 0.5 * (aL + aR) + 0.5 * aFeedback\n"
                              "aBufferR delayr 2\n"
                              "aEchoR deltapi 0.25\n"
                              "delayw aEchoL\n"
                              "aFeedback = aEchoR\n"
                              "outs 0.5 * aL + 0.5 * aEchoL, 0.5 * aR + 0.5 * aEchoR";
const char* const kTriangle = "giTriangle ftgen 2, 0, 256, 7, -0.5, 128, 0.5, 128, -0.5";
const char* const kFlanger = "aL, aR ins\n"
                             "aSweepL oscili 1, 0.5, 2, 0\n"
                             "aSweepR oscili 1, 0.5, 2, 0.25\n"
                             "aFlangedL flanger aL, 0.00001 + 0.0024975 * (aSweepL + 1), 0.5, 0.01\n"
                             "aFlangedR flanger aR, 0.00001 + 0.0024975 * (aSweepR + 1), 0.5, 0.01\n"
                             "outs 0.5 * aL + 0.5 * aFlangedL, 0.5 * aR + 0.5 * aFlangedR";

/// One block of the shared noise through the instance.
void renderPeer(kxbench::CsoundPeer& csound, std::size_t at) {
    MYFLT* spin = csound.input();
    for (int i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c) spin[i * 2 + c] = MYFLT(noise(c)[at + std::size_t(i)]);
    csound.renderBlock();
    benchmark::DoNotOptimize(csound.output());
}

void runCsound(benchmark::State& state, const std::string& body, const std::string& globals) {
    kxbench::CsoundPeer csound(body, kRate, kBlock, 2, globals);
    kxbench::CsoundPeer inputOnly("aL, aR ins\nouts aL, aR", kRate, kBlock, 2);
    Blocks blocks;
    std::size_t at = 0;
    const double net = kxbench::runPaired(
        state, kBlock,
        [&] {
            at = blocks.next();
            renderPeer(csound, at);
        },
        [&] { renderPeer(inputOnly, at); });
    report(state, net, "");
}

// Our sides.

/// Input and output buffer lists over one block of the shared noise and a block of output.
struct Buffers {
    Buffers() : out(2, std::vector<float>(kBlock)) {
        inList.numberBuffers = 2;
        outList.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) outList.buffers[c] = {1, kBlock * 4, out[c].data()};
    }
    void point(std::size_t at) {
        for (std::uint32_t c = 0; c < 2; ++c)
            inList.buffers[c] = {1, kBlock * 4, const_cast<float*>(noise(int(c)).data() + at)};
    }
    std::vector<std::vector<float>> out;
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
};

/// Our block without the effect: the input copied to the output.
void copyInput(Buffers& buffers) {
    for (std::uint32_t c = 0; c < 2; ++c) std::copy_n(buffers.inList.channel(c), kBlock, buffers.outList.channel(c));
    benchmark::DoNotOptimize(buffers.out[0].data());
    benchmark::DoNotOptimize(buffers.out[1].data());
    benchmark::ClobberMemory();
}

struct Setting {
    std::uint64_t address;
    float value;
};

/// One kernel from its factory, initialised at 48 kHz as the unit's allocation does.
void kernelOurs(benchmark::State& state, TWDSPBase* (*factory)(int, double), std::vector<Setting> settings,
                bool peer) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    kernel->init(2, kRate);
    for (const Setting& s : settings) kernel->setParameter(s.address, s.value, true);
    Buffers buffers;
    kernel->setBuffers(&buffers.inList, &buffers.outList);
    Blocks blocks;
    double sampleTime = 0;
    const double net = kxbench::runPaired(
        state, kBlock,
        [&] {
            buffers.point(blocks.next());
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = sampleTime;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            kernel->processWithEvents(&stamp, kBlock, nullptr);
            sampleTime += kBlock;
            benchmark::DoNotOptimize(buffers.out[0].data());
            benchmark::DoNotOptimize(buffers.out[1].data());
            benchmark::ClobberMemory();
        },
        [&] { copyInput(buffers); });
    report(state, net, peer ? "" : "no peer");
}

void registerCases() {
    benchmark::RegisterBenchmark("stereo_delay/ours", [](benchmark::State& s) {
        kernelOurs(s, createStereoDelayDSP,
                   {{TWStereoDelayParameterTime, 0.25f},
                    {TWStereoDelayParameterFeedback, 0.5f},
                    {TWStereoDelayParameterDryWetMix, 0.5f},
                    {TWStereoDelayParameterPingPong, 1}},
                   true);
    });
    benchmark::RegisterBenchmark("stereo_delay/csound", [](benchmark::State& s) { runCsound(s, kPingPong, ""); });
    benchmark::RegisterBenchmark("chorus/ours", [](benchmark::State& s) {
        kernelOurs(s, createChorusDSP,
                   {{TWModulatedDelayParameterFrequency, 1},
                    {TWModulatedDelayParameterDepth, 0.5f},
                    {TWModulatedDelayParameterFeedback, 0.3f},
                    {TWModulatedDelayParameterDryWetMix, 0.5f}},
                   false);
    });
    benchmark::RegisterBenchmark("flanger/ours", [](benchmark::State& s) {
        kernelOurs(s, createFlangerDSP,
                   {{TWModulatedDelayParameterFrequency, 0.5f},
                    {TWModulatedDelayParameterDepth, 0.5f},
                    {TWModulatedDelayParameterFeedback, 0.5f},
                    {TWModulatedDelayParameterDryWetMix, 0.5f}},
                   true);
    });
    benchmark::RegisterBenchmark("flanger/csound", [](benchmark::State& s) { runCsound(s, kFlanger, kTriangle); });
}

const int registered = (registerCases(), 0);

} // namespace
