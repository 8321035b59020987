/*
 * Turns envelope parameters into a table of segments that a generator plays. init builds the table
 * and leaves the generator idle, updateParams rewrites levels and lengths in place, and release
 * starts the closing segments from the level reached so far. The order of the rows has to match
 * the segment constants used as indices, and pParameters must be set before init.
 */
#include "Tonewright/Native/Core/ADSREnvelope.hpp"

namespace TonewrightCore {

namespace {

struct Curves {
    double attack;
    double decay;
    double release;
};

Curves curvesFor(CurvatureType type) {
    switch (type) {
    case analogLike: return {0.22313016014842982, 0.0070834089290521185, 0.0070834089290521185};
    case steepDecay: return {0.99999, 1.588714923088849e-05, 1.588714923088849e-05};
    case linear: break;
    }
    // Linear ends here, as does a value outside the enumeration: all three curve figures are zero.
    return {0, 0, 0};
}

/// The fade to silence before a retrigger: about 10 ms.
int fadeLength(float controlRateHz) { return controlSteps(controlRateHz * 0.01f); }

/// The level release() starts from.
double currentLevel(const MultiSegmentEnvelopeGenerator& g) {
    // In a horizontal segment the level is taken from target instead of output. The cast rounds it
    // to single precision.
    return static_cast<float>(g.isHorizontal ? g.target : g.output);
}

} // namespace

// Keeps each stage's duration in seconds: going from 44100 to 48000 Hz turns 4410 samples into
// 4800, still 0.1 s. The factor needs the old rate, which must not be zero, so sampleRateHz is
// replaced last. The segment table does not change until updateParams or init runs.
void ADSREnvelopeParameters::updateSampleRate(float newSampleRateHz) {
    const float factor = newSampleRateHz / sampleRateHz;
    attackSamples *= factor;
    decaySamples *= factor;
    releaseSamples *= factor;
    sampleRateHz = newSampleRateHz;
}

void AHDSHREnvelopeParameters::updateSampleRate(float newSampleRateHz) {
    const float factor = newSampleRateHz / sampleRateHz;
    attackSamples *= factor;
    holdSamples *= factor;
    decaySamples *= factor;
    releaseHoldSamples *= factor;
    releaseSamples *= factor;
    sampleRateHz = newSampleRateHz;
}

void ADSREnvelope::init(CurvatureType curvatureType) {
    const Curves c = curvesFor(curvatureType);
    const ADSREnvelopeParameters& p = *pParameters;
    const double s = p.sustainFraction;
    envDesc.clear();
    envDesc.reserve(6);
    // Idle and sustain carry the length -1 in place of a step count, as neither has a duration
    // parameter.
    envDesc.push_back({0, 0, 0, -1});
    envDesc.push_back({1, 0, 0, fadeLength(p.sampleRateHz)});
    envDesc.push_back({0, 1, c.attack, controlSteps(p.attackSamples)});
    envDesc.push_back({1, s, c.decay, controlSteps(p.decaySamples)});
    envDesc.push_back({s, s, 0, -1});
    envDesc.push_back({s, 0, c.release, controlSteps(p.releaseSamples)});
    generator.reset(&envDesc, kIdle);
}

void ADSREnvelope::updateParams() {
    // Before init the table is empty and there is nothing to update.
    if (envDesc.size() != 6) return;
    const ADSREnvelopeParameters& p = *pParameters;
    const double s = p.sustainFraction;
    envDesc[kAttack].lengthSamples = controlSteps(p.attackSamples);
    envDesc[kDecay].finalLevel = s;
    envDesc[kDecay].lengthSamples = controlSteps(p.decaySamples);
    envDesc[kSustain].initialLevel = envDesc[kSustain].finalLevel = s;
    // A provisional start: release() replaces it with the level actually reached.
    envDesc[kRelease].initialLevel = s;
    envDesc[kRelease].lengthSamples = controlSteps(p.releaseSamples);
}

// The start level is stored before the generator moves on. A note let go at 0.4 during the attack
// falls from 0.4, not from a sustain level of 0.7. The table must already be built, since the
// index is not checked.
void ADSREnvelope::release() {
    envDesc[kRelease].initialLevel = currentLevel(generator);
    generator.advanceToSegment(kRelease);
}

void AHDSHREnvelope::init(CurvatureType curvatureType) {
    const Curves c = curvesFor(curvatureType);
    const AHDSHREnvelopeParameters& p = *pParameters;
    const double s = p.sustainFraction;
    envDesc.clear();
    envDesc.reserve(8);
    envDesc.push_back({0, 0, 0, -1});
    envDesc.push_back({1, 0, 0, fadeLength(p.sampleRateHz)});
    envDesc.push_back({0, 1, c.attack, controlSteps(p.attackSamples)});
    // Hold stays at the attack's peak of 1, where decay then begins, so the levels join without a
    // step.
    envDesc.push_back({1, 1, 0, controlSteps(p.holdSamples)});
    envDesc.push_back({1, s, c.decay, controlSteps(p.decaySamples)});
    envDesc.push_back({s, s, 0, -1});
    envDesc.push_back({s, s, 0, controlSteps(p.releaseHoldSamples)});
    envDesc.push_back({s, 0, c.release, controlSteps(p.releaseSamples)});
    generator.reset(&envDesc, kIdle);
}

void AHDSHREnvelope::updateParams() {
    // Eight rows here, with hold and release hold added to the six of the plain envelope.
    if (envDesc.size() != 8) return;
    const AHDSHREnvelopeParameters& p = *pParameters;
    const double s = p.sustainFraction;
    envDesc[kAttack].lengthSamples = controlSteps(p.attackSamples);
    envDesc[kHold].initialLevel = envDesc[kHold].finalLevel = 1;
    envDesc[kHold].lengthSamples = controlSteps(p.holdSamples);
    envDesc[kDecay].finalLevel = s;
    envDesc[kDecay].lengthSamples = controlSteps(p.decaySamples);
    envDesc[kSustain].initialLevel = envDesc[kSustain].finalLevel = s;
    envDesc[kReleaseHold].initialLevel = envDesc[kReleaseHold].finalLevel = s;
    envDesc[kReleaseHold].lengthSamples = controlSteps(p.releaseHoldSamples);
    envDesc[kRelease].initialLevel = s;
    envDesc[kRelease].lengthSamples = controlSteps(p.releaseSamples);
}

void AHDSHREnvelope::release() {
    const double level = currentLevel(generator);
    // Release hold is flat at the level reached, and release starts from that same level, so
    // neither boundary jumps. Let go at 0.4, the envelope stays at 0.4 for the hold and then falls
    // to 0.
    envDesc[kReleaseHold].initialLevel = envDesc[kReleaseHold].finalLevel = level;
    envDesc[kRelease].initialLevel = level;
    generator.advanceToSegment(kReleaseHold);
}

} // namespace TonewrightCore
