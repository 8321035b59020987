#include "Platform/Audio/MixerNode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <samplerate.h>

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

// One render's sum: each input added with the gains of its source's volume and pan.
struct Mix {
    Mix(const AudioBufferList& list, std::uint32_t count, float limited)
        : output(list), frames(count), master(limited), masterBits(std::bit_cast<std::uint32_t>(limited)),
          stereo(list.numberBuffers == 2) {}

    const AudioBufferList& output;
    std::uint32_t frames;
    float master;
    std::uint32_t masterBits;
    bool stereo;
    std::uint64_t written = 0; // a bit for each output channel that holds a sum

    // An input from the graph's node `source`, with the gains kept for it.
    [[gnu::always_inline]] void add(const AudioBufferList& input, const AudioNode& source, graph::MixGains& kept) {
        const float volume = source.volume();
        const float pan = source.pan();
        if (kept.volume != std::bit_cast<std::uint32_t>(volume) || kept.pan != std::bit_cast<std::uint32_t>(pan) ||
            kept.master != masterBits) [[unlikely]] {
            kept = gainsFor(volume, pan);
        }
        if (stereo && input.numberBuffers <= 2) {
            // The common case: mono or stereo into stereo.
            const float* right = input.channel(input.numberBuffers - 1);
            if (written == 3) [[likely]] {
                mixing::addScaled(output.channel(0), input.channel(0), kept.left, frames);
                mixing::addScaled(output.channel(1), right, kept.right, frames);
                return;
            }
            if (written == 0) {
                mixing::scaleInto(output.channel(0), input.channel(0), kept.left, frames);
                mixing::scaleInto(output.channel(1), right, kept.right, frames);
                written = 3;
                return;
            }
        }
        mixInput(input, output, frames, kept.gain, kept.left, kept.right, written);
    }

    // An input without a source node or kept gains.
    void add(const AudioBufferList& input, const AudioNode* source) {
        const graph::MixGains gains = gainsFor(source ? source->volume() : 1.0f, source ? source->pan() : 0.0f);
        mixInput(input, output, frames, gains.gain, gains.left, gains.right, written);
    }

    graph::MixGains gainsFor(float volume, float sourcePan) const {
        const float gain = limitedGain(master * limitedGain(volume));
        const float pan = limitedPan(sourcePan);
        // 1 − pan on the left for pan > 0, 1 + pan on the right for pan < 0, else 1.
        return graph::MixGains{std::bit_cast<std::uint32_t>(volume), std::bit_cast<std::uint32_t>(sourcePan), masterBits,
                               gain, gain * std::min(1.0f, 1 - pan), gain * std::min(1.0f, 1 + pan)};
    }
};

} // namespace

// One converted input: its converter, its own sample clock, and the frames pulled and not yet
// converted (interleaved, as libsamplerate takes them).
struct MixerNode::RateInput {
    RateInput(std::uint32_t channelCount, double conversionRatio, std::uint32_t maximumFrames)
        : channels(channelCount), ratio(conversionRatio), chunk(maximumFrames),
          in(std::size_t{channelCount} * maximumFrames), out(std::size_t{channelCount} * maximumFrames),
          planar(std::size_t{channelCount} * maximumFrames) {
        int error = 0;
        state = src_new(SRC_SINC_FASTEST, static_cast<int>(channelCount), &error);
        list.numberBuffers = channelCount;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            list.buffers[c].numberChannels = 1;
            list.buffers[c].data = planar.data() + std::size_t{c} * maximumFrames;
        }
    }
    ~RateInput() {
        if (state) src_delete(state);
    }
    RateInput(const RateInput&) = delete;
    RateInput& operator=(const RateInput&) = delete;

    SRC_STATE* state = nullptr;
    std::uint32_t channels;
    double ratio;        // output rate ÷ input rate
    std::uint32_t chunk; // input frames pulled at most at once
    bool started = false;
    double sampleTime = 0; // the input's clock: the time of the next frame to pull
    std::vector<float> in, out, planar;
    std::size_t pending = 0, pendingOffset = 0; // frames of `in` not yet converted
    AudioBufferList list;
};

std::shared_ptr<MixerNode> MixerNode::make(RateConversion conversion) {
    return std::shared_ptr<MixerNode>(new MixerNode(conversion));
}

MixerNode::MixerNode(RateConversion conversion) : AudioNode(1, 1), converts_(conversion == RateConversion::converts) {}

