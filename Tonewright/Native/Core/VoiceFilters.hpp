#pragma once
// Resonant low-pass biquads of the voice engines. All three share one coefficient formula; the
// resonance argument acts as a damping (larger values, less resonance).

namespace TonewrightCore {

/// Beyond this the filter has run away (a high resonance modulated abruptly can pump energy in):
/// its state is cleared and it starts again from silence instead of growing to infinity.
inline constexpr double kBiquadRunaway = 1e4;

/// One direct-form-I step in double precision on a record with coefficients a0 … b2 and state
/// x1 … y2; the output is rounded to float and kept so.
template <typename Biquad>
inline float biquadStep(Biquad& f, float input) {
    const double x = input;
    const double y = f.a0 * x + f.a1 * f.x1 + f.a2 * f.x2 - f.b1 * f.y1 - f.b2 * f.y2;
    if (!(y < kBiquadRunaway && y > -kBiquadRunaway)) {
        f.x1 = f.x2 = f.y1 = f.y2 = 0;
        return 0.0f;
    }
    const float out = static_cast<float>(y);
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = out;
    return out;
}

/// Moves each coefficient of `c` towards the targets of `t` by t's smoothing factor.
template <typename Coefficients, typename Targets>
inline void glideCoefficients(Coefficients& c, const Targets& t) {
    c.a0 += (t.targetA0 - c.a0) * t.smoothingFactor;
    c.a1 += (t.targetA1 - c.a1) * t.smoothingFactor;
    c.a2 += (t.targetA2 - c.a2) * t.smoothingFactor;
    c.b1 += (t.targetB1 - c.b1) * t.smoothingFactor;
    c.b2 += (t.targetB2 - c.b2) * t.smoothingFactor;
}

/// The inputs and results of a filter's last coefficient computation. The coefficients are a
/// function of cutoff, resonance and rate alone, so computing them again from the same inputs is
/// skipped while the results are still in place (all compared bit for bit).
struct CoefficientMemo {
    double cutoffHz = 0, resonance = 0, sampleRateHz = 0;
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    bool valid = false;

    static bool same(double x, double y) {
        return __builtin_bit_cast(unsigned long long, x) == __builtin_bit_cast(unsigned long long, y);
    }
    bool holds(double cutoff, double res, double rate, double c0, double c1, double c2, double d1, double d2) const {
        return valid && same(cutoff, cutoffHz) && same(res, resonance) && same(rate, sampleRateHz) && same(c0, a0) &&
               same(c1, a1) && same(c2, a2) && same(d1, b1) && same(d2, b2);
    }
    void keep(double cutoff, double res, double rate, double c0, double c1, double c2, double d1, double d2) {
        cutoffHz = cutoff, resonance = res, sampleRateHz = rate;
        a0 = c0, a1 = c1, a2 = c2, b1 = d1, b2 = d2;
        valid = true;
    }
};

/// The sampler voice's standard filter: every setParameters puts the coefficients of its values in
/// place (computed again unless the memo shows they already are).
struct LowPassFilter2 {
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double sampleRateHz = 44100;
    double lastCutoffHz = -1, lastResonance = -1;
    double cutoffHz = 0, resonance = 0;
    /// resonance^1.91 for the resonance it was taken of: voices set the same value every chunk.
    double dampingOf = -1, damping = 0;
    CoefficientMemo memo;

    LowPassFilter2();
    /// Stores the rate and clears the state; the coefficients stay.
    void init(double newSampleRateHz);
    void setParameters(double newCutoffHz, double newResonance);
    float process(float input);
};

/// The sampler voice's alternative filter: its coefficients glide towards their targets sample
/// by sample (a one-pole glide with a 15 Hz corner).
struct SmoothPassFilter {
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double targetA0 = 0, targetA1 = 0, targetA2 = 0, targetB1 = 0, targetB2 = 0;
    double smoothingFactor = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double sampleRateHz = 44100;
    double cutoffHz = 20000, resonance = 0.1;
    double dampingOf = -1, damping = 0;
    /// Of the targets.
    CoefficientMemo memo;

    SmoothPassFilter();
    void init(double newSampleRateHz);
    /// New rate and smoothing; the targets follow from the stored cutoff and resonance.
    void updateSampleRate(double newSampleRateHz);
    void setParameters(double newCutoffHz, double newResonance);
    void calculateCoefficients(double cutoff, double res, double& c0, double& c1, double& c2, double& d1,
                               double& d2);
    float process(float input);
};

/// The synth voice's filter stage: setting the values in force again changes nothing.
struct ResonantLowPassFilter {
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double sampleRateHz = 44100;
    double lastCutoffHz = -1, lastResonance = -1;

    ResonantLowPassFilter();
    void init(double newSampleRateHz);
    void setParameters(double newCutoffHz, double newResonance);
    float process(float input);
};

/// Up to four ResonantLowPassFilter stages in a row; 0 stages pass the input unchanged.
struct MultiStageFilter {
    static constexpr int kMaxStages = 4;
    int stageCount = 1;
    ResonantLowPassFilter stage[kMaxStages];

    MultiStageFilter();
    void init(double newSampleRateHz);
    void setStages(int count);
    void setParameters(double newCutoffHz, double newResonance);
    float process(float input);
};

} // namespace TonewrightCore
