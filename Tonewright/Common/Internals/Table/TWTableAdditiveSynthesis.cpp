// Band-limited additive builders, statistics and transforms of wave tables.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

constexpr double kPi = 3.14159265;
constexpr float kPiSingle = 3.1415927f;
constexpr double kHarmonicLimit = 22050;

// Goes through float on purpose of the arithmetic that uses it: whole numbers above 16777216 lose
// their low bits, so 16777217 comes back as 16777216.
double roundedToSingle(std::int64_t value) { return static_cast<double>(static_cast<float>(value)); }

float sawtoothCoefficient(std::int64_t n) { return 1.0f / static_cast<float>(n); }

// Even harmonics give 0 divided by n, so the series runs 1, 0, 1/3, 0, 1/5.
float squareCoefficient(std::int64_t n) { return (n % 2 == 1 ? 1.0f : 0.0f) / static_cast<float>(n); }

// Odd harmonics alternate in sign and fall with the square: 1, -1/9, 1/25, -1/49. Even ones give
// 0, but the overflow check on the square runs first for them too.
float triangleCoefficient(std::int64_t n) {
    std::int64_t squared = 0;
    if (__builtin_mul_overflow(n, n, &squared)) throw std::overflow_error("TWTable: harmonic number squared overflows");
    if ((n - 1) % 4 == 0) return 1.0f / static_cast<float>(squared);
    if (n % 2 == 1) return -1.0f / static_cast<float>(squared);
    return 0.0f;
}

// The largest n ≥ 1 with f × n below the limit, for f in (0, limit): the count the builders
// reach by counting up from 1, found without counting. Nothing when n would not be a 64-bit
// integer (f not positive, or so small that the count is astronomically large).
std::optional<std::int64_t> harmonicCount(double f) {
    // The negated test also turns NaN away. The bound 9.0e18 lies below 2^63, so the cast that
    // follows stays defined.
    if (!(f > 0) || kHarmonicLimit / f >= 9.0e18) return std::nullopt;
    // The truncated quotient is only an estimate, which the two loops correct. For f = 11025 it is
    // 2, but 11025 × 2 is not below 22050, so the count drops to 1; for f = 440 it is 50 and
    // stays.
    auto n = static_cast<std::int64_t>(kHarmonicLimit / f);
    while (n > 1 && f * static_cast<double>(n) >= kHarmonicLimit) --n;
    while (f * static_cast<double>(n + 1) < kHarmonicLimit) ++n;
    return n < 1 ? 1 : n;
}

// Only a repeated count of 1 is dropped, since its pair would again be 22050 and 1. Equal
// neighbouring counts above 1 are kept as separate pairs.
void appendRange(TWTable::HarmonicRange& list, double top, std::int64_t n) {
    if (n == 1 && !list.empty() && list.back().second == 1) return;
    list.emplace_back(top, n);
}

} // namespace

// MARK: - Additive builders

void TWTable::addSeries(std::int64_t harmonicCount, bool clear, float (*coefficient)(std::int64_t)) {
    // Checked before the phase or a value changes, so a rejected count leaves the table as it was.
    if (harmonicCount < 1) throw std::invalid_argument("TWTable: harmonic count below 1");
    phase_ = 0;
    if (clear) fillZero();
    const std::int64_t n = count();
    const double nf = roundedToSingle(n);
    for (std::int64_t harmonic = 1; harmonic <= harmonicCount; ++harmonic) {
        const float c = coefficient(harmonic);
        // Harmonic h makes h full cycles over the table. With 4096 values and h = 2, index 1024
        // has the angle 4π × 1024 / 4096 = π.
        const double w = static_cast<double>(2 * harmonic) * kPi;
        for (std::int64_t i = 0; i < n; ++i) {
            // The product is formed in double, but the running sum is single precision, so the
            // order in which harmonics are added can affect the last bits.
            content_[static_cast<std::size_t>(i)] += static_cast<float>(std::sin(w * roundedToSingle(i) / nf) * static_cast<double>(c));
        }
    }
}

