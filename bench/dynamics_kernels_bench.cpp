// The tube compressor and guitar processor kernels rendering 256-frame stereo buffers at 48 kHz
// through processWithEvents: "ours" is the kernel, which recomputes its coefficients only when a
// ramped value changes; "perframe" is the same processors driven as the algorithm states it, with
// every coefficient recomputed every frame. Both read the same precomputed white noise and write
// their own output buffers; before timing, each case checks that both sides give identical output.
// Still: the parameters set once; Ramping: every parameter ramps to a new value over every buffer.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWKolvexGuitarProcessorDSPKernel.hpp"
#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"
#include "Tonewright/Native/Kernels/TWTempestorCompressorDSPKernel.hpp"

namespace {

// Two kinds of side, a kernel and a hand-written per-frame struct, are driven through the same
// renderBuffer, which starts any ramps, moves to the next input block and renders. sidesAgree
// first runs a fresh pair over separate but identical inputs, and renderDynamics times one side
// only if that check passes. Parameters are identified by address throughout, so the targets, the
// defaults and the struct's rampers must all list them in the same order.
constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;
constexpr int kWholeRate = 48000;
constexpr std::size_t kBlocks = 64;

/// Two input channels cycling through shared noise, two output channels, and their lists.
struct StereoBlocks {
    // The members are initialised in declaration order, so noise must stay declared before the two
    // cyclers built from it, and out before the body takes its data pointers. A copy of this
    // struct would have an outList still pointing into the source's vectors.
    StereoBlocks() : noise(kxbench::whiteNoise(kBlocks * kFrames * 2)), left(noise, int(kFrames)), right(noise, int(kFrames)) {
        // Puts the right channel one block ahead of the left, so the two channels do not carry the
        // same samples.
        right.next();
        inList.numberBuffers = outList.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) {
            inList.buffers[c] = {1, kFrames * 4, nullptr};
            outList.buffers[c] = {1, kFrames * 4, out[c].data()};
        }
    }
    // Must run before each render: the input pointers are null until the first call. setBuffers is
    // called only once per kernel, so later blocks reach it through the pointers rewritten here,
    // inside the same list.
    void next() {
        inList.buffers[0].data = const_cast<float*>(left.next());
        inList.buffers[1].data = const_cast<float*>(right.next());
    }
    const float* in(std::uint32_t c) const { return static_cast<const float*>(inList.buffers[c].data); }

    std::vector<float> noise;
    kxbench::BlockCycler left;
    kxbench::BlockCycler right;
    std::array<std::vector<float>, 2> out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
};

/// A target per parameter for buffer n: alternates between two values.
struct Targets {
    std::vector<std::array<float, 2>> values;
    // Even buffers take the first value and odd ones the second: a {4, 8} entry ramps to 4, then
    // 8, then 4 again. When the parameters are still, only buffer 0 asks, so the second value goes
    // unused.
    float at(std::size_t address, std::uint64_t buffer) const { return values[address][buffer % 2]; }
};

// Compressor

const Targets kCompressorTargets{{{4, 8}, {-30, -18}, {20, 60}, {80, 200}, {2, 6}}};

struct PerFrameCompressor {
    // The starting values repeat kCompressorDefaults. The first ramp departs from them, so a
    // difference between the two would make the sides disagree from the first buffer.
    std::array<ParameterRamper, 5> rampers{ParameterRamper(1), ParameterRamper(0), ParameterRamper(0.1f),
                                           ParameterRamper(0.1f), ParameterRamper(0.1f)};
    Compressor left{0, 1, 0.1f, 0.1f, kWholeRate};
    Compressor right{0, 1, 0.1f, 0.1f, kWholeRate};
    RageProcessor rageLeft{kWholeRate};
    RageProcessor rageRight{kWholeRate};

    void startRamp(std::uint64_t address, float value, std::uint32_t duration) {
        rampers[address].startRamp(value, duration);
    }
    void render(const StereoBlocks& io, std::vector<float>& outLeft, std::vector<float>& outRight) {
        const float* inLeft = io.in(0);
        const float* inRight = io.in(1);
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            // Each ramper is stepped once per frame, outside any per-channel work, so that both
            // channels see the same value and a 256-frame ramp ends with the buffer. Addresses put
            // ratio before threshold, whereas setParameters takes threshold first.
            const float ratio = rampers[0].getAndStep(), threshold = rampers[1].getAndStep(),
                        attack = rampers[2].getAndStep(), release = rampers[3].getAndStep(),
                        rage = rampers[4].getAndStep();
            left.setParameters(threshold, ratio, attack, release);
            right.setParameters(threshold, ratio, attack, release);
            // The rage stage feeds the compressor. Both keep separate objects per channel, so
            // neither channel's state enters the other.
            outLeft[k] = left.Process(rageLeft.doRage(inLeft[k], rage, rage), false, 1);
            outRight[k] = right.Process(rageRight.doRage(inRight[k], rage, rage), false, 1);
        }
    }
};

