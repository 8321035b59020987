/*
 * Defines the stereo limiter node over createStereoFieldLimiterDSP, with a factory that hands its
 * one value, amount, to build as parameter 0.
 */
#include "Tonewright/Common/Nodes/Effects/Dynamics/StereoFieldLimiter/TWStereoFieldLimiter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWStereoFieldLimiter, createStereoFieldLimiterDSP)

std::shared_ptr<TWStereoFieldLimiter> TWStereoFieldLimiter::make(std::shared_ptr<TWNode> input, double amount) {
    return build(std::shared_ptr<TWStereoFieldLimiter>(new TWStereoFieldLimiter()), input, {amount});
}
