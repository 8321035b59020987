/*
 * Prepares the kernel before registering it, then installs a tree with no own parameters.
 */
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"

void TWOscillatorFilterSynthAudioUnit::createParameters() {
    initKernel(kernel_);
    setKernelPtr(&kernel_);
    installTree({});
}
