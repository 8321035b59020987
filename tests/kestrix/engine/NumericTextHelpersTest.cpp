/*
 * Checks the number formatting and scaling helpers with tables of inputs and exact expected texts.
 * The edges matter most: where a value truncates or rounds, where the number of decimals changes,
 * and what NaN, infinities and huge values give. Random numbers are tested by their bounds and
 * their mean. The last test switches the thread to a locale with a decimal comma and expects the
 * texts to keep their point.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"
#include "Kestrix/Audio/UIConstants.hpp"
#include "tests/support/CommaLocale.hpp"

namespace numeric_text_helpers_test {

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace numeric_text_helpers_test

TEST(NumericTextHelpers, PercentTextInBothWidths) {
    using numeric_text_helpers_test::kInf;
    // The percentage is cut toward zero, not rounded: 0.999 gives 99.9 and then "99%". -0.001
    // gives -0.1 and then a plain "0%", without a minus sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.999, "99%"}, {0.5, "50%"}, {-0.25, "-25%"}, {0, "0%"}, {-0.001, "0%"}, {1.5, "150%"}, {12.34, "1234%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx::percentText(c.value), c.text) << c.value;
        EXPECT_EQ(kx::percentText(static_cast<float>(c.value)), c.text) << c.value;
    }
    // The width decides: 0.9 × 100 is 90 in 32 bits and 89.99… in 64.
    EXPECT_EQ(kx::percentText(0.9f), "90%");
    EXPECT_EQ(kx::percentText(static_cast<double>(0.9f)), "89%");
    // Products without a 64-bit whole number have no text.
    for (double hostile : {std::nan(""), kInf, -kInf, 1e30, -1e30, 9.3e16}) {
        EXPECT_EQ(kx::percentText(hostile), "") << hostile;
        EXPECT_EQ(kx::percentText(static_cast<float>(hostile)), "") << hostile;
    }
    // -9.2e16 times 100 is -9.2e18, just inside the signed 64-bit limit of about 9.22e18, while
    // 9.3e16 above lands just outside it.
    EXPECT_EQ(kx::percentText(-9.2e16), "-9200000000000000000%");
}

TEST(NumericTextHelpers, FormatParameterValueAndTempoDigit) {
    using numeric_text_helpers_test::kInf;
    // The magnitude picks the precision: above 0.1 there are two decimals, at 0.1 or below there
    // are three. So 0.1 gives "0.100" but 0.10001 gives "0.10", and -0.2 gets two like 0.2. 2.675
    // ends in 7 because its nearest double lies slightly below it.
    const struct {
        double value;
        const char* text;
    } formats[] = {
        {0.5, "0.50"}, {0.05, "0.050"}, {-0.2, "-0.20"}, {0.1, "0.100"}, {-0.1, "-0.100"}, {0.10001, "0.10"},
        {1262.779, "1262.78"}, {0, "0.000"}, {-0.0004, "-0.000"}, {0.0005, "0.001"}, {2.675, "2.67"},
    };
    for (const auto& c : formats) EXPECT_EQ(kx::formatParameterValue(c.value), c.text) << c.value;

    // The digit is the first decimal after rounding, and a ten wraps to 0: 120.96 has 9.6 tenths,
    // which round to 10 and show as 0.
    const struct {
        double tempo;
        int digit;
    } tempos[] = {
        {120.46, 5}, {120.44, 4}, {120.96, 0}, {120, 0}, {240.5, 5}, {60.14, 1}, {89.99, 0},
    };
    for (const auto& c : tempos) EXPECT_EQ(kx::tempoDecimalDigit(c.tempo), c.digit) << c.tempo;
    // Such tempos have no meaningful digit, so the test asks only for a result of at most one
    // digit, with either sign.
    for (double hostile : {std::nan(""), kInf, -kInf, 1e300, -1e300}) {
        EXPECT_GE(kx::tempoDecimalDigit(hostile), -9) << hostile;
        EXPECT_LE(kx::tempoDecimalDigit(hostile), 9) << hostile;
    }
}

TEST(NumericTextHelpers, RangeScalingAndRandomNumbers) {
    EXPECT_EQ(kx::scaleEntireRange(5, 0, 10, 100, 200), 150);
    // The target range may run downwards: 2 is a quarter of the way through 0 to 8, and a quarter
    // of the way from 10 to -10 is 5.
    EXPECT_EQ(kx::scaleEntireRange(2, 0, 8, 10, -10), 5);
    EXPECT_EQ(kx::scaleRangeFromZeroToOne(0.25, 100, 200), 125);
    EXPECT_EQ(kx::scaleRangeToZeroToOne(125, 100, 200), 0.25);
    EXPECT_EQ(kx::scaleRangeToZeroToOne(kx::scaleRangeFromZeroToOne(0.75, -3, 5), -3, 5), 0.75);

    double sum = 0;
    constexpr int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const double r = kx::random();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 1);
        sum += r;
        const double s = kx::random(-2, 6);
        ASSERT_GE(s, -2);
        ASSERT_LE(s, 6);
    }
    // The mean of 20000 uniform draws has a standard error of about 0.002, so a tolerance of 0.02
    // leaves roughly ten times that before chance could fail the test.
    EXPECT_NEAR(sum / draws, 0.5, 0.02); // a uniform draw, not a constant
}

TEST(NumericTextHelpers, LayoutConstants) {
    EXPECT_EQ(UIConstants::layoutWidth1366, 1366);
    EXPECT_EQ(UIConstants::layoutWidth812, 812);
    EXPECT_EQ(UIConstants::layoutWidth852, 852);
    EXPECT_EQ(UIConstants::layoutHeight266, 266);
    EXPECT_EQ(UIConstants::layoutWidth736, 736);
    EXPECT_EQ(UIConstants::layoutWidth667, 667);
}

TEST(NumericTextHelpers, TextsKeepThePointUnderACommaLocale) {
    // The process ID keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kx-params-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const locale_t comma = kxtest::commaLocale(folder);
    if (comma == static_cast<locale_t>(0)) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
    }
    // uselocale changes the calling thread only. The texts are collected first and checked after
    // the old locale is back, so a failed check cannot leave the comma locale in force or the
    // folder behind.
    const locale_t previous = uselocale(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string probed = probe;
    const std::string format = kx::formatParameterValue(0.05);
    const std::string phaser = BaseParameter(BaseParameter::phaserNotch).valueText(0);
    const std::string release = BaseParameter(BaseParameter::release).valueText(0.5f);
    const std::string hertz = BaseParameter(BaseParameter::freeFormHertz).valueText(0);
    // The old locale must be restored before the new one is freed, since a locale still in use may
    // not be freed.
    uselocale(previous);
    freelocale(comma);
    std::filesystem::remove_all(folder);

    ASSERT_EQ(probed, "0,5"); // the comma locale was in force
    EXPECT_EQ(format, "0.050");
    EXPECT_EQ(phaser, "3000.00 Hz");
    EXPECT_EQ(hertz, "0.010 Hz");
    // 0.01 + 7.99 · 0.5^2.02
    char expected[32];
    // Formatted after the locale is restored, so the expected text has a point; it comes to about
    // 1.98.
    std::snprintf(expected, sizeof expected, "%.2f", 0.01 + 7.99 * std::pow(0.5, 2.02));
    EXPECT_EQ(release, expected);
}
