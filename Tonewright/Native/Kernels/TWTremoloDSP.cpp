#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"

#include <cfloat>
#include <cmath>

#include "Tonewright/Native/Base/TWGeneratorKernel.hpp"
#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace {

constexpr std::size_t tremoloParameterCount = 2;
// Frequency and depth, both without limits.
constexpr std::array<TWParameterSpec, tremoloParameterCount> tremoloSpecs{{
    {10, 0, 0, false},
    {1, 0, 0, false},
}};

/// A double product as a float sample, 0 when it does not fit.
float tremoloSample(double x) { return x >= -FLT_MAX && x <= FLT_MAX ? static_cast<float>(x) : 0.0F; }

} // namespace

// ---- TWTremoloDSP ----

struct TWTremoloDSP::Data {
    sp_osc* osc = nullptr;
    TWRampedParameters<tremoloParameterCount> parameters{tremoloSpecs};

    void destroyModule() {
        if (osc != nullptr) sp_osc_destroy(&osc);
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWTremoloDSP)

void TWTremoloDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_osc_create(&data->osc);
    sp_osc_init(sp, data->osc, bindWaveTable(), 0);
    data->osc->freq = 10;
    data->osc->amp = 1;
}

void TWTremoloDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    Data& d = *data;
    const std::uint32_t outputs = std::min(outBufferList->numberBuffers, platform::AudioBufferList::kMaxBuffers);
    const std::uint32_t inputs = inBufferList != nullptr ? inBufferList->numberBuffers : 0;
    // Each channel's input as the products at depth 0 leave it (a value that is not finite as 0).
    const auto copyFinite = [&](std::uint32_t n, std::uint32_t frame) {
        for (std::uint32_t c = 0; c < outputs; ++c) {
            const float* in = c < inputs ? inBufferList->channel(c) + frame : nullptr;
            float* out = outBufferList->channel(c) + frame;
            if (in == nullptr) {
                std::fill_n(out, n, 0.0F);
                continue;
            }
            std::uint32_t k = 0;
#if defined(__SSE2__)
            for (; k + 4 <= n; k += 4) _mm_storeu_ps(out + k, sp_keep_finite4(_mm_loadu_ps(in + k)));
#endif
            for (; k < n; ++k) out[k] = std::isfinite(in[k]) ? in[k] : 0.0F;
        }
    };
    // Stopped: the ramps move on, the input passes whole. At depth 0 with every ramp at rest, the
    // runs below would copy the input and skip the oscillator run by run: done for all at once.
    if (!(started.load(std::memory_order_relaxed) && d.osc != nullptr && d.osc->table != nullptr)) {
        d.parameters.stepThrough(frameCount, now);
        tw::passThrough(*this, bufferOffset, frameCount);
        return;
    }
    if (d.parameters.settled() && d.parameters.value(TWTremoloParameterDepth) == 0) {
        tw::feedFinite(d.osc->freq, d.parameters.value(TWTremoloParameterFrequency) * 0.5F);
        d.osc->amp = 0;
        sp_osc_skip(sp, d.osc, static_cast<int>(frameCount * outputs));
        copyFinite(frameCount, bufferOffset);
        return;
    }
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run =
            std::min(frameCount - i, TWRampedParameters<tremoloParameterCount>::runFrom(now + i));
        d.parameters.stepDue(now + i);
        // Until a table is bound the input passes, as while stopped.
        const bool computing = started.load(std::memory_order_relaxed) && d.osc != nullptr && d.osc->table != nullptr;
        if (!computing) {
            tw::passThrough(*this, frame, run);
            i += run;
            continue;
        }
        tw::feedFinite(d.osc->freq, d.parameters.value(TWTremoloParameterFrequency) * 0.5F);
        // At depth 0 every gain is 1: the input as each frame's product leaves it (a value that
        // is not finite as 0); the oscillator's draws, all 0, only move its phase.
        if (d.parameters.value(TWTremoloParameterDepth) == 0) {
            d.osc->amp = 0;
            sp_osc_skip(sp, d.osc, static_cast<int>(run * outputs));
            copyFinite(run, frame);
            i += run;
            continue;
        }
        tw::feedFinite(d.osc->amp, d.parameters.value(TWTremoloParameterDepth));
        // The run's draws at once, frame by frame and channel by channel within a frame.
        float draws[TWRampedParameters<tremoloParameterCount>::stepInterval * platform::AudioBufferList::kMaxBuffers];
        sp_osc_compute_block(sp, d.osc, nullptr, draws, static_cast<int>(run * outputs));
        for (std::uint32_t c = 0; c < outputs; ++c) {
            const float* in = c < inputs ? inBufferList->channel(c) + frame : nullptr;
            float* out = outBufferList->channel(c) + frame;
            for (std::uint32_t k = 0; k < run; ++k) {
                const double x = in != nullptr ? static_cast<double>(in[k]) : 0.0;
                out[k] = tremoloSample(x * (1.0 - static_cast<double>(draws[k * outputs + c])));
            }
        }
        i += run;
    }
}

