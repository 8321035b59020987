/*
 * Passes each render to the caller's block through renderBlock, whose body sits in the header so
 * that GraphRenderer can call it directly as well. The resulting status is returned unchanged and
 * the pull block goes unused.
 */
#include "Platform/Audio/SourceNode.hpp"

namespace platform {

std::shared_ptr<SourceNode> SourceNode::make(RenderBlock block, const AudioFormat& format) {
    return std::shared_ptr<SourceNode>(new SourceNode(std::move(block), format));
}

SourceNode::SourceNode(RenderBlock block, const AudioFormat& format)
    : AudioNode(0, 1), block_(std::move(block)), format_(format) {}

OSStatus SourceNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                            AudioNodeBus, AudioBufferList& output, const RenderPull&) {
    return renderBlock(flags, timeStamp, frames, output);
}

} // namespace platform
