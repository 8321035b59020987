/*
 * Feeds a stereo signal through two delay lines frame by frame and blends what they return with
 * the input. Each line repeats by its own feedback, or, with ping-pong on, render closes one loop
 * across both.
 */
#include "Tonewright/Native/Core/StereoDelay.hpp"

namespace TonewrightCore {

void StereoDelay::init(double sampleRate, double maxDelayMs) {
    delayLineL.init(sampleRate, maxDelayMs);
    delayLineR.init(sampleRate, maxDelayMs);
    setFeedback(feedback);
}

void StereoDelay::deinit() {
    delayLineL.deinit();
    delayLineR.deinit();
}

void StereoDelay::clear() {
    delayLineL.clear();
    delayLineR.clear();
}

void StereoDelay::setPingPongMode(bool on) {
    pingPongMode = on;
    setFeedback(feedback);
}

void StereoDelay::setFeedback(float f) {
    feedback = f;
    // Zero in ping-pong mode, or each line would also feed back into itself on top of the loop in
    // render.
    const float lineFeedback = pingPongMode ? 0 : f;
    delayLineL.feedback = lineFeedback;
    delayLineR.feedback = lineFeedback;
}

void StereoDelay::setDelayMs(double ms) {
    delayLineL.setDelayMs(ms);
    delayLineR.setDelayMs(ms);
}

void StereoDelay::render(int frameCount, const float* const* inBuffers, float* const* outBuffers) {
    const float* inL = inBuffers[0];
    const float* inR = inBuffers[1];
    float* outL = outBuffers[0];
    float* outR = outBuffers[1];
    const float m = dryWetMix;
    for (int i = 0; i < frameCount; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        float yL;
        float yR;
        if (pingPongMode) {
            // The right line's output is read before this frame's push. Input enters the left line
            // only, as the mean of both channels, and reaches the right through yL.
            const float s = feedback * delayLineR.output + 0.5F * (l + r);
            yL = delayLineL.push(s);
            yR = delayLineR.push(yL);
        } else {
            yL = delayLineL.push(l);
            yR = delayLineR.push(r);
        }
        outL[i] = (1 - m) * yL + m * l;
        outR[i] = (1 - m) * yR + m * r;
    }
}

} // namespace TonewrightCore
