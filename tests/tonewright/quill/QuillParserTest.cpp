// The program text parser: tokens, classes, constants and the create pass.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

// Reads the type of each pipe in program order. The list starts at `root.next`, since `root`
// itself is no pipe, and the walk is bounded by `npipes`, so it doesn't rely on how the last
// `next` is set.
std::vector<uint32_t> pipeTypes(const quillvm_pipe_list* list) {
    std::vector<uint32_t> types;
    const quillvm_pipe* p = list->root.next;
    for (uint32_t i = 0; i < list->npipes; ++i, p = p->next) types.push_back(p->type);
    return types;
}

// Index 0 is the first pipe. The index must be below `npipes`: nothing checks it here, and a
// larger one walks past the end of the list.
const quillvm_pipe* pipeAt(const quillvm_pipe_list* list, uint32_t index) {
    const quillvm_pipe* p = list->root.next;
    for (uint32_t i = 0; i < index; ++i) p = p->next;
    return p;
}

// Parsing already runs every word once, and what it leaves on the stack need not be the word's
// run-time result. `*` multiplies at create, so 2 * 8192 leaves 16384, while `+` takes both
// operands and leaves a 0.
TEST(QuillParser, CreatePassLeavesWhatEachWordPushesAtCreate) {
    QuillRig times;
    ASSERT_EQ(times.parse("2 8192 *"), QUILL_OK);
    EXPECT_EQ(pipeTypes(times.vm()->pipes), (std::vector<uint32_t>{0, 0, 2}));
    EXPECT_EQ(times.stackNumbers(), std::vector<float>{16384});

    QuillRig plus;
    ASSERT_EQ(plus.parse("8192 8192 +"), QUILL_OK);
    EXPECT_EQ(plus.stackNumbers(), std::vector<float>{0});

    // Parentheses produce no pipes and don't change the order, so the nested form must give the
    // same three pipes as the plain one.
    QuillRig parenthesised;
    ASSERT_EQ(parenthesised.parse("(2 (8192)) *"), QUILL_OK);
    EXPECT_EQ(pipeTypes(parenthesised.vm()->pipes), (std::vector<uint32_t>{0, 0, 2}));
    EXPECT_EQ(parenthesised.stackNumbers(), std::vector<float>{16384});
}

TEST(QuillParser, ClassifiesNumbersWordsAndMalformedTokens) {
    struct Case {
        const char* token;
        int kind;
    };
    // The kinds seen here are 0 number, 1 quoted string, 2 comment or empty, 3 word, 6 underscored
    // name and 12 malformed. A leading point makes `.5` a word although `-.5` is a number; one
    // trailing point is accepted, a second is not. A tab doesn't separate tokens, so `440\t0.5` is
    // one malformed token.
    const Case cases[] = {
        {"5", 0},    {"-5", 0},  {"5.", 0},  {"-.5", 0},  {"0.25", 0}, {".5", 3},     {"-", 3},
        {"1e3", 12}, {"12ab", 12}, {"1.2.3", 12}, {"-x", 12}, {"440\t0.5", 12}, {"'a b'", 1}, {"\"x", 1},
        {"#c", 2},   {"", 2},    {"_tab", 6}, {"tab", 3},  {"5..", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quill_lexer(c.token, static_cast<uint32_t>(std::string(c.token).size())), c.kind) << c.token;
    }
}

TEST(QuillParser, NumbersBecomeNumberPipesAndMalformedTokensAreSkippedSilently) {
    QuillRig rig;
    // Eight tokens go in and only the first four become pipes. The parse still returns QUILL_OK,
    // so a mistyped number shows up only as a missing value.
    ASSERT_EQ(rig.parse("5 -5 5. -.5 1e3 12ab 1.2.3 440\t0.5"), QUILL_OK);
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{5, -5, 5, -0.5f}));
    EXPECT_EQ(rig.vm()->pipes->npipes, 4u);
    EXPECT_EQ(rig.both(), "");

    // `.5` is classed as a word, so it fails at the function lookup instead of being skipped like
    // the malformed tokens.
    QuillRig point;
    EXPECT_EQ(point.parse(".5"), QUILL_NOT_OK);
    EXPECT_EQ(point.err(), "Could not find function called '.5'.\n");
}

