/*
 * Holds sample-by-sample dynamics, delay, saturation and filter code. The compressor feeds its
 * amplified input to the envelope detector, turns the resulting dB level into a gain and applies
 * that gain to the signal leaving its delay line. The saturator ends in its own low-pass, and the
 * general biquad stands alone. Both filters compute coefficients apart from their running state,
 * so coefficients must be set before samples are filtered, and recomputing them leaves the history
 * in place.
 */
#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRageTwoPi = 2.0 * std::numbers::pi;
// The smallest normal float; detect sets anything nearer to zero to 0.
constexpr float kRageSmallestNormal = 1.175494351e-38F;

/// Keeps a cutoff below half the rate, where the cookbook formulas turn unstable.
double rageHeldBelowNyquist(double frequency, double sampleRate) {
    // At 48000 Hz a request for 30000 becomes 23520, while 23900 is still below half the rate and
    // passes unchanged.
    return frequency >= 0.5 * sampleRate ? 0.49 * sampleRate : frequency;
}

} // namespace

// CEnvelopeDetector

CEnvelopeDetector::CEnvelopeDetector(double rate) : sampleRate(static_cast<float>(rate)) {}

// The per-sample factor by which the distance to the target shrinks. After the given time,
// exp(-2), about 0.135, of a step remains, or about 0.647 with the analog constant. At 48000 Hz,
// 10 ms is 480 samples and gives exp(-2/480), about 0.9958. A time of 0 gives exp of minus
// infinity, which is 0, so the envelope jumps straight to its target.
float CEnvelopeDetector::coefficient(float milliseconds) const {
    const double timeConstant = analogTC ? -0.43533394 : -2.0;
    return static_cast<float>(std::exp(timeConstant / (static_cast<double>(sampleRate) *
                                                       static_cast<double>(milliseconds) * 0.001)));
}

void CEnvelopeDetector::init(float rate, float attackMilliseconds, float releaseMilliseconds,
                             bool analogTimeConstant, unsigned mode, bool logDetection) {
    sampleRate = rate;
    attackMs = attackMilliseconds;
    releaseMs = releaseMilliseconds;
    analogTC = analogTimeConstant;
    detectMode = mode;
    logDetector = logDetection;
    envelope = 0;
    // The coefficients come last because they depend on the sampleRate and analogTC set above.
    attackCoef = coefficient(attackMs);
    releaseCoef = coefficient(releaseMs);
}

// Leaves the envelope alone, so the time can change during playback without a jump in level.
void CEnvelopeDetector::setAttackDuration(float milliseconds) {
    attackMs = milliseconds;
    attackCoef = coefficient(attackMs);
}

void CEnvelopeDetector::setReleaseDuration(float milliseconds) {
    releaseMs = milliseconds;
    releaseCoef = coefficient(releaseMs);
}

float CEnvelopeDetector::detect(float x) {
    float v = 0;
    switch (detectMode) {
    case 0: v = std::fabs(x); break;
    case 1: v = x * x; break;
    // For a single sample the root of the square is |x|; averaging comes only from the smoothing
    // below.
    default: v = std::fabs(std::sqrt(x * x)); break;
    }
    // A rising level uses the attack factor, a falling or equal one the release factor. With an
    // envelope of 0.5, a level of 1 and a factor of 0.9, the new envelope is 1 + 0.9 * (0.5 - 1) =
    // 0.55.
    const float c = v > envelope ? attackCoef : releaseCoef;
    float e = v + c * (envelope - v);
    // Ends a decaying tail at exact zero, since arithmetic on subnormal floats can be very slow.
    if (e != 0 && e > -kRageSmallestNormal && e < kRageSmallestNormal) e = 0;
    // The upper limit means the level in dB never exceeds 0, which the knee in calcCompressorGain
    // relies on.
    e = std::clamp(e, 0.0F, 1.0F);
    envelope = e;
    if (!logDetector) return e;
    // Avoids the logarithm of zero. The -96 is not a floor for other values: an envelope of 1e-6
    // gives -120 dB.
    return e == 0 ? -96.0F : 20.0F * std::log10(e);
}

// CDelay

CDelay::~CDelay() = default;

// Leaves delaySamples as it was, so setDelay_mSec or resetDelay should follow.
void CDelay::init(int size) {
    bufferSize = std::max(size, 0);
    buffer = bufferSize > 0 ? std::make_unique<float[]>(static_cast<std::size_t>(bufferSize)) : nullptr;
    readIndex = 0;
    writeIndex = 0;
}

void CDelay::computeDelay() {
    // 10 ms gives 441 samples. The longest delay is one sample less than the buffer, so the read
    // position cannot lap the write position.
    delaySamples = std::clamp(delayMs * 44.1F, 0.0F, static_cast<float>(std::max(bufferSize - 1, 0)));
    outputAttenuation = std::pow(10.0F, outputAttenuationDb / 20.0F);
}

