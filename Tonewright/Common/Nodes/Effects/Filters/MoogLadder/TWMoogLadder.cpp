/*
 * Instantiates the effect node recipe for the ladder filter and builds nodes from a cutoff and a
 * resonance.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWMoogLadder, createMoogLadderDSP)

std::shared_ptr<TWMoogLadder> TWMoogLadder::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance) {
    // Values are listed in address order: cutoff 0, resonance 1.
    return build(std::shared_ptr<TWMoogLadder>(new TWMoogLadder()), input, {cutoffFrequency, resonance});
}
