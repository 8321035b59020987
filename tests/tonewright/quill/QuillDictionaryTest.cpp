// The word dictionary, the registration order, the argument check and the table map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

// The built-in words in registration order, as a program names them.
const char* const kRegistered[] = {
    "*", "+", "-", "/", "[", "]", "&", "|", "^", "<<",
    ">>", "%", "abs", "adsr", "allpass", "atone", "autowah", "add", "ampdb", "bal",
    "biscale", "bitcrush", "blsaw", "blsquare", "bltriangle", "bpm2dur", "bpm2rate", "branch", "brown", "butbp",
    "butbr", "buthp", "butlp", "cf", "changed", "clip", "clock", "comb", "conv", "count",
    "crossfade", "dcblk", "delay", "diode", "dist", "div", "dmetro", "drip", "drop", "dtrig",
    "dup", "dup2", "dur", "durs", "dust", "eq", "eqfil", "eval", "expon", "f",
    "fl", "fli", "fc", "fe", "floor", "fm", "fof", "fog", "fosc", "frac",
    "ftsum", "gbuzz", "gen_eval", "gen_line", "gen_padsynth", "gen_sine", "gen_rand", "gen_composite", "gen_sinesum",
    "gen_quill",
    "gen_vals", "get", "gt", "hilbert", "in", "incr", "inv", "jcrev", "jitter", "limit",
    "line", "load", "sdelay", "slice", "slist", "sqrt", "log", "log10", "lpf18", "lt",
    "max", "maygate", "maytrig", "metro", "mincer", "min", "mix", "mode", "moogladder", "mtof",
    "mul", "ne", "noise", "nsmp", "osc", "oscmorph4", "oscmorph2", "p", "palias", "pan",
    "panst", "pareq", "paulstretch", "pdhalf", "peaklim", "phaser", "phasor", "pinknoise", "pluck", "port",
    "pos", "posc3", "print", "prop", "pset", "pshift", "ptrack", "rand", "randh", "randi",
    "ref", "render", "reson", "reverse", "revsc", "rms", "rot", "round", "rpt", "rspline",
    "samphold", "saturator", "saw", "say", "scale", "scrambler", "set", "setdurs", "sget", "sine",
    "smoothdelay", "slick", "square", "sr", "srand", "sub", "streson", "swap", "switch", "tabread",
    "tadsr", "talias", "tbldur", "tblrec", "tblsize", "tdiv", "tenv", "tenv2", "tenvx", "tgate",
    "tget", "thresh", "timer", "tin", "tick", "tog", "tone", "tphasor", "tport", "tprop",
    "trand", "triangle", "tri", "tseq", "tseg", "tset", "var", "varset", "vdelay", "voc",
    "waveset", "writecode", "wpkorg35", "zeros", "zitarev", "zrev",
};

TEST(QuillDictionary, EveryNameIsRegisteredAtItsPosition) {
    QuillRig rig;
    // The count is an assertion because the loop below indexes flist up to 205 and must not run on
    // a shorter list.
    ASSERT_EQ(rig.vm()->quill.nfunc, 206u);
    static_assert(sizeof kRegistered / sizeof kRegistered[0] == 206);
    for (uint32_t i = 0; i < 206; ++i) {
        // 9999 lies outside the 206 positions, so a search that leaves the index unwritten cannot
        // pass the comparison below by chance.
        uint32_t index = 9999;
        EXPECT_EQ(quill_search(&rig.vm()->quill.dict, kRegistered[i], &index), QUILL_OK) << kRegistered[i];
        EXPECT_EQ(index, i) << kRegistered[i];
        EXPECT_STREQ(rig.vm()->quill.flist[i].name, kRegistered[i]);
    }
    uint32_t index = 0;
    EXPECT_EQ(quill_search(&rig.vm()->quill.dict, "", &index), QUILL_NOT_OK);
    // "adds" extends the registered word "add", so a lookup that matched on a prefix would be
    // caught here.
    EXPECT_EQ(quill_search(&rig.vm()->quill.dict, "adds", &index), QUILL_NOT_OK);
}

