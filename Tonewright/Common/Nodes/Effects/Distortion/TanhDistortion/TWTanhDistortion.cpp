/*
 * Ties the tanh distortion node to its kernel factory and builds it from four starting values,
 * which stand in address order: both gains first, then the positive and the negative shape.
 */
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWTanhDistortion, createTanhDistortionDSP)

std::shared_ptr<TWTanhDistortion> TWTanhDistortion::make(std::shared_ptr<TWNode> input, double pregain, double postgain,
                                                         double positiveShapeParameter, double negativeShapeParameter) {
    return build(std::shared_ptr<TWTanhDistortion>(new TWTanhDistortion()), input,
                 {pregain, postgain, positiveShapeParameter, negativeShapeParameter});
}
