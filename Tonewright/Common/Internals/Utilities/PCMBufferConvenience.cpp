/*
 * Builds reversed, normalized, faded or partly copied PCM buffers, and reverses or fades a buffer
 * in place. The float operations reach samples through channelOf, so one loop serves both
 * interleaved and separate channels. Both fades pass canFade and then run fadeInto, which asks a
 * FadeGain frame by frame whether to keep or scale. Normalizing takes its scale from blockPeak,
 * which rounds the result of peak down to a block start. The functions that make a range copy
 * allocate a buffer and let copy append to it. New buffers get their frame length once their
 * samples are written.
 */
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace tw {

namespace {

using platform::PCMBuffer;
using RampType = TWSettings::RampType;

constexpr const char* kConvenienceFile = "PCMBufferConvenience.cpp";

/// Channel c's samples and the distance between two of its frames.
struct Channel {
    float* samples;
    std::size_t stride;
};

Channel channelOf(const PCMBuffer& buffer, std::uint32_t c) {
    float* const* data = buffer.floatChannelData();
    // Interleaved channels share one block, so channel c starts c samples in and its next frame
    // lies a whole stride further on.
    if (buffer.format().isInterleaved()) return {data[0] + c, buffer.stride()};
    return {data[c], 1};
}

void log(const char* text, const char* function) {
    TWLog(text, TWLogOptions{.file = kConvenienceFile, .function = function});
}

/// The fade's gain for one frame, stepped once per frame.
class FadeGain {
public:
    FadeGain(double rate, std::uint32_t frames, double inTime, double outTime, RampType inType, RampType outType)
        : inType_(inType), outType_(outType), inTime_(inTime), outTime_(outTime), inFrames_(rate * inTime),
          outFrames_(rate * outTime) {
        const double t = 1 / rate;
        // The exponential curve multiplies its gain, so it needs a start above 0 or it would stay
        // at 0.
        gain_ = inTime <= 0 ? 1 : (inType == RampType::linear ? 0 : 0.01);
        // At 1000 frames per second a fade-in of 0.1 s has 100 frames: the linear step is 0.01,
        // and the exponential factor is the 100th root of 100, which takes 0.01 to 1 in 100 steps.
        if (inTime > 0) inStep_ = inType == RampType::linear ? t / inTime : std::exp(t * kLnHundred / inTime);
        if (outTime > 0) outStep_ = outType == RampType::linear ? t / outTime : std::exp(t * kLnOutEnd / outTime);
        const double length = frames;
        // The cap is applied while the number is still a double, so a very long duration cannot
        // overflow the conversion to an integer.
        inEnd_ = inTime > 0 ? static_cast<std::int64_t>(std::min(std::trunc(inFrames_), length)) : 0;
        // The last frame before the fade-out: 1000 frames with 100 fade-out frames give 900, so
        // frames 901 to 999 are faded. A fade-out longer than the buffer is held at -1, which
        // makes frame 0 the first faded one.
        outStart_ = static_cast<std::int64_t>(std::max(std::trunc(length - outFrames_), -1.0));
    }

    /// Frames from `i` on that are in neither fade keep their samples: the end of that run, or
    /// `i` itself when frame `i` is faded.
    std::int64_t keptUntil(std::int64_t i, std::int64_t frames) const {
        if ((inTime_ > 0 && i < inEnd_) || (outTime_ > 0 && i > outStart_)) return i;
        // An unfaded frame is at or before outStart_, so the end returned is beyond i and the
        // caller's loop moves forward.
        return outTime_ > 0 ? std::min(frames, outStart_ + 1) : frames;
    }
    // Puts the gain back to exactly 1 after rounding or a fractional fade-in length left it
    // slightly off, so that a stepped fade-out starts from 1.
    void keep() { gain_ = 1; }

    double next(std::int64_t i) {
        // Where the two fades overlap, the fade-in takes the frame.
        if (inTime_ > 0 && i < inEnd_) {
            // Counts from i + 1, so that a fade-in of 100 frames runs from 0.01 at its first frame
            // to 1 at its last.
            const double x = std::min(1.0, static_cast<double>(i + 1) / inFrames_);
            switch (inType_) {
            case RampType::linear: gain_ += inStep_; break;
            case RampType::exponential: gain_ *= inStep_; break;
            case RampType::logarithmic: gain_ = std::sin(x * std::numbers::pi / 2); break;
            case RampType::sCurve: gain_ = (1 - std::cos(x * std::numbers::pi)) / 2; break;
            }
        } else if (outTime_ > 0 && i > outStart_) {
            const double x = std::min(1.0, static_cast<double>(i - outStart_) / outFrames_);
            switch (outType_) {
            case RampType::linear: gain_ -= outStep_; break;
            case RampType::exponential: gain_ *= outStep_; break;
            // Falls slowly, then steeply: 0.99 near x = 0, 0.9 at x = 0.5 and 0 at x = 1.
            case RampType::logarithmic: gain_ = 1 - std::pow(0.1, 2 * (1 - x)); break;
            case RampType::sCurve: gain_ = (1 + std::cos(x * std::numbers::pi)) / 2; break;
            }
        } else {
            gain_ = 1;
        }
        // Repeated steps gather rounding error, which could carry a linear gain a little past 1 or
        // below 0.
        gain_ = std::clamp(gain_, 0.0, 1.0);
        return gain_;
    }

private:
    // ln 100 and ln 0.0016: an exponential fade-in climbs from 0.01 to 1, a fade-out falls to 0.0016.
    static constexpr double kLnHundred = 4.605170185988092;
    static constexpr double kLnOutEnd = -6.437751649736401;

    RampType inType_;
    RampType outType_;
    double inTime_;
    double outTime_;
    double inFrames_;
    double outFrames_;
    double gain_ = 1;
    double inStep_ = 1;
    double outStep_ = 1;
    std::int64_t inEnd_ = 0;
    std::int64_t outStart_ = 0;
};

} // namespace

std::shared_ptr<PCMBuffer> reverse(const PCMBuffer& buffer) {
    auto result = PCMBuffer::make(buffer.format(), buffer.frameCapacity());
    if (!result) return nullptr;
    const std::uint32_t frames = buffer.frameLength();
    if (result->floatChannelData() != nullptr) {
        const bool hasSource = buffer.floatChannelData() != nullptr;
        for (std::uint32_t c = 0; c < buffer.format().channelCount(); ++c) {
            const Channel to = channelOf(*result, c);
            if (!hasSource) {
                for (std::uint32_t i = 0; i < frames; ++i) to.samples[i * to.stride] = 0;
                continue;
            }
            const Channel from = channelOf(buffer, c);
            if (to.stride == 1) {
                // Both buffers have the same format, so a target stride of 1 means the source
                // samples are contiguous as well.
                std::reverse_copy(from.samples, from.samples + frames, to.samples);
                continue;
            }
            for (std::uint32_t i = 0; i < frames; ++i) {
                // With 4 frames, target frame 0 reads source frame 3. The subtraction cannot wrap,
                // because the loop body does not run for 0 frames.
                to.samples[i * to.stride] = from.samples[(frames - 1 - i) * from.stride];
            }
        }
    }
    result->setFrameLength(frames);
    return result;
}

std::shared_ptr<PCMBuffer> normalize(const std::shared_ptr<PCMBuffer>& buffer) {
    if (buffer->floatChannelData() == nullptr) return buffer;
    const auto found = blockPeak(*buffer);
    // The negated comparison also rejects NaN. The samples' own peak is finite, so a non-finite
    // amplitude can only come from a floor set through Peak::setMin.
    if (!found || !(found->amplitude > 0.000001f) || !std::isfinite(found->amplitude)) {
        log("Failed getting peak amplitude, returning original buffer", "normalize()");
        // The caller receives the same object and not a copy, so writing to the result would
        // change the source.
        return buffer;
    }
    auto result = PCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!result) return nullptr;
    const std::uint32_t frames = buffer->frameLength();
    // A peak of 0.25 gives a scale of 4.
    const float scale = 1 / found->amplitude;
    for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
        const Channel from = channelOf(*buffer, c);
        const Channel to = channelOf(*result, c);
        for (std::uint32_t i = 0; i < frames; ++i) to.samples[i * to.stride] = scale * from.samples[i * from.stride];
    }
    result->setFrameLength(frames);
    return result;
}