TEST(QuillDictionary, HashFollowsTheSignedByteRecurrence) {
    // The recurrence computed here: h = ((h * 33) ^ sign-extended byte) mod (2^31 - 1), from 5381.
    auto reference = [](const std::string& text) {
        uint32_t h = 5381;
        // The product wraps at 32 bits before the xor and the modulus. Going through signed char
        // makes the byte 0xe9 enter as 0xffffffe9 even on a platform where plain char is unsigned.
        for (char c : text) h = ((h * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)))) % 2147483647u;
        // The last step picks one of 256 buckets. The start value alone gives 5, since 5381 = 21 *
        // 256 + 5.
        return h % 256u;
    };
    EXPECT_EQ(quill_hash(""), 5u);
    // The text with two 0xe9 bytes is the one that tells sign extension from zero extension; the
    // ASCII texts hash the same either way.
    for (const std::string text : {"+", "add", "osc", "a long name with spaces", "\xe9t\xe9", "gen_padsynth"}) {
        EXPECT_EQ(quill_hash(text.c_str()), reference(text)) << text;
    }
}

TEST(QuillDictionary, AliasesShareOneFunctionAndWriteBackNamesTheRecordedType) {
    QuillRig rig;
    const quill_word_entry* words = rig.vm()->quill.flist;
    // The numbers are positions in kRegistered, so a word inserted there shifts the pairs after
    // it.
    EXPECT_EQ(words[1].func, words[17].func);     // + add
    EXPECT_EQ(words[0].func, words[110].func);    // * mul
    EXPECT_EQ(words[2].func, words[165].func);    // - sub
    EXPECT_EQ(words[3].func, words[45].func);     // / div
    EXPECT_EQ(words[24].func, words[191].func);   // bltriangle triangle
    EXPECT_EQ(words[192].func, words[191].func);  // tri triangle
    EXPECT_EQ(words[33].func, words[40].func);    // cf crossfade
    EXPECT_EQ(words[22].func, words[152].func);   // blsaw saw

    ASSERT_EQ(rig.parse("1 2 + 1 2 add 3 4 mul 3 4 sub 3 4 div"), QUILL_OK);
    // The type keeps no trace of the spelling used: "add" comes back as "+" and "mul" as "*", with
    // a space after each item, the last one included.
    EXPECT_EQ(quilltest::writeCode(rig.vm(), rig.vm()->pipes), "1 2 + 1 2 + 3 4 * 3 4 - 3 4 / ");

    quillvm_pipe_list list;
    plumbing_init(&list);
    // New ugens are appended to the list that tmp points to. It is swapped for the local list here
    // and put back before that list is destroyed, so the machine is not left with a dangling
    // pointer.
    quillvm_pipe_list* kept = rig.vm()->tmp;
    rig.vm()->tmp = &list;
    // The type numbers lie 2 above the positions of the names written back: 193 gives "triangle"
    // at 191, and 42 gives "crossfade" at 40.
    quillvm_add_ugen(rig.vm(), 193, nullptr);
    quillvm_add_ugen(rig.vm(), 42, nullptr);
    rig.vm()->tmp = kept;
    EXPECT_EQ(quilltest::writeCode(rig.vm(), &list), "triangle crossfade ");
    plumbing_destroy(&list);
}

TEST(QuillDictionary, AMissingWordReportsOnStandardErrorThenTheLogAndStopsTheParse) {
    QuillRig rig;
    EXPECT_EQ(rig.parse("1 x 2"), QUILL_NOT_OK);
    EXPECT_EQ(rig.both(), "E:Could not find function called 'x'.\nL:x returned an error.\n");
    // The one pipe is the constant 1. The unknown word adds none, and the 2 after it is not
    // reached.
    EXPECT_EQ(rig.vm()->pipes->npipes, 1u);
    EXPECT_NE(rig.stack()->error, 0u);
}

