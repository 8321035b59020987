/*
 * Ties the bit crusher node to its kernel factory and passes bit depth and sample rate on in the
 * order of their addresses.
 */
#include "Tonewright/Common/Nodes/Effects/Distortion/BitCrusher/TWBitCrusher.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWBitCrusher, createBitCrusherDSP)

std::shared_ptr<TWBitCrusher> TWBitCrusher::make(std::shared_ptr<TWNode> input, double bitDepth, double sampleRate) {
    return build(std::shared_ptr<TWBitCrusher>(new TWBitCrusher()), input, {bitDepth, sampleRate});
}
