#pragma once
// The engine's output and input nodes. The output node has one input bus, which the device or
// manual rendering pulls; the input node has one output bus carrying the device's input (or,
// in manual mode, what the manual-rendering input block supplies).

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class OutputNode : public AudioNode {
public:
    std::string name() const override { return "AVAudioOutputNode"; }

protected:
    OutputNode();
    bool reallocatesForFormatChanges() const override { return false; }
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
    friend class AudioEngine;
};

class InputNode : public AudioNode {
public:
    std::string name() const override { return "AVAudioInputNode"; }

protected:
    InputNode();
    bool reallocatesForFormatChanges() const override { return false; }
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
    /// The device's input channels at its rate, or the manual rendering input format; empty
    /// when there is no input.
    AudioFormat defaultFormat() const override;
    friend class AudioEngine;
    friend class GraphRenderer;

private:
    // The current cycle's input, set by the engine on the render thread before it renders the
    // node; null renders silence.
    const AudioBufferList* cycleInput_ = nullptr;
};

} // namespace platform
