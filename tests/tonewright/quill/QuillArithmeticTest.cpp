// Arithmetic, comparison, bitwise and conversion words, the context constants and the oscillator.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

// Operands are written in postfix order, so "7 2 -" is 7 - 2 = 5. Results are compared exactly,
// without a tolerance, so each row needs a value that float arithmetic reaches exactly.
TEST(QuillArithmetic, WordsComputeAsTabled) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float expected;
    };
    // The edge rows fix behaviour that is easy to change by accident. Shift counts wrap at 32, so
    // 33 shifts by 1 and 36 by 4 (256 >> 4 = 16). A modulo by 0 returns its left operand, frac
    // measures up from the floor (-1.25 - -2 = 0.75), round takes halves away from zero, and
    // branch picks its second operand when the first is 0.
    const Case cases[] = {
        {"7 2 -", 5},
        {"3 4 *", 12},
        {"3 4 mul", 12},
        {"1 4 /", 0.25f},
        {"1 0 /", inf},
        {"5 0 %", 5},
        {"-3 2 %", 0},
        {"17 5 %", 2},
        {"1 33 <<", 2},
        {"256 36 >>", 16},
        {"6 3 &", 2},
        {"6 3 |", 7},
        {"6 3 ^", 5},
        {"-2 abs", 2},
        {"-1.5 floor", -2},
        {"-1.25 frac", 0.75f},
        {"1 log", 0},
        {"100 log10", 2},
        {"16 sqrt", 4},
        {"0 inv", inf},
        {"4 inv", 0.25f},
        {"2.5 round", 3},
        {"-2.5 round", -3},
        {"0.4 round", 0},
        {"1.49 round", 1},
        {"69 mtof", 440},
        {"81 mtof", 880},
        {"0 ampdb", 1},
        {"120 bpm2dur", 0.5f},
        {"120 bpm2rate", 2},
        {"3 7 max", 7},
        {"3 7 min", 3},
        {"5 0 2 limit", 2},
        {"-5 0 2 limit", 0},
        {"1 1 eq", 1},
        {"1 2 lt", 1},
        {"1 2 gt", 0},
        {"1 2 ne", 1},
        {"2 2 ne", 0},
        {"0 1 2 branch", 1},
        {"5 1 2 branch", 2},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        ASSERT_TRUE(rig.load(c.text)) << c.text;
        EXPECT_EQ(rig.sample(), c.expected) << c.text;
        // A second pass over the same program must give the same value, which catches a word that
        // consumes or alters its operands.
        EXPECT_EQ(rig.sample(), c.expected) << c.text << " (cached or again)";
    }
}

TEST(QuillArithmetic, ConversionsMatchTheirFormulas) {
    struct Case {
        const char* word;
        float input;
        double expected;
    };
    const Case cases[] = {
        {"mtof", 60, 440.0 * std::pow(2.0, (60.0 - 69.0) / 12.0)},
        {"mtof", 20.5f, 440.0 * std::pow(2.0, (20.5 - 69.0) / 12.0)},
        {"ampdb", -6, std::pow(10.0, -6.0 / 20.0)},
        {"ampdb", 12, std::pow(10.0, 12.0 / 20.0)},
        {"bpm2dur", 90, 60.0 / 90.0},
        {"log", 10, std::log(10.0)},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        // The input comes through register 0 and is set before load, so it is already in place for
        // whatever passes load runs.
        rig.vm()->p[0] = c.input;
        const std::string text = std::string("0 p ") + c.word;
        ASSERT_TRUE(rig.load(text.c_str()));
        // The tolerance is relative, a few float roundings wide, because the expected values are
        // computed in double. It works only while no expected value is 0.
        EXPECT_NEAR(rig.sample(), c.expected, std::abs(c.expected) * 2e-6) << c.word << " " << c.input;
    }
}

TEST(QuillArithmetic, CreateAndInitPushWhatEachWordTables) {
    QuillRig rig;
    // Parsing alone leaves the create-pass values: here "-" already gives 4, while "/" and ampdb
    // still push 0 and get their real results at init.
    ASSERT_EQ(rig.parse("6 2 / 6 2 - 6 2 eq 1 ampdb 4 changed"), QUILL_OK);
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{0, 4, 0, 0, 0}));
    // Without this reset the init values would land on top of the five left by parsing.
    quill_stack_init(rig.stack());
    rig.init();
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{3, 4, 0, std::exp(0.115129255f), 0}));
}

TEST(QuillArithmetic, ChangedReportsADifferenceFromThePreviousCompute) {
    QuillRig rig;
    ASSERT_TRUE(rig.load("0 p changed"));
    std::vector<float> out;
    // The first 0 counts as no change, then only the steps 0 to 1 and 1 to 0.5 report 1.
    for (float x : {0.0f, 0.0f, 1.0f, 1.0f, 0.5f}) {
        rig.vm()->p[0] = x;
        out.push_back(rig.sample());
    }
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 0, 1}));
}

