/*
 * Converts between a value in a range and its position along that range, and between MIDI notes
 * and frequencies, and draws random numbers. Given the same bounds and taper, the two range
 * directions undo each other over a range wide enough to pass the width check in denormalized.
 * Overloads that take a ClosedRange, a reference or an integer forward to the double versions,
 * which hold the arithmetic.
 */
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

#include <cmath>
#include <stdlib.h>

namespace tw {
namespace {

constexpr double kLogFloor = 1e-11;

bool isPowerTaper(double taper) { return taper > 0; } // false for NaN too

double logBound(double bound) { return bound == 0 ? kLogFloor : bound; }

} // namespace

double normalized(double value, double minimum, double maximum, double taper) {
    // With taper 2 over 0…10, the value 2.5 gives 0.25 to the power 1/2, which is 0.5;
    // denormalized squares 0.5 and returns 2.5.
    if (isPowerTaper(taper)) return std::pow((value - minimum) / (maximum - minimum), 1.0 / taper);
    const double lo = logBound(minimum);
    const double hi = logBound(maximum);
    // Equal ratios take equal distances: 200 in 20…20000 gives log 10 / log 1000, one third.
    return std::log(value / lo) / std::log(hi / lo);
}

double normalized(double value, ClosedRange<double> range, double taper) {
    return normalized(value, range.lowerBound, range.upperBound, taper);
}

double normalize(double& value, double minimum, double maximum, double taper) {
    value = normalized(value, minimum, maximum, taper);
    return value;
}

double denormalized(double position, double minimum, double maximum, double taper) {
    // A maximum below the minimum ends here too, because the difference is negative.
    if (maximum - minimum < 0.00001) return minimum;
    if (isPowerTaper(taper)) return minimum + (maximum - minimum) * std::pow(position, taper);
    // A bound of 0 would make the curve 0·exp(∞·x); use the same floor as normalising does.
    const double lo = logBound(minimum);
    const double hi = logBound(maximum);
    return lo * std::exp(std::log(hi / lo) * position);
}

double denormalized(double position, ClosedRange<double> range, double taper) {
    return denormalized(position, range.lowerBound, range.upperBound, taper);
}

double denormalize(double& position, double minimum, double maximum, double taper) {
    position = denormalized(position, minimum, maximum, taper);
    return position;
}

double midiNoteToFrequency(double note, double reference) { return reference * std::exp2((note - 69.0) / 12.0); }
// The cast selects the double overload; without it the call would resolve to this function again
// and recurse without end.
double midiNoteToFrequency(int note, double reference) { return midiNoteToFrequency(static_cast<double>(note), reference); }
double midiNoteToFrequency(std::uint8_t note, double reference) {
    return midiNoteToFrequency(static_cast<double>(note), reference);
}

double frequencyToMIDINote(double frequency, double reference) { return 69.0 + 12.0 * std::log2(frequency / reference); }
double frequencyToMIDINote(int frequency, double reference) {
    return frequencyToMIDINote(static_cast<double>(frequency), reference);
}

double random(double minimum, double maximum) {
    const double k = arc4random_uniform(1000000);
    return minimum + (maximum - minimum) * (k / 1000000.0);
}

double random(ClosedRange<double> range) { return random(range.lowerBound, range.upperBound); }

} // namespace tw
