#include "Tonewright/Operations/TWPeriodicFunction.hpp"

#include <algorithm>

#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

std::shared_ptr<platform::AudioNode> silentSource() {
    return platform::SourceNode::make(
        [](bool& isSilence, const platform::AudioTimeStamp&, std::uint32_t frames,
           platform::AudioBufferList& output) -> platform::OSStatus {
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::fill_n(output.channel(c), frames, 0.0f);
            isSilence = true;
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

} // namespace

TWPeriodicFunction::TWPeriodicFunction() : TWNode(silentSource(), true) {}

std::shared_ptr<TWPeriodicFunction> TWPeriodicFunction::make() {
    return std::shared_ptr<TWPeriodicFunction>(new TWPeriodicFunction());
}
