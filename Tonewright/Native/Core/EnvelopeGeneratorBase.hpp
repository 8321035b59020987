#pragma once
// Segment generators of the voice engines' envelopes. Levels are stepped once per control step
// (one render chunk of at most 16 frames); lengths count control steps.

#include <vector>

namespace TonewrightCore {

/// A duration in control steps as a segment length: truncated; NaN, zero and negative durations
/// give 0, durations past the int range the largest int (so the conversion is always defined).
inline int controlSteps(double steps) {
    if (!(steps > 0)) return 0;
    if (steps >= 2147483647.0) return 2147483647;
    return static_cast<int>(steps);
}

/// One segment from a start level to an end level in a number of steps, straight or along an
/// exponential curve that aims `tco` beyond the target and crosses it after exactly that many steps.
struct ExponentialSegmentGenerator {
    double output = 0;
    double target = 0;
    double offset = 0;
    /// Exponential: the step factor; linear: the increment per step.
    double multiplier = 0;
    bool isRising = false;
    bool isHorizontal = true;
    int count = 0;
    int length = -1;
    bool isLinear = true;

    void reset(double start, double end, double tco, int segmentLengthSamples);
};

/// Steps through a list of segments, one after another; the list is owned by the envelope.
struct MultiSegmentEnvelopeGenerator : ExponentialSegmentGenerator {
    struct SegmentDescriptor {
        double initialLevel;
        double finalLevel;
        /// Curve parameter; 0 or less is linear.
        double tco;
        /// Steps; -1 never ends.
        int lengthSamples;
    };
    using Descriptor = std::vector<SegmentDescriptor>;

    Descriptor* segments = nullptr;
    int curSegIndex = 0;

    /// Takes the list and starts segment `index` from its own levels.
    void reset(Descriptor* segmentList, int index);
    /// Restarts the current segment from its own levels.
    void setupCurSeg();
    void startAtSegment(int index);
    /// Continues from the current level into segment `index`.
    void advanceToSegment(int index);
    /// Moves past zero-length segments; false when it ran off the end (back to segment 0).
    bool skipEmptySegments();
    /// Advances one control step and yields the level.
    float getSample();

private:
    int segmentCount() const { return segments ? static_cast<int>(segments->size()) : 0; }
};

/// Curve choice of the ADSR and AHDSHR envelopes.
enum CurvatureType { linear = 0, analogLike = 1, steepDecay = 2 };

} // namespace TonewrightCore