namespace {

// The fade of `from`'s frames written to `to` (the same buffer: in place, unfaded frames left).
void fadeInto(const PCMBuffer& from, PCMBuffer& to, double inTime, double outTime, RampType inRampType,
              RampType outRampType) {
    const bool inPlace = &from == &to;
    const std::uint32_t frames = from.frameLength();
    const std::uint32_t channels = from.format().channelCount();
    FadeGain gain(from.format().sampleRate(), frames, inTime, outTime, inRampType, outRampType);
    std::vector<Channel> source(channels);
    std::vector<Channel> target(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        source[c] = channelOf(from, c);
        target[c] = channelOf(to, c);
    }
    const std::size_t stride = from.stride();
    for (std::int64_t i = 0; i < frames;) {
        // Keeps whole unfaded runs out of the per-sample loop; an end equal to i means that this
        // frame is faded.
        if (const std::int64_t end = gain.keptUntil(i, frames); end > i) {
            // Unfaded frames are copied as they are (an interleaved buffer's channels at once).
            const auto first = static_cast<std::size_t>(i) * stride;
            const auto count = static_cast<std::size_t>(end - i) * stride;
            if (inPlace) {
                // already there
            } else if (stride == 1) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    std::copy_n(source[c].samples + first, count, target[c].samples + first);
                }
            } else {
                // Here first and count are in samples over all channels, so starting from channel
                // 0 moves every channel together.
                std::copy_n(source[0].samples + first, count, target[0].samples + first);
            }
            gain.keep();
            i = end;
            continue;
        }
        // Drawn once per frame, outside the channel loop: next advances the gain, so a call per
        // channel would speed up the fade and give the channels different gains.
        const double g = gain.next(i);
        const auto at = static_cast<std::size_t>(i);
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Each sample is read before its own place is written and is not read again, which is
            // what allows source and target to be one buffer.
            target[c].samples[at * target[c].stride] = static_cast<float>(source[c].samples[at * source[c].stride] * g);
        }
        ++i;
    }
    to.setFrameLength(frames);
}

