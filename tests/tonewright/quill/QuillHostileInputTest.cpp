// Programs with hostile numbers and texts: conversions stay defined, bindings stay in range, and
// long texts parse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

#include <limits>

// Program texts that make NaN, the infinities, negative and huge numbers: from the registers a host
// fills (seen from create on), and from arithmetic (seen from init on, "/" pushing 0 at create).
const char* const kHostile[] = {"1 p", "2 p", "3 p", "0 0 /", "1 0 /", "-1 0 /", "-5", "-0.5",
                                "1000000000000000000000000000000", "-1000000000000000000000000000000", "4294967296"};

/// Registers 1, 2, 3: NaN, +inf, -inf.
void fillHostileRegisters(QuillRig& rig) {
    rig.vm()->p[1] = std::numeric_limits<float>::quiet_NaN();
    rig.vm()->p[2] = std::numeric_limits<float>::infinity();
    rig.vm()->p[3] = -std::numeric_limits<float>::infinity();
}

// Puts the value in place of each X, so a pattern with several gets the same number in all of
// them: "X X ^" with "1 p" becomes "1 p 1 p ^".
std::string withValue(const std::string& pattern, const std::string& value) {
    std::string text = pattern;
    // The search resumes behind the inserted text, which is therefore not scanned again.
    for (size_t at = text.find('X'); at != std::string::npos; at = text.find('X', at + value.size())) {
        text.replace(at, 1, value);
    }
    return text;
}

// Converting NaN or a number outside the target's range to an integer is undefined behaviour in C
// and C++. This test runs the words that make such conversions; the tests below pin down the
// results for chosen inputs.
TEST(QuillHostileInput, EveryFloatToIntegerConversionIsDefined) {
    quilltest::QuillTempDir folder;
    const std::string file = folder.write("lines.txt", "a\nb\nc\n");
    const std::string list = "_l 3 '" + file + "' slist ";
    const std::string table = "_t 4 zeros ";
    const std::vector<std::string> patterns = {
        "X p",          "1 X pset",       table + "X _t tget",      table + "1 X _t tset",  table + "X 2 _t ftsum",
        table + "1 X _t ftsum", "X 3 %",  "3 X %",                  "X 1 &",                "1 X |",
        "X X ^",        "1 X <<",         "X 1 >>",                 "X setdurs dur durs",   "X srand 0 1 rand",
        "X round",      "X floor",        "X frac",                 "X inv",                "X mtof",
        "X ampdb",      "X bpm2dur",      "X bpm2rate",             "X X rand",             list + "X _l sget",
        "_l X '" + file + "' slist",      "_x X palias",            table + "_x X _t talias", "_z X zeros",
        "X X X limit",  "X 1 2 branch",   "X changed",              "X X max X min",        "X sqrt X log X log10",
    };
    for (const std::string& pattern : patterns) {
        for (const char* value : kHostile) {
            const std::string text = withValue(pattern, value);
            // A rig of its own per program keeps a raised error or a bound name from changing the
            // outcome of the next one.
            QuillRig rig;
            rig.vm()->p[0] = 0.5f;
            fillHostileRegisters(rig);
            // The result is not checked because some combinations are meant to be refused, such as
            // "_x X palias" with "2 p". Rendering goes ahead in either case.
            rig.load(text.c_str());
            rig.render(4);
            EXPECT_LE(rig.stack()->pos, QUILL_STACK_SIZE) << text;
        }
    }
}

TEST(QuillHostileInput, BitOperationsSaturateAndCountNaNAsZero) {
    struct Case {
        const char* text;
        float expected;
    };
    // Operands are brought into 0 to 4294967295 first: +inf and 1e30 become the maximum, negative
    // numbers and NaN become 0, so "-5 3 ^" is 0 ^ 3 = 3. A shift count stops at 31, which makes 1
    // << inf equal to 2147483648. A modulus of 0 gives back the left operand, so inf % 0 is the
    // maximum.
    const Case cases[] = {
        {"1 0 / 1 &", 1},          {"-1 0 / 1 |", 1},        {"0 0 / 6 |", 6},
        {"1000000000000000000000000000000 0 |", 4294967295.0f}, {"-5 3 ^", 3},
        {"1 1 0 / <<", 2147483648.0f}, {"1 0 0 / <<", 1},    {"1 0 / 0 %", 4294967295.0f},
        {"7 1 0 / %", 7},          {"0 0 / 3 %", 0},         {"-1 0 / 1 >>", 0},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        ASSERT_TRUE(rig.load(c.text)) << c.text;
        EXPECT_EQ(rig.sample(), c.expected) << c.text;
    }
}