void CDelay::setDelay_mSec(float milliseconds) {
    delayMs = std::isfinite(milliseconds) ? milliseconds : 0.0F;
    computeDelay();
    // Only the whole part sets the distance between the indices; processAudio handles the
    // fraction. With a buffer of 100, a write index of 10 and a delay of 20, the difference is -10
    // and wraps to 90.
    readIndex = writeIndex - static_cast<int>(delaySamples);
    if (readIndex < 0) readIndex += bufferSize;
}

void CDelay::resetDelay() {
    if (buffer) std::fill_n(buffer.get(), bufferSize, 0.0F);
    writeIndex = 0;
    computeDelay();
    const int whole = static_cast<int>(delaySamples);
    // A whole part of 0 is a separate case because bufferSize itself is outside the buffer.
    readIndex = whole == 0 ? 0 : bufferSize - whole;
}

void CDelay::processAudio(const float* in, float* out) {
    // The input passes straight through when there is no buffer or no delay.
    float y = *in;
    if (bufferSize > 0) {
        if (delaySamples != 0) {
            const float fraction = delaySamples - std::trunc(delaySamples);
            const float previous = buffer[static_cast<std::size_t>(readIndex == 0 ? bufferSize - 1 : readIndex - 1)];
            // The neighbour before readIndex is one sample older. A delay of 2.25 mixes 0.75 of
            // the sample two back with 0.25 of the one three back.
            y = (1 - fraction) * buffer[static_cast<std::size_t>(readIndex)] + fraction * previous;
        }
        buffer[static_cast<std::size_t>(writeIndex)] = *in;
        // Both indices advance together, which keeps their distance, and so the delay, constant.
        if (++writeIndex >= bufferSize) writeIndex = 0;
        if (++readIndex >= bufferSize) readIndex = 0;
    }
    *out = y * outputAttenuation;
}

// Compressor

Compressor::Compressor(float thresholdDb, float compressionRatio, float attackMilliseconds,
                       float releaseMilliseconds, int rate)
    : CEnvelopeDetector(rate), threshold(thresholdDb), ratio(compressionRatio) {
    // Log detection must stay on, because calcCompressorGain expects a level in dB.
    init(static_cast<float>(rate), attackMilliseconds, releaseMilliseconds, false, 2, true);
    delay.init(rate);
    delay.setDelay_mSec(0);
    delay.resetDelay();
}

void Compressor::setParameters(float thresholdDb, float compressionRatio, float attackMilliseconds,
                               float releaseMilliseconds) {
    threshold = thresholdDb;
    ratio = compressionRatio;
    setAttackDuration(attackMilliseconds);
    setReleaseDuration(releaseMilliseconds);
}

float Compressor::calcCompressorGain(float detectorDb, float thresholdDb, float compressionRatio, float kneeWidth,
                                     bool limiter) {
    // The share of the overshoot to remove: a ratio of 4 gives 0.75, a limiter removes all of it.
    float slope = limiter ? 1.0F : 1.0F - 1.0F / compressionRatio;
    const float kneeStart = thresholdDb - kneeWidth / 2;
    const float kneeEnd = thresholdDb + kneeWidth / 2;
    if (kneeWidth > 0 && detectorDb > kneeStart && detectorDb < kneeEnd) {
        // The slope grows linearly across the knee. Detector levels stop at 0 dB, so a knee
        // reaching above that gets its full slope at 0.
        slope *= (detectorDb - kneeStart) / (std::min(kneeEnd, 0.0F) - kneeStart);
    }
    // With threshold -20, slope 0.75 and level -8 this is -9 dB, a gain of about 0.355. Below the
    // threshold the product is positive and is cut to 0 dB.
    const float gainDb = std::min(slope * (thresholdDb - detectorDb), 0.0F);
    return std::pow(10.0F, gainDb / 20.0F);
}

float Compressor::Process(float x, bool limiter, float inputGain) {
    // The input gain drives only the detector; the delay receives the plain x.
    const float detected = detect(x * inputGain);
    gain = calcCompressorGain(detected, threshold, ratio, 1, limiter);
    float y = 0;
    delay.processAudio(&x, &y);
    return gain * y;
}

// LowPassBiquad

void LowPassBiquad::calc_filter_coeffs(double cutoff, double rate) {
    const double w = kRageTwoPi * rageHeldBelowNyquist(cutoff, rate) / rate;
    const double s = std::sin(w);
    const double c = std::cos(w);
    // With a quality of 0.5 the cookbook's alpha, s / (2 * q), is simply s.
    const double a0 = 1 + s;
    b0 = static_cast<float>((1 - c) / 2 / a0);
    b2 = b0;
    b1 = static_cast<float>((1 - c) / a0);
    a1 = static_cast<float>(-2 * c / a0);
    a2 = static_cast<float>((1 - s) / a0);
}

