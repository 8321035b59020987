#pragma once
// The render loop and the parameter rule shared by the generator kernels: kernels without an
// input that compute one sample per frame for channel 0 and write it to every output channel.
//
// Include from kernel sources only: it brings in the ramped parameters.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"

namespace tw {

/// setParameter of a generator kernel: a NaN is never stored (the previous value stays), an
/// infinity is limited where the parameter has limits and refused where it has none; everything
/// else goes to the ramps as TWRampedParameters::set takes it.
template <std::size_t Count>
void setGeneratorParameter(TWRampedParameters<Count>& parameters, std::uint64_t address, float value,
                           bool immediate, double sampleRate) noexcept {
    if (address < Count && !std::isfinite(value) && (std::isnan(value) || !parameters.spec(address).limited))
        return;
    parameters.set(address, value, immediate, sampleRate);
}

/// Writes a ramp value into a module field unless it is not finite (a ramp between two huge
/// values of a parameter without limits can overflow); the field keeps the value in force.
inline void feedFinite(float& field, float value) noexcept {
    if (std::isfinite(value)) field = value;
}

/// Renders frameCount frames from element bufferOffset of every output buffer. The ramps step at
/// the sample times that are multiples of 8 (`now` is the segment's first frame's), whatever the
/// buffer size. Between two steps the ramp values stay as they are, so
/// renderRun(out, n) renders the n (at most 8) frames of such a run for channel 0 at once, with
/// the values of the run's first frame written into its modules; it returns false when the
/// kernel has no module to render with, which writes silence. A non-finite sample is written as
/// 0. While the kernel is stopped every channel gets exact zeros. The input list is never read.
template <std::size_t Count, typename RenderRun>
void renderGenerator(TWDSPBase& kernel, TWRampedParameters<Count>& parameters, std::uint32_t frameCount,
                     std::uint32_t bufferOffset, RenderRun&& renderRun) {
    platform::AudioBufferList* const outputs = kernel.outBufferList;
    if (outputs == nullptr || outputs->numberBuffers == 0) return;
    const std::uint32_t channels = outputs->numberBuffers;
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run = std::min(frameCount - i, TWRampedParameters<Count>::runFrom(kernel.now + i));
        parameters.stepDue(kernel.now + i);
        float* first = outputs->channel(0) + frame;
        const bool playing = kernel.running();
        if (playing && renderRun(first, run)) {
            for (std::uint32_t k = 0; k < run; ++k) {
                if (!std::isfinite(first[k])) first[k] = 0.0F;
            }
        } else {
            std::fill_n(first, run, 0.0F);
        }
        for (std::uint32_t c = 1; c < channels; ++c) std::copy_n(first, run, outputs->channel(c) + frame);
        i += run;
    }
}

} // namespace tw
