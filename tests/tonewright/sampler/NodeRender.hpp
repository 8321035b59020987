#pragma once
// Offline renders of a sampler node's unit, as the engine's node drives it, and the node's kernel.

#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"

namespace samplertest {

inline TWSamplerDSP& kernelOf(const TWSampler& node) {
    return *static_cast<TWSamplerDSP*>(node.internalAU()->dsp());
}

/// Allocates a node's unit and renders it: `frames` frames of its output channels.
class UnitRenderer {
public:
    explicit UnitRenderer(platform::AudioUnit& unit, std::uint32_t block = 512) : unit_(unit), block_(block) {
        unit_.setMaximumFramesToRender(block);
        unit_.allocateRenderResources();
    }
    ~UnitRenderer() { unit_.deallocateRenderResources(); }

    std::vector<std::vector<float>> render(std::size_t frames) {
        const std::uint32_t channels = (*unit_.outputBusses())[0].format().channelCount();
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames, 0.0f));
        for (std::size_t offset = 0; offset < frames; offset += block_) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block_, frames - offset));
            platform::AudioBufferList list;
            list.numberBuffers = channels;
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Leftovers of a previous cycle: the unit clears its output before the voices.
                std::fill_n(out[c].data() + offset, n, 9.0f);
                list.buffers[c] = {1, n * static_cast<std::uint32_t>(sizeof(float)), out[c].data() + offset};
            }
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp time;
            time.sampleTime = sampleTime_;
            time.flags = platform::TimeStampFlag::SampleTimeValid;
            status_ = unit_.render(flags, time, n, 0, list, {});
            sampleTime_ += n;
            everyCycleSilent_ = (offset == 0 || everyCycleSilent_) && (flags & platform::RenderAction::OutputIsSilence) != 0;
        }
        return out;
    }
    platform::OSStatus status() const { return status_; }
    /// The unit flagged every cycle of the last render as silence.
    bool everyCycleSilent() const { return everyCycleSilent_; }

private:
    platform::AudioUnit& unit_;
    std::uint32_t block_;
    double sampleTime_ = 0;
    platform::OSStatus status_ = 0;
    bool everyCycleSilent_ = false;
};

} // namespace samplertest
