#pragma once
// The operation effect's unit: the single-input shape around a TWOperationEffectDSPKernel, with
// an empty parameter tree. The program text and custom unit generators take effect when render
// resources are next allocated.
//
// Threads: as the kernel's.

#include <memory>
#include <string_view>
#include <vector>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWOperationEffectDSPKernel.hpp"

class TWOperationEffectAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    void setQuill(std::string_view text) { kernel.setQuill(text); }
    std::vector<double> parameters() const;
    void setParameters(const std::vector<double>& values) { kernel.setParameters(values); }
    void addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen) { kernel.addCustomUgen(ugen); }
    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isPlaying(); }
    TWOperationEffectDSPKernel& operationKernel() { return kernel; }

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, then an empty parameter tree.
    void createParameters() override;

private:
    TWOperationEffectDSPKernel kernel;
};
