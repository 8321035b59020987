/*
 * Produces each segment by a one-step recurrence and chains segments into an envelope. Entering a
 * segment copies its levels, curve and length into the generator, so later edits to the list reach
 * a running segment only when it is set up again. getSample steps once, loads the next segment as
 * soon as one ends, and returns to segment 0 past the end of the list.
 */
#include "Tonewright/Native/Core/EnvelopeGeneratorBase.hpp"

#include <cmath>

namespace TonewrightCore {

void ExponentialSegmentGenerator::reset(double start, double end, double tco, int segmentLengthSamples) {
    output = segmentLengthSamples > 0 ? start : end;
    target = end;
    isHorizontal = (end == start);
    isLinear = (tco <= 0);
    isRising = (end > start);
    if (isHorizontal) {
        // A flat segment has no target to cross, so it ends by counting steps.
        count = 0;
        length = segmentLengthSamples;
        return;
    }
    if (isLinear) {
        multiplier = segmentLengthSamples > 0 ? (end - start) / segmentLengthSamples : 0;
        return;
    }
    if (segmentLengthSamples == 0) {
        multiplier = 0;
        offset = end;
        return;
    }
    // The distance to a point tco beyond the end shrinks by this factor each step, from |end −
    // start| + tco down to tco. From 0 to 1 with tco 1 in 2 steps, the factor is about 0.707 and
    // the levels are 0.586, then 1.
    multiplier = std::exp(-std::log((std::fabs(end - start) + tco) / tco) / segmentLengthSamples);
    offset = (isRising ? end + tco : end - tco) * (1.0 - multiplier);
}

void MultiSegmentEnvelopeGenerator::reset(Descriptor* segmentList, int index) {
    segments = segmentList;
    curSegIndex = index;
    setupCurSeg();
}

void MultiSegmentEnvelopeGenerator::setupCurSeg() {
    if (curSegIndex < 0 || curSegIndex >= segmentCount()) return;
    const SegmentDescriptor& seg = (*segments)[static_cast<std::size_t>(curSegIndex)];
    ExponentialSegmentGenerator::reset(seg.initialLevel, seg.finalLevel, seg.tco, seg.lengthSamples);
}

bool MultiSegmentEnvelopeGenerator::skipEmptySegments() {
    const int n = segmentCount();
    while (curSegIndex < n && (*segments)[static_cast<std::size_t>(curSegIndex)].lengthSamples == 0) ++curSegIndex;
    // Segment 0 is already set up here, so callers must not set up again on false.
    if (curSegIndex >= n) {
        curSegIndex = 0;
        setupCurSeg();
        return false;
    }
    return true;
}

void MultiSegmentEnvelopeGenerator::startAtSegment(int index) {
    curSegIndex = index;
    if (skipEmptySegments()) setupCurSeg();
}

void MultiSegmentEnvelopeGenerator::advanceToSegment(int index) {
    curSegIndex = index;
    if (!skipEmptySegments()) return;
    const SegmentDescriptor& seg = (*segments)[static_cast<std::size_t>(curSegIndex)];
    const double from = output;
    // A flat segment holds the level it is entered at: a sustain listed at 0.7 but entered at 0.3
    // stays at 0.3.
    if (seg.initialLevel == seg.finalLevel)
        ExponentialSegmentGenerator::reset(from, from, seg.tco, seg.lengthSamples);
    else
        ExponentialSegmentGenerator::reset(from, seg.finalLevel, seg.tco, seg.lengthSamples);
}

float MultiSegmentEnvelopeGenerator::getSample() {
    double value;
    bool ended = false;
    if (isHorizontal) {
        value = target;
        // A negative length skips the counter as well, so an endless hold cannot overflow it.
        if (length >= 0 && ++count >= length) ended = true;
    } else {
        output = isLinear ? output + multiplier : offset + multiplier * output;
        // Tests for crossing rather than equality, as rounding may miss the exact target; the
        // level is then pinned to it.
        if ((isRising && output >= target) || (!isRising && output <= target)) {
            output = target;
            ended = true;
        }
        value = output;
    }
    // The value is already taken, so the last step still yields the old segment's end level
    // although the next segment's state is loaded.
    if (ended) {
        ++curSegIndex;
        if (curSegIndex < segmentCount())
            setupCurSeg();
        else
            reset(segments, 0);
    }
    return static_cast<float>(value);
}

} // namespace TonewrightCore
