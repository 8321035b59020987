/*
 * Turns cutoff, resonance and sample rate into biquad coefficients and runs samples through them.
 * The filters share coefficients() and biquadStep but differ in how new settings take effect:
 * LowPassFilter2 puts them in place at once, SmoothPassFilter sets targets that process glides
 * towards, and ResonantLowPassFilter ignores values it already has. MultiStageFilter runs several
 * of the last kind in series. After init, LowPassFilter2 and ResonantLowPassFilter need a
 * setParameters call before their coefficients match the new rate.
 */
#include "Tonewright/Native/Core/VoiceFilters.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/Core/FunctionTable.hpp"

namespace TonewrightCore {

namespace {

struct SineTable : FunctionTable {
    SineTable() {
        init(2048);
        sinusoid(1.0f);
    }
};

/// A class-wide sine table of 2048 entries, one per filter class, made by its first constructor.
template <typename Filter>
const FunctionTable& sineTable() {
    static const SineTable table;
    return table;
}


struct Coefficients {
    double a0, a1, a2, b1, b2;
};

/// `dampingFactor` times the sine of the cutoff is the damping k.
Coefficients coefficients(const FunctionTable& sine, double sampleRateHz, double cutoffHz, double dampingFactor) {
    const double fc = std::max(cutoffHz, 12.0);
    // f is the cutoff as a fraction of the sample rate, held at or below 0.495: at 44100 Hz, 1000
    // Hz gives 0.0227 and 30000 Hz gives 0.495.
    const double f = std::min(2.0 * fc / sampleRateHz, 0.99) * 0.5;
    const double s = sine.interp(f);
    // A quarter cycle ahead, the sine is the cosine; the position stays below 0.75, inside the
    // table's single cycle.
    const double c = sine.interp(f + 0.25);
    const double k = dampingFactor * s;
    // b2 becomes (1 - k) / (1 + k), which stays below 1 while k is above 0; a larger k means less
    // ringing.
    const double beta = 0.5 * (1.0 - k) / (1.0 + k);
    const double gamma = (0.5 + beta) * c;
    Coefficients r{};
    // This choice keeps the gain at 0 Hz at 1 whatever the damping: a0 + a1 + a2 = 2 * a1, which
    // equals 1 + b1 + b2.
    r.a1 = 0.5 + beta - gamma;
    r.a0 = r.a2 = r.a1 / 2.0;
    r.b1 = -2.0 * gamma;
    r.b2 = 2.0 * beta;
    return r;
}

/// resonance^1.91, kept for the last resonance asked for.
template <typename F>
double powerDamping(F& filter, double resonance) {
    if (resonance != filter.dampingOf) {
        filter.dampingOf = resonance;
        filter.damping = std::pow(resonance, 1.91);
    }
    return filter.damping;
}

constexpr double kMinimumDamping = 0.10000000149011612;
constexpr double kMaximumDamping = 10.0;

/// Rate stored, state cleared, no settings in force yet; the coefficients stay.
template <typename F>
void initBiquad(F& filter, double sampleRateHz) {
    filter.sampleRateHz = sampleRateHz;
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0;
    // The -1 marks make ResonantLowPassFilter compute again after a rate change, since its early
    // return compares cutoff and resonance but not the rate.
    filter.lastCutoffHz = filter.lastResonance = -1;
}

/// A one-pole glide with a 15 Hz corner.
double smoothingFor(double sampleRateHz) { return 1.0 - std::exp(-94.24777960769379 / sampleRateHz); }

} // namespace

LowPassFilter2::LowPassFilter2() { (void)sineTable<LowPassFilter2>(); }

void LowPassFilter2::init(double newSampleRateHz) { initBiquad(*this, newSampleRateHz); }

void LowPassFilter2::setParameters(double newCutoffHz, double newResonance) {
    newResonance = std::clamp(newResonance, kMinimumDamping, kMaximumDamping);
    cutoffHz = lastCutoffHz = newCutoffHz;
    resonance = lastResonance = newResonance;
    // Clamping came first, so resonances 12 and 15 both count as 10 and can hit the memo. The rate
    // is compared too, so a new rate computes afresh.
    if (memo.holds(newCutoffHz, newResonance, sampleRateHz, a0, a1, a2, b1, b2)) return;
    const Coefficients c =
        coefficients(sineTable<LowPassFilter2>(), sampleRateHz, newCutoffHz, powerDamping(*this, newResonance));
    a0 = c.a0, a1 = c.a1, a2 = c.a2, b1 = c.b1, b2 = c.b2;
    memo.keep(newCutoffHz, newResonance, sampleRateHz, a0, a1, a2, b1, b2);
}

float LowPassFilter2::process(float input) { return biquadStep(*this, input); }

SmoothPassFilter::SmoothPassFilter() { init(44100); }

void SmoothPassFilter::calculateCoefficients(double cutoff, double res, double& c0, double& c1, double& c2,
                                             double& d1, double& d2) {
    const Coefficients c = coefficients(sineTable<SmoothPassFilter>(), sampleRateHz, cutoff, powerDamping(*this, res));
    c0 = c.a0, c1 = c.a1, c2 = c.a2, d1 = c.b1, d2 = c.b2;
}

void SmoothPassFilter::init(double newSampleRateHz) {
    sampleRateHz = newSampleRateHz;
    // At 44100 Hz the factor is 1 - exp(-94.25 / 44100) = 0.00214, so about 63% of a change is
    // done after 468 samples.
    smoothingFactor = smoothingFor(newSampleRateHz);
    x1 = x2 = y1 = y2 = 0;
    cutoffHz = 20000;
    resonance = 0.1;
    calculateCoefficients(cutoffHz, resonance, a0, a1, a2, b1, b2);
    // The targets start equal to the working coefficients, so a newly initialised filter does not
    // glide.
    targetA0 = a0, targetA1 = a1, targetA2 = a2, targetB1 = b1, targetB2 = b2;
}

void SmoothPassFilter::updateSampleRate(double newSampleRateHz) {
    sampleRateHz = newSampleRateHz;
    smoothingFactor = smoothingFor(newSampleRateHz);
    setParameters(cutoffHz, resonance);
}

void SmoothPassFilter::setParameters(double newCutoffHz, double newResonance) {
    cutoffHz = newCutoffHz;
    resonance = std::clamp(newResonance, 0.0, 20.0);
    // Checked against the targets, because process keeps moving the working coefficients.
    if (memo.holds(cutoffHz, resonance, sampleRateHz, targetA0, targetA1, targetA2, targetB1, targetB2)) return;
    calculateCoefficients(cutoffHz, resonance, targetA0, targetA1, targetA2, targetB1, targetB2);
    memo.keep(cutoffHz, resonance, sampleRateHz, targetA0, targetA1, targetA2, targetB1, targetB2);
}

float SmoothPassFilter::process(float input) {
    glideCoefficients(*this, *this);
    return biquadStep(*this, input);
}

ResonantLowPassFilter::ResonantLowPassFilter() { (void)sineTable<ResonantLowPassFilter>(); }

void ResonantLowPassFilter::init(double newSampleRateHz) { initBiquad(*this, newSampleRateHz); }

void ResonantLowPassFilter::setParameters(double newCutoffHz, double newResonance) {
    if (newCutoffHz == lastCutoffHz && newResonance == lastResonance) return;
    lastCutoffHz = newCutoffHz;
    lastResonance = newResonance;
    // The damping is linear here, half the clamped resonance: 2 gives 1.0, where powerDamping
    // gives 3.76.
    const double damping = std::clamp(newResonance, kMinimumDamping, kMaximumDamping);
    const Coefficients c =
        coefficients(sineTable<ResonantLowPassFilter>(), sampleRateHz, newCutoffHz, 0.5 * damping);
    a0 = c.a0, a1 = c.a1, a2 = c.a2, b1 = c.b1, b2 = c.b2;
}

float ResonantLowPassFilter::process(float input) { return biquadStep(*this, input); }

MultiStageFilter::MultiStageFilter() { init(44100); }

void MultiStageFilter::init(double newSampleRateHz) {
    for (ResonantLowPassFilter& s : stage) s.init(newSampleRateHz);
}

void MultiStageFilter::setStages(int count) {
    stageCount = std::clamp(count, 0, kMaxStages);
    // setParameters reaches active stages only, so stages being switched on take over the first
    // stage's settings. Straight after init those are still -1, which equals each stage's own
    // marks, so nothing is computed.
    for (int i = 1; i < count && i < kMaxStages; ++i)
        stage[i].setParameters(stage[0].lastCutoffHz, stage[0].lastResonance);
}

void MultiStageFilter::setParameters(double newCutoffHz, double newResonance) {
    for (int i = 0; i < stageCount; ++i) stage[i].setParameters(newCutoffHz, newResonance);
}

float MultiStageFilter::process(float input) {
    for (int i = 0; i < stageCount; ++i) input = stage[i].process(input);
    return input;
}

} // namespace TonewrightCore
