/*
 * Builds the Chowning reverb node, registering its unit before instantiating it.
 */
#include "Tonewright/Common/Nodes/Effects/Reverb/ChowningReverb/TWChowningReverb.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWChowningReverb, createChowningReverbDSP)

std::shared_ptr<TWChowningReverb> TWChowningReverb::make(std::shared_ptr<TWNode> input) {
    std::shared_ptr<TWChowningReverb> node(new TWChowningReverb());
    // With no parameter values to send, make() takes these steps itself instead of calling
    // build().
    registerUnit();
    node->instantiateUnit(input, Traits::logSite);
    return node;
}
