/*
 * Splits a render call into segments, so that each event takes effect between two process calls at
 * its own frame. The subclass renders the segments and receives the parameter changes; the
 * dispatcher sorts events by kind.
 */
#include "Tonewright/Native/Base/DSPKernel.hpp"

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/RenderEventDispatch.hpp"

void DSPKernel::processWithEvents(const platform::AudioTimeStamp* timestamp, std::uint32_t frameCount,
                                  const platform::RenderEvent* events) noexcept {
    if (frameCount == 0) return;
    auto now = static_cast<std::int64_t>(timestamp->sampleTime);
    std::uint32_t framesRemaining = frameCount;
    const platform::RenderEvent* event = events;
    while (event != nullptr) {
        // With 512 frames from time 1000 and events at 1100 and 1300, process gets (100, 0), (200,
        // 100) and finally (212, 300). An overdue event gives a segment of 0 and is handled at
        // once.
        const std::int64_t ahead = event->head.eventSampleTime - now;
        // A late event never stretches a segment past the buffer.
        const auto segment = static_cast<std::uint32_t>(
            ahead <= 0 ? 0 : (ahead > std::int64_t{framesRemaining} ? std::int64_t{framesRemaining} : ahead));
        if (segment != 0) {
            process(segment, frameCount - framesRemaining);
            framesRemaining -= segment;
            now += segment;
        }
        handleOneEvent(event);
        event = event->head.next;
        while (event != nullptr && event->head.eventSampleTime == now) {
            handleOneEvent(event);
            event = event->head.next;
        }
        if (framesRemaining == 0) return;
    }
    // At least one frame is left here, as both zero cases have returned.
    process(framesRemaining, frameCount - framesRemaining);
}

void DSPKernel::handleOneEvent(const platform::RenderEvent* event) noexcept { tw::dispatchRenderEvent(*this, event); }

TWDSPKernel::TWDSPKernel()
    : channels(static_cast<std::int32_t>(TWSettings::channelCount())),
      sampleRate(static_cast<float>(TWSettings::sampleRate())) {}
