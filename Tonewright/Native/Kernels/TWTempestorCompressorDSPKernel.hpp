#pragma once
// The tube compressor's kernel: each channel goes through the rage saturator, then a
// feed-forward compressor (RMS detector in dB, 1 dB soft knee). Every parameter moves through a
// ParameterRamper; the compressors' coefficients are recomputed when a ramped value changes.
//
// Order of use: init, setParameter (values taken up by the next init), init again at each
// allocation, reset; afterwards tree changes arrive through startRamp.
//
// Threads: process and startRamp run on the render thread; init and reset while the unit does
// not render. The setters, setParameter and getParameter may run on any other thread: they go
// through the rampers' atomics; the flags are atomics.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

class TWTempestorCompressorDSPKernel final : public TWSingleInputKernel {
public:
    enum : std::uint64_t {
        ratioAddress = 0,
        thresholdAddress = 1,
        attackDurationAddress = 2,
        releaseDurationAddress = 3,
        rageAddress = 4,
        parameterCount = 5
    };

    TWTempestorCompressorDSPKernel();
    ~TWTempestorCompressorDSPKernel() override;

    /// Stores the format, makes a compressor and a rage stage per channel anew (none for a rate
    /// outside 1 … kMaximumRate: the kernel then copies its input) and takes up the rampers' UI
    /// values.
    void init(int channelCount, double rate) override;

    /// Clamped (ratio 1 … 20, threshold −100 … 0 dB, attack and release 20 … 500 ms, rage
    /// 0.1 … 20) and set at once, without a ramp. NaN is ignored.
    void setRatio(float value);
    void setThreshold(float value);
    void setAttackDuration(float value);
    void setReleaseDuration(float value);
    void setRage(float value);
    /// Off: the compressor is fed the dry sample (the rage stage still runs).
    void setRageIsOn(bool on) { rageIsOn_.store(on, std::memory_order_relaxed); }

    /// Clamped (attack and release from 0.1 ms), becomes the UI value that the next init takes up
    /// and the next startRamp ramps from. NaN and addresses above 4 are ignored.
    void setParameter(std::uint64_t address, float value);
    /// The UI value; 0 above 4.
    float getParameter(std::uint64_t address) const;
    /// Clamped as setParameter, then ramped over `duration` samples.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Marks the kernel set up and forgets the rampers' pending changes.
    void reset();
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    void start() { started_.store(true, std::memory_order_relaxed); }
    void stop() { started_.store(false, std::memory_order_relaxed); }
    bool isStarted() const { return started_.load(std::memory_order_relaxed); }
    /// Set by reset (the unit reports it as set up).
    bool initialized() const { return initialized_.load(std::memory_order_relaxed); }

private:
    struct Record;
    ParameterRamper& ramper(std::uint64_t address);
    const ParameterRamper& ramper(std::uint64_t address) const;

    std::unique_ptr<Record> data;
    std::atomic<bool> rageIsOn_{true};
    std::atomic<bool> started_{true};
    std::atomic<bool> initialized_{false};
    ParameterRamper ratioRamper{1.0F};
    ParameterRamper thresholdRamper{0.0F};
    ParameterRamper attackDurationRamper{0.1F};
    ParameterRamper releaseDurationRamper{0.1F};
    ParameterRamper rageRamper{0.1F};
};