// Guitar processor

const Targets kGuitarTargets{{{3, 6}, {0.5f, 0.8f}, {-0.5f, 0.7f}, {0.4f, -0.3f}, {-0.6f, 0.2f}, {2, 8}}};

struct PerFrameGuitar {
    // In address order: pre gain, post gain, low, mid, high, distortion. The starting values must
    // equal kGuitarDefaults, for the same reason as in the compressor.
    std::array<ParameterRamper, 6> rampers{ParameterRamper(5),    ParameterRamper(0.7f), ParameterRamper(0),
                                           ParameterRamper(0),    ParameterRamper(0),    ParameterRamper(1)};
    std::array<RageProcessor, 2> rage{RageProcessor(kWholeRate), RageProcessor(kWholeRate)};
    std::array<Equalisator, 2> lowShelf{}, midPeak{}, highShelf{};

    void startRamp(std::uint64_t address, float value, std::uint32_t duration) {
        rampers[address].startRamp(value, duration);
    }
    void render(const StereoBlocks& io, std::vector<float>& outLeft, std::vector<float>& outRight) {
        std::vector<float>* outs[2] = {&outLeft, &outRight};
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            const float pre = rampers[0].getAndStep(), post = rampers[1].getAndStep(), low = rampers[2].getAndStep(),
                        mid = rampers[3].getAndStep(), high = rampers[4].getAndStep(),
                        distortion = rampers[5].getAndStep();
            for (int c = 0; c < 2; ++c) {
                // Each tone control is scaled to its filter's gain by its own factor: low -0.5
                // gives -1, mid 0.4 gives 1 and high -0.6 gives -9. The coefficients are set
                // before this frame's samples are filtered.
                lowShelf[c].calc_filter_coeffs(7, 120, kSampleRate, 0.75, 2.0 * low, false);
                midPeak[c].calc_filter_coeffs(6, 2450, kSampleRate, 1.7, 2.5 * mid, true);
                highShelf[c].calc_filter_coeffs(8, 6100, kSampleRate, 1.6, 15.0 * high, false);
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                // The signal passes through rage, high shelf, mid peak and low shelf in that
                // order. The output is then scaled by post / (0.8 * distortion): post 0.5 with
                // distortion 2 gives 0.3125. Distortion must not be zero; here it stays between 1
                // and 8. The scaling is done in double and narrowed once, and regrouping it could
                // change the last bit and fail the exact comparison.
                const float r = rage[c].doRage(io.in(c)[k] * pre, 2 * distortion, 2 * distortion);
                const float y = lowShelf[c].filter(midPeak[c].filter(highShelf[c].filter(r)));
                (*outs[c])[k] = static_cast<float>(double(post) * (1 / (double(distortion) * 0.8)) * double(y));
            }
        }
    }
};

/// The kernel made as its unit makes it: init, the unit's defaults, init again, reset.
template <class Kernel>
std::unique_ptr<Kernel> makeKernel(const std::vector<float>& defaults) {
    auto kernel = std::make_unique<Kernel>();
    kernel->init(2, kSampleRate);
    // The index into defaults is the parameter address.
    for (std::size_t a = 0; a < defaults.size(); ++a) kernel->setParameter(a, defaults[a]);
    kernel->init(2, kSampleRate);
    kernel->reset();
    return kernel;
}

/// Renders one buffer on one side; `ramping` gives every parameter a new ramp first.
template <class Side>
void renderBuffer(Side& side, const Targets& targets, bool ramping, std::uint64_t buffer, StereoBlocks& io,
                  platform::AudioTimeStamp& stamp) {
    if (ramping || buffer == 0) {
        // A still run sets its values once, with a ramp of zero frames on buffer 0; a ramping run
        // spreads each change over the whole buffer.
        for (std::size_t a = 0; a < targets.values.size(); ++a) {
            side.startRamp(a, targets.at(a, buffer), ramping ? kFrames : 0);
        }
    }
    io.next();
    // The choice is made at compile time by whether the side has a matching render method. The
    // per-frame structs do; the kernels go through processWithEvents and use the lists given to
    // setBuffers, so io must be the object those lists belong to.
    if constexpr (requires { side.render(io, io.out[0], io.out[1]); }) {
        side.render(io, io.out[0], io.out[1]);
    } else {
        side.processWithEvents(&stamp, kFrames, nullptr);
    }
    stamp.sampleTime += kFrames;
}

