// A runtime's set-up, passes over a program, the value stack's limits, writing a program back
// and hot recompiles.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Native/Quill/quill_words.h"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

// Parsing and init each leave their two values on the stack, so rendering starts at position 4 and
// each sample adds two and takes one. Sample 27 starts at 30 and still fits. Sample 28 starts at
// 31, so pushing 1 fills the stack and pushing 2 is refused, which makes firstSilent 27.
TEST(QuillRuntime, StackOverflowPrintsOnceAndSilencesTheProgramUntilAReset) {
    QuillRig rig;
    // One value more per sample than the host pops.
    ASSERT_TRUE(rig.load("1 2"));
    const std::vector<float> out = rig.render(40);
    // Only the change from 2 to 0 is looked for, and the bounds below leave slack for what the
    // passes before rendering leave on the stack.
    size_t firstSilent = 0;
    while (firstSilent < out.size() && out[firstSilent] == 2.0f) ++firstSilent;
    EXPECT_GT(firstSilent, 20u);
    EXPECT_LT(firstSilent, 32u);
    for (size_t i = firstSilent; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(rig.err(), "Stack limit of 32 reached, cannot push float value.\n");
    EXPECT_EQ(rig.stack()->pos, 32);

    // The error stays set until the stack is initialised, which also empties it. The next pass
    // then has room for both values.
    quill_stack_init(rig.stack());
    EXPECT_EQ(rig.sample(), 2.0f);

    QuillRig direct;
    quill_value_stack* s = direct.stack();
    for (int i = 0; i < 32; ++i) EXPECT_EQ(quill_stack_push_float(s, static_cast<float>(i)), QUILL_OK);
    const char* text = "x";
    // The 32 floats fill every slot, so this push fails and sets the error flag. From then on even
    // a pop is refused: it gives 0 instead of 31 and the position stays at 32.
    EXPECT_EQ(quill_stack_push_string(s, &text), QUILL_NOT_OK);
    EXPECT_EQ(s->error, 1u);
    EXPECT_EQ(quill_stack_pop_float(s), 0.0f);
    EXPECT_EQ(s->pos, 32);
}

// An empty text parses successfully but pushes nothing. The first pop sets the stack's error, and
// the other 15 pops return 0 without a further message.
TEST(QuillRuntime, EmptyProgramReportsOnceAndGivesZeros) {
    QuillRig rig;
    ASSERT_TRUE(rig.load(""));
    const std::vector<float> out = rig.render(16);
    for (float x : out) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(rig.err(), "Stack is empty.\n");
}

TEST(QuillRuntime, PopOfTheWrongKindIsReportedAndRefusesFromThenOn) {
    QuillRig rig;
    quill_value_stack* s = rig.stack();
    const char* text = "x";
    quill_stack_push_float(s, 1);
    // A pop of the wrong kind leaves the float where it was, so the position is still 1.
    EXPECT_EQ(quill_stack_pop_string(s), nullptr);
    EXPECT_EQ(s->pos, 1);
    quill_stack_push_string(s, &text);
    EXPECT_EQ(s->pos, 1) << "refused after the error";
    // Without this reset the string push would be refused and the second message would never be
    // produced.
    quill_stack_init(s);
    quill_stack_push_string(s, &text);
    EXPECT_EQ(quill_stack_pop_float(s), 0.0f);
    EXPECT_EQ(rig.err(), "Value is not a string.\nValue is not a float.\n");
}

TEST(QuillRuntime, StringConstantsAreOnTheStackInCreateAndInitOnly) {
    QuillRig rig;
    ASSERT_EQ(rig.parse("_abc 1"), QUILL_OK);
    // Nothing pops between the passes, so their values pile up: 2 after parsing, 4 after init and
    // 5 after compute.
    EXPECT_EQ(rig.stack()->pos, 2);
    rig.init();
    ASSERT_EQ(rig.stack()->pos, 4);
    // Slots 0 and 1 hold what parsing pushed, so slot 2 is the first value of the init pass.
    EXPECT_EQ(rig.stack()->stack[2].type, QUILL_STRING);
    quillvm_compute(rig.vm(), QUILL_COMPUTE);
    // The compute pass adds one value, the float; the string constant pushes nothing here.
    ASSERT_EQ(rig.stack()->pos, 5);
    EXPECT_EQ(rig.stack()->stack[4].type, QUILL_FLOAT);
}

TEST(QuillRuntime, WriteBackMatchesTheProgramItemByItem) {
    QuillRig rig;
    ASSERT_EQ(rig.parse("'x' 0.5 varset 440 0.5 max"), QUILL_OK);
    // Strings come back in quotes and each item is followed by a space, the last one included.
    EXPECT_EQ(quilltest::writeCode(rig.vm(), rig.vm()->pipes), "'x' 0.5 varset 440 0.5 max ");
    QuillRig empty;
    EXPECT_EQ(quilltest::writeCode(empty.vm(), empty.vm()->pipes), "");
}

// Counts the passes the word "pos" receives, per mode.
int posCalls[4];
// Stands in for the word "pos". It counts the pass and then calls the real word, so the program's
// values do not change. The mode is checked first because it indexes a four-element array.
int countingPos(quill_value_stack* stack, void* ud) {
    const int mode = static_cast<quillvm_data*>(ud)->mode;
    if (mode >= 0 && mode < 4) ++posCalls[mode];
    return quill_pos(stack, ud);
}

// Passed to a recompile as its callback, it registers a table of size 7 under "host". The new
// program can then find a table that it did not make itself.
void addTable(quillvm_data* vm, void*) {
    sp_ftbl* ft = nullptr;
    sp_ftbl_create(vm->sp, &ft, 7);
    quillvm_ftmap_add(vm, "host", ft);
}

TEST(QuillRuntime, ARecompileThatFailsLeavesTheRunningProgramAsItWas) {
    QuillRig rig;
    const int rate = rig.sp()->sampleRate;
    // Element 2 of the table is set to 7 and read back, so each sample is 7 plus the time in
    // seconds. Both the table's content and the state of "pos" show in the output.
    ASSERT_TRUE(rig.load("_t 4 zeros 7 2 _t tset 2 _t tget pos +"));
    std::vector<float> before = rig.render(3);
    EXPECT_EQ(before, (std::vector<float>{7, 7 + 1.0f / rate, 7 + 2.0f / rate}));

    rig.sp()->position = 99;
    // The new text makes its own table "t" before it fails at the unknown word, so the running
    // program's table of the same name must survive that.
    quillvm_recompile_string_v2(rig.vm(), "_t 4 zeros 1 nothing", nullptr, nullptr);
    EXPECT_NE(rig.log().find("Did not recompile...\n"), std::string::npos);
    EXPECT_EQ(rig.sp()->position, 0u);
    EXPECT_EQ(rig.stack()->pos, 0) << "the failed swap resets the stack";
    const std::vector<float> after = rig.render(3);
    // The time goes on from the fourth sample although the context's position is back at 0, so
    // "pos" does not take its time from that field.
    EXPECT_EQ(after, (std::vector<float>{7 + 3.0f / rate, 7 + 4.0f / rate, 7 + 5.0f / rate}));
}

TEST(QuillRuntime, AGoodRecompileDestroysTheOldProgramOnceAndInitialisesTheNewOnce) {
    QuillRig rig;
    // The function is swapped before the parse so that the create pass is counted too.
    rig.vm()->quill.flist[QUILL_I_pos].func = countingPos;
    // The counters are global and would otherwise keep counts from an earlier run of this test.
    for (int& n : posCalls) n = 0;
    ASSERT_TRUE(rig.load("_t 4 zeros pos pos +"));
    rig.render(2);
    EXPECT_EQ(posCalls[QUILL_CREATE], 2);
    EXPECT_EQ(posCalls[QUILL_INIT], 2);
    // Two occurrences of the word over two samples make four calls.
    EXPECT_EQ(posCalls[QUILL_COMPUTE], 4);

    rig.sp()->position = 1234;
    quillvm_recompile_string_v2(rig.vm(), "_host tblsize pos +", nullptr, addTable);
    EXPECT_EQ(rig.log(), "");
    // Both old occurrences are destroyed once. The new text holds one "pos", which takes create
    // and init from 2 to 3.
    EXPECT_EQ(posCalls[QUILL_DESTROY], 2);
    EXPECT_EQ(posCalls[QUILL_CREATE], 3);
    EXPECT_EQ(posCalls[QUILL_INIT], 3);
    EXPECT_EQ(rig.sp()->position, 0u);
    EXPECT_EQ(rig.vm()->current_pipe, 1);
    EXPECT_EQ(rig.sample(), 7.0f) << "the table the callback registered is found";

    // The old program's table went with its map.
    quillvm_recompile_string_v2(rig.vm(), "_t tblsize", nullptr, nullptr);
    EXPECT_NE(rig.log().find("Could not find an ftable match for t.\n"), std::string::npos);
    EXPECT_EQ(rig.vm()->current_pipe, 1) << "the failed recompile leaves the running side";
    EXPECT_EQ(posCalls[QUILL_DESTROY], 2);
    EXPECT_FLOAT_EQ(rig.sample(), 7.0f + 1.0f / rig.sp()->sampleRate);
}

TEST(QuillRuntime, VariablesStartAgainAfterARecompile) {
    const char* counter = "_v var _v get 1 + _v set _v get";
    QuillRig rig;
    // The init pass counts once too.
    ASSERT_TRUE(rig.load(counter));
    // The variable starts at 0 and init raises it to 1, so the first sample gives 2. A count
    // carried over a recompile would go on above 4 instead.
    EXPECT_EQ(rig.render(3), (std::vector<float>{2, 3, 4}));
    quillvm_recompile_string_v2(rig.vm(), counter, nullptr, nullptr);
    EXPECT_EQ(rig.render(2), (std::vector<float>{2, 3}));
    quillvm_recompile_string_v2(rig.vm(), counter, nullptr, nullptr);
    EXPECT_EQ(rig.render(1), (std::vector<float>{2}));
}

TEST(QuillRuntime, InitMakesAnEmptyRuntimeOfAnyMemoryAndTheWordsAreRegisteredAfter) {
    // Memory that held something else: whatever a later call reads, init sets.
    auto vm = std::make_unique_for_overwrite<quillvm_data>();
    // A non-zero pattern makes a field that init forgets stand out, where zeroed memory could hide
    // it.
    std::memset(static_cast<void*>(vm.get()), 0xA5, sizeof(quillvm_data));
    ASSERT_EQ(quillvm_init(vm.get()), QUILL_OK);
    ASSERT_EQ(vm->sp, nullptr);
    ASSERT_EQ(vm->quill.nfunc, 0u);
    ASSERT_EQ(vm->quill.flist, nullptr);
    for (const quill_dict_bucket& bucket : vm->quill.dict.bucket) ASSERT_EQ(bucket.count, 0u);
    for (const quillvm_ftentry* map : {vm->ft1, vm->ft2}) {
        for (int i = 0; i < QUILL_BUCKETS; ++i) ASSERT_EQ(map[i].nftbl, 0u) << i;
    }

    // Without the built-in words a number compiles and a word is not found.
    std::string messages;
    quillvm_set_log(
        vm.get(), [](void* ud, int, const char* text) { static_cast<std::string*>(ud)->append(text); }, &messages);
    EXPECT_EQ(quillvm_parse_string(vm.get(), "440 "), QUILL_OK);
    EXPECT_EQ(quillvm_parse_string(vm.get(), "1 + "), QUILL_NOT_OK);
    EXPECT_EQ(messages, "Could not find function called '+'.\n+ returned an error.\n");

    // Registered afterwards, once (a second call changes nothing), the words compile.
    ASSERT_EQ(quillvm_register(vm.get()), QUILL_OK);
    const quill_word_entry* const words = vm->quill.flist;
    ASSERT_EQ(quillvm_register(vm.get()), QUILL_OK);
    EXPECT_EQ(vm->quill.flist, words);
    EXPECT_EQ(vm->quill.nfunc, static_cast<uint32_t>(QUILL_NWORDS));
    // Empties the stack and clears its error, whatever the two earlier parses left there.
    quill_stack_init(&vm->quill.stack);
    EXPECT_EQ(quillvm_parse_string(vm.get(), "2 3 + "), QUILL_OK);
    // Parses add to the same pipe list. The 440 and the 1 stay, while the "+" that failed left no
    // item.
    EXPECT_EQ(quilltest::writeCode(vm.get(), vm->pipes), "440 1 2 3 + ");
    quillvm_clean(vm.get());
}

TEST(QuillRuntime, MessagesGoToTheHostsWriterAndNotToStandardError) {
    QuillRig rig;
    testing::internal::CaptureStderr();
    rig.parse("nothing");
    rig.sample();
    const std::string direct = testing::internal::GetCapturedStderr();
    EXPECT_EQ(direct, "");
    // The cause goes to the error stream and the follow-up line to the log. The sample taken after
    // the failed parse adds no "Stack is empty." message.
    EXPECT_EQ(rig.err(), "Could not find function called 'nothing'.\n");
    EXPECT_EQ(rig.log(), "nothing returned an error.\n");
}

} // namespace
