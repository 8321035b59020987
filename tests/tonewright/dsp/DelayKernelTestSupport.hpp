#pragma once
// A kernel rendering whole signals in host buffers, in sample-time order, for the delay, reverb,
// vocoder and drip kernel tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "KernelEventSupport.hpp"
#include "KernelRigSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/support/RenderGuard.hpp"

namespace delay_kernel_support {

using Signals = std::vector<std::vector<float>>;

struct KernelRig {
    KernelRig(TWDSPBase* kernel, std::uint32_t blockFrames = 256) : dsp(kernel), block(blockFrames) {}

    /// One output per input channel; each output starts out as 7 so that every sample written shows.
    Signals render(const Signals& input) {
        const std::size_t frames = input[0].size();
        Signals output(input.size(), std::vector<float>(frames));
        kxtest::Channels in(static_cast<std::uint32_t>(input.size()), block);
        kxtest::Channels out(static_cast<std::uint32_t>(input.size()), block, 7.0f);
        dsp->setBuffers(&in.list, &out.list);
        for (std::size_t start = 0; start < frames; start += block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start));
            for (std::size_t c = 0; c < input.size(); ++c) {
                std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(start), n, in.samples[c].begin());
                std::fill(out.samples[c].begin(), out.samples[c].end(), 7.0f);
            }
            const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
            {
                const kxtest::RenderThread rendering;
                dsp->processWithEvents(&stamp, n, nullptr);
            }
            sampleTime += n;
            for (std::size_t c = 0; c < input.size(); ++c)
                std::copy_n(out.samples[c].begin(), n, output[c].begin() + static_cast<std::ptrdiff_t>(start));
        }
        return output;
    }

    std::unique_ptr<TWDSPBase> dsp;
    std::uint32_t block;
    double sampleTime = 0;
};

inline std::vector<float> dkImpulse(std::size_t frames, std::size_t at, float value = 1) {
    std::vector<float> v(frames, 0.0f);
    if (at < frames) v[at] = value;
    return v;
}

inline std::vector<float> dkNoise(std::size_t frames, unsigned seed, float peak = 0.9f) {
    return kernel_rig_support::noise(frames, seed, peak);
}

/// Index of the first sample whose magnitude exceeds `above`; the size when there is none.
inline std::size_t dkFirstAbove(const std::vector<float>& x, float above = 0) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > above) return i;
    return x.size();
}

inline bool dkAllFinite(const Signals& signals) {
    for (const auto& s : signals)
        for (float x : s)
            if (!std::isfinite(x)) return false;
    return true;
}

} // namespace delay_kernel_support