TEST(QuillContextWords, PosCountsSecondsSinceInit) {
    QuillRig rig(48000);
    ASSERT_TRUE(rig.load("pos"));
    EXPECT_EQ(rig.render(3), (std::vector<float>{0, 1.0f / 48000, 2.0f / 48000}));
}

// Words take effect left to right at create, so dur sees a setdurs before it but not one after it.
TEST(QuillContextWords, DurIsCapturedAtItsOwnCreate) {
    QuillRig after;
    ASSERT_TRUE(after.load("3 setdurs dur durs sr"));
    // The program leaves three values, so the test clears the stack and runs one compute pass
    // itself to read them all.
    quill_stack_init(after.stack());
    quillvm_compute(after.vm(), QUILL_COMPUTE);
    EXPECT_EQ(after.stackNumbers(), (std::vector<float>{3.0f / 44100, 3, 44100}));
    EXPECT_EQ(after.sp()->length, 3u);

    QuillRig before;
    ASSERT_TRUE(before.load("dur 3 setdurs"));
    EXPECT_EQ(before.sample(), 5.0f) << "220500 samples at 44100 Hz";
}

TEST(QuillContextWords, RandDrawsOncePerParseAndSrandRepeatsTheDraws) {
    // low + (high - low) * r / 2^31 with the generator's values after the seed.
    const uint32_t r1 = (7u * 1103515245u + 12345u) & 0x7FFFFFFFu;
    // The second draw continues from the first. Unsigned wrap-around is harmless here, as the mask
    // keeps only the low 31 bits.
    const uint32_t r2 = (r1 * 1103515245u + 12345u) & 0x7FFFFFFFu;
    const float first = static_cast<float>(2.0 + 3.0 * r1 / 2147483648.0);
    const float second = static_cast<float>(2.0 + 3.0 * r2 / 2147483648.0);
    for (int parse = 0; parse < 2; ++parse) {
        QuillRig rig;
        ASSERT_TRUE(rig.load("7 srand 2 5 rand 2 5 rand"));
        EXPECT_EQ(rig.log(), "seed: 7\n");
        // The seed field still holds 7 after two draws, so it does not follow the generator's
        // state.
        EXPECT_EQ(rig.vm()->seed, 7u);
        quill_stack_init(rig.stack());
        quillvm_compute(rig.vm(), QUILL_COMPUTE);
        EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{first, second}));
        EXPECT_NE(first, second);
    }
}

// Table t of four points written with tset: 0, 1, 0, -1.
constexpr const char* kQuarterTable = "_t 4 zeros 0 0 _t tset 1 1 _t tset 0 2 _t tset -1 3 _t tset ";

TEST(QuillOscillatorWord, ReadsTheTableAndItsPhaseAtInitOnly) {
    // A quarter of the sample rate steps one point per sample; the phase register at init picks the
    // starting point.
    for (float phase : {0.0f, 0.25f, 0.5f}) {
        QuillRig rig;
        rig.vm()->p[0] = phase;
        ASSERT_TRUE(rig.load((std::string(kQuarterTable) + "11025 1 0 p _t osc").c_str()));
        // Changing the register after load must have no effect, since the phase was taken at init.
        rig.vm()->p[0] = 0.75f;
        const std::vector<float> out = rig.render(6);
        const float table[4] = {0, 1, 0, -1};
        // Phase is a fraction of the table: 0.25 * 4 starts at point 1, giving 1, 0, -1, 0 and
        // then wrapping.
        const int start = static_cast<int>(phase * 4);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], table[(start + i) % 4]) << "phase " << phase << " sample " << i;
    }

    QuillRig amplitude;
    ASSERT_TRUE(amplitude.load((std::string(kQuarterTable) + "11025 0.5 0 _t osc").c_str()));
    EXPECT_EQ(amplitude.render(2), (std::vector<float>{0, 0.5f}));
}

TEST(QuillOscillatorWord, RefusesMissingArgumentsAndUnknownTables) {
    QuillRig noName;
    // Three numbers are given but the table name is missing. The log carries the word's own
    // message first, then the general one.
    EXPECT_EQ(noName.parse("1 2 3 osc"), QUILL_NOT_OK);
    EXPECT_EQ(noName.log(), "Invalid arguments for osc.\nosc returned an error.\n");

    QuillRig unknown;
    EXPECT_EQ(unknown.parse("440 1 0 _sine osc"), QUILL_NOT_OK);
    EXPECT_EQ(unknown.log(), "Could not find an ftable match for sine.\nosc returned an error.\n");

    QuillRig later;
    EXPECT_EQ(later.parse("440 1 0 _t osc _t 4 zeros"), QUILL_NOT_OK) << "the table is looked up at create";
}

} // namespace
