/*
 * Builds the pulse oscillator node from five starting values through the shared generator recipe.
 */
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPWMOscillator.hpp"

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPWMOscillatorDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWPWMOscillator, createPWMOscillatorDSP)

std::shared_ptr<TWPWMOscillator> TWPWMOscillator::make(double frequency, double amplitude, double pulseWidth,
                                                       double detuningOffset, double detuningMultiplier) {
    // The empty list stands where other oscillators pass tables, in step with
    // TWTableHandOver::none in the traits.
    return buildGenerator(std::shared_ptr<TWPWMOscillator>(new TWPWMOscillator()), {},
                          {frequency, amplitude, pulseWidth, detuningOffset, detuningMultiplier});
}