bool canFade(const PCMBuffer& buffer, double inTime, double outTime) {
    // One positive duration is enough, and the other may be 0 or negative, which switches that
    // fade off. The finite checks still reject a NaN or infinite partner.
    return buffer.floatChannelData() != nullptr && (inTime > 0 || outTime > 0) && std::isfinite(inTime) &&
           std::isfinite(outTime);
}

} // namespace

std::shared_ptr<PCMBuffer> fade(const std::shared_ptr<PCMBuffer>& buffer, double inTime, double outTime,
                                RampType inRampType, RampType outRampType) {
    if (!canFade(*buffer, inTime, outTime)) {
        log("Error fading buffer, returning original...", "fade(inTime:outTime:inRampType:outRampType:)");
        return buffer;
    }
    auto result = PCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!result) return nullptr;
    fadeInto(*buffer, *result, inTime, outTime, inRampType, outRampType);
    return result;
}

bool fadeInPlace(PCMBuffer& buffer, double inTime, double outTime, RampType inRampType, RampType outRampType) {
    if (!canFade(buffer, inTime, outTime)) return false;
    // Passing the buffer twice is how fadeInto recognises, by address, that unfaded frames need no
    // copying.
    fadeInto(buffer, buffer, inTime, outTime, inRampType, outRampType);
    return true;
}

void reverseInPlace(PCMBuffer& buffer) {
    if (buffer.floatChannelData() == nullptr) return;
    const std::uint32_t frames = buffer.frameLength();
    for (std::uint32_t c = 0; c < buffer.format().channelCount(); ++c) {
        const Channel channel = channelOf(buffer, c);
        // j stays one past the right-hand frame, so 0 frames cause no wrap. With 5 frames it swaps
        // 0 with 4 and 1 with 3, then stops at the middle.
        for (std::uint32_t i = 0, j = frames; i + 1 < j; ++i, --j) {
            std::swap(channel.samples[i * channel.stride], channel.samples[(j - 1) * channel.stride]);
        }
    }
}

