// Words that include program text, run sub-programs, write the program out and call functions
// registered by the host or loaded from a shared library.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Tonewright/Native/Quill/quill_words.h"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;
using quilltest::QuillTempDir;

// A file that cannot be opened yields an empty text, so the comparison in the test fails and
// nothing is thrown.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Sets an environment variable for the scope and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, which differs from leaving it set
        // to an empty value.
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(QuillLoadWords, LoadAndEvalCompileTheTextInPlace) {
    QuillTempDir dir;
    const std::string file = dir.write("sine.quill", "440 0.5\nsine\n");
    for (const std::string& text : {"'" + file + "' load", std::string("'440 0.5 sine' eval")}) {
        QuillRig rig;
        QuillRig direct;
        ASSERT_TRUE(rig.load(text.c_str())) << rig.log();
        ASSERT_TRUE(direct.load("440 0.5 sine"));
        // Both programs start from a fresh rig, so the outputs can be compared bit for bit. The
        // tolerance further down is for the comparison with the computed sine alone.
        const std::vector<float> out = rig.render(64);
        const std::vector<float> expected = direct.render(64);
        EXPECT_EQ(out, expected) << text;
        // Sample i is expected at phase 440 * i / 44100, so the first one is 0 and an include that
        // used up a sample would shift the rest.
        for (int i = 0; i < 64; ++i) {
            EXPECT_NEAR(out[i], 0.5 * std::sin(2 * M_PI * 440.0 * i / 44100.0), 1e-4) << i;
        }
        // An include must leave the stack as the same text written in place would, without its
        // file name or source text still on it.
        EXPECT_EQ(rig.stackNumbers(), direct.stackNumbers()) << text;
    }
}

TEST(QuillLoadWords, IncludesReportMissingArgumentsFilesAndFaultyText) {
    struct Case {
        const char* text;
        const char* log;
    };
    // Errors travel outwards: a word that fails inside an included text is logged first, then the
    // including word. In "'1 nosuchword' eval" that gives one line for nosuchword and one for
    // eval.
    const Case cases[] = {
        {"load", "Not enough arguments for load.\nload returned an error.\n"},
        {"eval", "Not enough arguments for eval.\neval returned an error.\n"},
        {"render", "Not enough arguments for render.\nrender returned an error.\n"},
        {"'/nonexistent/x.quill' load", "There was an issue opening the file \"/nonexistent/x.quill\"\nload returned an error.\n"},
        {"'/nonexistent/x.quill' render",
         "There was an issue opening the file \"/nonexistent/x.quill\"\nrender returned an error.\n"},
        {"'1 nosuchword' eval", "nosuchword returned an error.\neval returned an error.\n"},
        {"writecode", "writecode: not enough arguments\nwritecode returned an error.\n"},
        {"'/nonexistent/out.quill' writecode", "There was a problem opening /nonexistent/out.quillwritecode returned an error.\n"},
        {"'t' 4 gen_eval", "Not enough arguments for gen_eval.\ngen_eval returned an error.\n"},
        {"'t' -1 '1' gen_eval", "gen_eval: invalid size -1\ngen_eval returned an error.\n"},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text), QUILL_NOT_OK) << c.text;
        EXPECT_EQ(rig.log(), c.log) << c.text;
    }
}

/// Runs `body` on a thread of its own with a stack of 1 MiB, and waits for it.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the body travels through the argument instead.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The const is cast away only to fit the void pointer; run casts it back and does not modify
    // the function.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attributes);
    // The wait keeps body alive while the thread uses it, and makes the results it wrote by
    // reference readable once this function returns.
    pthread_join(thread, nullptr);
}

