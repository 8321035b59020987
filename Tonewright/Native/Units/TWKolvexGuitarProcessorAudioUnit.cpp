/*
 * Connects the guitar kernel to the single-input shape: a table describes its parameters, and
 * allocation, deallocation and bypass each run the shape's step before the kernel's.
 */
#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"

#include "Tonewright/Native/Units/TWKernelParameterTree.hpp"

namespace {

constexpr auto kKolvexUnit = platform::ParameterUnit::Generic;
// A row's position is its address, from preGain at 0 to distortion at 5, and the kernel's
// setParameter receives that number, so rows must not be reordered on their own.
constexpr tw::KernelParameterInfo kKolvexParameters[] = {
    {"preGain", "Pregain", 0, 10, kKolvexUnit, 5},
    {"postGain", "Postgain", 0, 1, kKolvexUnit, 0.7F},
    {"lowGain", "Low frequencies.", -1, 1, kKolvexUnit, 0},
    {"midGain", "Mid frequencies.", -1, 1, kKolvexUnit, 0},
    {"highGain", "High frequencies.", -1, 1, kKolvexUnit, 0},
    {"distortion", "Distortion Amount", 1, 20, kKolvexUnit, 1},
};

} // namespace

void TWKolvexGuitarProcessorAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    setParameterTree(tw::kernelParameterTree(kernel, kKolvexParameters));
}

void TWKolvexGuitarProcessorAudioUnit::allocateRenderResources() {
    TWSingleInputAudioUnit::allocateRenderResources();
    kernel.reset();
}

void TWKolvexGuitarProcessorAudioUnit::deallocateRenderResources() {
    TWSingleInputAudioUnit::deallocateRenderResources();
    kernel.destroy();
}

void TWKolvexGuitarProcessorAudioUnit::setShouldBypassEffect(bool bypass) {
    TWSingleInputAudioUnit::setShouldBypassEffect(bypass);
    if (bypass) {
        kernel.stop();
    } else {
        // Clearing bypass starts the kernel even if stop() had been called before.
        kernel.start();
    }
}
