// The effect kernels of the instrument chain rendering stereo 256-frame buffers at 48 kHz through
// processWithEvents, at their default parameters: the real-time factor (seconds of audio per CPU
// second) of each. Every kernel reads the same precomputed second of noise, a buffer at a time.
//
// The Costello reverb kernel is paired with Csound's reverbsc at the same feedback (0.6) and
// cutoff (4000 Hz), both sides fed the same noise; each side's input-only case ("input_stereo":
// the input copied to the output; `ins`/`outs` on Csound's side) is its baseline, and the ratio
// table gives both net of it (PeerRatio.cpp). max_diff_csound: the largest difference between
// the two sides' outputs over the first second, measured before the timed loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kBlocks = kRate / kBlock; // 187 buffers, just under a second
const char* const kNetStereo = "net of input_stereo";

/// Just under a second of white noise in +-0.5 per channel, shared by every case.
const std::vector<float>& noise(std::uint32_t channel) {
    static const std::vector<std::vector<float>> samples = [] {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        std::vector<std::vector<float>> v(2, std::vector<float>(std::size_t(kBlocks) * kBlock));
        for (auto& c : v)
            for (float& x : c) x = dist(generator);
        return v;
    }();
    return samples[channel];
}

/// Stereo input buffers pointing into the noise and output buffers of our own.
struct StereoBuffers {
    StereoBuffers() : out(2, std::vector<float>(kBlock)) {
        in.numberBuffers = 2;
        outList.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) {
            in.buffers[c] = {1, kBlock * 4, nullptr};
            outList.buffers[c] = {1, kBlock * 4, out[c].data()};
        }
    }
    /// Points the input at the next buffer of noise.
    void advance() {
        for (std::uint32_t c = 0; c < 2; ++c) in.buffers[c].data = const_cast<float*>(noise(c).data()) + index * kBlock;
        index = (index + 1) % kBlocks;
    }
    void touch() {
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    platform::AudioBufferList in;
    platform::AudioBufferList outList;
    std::vector<std::vector<float>> out;
    std::uint32_t index = 0;
};

void report(benchmark::State& state) {
    kxbench::reportFrames(state, kBlock);
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
}

void renderKernel(benchmark::State& state, TWDSPBase* (*factory)(int, double)) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    StereoBuffers buffers;
    kernel->setBuffers(&buffers.in, &buffers.outList);
    platform::AudioTimeStamp stamp;
    for (auto _ : state) {
        buffers.advance();
        kernel->processWithEvents(&stamp, kBlock, nullptr);
        buffers.touch();
        stamp.sampleTime += kBlock;
    }
    report(state);
}

void inputOurs(benchmark::State& state) {
    StereoBuffers buffers;
    for (auto _ : state) {
        buffers.advance();
        for (std::uint32_t c = 0; c < 2; ++c)
            std::copy_n(static_cast<const float*>(buffers.in.buffers[c].data), kBlock, buffers.out[c].data());
        buffers.touch();
    }
    report(state);
}

void renderCsound(benchmark::State& state, const char* body, const char* label) {
    kxbench::CsoundPeer csound(body, kRate, static_cast<int>(kBlock), 2);
    std::uint32_t index = 0;
    for (auto _ : state) {
        MYFLT* spin = csound.input();
        const std::size_t at = std::size_t(index) * kBlock;
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            spin[2 * i] = MYFLT(noise(0)[at + i]);
            spin[2 * i + 1] = MYFLT(noise(1)[at + i]);
        }
        csound.renderBlock();
        benchmark::DoNotOptimize(csound.output());
        index = (index + 1) % kBlocks;
    }
    report(state);
    if (label != nullptr) state.SetLabel(label);
}

const char* const kReverbsc = "aL, aR ins\nao1, ao2 reverbsc aL, aR, 0.6, 4000\nouts ao1, ao2";

/// The largest difference between the reverb kernel and reverbsc over the first second.
double costelloDifference() {
    std::unique_ptr<TWDSPBase> kernel(createCostelloReverbDSP(2, kRate));
    StereoBuffers buffers;
    kernel->setBuffers(&buffers.in, &buffers.outList);
    kxbench::CsoundPeer csound(kReverbsc, kRate, static_cast<int>(kBlock), 2);
    platform::AudioTimeStamp stamp;
    double worst = 0;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        MYFLT* spin = csound.input();
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            spin[2 * i] = MYFLT(noise(0)[b * kBlock + i]);
            spin[2 * i + 1] = MYFLT(noise(1)[b * kBlock + i]);
        }
        csound.renderBlock();
        buffers.advance();
        kernel->processWithEvents(&stamp, kBlock, nullptr);
        stamp.sampleTime += kBlock;
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            for (std::uint32_t c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(double(buffers.out[c][i]) - double(csound.output()[2 * i + c])));
        }
    }
    return worst;
}

void costelloOurs(benchmark::State& state) {
    const double difference = costelloDifference();
    renderKernel(state, createCostelloReverbDSP);
    state.counters["max_diff_csound"] = difference;
    state.SetLabel(kNetStereo);
}

} // namespace

BENCHMARK(inputOurs)->Name("input_stereo/ours");
BENCHMARK_CAPTURE(renderCsound, input, "aL, aR ins\nouts aL, aR", nullptr)->Name("input_stereo/csound");
BENCHMARK(costelloOurs)->Name("CostelloReverb/ours");
BENCHMARK_CAPTURE(renderCsound, reverbsc, kReverbsc, kNetStereo)
    ->Name("CostelloReverb/csound");
BENCHMARK_CAPTURE(renderKernel, TanhDistortion, createTanhDistortionDSP);
BENCHMARK_CAPTURE(renderKernel, BitCrusher, createBitCrusherDSP);
BENCHMARK_CAPTURE(renderKernel, PitchShifter, createPitchShifterDSP);
BENCHMARK_CAPTURE(renderKernel, BandPassButterworthFilter, createBandPassButterworthFilterDSP);
BENCHMARK_CAPTURE(renderKernel, DCBlock, createDCBlockDSP);
BENCHMARK_CAPTURE(renderKernel, KorgLowPassFilter, createKorgLowPassFilterDSP);
BENCHMARK_CAPTURE(renderKernel, StringResonator, createStringResonatorDSP);
BENCHMARK_CAPTURE(renderKernel, ModalResonanceFilter, createModalResonanceFilterDSP);
