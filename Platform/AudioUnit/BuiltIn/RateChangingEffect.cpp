/*
 * Feeds a unit that takes in input at a different rate from its output, and runs the render cycle
 * around it. Each cycle hands the input stage its pull block, then either copies input straight
 * through while bypassed or lets the derived unit render, pulling as many frames as it needs.
 * Pulls drain the ring of frames fetched early before asking upstream for more, so the stream
 * keeps its order.
 */
#include "Platform/AudioUnit/BuiltIn/RateChangingEffect.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"

namespace platform {

// MARK: Input

void RateChangingInput::prepare(std::uint32_t channels, std::uint32_t maximumChunk, std::uint32_t ahead) {
    channels_ = channels;
    // A chunk of at least 1 keeps the loop in pullFresh advancing. A ring of 0 frames works: held_
    // stays 0, and pullAhead and putBack return before any modulo by capacity_.
    chunk_ = std::max<std::uint32_t>(1, maximumChunk);
    capacity_ = ahead;
    ahead_.assign(std::size_t{channels} * ahead, 0.0f);
    restart();
}

// Only the first cycle after a restart sets the input time. Later cycles just replace the block,
// because pullFresh advances the time by the frames pulled, which need not match the output's
// count.
void RateChangingInput::beginCycle(const RenderPullInputBlock* block, const AudioTimeStamp& cycleTime) noexcept {
    block_ = block;
    if (!started_) {
        sampleTime_ = cycleTime.sampleTime;
        started_ = true;
    }
}

OSStatus RateChangingInput::pull(float* const* destination, std::uint32_t frames) noexcept {
    std::uint32_t done = 0;
    while (held_ > 0 && done < frames) {
        // Each copy stops at the ring's physical end. With capacity 8, head 6, held 4 and 5 frames
        // wanted, it copies 2, wraps to 0, copies 2 more and leaves 1 for pullFresh.
        const std::uint32_t count = std::min({held_, frames - done, capacity_ - head_});
        for (std::uint32_t c = 0; c < channels_; ++c) {
            std::memcpy(destination[c] + done, aheadLine(c) + head_, count * sizeof(float));
        }
        head_ = (head_ + count) % capacity_;
        held_ -= count;
        done += count;
    }
    if (done == frames) return AudioUnitStatus::NoErr;
    for (std::uint32_t c = 0; c < channels_; ++c) parts_[c] = destination[c] + done;
    return pullFresh(parts_, frames - done);
}

void RateChangingInput::pullAhead(std::uint32_t frames) noexcept {
    frames = std::min(frames, capacity_ - held_);
    if (frames == 0) return;
    // One render of the branch, not two at the ring's end: the held frames move to its start first.
    if (head_ + held_ + frames > capacity_) {
        // Rotating the whole line also joins held frames that had wrapped: with capacity 8, head
        // 6, held 3 and 4 more wanted, the held ones land at 0 to 2 and the new ones at 3 to 6.
        for (std::uint32_t c = 0; c < channels_; ++c) {
            float* line = aheadLine(c);
            std::rotate(line, line + head_, line + capacity_);
        }
        head_ = 0;
    }
    for (std::uint32_t c = 0; c < channels_; ++c) parts_[c] = aheadLine(c) + head_ + held_;
    // The status is dropped here: a failed chunk sits in the ring as silence and counts as held.
    pullFresh(parts_, frames);
    held_ += frames;
}

void RateChangingInput::putBack(const float* const* source, std::uint32_t frames) noexcept {
    frames = std::min(frames, capacity_ - held_);
    if (frames == 0) return;
    // Adding capacity_ first keeps the unsigned subtraction from wrapping: capacity 8, head 1 and
    // 3 frames give head 6, and the copy fills 6, 7, then 0.
    head_ = (head_ + capacity_ - frames) % capacity_;
    held_ += frames;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t at = (head_ + done) % capacity_;
        const std::uint32_t count = std::min(frames - done, capacity_ - at);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            std::memcpy(aheadLine(c) + at, source[c] + done, count * sizeof(float));
        }
        done += count;
    }
}

