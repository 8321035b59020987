/*
 * Checks the wave table in memory: how it fills itself with a shape for a count and phase, behaves
 * as a collection, transforms its values, builds band-limited series, plans harmonics and survives
 * encoding. The tests are independent and build their own tables. They share the base fixture's
 * log capture, which has to be cleared before a count when the same test has already logged a
 * matching message. Spectra are judged through harmonicAmplitude, and refused input by exception,
 * empty result or log entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "tests/tonewright/tables/TablesTestSupport.hpp"

using kxtest::harmonicAmplitude;
using Type = TWTableType;

namespace {

class WaveTable : public kxtest::TablesTest {};

// The count is asserted first because the loop indexes the table by the expected size. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void expectValues(const TWTable& table, const std::vector<float>& expected) {
    ASSERT_EQ(table.count(), static_cast<std::int64_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(table.content()[i], expected[i]) << "index " << i;
}

} // namespace

TEST_F(WaveTable, StandardShapesOfFourValues) {
    struct Case {
        Type type;
        std::vector<float> values;
    };
    // Index i samples the cycle at i / 4, so the sawtooth -1 + 2i / 4 gives -1, -0.5, 0, 0.5. The
    // positive shapes are the plain ones mapped by (v + 1) / 2, which turns those into 0, 0.25,
    // 0.5, 0.75.
    const Case cases[] = {
        {Type::triangle, {-1, 0, 1, 0}},
        {Type::square, {-1, -1, 1, 1}},
        {Type::sawtooth, {-1, -0.5, 0, 0.5}},
        {Type::reverseSawtooth, {1, 0.5, 0, -0.5}},
        {Type::positiveSine, {0.5, 1, 0.5, 0}},
        {Type::positiveTriangle, {0, 0.5, 1, 0.5}},
        {Type::positiveSquare, {0, 0, 1, 1}},
        {Type::positiveSawtooth, {0, 0.25, 0.5, 0.75}},
        {Type::positiveReverseSawtooth, {1, 0.75, 0.5, 0.25}},
        {Type::zero, {0, 0, 0, 0}},
        {Type::custom, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type.rawValue());
        const TWTable table(c.type, 0, 4);
        expectValues(table, c.values);
        EXPECT_EQ(table.type(), c.type);
    }
    // The fill's constant 6.2831853 falls short of 2π, so the half cycle is not quite 0.
    const TWTable sine(Type::sine, 0, 4);
    EXPECT_EQ(sine.content()[0], 0.0f);
    EXPECT_EQ(sine.content()[1], 1.0f);
    // sin(π - d) is about d, and 3.14159265 is 3.5897931e-09 below π. Working in float would give
    // about -8.7e-08 here, so the fill has to stay in double.
    EXPECT_FLOAT_EQ(sine.content()[2], 3.5897931e-09f);
    EXPECT_EQ(sine.content()[3], -1.0f);
}

TEST_F(WaveTable, OddCountsAndPhases) {
    expectValues(TWTable(Type::square, 0, 5), {-1, -1, 1, 1, 1});
    EXPECT_FLOAT_EQ(TWTable(Type::triangle, 0, 5).minMax().max, 1.4f);
    EXPECT_FLOAT_EQ(TWTable(Type::positiveTriangle, 0, 5).minMax().max, 1.2f);

    expectValues(TWTable(Type::sawtooth, 0.25f, 4), {-0.5, 0, 0.5, -1});
    EXPECT_EQ(TWTable(Type::sawtooth, 1, 4).content(), TWTable(Type::sawtooth, 0, 4).content());
    // The initialiser does not clamp: a negative offset gives negative remainders.
    expectValues(TWTable(Type::sawtooth, -0.25f, 4), {-1.5, -1, -0.5, 0});
    expectValues(TWTable(Type::triangle, -0.25f, 4), {-2, -1, 0, 1});
    EXPECT_EQ(TWTable(Type::sawtooth, -0.25f, 4).phase(), -0.25f);
}

TEST_F(WaveTable, PhaseAssignmentClamps) {
    TWTable table(Type::sine, 0, 8);
    table.setPhase(1.5f);
    EXPECT_EQ(table.phase(), 1.0f);
    table.setPhase(-0.2f);
    EXPECT_EQ(table.phase(), 0.0f);
    table.setPhase(0.3f);
    EXPECT_EQ(table.phase(), 0.3f);
    table.setPhase(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(table.phase()));
}

TEST_F(WaveTable, EmptyTablesAndRawValues) {
    for (const auto type : TWTableType::allCases()) {
        const TWTable table(type, 0, 0);
        EXPECT_EQ(table.count(), 0) << type.rawValue();
        EXPECT_EQ(table.type(), type);
    }
    EXPECT_NE(TWTable(Type::zero, 0, 3).type(), TWTable(Type::custom, 0, 3).type());
    for (std::int64_t raw = 0; raw <= 12; ++raw) {
        ASSERT_TRUE(TWTableType::fromRawValue(raw));
        EXPECT_EQ(TWTableType::fromRawValue(raw)->rawValue(), raw);
        // The order of allCases matches the raw values, so a raw value can serve as an index into
        // it.
        EXPECT_EQ(TWTableType::allCases()[static_cast<std::size_t>(raw)].rawValue(), raw);
    }
    EXPECT_FALSE(TWTableType::fromRawValue(-1));
    EXPECT_FALSE(TWTableType::fromRawValue(13));
}

TEST_F(WaveTable, RandomTablesHoldRunsOfEqualValues) {
    const TWTable a(Type::random, 0, 256);
    const TWTable b(Type::random, 0, 256);
    EXPECT_NE(a.content(), b.content());

    for (const TWTable* table : {&a, &b}) {
        std::vector<std::size_t> runs{1};
        for (std::size_t i = 1; i < 256; ++i) {
            if (table->content()[i] == table->content()[i - 1]) ++runs.back();
            else runs.push_back(1);
        }
        // Runs of at least 50 leave room for five in 256 values plus a shorter remainder of 6,
        // hence six.
        EXPECT_LE(runs.size(), 6u);
        // The last run is left out because the end of the table can cut it short.
        for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
            EXPECT_GE(runs[r], 50u);
            EXPECT_LE(runs[r], 256u);
        }
        for (float v : table->content()) {
            EXPECT_GE(v, -1.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

TEST_F(WaveTable, BrokenPreconditionsThrowAndChangeNothing) {
    EXPECT_THROW(TWTable(Type::sine, 0, -1), std::invalid_argument);
    EXPECT_THROW(TWTable(Type::sine, std::numeric_limits<float>::quiet_NaN(), 4), std::invalid_argument);
    EXPECT_THROW(TWTable(Type::sine, 1e30f, 4096), std::invalid_argument);

    TWTable table(std::vector<float>{1, 2, 3}, 0);
    EXPECT_THROW((void)table[3], std::out_of_range);
    EXPECT_THROW((void)table[-1], std::out_of_range);
    EXPECT_THROW(table.values(2, 4), std::out_of_range);
    EXPECT_THROW(table.sawtooth(0, true), std::invalid_argument);
    EXPECT_THROW(table.pwm(0, 0.5f), std::invalid_argument);
    EXPECT_THROW(table.pwm(4, -0.5f), std::invalid_argument);
    EXPECT_THROW(table.msd(TWTable(std::vector<float>{1, 2}, 0)), std::invalid_argument);
    EXPECT_THROW((void)table.index(std::numeric_limits<std::int64_t>::max()), std::overflow_error);
    // Even sawtooth with its clear flag set has left the values alone, so arguments must be
    // checked before anything is cleared.
    EXPECT_EQ(table.content(), (std::vector<float>{1, 2, 3}));
}

TEST_F(WaveTable, CollectionAccess) {
    TWTable table(std::vector<float>{4, 1, 3, 2}, 0.5f);
    EXPECT_EQ(table.type(), Type::custom);
    EXPECT_EQ(table.phase(), 0.5f);
    EXPECT_EQ(table.startIndex(), 0);
    EXPECT_EQ(table.endIndex(), 4);
    EXPECT_EQ(table.index(2), 3);
    EXPECT_EQ(table.indexBefore(2), 1);
    EXPECT_EQ(table.index(1, 2), 3);
    EXPECT_EQ(table.distance(3, 1), -2);

    table[1] = 9;
    EXPECT_EQ(table[1], 9.0f);
    EXPECT_EQ(table.values(1, 3), (std::vector<float>{9, 3}));
    table.swapAt(0, 3);
    EXPECT_EQ(table.content(), (std::vector<float>{2, 9, 3, 4}));

    // Replacing a range by more or fewer values changes the count.
    const std::vector<float> three{7, 7, 7};
    // Ranges are half-open: 1 to 2 is the single value 9, and three values for one take the count
    // from 4 to 6.
    table.replaceValues(1, 2, three);
    EXPECT_EQ(table.content(), (std::vector<float>{2, 7, 7, 7, 3, 4}));
    table.replaceValues(0, 5, std::vector<float>{});
    EXPECT_EQ(table.content(), (std::vector<float>{4}));

    TWTable mixed(std::vector<float>{5, -1, 6, -2, 7}, 0);
    // Values that satisfy the predicate go to the end, the reverse of std::partition, and the
    // result is the index of the first of them: two negatives give 2.
    const auto pivot = mixed.partition([](float v) { return v > 0; });
    EXPECT_EQ(pivot, 2);
    for (std::int64_t i = 0; i < 5; ++i) EXPECT_EQ(mixed[i] > 0, i >= pivot);
}

TEST_F(WaveTable, NormalizeScalesAndLogs) {
    TWTable table(std::vector<float>{0.5f, -2, 1}, 0);
    table.normalize();
    EXPECT_EQ(table.content(), (std::vector<float>{0.25f, -1, 0.5f}));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_NE(capture.messages()[0].find(":normalize():"), std::string::npos);
    EXPECT_NE(capture.messages()[0].find(":absMax = 2.0: NOW NORMALIZED ("), std::string::npos) << capture.messages()[0];

    capture.clear();
    TWTable zeros(Type::zero, 0, 4);
    zeros.normalize();
    EXPECT_EQ(logCount("absMax = 0.0: NOT NORMALIZED"), 1u);
    TWTable empty(Type::zero, 0, 0);
    // With no values absMax keeps its starting -1, so the log tells an empty table apart from an
    // all-zero one; neither is divided.
    empty.normalize();
    EXPECT_EQ(logCount("absMax = -1.0: NOT NORMALIZED"), 1u);

    // Below the threshold the values stay as they are.
    TWTable tiny(std::vector<float>{1e-7f, -5e-7f}, 0);
    tiny.normalize();
    EXPECT_EQ(tiny.content(), (std::vector<float>{1e-7f, -5e-7f}));
}

TEST_F(WaveTable, StatisticsAndTransforms) {
    const auto stats = TWTable(std::vector<float>{0.5f, -2, 1}, 0).minMax();
    EXPECT_EQ(stats.min, -2.0f);
    EXPECT_EQ(stats.max, 1.0f);
    EXPECT_EQ(stats.absMax, 2.0f);
    const auto none = TWTable(Type::zero, 0, 0).minMax();
    EXPECT_EQ(none.min, 999999.0f);
    EXPECT_EQ(none.max, -999999.0f);
    EXPECT_EQ(none.absMax, -1.0f);

    TWTable odd(std::vector<float>{1, 2, 3, 4, 5}, 0);
    odd.reverse();
    EXPECT_EQ(odd.content(), (std::vector<float>{5, 4, 3, 2, 1}));
    TWTable even(std::vector<float>{1, 0, -3, 4}, 0);
    even.reverse();
    EXPECT_EQ(even.content(), (std::vector<float>{4, -3, 0, 1}));
    even.invert();
    EXPECT_EQ(even.content(), (std::vector<float>{-4, 3, -0.0f, -1}));
    // -0.0f equals 0.0f, so the comparison above cannot tell whether the zero was negated; the
    // sign bit can.
    EXPECT_TRUE(std::signbit(even.content()[2]));

    // sqrt(3² + 4²) / 2; a longer second table is fine, an empty first gives NaN.
    const TWTable a(std::vector<float>{3, 4}, 0);
    EXPECT_FLOAT_EQ(a.msd(TWTable(std::vector<float>{0, 0, 99}, 0)), 2.5f);
    EXPECT_TRUE(std::isnan(TWTable(Type::zero, 0, 0).msd(a)));
}

TEST_F(WaveTable, AdditiveSeriesHoldTheirHarmonicsAndNothingAbove) {
    struct Case {
        const char* name;
        void (TWTable::*build)(std::int64_t, bool);
        double (*amplitude)(int);
    };
    const Case cases[] = {
        {"sawtooth", &TWTable::sawtooth, [](int n) { return 1.0 / n; }},
        {"square", &TWTable::square, [](int n) { return n % 2 == 1 ? 1.0 / n : 0.0; }},
        {"triangle", &TWTable::triangle, [](int n) { return n % 2 == 1 ? 1.0 / (n * n) : 0.0; }},
    };
    constexpr int kHarmonics = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sine and phase 0.25 are there to be wiped: a leftover unit sine would change
        // harmonic 1, and the series must reset the phase to 0.
        TWTable table(Type::sine, 0.25f, 1024);
        (table.*c.build)(kHarmonics, true);
        EXPECT_EQ(table.phase(), 0.0f);
        // Eight harmonics past the last are checked too. For the square, 15 gives 1/15, 16 gives
        // 0, and 17 must be 0 and not 1/17.
        for (int n = 1; n <= kHarmonics + 8; ++n) {
            const double expected = n <= kHarmonics ? c.amplitude(n) : 0.0;
            EXPECT_NEAR(harmonicAmplitude(table.content(), n), expected, 1e-5) << "harmonic " << n;
        }
        // A scale that gives a unit sine amplitude 1 counts the constant term twice, hence the
        // halving; the mean has to be 0.
        EXPECT_NEAR(harmonicAmplitude(table.content(), 0) / 2, 0.0, 1e-6);
    }

    // Without clearing, the series adds onto what is there; the result is not normalised.
    TWTable twice(Type::zero, 0, 512);
    twice.sawtooth(1, false);
    twice.sawtooth(1, false);
    EXPECT_NEAR(harmonicAmplitude(twice.content(), 1), 2.0, 1e-5);
    TWTable saw(Type::zero, 0, 512);
    saw.sawtooth(32, true);
    EXPECT_GT(saw.minMax().absMax, 1.0f);
    // The series starts by rising and falls over the cycle.
    EXPECT_GT(saw.content()[64], 0.0f);
    EXPECT_LT(saw.content()[448], 0.0f);
}

TEST_F(WaveTable, PulseFollowsItsDutyCycle) {
    for (const float duty : {0.25f, 0.5f, 0.8f}) {
        SCOPED_TRACE(testing::Message() << "duty " << duty);
        TWTable table(Type::sine, 0.5f, 4096);
        table.pwm(64, duty);
        EXPECT_EQ(table.phase(), 0.0f);
        // The cosines sum to 0 over the cycle, so the mean is the duty cycle mapped to −1…1.
        double sum = 0;
        for (float v : table.content()) sum += v;
        EXPECT_NEAR(sum / 4096, 2 * duty - 1, 1e-4);
        // High for about the first duty × N values, low after.
        const auto high = static_cast<std::size_t>(duty * 4096);
        // Looks at the middle of each part, far from the edges where a truncated series ripples.
        // For 0.25, high is 1024 and the indices are 512 and 2560.
        EXPECT_NEAR(table.content()[high / 2], 1.0f, 0.05f);
        EXPECT_NEAR(table.content()[(high + 4096) / 2], -1.0f, 0.05f);
        std::size_t positive = 0;
        for (float v : table.content()) positive += v > 0 ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(positive), static_cast<double>(high), 8.0);
        // Band-limited: nothing above the last harmonic.
        EXPECT_NEAR(harmonicAmplitude(table.content(), 65), 0.0, 1e-5);
        EXPECT_NEAR(harmonicAmplitude(table.content(), 100), 0.0, 1e-5);
    }
}

TEST_F(WaveTable, HarmonicPlans) {
    using Range = TWTable::HarmonicRange;
    // Walks up from the root in octaves: 5000, 10000 and 20000 Hz have room for 4, 2 and 1
    // harmonics below 22050. Each pair holds 22050 / n and n, so 4 gives 5512.5.
    EXPECT_EQ(TWTable::harmonicPitchRange(5000, 1), (Range{{5512.5, 4}, {11025, 2}, {22050, 1}}));
    // The plan ends at the first pair with one harmonic, so steps of a tenth of an octave add no
    // repeats of it.
    EXPECT_EQ(TWTable::harmonicPitchRange(12000, 0.1), (Range{{22050, 1}}));
    EXPECT_EQ(TWTable::harmonicPitchRange(22050, 1), Range{});
    EXPECT_EQ(TWTable::harmonicPitchRange(std::nan(""), 1), Range{});
    // A low root counts many harmonics; the count is the largest with f × n below 22050.
    const auto low = TWTable::harmonicPitchRange(20, 1);
    ASSERT_FALSE(low.empty());
    EXPECT_EQ(low.front().second, 1102);
    EXPECT_EQ(low.back(), (std::pair<double, std::int64_t>{22050, 1}));

    // One table takes the first frequency (not 0/0 of the spread).
    EXPECT_EQ(TWTable::harmonicFrequencyRange(100, 200, 1), TWTable::harmonicFrequencyRange(100, 100, 1));
    const auto single = TWTable::harmonicFrequencyRange(100, 200, 1);
    ASSERT_EQ(single.size(), 1u);
    // 100 Hz allows 220 harmonics but 200 Hz only 110, so a count above 200 shows which frequency
    // was used.
    EXPECT_GT(single.front().second, 200);
    EXPECT_EQ(TWTable::harmonicFrequencyRange(100, 200, 0), Range{});
    // Even spacing gives 5000, 13525 and 22050 Hz, with room for 4, 1 and no harmonics, so the
    // third adds no pair.
    EXPECT_EQ(TWTable::harmonicFrequencyRange(5000, 22050, 3), (Range{{5512.5, 4}, {22050, 1}}));
    EXPECT_THROW(TWTable::harmonicFrequencyRange(100, 200, -1), std::invalid_argument);
}

TEST_F(WaveTable, HarmonicPlansRefuseWalksThatNeverEnd) {
    struct Case {
        double root, step;
        const char* log;
    };
    // None of these walks would reach 22050 Hz: a zero step stands still, a negative one goes
    // down, and a root of 0 stays 0 when doubled.
    const Case cases[] = {
        {5000, 0, "octave step size must be positive"},
        {5000, -1, "octave step size must be positive"},
        {5000, std::nan(""), "octave step size must be positive"},
        {0, 1, "root frequency must be positive"},
        {-100, 1, "root frequency must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.root << " step " << c.step);
        capture.clear();
        EXPECT_TRUE(TWTable::harmonicPitchRange(c.root, c.step).empty());
        EXPECT_EQ(logCount(c.log), 1u);
    }
    capture.clear();
    EXPECT_TRUE(TWTable::harmonicFrequencyRange(0, 1000, 4).empty());
    EXPECT_EQ(logCount("frequencies must be positive"), 1u);
}

TEST_F(WaveTable, HarmonicPitchPlansOverTheStepBoundAreRefusedAtOnce) {
    // Steps of the walk from root to 22050 Hz: log2(22050 / root) / step.
    const auto stepFor = [](double root, double steps) { return std::log2(22050 / root) / steps; };
    const double bound = static_cast<double>(TWTable::maxHarmonicPlanSteps);
    ASSERT_EQ(TWTable::maxHarmonicPlanSteps, std::int64_t{1} << 20);
    struct Case {
        double root, step;
    };
    // The step count is log2(22050 / root) / step: 20 Hz with 1e-9 needs about 1e10. The smallest
    // denormal makes the quotient infinite, so it has to be compared with the bound as a double,
    // before any conversion to an integer.
    const Case refused[] = {
        {20, 1e-9},
        {5000, std::numeric_limits<double>::denorm_min()},
        {1e-6, 1e-5},
        {20, stepFor(20, 2 * bound)},
        {22049.999, 1e-15},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.root << " step " << c.step);
        capture.clear();
        EXPECT_TRUE(TWTable::harmonicPitchRange(c.root, c.step).empty());
        EXPECT_EQ(logCount("steps"), 1u);
    }

    // Just inside the bound the plan is made: one pair per step below 11025 Hz, then (22050, 1).
    capture.clear();
    const double root = 20;
    const double step = stepFor(root, bound - 16);
    const auto plan = TWTable::harmonicPitchRange(root, step);
    EXPECT_EQ(logCount("steps"), 0u);
    ASSERT_FALSE(plan.empty());
    EXPECT_LE(plan.size(), TWTable::maxHarmonicPlanSteps);
    EXPECT_EQ(plan.front(), (std::pair<double, std::int64_t>{22050.0 / 1102, 1102}));
    EXPECT_EQ(plan.back(), (std::pair<double, std::int64_t>{22050, 1}));
    // The octave from 11025 Hz up collapses into the single last pair, so about 945,000 of the
    // 1,048,560 steps yield pairs. The tolerance of 1 covers rounding at that edge.
    const auto below = static_cast<std::size_t>(std::ceil(std::log2(11025 / root) / step));
    EXPECT_NEAR(static_cast<double>(plan.size()), static_cast<double>(below + 1), 1.0);
}

TEST_F(WaveTable, CodingRoundTrips) {
    // Chosen for what decoding could spoil: a phase outside 0 to 1 must not be clamped, random
    // values must come from the text and not from a new fill, and an empty table must stay empty.
    const TWTable tables[] = {
        TWTable(std::vector<float>{0.1f, -2.5f, 1e-8f, 3}, 1.5f),
        TWTable(Type::random, -0.25f, 64),
        TWTable(Type::sine, 0.125f, 4096),
        TWTable(Type::zero, 0, 0),
    };
    for (const auto& table : tables) {
        const auto decoded = TWTable::decode(table.encode());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->content(), table.content());
        EXPECT_EQ(decoded->phase(), table.phase());
        EXPECT_EQ(decoded->type(), table.type());
    }
    // Floats are written in their shortest form, 0.1 and not 0.10000000149, and whole ones with a
    // decimal point. 11 is the raw value of custom, the type a table made from values gets.
    EXPECT_EQ(TWTable(std::vector<float>{0.1f, 2}, 0.5f).encode(), R"({"content":[0.1,2.0],"phase":0.5,"type":11})");
}

TEST_F(WaveTable, DecodingRefusesWhatItCannotRead) {
    // Covers missing keys, wrong kinds of value, a number beyond float, bad raw types and broken
    // text. 18446744073709551615 is 2^64 - 1, which would turn into -1 if wrapped to a signed
    // integer.
    const char* texts[] = {
        R"({"phase":0,"type":0})",
        R"({"content":[1],"type":0})",
        R"({"content":[1],"phase":0})",
        R"({"content":"abc","phase":0,"type":0})",
        R"({"content":[1,"x"],"phase":0,"type":0})",
        R"({"content":[1e300],"phase":0,"type":0})",
        R"({"content":[1],"phase":"0","type":0})",
        R"({"content":[1],"phase":0,"type":13})",
        R"({"content":[1],"phase":0,"type":-1})",
        R"({"content":[1],"phase":0,"type":1.5})",
        R"({"content":[1],"phase":0,"type":18446744073709551615})",
        R"([1,2,3])",
        R"({"content":[1],)",
    };
    for (const char* text : texts) {
        EXPECT_THROW(TWTable::decode(text), platform::Error) << text;
    }
    // Values JSON cannot hold are refused when encoding.
    EXPECT_THROW(TWTable(std::vector<float>{std::numeric_limits<float>::infinity()}, 0).encode(), platform::Error);
    // The constructor that takes values accepts a NaN phase, unlike the one that fills a shape, so
    // encode has to refuse it.
    EXPECT_THROW(TWTable(std::vector<float>{1}, std::numeric_limits<float>::quiet_NaN()).encode(), platform::Error);
}
