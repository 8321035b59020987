/*
 * Instantiates the recipe for the envelope node and builds nodes from the four envelope settings.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeEnvelopeDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWAmplitudeEnvelope, createAmplitudeEnvelopeDSP)

std::shared_ptr<TWAmplitudeEnvelope> TWAmplitudeEnvelope::make(std::shared_ptr<TWNode> input, double attackDuration,
                                                               double decayDuration, double sustainLevel,
                                                               double releaseDuration) {
    // The list follows addresses 0 to 3. Sustain, third, is a level between durations in seconds,
    // and all are doubles, so a wrong order would still compile.
    return build(std::shared_ptr<TWAmplitudeEnvelope>(new TWAmplitudeEnvelope()), input,
                 {attackDuration, decayDuration, sustainLevel, releaseDuration});
}
