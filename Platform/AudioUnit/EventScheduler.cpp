#include "Platform/AudioUnit/EventScheduler.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

static_assert(EventScheduler::kSysExCapacity <= 32, "SysEx slots are tracked in a 32-bit mask");
static_assert(EventScheduler::kMaxSysExBytes <= UINT16_MAX);

EventScheduler::EventScheduler()
    : pending_(std::make_unique<Scheduled[]>(kPendingCapacity)),
      sysExSlots_(std::make_unique<SysEx[]>(kSysExCapacity)),
      freeSysExSlots_(kSysExCapacity == 32 ? ~0u : (1u << kSysExCapacity) - 1),
      cycleEvents_(std::make_unique<RenderEvent[]>(kPendingCapacity)) {}

bool EventScheduler::refuse() noexcept {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool EventScheduler::scheduleParameter(AUEventSampleTime time, std::uint32_t rampDurationSampleFrames,
                                       AUParameterAddress address, AUValue value) noexcept {
    Scheduled event{};
    event.time = time;
    event.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
    event.address = address;
    event.value = value;
    event.rampFrames = rampDurationSampleFrames;
    event.type = rampDurationSampleFrames > 0 ? RenderEventType::ParameterRamp : RenderEventType::Parameter;
    return events_.push(event) || refuse();
}

bool EventScheduler::scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                  const std::uint8_t* bytes) noexcept {
    if (length == 0 || bytes == nullptr) return refuse();
    if (bytes[0] == 0xF0) {
        if (length > kMaxSysExBytes) return refuse();
        SysEx message;
        message.time = time;
        message.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
        message.length = static_cast<std::uint16_t>(length);
        message.cable = cable;
        std::memcpy(message.bytes, bytes, length);
        return sysEx_.push(message) || refuse();
    }
    if (length > 3) return refuse();
    Scheduled event{};
    event.time = time;
    event.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
    event.type = RenderEventType::MIDI;
    event.cable = cable;
    event.length = static_cast<std::uint8_t>(length);
    std::memcpy(event.bytes, bytes, length);
    return events_.push(event) || refuse();
}

// Keeps pending_ sorted by (time, sequence). Events mostly arrive in order, so the search
// from the back usually stops at once.
void EventScheduler::insertPending(const Scheduled& event) noexcept {
    std::size_t at = pendingCount_;
    while (at > 0) {
        const Scheduled& before = pending_[at - 1];
        if (before.time < event.time || (before.time == event.time && before.sequence < event.sequence)) break;
        --at;
    }
    std::copy_backward(pending_.get() + at, pending_.get() + pendingCount_, pending_.get() + pendingCount_ + 1);
    pending_[at] = event;
    ++pendingCount_;
}

namespace {

// Sets the link through the event's active member.
void link(RenderEvent& event, const RenderEvent* next) {
    switch (event.head.eventType) {
    case RenderEventType::Parameter:
    case RenderEventType::ParameterRamp: event.parameter.next = next; break;
    case RenderEventType::MIDI: event.MIDI.next = next; break;
    case RenderEventType::MIDISysEx: event.sysEx.next = next; break;
    }
}

} // namespace

const RenderEvent* EventScheduler::beginCycle(AUEventSampleTime cycleStart, std::uint32_t frames) noexcept {
    const auto resolve = [cycleStart](AUEventSampleTime time) {
        return isRelativeSampleTime(time) ? cycleStart + (time - kEventSampleTimeImmediate) : time;
    };

    Scheduled event;
    while (pendingCount_ < kPendingCapacity && events_.pop(event)) {
        event.time = resolve(event.time);
        insertPending(event);
    }
    while (pendingCount_ < kPendingCapacity && freeSysExSlots_ != 0) {
        const auto slot = static_cast<std::uint32_t>(std::countr_zero(freeSysExSlots_));
        SysEx& message = sysExSlots_[slot];
        if (!sysEx_.pop(message)) break;
        freeSysExSlots_ &= ~(1u << slot);
        Scheduled entry{};
        entry.time = resolve(message.time);
        entry.sequence = message.sequence;
        entry.type = RenderEventType::MIDISysEx;
        entry.address = slot;
        insertPending(entry);
    }

    const AUEventSampleTime cycleEnd = cycleStart + frames;
    std::size_t count = 0;
    while (count < pendingCount_ && pending_[count].time < cycleEnd) {
        const Scheduled& due = pending_[count];
        RenderEvent& out = cycleEvents_[count];
        switch (due.type) {
        case RenderEventType::Parameter:
        case RenderEventType::ParameterRamp:
            out.parameter = RenderParameterEvent{nullptr, due.time, due.type, {}, due.rampFrames, due.address, due.value};
            break;
        case RenderEventType::MIDI:
            out.MIDI = RenderMIDIEvent{nullptr, due.time, due.type, 0, due.length, due.cable, {}};
            std::memcpy(out.MIDI.data, due.bytes, sizeof due.bytes);
            break;
        case RenderEventType::MIDISysEx: {
            const SysEx& message = sysExSlots_[due.address];
            out.sysEx = RenderSysExEvent{nullptr, due.time, due.type, 0, message.length, message.cable, message.bytes};
            break;
        }
        }
        if (count > 0) link(cycleEvents_[count - 1], &out);
        ++count;
    }
    delivered_ = count;
    return count > 0 ? &cycleEvents_[0] : nullptr;
}

void EventScheduler::endCycle() noexcept {
    for (std::size_t i = 0; i < delivered_; ++i) {
        if (pending_[i].type == RenderEventType::MIDISysEx) freeSysExSlots_ |= 1u << pending_[i].address;
    }
    std::copy(pending_.get() + delivered_, pending_.get() + pendingCount_, pending_.get());
    pendingCount_ -= delivered_;
    delivered_ = 0;
}

} // namespace platform
