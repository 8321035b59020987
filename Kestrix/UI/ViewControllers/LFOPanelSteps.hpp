#pragma once
// The value rules shared by the LFO and advanced panels: stepped labels that wrap around, the
// reference tuning's wrap over 200…600 Hz, typed numbers and the key-range limits. Pure; main
// thread or any.

#include <optional>
#include <string_view>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace lfopanels {

/// A stepped label's next step: `value` (rounded half away from zero when `round`), the upper
/// bound when below the range, then the lower bound when above it. Nothing for a value that is
/// not finite.
std::optional<double> wrappedStep(double value, tw::ClosedRange<double> range, bool round = true);

inline constexpr tw::ClosedRange<double> tuningRange{200, 600};
/// The reference tuning for `hertz`: rounded, wrapped over `tuningRange`; nothing when not finite.
std::optional<double> wrappedTuning(double hertz);

/// A number typed into a dialog's field: the whole text as a decimal (or hexadecimal) number in
/// the C locale, whatever the process's locale. Leading or trailing blanks, other digits than
/// ASCII, an empty text and "nan" give nothing; a magnitude too large for a double gives an
/// infinity of its sign.
std::optional<double> parseTypedNumber(std::string_view text);

/// The note a typed key-range value gives for a label limited to `low`…`high`: rounded half away
/// from zero (a value too large for a whole number counts as above the range), above `high`
/// becomes high − 1, then below `low` becomes low + 1; kept within 0…127. Nothing for NaN.
std::optional<int> keyRangeNote(double value, int low, int high);

} // namespace lfopanels
