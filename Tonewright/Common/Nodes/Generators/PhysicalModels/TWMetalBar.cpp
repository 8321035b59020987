/*
 * Builds the struck-bar node from seven starting values and no table, through the shared generator
 * recipe.
 */
#include "Tonewright/Common/Nodes/Generators/PhysicalModels/TWPhysicalModels.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWMetalBar, createMetalBarDSP)

std::shared_ptr<TWMetalBar> TWMetalBar::make(double leftBoundaryCondition, double rightBoundaryCondition,
                                             double decayDuration, double scanSpeed, double position,
                                             double strikeVelocity, double strikeWidth, double /*stiffness*/,
                                             double /*highFrequencyDamping*/) {
    // Only seven of the nine arguments go on. The last two are unnamed and dropped, so a stiffness
    // of 5 gives the same node as 3.
    return buildGenerator(std::shared_ptr<TWMetalBar>(new TWMetalBar()), {},
                          {leftBoundaryCondition, rightBoundaryCondition, decayDuration, scanSpeed, position,
                           strikeVelocity, strikeWidth});
}
