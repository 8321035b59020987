#pragma once
// The operation generator's unit: a TWOperationGeneratorDSPKernel behind a buffered output bus (at
// most 2 channels) and an empty parameter tree. New program text is compiled at once (see the
// kernel); render-resource allocation compiles the last text again from scratch.
//
// Threads: as the kernel's.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWOperationGeneratorDSPKernel.hpp"

class TWOperationGeneratorAudioUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    void setQuill(std::string_view text) { kernel.setQuill(text); }
    void trigger(std::int32_t index) { kernel.trigger(index); }
    std::vector<double> parameters() const;
    void setParameters(const std::vector<double>& values) { kernel.setParameters(values); }
    /// Used from the next compile on.
    void addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen) { kernel.addCustomUgen(ugen); }
    void removeAllCustomUgens() { kernel.removeAllCustomUgens(); }
    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isPlaying(); }
    TWOperationGeneratorDSPKernel& operationKernel() { return kernel; }

    /// The base's allocation, the output buffer, then the kernel's init with the output format.
    void allocateRenderResources() override;
    /// The output buffer, then the base's deallocation; the program stays.
    void deallocateRenderResources() override;
    /// Zero-fills the output (lending the bus's buffer to a list without memory) and runs the
    /// kernel split at the render events.
    platform::InternalRenderBlock internalRenderBlock() const override;

protected:
    /// Ramp duration and default format from the settings, the kernel's first init, the buffered
    /// output bus and an empty parameter tree.
    void createParameters() override;

private:
    TWOperationGeneratorDSPKernel kernel;
    BufferedOutputBus outputBusBuffer_;
};
