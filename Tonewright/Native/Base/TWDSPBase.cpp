/*
 * Renders a host buffer in segments cut at its render events, and manages the module context and
 * wave tables of module kernels. processWithEvents takes the sample time, renderSegments
 * alternates rendering with event handling, and the stop countdown falls afterwards. Each
 * wave-table slot has a newest and a bound pointer that may name the same table, so the methods
 * compare them before freeing one.
 */
#include "Tonewright/Native/Base/TWDSPBase.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/Base/RenderEventDispatch.hpp"
#include "Tonewright/Native/Base/TWIntegerConversion.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

void TWDSPBase::processWithEvents(const platform::AudioTimeStamp* timestamp, std::uint32_t frameCount,
                                  const platform::RenderEvent* events) noexcept {
    now = static_cast<std::int64_t>(timestamp->sampleTime);
    if (frameCount == 0) return;
    renderSegments(frameCount, events);
    std::int64_t pending = stopCountdown.load(std::memory_order_relaxed);
    if (pending > 0) {
        // With 100 frames pending, a buffer of 512 leaves 0, not −412. The strong form matters
        // because there is no retry: a spurious failure would leave this buffer uncounted.
        stopCountdown.compare_exchange_strong(pending, std::max<std::int64_t>(0, pending - frameCount),
                                              std::memory_order_relaxed);
    }
}

void TWDSPBase::renderSegments(std::uint32_t frameCount, const platform::RenderEvent* events) noexcept {
    std::uint32_t framesRemaining = frameCount;
    const platform::RenderEvent* event = events;
    while (framesRemaining > 0) {
        if (event == nullptr) {
            process(framesRemaining, frameCount - framesRemaining);
            return;
        }
        // With now = 1000 and 512 frames, an event at 1100 gives process(100, 0), the event, then
        // process(412, 100). An event at 900 gives a segment of 0 and is handled at once.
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
        // The outer loop alone would handle simultaneous events only while frames remain. Of two
        // events at 1512, the end of the buffer in that example, it would miss the second.
        while (event != nullptr && event->head.eventSampleTime <= now) {
            handleOneEvent(event);
            event = event->head.next;
        }
    }
}

void TWDSPBase::handleOneEvent(const platform::RenderEvent* event) noexcept { tw::dispatchRenderEvent(*this, event); }

TWModuleDSPBase::~TWModuleDSPBase() {
    for (std::uint32_t slot = 0; slot < waveTableSlots; ++slot) {
        unbindWaveTable(slot);
        if (newestTables_[slot] != nullptr) sp_ftbl_destroy(&newestTables_[slot]);
    }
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
            // Asked again for every sample, so a start or stop from the control thread can take
            // hold within a buffer.
            if (running()) {
                processSample(c, in, out);
            } else {
                *out = *in;
            }
        }
    }
}

void TWModuleDSPBase::processSample(std::int32_t /*channel*/, float* in, float* out) { *out = *in; }

// Wave tables are kept when the context is replaced; bindWaveTable then sets the phase factor for
// the new rate.
void TWModuleDSPBase::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    if (sp != nullptr) sp_destroy(&sp);
    sp_create(&sp);
    sp->sampleRate = tw::contextSampleRate(rate);
    sp->channelCount = channels;
}

void TWModuleDSPBase::setupWaveTable(std::uint32_t size, std::uint32_t slot) {
    constexpr std::uint32_t largest = 1U << 24;
    if (sp == nullptr || slot >= waveTableSlots || size == 0 || size > largest) return;
    sp_ftbl*& newest = newestTables_[slot];
    // A newest table that is also bound is not freed here: boundTables_ still points to it, and a
    // later bind or unbind frees it.
    if (newest != nullptr && newest != boundTables_[slot]) sp_ftbl_destroy(&newest);
    sp_ftbl_create(sp, &newest, size);
}

void TWModuleDSPBase::setWaveTableValue(std::uint32_t index, float value, std::uint32_t slot) {
    if (slot >= waveTableSlots) return;
    sp_ftbl* newest = newestTables_[slot];
    if (newest == nullptr || index >= newest->size || !std::isfinite(value)) return;
    newest->table[index] = value;
}

sp_ftbl* TWModuleDSPBase::bindWaveTable(std::uint32_t slot) {
    if (slot >= waveTableSlots) return nullptr;
    sp_ftbl*& bound = boundTables_[slot];
    // With A bound and B set up since, this frees A and the next line binds B, so no module may
    // read A any more.
    if (bound != nullptr && bound != newestTables_[slot]) sp_ftbl_destroy(&bound);
    bound = newestTables_[slot];
    // A table made at another rate steps by this context's rate.
    if (bound != nullptr && sp != nullptr) bound->phaseFactor = 16777216.0F / static_cast<float>(sp->sampleRate);
    return bound;
}

void TWModuleDSPBase::unbindWaveTable(std::uint32_t slot) {
    if (slot >= waveTableSlots) return;
    sp_ftbl*& bound = boundTables_[slot];
    // A bound table that is still the newest survives, so the next init can bind it again without
    // a new set-up.
    if (bound != nullptr && bound != newestTables_[slot]) sp_ftbl_destroy(&bound);
    bound = nullptr;
}
