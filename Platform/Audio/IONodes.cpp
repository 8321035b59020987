/*
 * Renders the two ends of an audio graph in float samples. The output side has its single input
 * pulled straight into the caller's buffers, so it copies nothing itself. The input side ignores
 * the pull and copies from the buffer list set for the current cycle. Both return NoErr even with
 * nothing to deliver and raise OutputIsSilence instead.
 */
#include "Platform/Audio/IONodes.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/Audio/AudioEngine.hpp"

namespace platform {

OutputNode::OutputNode() : AudioNode(1, 1) {}

OSStatus OutputNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                            AudioNodeBus, AudioBufferList& output, const RenderPull& pull) {
    // The pull gets flags of its own, so only the silence bit reaches the caller's; any other bit
    // set upstream is dropped.
    RenderActionFlags inputFlags = 0;
    if (pull(inputFlags, timeStamp, frames, 0, output) == RenderStatus::NoErr) {
        flags |= inputFlags & RenderAction::OutputIsSilence;
        return RenderStatus::NoErr;
    }
    // Nothing upstream: silence. Buffers without storage are left for the engine to point at
    // its silence.
    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
        // One float per frame: each buffer holds a single channel.
        if (output.buffers[c].data) std::memset(output.buffers[c].data, 0, frames * sizeof(float));
    }
    flags |= RenderAction::OutputIsSilence;
    return RenderStatus::NoErr;
}

InputNode::InputNode() : AudioNode(1, 1) {}

AudioFormat InputNode::defaultFormat() const {
    if (auto attached = engine()) return attached->deviceInputFormat().withChannelLayout();
    return AudioFormat();
}

OSStatus InputNode::render(RenderActionFlags& flags, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                           AudioBufferList& output, const RenderPull&) {
    const AudioBufferList* input = cycleInput_;
    const std::uint32_t inputChannels = input ? input->numberBuffers : 0;
    bool silent = true;
    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
        auto* destination = static_cast<float*>(output.buffers[c].data);
        // A mono input feeds every channel; other missing channels are silent.
        const AudioBuffer* source = c < inputChannels ? &input->buffers[c]
                                    : inputChannels == 1 ? &input->buffers[0]
                                                         : nullptr;
        // With 512 frames asked for and 1024 source bytes, 256 floats are copied and the other 256
        // zeroed; without a source this stays 0 and the whole channel is cleared.
        std::uint32_t copied = 0;
        if (source && source->data) {
            copied = std::min<std::uint32_t>(frames, source->dataByteSize / sizeof(float));
            std::memcpy(destination, source->data, copied * sizeof(float));
            // Sample values are not examined: a source full of zeros still counts as sound.
            silent = false;
        }
        std::memset(destination + copied, 0, (frames - copied) * sizeof(float));
    }
    if (silent) flags |= RenderAction::OutputIsSilence;
    return RenderStatus::NoErr;
}

} // namespace platform
