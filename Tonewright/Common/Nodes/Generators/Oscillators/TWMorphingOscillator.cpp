/*
 * Builds the morphing oscillator node, refusing a wrong table count before any node exists. The
 * tables and five values go through the shared generator recipe, while the phase stays on the
 * node.
 */
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWMorphingOscillator.hpp"

#include <cmath>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWMorphingOscillatorDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWMorphingOscillator, createMorphingOscillatorDSP)

std::shared_ptr<TWMorphingOscillator> TWMorphingOscillator::make(Tables waveformArray, double frequency,
                                                                 double amplitude, double index,
                                                                 double detuningOffset, double detuningMultiplier,
                                                                 double phase) {
    if (waveformArray.size() != Traits::tableCount) {
        TWLog("Morphing oscillator refused: it takes 4 wave tables, not", waveformArray.size());
        return nullptr;
    }
    std::shared_ptr<TWMorphingOscillator> node(new TWMorphingOscillator());
    // A NaN phase leaves defaultPhase, 0.0, in place.
    if (!std::isnan(phase)) node->phase_ = phase;
    // The index is passed here as 0 to 3; the traits' sentValue divides it by 3, so 1.5 becomes
    // 0.5.
    return buildGenerator(std::move(node), std::move(waveformArray),
                          {frequency, amplitude, index, detuningOffset, detuningMultiplier});
}

std::shared_ptr<TWMorphingOscillator> TWMorphingOscillator::make() {
    // List order gives the index its meaning: 0 is the triangle, 3 the sawtooth.
    return make({std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
                 std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
                 std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
                 std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096)});
}
