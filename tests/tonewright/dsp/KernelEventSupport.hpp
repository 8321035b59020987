/*
 * Builds what a host hands a kernel for one render: a linked list of timed events, channel buffers
 * with their descriptors, and a time stamp. A test chains calls on the event list in time order,
 * since nothing sorts them, and then asks for the head, which is when the links are made. Both the
 * events and the sample memory belong to these objects, so they must outlive the render call.
 */
#pragma once
// Builds render-event lists and buffer lists for kernel tests.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"

namespace kxtest {

/// A time-ordered event list whose events stay put while it grows.
class EventList {
public:
    EventList& parameter(std::int64_t time, std::uint64_t address, float value, std::uint32_t ramp = 0) {
        // A duration of 0 makes a plain parameter event; a longer one makes a ramp event.
        platform::RenderEvent& e = append(time, ramp ? platform::RenderEventType::ParameterRamp
                                                     : platform::RenderEventType::Parameter);
        e.parameter.parameterAddress = address;
        e.parameter.value = value;
        e.parameter.rampDurationSampleFrames = ramp;
        return *this;
    }
    EventList& midi(std::int64_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        platform::RenderEvent& e = append(time, platform::RenderEventType::MIDI);
        e.MIDI.length = 3;
        e.MIDI.data[0] = status;
        e.MIDI.data[1] = data1;
        e.MIDI.data[2] = data2;
        return *this;
    }
    EventList& sysEx(std::int64_t time) {
        platform::RenderEvent& e = append(time, platform::RenderEventType::MIDISysEx);
        e.sysEx.length = 0;
        e.sysEx.data = nullptr;
        return *this;
    }
    /// The first event; links the events in order (copies of the list link their own events).
    const platform::RenderEvent* head() const {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            // Links are rebuilt on every call, because a copied list still holds pointers into the
            // list it came from.
            events_[i].head.next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
        }
        return events_.empty() ? nullptr : &events_.front();
    }

private:
    platform::RenderEvent& append(std::int64_t time, platform::RenderEventType type) {
        // A deque does not move its elements when one is appended, so pointers to earlier events
        // stay valid.
        platform::RenderEvent& e = events_.emplace_back();
        e.head = {};
        e.head.eventSampleTime = time;
        e.head.eventType = type;
        return e;
    }
    mutable std::deque<platform::RenderEvent> events_;
};

/// Non-interleaved float channels and a buffer list over them.
struct Channels {
    Channels(std::uint32_t channelCount, std::uint32_t frames, float fill = 0)
        : samples(channelCount, std::vector<float>(frames, fill)) {
        list.numberBuffers = channelCount;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            // One channel per buffer, sized in bytes at four per float. The pointer leads into
            // samples, so those vectors must not be resized afterwards.
            list.buffers[c] = {1, frames * 4, samples[c].data()};
        }
    }
    std::vector<std::vector<float>> samples;
    platform::AudioBufferList list;
};

inline platform::AudioTimeStamp stampAt(double sampleTime) {
    platform::AudioTimeStamp stamp;
    stamp.sampleTime = sampleTime;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    return stamp;
}

} // namespace kxtest