MixerNode::~MixerNode() = default;

std::uint32_t MixerNode::numberOfInputs() const { return AudioNode::numberOfInputs(); }

AudioNodeBus MixerNode::nextAvailableInputBus() const {
    auto attached = engine();
    return attached ? attached->nextAvailableInputBus(*this) : 0;
}

void MixerNode::setOutputVolumeRampDuration(double seconds) {
    rampDuration_.store(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0, std::memory_order_relaxed);
    updateRampFrames();
}

void MixerNode::updateRampFrames() {
    // Whole frames, so the glide lasts no longer than the duration; any duration glides one at least.
    const double duration = rampDuration_.load(std::memory_order_relaxed);
    const double frames = std::floor(duration * outputFormat(0).sampleRate());
    std::uint32_t whole = 0;
    if (duration > 0) whole = !(frames >= 1) ? 1u : frames >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(frames);
    rampFrames_.store(whole, std::memory_order_relaxed);
}

void MixerNode::allocateRenderResources(std::uint32_t maximumFrames) {
    AudioNode::allocateRenderResources(maximumFrames);
    updateRampFrames();
    hasRendered_ = false;
    rampLength_ = rampDone_ = 0;
    rateInputs_.clear();
    if (!converts_ || maximumFrames == 0) return;
    const double outputRate = outputFormat(0).sampleRate();
    const std::uint32_t inputs = AudioNode::numberOfInputs();
    rateInputs_.resize(inputs);
    for (AudioNodeBus bus = 0; bus < inputs; ++bus) {
        const AudioFormat format = inputFormat(bus);
        const double ratio = outputRate / format.sampleRate();
        if (format.isEmpty() || !(outputRate > 0) || ratio == 1.0 || !src_is_valid_ratio(ratio)) continue;
        auto input = std::make_unique<RateInput>(std::min(format.channelCount(), AudioBufferList::kMaxBuffers), ratio,
                                                 maximumFrames);
        if (input->state) rateInputs_[bus] = std::move(input);
    }
}

void MixerNode::deallocateRenderResources() {
    rateInputs_.clear();
    AudioNode::deallocateRenderResources();
}

const AudioBufferList* MixerNode::readConverted(RateInput& input, AudioNodeBus bus, const AudioTimeStamp& timeStamp,
                                                std::uint32_t frames, const RenderPull& pull,
                                                const AudioNode*& source) noexcept {
    const std::uint32_t channels = input.channels;
    if (!input.started) {
        input.started = true;
        input.sampleTime = std::floor(timeStamp.sampleTime / input.ratio);
    }
    std::uint32_t produced = 0;
    // Each pass converts what is pending or pulls more; a converter that takes and gives nothing
    // ends the cycle in silence rather than spinning.
    for (int pass = 0; produced < frames && pass < 64; ++pass) {
        if (input.pending == 0) {
            const double needed = std::ceil(static_cast<double>(frames - produced) / input.ratio);
            const auto want = static_cast<std::uint32_t>(std::clamp(needed, 1.0, static_cast<double>(input.chunk)));
            AudioTimeStamp stamp = timeStamp;
            stamp.sampleTime = input.sampleTime;
            stamp.flags |= TimeStampFlag::SampleTimeValid;
            RenderActionFlags flags = 0;
            const AudioBufferList* list = pull.read(flags, stamp, want, bus, source);
            const bool silent = !list || (flags & RenderAction::OutputIsSilence) || list->numberBuffers == 0;
            float* in = input.in.data();
            for (std::uint32_t c = 0; c < channels; ++c) {
                // A mono input feeds every channel; channels the input lacks stay silent.
                const float* from = nullptr;
                if (!silent && (list->numberBuffers == 1 || c < list->numberBuffers)) {
                    from = list->channel(list->numberBuffers == 1 ? 0 : c);
                }
                for (std::uint32_t i = 0; i < want; ++i) in[std::size_t{i} * channels + c] = from ? from[i] : 0.0f;
            }
            input.pending = want;
            input.pendingOffset = 0;
            input.sampleTime += want;
        }
        SRC_DATA data{};
        data.data_in = input.in.data() + input.pendingOffset * channels;
        data.input_frames = static_cast<long>(input.pending);
        data.data_out = input.out.data() + std::size_t{produced} * channels;
        data.output_frames = static_cast<long>(frames - produced);
        data.src_ratio = input.ratio;
        if (src_process(input.state, &data) != 0) break;
        input.pending -= static_cast<std::size_t>(data.input_frames_used);
        input.pendingOffset += static_cast<std::size_t>(data.input_frames_used);
        produced += static_cast<std::uint32_t>(data.output_frames_gen);
    }
    if (produced == 0) return nullptr;
    const std::uint32_t stride = input.chunk;
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* line = input.planar.data() + std::size_t{c} * stride;
        for (std::uint32_t i = 0; i < produced; ++i) line[i] = input.out[std::size_t{i} * channels + c];
        std::fill(line + produced, line + frames, 0.0f);
        input.list.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
    }
    return &input.list;
}