template <class Kernel, class PerFrame>
bool sidesAgree(const Targets& targets, const std::vector<float>& defaults, bool ramping) {
    auto kernel = makeKernel<Kernel>(defaults);
    PerFrame perFrame;
    StereoBlocks a, b;
    kernel->setBuffers(&a.inList, &a.outList);
    platform::AudioTimeStamp stampA, stampB;
    // 128 buffers take each channel once through all 128 blocks of noise, with filter and ramp
    // state carried from buffer to buffer.
    for (std::uint64_t buffer = 0; buffer < 2 * kBlocks; ++buffer) {
        renderBuffer(*kernel, targets, ramping, buffer, a, stampA);
        renderBuffer(perFrame, targets, ramping, buffer, b, stampB);
        // The comparison is exact, without tolerance, and a NaN on either side also counts as a
        // difference because it never equals itself.
        if (a.out != b.out) return false;
    }
    return true;
}

template <class Kernel, class PerFrame, bool UseKernel>
void renderDynamics(benchmark::State& state, const Targets* targets, std::vector<float> defaults, bool ramping) {
    if (!sidesAgree<Kernel, PerFrame>(*targets, defaults, ramping)) {
        state.SkipWithError("the kernel and the per-frame algorithm differ");
        return;
    }
    StereoBlocks io;
    // New objects, so the timed run starts from the initial state and not from where the check
    // ended.
    auto kernel = makeKernel<Kernel>(defaults);
    kernel->setBuffers(&io.inList, &io.outList);
    PerFrame perFrame;
    platform::AudioTimeStamp stamp;
    std::uint64_t buffer = 0;
    for (auto _ : state) {
        // Starting the ramps and advancing the input fall inside the timed loop for both sides, so
        // their cost is in both results.
        if constexpr (UseKernel) {
            renderBuffer(*kernel, *targets, ramping, buffer, io, stamp);
        } else {
            renderBuffer(perFrame, *targets, ramping, buffer, io, stamp);
        }
        // Nothing reads the output afterwards; these calls make the compiler treat it as used, so
        // the rendering cannot be optimised away.
        benchmark::DoNotOptimize(io.out[0].data());
        benchmark::DoNotOptimize(io.out[1].data());
        benchmark::ClobberMemory();
        ++buffer;
    }
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
    kxbench::reportFrames(state, kFrames);
}

using Comp = TWTempestorCompressorDSPKernel;
using Guitar = TWKolvexGuitarProcessorDSPKernel;
// Defined ahead of the registration below, which copies both vectors during static initialisation;
// within one source file that runs in order of definition.
const std::vector<float> kCompressorDefaults{1, 0, 0.1f, 0.1f, 0.1f};
const std::vector<float> kGuitarDefaults{5, 0.7f, 0, 0, 0, 1};

// Registered by name so that each case's two sides pair up in the ratio table.
const bool kDynamicsRegistered = [] {
    // The template's last argument picks the timed side, true for "ours" and false for "perframe",
    // and the final argument selects ramping. The targets are passed by pointer, which stays valid
    // because they are globals.
    benchmark::RegisterBenchmark("CompressorStill/ours", renderDynamics<Comp, PerFrameCompressor, true>,
                                 &kCompressorTargets, kCompressorDefaults, false);
    benchmark::RegisterBenchmark("CompressorStill/perframe", renderDynamics<Comp, PerFrameCompressor, false>,
                                 &kCompressorTargets, kCompressorDefaults, false);
    benchmark::RegisterBenchmark("CompressorRamping/ours", renderDynamics<Comp, PerFrameCompressor, true>,
                                 &kCompressorTargets, kCompressorDefaults, true);
    benchmark::RegisterBenchmark("CompressorRamping/perframe", renderDynamics<Comp, PerFrameCompressor, false>,
                                 &kCompressorTargets, kCompressorDefaults, true);
    benchmark::RegisterBenchmark("GuitarStill/ours", renderDynamics<Guitar, PerFrameGuitar, true>, &kGuitarTargets,
                                 kGuitarDefaults, false);
    benchmark::RegisterBenchmark("GuitarStill/perframe", renderDynamics<Guitar, PerFrameGuitar, false>,
                                 &kGuitarTargets, kGuitarDefaults, false);
    benchmark::RegisterBenchmark("GuitarRamping/ours", renderDynamics<Guitar, PerFrameGuitar, true>, &kGuitarTargets,
                                 kGuitarDefaults, true);
    benchmark::RegisterBenchmark("GuitarRamping/perframe", renderDynamics<Guitar, PerFrameGuitar, false>,
                                 &kGuitarTargets, kGuitarDefaults, true);
    return true;
}();

} // namespace