TEST(QuillHostileInput, RegisterAndTableIndexesStayInRange) {
    struct Case {
        const char* text;
        float expected;
    };
    // For tables +inf saturates to 4294967295, and 4294967295 % 4 = 3 is the point that holds 9,
    // while NaN and -inf lead to point 0. Registers do not wrap: an infinite index reads as 0. A
    // table without points also reads as 0, since there is no size to take the modulo by.
    const Case cases[] = {
        {"0 0 / p", 0.5f},  // NaN reads register 0
        {"1 0 / p", 0},
        {"-1 0 / p", 0},
        {"_t 4 zeros 9 3 _t tset 1 0 / _t tget", 9},  // the largest index, modulo 4
        {"_t 4 zeros 9 0 _t tset 0 0 / _t tget", 9},
        {"_t 4 zeros 9 0 _t tset -1 0 / _t tget", 9},
        {"_t 4 zeros 9 0 _t tset 1 0 / 0 _t ftsum", 9},
        {"_t 0 zeros 3 _t tget", 0},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        // Register 0 holds a value other than 0, so a read of it can be told from the 0 given for
        // an index out of range.
        rig.vm()->p[0] = 0.5f;
        ASSERT_TRUE(rig.load(c.text)) << c.text;
        EXPECT_EQ(rig.sample(), c.expected) << c.text;
    }
}

TEST(QuillHostileInput, BindingsOutsideTheirStorageAreRefused) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The number is checked before it is truncated: -0.5 would become register 0 after a cast, yet
    // it is refused. A table of 4 points takes alias indexes 0 to 3. The size limit lies below
    // 100000000 but lets 60000000 through to the allocation, as the memory test further down
    // shows.
    const std::vector<Case> cases = {
        {"_x 16 palias", "palias: register for 'x' outside 0-15\n"},
        {"_x -1 palias", "palias: register for 'x' outside 0-15\n"},
        {"_x -0.5 palias", "palias: register for 'x' outside 0-15\n"},
        {"_x 1 p palias", "palias: register for 'x' outside 0-15\n"},
        {"_x 2 p palias", "palias: register for 'x' outside 0-15\n"},
        {"_t 4 zeros _x 4 _t talias", "talias: index outside table 't'\n"},
        {"_t 4 zeros _x -1 _t talias", "talias: index outside table 't'\n"},
        {"_t 4 zeros _x 1 p _t talias", "talias: index outside table 't'\n"},
        {"_t 4 zeros _x 2 p _t talias", "talias: index outside table 't'\n"},
        {"_t -1 zeros", "zeros: invalid table size -1 for 't'\n"},
        {"_t 2 p zeros", "zeros: invalid table size inf for 't'\n"},
        {"_t 1 p zeros", "zeros: invalid table size nan for 't'\n"},
        {"_t 1000000000000000000000000000000 zeros", "zeros: invalid table size 1e+30 for 't'\n"},
        {"_t 100000000 zeros", "zeros: invalid table size 1e+08 for 't'\n"},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        fillHostileRegisters(rig);
        EXPECT_EQ(rig.parse(c.text.c_str()), QUILL_NOT_OK) << c.text;
        // The part before the colon is the word's own name, which the machine repeats in its
        // second line.
        const std::string word = c.message.substr(0, c.message.find(':'));
        EXPECT_EQ(rig.log(), c.message + word + " returned an error.\n") << c.text;
        void* bound = nullptr;
        // A refused alias must not leave x bound, or a later get or set would go through a pointer
        // outside the registers or the table.
        EXPECT_EQ(quillvm_ftmap_search_userdata(rig.vm(), "x", &bound), QUILL_NOT_OK) << c.text;
    }

    QuillRig last;
    // Index 3 is the last one a table of 4 accepts. Setting x must write through to that point of
    // the table and no further.
    ASSERT_TRUE(last.load("_t 4 zeros _x 3 _t talias 5 _x set"));
    sp_ftbl* ft = nullptr;
    ASSERT_EQ(quillvm_ftmap_search(last.vm(), "t", &ft), QUILL_OK);
    EXPECT_EQ(ft->table[3], 5.0f);
    EXPECT_EQ(ft->table[4], 0.0f) << "the guard point is left alone";
}

TEST(QuillHostileInput, RefWithNothingAfterItAndSlickOnAnEmptyListFail) {
    QuillRig ref;
    // When ref is created, the text after it has not been read yet, so parsing succeeds and the
    // missing successor is reported at init.
    EXPECT_EQ(ref.parse("_r ref"), QUILL_OK);
    ref.init();
    EXPECT_EQ(ref.log(), "ref: Invalid arguments.\n");
    void* bound = nullptr;
    EXPECT_EQ(quillvm_ftmap_search_userdata(ref.vm(), "r", &bound), QUILL_NOT_OK);

    QuillRig text;
    EXPECT_EQ(text.parse("_r ref _text"), QUILL_OK);
    text.init();
    EXPECT_EQ(text.log(), "ref: Invalid arguments.\n") << "a text constant has no number cell";

    quilltest::QuillTempDir folder;
    const std::string empty = folder.write("empty.txt", "");
    QuillRig slick;
    // An empty file makes a valid list of length 0, so slist itself succeeds and the word that
    // needs an entry is the one that fails.
    EXPECT_EQ(slick.parse(("_l 5 '" + empty + "' slist _l slick").c_str()), QUILL_NOT_OK);
    EXPECT_EQ(slick.log(), "slick: list 'l' is empty\nslick returned an error.\n");

    QuillRig sget;
    EXPECT_EQ(sget.parse(("_l 5 '" + empty + "' slist 0 _l sget").c_str()), QUILL_NOT_OK);
    // The length counts the lines read and not the 5 asked for, so even index 0 is out of range.
    EXPECT_EQ(sget.log(), "Index 0 exceeds slist length 0\nsget returned an error.\n");
}

