#pragma once
// The guitar processor's kernel: pre-gain, the rage saturator at twice the distortion amount, a
// tone stack (high shelf, mid peak, low shelf) and a post-gain that compensates the distortion.
// Channels 0 and 1 are processed (those the lists have); further channels are copied through.
// Every parameter moves through a ParameterRamper; a band's coefficients are recomputed when its
// ramped gain changes. The equalisers run at the rate given to init.
//
// Order of use and threads: as TWTempestorCompressorDSPKernel.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

class TWKolvexGuitarProcessorDSPKernel final : public TWSingleInputKernel {
public:
    enum : std::uint64_t {
        preGainAddress = 0,
        postGainAddress = 1,
        lowGainAddress = 2,
        midGainAddress = 3,
        highGainAddress = 4,
        distortionAddress = 5,
        parameterCount = 6
    };

    TWKolvexGuitarProcessorDSPKernel();
    ~TWKolvexGuitarProcessorDSPKernel() override;

    /// Stores the format, makes the equalisers and rage stages anew (none for a rate outside
    /// 1 … kMaximumRate: the kernel then copies its input) and takes up the rampers' UI values.
    void init(int channelCount, double rate) override;

    /// Clamped (pre-gain 0 … 10, post-gain 0 … 1, band gains −1 … 1, distortion 1 … 20) and set
    /// at once, without a ramp. NaN is ignored.
    void setPreGain(float value);
    void setPostGain(float value);
    void setLowGain(float value);
    void setMidGain(float value);
    void setHighGain(float value);
    void setDistortion(float value);

    /// Clamped as the setters, becomes the UI value that the next init takes up and the next
    /// startRamp ramps from. NaN and addresses above 5 are ignored.
    void setParameter(std::uint64_t address, float value);
    /// The UI value; 0 above 5.
    float getParameter(std::uint64_t address) const;
    /// Clamped as setParameter but the band gains to −10 … 10, then ramped over `duration` samples.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Marks the kernel set up and forgets the rampers' pending changes.
    void reset();
    /// Releases nothing: the processors live until the kernel is destroyed.
    void destroy() {}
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
    void setImmediate(std::uint64_t address, float value);

    std::unique_ptr<Record> data;
    std::atomic<bool> started_{true};
    std::atomic<bool> initialized_{false};
    ParameterRamper preGainRamper{5.0F};
    ParameterRamper postGainRamper{0.0F};
    ParameterRamper lowGainRamper{0.0F};
    ParameterRamper midGainRamper{0.0F};
    ParameterRamper highGainRamper{0.0F};
    ParameterRamper distortionRamper{1.0F};
};
