// Table, variable, register, stack, string-list and print words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

/// The stack after one compute pass that starts from an empty stack.
std::vector<float> computeOnce(QuillRig& rig) {
    // Parsing and init leave their own values on the stack, so without this reset the result would
    // hold those as well.
    quill_stack_init(rig.stack());
    quillvm_compute(rig.vm(), QUILL_COMPUTE);
    return rig.stackNumbers();
}

// Elements 0-3 of table t written with tset: 1, 2, 4, 8 (element 4 is the guard, 0).
constexpr const char* kTable = "_t 4 zeros 1 0 _t tset 2 1 _t tset 4 2 _t tset 8 3 _t tset ";

TEST(QuillTableWords, TgetReducesTheIndexModuloTheSize) {
    struct Case {
        const char* index;
        float value;
    };
    // The index is cut to a whole number first, so 3.9 reads element 3. Then 5 and 9 both reduce
    // to element 1. A negative index reads element 0 and does not wrap: -1 gives 1, not the 8 of
    // element 3. Index 4 gives element 0, not the guard.
    const Case cases[] = {{"0", 1}, {"3", 8}, {"3.9", 8}, {"4", 1}, {"5", 2}, {"-1", 1}, {"-0.5", 1}, {"9", 2}};
    for (const Case& c : cases) {
        QuillRig rig;
        const std::string text = std::string(kTable) + c.index + " _t tget";
        ASSERT_TRUE(rig.load(text.c_str())) << text;
        EXPECT_EQ(rig.sample(), c.value) << c.index;
    }
}

TEST(QuillTableWords, FtsumSumsBetweenTheBoundsInEitherOrderUpToTheGuard) {
    struct Case {
        const char* bounds;
        float sum;
    };
    // Both bounds are included, so "2 2" gives the single element 4. Bounds past the end add
    // nothing but the guard's 0. Elements below 0 are skipped, not moved to element 0: "-5 -1"
    // gives 0 rather than 1, and "-5 1" gives 1 + 2.
    const Case cases[] = {{"1 10", 2 + 4 + 8}, {"10 1", 2 + 4 + 8}, {"0 3", 15}, {"2 2", 4}, {"0 0", 1}, {"-5 -1", 0},
                          {"-5 1", 3}};
    for (const Case& c : cases) {
        QuillRig rig;
        const std::string text = std::string(kTable) + c.bounds + " _t ftsum";
        ASSERT_TRUE(rig.load(text.c_str())) << text;
        EXPECT_EQ(rig.stackNumbers().back(), 0.0f) << "init pushes 0";
        EXPECT_EQ(rig.sample(), c.sum) << c.bounds;
    }
}

TEST(QuillTableWords, TableSizeAndDurationAreKeptAtCreate) {
    QuillRig rig(48000);
    ASSERT_TRUE(rig.load("_t 24000 zeros _t tblsize _t tbldur"));
    // The duration is the size over the sample rate: 24000 / 48000 = 0.5 seconds.
    EXPECT_EQ(computeOnce(rig), (std::vector<float>{24000, 0.5f}));
}

TEST(QuillRegisterWords, PReadsRegistersZeroToFifteenAndPsetActsAtParseTime) {
    QuillRig rig;
    rig.vm()->p[15] = 0.25f;
    rig.vm()->p[0] = 0.5f;
    ASSERT_TRUE(rig.load("15 p 16 p -1 p 0.9 p"));
    // Registers 16 and -1 do not exist and read as 0 without failing the parse. The index 0.9 is
    // cut to register 0.
    EXPECT_EQ(computeOnce(rig), (std::vector<float>{0.25f, 0, 0, 0.5f}));

    QuillRig setter;
    ASSERT_EQ(setter.parse("0.5 3 pset 0.75 16 pset 0.75 -1 pset"), QUILL_OK);
    EXPECT_EQ(setter.vm()->p[3], 0.5f) << "before the init pass";
    // The writes to 16 and -1 must not land in another register, so all the others are checked for
    // 0.
    for (int i = 0; i < 16; ++i) {
        if (i != 3) {
            EXPECT_EQ(setter.vm()->p[i], 0.0f) << i;
        }
    }
    // The register is cleared by hand so that a store made by init would show, apart from the one
    // made while parsing.
    setter.vm()->p[3] = 0;
    setter.init();
    EXPECT_EQ(setter.vm()->p[3], 0.0f) << "init stores nothing";
    quillvm_compute(setter.vm(), QUILL_COMPUTE);
    EXPECT_EQ(setter.vm()->p[3], 0.5f);
}