TEST(QuillDictionary, ArgumentCheckComparesDeepestFirstAndFailsSilently) {
    QuillRig rig;
    quill_value_stack* s = rig.stack();
    const char* text = "t";
    struct Case {
        bool stringOnTop;
        const char* signature;
        int status;
    };
    // A signature lines up with the top of the stack and is read from its deepest value: "fs"
    // wants a float under a string, and "s" looks at the top value alone although two are present.
    // "?" accepts a value of another kind than "s", here a float, and "fff" fails because it asks
    // for three values where there are two.
    const Case cases[] = {
        {true, "fs", QUILL_OK},  {true, "sf", QUILL_NOT_OK}, {false, "sf", QUILL_OK}, {false, "fs", QUILL_NOT_OK},
        {true, "?s", QUILL_OK},  {true, "fff", QUILL_NOT_OK}, {true, "", QUILL_OK},   {true, "s", QUILL_OK},
    };
    for (const Case& c : cases) {
        // A failed check raises the error, which would make the following cases fail too, so the
        // stack is reset for each one.
        quill_stack_init(s);
        if (c.stringOnTop) {
            quill_stack_push_float(s, 1);
            quill_stack_push_string(s, &text);
        } else {
            quill_stack_push_string(s, &text);
            quill_stack_push_float(s, 1);
        }
        EXPECT_EQ(quill_check_args(s, c.signature), c.status) << c.signature << " string on top " << c.stringOnTop;
        EXPECT_EQ(s->error, c.status == QUILL_OK ? 0u : 1u) << c.signature;
        // The check leaves both values in place, whether it passes or fails, so the calling word
        // still has to pop its own arguments.
        EXPECT_EQ(s->pos, 2);
    }
    // A count already raised is set to 1 by no check; a refused stack refuses every check.
    s->error = 3;
    // The same signature passes in the table above, so this refusal comes from the raised error
    // and not from the arguments.
    EXPECT_EQ(quill_check_args(s, ""), QUILL_NOT_OK);
    EXPECT_EQ(s->error, 3u);
    EXPECT_EQ(rig.both(), "");
}

TEST(QuillDictionary, TableMapFindsTheFirstOfTwoDefinitionsAndChecksKinds) {
    QuillRig rig;
    // The second varset does not replace the first binding, so get reads 1 and not 2.
    ASSERT_TRUE(rig.load("_x 1 varset _x 2 varset _x get"));
    EXPECT_EQ(rig.sample(), 1.0f);

    QuillRig table;
    // The name exists but belongs to a variable. The lookup reports the kind, tget adds its own
    // line, and the machine names the word that failed, in that order.
    EXPECT_EQ(table.parse("_x var 0 _x tget"), QUILL_NOT_OK);
    EXPECT_EQ(table.log(),
              "Error: value 'x' is not of type ftable\ntget: could not find table 'x'\ntget returned an error.\n");

    QuillRig missing;
    EXPECT_EQ(missing.parse("0 _nothing tget"), QUILL_NOT_OK);
    EXPECT_EQ(missing.log(),
              "Could not find an ftable match for nothing.\ntget: could not find table 'nothing'\n"
              "tget returned an error.\n");
}

TEST(QuillDictionary, NamesSharingABucketAreBothFound) {
    // Find two names of one bucket by the hash's own recurrence.
    std::vector<std::string> names;
    // With "a0" and the two names found below, three entries share one bucket, so a lookup has to
    // compare names along the chain and not stop at the first entry.
    const uint32_t bucket = quill_hash("a0");
    for (int i = 1; names.size() < 2 && i < 100000; ++i) {
        const std::string name = "a" + std::to_string(i);
        if (quill_hash(name.c_str()) == bucket) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    QuillRig rig;
    const std::string text = "_a0 1 varset _" + names[0] + " 2 varset _" + names[1] + " 3 varset _a0 get _" +
                             names[0] + " get _" + names[1] + " get";
    ASSERT_EQ(rig.parse(text.c_str()), QUILL_OK);
    // Parsing alone is enough here, because get already pushes its value at create. The varset
    // words leave nothing behind, so the stack holds just the three results.
    EXPECT_EQ(rig.stackNumbers(), (std::vector<float>{1, 2, 3}));
}

} // namespace
