#pragma once
// Range scaling, random numbers and the texts of parameter values and tempo digits.
// Texts are locale-independent: a point is the decimal separator whatever the C locale.

#include <string>

namespace kx {

/// value × (max − min) + min.
double scaleRangeFromZeroToOne(double value, double toRangeMin, double toRangeMax);
/// (value − min) / (max − min).
double scaleRangeToZeroToOne(double value, double fromRangeMin, double fromRangeMax);
/// (value − a) × (d − c) / (b − a) + c.
double scaleEntireRange(double value, double fromRangeMin, double fromRangeMax, double toRangeMin,
                        double toRangeMax);

/// A uniform 32-bit integer from the system's random source divided by 4294967295: 0…1, both
/// ends included. Thread-safe.
double random();
/// min + (max − min) × random().
double random(double min, double max);

/// The integer part (toward zero) of value × 100, computed in the argument's width, then "%":
/// 0.5 gives "50%", −0.25 "-25%". A product that is not finite or does not fit a 64-bit
/// integer gives the empty text.
std::string percentText(float value);
std::string percentText(double value);

/// The value with two decimals when its magnitude exceeds 0.1, else with three.
std::string formatParameterValue(double value);

/// The first decimal digit of a tempo, rounded on the second decimal; a carry to 10 gives 0
/// (120.46 gives 5, 120.96 gives 0). Not-finite tempos give 0.
int tempoDecimalDigit(double tempo);

/// The value printed like "%.0Nf" with `decimals` digits after the point; empty when the value
/// does not fit the buffer (never for finite doubles).
std::string fixedText(double value, int decimals);

} // namespace kx
