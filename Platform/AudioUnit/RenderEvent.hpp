#pragma once
// Render events as a unit's render block sees them: a singly linked list, in time order, of
// parameter, parameter-ramp, MIDI and SysEx events for the cycle being rendered. The list and
// any SysEx bytes it points at are valid only during that render call.

#include <cstdint>

#include "Platform/AudioUnit/Parameter.hpp"

namespace platform {

/// Sample time of an event: the render time stamp's sample time plus a frame offset.
using AUEventSampleTime = std::int64_t;

/// "As soon as possible": the first frame of the next render cycle. A time of
/// kEventSampleTimeImmediate + n (0 ≤ n < kEventSampleTimeRelativeSpan) means n frames into
/// the cycle that takes the event up.
inline constexpr AUEventSampleTime kEventSampleTimeImmediate = -(AUEventSampleTime{1} << 32);
inline constexpr AUEventSampleTime kEventSampleTimeRelativeSpan = AUEventSampleTime{1} << 31;

constexpr bool isRelativeSampleTime(AUEventSampleTime time) {
    return time >= kEventSampleTimeImmediate && time < kEventSampleTimeImmediate + kEventSampleTimeRelativeSpan;
}

enum class RenderEventType : std::uint8_t { Parameter = 1, ParameterRamp = 2, MIDI = 8, MIDISysEx = 9 };

union RenderEvent;

/// The fields every event begins with.
struct RenderEventHeader {
    const RenderEvent* next;
    AUEventSampleTime eventSampleTime;
    RenderEventType eventType;
    std::uint8_t reserved;
};

struct RenderParameterEvent {
    const RenderEvent* next;
    AUEventSampleTime eventSampleTime;
    RenderEventType eventType;
    std::uint8_t reserved[3];
    std::uint32_t rampDurationSampleFrames;
    AUParameterAddress parameterAddress;
    AUValue value;
};

struct RenderMIDIEvent {
    const RenderEvent* next;
    AUEventSampleTime eventSampleTime;
    RenderEventType eventType;
    std::uint8_t reserved;
    std::uint16_t length;
    std::uint8_t cable;
    std::uint8_t data[3];
};

struct RenderSysExEvent {
    const RenderEvent* next;
    AUEventSampleTime eventSampleTime;
    RenderEventType eventType;
    std::uint8_t reserved;
    std::uint16_t length;
    std::uint8_t cable;
    const std::uint8_t* data;
};

/// Read head.eventType first, then the member of that type.
union RenderEvent {
    RenderEventHeader head;
    RenderParameterEvent parameter;
    RenderMIDIEvent MIDI;
    RenderSysExEvent sysEx;
};

} // namespace platform
