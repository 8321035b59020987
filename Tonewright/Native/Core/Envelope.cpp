/*
 * Turns a table of segments into a level, a target, an increment and a step count for the owner to
 * run down; nothing here moves the level over time. start, release and restart differ only in the
 * segment they enter and in whether the ramp begins at that segment's own level or at the current
 * one. They read the parameters through a borrowed pointer, so init must come first.
 */
#include "Tonewright/Native/Core/Envelope.hpp"

#include "Tonewright/Native/Core/EnvelopeGeneratorBase.hpp"

namespace TonewrightCore {

void EnvelopeParameters::init(float newSampleRateHz, int count, EnvelopeSegmentParameters* segments,
                              int sustainIndex, int attackIndex, int releaseIndex) {
    sampleRateHz = newSampleRateHz;
    segmentCount = count;
    pSegParameters = segments;
    sustainSegmentIndex = sustainIndex;
    attackSegmentIndex = attackIndex;
    releaseSegmentIndex = releaseIndex < 0 ? count - 1 : releaseIndex;
}

void Envelope::init(EnvelopeParameters* parameters) {
    pParameters = parameters;
    reset();
}

void Envelope::reset() {
    const EnvelopeParameters& p = *pParameters;
    const int attack = p.attackSegmentIndex;
    // Rests at the level the attack begins from, or at 0 when there is no such segment.
    level = targetLevel = (p.pSegParameters && attack >= 0 && attack < p.segmentCount)
                              ? p.pSegParameters[attack].initialLevel
                              : 0.0f;
    increment = 0;
    samplesRemaining = 0;
    segmentIndex = -1;
}

void Envelope::enterSegment(int index, bool fromCurrentLevel) {
    const EnvelopeParameters& p = *pParameters;
    // An index outside the table leaves the running segment untouched.
    if (!p.pSegParameters || index < 0 || index >= p.segmentCount) return;
    const EnvelopeSegmentParameters& seg = p.pSegParameters[index];
    const int steps = controlSteps(seg.seconds * p.sampleRateHz);
    segmentIndex = index;
    targetLevel = seg.finalLevel;
    samplesRemaining = steps >= 1 ? steps : 0;
    if (steps >= 1) {
        if (!fromCurrentLevel) level = seg.initialLevel;
        // From 0 to 1 in 0.5 s at 100 control steps a second is 50 steps of 0.02.
        increment = (seg.finalLevel - level) / static_cast<float>(steps);
    } else {
        // Too short for a single step: the level jumps to its end, which also avoids dividing by
        // zero.
        level = seg.finalLevel;
        increment = 0;
    }
}

void Envelope::start() { enterSegment(pParameters->attackSegmentIndex, false); }

void Envelope::release() { enterSegment(pParameters->releaseSegmentIndex, true); }

void Envelope::restart() { enterSegment(0, true); }

} // namespace TonewrightCore
