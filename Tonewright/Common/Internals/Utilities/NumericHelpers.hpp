#pragma once
// Small value functions: range and taper conversions, clamping, MIDI note and frequency,
// four-character codes, uniform random numbers.
//
// Taper: a positive taper is a power curve (1 linear); a taper of 0 or less, or NaN, selects
// the logarithmic curve, for which a bound of 0 stands in as 1e-11.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/AudioUnit/ComponentDescription.hpp"

namespace tw {

template <typename T>
struct ClosedRange {
    T lowerBound;
    T upperBound;

    /// The greater of value and the lower bound, then the lesser of that and the upper bound.
    constexpr T clamp(T value) const { return std::min(std::max(value, lowerBound), upperBound); }
    constexpr bool contains(T value) const { return lowerBound <= value && value <= upperBound; }
};

/// The value's position in the range as 0…1; not clamped.
double normalized(double value, ClosedRange<double> range, double taper = 1);
double normalized(double value, double minimum, double maximum, double taper = 1);
/// Replaces the value by its normalised form and returns it.
double normalize(double& value, double minimum, double maximum, double taper = 1);

/// The point of the range at a position 0…1; ranges narrower than 1e-5 give their lower bound.
double denormalized(double position, ClosedRange<double> range, double taper = 1);
double denormalized(double position, double minimum, double maximum, double taper = 1);
double denormalize(double& position, double minimum, double maximum, double taper = 1);

/// reference × 2^((note − 69) / 12).
double midiNoteToFrequency(int note, double reference = 440);
double midiNoteToFrequency(double note, double reference = 440);
double midiNoteToFrequency(std::uint8_t note, double reference = 440);
/// 69 + 12 × log2(frequency / reference), fractional.
double frequencyToMIDINote(double frequency, double reference = 440);
double frequencyToMIDINote(int frequency, double reference = 440);

/// Four bytes packed big-endian, first byte highest: the platform's packing, which throws
/// std::invalid_argument for a code that is not exactly four bytes.
using platform::fourCC;

/// minimum + (maximum − minimum) × k / 1e6 for a uniform k in 0…999999; thread-safe.
double random(double minimum, double maximum);
double random(ClosedRange<double> range);

/// A collection of that many zeros.
template <typename Collection>
Collection zeros(std::size_t count) {
    return Collection(count, typename Collection::value_type(0));
}

/// Emptiness of anything with empty() or of an option set held in an integer.
template <typename T>
    requires requires(const T& value) { value.empty(); }
constexpr bool isNotEmpty(const T& value) {
    return !value.empty();
}
constexpr bool isNotEmpty(std::uint64_t optionSet) { return optionSet != 0; }

/// The framework's numeric inputs: integers and floating-point numbers, read as Double.
template <typename T>
concept Numeric = std::integral<T> || std::floating_point<T>;

template <Numeric T>
constexpr double value(T number) {
    return static_cast<double>(number);
}

/// Arithmetic on two numeric inputs, always in Double (7 and 2 divide to 3.5).
template <Numeric A, Numeric B>
constexpr double add(A a, B b) { return value(a) + value(b); }
template <Numeric A, Numeric B>
constexpr double subtract(A a, B b) { return value(a) - value(b); }
template <Numeric A, Numeric B>
constexpr double multiply(A a, B b) { return value(a) * value(b); }
template <Numeric A, Numeric B>
constexpr double divide(A a, B b) { return value(a) / value(b); }

} // namespace tw
