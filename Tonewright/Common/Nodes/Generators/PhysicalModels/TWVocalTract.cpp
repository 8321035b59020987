/*
 * Builds a vocal-tract generator node from five starting values, leaving the rest to the shared
 * generator macro and buildGenerator.
 */
#include "Tonewright/Common/Nodes/Generators/PhysicalModels/TWPhysicalModels.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWVocalTract, createVocalTractDSP)

std::shared_ptr<TWVocalTract> TWVocalTract::make(double frequency, double tonguePosition, double tongueDiameter,
                                                 double tenseness, double nasality) {
    // The values are passed by position without names, so their order here carries their meaning.
    return buildGenerator(std::shared_ptr<TWVocalTract>(new TWVocalTract()), {},
                          {frequency, tonguePosition, tongueDiameter, tenseness, nasality});
}
