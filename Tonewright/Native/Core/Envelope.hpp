#pragma once
// A plain linear segment envelope: each start, release or restart sets a level, a target and an
// increment per control step; the owner moves the level.

namespace TonewrightCore {

struct EnvelopeSegmentParameters {
    float initialLevel = 0;
    float finalLevel = 0;
    float seconds = 0;
};

struct EnvelopeParameters {
    float sampleRateHz = 44100;
    int segmentCount = 0;
    EnvelopeSegmentParameters* pSegParameters = nullptr;
    int attackSegmentIndex = 0;
    int sustainSegmentIndex = 0;
    int releaseSegmentIndex = 0;

    EnvelopeParameters() = default;
    /// Note the order: the sustain index comes before the attack index. A negative release index
    /// takes the last segment.
    void init(float newSampleRateHz, int count, EnvelopeSegmentParameters* segments, int sustainSegmentIndex,
              int attackSegmentIndex, int releaseSegmentIndex);
};

struct Envelope {
    EnvelopeParameters* pParameters = nullptr;
    float level = 0;
    float targetLevel = 0;
    float increment = 0;
    int samplesRemaining = 0;
    /// -1 until started.
    int segmentIndex = -1;

    void init(EnvelopeParameters* parameters);
    void reset();
    void start();
    void release();
    void restart();

private:
    /// Enters segment `index`; from its own initial level or from the current level.
    void enterSegment(int index, bool fromCurrentLevel);
};

} // namespace TonewrightCore
