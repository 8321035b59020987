#pragma once
// A node with no input that renders through a block: the simplest generator.

#include <cstring>
#include <functional>

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class SourceNode : public AudioNode {
public:
    /// Called on the render thread: fill `frames` frames of every buffer of the list.
    using RenderBlock = std::function<OSStatus(bool& isSilence, const AudioTimeStamp& timeStamp,
                                               std::uint32_t frames, AudioBufferList& output)>;

    /// The block must not allocate, lock or throw.
    static std::shared_ptr<SourceNode> make(RenderBlock block, const AudioFormat& format);

    std::string name() const override { return "AVAudioSourceNode"; }

protected:
    SourceNode(RenderBlock block, const AudioFormat& format);
    bool reallocatesForFormatChanges() const override { return false; }
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
    AudioFormat defaultFormat() const override { return format_; }

private:
    friend class GraphRenderer; // renders it without a virtual call

    OSStatus renderBlock(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                         AudioBufferList& output) {
        bool isSilence = false;
        OSStatus status = RenderStatus::NoErr;
        if (block_) {
            status = block_(isSilence, timeStamp, frames, output);
        } else {
            isSilence = true;
        }
        if (status == RenderStatus::NoErr && isSilence) [[unlikely]] {
            // The block need not have written anything.
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                std::memset(output.buffers[c].data, 0, frames * sizeof(float));
            }
            flags |= RenderAction::OutputIsSilence;
        }
        return status;
    }

    RenderBlock block_;
    AudioFormat format_;
};

} // namespace platform
