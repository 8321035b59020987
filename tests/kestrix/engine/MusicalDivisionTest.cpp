/*
 * Checks note divisions against one table that gives each case its text and its length in beats. A
 * row's position doubles as the expected raw value, so the table fixes order, text and length
 * together. A second test feeds in integers outside the table and expects an empty optional.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Kestrix/Audio/MusicalDivision.hpp"

namespace musical_division_test {

// Rows must stay in raw value order, since the test compares row i with raw value i. A new
// division needs its row at the matching position.
struct Row {
    MusicalDivision::Value value;
    const char* text;
    double beats;
};

// Note divisions in beats (a quarter note is one beat; a bar is four).
constexpr Row kRows[] = {
    {MusicalDivision::sixtyFourth, "1/64", 4.0 / 64},
    {MusicalDivision::sixtyFourthDotted, "1/64 D", 1.5 * 4.0 / 64},
    {MusicalDivision::thirtySecond, "1/32", 4.0 / 32},
    {MusicalDivision::thirtySecondDotted, "1/32 D", 1.5 * 4.0 / 32},
    {MusicalDivision::sixteenth, "1/16", 4.0 / 16},
    {MusicalDivision::sixteenthDotted, "1/16 D", 1.5 * 4.0 / 16},
    {MusicalDivision::eighth, "1/8", 4.0 / 8},
    {MusicalDivision::eighthDotted, "1/8 D", 1.5 * 4.0 / 8},
    {MusicalDivision::quarter, "1/4", 1},
    {MusicalDivision::quarterDotted, "1/4 D", 1.5},
    {MusicalDivision::half, "1/2", 2},
    {MusicalDivision::halfDotted, "1/2 D", 3},
    {MusicalDivision::oneBar, "1 Bar", 4},
    {MusicalDivision::twoBar, "2 Bars", 8},
    {MusicalDivision::threeBar, "3 Bars", 12},
    {MusicalDivision::fourBar, "4 Bars", 16},
    {MusicalDivision::eightBar, "8 Bars", 32},
};

} // namespace musical_division_test

TEST(MusicalDivision, CasesInRawValueOrderWithTextsAndStepLengths) {
    using musical_division_test::kRows;
    const auto all = MusicalDivision::allCases();
    // Guards the indexing of kRows below, and fails when a case is added without a row.
    ASSERT_EQ(all.size(), std::size(kRows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(kRows[i].text);
        EXPECT_EQ(all[i].rawValue(), static_cast<int>(i));
        EXPECT_EQ(all[i], MusicalDivision(kRows[i].value));
        EXPECT_EQ(std::string(all[i].description()), kRows[i].text);
        // Exact comparison works because these lengths are sums of powers of two: a dotted 1/64 is
        // 1.5 * 0.0625 = 0.09375, with no rounding.
        EXPECT_EQ(all[i].stepLength(), kRows[i].beats);
        // The multiplier is a fraction of a four-beat bar: a dotted 1/8 is 0.1875 of a bar, or
        // 0.75 beats.
        EXPECT_EQ(all[i].multiplier() * 4, kRows[i].beats);
        const auto looked = MusicalDivision::fromRawValue(static_cast<std::int64_t>(i));
        ASSERT_TRUE(looked.has_value());
        EXPECT_EQ(*looked, all[i]);
    }
}

TEST(MusicalDivision, RawValuesOutsideTheCasesGiveNone) {
    // 17 is one past the last case. Cut to 32 bits, 2^32 and the 64-bit minimum would become 0
    // (1/64), and 2^32 + 5 would become 5 (1/16 D), so the full width must be checked.
    for (std::int64_t raw : {std::int64_t{17}, std::int64_t{-1}, std::int64_t{1} << 32,
             (std::int64_t{1} << 32) + 5, std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(MusicalDivision::fromRawValue(raw).has_value()) << raw;
    }
}
