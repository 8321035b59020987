#pragma once
// The ALSA back end (internal to Platform/Audio): one playback PCM, opened non-blocking and
// written on a thread of the device's own, which renders a period and then waits for room. ALSA's headers
// stay in the .cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DeviceSupport.hpp"

namespace platform::detail {

class AlsaDevice final : public AudioDevice {
public:
    /// The PCM named `options.deviceName`, else "default"; null when it cannot be opened or takes
    /// none of the formats, rates or channel counts asked for (`reason` then says why). Its
    /// hardware parameters are set here, so the rate and period are the PCM's.
    static std::shared_ptr<AlsaDevice> open(const AudioDeviceOptions& options, std::string* reason = nullptr);
    ~AlsaDevice() override;
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;

    std::string name() const override { return "ALSA (" + pcmName_ + ")"; }
    double sampleRate() const override { return sampleRate_; }
    std::uint32_t bufferFrames() const override { return bufferFrames_; }
    std::uint32_t outputChannels() const override { return channels_; }
    std::uint32_t inputChannels() const override { return 0; }
    SessionRoute route() const override;
    /// The PCMs ALSA's name hints offer for capture: one input each (name as UID, the first line
    /// of its description as name), without data sources.
    std::optional<std::vector<SessionPort>> availableInputs() const override;

    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    std::uint64_t xrunCount() const override { return xruns_.load(std::memory_order_relaxed); }
    bool isLost() const override { return lost_.load(); }
    std::shared_ptr<AudioDevice> reopen() const override;

    struct Pcm;

private:
    AlsaDevice();
    void run(Client& client);
    void stopLocked();
    void reportLoss();

    std::unique_ptr<Pcm> pcm_;
    AudioDeviceOptions options_;
    std::string pcmName_;
    double sampleRate_ = 0;
    std::uint32_t bufferFrames_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t ringFrames_ = 0;

    std::mutex controlMutex_; // start and stop
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> xruns_{0};
    std::vector<float> planar_;      // channels × period, used only by the device thread
    std::vector<std::uint8_t> bytes_; // one interleaved period in the PCM's format
    std::unique_ptr<DeviceEventThread> events_;
};

} // namespace platform::detail