// The two files include each other, so without a limit the nesting would not end. The small thread
// stack also checks that sixteen levels fit into 1 MiB.
TEST(QuillLoadWords, IncludedTextsNestAtMostSixteenLevels) {
    QuillTempDir dir;
    const std::string a = dir.path("a.ql");
    const std::string b = dir.path("b.ql");
    struct Case {
        std::string a;     // a.ql, which includes b.ql
        std::string b;     // b.ql, which includes a.ql
        std::string word;  // the word refused at the seventeenth level, and what it would include
        std::string source;
        bool parses;       // gen_quill leaves its table zero-filled and goes on
    };
    // The first load of a.ql is level 1, so a.ql sits on the odd levels and b.ql on the even ones,
    // and the seventeenth would be a.ql again. In the eval case each file takes two levels, its
    // load and its eval: a.ql loads at 1, 5, 9, 13 and 17, so the refused word is load and the
    // source is still a.ql.
    const std::vector<Case> cases = {
        {"'" + b + "' load", "1 drop '" + a + "' load", "load", a, false},
        {"'_" + b + " load' eval", "'_" + a + " load' eval", "load", a, false},
        {"'" + b + "' render", "'" + a + "' render", "render", a, false},
        {"_t 4 '" + b + "' gen_quill 1", "_t 4 '" + a + "' gen_quill 1", "gen_quill", a, true},
        {"'" + b + "' render", "_t 4 '" + a + "' gen_quill 1", "gen_quill", a, true},
    };
    for (const Case& c : cases) {
        dir.write("a.ql", c.a + "\n");
        dir.write("b.ql", c.b + "\n");
        const std::string text = "'" + a + "' load";
        std::string log;
        int status = 0;
        // The rig is created inside the thread, so parsing and tearing down both run on the small
        // stack.
        onSmallStack([&] {
            QuillRig rig;
            status = rig.parse(text.c_str());
            log = rig.log();
        });
        EXPECT_EQ(status, c.parses ? QUILL_OK : QUILL_NOT_OK) << c.a;
        const std::string refusal = c.word + ": '" + c.source + "' nests included texts deeper than 16 levels\n";
        // Equal first and last positions mean the text occurs at most once. Both are npos when it
        // is absent, so the next check has to rule that out.
        EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << "said once: " << log;
        EXPECT_NE(log.find(refusal), std::string::npos) << log;
    }

    // Sixteen levels are allowed.
    for (int i = 0; i < 16; ++i) {
        // Builds a chain from l0.ql to l15.ql in which each file loads the next and the last one
        // holds the number 7.
        dir.write("l" + std::to_string(i) + ".ql", i == 15 ? "7\n" : "'" + dir.path("l" + std::to_string(i + 1) + ".ql") + "' load\n");
    }
    QuillRig deep;
    // The load written here is level 1, which puts l15.ql exactly on level 16.
    ASSERT_TRUE(deep.load(("'" + dir.path("l0.ql") + "' load").c_str())) << deep.log();
    EXPECT_EQ(deep.sample(), 7.0f);
}

TEST(QuillLoadWords, RenderKeepsItsTablesPrivateAndSharesTheStack) {
    QuillTempDir dir;
    const std::string file = dir.write("sub.quill", "'inner' 8 zeros 'inner' tblsize\n");
    QuillRig rig;
    const std::string text = "'" + file + "' render 3 +";
    ASSERT_TRUE(rig.load(text.c_str())) << rig.log();
    // The sub-program leaves the table size 8 on the shared stack, and the outer "3 +" makes it 11
    // for each sample.
    EXPECT_EQ(rig.render(4), std::vector<float>(4, 11.0f));

    sp_ftbl* ft = nullptr;
    // The failed search below writes to the log itself, so the log is emptied first to compare
    // that one message.
    rig.clearMessages();
    EXPECT_EQ(quillvm_ftmap_search(rig.vm(), "inner", &ft), QUILL_NOT_OK);
    EXPECT_EQ(rig.log(), "Could not find an ftable match for inner.\n");

    QuillRig outside;
    // The drop removes the size that the sub-program leaves, and the lookup of its table then
    // fails while parsing.
    const std::string lookup = "'" + file + "' render drop 'inner' tblsize";
    EXPECT_EQ(outside.parse(lookup.c_str()), QUILL_NOT_OK);
}

