/*
 * Checks how a tuning table turns a list of frequencies into 128 note frequencies. The list is
 * folded into one octave and sorted into the master set; a rebuild then repeats that set up and
 * down from middle C, holds the frequencies between 0 and the Nyquist frequency and works out, for
 * notes within the pitch-bend range, a twelve-tone note in reach, the bend and the distance in
 * cents. Setting middle C or the bend range rebuilds at once, while assigning the master set does
 * not. A refused list must leave the table as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/tables/TablesTestSupport.hpp"

namespace {

class TuningTable : public kxtest::TablesTest {
protected:
    /// Everything a refused or ignored call must leave as it was.
    struct Snapshot {
        std::vector<double> masterSet;
        TWTuningTableBase::TableData tableData;
        std::size_t entries;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot snapshot(const TWTuningTable& table) {
        return {table.masterSet(), table.tableData(), table.etNNDictionary().size()};
    }

    static void expectRatios(const std::vector<double>& actual, const std::vector<double>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "degree " << i;
    }
};

using kxtest::kMiddleC;

} // namespace

TEST_F(TuningTable, BaseTableIsTwelveToneFromA440) {
    TWTuningTableBase table;
    EXPECT_EQ(table.frequency(69), 440.0);
    EXPECT_EQ(table.frequency(81), 880.0);
    EXPECT_EQ(table.frequency(57), 220.0);
    // Worked out from A = 440 Hz, so its last digits differ from the rounded constant
    // 261.6255653006 that TWTuningTable starts from; both are compared exactly.
    EXPECT_EQ(table.frequency(60), 261.6255653005986);
    EXPECT_EQ(table.npo(), 12);
    EXPECT_EQ(TWTuningTableBase::midiNoteCount, 128);

    const auto before = table.tableData();
    table.setFrequency(100.0, 60);
    EXPECT_EQ(table.frequency(60), 100.0);
    for (std::uint8_t n = 0; n < 128; ++n) {
        if (n != 60) {
            EXPECT_EQ(table.frequency(n), before[n]) << int(n);
        }
    }
}

TEST_F(TuningTable, NoteNumbersPastTheTableAreIgnored) {
    TWTuningTableBase table;
    const auto before = table.tableData();
    for (int n : {128, 200, 255}) {
        // Writing past note 127 is dropped, and reading there gives 0.0.
        table.setFrequency(1.0, static_cast<std::uint8_t>(n));
        EXPECT_EQ(table.frequency(static_cast<std::uint8_t>(n)), 0.0) << n;
    }
    EXPECT_EQ(table.tableData(), before);
}

TEST_F(TuningTable, NyquistIsFrozenAtItsFirstRead) {
    // With this rate the first read gives 22050; the later 48000 would give 24000 if the value
    // were worked out again. The fixture sets the rate back afterwards.
    ASSERT_EQ(TWSettings::sampleRate(), 44100);
    EXPECT_EQ(TWTuningTableBase::NYQUIST(), 22050.0);
    TWSettings::setSampleRate(48000);
    EXPECT_EQ(TWTuningTableBase::NYQUIST(), 22050.0);
}

TEST_F(TuningTable, FreshTableIsTwelveToneAroundMiddleC) {
    TWTuningTable table;
    EXPECT_EQ(table.npo(), 12);
    EXPECT_EQ(table.middleCNoteNumber(), 60);
    EXPECT_EQ(table.middleCFrequency(), kMiddleC);
    EXPECT_EQ(table.frequency(60), kMiddleC);
    EXPECT_NEAR(table.frequency(69), 440.0000000000023, 1e-9);
    for (std::uint8_t i = 0; i < 128; ++i) {
        const auto etnn = table.etNNPitchBend(i);
        const auto delta = table.delta12ET(i);
        ASSERT_TRUE(etnn && delta) << int(i);
        EXPECT_EQ(etnn->nn, i);
        // A note in tune sits halfway along the bend values from 0 to 16383: trunc(0.5 × 16383) =
        // 8191.
        EXPECT_EQ(etnn->pitchBend, 8191);
        EXPECT_EQ(delta->nn, i);
        EXPECT_NEAR(delta->cents, 0.0, 1e-9);
    }
    for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR(table.masterSetInCents()[k], 100.0 * double(k), 1e-9);
}

// Doubling or halving brings a value into 1 ≤ r < 2: 256, 384 and 320 become 1, 1.5 and 1.25, and
// 440 becomes 440/256 = 1.71875. The sign is dropped, so −3 gives 1.5, and equal results are kept:
// 1, 2, 4 and 0.5 make four degrees of 1.
TEST_F(TuningTable, FrequenciesReduceIntoOneOctaveAndSort) {
    struct Case {
        std::vector<double> input;
        std::vector<double> masterSet;
    };
    // std::frexp needs somewhere to store its exponent, which the test does not use; its mantissa
    // lies in 0.5 ≤ m < 1, so twice that lies in the octave from 1.
    int exponent = 0;
    const Case cases[] = {
        {{256, 384, 320}, {1.0, 1.25, 1.5}},
        {{440}, {1.71875}},
        {{-3}, {1.5}},
        {{1, 2, 4, 0.5}, {1, 1, 1, 1}},
        // Doubling and halving are exact: the mantissa of each, scaled into 1 ≤ r < 2.
        {{1e-300, 3e300}, {2 * std::frexp(1e-300, &exponent), 2 * std::frexp(3e300, &exponent)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first input " << c.input.front());
        TWTuningTable table;
        EXPECT_EQ(table.tuningTable(c.input), static_cast<std::int64_t>(c.masterSet.size()));
        auto expected = c.masterSet;
        std::sort(expected.begin(), expected.end());
        expectRatios(table.masterSet(), expected);
        EXPECT_EQ(table.npo(), static_cast<std::int64_t>(expected.size()));
    }
}

TEST_F(TuningTable, RefusedFrequencyListsChangeNothing) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> input;
        const char* log;
    };
    const Case cases[] = {
        {{}, "No input frequencies"},
        {{3, 0}, "Invalid input frequencies"},
        // Not finite: an infinity would otherwise be halved forever.
        {{3, inf}, "Invalid input frequencies"},
        {{-inf}, "Invalid input frequencies"},
        {{std::nan("")}, "Invalid input frequencies"},
    };
    TWTuningTable table;
    table.tuningTable({2, 3});
    const auto before = snapshot(table);
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(table.tuningTable(c.input), 0) << c.log;
        EXPECT_EQ(logCount(c.log), 1u);
        EXPECT_EQ(capture.entries().size(), 1u);
        EXPECT_NE(capture.messages()[0].find("TWTuningTable.cpp:"), std::string::npos);
        EXPECT_TRUE(snapshot(table) == before);
    }
}

TEST_F(TuningTable, ScaleRepeatsByOctaveAroundMiddleC) {
    TWTuningTable table;
    table.tuningTable({2, 3});
    table.setMiddleCFrequency(100);
    // Folded, the scale is 1 and 1.5, so an octave spans two notes: 62 is twice middle C, and 59
    // is the 1.5 of the octave below, 150 / 2 = 75.
    const std::pair<int, double> notes[] = {{58, 50}, {59, 75}, {60, 100}, {61, 150}, {62, 200}};
    for (const auto& [note, hz] : notes) EXPECT_DOUBLE_EQ(table.frequency(static_cast<std::uint8_t>(note)), hz) << note;

    // Moving middle C moves the whole scale with it.
    table.setMiddleCNoteNumber(61);
    EXPECT_DOUBLE_EQ(table.frequency(61), 100);
    EXPECT_DOUBLE_EQ(table.frequency(62), 150);
}

// With one degree per octave, each step of the note number doubles the frequency. Note 66 is at
// about 16744 Hz; 67 would be at about 33488 and is held at 22050.
TEST_F(TuningTable, OneRatioScaleClimbsOctavesToNyquist) {
    TWTuningTable table;
    table.tuningTable({1.0});
    for (int i = 0; i < 128; ++i) {
        const auto note = static_cast<std::uint8_t>(i);
        const double expected = i >= 67 ? 22050.0 : kMiddleC * std::exp2(i - 60);
        EXPECT_DOUBLE_EQ(table.frequency(note), expected) << i;
        // Entries exist where the octave lands on a note from 0 to 127: 55 is five octaves below
        // 60 and gives 0, 65 gives 120, while 54 and 66 would give −12 and 132.
        const bool reachable = i >= 55 && i <= 65;
        EXPECT_EQ(table.etNNPitchBend(note) != nullptr, reachable) << i;
        EXPECT_EQ(table.delta12ET(note) != nullptr, reachable) << i;
        if (reachable) {
            EXPECT_EQ(table.etNNPitchBend(note)->nn, 12 * (i - 55)) << i;
        }
    }
}

TEST_F(TuningTable, PitchBendsReachDeviatedNotes) {
    TWTuningTable table;
    EXPECT_EQ(table.etNNPitchBend(69)->pitchBend, 8191);
    table.setEtNNPitchBendRangeUp(100);
    table.setEtNNPitchBendRangeDown(-100);
    EXPECT_EQ(table.etNNPitchBend(69)->pitchBend, 8191);
    table.setEtNNPitchBendRangeUp(50);
    table.setEtNNPitchBendRangeDown(-50);

    struct Case {
        double cents;
        int nn;
        double delta;
        std::int64_t bend;
    };
    // With ends at ±50 the bend is trunc((delta + 50) / 100 × 16383): −49 gives 0.01 × 16383, cut
    // to 163. A deviation of 60 is out of reach of note 69, so note 70 is used, 40 cents down.
    const Case cases[] = {
        {25, 69, 25, 12287},   // trunc(0.75 × 16383)
        {60, 70, -40, 1638},   // the next note, 40 cents down: trunc(0.1 × 16383)
        {-25, 69, -25, 4095},  // trunc(0.25 × 16383)
        {-49, 69, -49, 163},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cents << " cents");
        std::vector<double> cents(12, 0.0);
        // Note 69 is nine degrees above middle C at 60, hence index 9.
        cents[9] = c.cents;
        table.tuning12ETDeviation(cents);
        const auto etnn = table.etNNPitchBend(69);
        const auto delta = table.delta12ET(69);
        ASSERT_TRUE(etnn && delta);
        EXPECT_EQ(etnn->nn, c.nn);
        EXPECT_EQ(delta->nn, c.nn);
        EXPECT_NEAR(delta->cents, c.delta, 1e-6);
        EXPECT_EQ(etnn->pitchBend, c.bend);
    }

    // Only the width of the range counts: ends −50 and +100 allow ±75 cents.
    table.setEtNNPitchBendRangeUp(100);
    std::vector<double> cents(12, 0.0);
    cents[9] = 40;
    table.tuning12ETDeviation(cents);
    EXPECT_EQ(table.etNNPitchBend(69)->nn, 69);
    // A narrow range leaves a deviated note without entries.
    table.setEtNNPitchBendRangeUp(10);
    table.setEtNNPitchBendRangeDown(-10);
    // The scale still has 69 at 40 cents: the setters rebuilt the entries for ±10 cents without
    // another tuning call. Note 68 is in tune and keeps its entry.
    EXPECT_FALSE(table.etNNPitchBend(69));
    EXPECT_FALSE(table.delta12ET(69));
    EXPECT_TRUE(table.etNNPitchBend(68));
}

TEST_F(TuningTable, ZeroWidthPitchBendRangeReachesNoNote) {
    TWTuningTable table;
    table.setEtNNPitchBendRangeUp(0);
    table.setEtNNPitchBendRangeDown(0);
    // Even notes exactly in tune lose their entries, while middle C keeps its frequency.
    EXPECT_TRUE(table.etNNDictionary().empty());
    EXPECT_TRUE(table.delta12ETDictionary().empty());
    EXPECT_EQ(table.frequency(60), kMiddleC);
}

TEST_F(TuningTable, StoredFieldsAndDirectMasterSets) {
    TWTuningTable table;
    table.tuningTable({2, 3, 5});
    const auto before = snapshot(table);
    table.setMiddleCOctave(4);
    EXPECT_EQ(table.middleCOctave(), 4);
    EXPECT_TRUE(snapshot(table) == before);

    // Assigning the master set stores it; the frequencies follow only on a rebuild.
    table.setMasterSet({1.0, 1.5});
    EXPECT_EQ(table.tableData(), before.tableData);
    table.updateTuningTableFromMasterSet();
    EXPECT_DOUBLE_EQ(table.frequency(61), kMiddleC * 1.5);

    // A rebuild of an empty master set keeps the table as it was.
    const auto kept = snapshot(table);
    table.setMasterSet({});
    capture.clear();
    table.updateTuningTableFromMasterSet();
    EXPECT_EQ(logCount("Empty master set"), 1u);
    EXPECT_EQ(table.tableData(), kept.tableData);
    EXPECT_EQ(table.etNNDictionary().size(), kept.entries);
    // The note count and the cents follow the stored master set, now empty, even though the
    // frequencies still come from the previous one.
    EXPECT_EQ(table.npo(), 0);
    EXPECT_TRUE(table.masterSetInCents().empty());

    // A rebuild overwrites frequencies set by hand.
    table.setMasterSet({1.0, 1.5});
    table.setFrequency(1.0, 60);
    table.updateTuningTableFromMasterSet();
    EXPECT_EQ(table.frequency(60), kMiddleC);
}

TEST_F(TuningTable, TwelveToneDeviations) {
    TWTuningTable table;
    table.tuningTable({2, 3});
    const auto before = snapshot(table);
    table.tuning12ETDeviation(std::vector<double>(11, 0.0));
    EXPECT_EQ(logCount("user error: centsArray must have 12 elements"), 1u);
    EXPECT_TRUE(snapshot(table) == before);

    // Deviations are counted from equal temperament, not from the current scale: twelve zeros turn
    // the two-degree scale into exactly what a fresh table holds.
    table.tuning12ETDeviation(std::vector<double>(12, 0.0));
    TWTuningTable twelve;
    EXPECT_EQ(table.masterSet(), twelve.masterSet());
    EXPECT_EQ(table.tableData(), twelve.tableData());

    // The first degree moved down is neither re-sorted nor reduced.
    std::vector<double> cents(12, 0.0);
    // 100 cents down is 2^(−1/12), about 0.944, which lies below the 1 ≤ r < 2 of a folded set;
    // both 60 and 72 carry it because the scale repeats by octave.
    cents[0] = -100;
    table.tuning12ETDeviation(cents);
    EXPECT_LT(table.masterSet()[0], 1.0);
    EXPECT_DOUBLE_EQ(table.frequency(60), kMiddleC * std::exp2(-100.0 / 1200));
    EXPECT_DOUBLE_EQ(table.frequency(72), 2 * kMiddleC * std::exp2(-100.0 / 1200));
}

// Each setter rebuilds at once, and the limits hold: an infinite middle C ends at the Nyquist
// frequency, a negative one at 0. Neither a middle C that is not a number nor a negative one gives
// pitch-bend entries.
TEST_F(TuningTable, NonFiniteFieldsDoNotBreakTheRebuild) {
    TWTuningTable table;
    table.setMiddleCFrequency(std::numeric_limits<double>::infinity());
    EXPECT_EQ(table.frequency(60), 22050.0);
    table.setMiddleCFrequency(std::nan(""));
    EXPECT_TRUE(table.etNNDictionary().empty());
    table.setMiddleCFrequency(-5);
    EXPECT_EQ(table.frequency(60), 0.0);
    EXPECT_TRUE(table.etNNDictionary().empty());
}
