/*
 * Ties the clipper node to its kernel factory and passes the limit on as the value for address 0.
 */
#include "Tonewright/Common/Nodes/Effects/Distortion/Clipper/TWClipper.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWClipper, createClipperDSP)

std::shared_ptr<TWClipper> TWClipper::make(std::shared_ptr<TWNode> input, double limit) {
    return build(std::shared_ptr<TWClipper>(new TWClipper()), input, {limit});
}
