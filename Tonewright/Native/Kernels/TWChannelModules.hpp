#pragma once
// One module instance per channel of a recipe kernel, fed from its ramped parameters.
//
// Include from kernel sources only: it brings in the render loop and the ramped parameters.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace tw {

/// The instances of a module, one per channel (at least two: channel 0 and channel 1), and the
/// ramps; every instance takes the same ramp values. `Policy` names the `Module` and its `specs`
/// (default, lower, upper in address order) and gives create, destroy and init, feed(module,
/// values, ramped) writing the values into the module's fields (`ramped` is false for the
/// defaults written by make) and render(sp, module, in, out, n) over a run of frames.
template <typename Policy>
struct ChannelModules {
    static constexpr std::size_t count = Policy::specs.size();
    static constexpr std::uint32_t maxInstances = platform::AudioBufferList::kMaxBuffers;
    using Module = typename Policy::Module;

    std::array<Module*, maxInstances> modules{};
    std::uint32_t instances = 0;
    TWRampedParameters<count> parameters{Policy::specs};

    ~ChannelModules() { destroyModule(); }

    void destroyModule() {
        for (std::uint32_t c = 0; c < instances; ++c) {
            if (modules[c] != nullptr) Policy::destroy(&modules[c]);
        }
        instances = 0;
    }

    /// Instances for max(2, channels) channels from the defaults; `args` follow the context in
    /// every Policy::init. A module the context refuses leaves none, and the kernel copies its
    /// input.
    template <typename... Args>
    void make(sp_data* sp, int channels, const Args&... args) {
        destroyModule();
        std::array<float, count> defaults{};
        for (std::size_t a = 0; a < count; ++a) defaults[a] = parameters.defaultValue(a);
        const std::uint32_t wanted = static_cast<std::uint32_t>(std::clamp(channels, 2, static_cast<int>(maxInstances)));
        for (instances = 0; instances < wanted; ++instances) {
            Module*& m = modules[instances];
            Policy::create(&m);
            if (m == nullptr || Policy::init(sp, m, args...) == 0) {
                ++instances;
                destroyModule();
                return;
            }
            Policy::feed(m, defaults, false);
        }
    }

    /// Takes no notice of a rendered run.
    struct IgnoreRun {
        void operator()(const float* /*in*/, const float* /*out*/, std::uint32_t /*n*/) const noexcept {}
    };

    /// `onRun(in, out, n)` sees each run an instance rendered: its input as the module took it
    /// (a copy, even when the output is the input's own memory) and its output.
    template <typename OnRun = IgnoreRun>
    void process(TWDSPBase& kernel, sp_data* sp, std::uint32_t frameCount, std::uint32_t bufferOffset,
                 OnRun onRun = {}) {
        platform::AudioBufferList* const outList = kernel.outBufferList;
        platform::AudioBufferList* const inList = kernel.inBufferList;
        if (outList == nullptr || outList->numberBuffers == 0) return;
        const bool playing = kernel.running();
        const std::uint32_t outputs = std::min(outList->numberBuffers, maxInstances);
        const std::uint32_t inputs = inList != nullptr ? inList->numberBuffers : 0;
        constexpr std::uint32_t step = TWRampedParameters<count>::stepInterval;
        static const float silence[step] = {};
        // Stopped: the ramps move on, the input passes whole.
        if (!playing || instances == 0) {
            parameters.stepThrough(frameCount, kernel.now);
            passThrough(kernel, bufferOffset, frameCount);
            return;
        }
        // A module without memory that gives silence for silence (Policy::silenceGivesSilence),
        // or one whose memory holds nothing (Policy::atRest) and so still holds nothing after a
        // silent run: silent input is silence out without it, the ramps moving on.
        constexpr bool memoryless = requires { Policy::silenceGivesSilence; };
        constexpr bool restChecked = requires(const Module* m) { Policy::atRest(m); };
        if constexpr (memoryless || restChecked) {
            bool resting = true;
            if constexpr (restChecked) {
                for (std::uint32_t c = 0; c < instances && resting; ++c) resting = Policy::atRest(modules[c]);
            }
            for (std::uint32_t c = 0; c < inputs && resting; ++c)
                resting = SilenceRest::silent(inList->channel(c) + bufferOffset, frameCount);
            if (resting) {
                parameters.stepThrough(frameCount, kernel.now);
                SilenceRest::silence(*outList, bufferOffset, frameCount);
                kernel.restedFrames += frameCount;
                return;
            }
        }
        // The ramp values change only at step frames, so each run between two steps renders as
        // a block with the values of its first frame.
        std::uint32_t i = 0;
        while (i < frameCount) {
            const std::uint32_t frame = bufferOffset + i;
            const std::uint32_t run = std::min(frameCount - i, TWRampedParameters<count>::runFrom(kernel.now + i));
            parameters.stepDue(kernel.now + i);
            std::array<float, count> values{};
            for (std::size_t a = 0; a < count; ++a) values[a] = parameters.value(a);
            for (std::uint32_t c = 0; c < instances; ++c) Policy::feed(modules[c], values, true);
            float sane[step];
            for (std::uint32_t c = 0; c < outputs; ++c) {
                float* out = outList->channel(c) + frame;
                const float* in = c < inputs ? inList->channel(c) + frame : silence;
                if (c < instances) {
                    // Through saneInput: one bad sample cannot break a module's state for good.
                    const float* taken = saneInput(in, sane, run);
                    Policy::render(sp, modules[c], taken, out, run);
                    onRun(taken, out, run);
                } else if (in != out) {
                    // A channel beyond those init was given (no instance of its own) is copied.
                    std::copy_n(in, run, out);
                }
            }
            i += run;
        }
    }
};

} // namespace tw

/// Every member of a kernel whose Data is a tw::ChannelModules over `Policy`, and its factory.
#define TW_CHANNEL_MODULES_KERNEL(Kernel, Policy, factory)                                              \
    struct Kernel::Data : tw::ChannelModules<Policy> {};                                                \
    Kernel::Kernel() : data(std::make_unique<Data>()) {}                                                \
    Kernel::~Kernel() = default;                                                                        \
    void Kernel::setParameter(std::uint64_t address, float value, bool immediate) {                     \
        tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);             \
    }                                                                                                   \
    float Kernel::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); } \
    void Kernel::init(int channels, double rate) {                                                      \
        TWModuleDSPBase::init(channels, rate);                                                          \
        data->make(sp, channels);                                                                       \
    }                                                                                                   \
    void Kernel::deinit() { data->destroyModule(); }                                                    \
    void Kernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {                        \
        data->process(*this, sp, frameCount, bufferOffset);                                            \
    }                                                                                                   \
    TWDSPBase* factory(int channelCount, double sampleRate) { return tw::createDSP<Kernel>(channelCount, sampleRate); }
