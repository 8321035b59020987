/*
 * Builds the FM oscillator node by handing one wave table and five starting values to the shared
 * generator recipe. The overload without arguments supplies the table and leaves the values to the
 * header's defaults.
 */
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWFMOscillator.hpp"

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWOscillatorDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWFMOscillator, createFMOscillatorDSP)

std::shared_ptr<TWFMOscillator> TWFMOscillator::make(std::shared_ptr<TWTable> waveform, double baseFrequency,
                                                     double carrierMultiplier, double modulatingMultiplier,
                                                     double modulationIndex, double amplitude) {
    // Same order as the traits' parameter rows: modulationIndex is fourth here and has address 3.
    return buildGenerator(std::shared_ptr<TWFMOscillator>(new TWFMOscillator()), {std::move(waveform)},
                          {baseFrequency, carrierMultiplier, modulatingMultiplier, modulationIndex, amplitude});
}

std::shared_ptr<TWFMOscillator> TWFMOscillator::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096));
}