float MixerNode::rampGain(std::uint32_t step) const noexcept {
    if (step >= rampLength_) return rampTarget_;
    // An S-curve (3u² − 2u³): flat at both ends, so the glide adds no corner to the output.
    const float u = static_cast<float>(step) / static_cast<float>(rampLength_);
    return rampFrom_ + (rampTarget_ - rampFrom_) * (u * u * (3.0f - 2.0f * u));
}

OSStatus MixerNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                           AudioNodeBus, AudioBufferList& output, const RenderPull& pull) {
    const std::uint32_t outputChannels = output.numberBuffers;
    if (outputChannels == 0) return RenderStatus::NoErr;

    const float volume = renderGain(outputVolume(), 1.0f);
    if (!hasRendered_) {
        hasRendered_ = true;
        renderedGain_ = rampTarget_ = volume;
        rampLength_ = rampDone_ = 0;
    } else if (volume != rampTarget_) {
        // A new volume: glide from the gain rendered last (mid-glide too) when a ramp is set.
        rampFrom_ = renderedGain_;
        rampTarget_ = volume;
        rampLength_ = rampFrames_.load(std::memory_order_relaxed);
        rampDone_ = 0;
        if (rampLength_ == 0) renderedGain_ = volume;
    }
    // While gliding the inputs are summed at unity and the sum scaled frame by frame.
    const bool gliding = rampDone_ < rampLength_;
    Mix mix(output, frames, gliding ? 1.0f : volume);
    const std::uint32_t inputs = AudioNode::numberOfInputs();
    const GraphRenderer::InputReader reader(pull, timeStamp, frames);
    for (AudioNodeBus bus = 0; bus < inputs;) {
        if (bus < rateInputs_.size() && rateInputs_[bus]) [[unlikely]] {
            const AudioNode* source = nullptr;
            const AudioBufferList* input = readConverted(*rateInputs_[bus], bus, timeStamp, frames, pull, source);
            ++bus;
            if (input) mix.add(*input, source);
            continue;
        }
        if (!converts_ && reader.directAt(bus)) {
            bus = reader.readDirect(bus, inputs, [&mix](const AudioBufferList& input, const AudioNode& source,
                                                        graph::MixGains& kept) { mix.add(input, source, kept); });
            continue;
        }
        // The source's own channels, without a copy.
        RenderActionFlags inputFlags = 0;
        const AudioNode* source = nullptr;
        graph::MixGains* kept = nullptr;
        const AudioBufferList* input = reader.read(bus++, inputFlags, source, kept);
        if (!input || (inputFlags & RenderAction::OutputIsSilence) || input->numberBuffers == 0) continue;
        if (source && kept) {
            mix.add(*input, *source, *kept);
        } else {
            mix.add(*input, source);
        }
    }
    for (std::uint32_t c = 0; c < outputChannels; ++c) {
        if (!(mix.written & (std::uint64_t{1} << c))) std::memset(output.channel(c), 0, frames * sizeof(float));
    }
    if (gliding) {
        const std::uint32_t ramped = std::min(frames, rampLength_ - rampDone_);
        for (std::uint32_t c = 0; c < outputChannels; ++c) {
            if (!(mix.written & (std::uint64_t{1} << c))) continue;
            float* samples = output.channel(c);
            for (std::uint32_t i = 0; i < frames; ++i) samples[i] *= i < ramped ? rampGain(rampDone_ + i + 1) : rampTarget_;
        }
        rampDone_ += ramped;
        renderedGain_ = rampGain(rampDone_);
    }
    if (mix.written == 0) flags |= RenderAction::OutputIsSilence;
    return RenderStatus::NoErr;
}

} // namespace platform