// RageProcessor

RageProcessor::RageProcessor(int rate) : sampleRate(rate) { filter.calc_filter_coeffs(4400, sampleRate); }

float RageProcessor::doRage(float x, float kp, float kn) {
    for (int i = 0; i < iterations; ++i) {
        const float k = x < 0 ? kn : kp;
        // Dividing by atan(k) keeps an input of 1 at 1. With both amounts 1, 0.5 becomes 0.590, is
        // negated, and leaves the second pass as -0.679. Because of the sign change, the second
        // pass picks the other amount.
        x = std::atan(x * k) / std::atan(k);
        if (i % 2 == 0) x = -x;
    }
    return filter.filter(x);
}

// Equalisator

void Equalisator::calc_filter_coeffs(int type, double frequency, double rate, double q, double gainDb,
                                     bool qIsBandwidth) {
    const double w = kRageTwoPi * rageHeldBelowNyquist(frequency, rate) / rate;
    const double s = std::sin(w);
    const double c = std::cos(w);
    // The constant is half of ln 2, which turns a bandwidth in octaves into alpha.
    const double alpha = qIsBandwidth ? s * std::sinh(0.34657359027997264 * q * w / s) : s / (2 * q);
    // The square root of the linear gain, hence 40 and not 20: 12 dB gives about 1.995, and the
    // peaking filter reaches A squared, about 3.98.
    const double A = std::pow(10.0, gainDb / 40);
    const double beta = std::sqrt(A) / q;
    double nb0 = 0, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;
    switch (type) {
    case 0:
        // Types 0 to 5 share one denominator and differ only in the numerator.
        nb0 = (1 - c) / 2, nb1 = 1 - c, nb2 = (1 - c) / 2, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha;
        break;
    case 1:
        nb0 = (1 + c) / 2, nb1 = -(1 + c), nb2 = (1 + c) / 2, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha;
        break;
    case 2: nb0 = s / 2, nb1 = 0, nb2 = -s / 2, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha; break;
    case 3: nb0 = alpha, nb1 = 0, nb2 = -alpha, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha; break;
    case 4: nb0 = 1, nb1 = -2 * c, nb2 = 1, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha; break;
    case 5: nb0 = 1 - alpha, nb1 = -2 * c, nb2 = 1 + alpha, na0 = 1 + alpha, na1 = -2 * c, na2 = 1 - alpha; break;
    case 6:
    case 7:
    case 8: {
        // These terms are rounded to float before the division.
        float t[6];
        // The order in t is b0, b1, b2, a0, a1, a2. At 0 dB A is 1, so numerator and denominator
        // match and the filter is flat.
        if (type == 6) {
            t[0] = static_cast<float>(1 + alpha * A), t[1] = static_cast<float>(-2 * c);
            t[2] = static_cast<float>(1 - alpha * A), t[3] = static_cast<float>(1 + alpha / A);
            t[4] = static_cast<float>(-2 * c), t[5] = static_cast<float>(1 - alpha / A);
        } else if (type == 7) {
            t[0] = static_cast<float>(A * ((A + 1) - (A - 1) * c + beta * s));
            t[1] = static_cast<float>(2 * A * ((A - 1) - (A + 1) * c));
            t[2] = static_cast<float>(A * ((A + 1) - (A - 1) * c - beta * s));
            t[3] = static_cast<float>((A + 1) + (A - 1) * c + beta * s);
            t[4] = static_cast<float>(-2 * ((A - 1) + (A + 1) * c));
            t[5] = static_cast<float>((A + 1) + (A - 1) * c - beta * s);
        } else {
            t[0] = static_cast<float>(A * ((A + 1) + (A - 1) * c + beta * s));
            t[1] = static_cast<float>(-2 * A * ((A - 1) + (A + 1) * c));
            t[2] = static_cast<float>(A * ((A + 1) + (A - 1) * c - beta * s));
            t[3] = static_cast<float>((A + 1) - (A - 1) * c + beta * s);
            t[4] = static_cast<float>(2 * ((A - 1) - (A + 1) * c));
            t[5] = static_cast<float>((A + 1) - (A - 1) * c - beta * s);
        }
        b0 = t[0] / t[3], b1 = t[1] / t[3], b2 = t[2] / t[3], a1 = t[4] / t[3], a2 = t[5] / t[3];
        return;
    }
    default: b0 = b1 = b2 = a1 = a2 = 0; return;
    }
    // Dividing by a0 normalises the coefficients, as filter assumes an a0 of 1.
    b0 = static_cast<float>(nb0 / na0), b1 = static_cast<float>(nb1 / na0), b2 = static_cast<float>(nb2 / na0);
    a1 = static_cast<float>(na1 / na0), a2 = static_cast<float>(na2 / na0);
}
