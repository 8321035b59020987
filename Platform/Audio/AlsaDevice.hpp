#pragma once
// The ALSA back end (internal to Platform/Audio): a playback PCM and, with input channels, a
// capture PCM, both opened non-blocking and served by a thread of the device's own. With an
// output the thread reads what the capture PCM holds into a ring, renders a period with the
// ring's next period as input, and waits for room; without one it waits for a period of input
// and renders it. ALSA's headers stay in the .cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DeviceSupport.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

namespace platform::detail {

class AlsaDevice final : public AudioDevice {
public:
    /// The PCM named `options.deviceName`, else "default"; null when it cannot be opened or takes
    /// none of the formats, rates or channel counts asked for (`reason` then says why). Its
    /// hardware parameters are set here, so the rate and period are the PCM's. With input
    /// channels the capture PCM is the session's preferred input (an ALSA PCM name), else
    /// "default", at the playback PCM's rate; when it cannot be opened the device plays without
    /// inputs (logged). A device without outputs captures at the rate the capture PCM grants.
    static std::shared_ptr<AlsaDevice> open(const AudioDeviceOptions& options, std::string* reason = nullptr);
    /// The rate open() would get from the playback PCM for the preferred rate now, asked by
    /// opening it, setting its hardware parameters and closing it; none when it cannot be opened.
    static std::optional<double> defaultSampleRate(const AudioDeviceOptions& options);
    ~AlsaDevice() override;
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;

    std::string name() const override;
    double sampleRate() const override { return sampleRate_; }
    std::uint32_t bufferFrames() const override { return bufferFrames_; }
    std::uint32_t outputChannels() const override { return channels_; }
    std::uint32_t inputChannels() const override { return inputChannels_; }
    SessionRoute route() const override;
    /// The PCMs ALSA's name hints offer for capture: one input each (name as UID, the first line
    /// of its description as name), without data sources; "default" alone when they offer none.
    std::optional<std::vector<SessionPort>> availableInputs() const override;
    /// Captures from the PCM the input names (its UID), or "default" when none is given: the new
    /// PCM is opened first (one that cannot be is logged and the old one kept), then the device
    /// thread pauses for the swap; the output keeps playing what it holds meanwhile.
    void selectInput(const std::optional<SessionPort>& input) override;

    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    /// Playback underruns, capture overruns, and the periods that found less input waiting than
    /// they needed once input had begun to arrive.
    std::uint64_t xrunCount() const override { return xruns_.load(std::memory_order_relaxed); }
    bool isLost() const override { return lost_.load(); }
    std::shared_ptr<AudioDevice> reopen() const override;

    /// The capture PCM's name (empty without inputs).
    std::string captureName() const;

    struct Pcm;

private:
    AlsaDevice();
    void run(Client& client);
    void runCapture(Client& client);
    void startThreadLocked(Client& client);
    void joinThreadLocked();
    void stopLocked();
    void reportLoss();
    void fail();
    bool pullInput();
    void takeInput(std::uint32_t frames);
    long readCapture(std::uint32_t frames);

    std::unique_ptr<Pcm> pcm_;     // playback; none without outputs
    std::unique_ptr<Pcm> capture_; // none without inputs
    AudioDeviceOptions options_;
    std::string pcmName_;
    mutable std::mutex captureNameMutex_;
    std::string captureName_;
    double sampleRate_ = 0;
    std::uint32_t bufferFrames_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t inputChannels_ = 0;
    std::uint32_t ringFrames_ = 0;

    std::mutex controlMutex_; // start, stop and the choice of input
    Client* client_ = nullptr; // guarded by controlMutex_
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> xruns_{0};
    // Used only by the device thread (or while it is not running):
    std::uint64_t framesRendered_ = 0;
    std::vector<float> planar_;      // channels × period
    std::vector<float> inputPlanar_; // inputChannels × period
    std::vector<std::uint8_t> bytes_; // one interleaved period in the playback PCM's format
    std::vector<std::uint8_t> captureBytes_; // one interleaved period in the capture PCM's format
    std::unique_ptr<RingBuffer<float>> inputRing_; // captured, not yet rendered
    bool inputFlowing_ = false;
    std::unique_ptr<DeviceEventThread> events_;
};

} // namespace platform::detail