TEST(QuillParser, StringsAndNames) {
    struct Case {
        const char* text;
        std::string value;
    };
    // A quoted token loses its first and last characters without a check that they match: `'abc"`
    // gives abc, but the unclosed `'abc` gives ab. A lone quote must give an empty string, not a
    // negative length. Names lose only the underscore.
    const Case cases[] = {
        {"'a b c'", "a b c"}, {"'abc\"", "abc"}, {"'abc", "ab"}, {"_tab", "tab"}, {"_", ""}, {"'", ""},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        ASSERT_EQ(rig.parse(c.text), QUILL_OK) << c.text;
        const quillvm_pipe_list* list = rig.vm()->pipes;
        ASSERT_EQ(list->npipes, 1u) << c.text;
        EXPECT_EQ(list->root.next->type, 1u);
        // The size counts the terminating zero, so `a b c` takes 6 bytes.
        EXPECT_EQ(list->root.next->size, c.value.size() + 1) << c.text;
        ASSERT_EQ(rig.stack()->pos, 1);
        ASSERT_EQ(rig.stack()->stack[0].type, QUILL_STRING);
        EXPECT_EQ(std::string(rig.stack()->stack[0].sval), c.value) << c.text;
        // The stack entry points into the pipe's own memory, so it is valid only as long as that
        // pipe is.
        EXPECT_EQ(rig.stack()->stack[0].sval, static_cast<const char*>(list->root.next->ud)) << "the pipe's copy";
    }
}

TEST(QuillParser, CommentsRunToTheLineEndAndAHashInsideAWordIsPartOfIt) {
    QuillRig rig;
    ASSERT_EQ(rig.parse("1 # 2 3 *\n4"), QUILL_OK);
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{1, 4}));

    QuillRig joined;
    EXPECT_EQ(joined.parse("abc#def"), QUILL_NOT_OK);
    EXPECT_EQ(joined.err(), "Could not find function called 'abc#def'.\n");
    EXPECT_EQ(joined.vm()->pipes->npipes, 0u) << "the parse stops at the failing word";
}

TEST(QuillParser, NumbersBeyondTheFloatRangeAreRefusedWithTheirLine) {
    const std::string above = "340282357000000000000000000000000000000";  // rounds to +inf as a float
    const std::string largest = "340282350000000000000000000000000000000"; // rounds to the largest float
    struct Case {
        std::string text;
        std::string log; // empty: the text compiles
    };
    const std::vector<Case> cases = {
        {"1 " + above + " +", "Line 1: the number " + above + " is beyond the float range.\n"},
        {"0.5\n\n-" + above + " 2", "Line 3: the number -" + above + " is beyond the float range.\n"},
        {"'a\nb' drop # note\n(" + above + ")", "Line 3: the number " + above + " is beyond the float range.\n"},
        {"1" + std::string(400, '0') + ".5", "Line 1: the number 1" + std::string(400, '0') + ".5 is beyond the float range.\n"},
        {largest + " -" + largest, ""},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text.c_str()), c.log.empty() ? QUILL_OK : QUILL_NOT_OK) << c.text;
        EXPECT_EQ(rig.log(), c.log) << c.text;
        if (c.log.empty()) {
            EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{std::numeric_limits<float>::max(),
                                                              -std::numeric_limits<float>::max()}));
        } else {
            EXPECT_NE(rig.stack()->error, 0u) << "the program is silent: " << c.text;
        }
    }

    quilltest::QuillTempDir folder;
    // The file route must count the blank line too, and name the same line as the text route
    // would.
    const std::string path = folder.write("program.ql", "440 0.5 sine\n\n2 " + above + " *\n");
    QuillRig file;
    ASSERT_EQ(quillvm_open_file(file.vm(), path.c_str()), QUILL_OK);
    EXPECT_EQ(quillvm_parse(file.vm()), QUILL_NOT_OK);
    quillvm_close_file(file.vm());
    EXPECT_EQ(file.log(), "Line 3: the number " + above + " is beyond the float range.\n");
}