TEST(QuillRegisterWords, PaliasFollowsRegisterWritesSampleBySample) {
    QuillRig rig;
    // The name "x" stands for register 2 itself, not for a copy, so "get" sees each value the host
    // writes between samples.
    ASSERT_TRUE(rig.load("_x 2 palias _x get"));
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        rig.vm()->p[2] = 0.1f * static_cast<float>(i);
        out.push_back(rig.sample());
    }
    // The last value is written as the same product that the loop computes, because the vectors
    // are compared for exact equality.
    EXPECT_EQ(out, (std::vector<float>{0, 0.1f, 0.2f, 0.1f * 3}));
}

TEST(QuillRegisterWords, RefBindsTheNextPipeAtInitOnly) {
    QuillRig early;
    // "get" looks its table up while compiling, but "ref" binds the name only in the init pass, so
    // the name is still unknown here.
    EXPECT_EQ(early.parse("_r ref 0.75 _r get"), QUILL_NOT_OK);
    EXPECT_EQ(early.log(), "Could not find an ftable match for r.\nget: could not find table 'r'\nget returned an error.\n");

    QuillRig rig;
    ASSERT_TRUE(rig.load("_r ref 0.75"));
    void* bound = nullptr;
    ASSERT_EQ(quillvm_ftmap_search_userdata(rig.vm(), "r", &bound), QUILL_OK);
    EXPECT_EQ(*static_cast<float*>(bound), 0.75f);
    // The list starts with a root node that is not an item. The three steps from it pass "_r" and
    // "ref" and end at the constant 0.75.
    EXPECT_EQ(bound, rig.vm()->pipes->root.next->next->next->ud) << "the constant's own cell";
    // The map never frees the cell: the pipe does, once, when the program is cleaned.
}

TEST(QuillStackWords, MoveValuesAsTabled) {
    struct Case {
        const char* text;
        std::vector<float> created;
        std::vector<float> computed;
    };
    // Some words give other values while compiling than while computing: "rot" pushes zeros,
    // "swap" keeps the order and "mix" leaves only the deepest value, where compute gives 0.25 +
    // 0.5 + 1 = 1.75.
    const Case cases[] = {
        {"1 2 dup2", {2, 1, 2, 1}, {2, 1, 2, 1}},
        {"1 2 3 rot", {0, 0, 0}, {2, 3, 1}},
        {"1 2 swap", {1, 2}, {2, 1}},
        {"1 2 dup", {1, 2, 2}, {1, 2, 2}},
        {"1 2 drop", {1}, {1}},
        {"0.25 0.5 1 mix", {0.25f}, {1.75f}},
        {"1 mix", {1}, {1}},
        {"[ 1 2 + ]", {0}, {3}},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        ASSERT_EQ(rig.parse(c.text), QUILL_OK) << c.text;
        // Checked before init runs, since init would push its own values on top.
        EXPECT_EQ(rig.stackNumbers(), c.created) << c.text;
        rig.init();
        EXPECT_EQ(computeOnce(rig), c.computed) << c.text;
    }

    QuillRig swapInit;
    ASSERT_EQ(swapInit.parse("1 2 swap"), QUILL_OK);
    // Drops the 1 and 2 left by parsing, so that only init's values remain. "swap" gives zeros in
    // that pass, unlike in the other two.
    quill_stack_init(swapInit.stack());
    swapInit.init();
    EXPECT_EQ(swapInit.stackNumbers(), (std::vector<float>{0, 0}));

    QuillRig below;
    ASSERT_TRUE(below.load("0.25 0.5 1 mix"));
    quill_stack_init(below.stack());
    // With a 2 already on the stack the sum is 2 + 0.25 + 0.5 + 1 = 3.75.
    quill_stack_push_float(below.stack(), 2);
    quillvm_compute(below.vm(), QUILL_COMPUTE);
    EXPECT_EQ(below.stackNumbers(), std::vector<float>{3.75f}) << "mix takes what lies below too";
}

TEST(QuillStackWords, MissingArgumentsFailTheParse) {
    // Most of these have too few values. "_a 1 swap" has two, but one is a string where a number
    // is needed.
    for (const char* text : {"1 swap", "1 2 rot", "_a 1 swap", "dup", "1 dup2"}) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(text), QUILL_NOT_OK) << text;
        EXPECT_NE(rig.stack()->error, 0u) << text;
    }
}

