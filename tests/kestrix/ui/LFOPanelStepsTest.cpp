// The LFO and advanced panels' value rules: wrap-around steps, the tuning's wrap, typed numbers
// (hostile texts, a comma-decimal locale) and the key-range limits.

#include <gtest/gtest.h>

#include <locale.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <cstdio>
#include <string>

#include "Kestrix/UI/ViewControllers/LFOPanelSteps.hpp"
#include "tests/support/CommaLocale.hpp"

namespace lfo_panel_steps_test {

using lfopanels::keyRangeNote;
using lfopanels::parseTypedNumber;
using lfopanels::wrappedStep;
using lfopanels::wrappedTuning;

TEST(LFOPanelSteps, StepsWrapAroundTheirRanges) {
    struct Case {
        double value;
        double lower, upper;
        bool round;
        double expected;
    };
    // Leaving the range lands on the opposite end, however far the value went. Rounding comes
    // before the range check: -0.5 rounds to -1 and wraps to 3, while -0.4 rounds to 0 and stays.
    for (const Case& c : {Case{-1, 0, 3, true, 3}, Case{4, 0, 3, true, 0}, Case{2.5, 0, 3, true, 3},
                          Case{-0.5, 0, 3, true, 3}, Case{-0.4, 0, 3, true, 0}, Case{5, 0, 4, true, 0},
                          Case{-1, 0, 2, false, 2}, Case{3, 0, 2, false, 0}, Case{0.5, 0, 2, false, 0.5}}) {
        EXPECT_EQ(wrappedStep(c.value, {c.lower, c.upper}, c.round), c.expected) << c.value;
    }
    // NaN and infinity give no value at all instead of wrapping to an end.
    EXPECT_FALSE(wrappedStep(std::nan(""), {0, 3}));
    EXPECT_FALSE(wrappedStep(INFINITY, {0, 3}));
}

TEST(LFOPanelSteps, TuningWrapsOver200To600AndRefusesWhatIsNotFinite) {
    EXPECT_EQ(wrappedTuning(601), 200);
    EXPECT_EQ(wrappedTuning(199), 600);
    // Tunings are rounded to whole hertz. Huge but finite values still wrap like 601 or 199 do;
    // only non-finite ones are refused.
    EXPECT_EQ(wrappedTuning(440.6), 441);
    EXPECT_EQ(wrappedTuning(1e30), 200);
    EXPECT_EQ(wrappedTuning(-1e30), 600);
    EXPECT_FALSE(wrappedTuning(std::nan("")));
    EXPECT_FALSE(wrappedTuning(-INFINITY));
}

TEST(LFOPanelSteps, TypedNumbersAreWholeCLocaleNumbersWhateverTheLocale) {
    // The process id keeps test processes running side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kx-typed-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const locale_t comma = kxtest::commaLocale(folder);
    if (comma == static_cast<locale_t>(0)) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
    }
    // Changes the locale of this thread only, and returns the one to put back.
    const locale_t previous = uselocale(comma);
    char probe[16];
    // Proves that the C library now prints a decimal comma; without that the cases below would
    // pass for the wrong reason.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale is in force";
    // Far beyond the largest double, so it must parse as infinity, as 1e999 does.
    const std::string digits(10000, '7');
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text has to be a number: a space at either end or a comma refuses it. Overflow
    // gives infinity with its sign, whereas "nan" gives nothing.
    for (const Case& c : {Case{"60", 60.0}, Case{"60.4", 60.4}, Case{"-0", 0.0}, Case{"1e999", inf}, Case{"-1e999", -inf},
                          Case{"inf", inf}, Case{digits, inf}, Case{"nan", std::nullopt}, Case{" 60", std::nullopt},
                          Case{"60 ", std::nullopt}, Case{"60,5", std::nullopt}, Case{"abc", std::nullopt},
                          Case{"", std::nullopt}, Case{"\xd9\xa6\xd9\xa0", std::nullopt} /* Arabic-Indic 60 */}) {
        EXPECT_EQ(parseTypedNumber(c.text), c.expected) << c.text.substr(0, 12);
    }
    // The old locale goes back before the comma one is freed, since a locale in use must not be
    // freed.
    uselocale(previous);
    freelocale(comma);
    std::filesystem::remove_all(folder);
}

TEST(LFOPanelSteps, KeyRangeNotesStayInsideTheLabelsLimits) {
    struct Case {
        double value;
        int low, high;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A value past a limit lands one note inside it, while a value on the limit stays: with 0 to
    // 60, 70 gives 59 but 60 gives 60. Fractions round first, so 59.5 becomes 60.
    for (const Case& c : {Case{70, 0, 60, 59}, Case{20, 36, 127, 37}, Case{60, 0, 60, 60}, Case{200, 0, 127, 126},
                          Case{127, 0, 127, 127}, Case{inf, 0, 127, 126}, Case{-inf, 0, 127, 1}, Case{1e300, 36, 60, 59},
                          Case{-0.0, 0, 127, 0}, Case{59.5, 0, 127, 60}, Case{-3, 0, 127, 1}}) {
        EXPECT_EQ(keyRangeNote(c.value, c.low, c.high), c.expected) << c.value << " in " << c.low << "…" << c.high;
    }
    EXPECT_FALSE(keyRangeNote(std::nan(""), 0, 127));
}

} // namespace lfo_panel_steps_test
