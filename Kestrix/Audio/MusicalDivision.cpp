/*
 * Two parallel tables turn a division's raw value 0…16 into its label and its length in bars, so
 * their rows must stay in enumerator order.
 */
#include "Kestrix/Audio/MusicalDivision.hpp"

namespace {

constexpr std::array<std::string_view, MusicalDivision::caseCount> kMusicalDivisionTexts{
    "1/64", "1/64 D", "1/32", "1/32 D", "1/16", "1/16 D", "1/8", "1/8 D",
    "1/4", "1/4 D", "1/2", "1/2 D", "1 Bar", "2 Bars", "3 Bars", "4 Bars", "8 Bars"};

// 1/8 D is 0.125 × 1.5 = 0.1875 bars, which stepLength() turns into 0.75 beats.
constexpr std::array<double, MusicalDivision::caseCount> kMusicalDivisionBars{
    0.015625, 0.0234375, 0.03125, 0.046875, 0.0625, 0.09375, 0.125, 0.1875,
    0.25, 0.375, 0.5, 0.75, 1, 2, 3, 4, 8};

} // namespace

std::string_view MusicalDivision::description() const {
    return kMusicalDivisionTexts[static_cast<std::size_t>(value_)];
}

double MusicalDivision::multiplier() const {
    return kMusicalDivisionBars[static_cast<std::size_t>(value_)];
}
