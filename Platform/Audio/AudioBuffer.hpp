#pragma once
// Buffer records and host time: buffer lists and time stamps as the render interfaces pass
// them, PCM buffers that own their samples, and the monotonic host clock.

#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioFormat.hpp"

namespace platform {

using OSStatus = std::int32_t;

/// One buffer of a list: a non-interleaved list holds one channel per buffer.
struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

/// A list of up to kMaxBuffers buffers, laid out flat so it can live on the stack.
struct AudioBufferList {
    static constexpr std::uint32_t kMaxBuffers = 64;
    std::uint32_t numberBuffers = 0;
    AudioBuffer buffers[kMaxBuffers];

    float* channel(std::uint32_t index) const { return static_cast<float*>(buffers[index].data); }
};

/// Time stamp flags.
namespace TimeStampFlag {
inline constexpr std::uint32_t SampleTimeValid = 1u << 0;
inline constexpr std::uint32_t HostTimeValid = 1u << 1;
} // namespace TimeStampFlag

struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double rateScalar = 1;
    std::uint32_t flags = 0;
};

/// The monotonic host clock (CLOCK_MONOTONIC). Ticks convert to nanoseconds through a
/// timebase, 1/1 unless a test injects another.
class HostTime {
public:
    static std::uint64_t now();
    static double ticksToSeconds(std::uint64_t ticks);
    static std::uint64_t secondsToTicks(double seconds);
    /// nanoseconds = ticks × numer / denom.
    static void setTimebase(std::uint32_t numer, std::uint32_t denom);
    static std::uint32_t timebaseNumer();
    static std::uint32_t timebaseDenom();
};

/// A moment in sample time and/or host time, each with a validity flag.
class AudioTime {
public:
    AudioTime() = default;
    static AudioTime fromHostTime(std::uint64_t hostTime);
    static AudioTime fromSampleTime(std::int64_t sampleTime, double sampleRate);
    static AudioTime fromHostAndSampleTime(std::uint64_t hostTime, std::int64_t sampleTime, double sampleRate);
    static AudioTime fromTimeStamp(const AudioTimeStamp& stamp, double sampleRate);

    bool isHostTimeValid() const { return hostTimeValid_; }
    bool isSampleTimeValid() const { return sampleTimeValid_; }
    std::uint64_t hostTime() const { return hostTime_; }
    std::int64_t sampleTime() const { return sampleTime_; }
    double sampleRate() const { return sampleRate_; }
    AudioTimeStamp audioTimeStamp() const;

private:
    std::uint64_t hostTime_ = 0;
    std::int64_t sampleTime_ = 0;
    double sampleRate_ = 0;
    bool hostTimeValid_ = false;
    bool sampleTimeValid_ = false;
};

/// A buffer of PCM samples in one format, with a frame capacity and a frame length.
/// Non-interleaved float formats have one list buffer per channel; interleaved integer
/// formats one buffer holding every channel.
class PCMBuffer {
public:
    /// Nothing when the format is empty or the capacity is 0.
    static std::shared_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);
    ~PCMBuffer();
    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    /// Clamped to the capacity; the list's byte sizes follow.
    void setFrameLength(std::uint32_t frames);
    std::uint32_t stride() const;

    /// One pointer per channel for non-interleaved float formats (interleaved: one pointer);
    /// null for other formats.
    float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData() const;
    std::int32_t* const* int32ChannelData() const;

    const AudioBufferList* audioBufferList() const { return &list_; }
    AudioBufferList* mutableAudioBufferList() { return &list_; }

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    void* storage_ = nullptr;
    // One pointer per list buffer, in the type of the format's samples; the others stay null.
    float* floatChannels_[AudioBufferList::kMaxBuffers] = {};
    std::int16_t* int16Channels_[AudioBufferList::kMaxBuffers] = {};
    std::int32_t* int32Channels_[AudioBufferList::kMaxBuffers] = {};
    AudioBufferList list_;
};

} // namespace platform
