#pragma once
// Attack-decay-sustain-release envelope and the attack-hold-decay-sustain-release-hold-release
// envelope. Durations are counts of control steps; the parameter records are shared by all
// voices of an engine.

#include "Tonewright/Native/Core/EnvelopeGeneratorBase.hpp"

namespace TonewrightCore {

struct ADSREnvelopeParameters {
    float sampleRateHz = 44100;
    float attackSamples = 0;
    float decaySamples = 0;
    float releaseSamples = 0;
    float sustainFraction = 1;

    /// Rescales the durations so that they last as long in seconds at the new rate.
    void updateSampleRate(float newSampleRateHz);
};

struct AHDSHREnvelopeParameters {
    float sampleRateHz = 44100;
    float attackSamples = 0;
    float holdSamples = 0;
    float decaySamples = 0;
    float releaseHoldSamples = 0;
    float releaseSamples = 0;
    float sustainFraction = 1;

    void updateSampleRate(float newSampleRateHz);
};

/// What both shapes share: segment 0 is idle, 1 the fade to silence, 2 the attack.
struct SegmentEnvelope {
    MultiSegmentEnvelopeGenerator generator;
    MultiSegmentEnvelopeGenerator::Descriptor envDesc;

    /// The attack from 0, zero-length segments skipped.
    void start() { generator.startAtSegment(2); }
    /// Fades from the current level to 0, then attacks again from 0.
    void restart() { generator.advanceToSegment(1); }
    /// Idle at level 0.
    void reset() { generator.reset(&envDesc, 0); }
    float getSample() { return generator.getSample(); }

    int currentSegment() const { return generator.curSegIndex; }
    bool isIdle() const { return generator.curSegIndex == 0; }
    bool isPreStarting() const { return generator.curSegIndex == 1; }
};

/// Segments: 0 idle, 1 fade to silence, 2 attack, 3 decay, 4 sustain, 5 release.
struct ADSREnvelope : SegmentEnvelope {
    enum Segment { kIdle = 0, kSilence, kAttack, kDecay, kSustain, kRelease };

    ADSREnvelopeParameters* pParameters = nullptr;

    void init(CurvatureType curvatureType = analogLike);
    /// Rewrites the durations and levels in place without restarting the running segment.
    void updateParams();
    void release();

    bool isSustaining() const { return generator.curSegIndex == kSustain; }
    bool isReleasing() const { return generator.curSegIndex == kRelease; }
};

/// Segments: 0 idle, 1 fade to silence, 2 attack, 3 hold, 4 decay, 5 sustain, 6 release hold,
/// 7 release.
struct AHDSHREnvelope : SegmentEnvelope {
    enum Segment { kIdle = 0, kSilence, kAttack, kHold, kDecay, kSustain, kReleaseHold, kRelease };

    AHDSHREnvelopeParameters* pParameters = nullptr;

    void init(CurvatureType curvatureType = analogLike);
    void updateParams();
    void release();

    bool isSustaining() const { return generator.curSegIndex == kSustain; }
    bool isReleasing() const {
        return generator.curSegIndex == kReleaseHold || generator.curSegIndex == kRelease;
    }
};

} // namespace TonewrightCore
