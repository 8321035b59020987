/*
 * Pins down the numeric helpers of namespace tw: mapping a value range to positions from 0 to 1
 * and back, converting between notes and frequencies, packing four-character codes, clamping,
 * random values and arithmetic in double. Expected values are either worked out beforehand or
 * obtained by running a function and its inverse one after the other. The tests share no
 * variables, so they need no fixture and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

using tw::ClosedRange;

TEST(NumericHelpers, NormaliseAndDenormaliseWithTaper) {
    struct Case {
        double value, lo, hi, taper, position;
    };
    // A positive taper t gives the position ((value − lo) / (hi − lo))^(1/t), so 5 in 0...10 with
    // taper 2 lands at √0.5. Zero, negative and NaN tapers all select the log curve: log(100/10) /
    // log(1000/10) = 0.5.
    const Case cases[] = {
        {5, 0, 10, 1, 0.5},
        {5, 0, 10, 2, std::sqrt(0.5)},
        {2.5, 0, 10, 2, 0.5},
        {100, 10, 1000, 0, 0.5},
        {100, 10, 1000, -3, 0.5},
        {100, 10, 1000, NAN, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.lo << "..." << c.hi << " taper " << c.taper);
        EXPECT_NEAR(tw::normalized(c.value, ClosedRange<double>{c.lo, c.hi}, c.taper), c.position, 1e-12);
        EXPECT_NEAR(tw::denormalized(c.position, c.lo, c.hi, c.taper), c.value, 1e-9);
    }
    EXPECT_DOUBLE_EQ(tw::denormalized(0.5, 0, 10, 1), 5);
}

TEST(NumericHelpers, RoundTripsForPositiveTapersAndLogCurve) {
    for (double taper : {0.5, 1.0, 2.0, 3.7, 0.0}) {
        for (double v : {20.0, 55.5, 440.0, 19999.0}) {
            const double back = tw::denormalized(tw::normalized(v, 20, 20000, taper), 20, 20000, taper);
            // The allowed error scales with v, since the values span three decades.
            EXPECT_NEAR(back, v, 1e-9 * v) << "taper " << taper;
        }
    }
}

TEST(NumericHelpers, DegenerateAndLogZeroBounds) {
    // A range only 0.000001 wide counts as empty and yields its lower bound, even at position 1.
    for (double x : {0.0, 0.3, 1.0}) EXPECT_EQ(tw::denormalized(x, 3, 3.000001, 2), 3);
    // A lower bound of 0 stands in as 1e-11 on the log curve, in both directions.
    EXPECT_DOUBLE_EQ(tw::normalized(1e-11, 0, 1000, 0), 0);
    EXPECT_DOUBLE_EQ(tw::denormalized(0, 0, 1000, 0), 1e-11);
    EXPECT_NEAR(tw::denormalized(1, 0, 1000, 0), 1000, 1e-9);
    // Halfway along the log curve lies the geometric mean, √(1e-11 × 1000) = 0.0001.
    const double mid = tw::denormalized(0.5, 0, 1000, 0);
    EXPECT_TRUE(std::isfinite(mid));
    EXPECT_NEAR(tw::normalized(mid, 0, 1000, 0), 0.5, 1e-12);
}

TEST(NumericHelpers, MutatingFormsStoreAndReturn) {
    double v = 5;
    EXPECT_DOUBLE_EQ(tw::normalize(v, 0, 10, 1), 0.5);
    EXPECT_DOUBLE_EQ(v, 0.5);
    // v now holds 0.5, so the result is 10 × 0.5² = 2.5; the different taper keeps it from
    // returning to 5.
    EXPECT_DOUBLE_EQ(tw::denormalize(v, 0, 10, 2), 2.5);
    EXPECT_DOUBLE_EQ(v, 2.5);
}

TEST(NumericHelpers, NotesAndFrequencies) {
    EXPECT_DOUBLE_EQ(tw::midiNoteToFrequency(69), 440);
    EXPECT_NEAR(tw::midiNoteToFrequency(60), 261.6255653005986, 1e-12);
    EXPECT_DOUBLE_EQ(tw::midiNoteToFrequency(std::uint8_t{60}), tw::midiNoteToFrequency(60));
    // Fractional notes and another reference pitch are accepted: 60.5 lies 8.5 semitones below
    // note 69, and each semitone is a twelfth of an octave.
    EXPECT_DOUBLE_EQ(tw::midiNoteToFrequency(60.5, 432), 432 * std::exp2(-8.5 / 12));
    EXPECT_DOUBLE_EQ(tw::frequencyToMIDINote(880.0), 81);
    EXPECT_DOUBLE_EQ(tw::frequencyToMIDINote(440), 69);
}

TEST(NumericHelpers, FourCCClampRandomAndEmptiness) {
    // The first character goes into the highest byte, 'a' being 0x61. The static_assert also
    // requires the function to work at compile time.
    static_assert(tw::fourCC("aufx") == 0x61756678);
    EXPECT_EQ(tw::fourCC("TnWr"), 0x546E5772u);
    // One packing for framework and platform: short and long codes are refused, not padded.
    EXPECT_THROW(tw::fourCC("TnW"), std::invalid_argument);
    EXPECT_THROW(tw::fourCC("TnWrx"), std::invalid_argument);

    const ClosedRange<double> unit{0, 1};
    EXPECT_EQ(unit.clamp(1.5), 1);
    EXPECT_EQ(unit.clamp(-1), 0);
    EXPECT_EQ(unit.clamp(0.25), 0.25);

    EXPECT_EQ(tw::random(2, 2), 2);
    for (int i = 0; i < 10000; ++i) {
        const double r = tw::random(ClosedRange<double>{0, 1});
        ASSERT_GE(r, 0);
        // The upper bound is excluded, so the largest value on the grid is 0.999999.
        ASSERT_LT(r, 1);
        ASSERT_DOUBLE_EQ(std::round(r * 1e6), r * 1e6); // on the grid of one millionth
    }

    EXPECT_FALSE(tw::isNotEmpty(std::string()));
    EXPECT_TRUE(tw::isNotEmpty(std::vector<int>{1}));
    // For a number, not empty means not zero.
    EXPECT_FALSE(tw::isNotEmpty(std::uint64_t{0}));
    EXPECT_EQ(tw::zeros<std::vector<float>>(3), (std::vector<float>{0, 0, 0}));
}

TEST(NumericHelpers, NumericArithmeticIsDouble) {
    EXPECT_DOUBLE_EQ(tw::add(3, 2.5), 5.5);
    // The operands become double before the division; integer division would give 3.
    EXPECT_DOUBLE_EQ(tw::divide(7, 2), 3.5);
    EXPECT_DOUBLE_EQ(tw::multiply(2.5f, 2), 5.0);
    EXPECT_DOUBLE_EQ(tw::subtract(1, 3), -2.0);
}
