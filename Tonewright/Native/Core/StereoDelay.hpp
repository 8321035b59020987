#pragma once
// Two delay lines with feedback, an optional ping-pong wiring that bounces the echoes from left
// to right, and a crossfade between the delayed and the incoming signal.

#include "Tonewright/Native/Core/AdjustableDelayLine.hpp"

namespace TonewrightCore {

struct StereoDelay {
    float feedback = 0;
    /// The share of the incoming signal in the output.
    float dryWetMix = 0.5F;
    bool pingPongMode = false;
    AdjustableDelayLine delayLineL;
    AdjustableDelayLine delayLineR;

    void init(double sampleRate, double maxDelayMs);
    void deinit();
    void clear();

    /// In ping-pong mode the lines' own feedback is 0 and the feedback scales the bounce.
    void setPingPongMode(bool on);
    void setFeedback(float f);
    void setDelayMs(double ms);
    void setDryWetMix(float m) { dryWetMix = m; }

    /// frameCount frames from inBuffers[0], [1] to outBuffers[0], [1]; an output may be its input.
    void render(int frameCount, const float* const* inBuffers, float* const* outBuffers);
};

} // namespace TonewrightCore