TEST(QuillLoadWords, GenEvalAndGenQuillFillATableByRunningAProgram) {
    QuillRig rig;
    // A generator file that cannot be opened is not an error of the word: the table stays
    // zero-filled under its name and the program goes on to the 7.
    ASSERT_TRUE(rig.load("'ones' 4 '1' gen_eval 'empty' 3 '' gen_eval"
                         " 'missing' 2 '/nonexistent/g.quill' gen_quill 7"))
        << rig.log();
    EXPECT_EQ(rig.log(), "There was a problem opening the file /nonexistent/g.quill\n");
    const struct {
        const char* name;
        std::vector<float> values;
    } tables[] = {{"ones", {1, 1, 1, 1}}, {"empty", {0, 0, 0}}, {"missing", {0, 0}}};
    for (const auto& t : tables) {
        sp_ftbl* ft = nullptr;
        ASSERT_EQ(quillvm_ftmap_search(rig.vm(), t.name, &ft), QUILL_OK) << t.name;
        // The size is asserted before the points are read, so the range below stays inside the
        // table.
        ASSERT_EQ(ft->size, t.values.size());
        EXPECT_EQ(std::vector<float>(ft->table, ft->table + ft->size), t.values) << t.name;
    }
    EXPECT_EQ(rig.sample(), 7.0f);

    // A program leaving nothing: one message, then zeros.
    QuillRig empty;
    ASSERT_TRUE(empty.load("'z' 4 '' gen_eval 'z' tblsize"));
    // Four points are filled but the message appears once, so the sub-program is not run again for
    // the remaining points after it fails.
    EXPECT_EQ(empty.err(), "Stack is empty.\n");
    sp_ftbl* ft = nullptr;
    ASSERT_EQ(quillvm_ftmap_search(empty.vm(), "z", &ft), QUILL_OK);
    EXPECT_EQ(std::vector<float>(ft->table, ft->table + 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(empty.sample(), 4.0f);

    QuillTempDir dir;
    const std::string file = dir.write("g.quill", "0.25\n");
    QuillRig fromFile;
    const std::string text = "'q' 3 '" + file + "' gen_quill";
    ASSERT_TRUE(fromFile.load(text.c_str()));
    ASSERT_EQ(quillvm_ftmap_search(fromFile.vm(), "q", &ft), QUILL_OK);
    EXPECT_EQ(std::vector<float>(ft->table, ft->table + 3), std::vector<float>(3, 0.25f));
}

TEST(QuillLoadWords, WritecodeWritesTheListBeingRun) {
    QuillTempDir dir;
    const std::string out = dir.path("out.quill");
    QuillRig rig;
    const std::string text = "440 0.5 sine '" + out + "' writecode";
    ASSERT_TRUE(rig.load(text.c_str()));
    // The list written is complete, with the file name and writecode itself in it and a space
    // after every item.
    EXPECT_EQ(readAll(out), "440 0.5 sine '" + out + "' writecode ");

    // During a recompile the running program is what gets written.
    const std::string next = "1 '" + out + "' writecode";
    // The first output is removed so that the comparison after the recompile cannot pass on the
    // old file.
    std::remove(out.c_str());
    quillvm_recompile_string_v2(rig.vm(), next.c_str(), nullptr, nullptr);
    EXPECT_EQ(readAll(out), "440 0.5 sine '" + out + "' writecode ");
    // The new program has taken over by now, although the file it wrote holds the text of the old
    // one.
    EXPECT_EQ(rig.sample(), 1.0f);
}

TEST(QuillLoadWords, LoadersRegisterLibraryFunctionsAndFeCallsThem) {
    const std::string lib = KX_QUILL_TEST_PLUGIN;
    // fl takes a name and a library, fli also an index that selects the function. The value 3
    // becomes 4 through inc and 8 through dbl; each cnt then adds 1 at the first sample and 2 at
    // the second. One count shared by both call sites would add 3 and then 7.
    const std::string text = "'inc' '" + lib + "' fl 'dbl' 0 '" + lib + "' fli 'cnt' 1 '" + lib +
                             "' fli 3 'inc' fe 'dbl' f 'cnt' fe 'cnt' fe + + 'inc' fc 'dbl' fc 'cnt' fc";
    QuillRig rig;
    ASSERT_TRUE(rig.load(text.c_str())) << rig.log();
    // Each occurrence of the counter keeps its own count.
    EXPECT_EQ(rig.sample(), 8.0f + 2.0f);
    EXPECT_EQ(rig.sample(), 8.0f + 4.0f);
    EXPECT_EQ(rig.log(), "");

    QuillRig none;
    EXPECT_EQ(none.parse("'x' fe"), QUILL_NOT_OK);
    EXPECT_EQ(none.log(), "Could not find an ftable match for x.\nfe returned an error.\n");
    QuillRig bad;
    const std::string noIndex = "'m' 7 '" + lib + "' fli";
    EXPECT_EQ(bad.parse(noIndex.c_str()), QUILL_NOT_OK);
    EXPECT_EQ(bad.log(), "fli: could not load\nfli returned an error.\n");
    QuillRig args;
    EXPECT_EQ(args.parse("'m' fl"), QUILL_NOT_OK);
    EXPECT_EQ(args.log(), "Not enough arguments for fload\nfl returned an error.\n");
}

TEST(QuillLoadWords, LibraryPathsAreTakenAsWrittenOrFromThePluginFolder) {
    const std::string lib = KX_QUILL_TEST_PLUGIN;
    // The path is split at its last slash, so that the folder can go into the environment variable
    // and the bare file name into the program.
    const std::string folder = lib.substr(0, lib.rfind('/'));
    const std::string base = lib.substr(lib.rfind('/') + 1);
    ScopedEnv env("QUILL_PLUGIN_PATH", folder);
    {
        QuillRig rig;
        const std::string text = "'inc' '" + base + "' fl 1 'inc' fe 'inc' fc";
        ASSERT_TRUE(rig.load(text.c_str())) << rig.log();
        EXPECT_EQ(rig.sample(), 2.0f);
    }
    {
        // A name starting with '.' is opened as written, relative to the working folder (one
        // without the library, whatever folder the test runs from).
        QuillTempDir elsewhere;
        // The working folder belongs to the whole process, so it is put back at the end of this
        // block. The checks in between are EXPECT and not ASSERT, since a failed ASSERT would
        // return before that happens.
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(elsewhere.path("."));
        QuillRig rig;
        const std::string text = "'inc' './" + base + "' fl";
        EXPECT_EQ(rig.parse(text.c_str()), QUILL_NOT_OK);
        EXPECT_EQ(rig.log(), "Error loading inc: ./" + base + ": No such file or directory\nfl returned an error.\n");
        std::filesystem::current_path(previous);
    }
    {
        QuillRig rig;
        // The 500 bytes alone would fit into 511. The plugin folder and the slash in front of them
        // count as well and take the path over the limit.
        const std::string longName(500, 'a');
        const std::string text = "'inc' '" + longName + "' fl";
        EXPECT_EQ(rig.parse(text.c_str()), QUILL_NOT_OK);
        EXPECT_EQ(rig.log(), "Error loading inc: path longer than 511 bytes\nfl returned an error.\n");
    }
    ::unsetenv("QUILL_PLUGIN_PATH");
    {
        // Without the folder a bare name is not searched for in the system's library folders.
        QuillRig rig;
        EXPECT_EQ(rig.parse("'c' 'libc.so.6' fl"), QUILL_NOT_OK);
        // The message shows "./" put before the bare name. The system loader searches its library
        // folders only for names without a slash, so the prefix is what keeps libc.so.6 from being
        // found.
        EXPECT_EQ(rig.log(), "Error loading c: ./libc.so.6: No such file or directory\nfl returned an error.\n");
    }
}

/// A host function counting its calls per mode in its user data.
struct HostCalls {
    // The array is indexed by the machine's mode, so the mode constants must stay within 0 to 3.
    int modes[4] = {0, 0, 0, 0};
};

int hostFunction(quillvm_data* vm, quill_value_stack* s, void** ud) {
    static_cast<HostCalls*>(*ud)->modes[vm->mode]++;
    // A value is pushed at compute alone. Nothing follows the call in the test's program, so the
    // stack needs no placeholder at create or init.
    if (vm->mode == QUILL_COMPUTE) quill_stack_push_float(s, 0.5f);
    return QUILL_OK;
}

TEST(QuillLoadWords, HostFunctionsSeeEveryModeWithTheirUserData) {
    // The counts are declared outside the block because the destroy call arrives when the rig goes
    // out of scope, and it still writes to them.
    HostCalls calls;
    {
        QuillRig rig;
        ASSERT_EQ(quillvm_ftmap_add_function(rig.vm(), "host", hostFunction, &calls), QUILL_OK);
        ASSERT_TRUE(rig.load("'host' fe"));
        EXPECT_EQ(rig.sample(), 0.5f);
        EXPECT_EQ(rig.sample(), 0.5f);
    }
    // Loading makes one create and one init call, and the two samples make two compute calls.
    EXPECT_EQ(calls.modes[QUILL_CREATE], 1);
    EXPECT_EQ(calls.modes[QUILL_INIT], 1);
    EXPECT_EQ(calls.modes[QUILL_COMPUTE], 2);
    EXPECT_EQ(calls.modes[QUILL_DESTROY], 1);
}

} // namespace
