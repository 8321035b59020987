#pragma once
// The first two channels of a delay kernel's buffer lists from a buffer offset.
//
// Include from kernel sources only.

#include <algorithm>
#include <cstdint>

#include "Platform/Audio/AudioBuffer.hpp"

namespace tw {

struct StereoChannels {
    /// Runs read through input() are at most this long.
    static constexpr std::uint32_t runLimit = 8;

    /// outList must hold at least one buffer; inList may be null.
    StereoChannels(const platform::AudioBufferList* inList, const platform::AudioBufferList& outList,
                   std::uint32_t bufferOffset) noexcept
        : inputs(inList != nullptr ? std::min<std::uint32_t>(inList->numberBuffers, 2) : 0),
          outputs(std::min<std::uint32_t>(outList.numberBuffers, 2)) {
        for (std::uint32_t c = 0; c < inputs; ++c) in[c] = inList->channel(c) + bufferOffset;
        for (std::uint32_t c = 0; c < outputs; ++c) out[c] = outList.channel(c) + bufferOffset;
    }

    /// The input of `side` from `frame` on: a single buffer feeds both sides, no buffer is silence.
    const float* input(std::uint32_t side, std::uint32_t frame) const noexcept {
        static const float silence[runLimit] = {};
        if (inputs == 0) return silence;
        return in[inputs == 1 ? 0 : side] + frame;
    }

    /// Each output its own input over `frames` (zeros without one): the stopped kernel.
    void copyThrough(std::uint32_t frames) const noexcept {
        for (std::uint32_t c = 0; c < outputs; ++c) {
            if (c >= inputs) std::fill_n(out[c], frames, 0.0F);
            else if (in[c] != out[c]) std::copy_n(in[c], frames, out[c]);
        }
    }

    std::uint32_t inputs;
    std::uint32_t outputs;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
};

} // namespace tw
