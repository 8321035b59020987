#pragma once
// The tube compressor's effect unit: the single-input shape around a
// TWTempestorCompressorDSPKernel with a tree of five parameters ("ratio", "threshold",
// "attackDuration", "releaseDuration", "rage"). Before the first allocation a tree value
// reaches the kernel's setParameter at once; from then on it arrives as a ramp of rampDuration.
// The property setters jump the kernel's value at once.
//
// Threads: as TWSingleInputAudioUnit; the setters may run on any thread (see the kernel).

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWTempestorCompressorDSPKernel.hpp"

class TWTempestorCompressorAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    void setRatio(float value) { kernel.setRatio(value); }
    void setThreshold(float value) { kernel.setThreshold(value); }
    void setAttackDuration(float value) { kernel.setAttackDuration(value); }
    void setReleaseDuration(float value) { kernel.setReleaseDuration(value); }
    void setRage(float value) { kernel.setRage(value); }
    void setRageIsOn(bool on) { kernel.setRageIsOn(on); }

    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isStarted(); }
    /// False until the first allocation of render resources, true from then on.
    bool isSetUp() const override { return kernel.initialized(); }
    void setShouldBypassEffect(bool bypass) override;

    /// The shape's allocation, then the kernel's reset.
    void allocateRenderResources() override;

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, the five parameters at their initial values given to the kernel's
    /// setParameter, and the tree with the kernel's setParameter and getParameter.
    void createParameters() override;

private:
    TWTempestorCompressorDSPKernel kernel;
};