OSStatus RateChangingInput::pullFresh(float* const* destination, std::uint32_t frames) noexcept {
    OSStatus failure = AudioUnitStatus::NoErr;
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t count = std::min(chunk_, frames - done);
        AudioBufferList list;
        list.numberBuffers = channels_;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            list.buffers[c] = {1, count * static_cast<std::uint32_t>(sizeof(float)), destination[c] + done};
        }
        AudioTimeStamp time;
        time.sampleTime = sampleTime_;
        time.flags = TimeStampFlag::SampleTimeValid;
        RenderActionFlags flags = 0;
        const OSStatus status =
            block_ && *block_ ? (*block_)(flags, time, count, 0, list) : AudioUnitStatus::NoConnection;
        if (status != AudioUnitStatus::NoErr) {
            // A later good chunk does not erase an earlier failure, and the time below advances
            // either way, so the chunks after a failed one keep their place in the stream.
            if (status != AudioUnitStatus::NoConnection) failure = status;
            for (std::uint32_t c = 0; c < channels_; ++c) std::memset(destination[c] + done, 0, count * sizeof(float));
        } else {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                float* samples = destination[c] + done;
                for (std::uint32_t i = 0; i < count; ++i) samples[i] = EffectLineLimits::boundedInput(samples[i]);
            }
        }
        sampleTime_ += count;
        done += count;
    }
    return failure;
}

// MARK: Unit

void RateChangingEffectUnit::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) {
    // The range test is negated so that a NaN rate is refused too.
    if (!(sampleRate > 0 && sampleRate <= EffectLineLimits::kHighestRate) || channels == 0 || channels > AudioBufferList::kMaxBuffers) {
        throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    }
    channels_ = channels;
    maximumFrames_ = maximumFrames;
    outputStorage_.assign(std::size_t{channels + 1} * maximumFrames, 0.0f);
    outputs_.assign(channels, nullptr);
    // The derived unit is sized first, so inputAhead, which is not given the rate, can answer from
    // what was stored here.
    prepareRateChange(sampleRate, channels, maximumFrames);
    input_.prepare(channels, maximumFrames, inputAhead(maximumFrames));
}

void RateChangingEffectUnit::clearState() noexcept {
    input_.restart();
    wasBypassed_ = false;
    tailDone_ = false;
    // outputs_ is empty until prepare has run, so an earlier clear does not reach derived state
    // that has no size yet.
    if (!outputs_.empty()) clearRateChange();
}

InternalRenderBlock RateChangingEffectUnit::internalRenderBlock() const {
    auto* self = const_cast<RateChangingEffectUnit*>(this);
    return [self](RenderActionFlags&, const AudioTimeStamp& timestamp, std::uint32_t frames, AudioNodeBus,
                  AudioBufferList& output, const RenderEvent*, const RenderPullInputBlock& pull) -> OSStatus {
        if (!self->renderResourcesAllocated() || self->outputs_.empty()) return AudioUnitStatus::Uninitialized;
        if (output.numberBuffers > AudioBufferList::kMaxBuffers || frames > self->maximumFrames_) {
            return AudioUnitStatus::ParamError;
        }
        const std::uint32_t stride = self->maximumFrames_;
        const std::uint32_t channels = self->channels_;
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            if (!output.buffers[c].data) {
                // Extra buffers share the one stride past the channels: with 2 channels and a
                // maximum of 512 frames, buffers 2 and 3 both start at 1024.
                output.buffers[c].data = self->outputStorage_.data() + std::size_t{std::min(c, channels)} * stride;
            }
            output.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
        }
        // The unit renders every channel of its own; extra output buffers stay silent, missing ones
        // render into spare storage.
        for (std::uint32_t c = 0; c < channels; ++c) {
            self->outputs_[c] = c < output.numberBuffers ? static_cast<float*>(output.buffers[c].data)
                                                         : self->outputStorage_.data() + std::size_t{c} * stride;
        }
        for (std::uint32_t c = channels; c < output.numberBuffers; ++c) {
            std::memset(output.buffers[c].data, 0, frames * sizeof(float));
        }
        // An empty cycle ends here, so it neither sets the input time nor moves the bypass state
        // on.
        if (frames == 0) return AudioUnitStatus::NoErr;

        self->input_.beginCycle(&pull, timestamp);
        const bool bypass = self->shouldBypassEffect();
        // tailDone_ latches: once set, holdsSound is not asked again until the request is
        // withdrawn.
        if (!self->bypassAfterTail()) {
            self->tailDone_ = false;
        } else if (!bypass && !self->tailDone_ && !self->holdsSound()) {
            self->tailDone_ = true;
        }
        if (bypass || self->tailDone_) {
            // After the tail every frame pulled ahead is silence: nothing to hand back.
            if (!self->wasBypassed_ && !self->tailDone_) self->beginBypass(self->input_);
            self->wasBypassed_ = true;
            self->input_.pull(self->outputs_.data(), frames);
            return AudioUnitStatus::NoErr;
        }
        if (self->wasBypassed_) {
            self->wasBypassed_ = false;
            // Only the derived unit's state is cleared; the input keeps its running time and its
            // ring.
            self->clearRateChange();
        }
        self->renderRateChange(self->input_, self->outputs_.data(), frames);
        return AudioUnitStatus::NoErr;
    };
}

} // namespace platform
