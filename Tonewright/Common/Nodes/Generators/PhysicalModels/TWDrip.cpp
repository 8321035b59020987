/*
 * Builds the dripping-water node from seven starting values and no table, through the shared
 * generator recipe.
 */
#include "Tonewright/Common/Nodes/Generators/PhysicalModels/TWPhysicalModels.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWDripDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWDrip, createDripDSP)

std::shared_ptr<TWDrip> TWDrip::make(double intensity, double dampingFactor, double energyReturn,
                                     double mainResonantFrequency, double firstResonantFrequency,
                                     double secondResonantFrequency, double amplitude) {
    // The three resonances sit at addresses 3, 4 and 5 in the order main, first, second; swapping
    // two here would exchange their starting frequencies.
    return buildGenerator(std::shared_ptr<TWDrip>(new TWDrip()), {},
                          {intensity, dampingFactor, energyReturn, mainResonantFrequency, firstResonantFrequency,
                           secondResonantFrequency, amplitude});
}