void TWTable::sawtooth(std::int64_t harmonicCount, bool clear) { addSeries(harmonicCount, clear, sawtoothCoefficient); }

void TWTable::square(std::int64_t harmonicCount, bool clear) { addSeries(harmonicCount, clear, squareCoefficient); }

void TWTable::triangle(std::int64_t harmonicCount, bool clear) { addSeries(harmonicCount, clear, triangleCoefficient); }

// Sums the cosine series of a pulse between 0 and 1: its mean is the duty cycle, and harmonic h
// has the amplitude 2 / (hπ) × sin(hπ × period). The cosines centre the pulse on index 0, so each
// value is written half a pulse width later. With 4096 values and period 0.25 the shift is 512,
// and the pulse covers roughly indices 0 to 1024.
void TWTable::pwm(std::int64_t harmonicCount, float period) {
    if (harmonicCount < 1) throw std::invalid_argument("TWTable: harmonic count below 1");
    // NaN fails this test as well. Periods above 1 pass.
    if (!(period >= 0)) throw std::invalid_argument("TWTable: negative pulse period");
    const std::int64_t n = count();
    const double shiftValue = static_cast<double>(n) * static_cast<double>(period) * 0.5;
    // The bound is 2^63, the first double the cast below could not hold.
    if (shiftValue >= 9223372036854775808.0) throw std::invalid_argument("TWTable: the pulse shift is not a 64-bit integer");
    const auto shift = static_cast<std::int64_t>(shiftValue);
    phase_ = 0;
    std::fill(content_.begin(), content_.end(), period);
    // An empty table must leave here, because the index below is taken modulo n.
    if (n == 0) return;
    const double nf = roundedToSingle(n);
    for (std::int64_t harmonic = 1; harmonic <= harmonicCount; ++harmonic) {
        const auto g = std::sin(static_cast<float>(static_cast<double>(harmonic) * kPi * static_cast<double>(period)));
        const float a = (2.0f / (static_cast<float>(harmonic) * kPiSingle)) * g;
        const double w = static_cast<double>(2 * harmonic) * kPi;
        for (std::int64_t i = 0; i < n; ++i) {
            const double angle = w * roundedToSingle(i) / nf;
            std::int64_t shifted = 0;
            if (__builtin_add_overflow(i, shift, &shifted)) throw std::overflow_error("TWTable: pulse index overflows");
            // Both terms are non-negative, so the remainder wraps late values round to the start
            // of the table and stays within 0…n-1.
            content_[static_cast<std::size_t>(shifted % n)] += static_cast<float>(std::cos(angle) * static_cast<double>(a));
        }
    }
    // Maps the pulse from 0…1 to -1…1; a mean of 0.25 becomes -0.5.
    for (auto& value : content_) value = (value + value) - 1.0f;
}

// MARK: - Statistics and transforms

TWTable::MinMax TWTable::minMax() const {
    // An empty table returns these starting values unchanged.
    MinMax result{999999.0f, -999999.0f, -1.0f};
    for (float value : content_) {
        if (value < result.min) result.min = value;
        if (value > result.max) result.max = value;
        if (std::fabs(value) > result.absMax) result.absMax = std::fabs(value);
    }
    return result;
}

// Divides by the peak magnitude, so signs and proportions stay: -2 and 1 become -1 and 0.5. The
// threshold keeps near-silent tables from being divided by almost nothing, and an empty table,
// whose peak stays at -1, takes the same branch.
void TWTable::normalize() {
    float absMax = -1.0f;
    for (float value : content_) {
        if (std::fabs(value) > absMax) absMax = std::fabs(value);
    }
    const TWLogOptions options{.function = "normalize()"};
    if (absMax > 0.000001f) {
        for (auto& value : content_) value /= absMax;
        TWLog("absMax = " + platform::numberText(absMax) + ": NOW NORMALIZED", options);
    } else {
        TWLog("absMax = " + platform::numberText(absMax) + ": NOT NORMALIZED", options);
    }
}

