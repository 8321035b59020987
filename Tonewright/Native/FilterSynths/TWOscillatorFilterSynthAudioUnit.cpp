#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"

void TWOscillatorFilterSynthAudioUnit::createParameters() {
    prepareKernel(kernel_);
    setKernelPtr(&kernel_);
    installTree({});
}
