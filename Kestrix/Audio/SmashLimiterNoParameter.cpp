/*
 * Builds a limiter with no input, replaces its three construction settings at once, and reads the
 * pre-gain back from the node, so later changes show.
 */
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"

SmashLimiterNoParameter::SmashLimiterNoParameter() : limiter(TWPeakLimiter::make(nullptr, 0.012, 0.024, 0)) {
    limiter->setAttackDuration(0.001);
    limiter->setPreGain(-10);
    limiter->setDecayDuration(0.002);
}

float SmashLimiterNoParameter::normalizedPreGain() const {
    return static_cast<float>((limiter->preGain() + 9) / 12);
}
