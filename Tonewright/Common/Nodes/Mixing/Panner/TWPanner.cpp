/*
 * Instantiates the effect node recipe for the panner; make only supplies the pan as the single
 * initial parameter value.
 */
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWPanner, createPannerDSP)

std::shared_ptr<TWPanner> TWPanner::make(std::shared_ptr<TWNode> input, double pan) {
    std::shared_ptr<TWPanner> node(new TWPanner());
    return build(node, input, {pan});
}
