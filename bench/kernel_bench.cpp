// Kernels on 512-frame buffers: the cost of event-split rendering (a two-channel module kernel
// with 0, 16 and 128 parameter events spread evenly across the buffer) and the phaser kernel.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"

namespace {

// Both benchmarks wire two mono input and output buffers to a kernel once, then render the same
// block repeatedly, moving the time stamp on by one block per pass. The first drives a trivial
// gain kernel, so the time is mostly block handling and event dispatch rather than signal work;
// its event list is rebuilt inside the timed loop. The second renders the phaser with no events.
// Each hands its block length and sample rate to the shared real-time-factor report.
constexpr std::uint32_t kFrames = 512;
constexpr double kSampleRate = 44100;

class GainKernel : public TWModuleDSPBase {
public:
    void processSample(std::int32_t, float* in, float* out) override { *out = *in * gain; }
    // Takes the new value at once and ignores the other two arguments, so no ramp state adds to
    // the cost of an event.
    void startRamp(std::uint64_t, float value, std::uint32_t) override { gain = value; }
    float gain = 1;
};

void BM_EventSplit(benchmark::State& state) {
    const auto eventCount = static_cast<std::uint32_t>(state.range(0));
    GainKernel kernel;
    kernel.init(2, kSampleRate);
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames, 0.25f));
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
    inList.numberBuffers = outList.numberBuffers = 2;
    for (std::uint32_t c = 0; c < 2; ++c) {
        // One channel per buffer; the size is in bytes, 512 floats of 4 bytes making 2048.
        inList.buffers[c] = {1, kFrames * 4, in[c].data()};
        outList.buffers[c] = {1, kFrames * 4, out[c].data()};
    }
    kernel.setBuffers(&inList, &outList);

    std::vector<platform::RenderEvent> events(eventCount);
    platform::AudioTimeStamp stamp;
    for (auto _ : state) {
        const auto start = static_cast<std::int64_t>(stamp.sampleTime);
        for (std::uint32_t e = 0; e < eventCount; ++e) {
            auto& p = events[e].parameter;
            p = {};
            p.next = e + 1 < eventCount ? &events[e + 1] : nullptr;
            // Times are absolute, so they are recomputed from the advancing stamp on each pass.
            // With 16 events they fall at offsets 0, 32, 64 up to 480; with 128, every 4 frames. A
            // count of 0 never reaches this division.
            p.eventSampleTime = start + e * kFrames / eventCount;
            p.eventType = platform::RenderEventType::Parameter;
            p.value = 0.5f + static_cast<float>(e % 2);
        }
        kernel.processWithEvents(&stamp, kFrames, eventCount ? &events[0] : nullptr);
        // Together with the clobber below, this makes the compiler treat the rendered samples as
        // observed, so the rendering can't be dropped.
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
}
BENCHMARK(BM_EventSplit)->Arg(0)->Arg(16)->Arg(128);

} // namespace

namespace {

// The phaser kernel on stereo 512-frame buffers at its defaults (vibrato mode, sweeping notches).
void BM_PhaserKernel(benchmark::State& state) {
    std::unique_ptr<TWDSPBase> kernel(createPhaserDSP(2, kSampleRate));
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // Steady tones, roughly 351 Hz on the left and 211 Hz on the right at 44.1 kHz, so the two
        // channels carry different non-silent input.
        in[0][i] = std::sin(0.05f * static_cast<float>(i));
        in[1][i] = std::cos(0.03f * static_cast<float>(i));
    }
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
    inList.numberBuffers = outList.numberBuffers = 2;
    for (std::uint32_t c = 0; c < 2; ++c) {
        inList.buffers[c] = {1, kFrames * 4, in[c].data()};
        outList.buffers[c] = {1, kFrames * 4, out[c].data()};
    }
    kernel->setBuffers(&inList, &outList);
    platform::AudioTimeStamp stamp;
    for (auto _ : state) {
        kernel->processWithEvents(&stamp, kFrames, nullptr);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
        stamp.sampleTime += kFrames;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
}
BENCHMARK(BM_PhaserKernel);

} // namespace
