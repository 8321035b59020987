#pragma once
// Pieces the device back ends share (internal to Platform/Audio): their error codes and time
// stamps, the period the PulseAudio and ALSA back ends ask for, and the thread that turns a loss
// raised on a library thread into a configuration-change call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform::detail {

/// 'stop': no server to talk to, or the output has gone.
inline constexpr OSStatus kAudioHardwareNotRunningError = 0x73746f70;
/// 'what': the server refused an operation.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = 0x77686174;

/// A device's error in the OSStatus domain.
inline Error deviceError(OSStatus status, std::string description) {
    return Error(kOSStatusErrorDomain, status, {{kLocalizedDescriptionKey, std::move(description)}});
}

/// The time stamp of a device callback: `sampleTime` frames since start, the host time now.
inline AudioTimeStamp deviceTimeStamp(std::uint64_t sampleTime) noexcept {
    AudioTimeStamp stamp;
    stamp.sampleTime = static_cast<double>(sampleTime);
    stamp.hostTime = HostTime::now();
    stamp.flags = TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid;
    return stamp;
}

/// Shortest and longest periods a back end asks for, in frames.
inline constexpr std::uint32_t kShortestPeriod = 32;
inline constexpr std::uint32_t kLongestPeriod = 8192;
/// The period asked for when the session prefers none.
inline constexpr std::uint32_t kDefaultPeriod = 256;

/// The session's preferred I/O buffer duration in frames at `rate`, within kShortestPeriod …
/// kLongestPeriod. A duration that is unset (0), not a number or out of that range is logged by
/// `backEnd` together with the period used instead.
std::uint32_t preferredPeriodFrames(double rate, const char* backEnd);

/// Runs `onEvent` on a thread of its own once for each burst of signal() calls. signal() takes no
/// lock and allocates nothing, so a library's real-time or notification thread may call it.
/// `onEvent` may destroy the owner of this object: destroyed on its own thread, the thread is
/// detached and ends after `onEvent` returns, touching nothing of the owner's.
class DeviceEventThread {
public:
    explicit DeviceEventThread(std::function<void()> onEvent);
    ~DeviceEventThread();
    DeviceEventThread(const DeviceEventThread&) = delete;
    DeviceEventThread& operator=(const DeviceEventThread&) = delete;

    void signal() noexcept;

private:
    struct State {
        std::atomic<std::uint32_t> events{0};
        std::function<void()> onEvent;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace platform::detail
