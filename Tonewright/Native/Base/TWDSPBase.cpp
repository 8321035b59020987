#include "Tonewright/Native/Base/TWDSPBase.hpp"

#include <cmath>

#include "Tonewright/Native/Base/RenderEventDispatch.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

void TWDSPBase::processWithEvents(const platform::AudioTimeStamp* timestamp, std::uint32_t frameCount,
                                  const platform::RenderEvent* events) noexcept {
    now = static_cast<std::int64_t>(timestamp->sampleTime);
    if (frameCount == 0) return;
    std::uint32_t framesRemaining = frameCount;
    const platform::RenderEvent* event = events;
    while (framesRemaining > 0) {
        if (event == nullptr) {
            process(framesRemaining, frameCount - framesRemaining);
            return;
        }
        const std::int64_t ahead = event->head.eventSampleTime - now;
        // A late event never stretches a segment past the buffer.
        const auto segment = static_cast<std::uint32_t>(
            ahead <= 0 ? 0 : (ahead > std::int64_t{framesRemaining} ? std::int64_t{framesRemaining} : ahead));
        if (segment > 0) {
            process(segment, frameCount - framesRemaining);
            framesRemaining -= segment;
            now += segment;
        }
        handleOneEvent(event);
        event = event->head.next;
        while (event != nullptr && event->head.eventSampleTime <= now) {
            handleOneEvent(event);
            event = event->head.next;
        }
    }
}

void TWDSPBase::handleOneEvent(const platform::RenderEvent* event) noexcept { tw::dispatchRenderEvent(*this, event); }

TWModuleDSPBase::~TWModuleDSPBase() {
    unbindWaveTable();
    if (newestTable_ != nullptr) sp_ftbl_destroy(&newestTable_);
    if (sp != nullptr) sp_destroy(&sp);
}

void TWModuleDSPBase::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        const std::uint32_t frame = bufferOffset + i;
        for (std::int32_t c = 0; c < channelCount; ++c) {
            const auto channel = static_cast<std::uint32_t>(c);
            if (outBufferList == nullptr || channel >= outBufferList->numberBuffers) break;
            // Generators have no input list; they read silence.
            float silence = 0;
            float* in = (inBufferList != nullptr && channel < inBufferList->numberBuffers)
                            ? inBufferList->channel(channel) + frame
                            : &silence;
            float* out = outBufferList->channel(channel) + frame;
            if (started.load(std::memory_order_relaxed)) {
                processSample(c, in, out);
            } else {
                *out = *in;
            }
        }
    }
}

void TWModuleDSPBase::processSample(std::int32_t /*channel*/, float* in, float* out) { *out = *in; }

void TWModuleDSPBase::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    if (sp != nullptr) sp_destroy(&sp);
    sp_create(&sp);
    sp->sampleRate = static_cast<std::int32_t>(rate);
    sp->channelCount = channels;
}

void TWModuleDSPBase::setupWaveTable(std::uint32_t size) {
    constexpr std::uint32_t largest = 1U << 24;
    if (sp == nullptr || size == 0 || size > largest) return;
    if (newestTable_ != nullptr && newestTable_ != boundTable_) sp_ftbl_destroy(&newestTable_);
    sp_ftbl_create(sp, &newestTable_, size);
}

void TWModuleDSPBase::setWaveTableValue(std::uint32_t index, float value) {
    if (newestTable_ == nullptr || index >= newestTable_->size || !std::isfinite(value)) return;
    newestTable_->table[index] = value;
}

sp_ftbl* TWModuleDSPBase::bindWaveTable() {
    if (boundTable_ != nullptr && boundTable_ != newestTable_) sp_ftbl_destroy(&boundTable_);
    boundTable_ = newestTable_;
    // A table made at another rate steps by this context's rate.
    if (boundTable_ != nullptr && sp != nullptr)
        boundTable_->phaseFactor = 16777216.0F / static_cast<float>(sp->sampleRate);
    return boundTable_;
}

void TWModuleDSPBase::unbindWaveTable() {
    if (boundTable_ != nullptr && boundTable_ != newestTable_) sp_ftbl_destroy(&boundTable_);
    boundTable_ = nullptr;
}
