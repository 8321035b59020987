/*
 * Wraps stepped values round their range, reads typed numbers and limits key-range notes, as plain
 * calculations that return nothing for unusable input and leave storing the result to the caller.
 */
#include "Kestrix/UI/ViewControllers/LFOPanelSteps.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace lfopanels {

std::optional<double> wrappedStep(double value, tw::ClosedRange<double> range, bool round) {
    if (!std::isfinite(value)) return std::nullopt;
    double r = round ? std::round(value) : value;
    // Over 200…600, a step to 199 gives 600 and one to 601 gives 200.
    if (r < range.lowerBound) r = range.upperBound;
    if (r > range.upperBound) r = range.lowerBound;
    return r;
}

std::optional<double> wrappedTuning(double hertz) {
    return wrappedStep(hertz, tuningRange, true);
}

std::optional<double> parseTypedNumber(std::string_view text) {
    // strtod_l would skip leading blanks, so they are refused first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
    const std::string copy(text); // strtod_l needs the terminating zero
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size() || std::isnan(value)) return std::nullopt;
    return value; // an overflow is HUGE_VAL of its sign
}

std::optional<int> keyRangeNote(double value, int low, int high) {
    if (std::isnan(value)) return std::nullopt;
    const double rounded = std::round(value);
    int n = 0;
    // Far values are settled before the cast, because converting a double that does not fit an int
    // is undefined. With limits 24…96, 1000 becomes 97 and ends as 95.
    if (rounded > 127.0 + 1) {
        n = high + 1; // above any limit
    } else if (rounded < -1) {
        n = low - 1; // below any limit
    } else {
        n = static_cast<int>(rounded);
    }
    if (n > high) n = high - 1;
    if (n < low) n = low + 1;
    return std::clamp(n, 0, 127);
}

} // namespace lfopanels
