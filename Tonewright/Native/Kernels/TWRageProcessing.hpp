#pragma once
// The small processors of the tube compressor and the guitar processor: an attack/release
// envelope detector, a fractional delay line, the feed-forward compressor built on them, a
// second-order low-pass, the repeated-arctangent "rage" saturator and a cookbook biquad.
//
// None of them locks or allocates after construction (CDelay allocates in init).

#include <cstdint>
#include <memory>

class CEnvelopeDetector {
public:
    explicit CEnvelopeDetector(double sampleRate);

    /// detectMode: 0 peak, 1 mean square, 2 RMS. Resets the envelope.
    void init(float rate, float attackMilliseconds, float releaseMilliseconds, bool analogTimeConstant,
              unsigned mode, bool logDetection);
    void setAttackDuration(float milliseconds);
    void setReleaseDuration(float milliseconds);
    /// Follows |x| (or x²), keeps the envelope within 0 … 1 and returns it, in dB (−96 for 0)
    /// when logDetector is set.
    float detect(float x);

    float attackCoef = 0;
    float releaseCoef = 0;
    float attackMs = 0;
    float releaseMs = 0;
    float sampleRate = 0;
    float envelope = 0;
    unsigned detectMode = 0;
    bool analogTC = false;
    bool logDetector = false;

private:
    float coefficient(float milliseconds) const;
};

/// A delay line of whole and fractional samples (44.1 per millisecond) with an output attenuation.
class CDelay {
public:
    CDelay() = default;
    virtual ~CDelay();
    CDelay(const CDelay&) = delete;
    CDelay& operator=(const CDelay&) = delete;

    /// A zeroed buffer of `size` samples (none for size ≤ 0).
    void init(int size);
    /// The delay is held within the buffer.
    void setDelay_mSec(float milliseconds);
    void resetDelay();
    void processAudio(const float* in, float* out);

    float delaySamples = 0;
    float outputAttenuation = 1;
    std::unique_ptr<float[]> buffer;
    int readIndex = 0;
    int writeIndex = 0;
    int bufferSize = 0;
    float delayMs = 0;
    float outputAttenuationDb = 0;

private:
    void computeDelay();
};

/// A feed-forward compressor: RMS detection in dB, a gain computer with a soft knee, and a delay
/// of 0 ms on the signal path.
class Compressor : public CEnvelopeDetector {
public:
    Compressor(float threshold, float ratio, float attackMilliseconds, float releaseMilliseconds, int sampleRate);

    void setParameters(float thresholdDb, float compressionRatio, float attackMilliseconds,
                       float releaseMilliseconds);
    /// The linear gain (at most 1) for a detector level in dB; the knee of `kneeWidth` dB is
    /// centred on the threshold.
    static float calcCompressorGain(float detectorDb, float thresholdDb, float compressionRatio, float kneeWidth,
                                    bool limiter);
    float Process(float x, bool limiter, float inputGain);

    CDelay delay;
    float threshold = 0;
    float ratio = 1;
    float gain = 0;
};

/// A second-order low-pass with a quality of 0.5 (direct form I).
class LowPassBiquad {
public:
    /// A cutoff at or above half the rate is held at 0.49 × the rate.
    void calc_filter_coeffs(double cutoff, double sampleRate);
    float filter(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;
};

/// Repeated arctangent saturation (inverting on even passes) followed by a 4400 Hz low-pass.
class RageProcessor {
public:
    explicit RageProcessor(int rate);
    /// kp and kn: the amounts for non-negative and negative values; both must be nonzero.
    float doRage(float x, float kp, float kn);

    LowPassBiquad filter;
    int sampleRate;
    int iterations = 2;
};

/// A biquad from the audio-EQ-cookbook formulas. Types: 0 low-pass, 1 high-pass, 2 band-pass
/// (peak gain q), 3 band-pass (0 dB peak), 4 notch, 5 all-pass, 6 peaking, 7 low shelf,
/// 8 high shelf; any other type gives all-zero coefficients.
class Equalisator {
public:
    /// With qIsBandwidth, q is a bandwidth in octaves. A frequency at or above half the rate is
    /// held at 0.49 × the rate.
    void calc_filter_coeffs(int type, double frequency, double sampleRate, double q, double gainDb,
                            bool qIsBandwidth);
    /// Runs in double: a low shelf's poles sit close to z = 1, where float rounding in the
    /// recursion is amplified thousands of times (a flat 120 Hz shelf at 48 kHz would move DC by
    /// about 1e-4).
    float filter(float x) {
        const double in = x;
        const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }

    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double y1 = 0, y2 = 0, x1 = 0, x2 = 0;
};
