/*
 * Checks number formatting against a table of doubles with their expected text, then parsing,
 * where a string must be a number from end to end or give no value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/NumberText.hpp"

TEST(NumberText, ShortestRoundTripWithWholeNumberSuffix) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2.0, "2.0"},       {0.0, "0.0"},          {-3.0, "-3.0"},         {0.25, "0.25"},
        {0.1, "0.1"},       {48000, "48000.0"},    {1024.0 / 44100, "0.023219954648526078"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},    {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},    {1.5e300, "1.5e+300"}, {261.6255653005986, "261.6255653005986"},
        {NAN, "nan"},       {-INFINITY, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::numberText(c.value), c.text);
    // A float must be shortened at float precision: widened to double, 0.1f is 0.10000000149011612
    // and would print those extra digits.
    EXPECT_EQ(platform::numberText(0.1f), "0.1");
    EXPECT_EQ(platform::numberText(2.0f), "2.0");
}

TEST(NumberText, ParsesWholeTextOnly) {
    EXPECT_EQ(platform::parseDouble("3.5"), 3.5);
    EXPECT_EQ(platform::parseDouble("+2e3"), 2000);
    EXPECT_EQ(platform::parseDouble("-0.25"), -0.25);
    EXPECT_FALSE(platform::parseDouble("3.5x"));
    EXPECT_FALSE(platform::parseDouble(""));
    EXPECT_FALSE(platform::parseDouble("+"));
    EXPECT_EQ(platform::parseInteger("-12"), -12);
    // A fraction part is refused even when it is zero, so "1.0" is not read as 1.
    EXPECT_FALSE(platform::parseInteger("1.0"));
}
