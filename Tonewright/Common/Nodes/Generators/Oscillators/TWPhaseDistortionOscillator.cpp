/*
 * Builds the phase-distortion oscillator node from one wave table and five starting values, using
 * the shared generator recipe. The overload without arguments makes a sine table and delegates to
 * the full one.
 */
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPhaseDistortionOscillator.hpp"

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhaseDistortionOscillatorDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWPhaseDistortionOscillator, createPhaseDistortionOscillatorDSP)

std::shared_ptr<TWPhaseDistortionOscillator> TWPhaseDistortionOscillator::make(std::shared_ptr<TWTable> waveform,
                                                                               double frequency, double amplitude,
                                                                               double phaseDistortion,
                                                                               double detuningOffset,
                                                                               double detuningMultiplier) {
    // The constructor is private, so std::make_shared could not reach it; the node is created with
    // new inside this member instead. The table is moved into the list, which leaves the waveform
    // parameter empty afterwards.
    return buildGenerator(std::shared_ptr<TWPhaseDistortionOscillator>(new TWPhaseDistortionOscillator()),
                          {std::move(waveform)},
                          {frequency, amplitude, phaseDistortion, detuningOffset, detuningMultiplier});
}

std::shared_ptr<TWPhaseDistortionOscillator> TWPhaseDistortionOscillator::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096));
}
