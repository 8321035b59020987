#pragma once
// Helpers for the tap tests: a two-channel ramp pushed the way the render thread does, and a
// record of each buffer the tap thread delivers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/Tap.hpp"

namespace kxtest::tap {

using platform::AudioBufferList;
using platform::AudioTime;
using platform::AudioTimeStamp;
using platform::HostTime;
using platform::PCMBuffer;
using platform::Tap;

inline constexpr double kRate = 48000;
inline constexpr std::uint64_t kHostBase = 5'000'000'000;
inline constexpr std::int64_t kValuePeriod = 1 << 20;

// The value a frame carries on channel 0: its sample time, folded so floats hold it exactly.
// Channel 1 carries the negative.
inline float rampValue(std::int64_t sampleTime)
{
    return static_cast<float>(sampleTime % kValuePeriod);
}

inline std::uint64_t hostAt(std::int64_t sampleTime)
{
    return kHostBase + HostTime::secondsToTicks(static_cast<double>(sampleTime) / kRate);
}

// Pushes cycles of a two-channel ramp the way the render thread does.
class RampSource {
public:
    explicit RampSource(std::uint32_t maximumFrames) : left_(maximumFrames), right_(maximumFrames) {}

    void push(Tap& tap, std::int64_t sampleTime, std::uint32_t frames)
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            left_[i] = rampValue(sampleTime + i);
            right_[i] = -left_[i];
        }
        AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), left_.data()};
        list.buffers[1] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), right_.data()};
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(sampleTime);
        stamp.hostTime = hostAt(sampleTime);
        stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        tap.push(list, frames, stamp);
    }

private:
    std::vector<float> left_;
    std::vector<float> right_;
};

struct Delivery {
    std::thread::id thread;
    std::uint32_t frameLength = 0;
    std::uint32_t channels = 0;
    bool sampleTimeValid = false;
    bool hostTimeValid = false;
    std::int64_t sampleTime = 0;
    std::uint64_t hostTime = 0;
    double sampleRate = 0;
    // First frame whose values are not the ramp at its sample time; -1 when there is none.
    std::int64_t firstMismatch = -1;
};

inline Delivery describe(const PCMBuffer& buffer, const AudioTime& when)
{
    Delivery d{std::this_thread::get_id(), buffer.frameLength(), buffer.format().channelCount(),
               when.isSampleTimeValid(), when.isHostTimeValid(), when.sampleTime(), when.hostTime(),
               when.sampleRate()};
    const float* const* data = buffer.floatChannelData();
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
        const float expected = rampValue(when.sampleTime() + i);
        if (data[0][i] != expected || data[1][i] != -expected) {
            d.firstMismatch = i;
            break;
        }
    }
    return d;
}

// Deliveries recorded from the tap thread, waited on with a bound.
class Deliveries {
public:
    void add(const Delivery& delivery)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(delivery);
        cv_.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= count; });
    }
    std::vector<Delivery> values()
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> values_;
};

} // namespace kxtest::tap
