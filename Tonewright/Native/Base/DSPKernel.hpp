#pragma once
// The older kernel family: DSPKernel renders one buffer split at the host's render events and
// sends parameter and ramp events to startRamp; TWDSPKernel adds the format, taken from the
// framework's settings when the kernel is constructed. Output-only kernels mix in
// TWOutputBuffered, effect kernels TWBuffered; the unit's render block sets the lists first.

#include <cstdint>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"

class DSPKernel {
public:
    virtual void process(std::uint32_t frameCount, std::uint32_t bufferOffset) = 0;
    virtual void startRamp(std::uint64_t address, float value, std::uint32_t duration) = 0;
    virtual void handleMIDIEvent(const platform::RenderMIDIEvent& /*midiEvent*/) {}
    virtual ~DSPKernel() = default;

    /// Renders one buffer split at the events of the time-ordered list (may be null). Events at
    /// one time are handled together; an event later than the buffer's last frame is handled
    /// after the last frame. The kernel keeps no time of its own.
    void processWithEvents(const platform::AudioTimeStamp* timestamp, std::uint32_t frameCount,
                           const platform::RenderEvent* events) noexcept;
    /// Parameter and ramp events reach startRamp, MIDI events handleMIDIEvent; others are ignored.
    void handleOneEvent(const platform::RenderEvent* event) noexcept;

protected:
    DSPKernel() = default;
    DSPKernel(const DSPKernel&) = default;
    DSPKernel& operator=(const DSPKernel&) = default;
};

class TWDSPKernel : public DSPKernel {
public:
    /// Takes the channel count and sample rate of TWSettings.
    TWDSPKernel();

    virtual void init(int channelCount, double rate) {
        channels = channelCount;
        sampleRate = static_cast<float>(rate);
    }

protected:
    std::int32_t channels;
    float sampleRate;
};

class TWOutputBuffered {
public:
    void setBuffer(platform::AudioBufferList* outBuffers) { outBufferList = outBuffers; }

protected:
    platform::AudioBufferList* outBufferList = nullptr;
};

class TWBuffered : public TWOutputBuffered {
public:
    void setBuffers(platform::AudioBufferList* inBuffers, platform::AudioBufferList* outBuffers) {
        inBufferList = inBuffers;
        outBufferList = outBuffers;
    }

protected:
    platform::AudioBufferList* inBufferList = nullptr;
};
