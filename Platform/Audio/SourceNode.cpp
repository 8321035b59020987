#include "Platform/Audio/SourceNode.hpp"

#include <cstring>

namespace platform {

std::shared_ptr<SourceNode> SourceNode::make(RenderBlock block, const AudioFormat& format) {
    return std::shared_ptr<SourceNode>(new SourceNode(std::move(block), format));
}

SourceNode::SourceNode(RenderBlock block, const AudioFormat& format)
    : AudioNode(0, 1), block_(std::move(block)), format_(format) {}

OSStatus SourceNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                            AudioNodeBus, AudioBufferList& output, const RenderPull&) {
    bool isSilence = false;
    OSStatus status = RenderStatus::NoErr;
    if (block_) {
        status = block_(isSilence, timeStamp, frames, output);
    } else {
        isSilence = true;
    }
    if (status == RenderStatus::NoErr && isSilence) {
        // The block need not have written anything.
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            std::memset(output.buffers[c].data, 0, frames * sizeof(float));
        }
        flags |= RenderAction::OutputIsSilence;
    }
    return status;
}

} // namespace platform