void TWTable::reverse() {
    const std::size_t n = content_.size();
    // The middle value of an odd count stays in place; five values need two swaps.
    for (std::size_t i = 0; i < n / 2; ++i) std::swap(content_[i], content_[n - 1 - i]);
}

void TWTable::invert() {
    for (auto& value : content_) value = -value;
}

// Only the first count() values of t are compared. Differences of 3 and 4 give sqrt(25) / 2 = 2.5,
// as the division is outside the root.
float TWTable::msd(const TWTable& t) const {
    if (t.count() < count()) throw std::invalid_argument("TWTable: msd needs a table at least as long");
    float sum = 0;
    for (std::size_t i = 0; i < content_.size(); ++i) {
        const float difference = content_[i] - t.content_[i];
        sum += difference * difference;
    }
    return std::sqrt(sum) / static_cast<float>(count());
}

// MARK: - Harmonic plans

TWTable::HarmonicRange TWTable::harmonicPitchRange(double rootFrequency, double octaveStepSize) {
    HarmonicRange list;
    // NaN fails the comparison too and gets the empty list without a log line.
    if (!(rootFrequency < kHarmonicLimit)) return list;
    if (!(octaveStepSize > 0)) {
        TWLog("harmonicPitchRange: octave step size must be positive, got", octaveStepSize);
        return list;
    }
    // A root that passes here also makes the dereference in the walk valid, since the frequency
    // only rises from the root.
    if (!harmonicCount(rootFrequency)) {
        TWLog("harmonicPitchRange: root frequency must be positive, got", rootFrequency);
        return list;
    }
    // The walk takes about log2(limit / root) / step steps, each adding at most one pair.
    const auto refuse = [&] {
        TWLog("harmonicPitchRange: octave step size", octaveStepSize, "from root", rootFrequency,
              "needs more than", maxHarmonicPlanSteps, "steps");
        return HarmonicRange{};
    };
    if (!(std::log2(kHarmonicLimit / rootFrequency) / octaveStepSize <= static_cast<double>(maxHarmonicPlanSteps)))
        return refuse();
    double s = 0;
    double f = rootFrequency;
    // Each frequency is computed afresh from the root and the summed octaves. Root 20 with step 1
    // visits 20, 40, 80 and so on to 20480, giving 11 pairs.
    for (std::int64_t step = 0; f < kHarmonicLimit; ++step) {
        if (step > maxHarmonicPlanSteps) return refuse(); // guards against rounding of the running sum
        const std::int64_t n = *harmonicCount(f);
        // The top is the frequency at which harmonic n reaches the limit: 20 Hz allows 1102
        // harmonics, good up to about 20.009 Hz.
        appendRange(list, kHarmonicLimit / static_cast<double>(n), n);
        s = s + octaveStepSize;
        f = std::exp2(s) * rootFrequency;
    }
    return list;
}

TWTable::HarmonicRange TWTable::harmonicFrequencyRange(double f0, double f1, std::int64_t wavetableCount) {
    if (wavetableCount < 0) throw std::invalid_argument("TWTable: negative wave-table count");
    HarmonicRange list;
    for (std::int64_t i = 0; i < wavetableCount; ++i) {
        // One table takes f0 (the spread would divide 0 by 0).
        const double f = wavetableCount == 1
                             ? f0
                             : (f1 - f0) * static_cast<double>(i) / static_cast<double>(wavetableCount - 1) + f0;
        // Frequencies at or above the limit keep this pair, a single harmonic with the limit as
        // top.
        std::int64_t n = 1;
        double top = kHarmonicLimit;
        if (f < kHarmonicLimit) {
            const auto counted = harmonicCount(f);
            if (!counted) {
                TWLog("harmonicFrequencyRange: frequencies must be positive, got", f);
                // One unusable frequency discards the pairs gathered so far as well.
                return {};
            }
            n = *counted;
            top = kHarmonicLimit / static_cast<double>(n);
        }
        appendRange(list, top, n);
    }
    return list;
}
