/*
 * Wraps a compressor kernel as an effect unit with five tree parameters. Set-up and allocation run
 * the single-input part first, then build the tree or reset the kernel. Bypassing also stops the
 * kernel, and ending the bypass starts it, so a bypass change overrides an earlier start() or
 * stop().
 */
#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"

#include "Tonewright/Native/Units/TWKernelParameterTree.hpp"

namespace {

// Each row gives identifier, name, minimum, maximum, unit and initial value; each initial value
// here lies on a limit of its range.
constexpr tw::KernelParameterInfo kTempestorParameters[] = {
    {"ratio", "Ratio to compress with, a value > 1 will compress", 1, 20, platform::ParameterUnit::Hertz, 1},
    {"threshold", "Threshold (in dB) 0 = max", -100, 0, platform::ParameterUnit::Generic, 0},
    {"attackDuration", "Attack duration", 0.1F, 500, platform::ParameterUnit::Seconds, 0.1F},
    {"releaseDuration", "Release duration", 0.1F, 500, platform::ParameterUnit::Seconds, 0.1F},
    {"rage", "Rage Amount", 0.1F, 20, platform::ParameterUnit::Generic, 0.1F},
};

} // namespace

void TWTempestorCompressorAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    setParameterTree(tw::kernelParameterTree(kernel, kTempestorParameters));
}

void TWTempestorCompressorAudioUnit::allocateRenderResources() {
    TWSingleInputAudioUnit::allocateRenderResources();
    kernel.reset();
}

void TWTempestorCompressorAudioUnit::setShouldBypassEffect(bool bypass) {
    TWSingleInputAudioUnit::setShouldBypassEffect(bypass);
    if (bypass) {
        kernel.stop();
    } else {
        kernel.start();
    }
}
