#pragma once
// The amplitude tracker's effect unit ('aufx' "rmsq" 'TnWr'): the single-input shape around a
// TWAmplitudeTrackerDSPKernel. Its output is its input; the node reads the two levels and gets
// threshold crossings through the callback, which is called on the render thread.
//
// Threads: the setters and readers belong to the node's thread and take no lock (see the kernel).

#include <cstdint>
#include <utility>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeTrackerDSPKernel.hpp"

class TWAmplitudeTrackerAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    float leftAmplitude() const { return kernel.leftAmplitude(); }
    float rightAmplitude() const { return kernel.rightAmplitude(); }
    /// Takes effect at the next allocation of render resources.
    void setHalfPowerPoint(float hertz) { kernel.setHalfPowerPoint(hertz); }
    void setThreshold(float threshold) { kernel.setThreshold(threshold); }
    void setMode(std::int32_t mode) { kernel.setMode(mode); }
    void setThresholdCallback(TWAmplitudeTrackerDSPKernel::ThresholdCallback callback) {
        kernel.setThresholdCallback(std::move(callback));
    }

    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isStarted(); }
    bool isSetUp() const override { return false; }
    /// Bypassed, the unit still passes its input but measures nothing.
    void setShouldBypassEffect(bool bypass) override;

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }

private:
    TWAmplitudeTrackerDSPKernel kernel;
};
