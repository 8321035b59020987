#pragma once
// The PulseAudio back end (internal to Platform/Audio), which PipeWire's PulseAudio service also
// serves: one playback stream on libpulse's threaded main loop, rendering in the stream's write
// callback. libpulse's headers stay in the .cpp.

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DeviceSupport.hpp"

namespace platform::detail {

class PulseDevice final : public AudioDevice {
public:
    /// Null when no server answers (never starts one) or the stream cannot be made; `reason` then
    /// says why. The stream is made (corked) here, so the rate and period are the server's.
    static std::shared_ptr<PulseDevice> open(const AudioDeviceOptions& options, std::string* reason = nullptr);
    ~PulseDevice() override;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    std::string name() const override;
    double sampleRate() const override;
    std::uint32_t bufferFrames() const override;
    std::uint32_t outputChannels() const override;
    std::uint32_t inputChannels() const override { return 0; }
    SessionRoute route() const override;
    /// The server's sources other than monitors: one input each (name as UID, description as
    /// name), its ports as data sources, the active port selected.
    std::optional<std::vector<SessionPort>> availableInputs() const override;

    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override;
    std::uint64_t xrunCount() const override;
    bool isLost() const override;
    std::shared_ptr<AudioDevice> reopen() const override;

    /// The server's name for the output the stream plays to.
    const std::string& sinkName() const { return sinkName_; }

    struct Shared;

private:
    PulseDevice();
    void lossObserved();
    void reportLoss();

    std::unique_ptr<Shared> shared_;
    AudioDeviceOptions options_;
    std::string sinkName_;
    std::string sinkDescription_;
    std::unique_ptr<DeviceEventThread> events_;
    std::atomic<bool> closing_{false};
};

} // namespace platform::detail
