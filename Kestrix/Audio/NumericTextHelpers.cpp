/*
 * Stateless helpers that map values between ranges, draw random numbers and print numbers as text;
 * the text functions answer unprintable input with an empty string.
 */
#include "Kestrix/Audio/NumericTextHelpers.hpp"

#include <stdlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kx {
namespace {

/// Whether a truncated value fits an int64: −2^63 does, 2^63 does not.
template <typename T>
bool fitsInt64(T whole) {
    // 2^63 is exact in float and double, while the largest int64 would round up to it; hence the
    // strict upper bound.
    constexpr T limit = static_cast<T>(9223372036854775808.0);
    return std::isfinite(whole) && whole >= -limit && whole < limit;
}

template <typename T>
std::string percentTextOf(T value) {
    // The cut does not round: as a double, 0.29 × 100 is 28.999999999999996 and gives "28%".
    const T product = value * T(100);
    const T whole = std::trunc(product);
    // This test must precede the cast, which is undefined for values outside int64.
    if (!fitsInt64(whole)) return {};
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<std::int64_t>(whole));
    std::string text(buffer.data(), result.ptr);
    text += '%';
    return text;
}

} // namespace

double scaleRangeFromZeroToOne(double value, double toRangeMin, double toRangeMax) {
    return value * (toRangeMax - toRangeMin) + toRangeMin;
}

// The source range needs a width: equal bounds divide by zero and give infinity or NaN.
double scaleRangeToZeroToOne(double value, double fromRangeMin, double fromRangeMax) {
    return (value - fromRangeMin) / (fromRangeMax - fromRangeMin);
}

double scaleEntireRange(double value, double fromRangeMin, double fromRangeMax, double toRangeMin,
                        double toRangeMax) {
    return (value - fromRangeMin) * (toRangeMax - toRangeMin) / (fromRangeMax - fromRangeMin) + toRangeMin;
}

double random() { return static_cast<double>(::arc4random()) / 4294967295.0; }

double random(double min, double max) { return min + (max - min) * random(); }

std::string percentText(float value) { return percentTextOf(value); }
std::string percentText(double value) { return percentTextOf(value); }

std::string fixedText(double value, int decimals) {
    // The longest finite double in fixed notation has 309 integer digits.
    std::array<char, 352> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // Sign, 309 digits and point take 311 of the 352 characters, leaving room for 41 decimals.
    if (result.ec != std::errc()) return {};
    return std::string(buffer.data(), result.ptr);
}

std::string formatParameterValue(double value) { return fixedText(value, std::fabs(value) > 0.1 ? 2 : 3); }

int tempoDecimalDigit(double tempo) {
    if (!std::isfinite(tempo)) return 0;
    const double whole = std::trunc(tempo);
    // For 120.46 the digit is 4 and about 0.06 remains, so rest reaches 5 and the result is 5. For
    // 120.96 the digit 9 becomes 10 and wraps to 0; the carry into the whole number is left to the
    // caller.
    const double digit = std::trunc((tempo - whole) * 10);
    const double rest = std::trunc((tempo - (digit * 0.1 + whole)) * 100);
    // digit and rest lie within ±10 and ±100 for every finite tempo.
    int result = static_cast<int>(digit);
    if (!(rest < 5)) result += 1;
    return result == 10 ? 0 : result;
}

} // namespace kx
