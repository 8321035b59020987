/*
 * Renders three kernels: a compressor, a clipper and a mix of the first two channels into each
 * other. The compressor and the clipper each describe a C module through a small adapter struct,
 * and ChannelModules drives one instance per channel with it. The compressor also measures how far
 * its output strays from its input and publishes the mean for getParameter. The stereo mix needs
 * no module and works straight on the buffers. The compressor's init has to come before rendering,
 * because it makes the instances.
 */
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_compressor.h"
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_dynamics_dsp {

struct CompressorModule {
    using Module = sp_compressor;
    // Each entry is default, lower, upper, and its position is both the address and the index into
    // v in feed. The ratio, entry 0, starts at 1 and stays within 0.01 and 100. Reordering the
    // entries alone would send values to the wrong control.
    static constexpr std::array<TWParameterSpec, 4> specs{{{1, 0.01F, 100}, {0, -100, 0}, {0.1F, 0, 1}, {0.1F, 0, 1}}};
    static int create(Module** m) { return sp_compressor_create(m); }
    static int destroy(Module** m) { return sp_compressor_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_compressor_init(sp, m); }
    // The controls are pointers to cells, so the module must be set up before values can be
    // written through them.
    static void feed(Module* m, const std::array<float, 4>& v, bool /*ramped*/) {
        *m->ratio = v[0];
        *m->threshold = v[1];
        *m->attack = v[2];
        *m->release = v[3];
    }
    /// The run at once: the module's coefficients (three exponentials) are worked out once per
    /// call, and within a run the values are the same. A non-finite sample leaves as 0, as the
    /// module's own compute writes it.
    static void render(sp_data* /*sp*/, Module* m, const float* in, float* out, std::uint32_t n) {
        // The compute function takes arrays of channel pointers. An instance serves one channel,
        // so each array has one entry; the cast is there because the parameter type is not const.
        float* inputs[1] = {const_cast<float*>(in)};
        float* outputs[1] = {out};
        computecompressor(m->ud, static_cast<int>(n), inputs, outputs);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(out[i])) out[i] = 0.0F;
        }
    }
};

struct ClipperModule {
    using Module = sp_clip;
    static constexpr std::array<TWParameterSpec, 1> specs{{{1, 0, 1}}};
    static int create(Module** m) { return sp_clip_create(m); }
    static int destroy(Module** m) { return sp_clip_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_clip_init(sp, m); }
    static void feed(Module* m, const std::array<float, 1>& v, bool /*ramped*/) { m->limit = v[0]; }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_clip_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

/// The compressor's instances, and the mean |input − output| of the last process call.
struct MeasuredCompressor : tw::ChannelModules<CompressorModule> {
    // Written by process and read by getParameter. Relaxed order is enough, since the number
    // stands alone and guards no other data.
    std::atomic<float> compressionAmount{0.0F};

    /// The recipe's render loop, summing |input − output| over the frames and channels rendered
    /// (the input as the module took it; a channel beyond the instances is copied and adds 0).
    void processMeasured(TWDSPBase& kernel, sp_data* sp, std::uint32_t frameCount, std::uint32_t bufferOffset) {
        platform::AudioBufferList* const outList = kernel.outBufferList;
        if (outList == nullptr || outList->numberBuffers == 0) return;
        double sum = 0;
        process(kernel, sp, frameCount, bufferOffset, [&sum](const float* in, const float* out, std::uint32_t n) {
            for (std::uint32_t k = 0; k < n; ++k) sum += std::abs(double(in[k]) - double(out[k]));
        });
        // Only channels with an instance count in the divisor, as the others add nothing to the
        // sum. With 512 frames and 2 such channels there are 1024 samples, so a sum of 102.4 gives
        // a mean of 0.1. A call with 0 frames gives 0 and avoids the division.
        const double samples = double(frameCount) * double(std::min(outList->numberBuffers, maxInstances));
        const double mean = samples > 0 ? sum / samples : 0.0;
        // A NaN or infinite input sample makes the sum non-finite, and 0 is published in its
        // place.
        compressionAmount.store(std::isfinite(mean) ? static_cast<float>(mean) : 0.0F, std::memory_order_relaxed);
    }
};

} // namespace tw_dynamics_dsp

// MARK: Compressor

struct TWDynamicRangeCompressorDSP::Data : tw_dynamics_dsp::MeasuredCompressor {};

TWDynamicRangeCompressorDSP::TWDynamicRangeCompressorDSP() : data(std::make_unique<Data>()) {}
// Defaulted here because unique_ptr can delete Data only where the type is complete.
TWDynamicRangeCompressorDSP::~TWDynamicRangeCompressorDSP() = default;

void TWDynamicRangeCompressorDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWDynamicRangeCompressorDSP::getParameter(std::uint64_t address) {
    // The amount is a measurement, not a stored parameter, so address 5 is answered before the
    // lookup in parameters.
    if (address == TWDynamicRangeCompressorParameterCompressionAmount)
        return data->compressionAmount.load(std::memory_order_relaxed);
    return data->parameters.get(address, sampleRate);
}

// The base is set up first because make is handed its sp. Clearing the amount drops a reading left
// from before.
void TWDynamicRangeCompressorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->make(sp, channels);
    data->compressionAmount.store(0.0F, std::memory_order_relaxed);
}

void TWDynamicRangeCompressorDSP::deinit() { data->destroyModule(); }

void TWDynamicRangeCompressorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    data->processMeasured(*this, sp, frameCount, bufferOffset);
}

TWDSPBase* createDynamicRangeCompressorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWDynamicRangeCompressorDSP>(channelCount, sampleRate);
}

// MARK: Clipper

TW_CHANNEL_MODULES_KERNEL(TWClipperDSP, tw_dynamics_dsp::ClipperModule, createClipperDSP)

// MARK: Stereo-field limiter

struct TWStereoFieldLimiterDSP::Data {
    TWRampedParameters<1> parameters{{{{1, 0, 0, false}}}};
};

TWStereoFieldLimiterDSP::TWStereoFieldLimiterDSP() : data(std::make_unique<Data>()) {}
TWStereoFieldLimiterDSP::~TWStereoFieldLimiterDSP() = default;

void TWStereoFieldLimiterDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWStereoFieldLimiterDSP::getParameter(std::uint64_t address) {
    return data->parameters.get(address, sampleRate);
}

void TWStereoFieldLimiterDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    platform::AudioBufferList* const outList = outBufferList;
    platform::AudioBufferList* const inList = inBufferList;
    if (outList == nullptr || outList->numberBuffers == 0) return;
    // Read once, so a buffer is either mixed or passed through as a whole even if the flag changes
    // meanwhile.
    const bool playing = started.load(std::memory_order_relaxed);
    // Both sides need an input and an output of their own; otherwise every channel passes.
    const bool stereo = inList != nullptr && inList->numberBuffers >= 2 && outList->numberBuffers >= 2;
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run = std::min(frameCount - i, TWRampedParameters<1>::runFrom(now + i));
        // Stepped before the test below, so a ramp of the amount moves on while the kernel is
        // stopped or lacks a second channel.
        data->parameters.stepDue(now + i);
        if (!playing || !stereo) {
            tw::passThrough(*this, frame, run);
            i += run;
            continue;
        }
        // The two weights add up to 1, so left plus right is preserved. Amount 0 changes nothing,
        // 1 gives both sides the mean, and 2 swaps them. With amount 0.5, half is 0.25 and keep
        // 0.75: inputs 0.8 and 0.2 become 0.65 and 0.35.
        const float half = data->parameters.value(0) * 0.5F;
        const float keep = 1.0F - half;
        const float* inLeft = inList->channel(0) + frame;
        const float* inRight = inList->channel(1) + frame;
        float* outLeft = outList->channel(0) + frame;
        float* outRight = outList->channel(1) + frame;
        for (std::uint32_t k = 0; k < run; ++k) {
            // Both inputs are read before either output is written, so the mix also holds when the
            // buffers share memory.
            const float l = inLeft[k];
            const float r = inRight[k];
            const float left = l * keep + r * half;
            const float right = r * keep + l * half;
            // A huge amount over a huge sample can overflow; no NaN or infinity leaves the kernel.
            outLeft[k] = std::isfinite(left) ? left : 0.0F;
            outRight[k] = std::isfinite(right) ? right : 0.0F;
        }
        // Channels past the second are not mixed.
        if (outList->numberBuffers > 2) {
            const std::uint32_t outputs = std::min(outList->numberBuffers, platform::AudioBufferList::kMaxBuffers);
            for (std::uint32_t c = 2; c < outputs; ++c) {
                float* out = outList->channel(c) + frame;
                // An output without an input of its own is silenced, so no old samples remain in
                // it; a shared buffer already holds the right samples.
                if (c >= inList->numberBuffers) std::fill_n(out, run, 0.0F);
                else if (const float* in = inList->channel(c) + frame; in != out) std::copy_n(in, run, out);
            }
        }
        i += run;
    }
}

TWDSPBase* createStereoFieldLimiterDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWStereoFieldLimiterDSP>(channelCount, sampleRate);
}
