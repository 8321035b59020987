#pragma once
// The amplitude tracker's kernel: passes its input through unchanged and measures the level of
// channels 0 and 1 once per process call (mode 0: the RMS follower's last output, 1: its largest
// output, 2: the peak magnitude, others: 0), then calls the threshold callback with true when
// the mean level rises above threshold × 1.05 and with false when it falls below threshold × 0.95.
//
// Threads: process and the callback run on the render thread. The setters and level readers
// may run on any other thread: levels, threshold, mode and started are relaxed atomics; the
// callback is swapped atomically and an old one is released only once the render thread can no
// longer be calling it. setHalfPowerPoint takes effect at the next init.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

struct sp_rms;

class TWAmplitudeTrackerDSPKernel final : public TWSingleInputKernel {
public:
    using ThresholdCallback = std::function<void(bool above)>;

    TWAmplitudeTrackerDSPKernel() = default;
    ~TWAmplitudeTrackerDSPKernel() override;

    /// The base's init, then both followers made anew for the half-power point.
    void init(int channelCount, double rate) override;
    /// Destroys both followers.
    void deallocate() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    float leftAmplitude() const { return leftAmplitude_.load(std::memory_order_relaxed); }
    float rightAmplitude() const { return rightAmplitude_.load(std::memory_order_relaxed); }
    /// Hertz; a non-finite value is ignored.
    void setHalfPowerPoint(float hertz);
    float halfPowerPoint() const { return halfPowerPoint_.load(std::memory_order_relaxed); }
    /// A non-finite value is ignored.
    void setThreshold(float threshold);
    void setMode(std::int32_t mode) { mode_.store(mode, std::memory_order_relaxed); }
    /// An empty callback removes the one held.
    void setThresholdCallback(ThresholdCallback callback);
    void start() { started_.store(true, std::memory_order_relaxed); }
    void stop() { started_.store(false, std::memory_order_relaxed); }
    bool isStarted() const { return started_.load(std::memory_order_relaxed); }

private:
    /// The follower levels of channels 0 and 1 over the stretch: the last output, or the largest.
    void followLevels(std::uint32_t frameCount, std::uint32_t bufferOffset, bool largest,
                      float levels[2]) const noexcept;
    void testThreshold() noexcept;
    void callThresholdCallback(bool above) noexcept;
    /// Deletes the retired callbacks the render thread is not calling; holds retiredMutex_.
    void releaseRetiredCallbacks();
    void destroyFollowers();

    sp_rms* leftRMS_ = nullptr;
    sp_rms* rightRMS_ = nullptr;
    std::atomic<float> threshold_{1.0f};
    std::atomic<float> halfPowerPoint_{10.0f};
    std::atomic<bool> started_{true};
    std::atomic<float> leftAmplitude_{0.0f};
    std::atomic<float> rightAmplitude_{0.0f};
    bool isAboveThreshold_ = false;
    std::atomic<std::int32_t> mode_{0};

    std::atomic<ThresholdCallback*> callback_{nullptr};
    /// The callback the render thread is calling, published before it is checked against callback_.
    std::atomic<ThresholdCallback*> callbackInUse_{nullptr};
    std::mutex retiredMutex_;
    std::vector<ThresholdCallback*> retired_;
};