std::optional<Peak> blockPeak(const PCMBuffer& buffer) {
    // Read once, so that the comparison and the reported amplitude use the same level even if
    // another thread calls Peak::setMin meanwhile.
    const float floor = Peak::min();
    const auto found = peak(buffer);
    if (!found) return std::nullopt;
    Peak result;
    result.amplitude = floor;
    result.framePosition = 0;
    result.time = 0;
    if (found->amplitude > floor) {
        result.amplitude = found->amplitude;
        // Integer division rounds down to the block start: frame 1300 / 512 is 2, giving 1024. As
        // peak returns the first loudest frame, this is also the first block that holds it.
        result.framePosition = found->framePosition / kPeakBlockFrames * kPeakBlockFrames;
        result.time = static_cast<double>(result.framePosition) / buffer.format().sampleRate();
    }
    return result;
}

double peakTime(const PCMBuffer& buffer) {
    const auto found = blockPeak(buffer);
    // A peak within the first block gives 0 as well, so a caller that must tell this from no peak
    // needs blockPeak.
    return found ? found->time : 0;
}

std::uint32_t copy(PCMBuffer& receiver, const PCMBuffer& source, std::uint32_t readOffset, std::uint32_t frames) {
    constexpr const char* kFunction = "copy(from:readOffset:frames:)";
    if (receiver.frameLength() == receiver.frameCapacity()) {
        log("AVAudioBuffer copy(from) - no capacity!", kFunction);
        return 0;
    }
    if (!(receiver.format() == source.format())) {
        log("AVAudioBuffer copy(from) - formats must match!", kFunction);
        return 0;
    }
    if (frames == 0) frames = source.frameLength();
    // Without the test, an offset past the end would wrap the unsigned subtraction to a huge
    // count.
    const std::uint32_t available = readOffset <= source.frameLength() ? source.frameLength() - readOffset : 0;
    // With 1000 source frames, offset 900, frames 0 and room for 64, the candidates are 100, 64
    // and 1000, so 64 are copied.
    const std::uint32_t n =
        std::min({available, receiver.frameCapacity() - receiver.frameLength(), frames});
    if (n == 0) {
        log("AVAudioBuffer copy(from) - No frames to copy!", kFunction);
        return 0;
    }
    if (source.floatChannelData() == nullptr && source.int16ChannelData() == nullptr &&
        source.int32ChannelData() == nullptr) {
        return 0;
    }
    // The size of one frame within one of the list's buffers: 4-byte samples at a stride of 2 take
    // 8 bytes.
    const std::size_t bytesPerFrame = std::size_t{source.format().bytesPerSample()} * source.stride();
    const platform::AudioBufferList* from = source.audioBufferList();
    platform::AudioBufferList* to = receiver.mutableAudioBufferList();
    for (std::uint32_t b = 0; b < from->numberBuffers && b < to->numberBuffers; ++b) {
        std::memcpy(static_cast<char*>(to->buffers[b].data) + receiver.frameLength() * bytesPerFrame,
                    static_cast<const char*>(from->buffers[b].data) + readOffset * bytesPerFrame, n * bytesPerFrame);
    }
    // Changed only after the loop, because the old length is the write offset for each buffer.
    receiver.setFrameLength(receiver.frameLength() + n);
    return n;
}

std::shared_ptr<PCMBuffer> copyFrom(const PCMBuffer& buffer, std::uint32_t startSample) {
    if (startSample >= buffer.frameLength()) return nullptr;
    auto result = PCMBuffer::make(buffer.format(), buffer.frameLength() - startSample);
    // The 0 asks for all remaining frames, and the capacity was chosen to hold exactly those.
    if (!result || copy(*result, buffer, startSample, 0) == 0) return nullptr;
    return result;
}

std::shared_ptr<PCMBuffer> copyTo(const PCMBuffer& buffer, std::uint32_t count) {
    auto result = PCMBuffer::make(buffer.format(), count);
    // A minimum of 0, which copy reads as all frames, still yields nothing: an empty source has
    // none available and a capacity of 0 has no room.
    if (!result || copy(*result, buffer, 0, std::min(buffer.frameLength(), count)) == 0) return nullptr;
    return result;
}

} // namespace tw
