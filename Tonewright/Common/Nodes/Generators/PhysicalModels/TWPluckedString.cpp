/*
 * Builds a plucked-string generator node from a starting frequency and amplitude, and plucks it
 * again on request through its audio unit.
 */
#include <cmath>

#include "Tonewright/Common/Nodes/Generators/PhysicalModels/TWPhysicalModels.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWPluckedString, createPluckedStringDSP)

std::shared_ptr<TWPluckedString> TWPluckedString::make(double frequency, double amplitude) {
    return buildGenerator(std::shared_ptr<TWPluckedString>(new TWPluckedString()), {}, {frequency, amplitude});
}

void TWPluckedString::trigger(double frequency, double amplitude) {
    // A NaN in either argument drops the whole trigger, before a setter runs.
    if (std::isnan(frequency) || std::isnan(amplitude)) return;
    setFrequency(frequency);
    setAmplitude(amplitude);
    // The setters have run by now, so without a unit only the start and the pluck are skipped.
    if (!internalAU_) return;
    internalAU_->start();
    internalAU_->triggerFrequency(static_cast<float>(frequency), static_cast<float>(amplitude));
}