TEST(QuillParser, AZeroByteEndsTheProgramInTextsAndFilesAlike) {
    quilltest::QuillTempDir folder;
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the embedded zero; a plain literal would be cut there
    // and the file would never contain them. `nosuchword` would fail the parse if it were reached,
    // and the third text puts the zero inside a quoted string.
    for (const std::string& text : {"1 2 +\0 nosuchword"s, "1\n2 +\0\n3 *\n"s, "5 '\0' nosuchword"s, "\0nosuchword 1"s}) {
        QuillRig inText;
        EXPECT_EQ(inText.parse(text.c_str()), QUILL_OK);
        QuillRig inFile;
        const std::string path = folder.write("program.ql", text);
        ASSERT_EQ(quillvm_open_file(inFile.vm(), path.c_str()), QUILL_OK);
        EXPECT_EQ(quillvm_parse(inFile.vm()), QUILL_OK) << inFile.both();
        quillvm_close_file(inFile.vm());
        // Comparing the written code of both pipe lists shows that the two routes built the same
        // program, not merely that both succeeded.
        EXPECT_EQ(quilltest::writeCode(inFile.vm(), inFile.vm()->pipes), quilltest::writeCode(inText.vm(), inText.vm()->pipes));
        EXPECT_EQ(inFile.stack()->pos, inText.stack()->pos);
        EXPECT_EQ(inFile.both(), "");
    }
}

// The carriage return makes `440\r` malformed, so a program of numbers alone parses successfully
// to nothing, whereas `+\r` is an unknown word and fails.
TEST(QuillParser, CarriageReturnsStickToTheLastTokenOfALine) {
    QuillRig numbers;
    ASSERT_EQ(numbers.parse("440\r\n0.5\r\n"), QUILL_OK);
    EXPECT_EQ(numbers.vm()->pipes->npipes, 0u);

    QuillRig word;
    EXPECT_EQ(word.parse("1 2 +\r\n"), QUILL_NOT_OK);
    EXPECT_EQ(word.err(), "Could not find function called '+\r'.\n");
}

TEST(QuillParser, FileParserReadsLongLinesAndALastLineWithoutLineFeed) {
    quilltest::QuillTempDir folder;
    std::string longLine;
    // 100 repeats of 7 characters make a 700-character line. Each repeat adds two pipes and leaves
    // the stack as it was, so only the later lines show in the result: 2, and 3 * 4 = 12 with its
    // operands on different lines.
    for (int i = 0; i < 100; ++i) longLine += "1 drop ";
    const std::string path = folder.write("program.txt", longLine + "\n2 3\n4 *");
    QuillRig rig;
    ASSERT_EQ(quillvm_open_file(rig.vm(), path.c_str()), QUILL_OK);
    ASSERT_EQ(quillvm_parse(rig.vm()), QUILL_OK);
    quillvm_close_file(rig.vm());
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{2, 12}));
    EXPECT_EQ(rig.vm()->pipes->npipes, 200u + 4u);
    EXPECT_EQ(pipeAt(rig.vm()->pipes, 203)->type, 2u);

    QuillRig missing;
    EXPECT_EQ(quillvm_open_file(missing.vm(), folder.path("none.txt").c_str()), QUILL_NOT_OK);
    EXPECT_EQ(missing.log(), "There was a problem opening the file " + folder.path("none.txt") + "\n");
}

TEST(QuillParser, GetlineGrowsByDoublingAndRefusesAnEndedFile) {
    quilltest::QuillTempDir folder;
    const std::string first(300, 'x');
    const std::string mebibyte(1 << 20, 'y');
    const std::string path = folder.write("lines.txt", first + "\n" + mebibyte + "\nlast");
    FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char* buffer = nullptr;
    size_t capacity = 0;
    // Starting from a null buffer and capacity 0, the call allocates. The result counts the line
    // feed but not the zero: 300 + 1 = 301, which needs 302 bytes and therefore 512.
    EXPECT_EQ(quill_getline(&buffer, &capacity, fp), 301);
    EXPECT_EQ(capacity, 512u) << "128, 256, 512";
    EXPECT_EQ(std::string(buffer), first + "\n");
    EXPECT_EQ(quill_getline(&buffer, &capacity, fp), (1 << 20) + 1);
    // 2^20 + 2 bytes are needed, just over 2^20, so the capacity doubles once more to 2^21.
    EXPECT_EQ(capacity, 2u << 20) << "a line of 2^20 bytes, its line feed and the zero";
    EXPECT_EQ(std::string(buffer), mebibyte + "\n");
    EXPECT_EQ(quill_getline(&buffer, &capacity, fp), 4);
    EXPECT_EQ(std::string(buffer), "last");
    EXPECT_EQ(quill_getline(&buffer, &capacity, fp), -1);
    EXPECT_EQ(quill_getline(nullptr, &capacity, fp), -1);
    std::fclose(fp);
    // The caller owns the buffer that `quill_getline` grew, and one release at the end covers all
    // the calls because they reuse it.
    std::free(buffer);
}

} // namespace
