/*
 * Completes the single-input set-up with an empty parameter tree and copies the kernel's parameter
 * values out as doubles.
 */
#include "Tonewright/Native/Units/TWOperationEffectAudioUnit.hpp"

void TWOperationEffectAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    installEmptyParameterTree();
}

std::vector<double> TWOperationEffectAudioUnit::parameters() const {
    const auto values = kernel.parameters();
    return {values.begin(), values.end()};
}
