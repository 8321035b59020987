#pragma once
// The guitar processor's effect unit: the single-input shape around a
// TWKolvexGuitarProcessorDSPKernel with a tree of six parameters ("preGain", "postGain",
// "lowGain", "midGain", "highGain", "distortion"), driven as TWTempestorCompressorAudioUnit.
//
// Threads: as TWSingleInputAudioUnit; the setters may run on any thread (see the kernel).

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWKolvexGuitarProcessorDSPKernel.hpp"

class TWKolvexGuitarProcessorAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    void setPreGain(float value) { kernel.setPreGain(value); }
    void setPostGain(float value) { kernel.setPostGain(value); }
    void setLowGain(float value) { kernel.setLowGain(value); }
    void setMidGain(float value) { kernel.setMidGain(value); }
    void setHighGain(float value) { kernel.setHighGain(value); }
    void setDistortion(float value) { kernel.setDistortion(value); }

    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isStarted(); }
    /// False until the first allocation of render resources, true from then on.
    bool isSetUp() const override { return kernel.initialized(); }
    void setShouldBypassEffect(bool bypass) override;

    /// The shape's allocation, then the kernel's reset.
    void allocateRenderResources() override;
    /// The shape's deallocation; the kernel's processors stay.
    void deallocateRenderResources() override;

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, the six parameters at their initial values given to the kernel's
    /// setParameter, and the tree with the kernel's setParameter and getParameter.
    void createParameters() override;

private:
    TWKolvexGuitarProcessorDSPKernel kernel;
};
