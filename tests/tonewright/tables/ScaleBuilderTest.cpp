/*
 * Checks the methods that build a scale by rule: moments of symmetry, equal temperaments, named
 * presets and combination product sets. A builder works out a list of ratios, replaces the table's
 * master set with it and returns a number of notes; the tests then read back masterSet, npo or
 * single frequencies. Refused arguments are tried on a table that already holds another scale, so
 * that an unwanted change would show, and the captured log tells which check refused them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "tests/tonewright/tables/TablesTestSupport.hpp"

namespace {

class ScaleBuilder : public kxtest::TablesTest {
protected:
    static void expectRatios(const std::vector<double>& actual, const std::vector<double>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        // Neighbouring doubles between 1 and 2 lie about 2.2e-16 apart, so this lets a degree be
        // off by one step but not by two.
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 4e-16) << "degree " << i;
    }
};

// The generator is a fraction of an octave: a pure fifth is log2(1.5), about 0.585.
const double kFifth = std::log2(1.5);

} // namespace

TEST_F(ScaleBuilder, MomentOfSymmetryFromTheFifth) {
    TWTuningTable table;
    // Level 5 stacks six fifths on the tonic and folds each into the octave: 3/2, 9/4 to 9/8,
    // 27/16, 81/64, 243/128 and 729/512, seven notes once the 1 is counted.
    EXPECT_EQ(table.momentOfSymmetry(kFifth, 5, 0), 7);
    expectRatios(table.masterSet(), {1, 9.0 / 8, 81.0 / 64, 729.0 / 512, 3.0 / 2, 27.0 / 16, 243.0 / 128});

    // Murchana 1: the tonic is the degree 3/2.
    EXPECT_EQ(table.momentOfSymmetry(kFifth, 5, 1), 7);
    expectRatios(table.masterSet(), {1, 9.0 / 8, 81.0 / 64, 4.0 / 3, 3.0 / 2, 27.0 / 16, 243.0 / 128});

    EXPECT_EQ(table.momentOfSymmetry(kFifth, 2, 0), 2);
    expectRatios(table.masterSet(), {1, 1.5});

    // The size for each level, from level 1. A level picks a size from this row instead of being
    // the number of notes itself.
    const std::int64_t sizes[] = {1, 2, 3, 5, 7, 12, 17};
    for (std::int64_t level = 1; level <= 7; ++level) {
        EXPECT_EQ(table.momentOfSymmetry(kFifth, level, 0), sizes[level - 1]) << level;
        EXPECT_EQ(table.npo(), sizes[level - 1]);
    }
}

// Builds one scale from arguments outside the accepted range and one from the nearest accepted
// ones, and expects the same result. The generator is held between 0 and 1 and the level to 7 at
// most; the murchana is held to the notes of the scale, so with 7 notes both 7 and 100 become 6.
TEST_F(ScaleBuilder, MomentOfSymmetryClampsItsArguments) {
    struct Case {
        double generator;
        std::int64_t level, murchana;
        double sameGenerator;
        std::int64_t sameLevel, sameMurchana;
    };
    const Case cases[] = {
        {kFifth, 9, 0, kFifth, 7, 0},
        {1.4, 4, 0, 1, 4, 0},
        {-0.5, 4, 0, 0, 4, 0},
        {kFifth, 5, -3, kFifth, 5, 0},
        {kFifth, 5, 7, kFifth, 5, 6},
        {kFifth, 5, 100, kFifth, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generator << " level " << c.level << " murchana " << c.murchana);
        TWTuningTable a, b;
        EXPECT_EQ(a.momentOfSymmetry(c.generator, c.level, c.murchana),
                  b.momentOfSymmetry(c.sameGenerator, c.sameLevel, c.sameMurchana));
        EXPECT_EQ(a.masterSet(), b.masterSet());
    }

    TWTuningTable unisons;
    // A step of no size puts each note on the tonic, and equal degrees are kept rather than
    // merged.
    EXPECT_EQ(unisons.momentOfSymmetry(0, 3, 0), 3);
    EXPECT_EQ(unisons.masterSet(), (std::vector<double>{1, 1, 1}));
}

TEST_F(ScaleBuilder, MomentOfSymmetryWithoutNotesChangesNothing) {
    TWTuningTable table;
    table.presetHighlandBagPipes();
    const auto before = table.masterSet();
    const auto frequencies = table.tableData();
    // The level is not raised to 1: zero, a negative level or a generator that is not a number
    // builds nothing. The first pair names its types so that the braces after it can take them.
    for (const auto& [generator, level] : {std::pair{kFifth, std::int64_t{0}}, {kFifth, -4}, {std::nan(""), 5}}) {
        capture.clear();
        EXPECT_EQ(table.momentOfSymmetry(generator, level, 0), 0) << level;
        EXPECT_EQ(logCount("momentOfSymmetry"), 1u);
        EXPECT_EQ(table.masterSet(), before);
        EXPECT_EQ(table.tableData(), frequencies);
    }
}

TEST_F(ScaleBuilder, EqualTemperaments) {
    std::vector<double> twelve;
    for (int k = 0; k < 12; ++k) twelve.push_back(std::exp2(k / 12.0));
    TWTuningTable table;
    EXPECT_EQ(table.masterSet(), twelve);
    for (auto build : {&TWTuningTable::defaultTuning, &TWTuningTable::twelveToneEqualTemperament}) {
        // Moves the table away from twelve notes, so the next check cannot pass on what an earlier
        // call left.
        table.thirtyOneEqualTemperament();
        EXPECT_EQ((table.*build)(), 12);
        EXPECT_EQ(table.masterSet(), twelve);
    }
    EXPECT_EQ(table.equalTemperament(12), 12);
    EXPECT_EQ(table.masterSet(), twelve);
    EXPECT_EQ(table.thirtyOneEqualTemperament(), 31);
    EXPECT_EQ(table.npo(), 31);
    EXPECT_DOUBLE_EQ(table.masterSet()[30], std::exp2(30.0 / 31));

    // No notes: refused by the reduction; a negative count: refused before it.
    const auto before = table.masterSet();
    capture.clear();
    EXPECT_EQ(table.equalTemperament(0), 0);
    EXPECT_EQ(logCount("No input frequencies"), 1u);
    capture.clear();
    EXPECT_EQ(table.equalTemperament(-3), 0);
    EXPECT_EQ(logCount("Invalid number of notes per octave: -3"), 1u);
    EXPECT_EQ(table.masterSet(), before);
}

TEST_F(ScaleBuilder, Presets) {
    struct Case {
        const char* name;
        std::int64_t (TWTuningTable::*build)();
        std::int64_t count;
        std::vector<double> masterSet;
    };
    const Case cases[] = {
        {"recurrence", &TWTuningTable::presetRecurrenceRelation01, 7, {1, 1.0625, 1.25, 1.3125, 1.5, 1.625, 1.71875}},
        {"bagpipes", &TWTuningTable::presetHighlandBagPipes, 7, {1, 1.125, 1.21875, 1.3359375, 1.5, 1.625, 1.78125}},
        {"diaphonic", &TWTuningTable::presetDiaphonicTetrachord, 7,
         {1, 27.0 / 26, 9.0 / 8, 4.0 / 3, 18.0 / 13, 3.0 / 2, 27.0 / 16}},
        {"kalyan", &TWTuningTable::presetPersian17NorthIndian01Kalyan, 7,
         {1, 9.0 / 8, 5.0 / 4, 45.0 / 32, 3.0 / 2, 5.0 / 3, 15.0 / 8}},
        {"persian 17", &TWTuningTable::presetPersian17NorthIndian00_17, 17, TWTuningTable::persian17NorthIndianMasterSet()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWTuningTable table;
        EXPECT_EQ((table.*c.build)(), c.count);
        expectRatios(table.masterSet(), c.masterSet);
    }

    TWTuningTable table;
    EXPECT_EQ(table.khiasmos22Indian(), 22);
    EXPECT_EQ(table.npo(), 22);
    EXPECT_DOUBLE_EQ(table.masterSet()[1], 256.0 / 243);
}

TEST_F(ScaleBuilder, EveryPersianSevenNotePresetIsASevenNoteScaleOnTheTonic) {
    using Build = std::int64_t (TWTuningTable::*)();
    const Build builds[] = {
        &TWTuningTable::presetPersian17NorthIndian01Kalyan,       &TWTuningTable::presetPersian17NorthIndian02Bilawal,
        &TWTuningTable::presetPersian17NorthIndian03Khamaj,       &TWTuningTable::presetPersian17NorthIndian04KafiOld,
        &TWTuningTable::presetPersian17NorthIndian05Kafi,         &TWTuningTable::presetPersian17NorthIndian06Asawari,
        &TWTuningTable::presetPersian17NorthIndian07Bhairavi,     &TWTuningTable::presetPersian17NorthIndian08Marwa,
        &TWTuningTable::presetPersian17NorthIndian09Purvi,        &TWTuningTable::presetPersian17NorthIndian10Lalit2,
        &TWTuningTable::presetPersian17NorthIndian11Todi,         &TWTuningTable::presetPersian17NorthIndian12Lalit,
        &TWTuningTable::presetPersian17NorthIndian13NoName,       &TWTuningTable::presetPersian17NorthIndian14AnandBhairav,
        &TWTuningTable::presetPersian17NorthIndian15Bhairav,      &TWTuningTable::presetPersian17NorthIndian16JogiyaTodi,
        &TWTuningTable::presetPersian17NorthIndian17Madhubanti,   &TWTuningTable::presetPersian17NorthIndian18NatBhairav,
        &TWTuningTable::presetPersian17NorthIndian19AhirBhairav,  &TWTuningTable::presetPersian17NorthIndian20ChandraKanada,
        &TWTuningTable::presetPersian17NorthIndian21BasantMukhari, &TWTuningTable::presetPersian17NorthIndian22Champakali,
        &TWTuningTable::presetPersian17NorthIndian23Patdeep,      &TWTuningTable::presetPersian17NorthIndian24MohanKauns,
        &TWTuningTable::presetPersian17NorthIndian25Parameswari,
    };
    const auto& master = TWTuningTable::persian17NorthIndianMasterSet();
    std::vector<std::vector<double>> seen;
    int preset = 0;
    for (const Build build : builds) {
        SCOPED_TRACE(testing::Message() << "preset " << ++preset);
        TWTuningTable table;
        EXPECT_EQ((table.*build)(), 7);
        ASSERT_EQ(table.npo(), 7);
        EXPECT_EQ(table.masterSet()[0], 1.0);
        // Compared exactly: a preset must take its degrees from the 17-note set unchanged, as even
        // a rounding in the last digit would miss.
        for (double r : table.masterSet()) EXPECT_NE(std::find(master.begin(), master.end(), r), master.end());
        seen.push_back(table.masterSet());
    }
    // No two presets pick the same degrees.
    std::sort(seen.begin(), seen.end());
    // std::unique merges only neighbours, which is why the scales are sorted first; what is left
    // is the number of different ones.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), static_cast<std::ptrdiff_t>(std::size(builds)));
}

TEST_F(ScaleBuilder, CombinationProductSets) {
    TWTuningTable table;
    // The six products of two different factors are 3, 5, 7, 15, 21 and 35; folded, 35/32 =
    // 1.09375 is the lowest. The set is not shifted to begin at 1.
    EXPECT_EQ(table.hexany(1, 3, 5, 7), 6);
    expectRatios(table.masterSet(), {1.09375, 1.25, 1.3125, 1.5, 1.75, 1.875});
    // The smallest reduced value sounds at middle C.
    EXPECT_DOUBLE_EQ(table.frequency(60), 1.09375 * 261.6255653006);

    // The major form uses the factors themselves, the minor one the products of three: 15, 21, 35
    // and 105, the last folding to 105/64 = 1.640625.
    EXPECT_EQ(table.majorTetrany(1, 3, 5, 7), 4);
    expectRatios(table.masterSet(), {1, 1.25, 1.5, 1.75});
    EXPECT_EQ(table.minorTetrany(1, 3, 5, 7), 4);
    expectRatios(table.masterSet(), {1.09375, 1.3125, 1.640625, 1.875});

    const auto before = table.masterSet();
    capture.clear();
    // A factor of 0 makes three of the products 0, and the table refuses the whole list. The 6
    // returned is the number of products, so it does not show that the scale was set.
    EXPECT_EQ(table.hexany(0, 3, 5, 7), 6);
    EXPECT_EQ(logCount("Invalid input frequencies"), 1u);
    EXPECT_EQ(table.masterSet(), before);
}