TWDSPBase* createTremoloDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWTremoloDSP>(channelCount, sampleRate);
}

// ---- TWAutoPannerDSP ----

namespace {

constexpr std::size_t autoPannerParameterCount = 2;
constexpr std::array<TWParameterSpec, autoPannerParameterCount> autoPannerSpecs{{
    {10, 0, 0, false},
    {1, 0, 0, false},
}};

} // namespace

struct TWAutoPannerDSP::Data {
    sp_osc* osc = nullptr;
    sp_panst* panner = nullptr;
    TWRampedParameters<autoPannerParameterCount> parameters{autoPannerSpecs};

    void destroyModule() {
        if (osc != nullptr) sp_osc_destroy(&osc);
        if (panner != nullptr) sp_panst_destroy(&panner);
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWAutoPannerDSP)

void TWAutoPannerDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_osc_create(&data->osc);
    sp_osc_init(sp, data->osc, bindWaveTable(), 0);
    data->osc->freq = 10;
    data->osc->amp = 1;
    sp_panst_create(&data->panner);
    sp_panst_init(sp, data->panner);
    data->panner->pan = 0;
}

void TWAutoPannerDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    // Silent input pans to silence (a pan keeps nothing): the ramps and the oscillator move on as
    // the runs would move them, without the panner.
    if (running() && outBufferList != nullptr && outBufferList->numberBuffers > 0 && d.osc != nullptr &&
        d.osc->table != nullptr && d.panner != nullptr &&
        tw::SilenceRest::silentInput(tw::StereoChannels(inBufferList, *outBufferList, bufferOffset), frameCount)) {
        d.parameters.stepThrough(frameCount, now);
        tw::feedFinite(d.osc->freq, d.parameters.value(TWAutoPannerParameterFrequency));
        if (d.parameters.value(TWAutoPannerParameterDepth) != 0) sp_osc_skip(sp, d.osc, static_cast<int>(frameCount));
        tw::SilenceRest::silence(*outBufferList, bufferOffset, frameCount);
        restedFrames += frameCount;
        return;
    }
    tw::renderStereo(*this, d.parameters, frameCount, bufferOffset,
                     [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::uint32_t n) {
                         if (d.osc == nullptr || d.osc->table == nullptr || d.panner == nullptr) return false;
                         tw::feedFinite(d.osc->freq, d.parameters.value(TWAutoPannerParameterFrequency));
                         d.osc->amp = 1;
                         const double depth = d.parameters.value(TWAutoPannerParameterDepth);
                         // At depth 0 every pan is the centre: one gain pair for the run, without
                         // the oscillator (it resumes where it stood).
                         if (depth == 0) {
                             d.panner->pan = 0;
                             sp_panst_compute_block(sp, d.panner, inLeft, inRight, outLeft, outRight, static_cast<int>(n));
                             return true;
                         }
                         float draws[TWRampedParameters<autoPannerParameterCount>::stepInterval];
                         sp_osc_compute_block(sp, d.osc, nullptr, draws, static_cast<int>(n));
                         float held = d.panner->pan;
                         for (std::uint32_t k = 0; k < n; ++k) {
                             // A pan that does not fit a float keeps the one in force.
                             const double pan = (2.0 * static_cast<double>(draws[k]) - 1.0) * depth;
                             if (pan >= -FLT_MAX && pan <= FLT_MAX) held = static_cast<float>(pan);
                             draws[k] = held;
                         }
                         sp_panst_compute_moving(sp, d.panner, draws, inLeft, inRight, outLeft, outRight,
                                                 static_cast<int>(n));
                         return true;
                     });
}

TWDSPBase* createAutoPannerDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWAutoPannerDSP>(channelCount, sampleRate);
}
