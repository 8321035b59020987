#pragma once
// The JACK back end (internal to Platform/Audio): one JACK client with output ports out_1 …
// and input ports in_1 …, rendering on JACK's process thread. JACK's headers stay in the .cpp.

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

namespace platform::detail {

class JackDevice final : public AudioDevice {
public:
    /// Null when no server is reachable or the client cannot be made; `reason` then says why.
    /// Never starts a server.
    static std::shared_ptr<JackDevice> open(const AudioDeviceOptions& options, std::string* reason = nullptr);
    ~JackDevice() override;
    JackDevice(const JackDevice&) = delete;
    JackDevice& operator=(const JackDevice&) = delete;

    std::string name() const override;
    double sampleRate() const override;
    std::uint32_t bufferFrames() const override;
    std::uint32_t outputChannels() const override;
    std::uint32_t inputChannels() const override;
    SessionRoute route() const override;
    std::optional<std::vector<SessionPort>> availableInputs() const override;
    void selectInput(const std::optional<SessionPort>& input) override;

    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override;
    std::uint64_t xrunCount() const override;
    bool isLost() const override;
    std::shared_ptr<AudioDevice> reopen() const override;

    /// The server's sample rate, read through a client that is opened and closed at once (never
    /// activated); none when no server answers. Never starts a server. Off the render thread.
    static std::optional<double> serverSampleRate(const std::string& serverName = {});

    /// The client's name as the server knows it.
    const std::string& clientName() const { return clientName_; }

    struct Shared;

private:
    JackDevice();
    void watch(std::shared_ptr<Shared> shared);
    void stopLocked();
    void connectInputsLocked(const std::optional<SessionPort>& input);
    static void abandonClient(const std::shared_ptr<Shared>& shared) noexcept;

    std::shared_ptr<Shared> shared_;
    AudioDeviceOptions options_; // as opened, autoConnect decided
    std::string clientName_;
    SessionRoute route_;
    std::mutex controlMutex_; // start and stop
    bool activated_ = false;  // guarded by controlMutex_
    std::thread watcher_;
};

} // namespace platform::detail
