/*
 * Builds the single-table oscillator node through the shared generator recipe, with a default
 * overload that makes its own sine table.
 */
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWOscillatorDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWOscillator, createOscillatorDSP)

std::shared_ptr<TWOscillator> TWOscillator::make(std::shared_ptr<TWTable> waveform, double frequency, double amplitude,
                                                 double detuningOffset, double detuningMultiplier) {
    // Values are matched by position to the traits' four rows, so detuningOffset must stay third
    // to agree with address 2.
    return buildGenerator(std::shared_ptr<TWOscillator>(new TWOscillator()), {std::move(waveform)},
                          {frequency, amplitude, detuningOffset, detuningMultiplier});
}

std::shared_ptr<TWOscillator> TWOscillator::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096));
}
