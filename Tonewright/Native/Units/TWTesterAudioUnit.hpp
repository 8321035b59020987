#pragma once
// The tester's effect unit ('aufx' "tstr" 'TnWr'): the single-input shape around a
// TWTesterDSPKernel. It outputs silence, collects the first samples of its input and reports
// their MD5 digest; its parameter tree is empty.
//
// Threads: as the kernel's.

#include <cstdint>
#include <string>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWTesterDSPKernel.hpp"

class TWTesterAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    void setSamples(std::int32_t count) { kernel.setSamples(count); }
    std::int32_t samples() const { return kernel.samples(); }
    std::string md5() { return kernel.md5(); }
    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, then an empty parameter tree.
    void createParameters() override;

private:
    TWTesterDSPKernel kernel;
};
