#pragma once
// A sampler unit node. Until an instrument is loaded into it, it renders silence at almost no
// cost; the engine-level connection repairs use it as a temporary mixer input.

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class SamplerNode : public AudioNode {
public:
    static std::shared_ptr<SamplerNode> make();
    std::string name() const override { return "AUSampler"; }

protected:
    SamplerNode();
    bool reallocatesForFormatChanges() const override { return false; }
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
};

} // namespace platform