TEST(QuillHostileInput, NamesOfOneKindAreNotReadAsAnother) {
    quilltest::QuillTempDir folder;
    const std::string file = folder.write("lines.txt", "a\n");
    QuillRig list;
    // The stored pointer of a list must not be used as a variable's number cell, so set checks the
    // kind before it writes.
    EXPECT_EQ(list.parse(("_l 1 '" + file + "' slist 1 _l set").c_str()), QUILL_NOT_OK);
    EXPECT_EQ(list.log(), "Error: value 'l' is not of type variable\nset: could not find table 'l'\nset returned an error.\n");

    QuillRig cell;
    EXPECT_EQ(cell.parse("_v var 0 _v sget"), QUILL_NOT_OK);
    EXPECT_EQ(cell.log(), "Error: value 'v' is not of type string list\nCould not find ftable v\nsget returned an error.\n");
}

TEST(QuillHostileInput, TablesThatCannotBeAllocatedFailTheirWord) {
    // In a process of its own under a 64 MiB address-space limit: tables that fit the size limit
    // but not the memory.
    struct Case {
        const char* text;
        const char* messages;
    };
    // 60000000 points need about 229 MiB even at four bytes each, far over the limit. The 4000000
    // points in the scrambler case take about 15 MiB and fit, so there it is the second word that
    // runs out.
    const Case cases[] = {
        {"_t 60000000 zeros 3 _t tget", "zeros: out of memory for 't' of 6e+07 points\nzeros returned an error.\n"},
        {"_t 60000000 gen_sine 3 _t tget", "gen_sine: out of memory\ngen_sine returned an error.\n"},
        {"_t 4000000 zeros _s _t scrambler 0", "scrambler: out of memory\nscrambler returned an error.\n"},
        {"_a 4 zeros _p 4000000 100 40 _a gen_padsynth 0", "gen_padsynth: out of memory\ngen_padsynth returned an error.\n"},
        {"_g 60000000 '1' gen_eval 0", "Memory error\ngen_eval returned an error.\n"},
    };
    for (const Case& c : cases) {
        // An address-space limit holds for a whole process, so setting it here would starve the
        // test runner as well.
        const kxtest::ProgramResult result = kxtest::runProgram({KX_QUILL_UNDER_LIMIT, "64", c.text}, 60);
        // Exit code 0 shows that the failed allocation was reported and handled, and did not end
        // the process by a signal.
        EXPECT_EQ(result.exitCode, 0) << c.text << "\n" << result.output;
        EXPECT_EQ(result.output, std::string(c.messages) + "parse 4\n") << c.text;
    }
    // A small table under the same limit parses and runs, which shows that the failures above come
    // from the sizes and not from the limit alone.
    const kxtest::ProgramResult fits = kxtest::runProgram({KX_QUILL_UNDER_LIMIT, "64", "_t 4 zeros 1 _t tget"}, 60);
    EXPECT_EQ(fits.output, "parse 5\nran\n");
}

TEST(QuillHostileInput, LongTextsParse) {
    std::string many;
    for (int i = 0; i < 50000; ++i) many += "1 drop ";
    QuillRig rig;
    ASSERT_TRUE(rig.load(many.c_str()));
    // Each of the 50000 repeats adds two pipes, one for the constant and one for drop.
    EXPECT_EQ(rig.vm()->pipes->npipes, 100000u);
    EXPECT_EQ(rig.stack()->pos, 0);

    const std::string line = "'" + std::string(1 << 20, 'a') + "' drop 2";
    QuillRig longLine;
    ASSERT_TRUE(longLine.load(line.c_str()));
    // The stored size includes the terminating zero: 1048576 characters take 1048577 bytes.
    EXPECT_EQ(longLine.vm()->pipes->root.next->size, (1u << 20) + 1u);
    EXPECT_EQ(longLine.sample(), 2.0f);

    const std::string word(1 << 20, 'w');
    QuillRig longWord;
    EXPECT_EQ(longWord.parse(word.c_str()), QUILL_NOT_OK);
    EXPECT_LT(longWord.err().size(), static_cast<size_t>(QUILL_MESSAGE_MAX)) << "the message is cut, not the program";
    // A search backwards that starts at position 0 can match only there, so this tests for a
    // prefix.
    EXPECT_EQ(longWord.err().rfind("Could not find function called 'www", 0), 0u);

    QuillRig countless;
    quilltest::QuillTempDir folder;
    const std::string file = folder.write("lines.txt", "a\nb\nc\n");
    ASSERT_TRUE(countless.load(("_l 1000000000000000000000000000000 '" + file + "' slist").c_str()));
    void* found = nullptr;
    ASSERT_EQ(quillvm_ftmap_search_userdata(countless.vm(), "l", &found), QUILL_OK);
    EXPECT_EQ(static_cast<const quill_string_list*>(found)->len, 3u) << "no array of the count asked for";
}

} // namespace
