#include "Platform/Audio/MixerNode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/GraphRenderer.hpp"
#include "Platform/Audio/GraphSnapshot.hpp"
#include "Platform/Audio/MixKernels.hpp"

namespace platform {

namespace {

// A gain as the render applies it: limited to ±kMaxGain; a NaN (which the setters refuse) is
// taken as the fallback.
float renderGain(float gain, float fallback) {
    return std::isnan(gain) ? fallback : std::clamp(gain, -MixerNode::kMaxGain, MixerNode::kMaxGain);
}

// Adds `in` × `gain` into output channel `c`; the first input into a channel stores its product
// (as adding into zeros would), so the output needs no clearing first.
void mixChannel(const AudioBufferList& output, std::uint32_t c, const float* in, float gain, std::uint32_t frames,
                std::uint64_t& written) {
    const std::uint64_t bit = std::uint64_t{1} << c;
    if (written & bit) {
        mixing::addScaled(output.channel(c), in, gain, frames);
    } else {
        mixing::scaleInto(output.channel(c), in, gain, frames);
        written |= bit;
    }
}

// Adds one input into the output, following the channel rules in MixerNode.hpp. `written` has a
// bit for each output channel that holds a sum.
void mixInput(const AudioBufferList& input, const AudioBufferList& output, std::uint32_t frames, float gain,
              float left, float right, std::uint64_t& written) {
    const std::uint32_t inputChannels = input.numberBuffers;
    const std::uint32_t outputChannels = output.numberBuffers;
    const auto channelGain = [&](std::uint32_t channel) { return channel == 0 ? left : channel == 1 ? right : gain; };
    if (outputChannels == 1) {
        const float share = gain / static_cast<float>(inputChannels);
        for (std::uint32_t k = 0; k < inputChannels; ++k) mixChannel(output, 0, input.channel(k), share, frames, written);
    } else if (inputChannels == 1) {
        const float* in = input.channel(0);
        mixChannel(output, 0, in, left, frames, written);
        mixChannel(output, 1, in, right, frames, written);
        for (std::uint32_t c = 2; c < outputChannels; ++c) mixChannel(output, c, in, gain, frames, written);
    } else {
        const std::uint32_t shared = std::min(inputChannels, outputChannels);
        for (std::uint32_t c = 0; c < shared; ++c) mixChannel(output, c, input.channel(c), channelGain(c), frames, written);
    }
}

// renderGain(gain, 1), the common case of a gain in range first.
inline float limitedGain(float gain) {
    if (gain >= -MixerNode::kMaxGain && gain <= MixerNode::kMaxGain) [[likely]] return gain;
    return renderGain(gain, 1.0f);
}

// A pan in [−1, 1]; a NaN is taken as 0.
inline float limitedPan(float pan) {
    if (pan >= -1.0f && pan <= 1.0f) [[likely]] return pan;
    return std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
}

} // namespace

std::shared_ptr<MixerNode> MixerNode::make() { return std::shared_ptr<MixerNode>(new MixerNode()); }

MixerNode::MixerNode() : AudioNode(1, 1) {}

std::uint32_t MixerNode::numberOfInputs() const { return AudioNode::numberOfInputs(); }

AudioNodeBus MixerNode::nextAvailableInputBus() const {
    auto attached = engine();
    return attached ? attached->nextAvailableInputBus(*this) : 0;
}

OSStatus MixerNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                           AudioNodeBus, AudioBufferList& output, const RenderPull& pull) {
    const std::uint32_t outputChannels = output.numberBuffers;
    if (outputChannels == 0) return RenderStatus::NoErr;

    const float master = renderGain(outputVolume(), 1.0f);
    const auto masterBits = std::bit_cast<std::uint32_t>(master);
    const std::uint32_t inputs = AudioNode::numberOfInputs();
    const GraphRenderer::InputReader reader(pull, timeStamp, frames);
    std::uint64_t written = 0;
    for (AudioNodeBus bus = 0; bus < inputs; ++bus) {
        // The source's own channels, without a copy.
        RenderActionFlags inputFlags = 0;
        const AudioNode* source = nullptr;
        graph::MixGains* kept = nullptr;
        const AudioBufferList* input = reader.read(bus, inputFlags, source, kept);
        if (!input || (inputFlags & RenderAction::OutputIsSilence) || input->numberBuffers == 0) continue;

        const float volume = source ? source->volume() : 1.0f;
        const float sourcePan = source ? source->pan() : 0.0f;
        float gain;
        float left;
        float right;
        if (kept && kept->volume == std::bit_cast<std::uint32_t>(volume) &&
            kept->pan == std::bit_cast<std::uint32_t>(sourcePan) && kept->master == masterBits) [[likely]] {
            gain = kept->gain;
            left = kept->left;
            right = kept->right;
        } else {
            gain = limitedGain(master * limitedGain(volume));
            const float pan = limitedPan(sourcePan);
            // 1 − pan on the left for pan > 0, 1 + pan on the right for pan < 0, else 1.
            left = gain * std::min(1.0f, 1 - pan);
            right = gain * std::min(1.0f, 1 + pan);
            if (kept) {
                *kept = graph::MixGains{std::bit_cast<std::uint32_t>(volume), std::bit_cast<std::uint32_t>(sourcePan),
                                        masterBits, gain, left, right};
            }
        }
        if (outputChannels == 2 && input->numberBuffers <= 2 && (written & 3) == 3) {
            // The common case once both channels hold a sum: mono or stereo into stereo.
            mixing::addScaled(output.channel(0), input->channel(0), left, frames);
            mixing::addScaled(output.channel(1), input->channel(input->numberBuffers - 1), right, frames);
            continue;
        }
        mixInput(*input, output, frames, gain, left, right, written);
    }
    for (std::uint32_t c = 0; c < outputChannels; ++c) {
        if (!(written & (std::uint64_t{1} << c))) std::memset(output.channel(c), 0, frames * sizeof(float));
    }
    if (written == 0) flags |= RenderAction::OutputIsSilence;
    return RenderStatus::NoErr;
}

} // namespace platform
