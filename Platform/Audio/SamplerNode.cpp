/*
 * Writes zeros for the requested frames into each output buffer and sets OutputIsSilence, without
 * using the pull block. Each buffer must hold at least `frames` floats, since its size is not
 * tested here.
 */
#include "Platform/Audio/SamplerNode.hpp"

#include <cstring>

namespace platform {

std::shared_ptr<SamplerNode> SamplerNode::make() { return std::shared_ptr<SamplerNode>(new SamplerNode()); }

SamplerNode::SamplerNode() : AudioNode(0, 1) {}

OSStatus SamplerNode::render(RenderActionFlags& flags, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                             AudioBufferList& output, const RenderPull&) {
    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
        std::memset(output.buffers[c].data, 0, frames * sizeof(float));
    }
    flags |= RenderAction::OutputIsSilence;
    return RenderStatus::NoErr;
}

} // namespace platform
