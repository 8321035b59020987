#pragma once
// The null device (internal to Platform/Audio): renders in real time on a timer thread of its
// own into buffers it owns, and plays nothing. Its input is silent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"

namespace platform::detail {

class NullDevice final : public AudioDevice {
public:
    NullDevice(double sampleRate, std::uint32_t bufferFrames, std::uint32_t outputChannels,
               std::uint32_t inputChannels);
    ~NullDevice() override;
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;

    std::string name() const override { return "Null"; }
    double sampleRate() const override { return sampleRate_; }
    std::uint32_t bufferFrames() const override { return bufferFrames_; }
    std::uint32_t outputChannels() const override { return outputChannels_; }
    std::uint32_t inputChannels() const override { return inputChannels_; }
    SessionRoute route() const override;

    /// Throws nothing of its own.
    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

private:
    void run(Client& client);
    void stopLocked();

    const double sampleRate_;
    const std::uint32_t bufferFrames_;
    const std::uint32_t outputChannels_;
    const std::uint32_t inputChannels_;

    std::mutex controlMutex_; // start and stop
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::vector<float> outputSamples_; // allocated at start, used only by the timer thread
    std::vector<float> inputSamples_;
};

} // namespace platform::detail
