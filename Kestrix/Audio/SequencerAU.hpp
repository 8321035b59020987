#pragma once
// The standalone app's transport clock: an audio device whose only output is silence serves as
// a sample-accurate tick. For every buffer the render function computes the tempo-sync session's
// beat at the moment the buffer will be heard and calls the render callback with the frame count
// and that beat. Tempo proposals and start/stop requests from other threads wait in the shared
// engine data (one process-wide lock); the render side only tries that lock and applies them at
// the next buffer's host time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

struct platform_tempo_sync;

class SequencerAU : private platform::AudioDevice::Client {
public:
    /// Stands for no value in proposeBpm and resetToBeatTime: the smallest positive normal double.
    static constexpr double invalidMarker = 2.2250738585072014e-308;

    struct EngineData {
        std::uint64_t outputLatency = 0; // host ticks added to the buffer's host time
        double resetToBeatTime = invalidMarker;
        bool requestStart = false;
        bool requestStop = false;
        double proposeBpm = invalidMarker;
        double quantum = 4;
    };

    /// Called on the render thread with the frame count and the beat; must not allocate, lock or
    /// throw.
    using RenderCallback = std::function<void(std::uint32_t frameCount, double beat)>;
    /// Opens the clock's device at a rate (the default: the default device, a JACK client with
    /// unconnected ports or the null device when no server runs).
    using DeviceOpener = std::function<std::shared_ptr<platform::AudioDevice>(double sampleRate)>;

    /// The session at `tempo`, the device set up (not started), the route-change observer
    /// registered; `completionHandler`, when given, is called with the device. Throws
    /// platform::Error when neither the session nor a device can be made.
    SequencerAU(double tempo, RenderCallback renderCallback,
                std::function<void(platform::AudioDevice&)> completionHandler = {}, DeviceOpener openDevice = {});
    /// Stops the device before the session goes.
    ~SequencerAU() override;
    SequencerAU(const SequencerAU&) = delete;
    SequencerAU& operator=(const SequencerAU&) = delete;

    /// Activates the audio session (a refusal is logged) and starts the device.
    void start();
    /// Stops the device and deactivates the audio session (a refusal is logged).
    void stop();
    bool isRunning() const;

    bool isPlaying() const;
    void setIsPlaying(bool playing);
    void toggleAudioUnitPlayPause();
    /// The session's tempo; a tempo set applies at the next render that gets the lock. A tempo that
    /// is not a number is refused.
    double bpm() const;
    void setBpm(double bpm);
    /// The session's beat now with the current quantum, no latency added.
    double beatTime() const;
    double quantum() const;
    /// Values outside 0…1e6 and NaN are refused.
    void setQuantum(double quantum);
    bool isLinkEnabled() const;
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    platform_tempo_sync* linkRef() const { return session_; }
    double secondsToHostTime() const { return secondsToHostTime_; }

    void setLinkStartStopStateChangedBlock(std::function<void(bool)> block);
    void setLinkTempoChangedBlock(std::function<void(double)> block);
    void setLinkIsEnabledCallbackBlock(std::function<void(bool)> block);

    /// Reads the audio session's output latency into the shared engine data.
    void handleRouteChange();
    /// The device's output rate changed: a different rate stops, rebuilds and restarts the device.
    void outputFormatChanged(double newSampleRate);

    /// The render function for one buffer: zeroes every buffer of `output` whole, applies pending
    /// requests, commits and calls the render callback. Render thread.
    void renderFunction(std::uint32_t frameCount, platform::AudioBufferList& output, std::uint64_t hostTime) noexcept;

    // Inspection.
    EngineData sharedEngineData() const;
    /// The render side's copy; read it only while nothing renders.
    const EngineData& localEngineData() const { return localEngineData_; }
    std::shared_ptr<platform::AudioDevice> device() const;
    /// The one lock of the shared engine data, for every instance.
    static std::mutex& engineDataLock();

    // Session callbacks (the session's thread).
    void tempoChanged(double bpm);
    void startStopChanged(bool isPlaying);
    void enabledChanged(bool isEnabled);

private:
    void renderDevice(std::uint32_t frames, const platform::AudioBufferList* input, platform::AudioBufferList& output,
                      const platform::AudioTimeStamp& timeStamp) noexcept override;
    void initLinkData(double tempo);
    void setupAudioEngine();
    void deallocAudioEngine();

    platform_tempo_sync* session_ = nullptr;
    std::atomic<double> sampleRate_{44100};
    double secondsToHostTime_ = 1e9;
    EngineData sharedEngineData_;
    EngineData localEngineData_;
    std::uint64_t timeAtLastClick_ = 0;
    bool isPlaying_ = false; // the render side's view of the play state

    const RenderCallback renderCallback_;
    DeviceOpener openDevice_;
    mutable std::mutex deviceMutex_;
    std::shared_ptr<platform::AudioDevice> device_;

    std::mutex blocksMutex_;
    std::function<void(bool)> startStopBlock_;
    std::function<void(double)> tempoBlock_;
    std::function<void(bool)> enabledBlock_;
    platform::ObserverToken routeChangeObserver_;
};
