#pragma once
// The render loop of the stereo recipe kernels that run one module over the first two channels.
//
// Include from kernel sources only: it brings in the ramped parameters.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"

namespace tw {

/// Copies `run` frames from element `frame` of every input channel to its output channel, as a
/// stopped kernel or one without a module does; output channels without an input get zeros.
inline void passThrough(const TWDSPBase& kernel, std::uint32_t frame, std::uint32_t run) {
    platform::AudioBufferList* const outList = kernel.outBufferList;
    platform::AudioBufferList* const inList = kernel.inBufferList;
    if (outList == nullptr) return;
    const std::uint32_t outputs = std::min(outList->numberBuffers, platform::AudioBufferList::kMaxBuffers);
    const std::uint32_t inputs = inList != nullptr ? inList->numberBuffers : 0;
    for (std::uint32_t c = 0; c < outputs; ++c) {
        float* out = outList->channel(c) + frame;
        if (c >= inputs) std::fill_n(out, run, 0.0F);
        else if (const float* in = inList->channel(c) + frame; in != out) std::copy_n(in, run, out);
    }
}

/// The largest input magnitude handed to a module: far above any real signal (400 dB over full
/// scale), so audio passes bit for bit, and a factor 3e18 below FLT_MAX, room for a resonant
/// module's state gain over its input, so one such sample cannot overflow a state and latch it
/// (a band-pass state taking 3e38 overflows at the next sample and is then kept for good).
inline constexpr float kInputLimit = 1e20F;

/// The n samples of `in` as a module may take them, written to `to`: a non-finite sample as 0,
/// one beyond ±kInputLimit limited to it. One bad sample must not leave NaN or an overflowed
/// value in a module's state for good.
inline const float* saneInput(const float* in, float* to, std::uint32_t n) noexcept {
    for (std::uint32_t k = 0; k < n; ++k) {
        const float x = in[k];
        to[k] = std::isfinite(x) ? std::clamp(x, -kInputLimit, kInputLimit) : 0.0F;
    }
    return to;
}

/// Renders frameCount frames from element bufferOffset. The ramps step at the sample times that
/// are multiples of 8 (`now` is the segment's first frame's), whatever the buffer size;
/// renderRun(inLeft, inRight, outLeft, outRight, n) renders the n (at most 8) frames up
/// to the next step at once and returns false when the kernel has nothing to render with, which
/// passes the input through. renderRun gets the input as saneInput writes it. A single input
/// buffer feeds both sides, a single output buffer takes the left side; channels beyond the
/// second are not written. While the kernel is stopped every channel is copied (channels without
/// an input get zeros).
template <std::size_t Count, typename RenderRun>
void renderStereo(TWDSPBase& kernel, TWRampedParameters<Count>& parameters, std::uint32_t frameCount,
                  std::uint32_t bufferOffset, RenderRun&& renderRun) {
    platform::AudioBufferList* const outList = kernel.outBufferList;
    platform::AudioBufferList* const inList = kernel.inBufferList;
    if (outList == nullptr || outList->numberBuffers == 0) return;
    const std::uint32_t outputs = outList->numberBuffers;
    const std::uint32_t inputs = inList != nullptr ? inList->numberBuffers : 0;
    constexpr std::uint32_t step = TWRampedParameters<Count>::stepInterval;
    static const float silence[step] = {};
    float spare[step];
    float sane[2][step];
    // Stopped: the ramps move on, the input passes whole.
    if (!kernel.running()) {
        parameters.stepThrough(frameCount, kernel.now);
        passThrough(kernel, bufferOffset, frameCount);
        return;
    }
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run = std::min(frameCount - i, TWRampedParameters<Count>::runFrom(kernel.now + i));
        parameters.stepDue(kernel.now + i);
        const bool playing = kernel.running();
        const float* in[2] = {silence, silence};
        if (playing) {
            for (std::uint32_t c = 0; c < 2 && c < inputs; ++c)
                in[c] = saneInput(inList->channel(c) + frame, sane[c], run);
            if (inputs == 1) in[1] = in[0];
        }
        float* outLeft = outList->channel(0) + frame;
        float* outRight = outputs > 1 ? outList->channel(1) + frame : spare;
        if (!playing || !renderRun(in[0], in[1], outLeft, outRight, run)) passThrough(kernel, frame, run);
        i += run;
    }
}

} // namespace tw