TEST(QuillStringListWords, ReadsUpToTheFileAndRefusesAnIndexPastIt) {
    quilltest::QuillTempDir folder;
    const std::string file = folder.write("lines.txt", "alpha\nbeta\ngamma");
    QuillRig rig;
    // The number is an upper limit on the lines read, so 10 is enough for the three lines of the
    // file.
    const std::string list = "_l 10 '" + file + "' slist ";
    ASSERT_TRUE(rig.load((list + "2 _l sget").c_str()));
    void* found = nullptr;
    ASSERT_EQ(quillvm_ftmap_search_userdata(rig.vm(), "l", &found), QUILL_OK);
    const auto* lines = static_cast<const quill_string_list*>(found);
    ASSERT_EQ(lines->len, 3u);
    // The last line counts although no line break ends it.
    EXPECT_STREQ(lines->list[2], "gamma");
    ASSERT_EQ(rig.stack()->stack[rig.stack()->pos - 1].type, QUILL_STRING);
    EXPECT_STREQ(rig.stack()->stack[rig.stack()->pos - 1].sval, "gamma");

    QuillRig past;
    // Valid indices are 0 to 2, and the constant index 3 is already refused while compiling.
    EXPECT_EQ(past.parse((list + "3 _l sget").c_str()), QUILL_NOT_OK);
    EXPECT_EQ(past.log(), "Index 3 exceeds slist length 3\nsget returned an error.\n");

    QuillRig two;
    ASSERT_TRUE(two.load(("_l 2 '" + file + "' slist 1 _l sget").c_str()));
    ASSERT_EQ(quillvm_ftmap_search_userdata(two.vm(), "l", &found), QUILL_OK);
    // The limit of 2 stops the reading before "gamma".
    EXPECT_EQ(static_cast<const quill_string_list*>(found)->len, 2u);

    QuillRig absent;
    EXPECT_EQ(absent.parse(("_l 2 '" + folder.path("none") + "' slist").c_str()), QUILL_NOT_OK);
    EXPECT_EQ(absent.log(), "slist: could not load file " + folder.path("none") + "\nslist returned an error.\n");
}

TEST(QuillStringListWords, SlickPicksALineFromTheContextsGenerator) {
    quilltest::QuillTempDir folder;
    const std::string file = folder.write("lines.txt", "a\nb\nc\nd\ne\n");
    QuillRig rig;
    rig.sp()->seed = 12345;
    // r / 2^31 * length, with r the generator's next value.
    const uint32_t r = (12345u * 1103515245u + 12345u) & 0x7FFFFFFFu;
    // For seed 12345, r is 1406932606. Divided by 2^31 that is about 0.655, times 5 about 3.28, so
    // index 3 and the line "d" are expected.
    const auto index = static_cast<uint32_t>(static_cast<float>(r) / 2147483648.0f * 5.0f);
    ASSERT_TRUE(rig.load(("_l 5 '" + file + "' slist _l slick").c_str()));
    ASSERT_EQ(rig.stack()->stack[rig.stack()->pos - 1].type, QUILL_STRING);
    EXPECT_EQ(std::string(rig.stack()->stack[rig.stack()->pos - 1].sval), std::string(1, static_cast<char>('a' + index)));
}

TEST(QuillPrintWords, PrintShowsAConstantOnceAndASignalAtEachChange) {
    QuillRig constant;
    ASSERT_TRUE(constant.load("0.5 _level print"));
    // Four samples give one line, because the value never changes after it was first shown.
    constant.render(4);
    EXPECT_EQ(constant.log(), "level: \"0.5\",\n");

    QuillRig signal;
    ASSERT_TRUE(signal.load("1 p _v print"));
    // The repeated 1 and 2 print nothing, so five samples give three lines. Each sample still
    // returns x, which shows that "print" leaves its value on the stack.
    for (float x : {1.0f, 1.0f, 2.0f, 2.0f, 3.0f}) {
        signal.vm()->p[1] = x;
        EXPECT_EQ(signal.sample(), x);
    }
    EXPECT_EQ(signal.log(), "v: \"1\",\nv: \"2\",\nv: \"3\",\n");

    QuillRig text;
    ASSERT_EQ(text.parse("_hello _label print"), QUILL_OK);
    // The string stays on the stack after "print" has taken the label, but no pass writes it to
    // the log.
    EXPECT_EQ(text.stack()->stack[0].type, QUILL_STRING);
    text.init();
    quillvm_compute(text.vm(), QUILL_COMPUTE);
    EXPECT_EQ(text.log(), "");

    QuillRig say;
    // The 1 gives the host a number to pop in each sample. "say" prints once over parse, init and
    // three compute passes.
    ASSERT_TRUE(say.load("_hi say 1"));
    say.render(3);
    EXPECT_EQ(say.log(), "hi\n");
}

} // namespace
