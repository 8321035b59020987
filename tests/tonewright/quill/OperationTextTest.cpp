// Operation trees rendered into program text: numbers of each kind, stored sub-expressions and
// their slots, the header line, operators, generator and effect builders in emitted order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Native/Quill/quill.h"
#include "Tonewright/Operations/TWOperation.hpp"

namespace operation_text_test {

using Op = std::shared_ptr<TWOperation>;

/// A fresh literal, so that no slot left by another test shows.
Op fresh(const std::string& text) { return TWOperation::literal(text); }

// Follows one small tree from expression text to program text and back. Asking for the program is
// what assigns slots, so the order of the expectations matters: before it `a` is written in place,
// after it a stored operation is written as a read of its slot.
TEST(OperationText, WorkedExampleRendersItsSevenLines) {
    const Op a = TWOperation::sineWave(2, 100);
    const Op b = a + 440.0;
    const Op c = TWOperation::sineWave(b, 0.5);
    EXPECT_EQ(a->expressionText(), "2 100 sine ");
    // Every operation below the root gets a slot and a line of its own, inputs before their users:
    // `a` fills slot 0, which `b` reads to fill slot 1. The gen_vals table starts with one zero
    // for each slot. The root is written last, without a slot.
    EXPECT_EQ(c->programText(), "\"tw\" \"0 0 \" gen_vals \n"
                                " \n"
                                "2 100 sine  0 \"tw\" tset\n"
                                " \n"
                                "0 \"tw\" tget 440.0 +  1 \"tw\" tset\n"
                                " \n"
                                "1 \"tw\" tget 0.5 sine  \n");
    // Slots stay assigned: a later text refers to them.
    EXPECT_EQ(a->savedLocation, 0);
    EXPECT_EQ(b->savedLocation, 1);
    EXPECT_EQ(c->savedLocation, -1);
    EXPECT_EQ(c->expressionText(), "1 \"tw\" tget 0.5 sine ");
}

TEST(OperationText, HeaderOnlyWhereTheRulesAskForIt) {
    // With no operation as an input there is nothing to store, so the table line is left out and
    // the empty setup leaves just a blank first line.
    EXPECT_EQ(TWOperation::sineWave(440, 1)->programText(), " \n440 1 sine  \n");
    EXPECT_EQ(TWOperation::sineWave(440.0, 0.5)->expressionText(), "440.0 0.5 sine ");
    const auto stereo = TWStereoOperation::make("pan", "", {1, 0});
    // A stereo operation writes the table line even with no slots, hence the empty list of values.
    EXPECT_EQ(stereo->programText(), "\"tw\" \"\" gen_vals \n \n1 0 pan  \n");
}

TEST(OperationText, ALiteralInputIsStoredInItsSlot) {
    auto& registers = TWOperation::parameters();
    ASSERT_EQ(registers.size(), 14u);
    EXPECT_EQ(registers[13]->expressionText(), "(13 p) ");
    const Op program = TWOperation::sineWave(registers[0], 1);
    // A literal gets a slot like any other operation, even when its text is no longer than the
    // read of the slot. The double space is the literal's own trailing space plus the one the line
    // adds.
    EXPECT_EQ(program->programText(), "\"tw\" \"0 \" gen_vals \n \n(0 p)  0 \"tw\" tset\n \n0 \"tw\" tget 1 sine  \n");
}

TEST(OperationText, OneObjectIsStoredOnceAndEqualTextsOnlyFirst) {
    const Op x = fresh("7 ");
    const Op twice = TWOperation::make("+", "", {x, x});
    // Both inputs are the same object, so it is computed once, into slot 0, and read twice.
    EXPECT_EQ(twice->programText(), "\"tw\" \"0 \" gen_vals \n \n7  0 \"tw\" tset\n \n0 \"tw\" tget 0 \"tw\" tget +  \n");

    const Op first = fresh("5 ");
    const Op second = fresh("5 ");
    const Op both = TWOperation::make("-", "", {first, second});
    // Two objects with the same text: only the first is given a slot. The second keeps -1 and is
    // written out as 5 where it is used.
    EXPECT_EQ(both->programText(), "\"tw\" \"0 \" gen_vals \n \n5  0 \"tw\" tset\n \n0 \"tw\" tget 5 -  \n");
    EXPECT_EQ(first->savedLocation, 0);
    EXPECT_EQ(second->savedLocation, -1);
}

TEST(OperationText, NumbersAndStereoInputsAreWrittenInPlace) {
    const auto stereo = TWStereoOperation::make("pan", "", {fresh("3 "), 0});
    const Op sum = TWOperation::make("add", "", {stereo, std::int64_t{2}, 0.25f});
    // The stereo input is not a dependency, and neither is the literal inside it, so a program
    // would give slots to neither.
    EXPECT_TRUE(sum->dependencies.empty());
    EXPECT_TRUE(sum->flattenedDependencies().empty());
    EXPECT_EQ(sum->expressionText(), "3 0 pan  2 0.25 add ");
}

TEST(OperationText, ToStereoOfANoiseDoublesItsText) {
    const auto doubled = TWOperation::whiteNoise(1)->toStereo();
    // The whole text is written twice, one copy for each channel, so the program holds two noise
    // generators rather than one value duplicated.
    EXPECT_EQ(doubled->valueText, "1 noise  1 noise  ");
    EXPECT_TRUE(doubled->inputs.empty());
    const Op mono = fresh("4 ");
    // Compares pointers: a mono operation answers itself, not a copy.
    EXPECT_EQ(mono->toMono(), mono);
    EXPECT_EQ(TWStereoOperation::input()->expressionText(), "((14 p) (15 p))");
}

TEST(OperationText, NumbersAreWrittenSoTheParserReadsThemBack) {
    struct Case {
        double value;
        const char* text;
    };
    // Doubles are written without an exponent, and whole ones end in .0, which sets them apart
    // from the integers below: 440.0 against 440.
    for (const Case& c : {Case{440.0, "440.0"}, Case{0.5, "0.5"}, Case{0.0001, "0.0001"}, Case{1e-05, "0.00001"},
                          Case{-2.5e-7, "-0.00000025"}, Case{1e20, "100000000000000000000.0"}, Case{-3.0, "-3.0"}}) {
        EXPECT_EQ(twNumberText(c.value), c.text);
        // The parser's lexer takes it as one number.
        quillvm_data vm;
        quillvm_init(&vm);
        ASSERT_EQ(quillvm_parse_string(&vm, (std::string(c.text) + " ").c_str()), QUILL_OK) << c.text;
        // One value on the stack shows that the text was not split into several tokens.
        EXPECT_EQ(vm.quill.stack.pos, 1) << c.text;
        // The stack gives floats, so the double is narrowed before the comparison.
        EXPECT_EQ(quill_stack_pop_float(&vm.quill.stack), static_cast<float>(c.value)) << c.text;
        quillvm_clean(&vm);
    }
    EXPECT_EQ(twNumberText(std::int64_t{440}), "440");
    EXPECT_EQ(twNumberText(std::int64_t{-7}), "-7");
    // A float is written with the digits it needs as a float. Widened to a double first, 0.1f
    // would show further digits after 0.1.
    EXPECT_EQ(twNumberText(0.1f), "0.1");
    EXPECT_EQ(twNumberText(1e-5f), "0.00001");
    EXPECT_EQ(twNumberText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(twNumberText(-std::numeric_limits<double>::infinity()), "neg_inf");
    EXPECT_EQ(twNumberText(std::nan("")), "nan");
}

TEST(OperationText, ANonFiniteNumberFailsTheCompileNamingIt) {
    for (const double bad : {std::nan(""), -std::numeric_limits<double>::infinity()}) {
        // Numbers that are not finite are written as the words nan and neg_inf. The parser has to
        // refuse these, so that such a program fails to compile and never runs.
        const std::string text = TWOperation::sineWave(bad, 1)->programText();
        quillvm_data vm;
        quillvm_init(&vm);
        EXPECT_NE(quillvm_parse_string(&vm, text.c_str()), QUILL_OK) << text;
        quillvm_clean(&vm);
    }
}

TEST(OperationText, OperatorsEmitTheirInputsInOrder) {
    const Op x = fresh("9 ");
    const Op twoTimes = 2 * x;
    // A number on the left is wrapped as an operation and takes slot 0. A number on the right, as
    // in y * 2 below, is written in place.
    EXPECT_EQ(twoTimes->programText(), "\"tw\" \"0 0 \" gen_vals \n \n2  0 \"tw\" tset\n \n9  1 \"tw\" tset\n \n"
                                       "0 \"tw\" tget 1 \"tw\" tget *  \n");
    const Op y = fresh("8 ");
    EXPECT_EQ((y * 2)->expressionText(), "8 2 * ");
    // Negation is a subtraction from 0: the stack holds 3 0, swap makes it 0 3, and the minus
    // leaves -3.
    EXPECT_EQ((-TWParameterRef(3))->expressionText(), "3 0 swap - ");

    struct Case {
        std::shared_ptr<TWComputedParameter> op;
        const char* text;
    };
    const auto s = TWStereoOperation::literal("L R ");
    const auto t = TWStereoOperation::literal("l r ");
    const Op m = fresh("m ");
    // The stereo texts work on two stacked channels. With rot bringing the third value to the top,
    // as in Forth, s * 2 goes L R 2 2, then L 2 2R, then 2R 2L, and the last swap restores left
    // before right. Sums and negations of stereo write the operand twice and drop one channel from
    // each copy. The literals are shared by all cases, so no program may be rendered from them
    // here: their texts would turn into slot reads.
    const std::vector<Case> cases{
        {m->plus(1), "m 1 + "},
        {m->offsetBy(1), "m 1 + "},
        {m->minus(1), "m 1 - "},
        {m->scaledBy(1.5), "m 1.5 * "},
        {m->dividedBy(2), "m 2 / "},
        {m->fract(), "m frac "},
        {floor(m), "m floor "},
        {m->midiNoteToFrequency(), "m mtof "},
        {s * 2, "L R  2 dup rot mul rot rot mul swap "},
        {2 * s, "2 L R  rot dup rot mul rot rot mul swap "},
        {s / 2, "L R  2 dup rot swap / rot rot / swap "},
        {-s, "L R  drop L R  swap drop 0 swap - swap 0 swap - swap "},
        {s + t, "L R  drop L R  swap drop l r  drop l r  swap drop rot + rot rot + swap "},
        {s - t, "L R  drop L R  swap drop l r  drop l r  swap drop rot swap - rot rot - swap "},
        {max(m, 3), "m 3 max "},
        {max(3, m), "m 3 max "},
        {min(4.0, m), "m 4.0 min "},
        {min(s, t), "L R  add l r  add min "},
        {max(m, fresh("n ")), "m n max "},
        {max(std::shared_ptr<TWComputedParameter>(m), s), "m L R  add max "},
        {mixer(m, 1, 0.5), "m 1 0.5 1 swap - cf "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op->description(), c.text);
}

TEST(OperationText, GeneratorBuildersEmitTheirInputsInOrder) {
    const Op t = fresh("T ");
    const Op x = fresh("X ");
    struct Case {
        Op op;
        const char* text;
    };
    // Arguments mostly differ from each other so that a swapped pair shows. The emitted order is
    // not always the C++ one: lineSegment takes its end before its duration but writes the
    // duration first, and increment puts its receiver last. The flag of count is inverted, true
    // giving 0 and false 1. The dup in save leaves the value on the stack after pset has used a
    // copy.
    const std::vector<Case> cases{
        {TWOperation::squareWave(440, 1, 0.5), "440 1 0.5 blsquare "},
        {TWOperation::sawtoothWave(1, 2), "1 2 blsaw "},
        {TWOperation::triangleWave(1, 2), "1 2 bltriangle "},
        {TWOperation::fmOscillator(100, 1, 2, 3, 0.5), "100 0.5 1 2 3 fm "},
        {TWOperation::phasor(2, 0.25), "2 0.25 phasor "},
        {TWOperation::pinkNoise(1), "1 pinknoise "},
        {TWOperation::brownianNoise(0.5), "0.5 brown * "},
        {TWOperation::jitter(1, 2, 3), "1 2 3 jitter "},
        {TWOperation::randomNumberPulse(1, 2, 3), "1 2 3 randh "},
        {TWOperation::randomVertexPulse(1, 2, 3), "1 2 3 randi "},
        {TWOperation::metronome(2), "2 metro "},
        {TWOperation::periodicTrigger(0.5), "0.5 dmetro "},
        {TWOperation::lineSegment(t, 1, 3, 2), "T 1 2 3 line "},
        {TWOperation::exponentialSegment(t, 1, 3, 2), "T 1 2 3 expon "},
        {TWOperation::pluckedString(t, 220, 1, 110), "T 220 1 110.0 pluck "},
        {TWOperation::vocalTract(1, 2, 3, 4, 5), "1 2 3 4 5 voc "},
        {x->triggeredWithEnvelope(t, 1, 2, 3), "X T 1 2 3 tenv * "},
        {x->gatedADSREnvelope(t, 1, 2, 3, 4), "X T 1 2 3 4 adsr * "},
        {x->portamento(0.1), "X 0.1 port "},
        {x->count(4, true), "X 4 0 count "},
        {x->count(4, false), "X 4 1 count "},
        {x->increment(t, 1, 0, 9), "T 1 0 9 X incr "},
        {x->scale(-1, 1), "X -1 1 biscale "},
        {x->save(3), "X dup 3 pset "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op->expressionText(), c.text);
}

TEST(OperationText, TableOscillatorsWriteTheirSetupLines) {
    struct Case {
        Op op;
        const char* setup;
        const char* module;
    };
    const std::vector<Case> cases{
        {TWOperation::square(1, 2, 0), "\"square\" 4096 \"0 -1 2047 -1 2048 1 4095 1\" gen_line", "\"square\" osc"},
        {TWOperation::sawtooth(1, 2, 0), "\"sawtooth\" 4096 \"0 -1 4095 1\" gen_line", "\"sawtooth\" osc"},
        {TWOperation::reverseSawtooth(1, 2, 0), "\"revsaw\" 4096 \"0 1 4095 -1\" gen_line", "\"revsaw\" osc"},
        {TWOperation::triangle(1, 2, 0), "\"triangle\" 4096 \"0 -1 2048 1 4096 -1\" gen_line", "\"triangle\" osc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op->setupQuill, c.setup);
        // The setup takes the place of the blank first line, and with no stored inputs no slot
        // table follows it.
        EXPECT_EQ(c.op->programText(), std::string(c.setup) + " \n1 2 0 " + c.module + "  \n");
    }
    // Two of one shape in a program: each writes its own table line.
    const Op pair = TWOperation::square(1, 1, 0) + TWOperation::square(2, 1, 0);
    const std::string text = pair->programText();
    // The first and the last occurrence are at different places, so the line is there at least
    // twice. Were it absent, both searches would answer npos and the check would fail.
    EXPECT_NE(text.find("\"square\" 4096"), text.rfind("\"square\" 4096"));

    const Op morph = TWOperation::morphingOscillator(440, 1, 2);
    EXPECT_EQ(morph->setupQuill, "\"sine\"     4096  gen_sine \n"
                                 " \"square\"   4096 \"0 1 2047 1 2048 -1 4095 -1\" gen_line \n"
                                 " \"sawtooth\" 4096 \"0 -1 4095 1\" gen_line \n"
                                 " \"revsaw\"   4096 \"0 1 4095 -1\" gen_line \n");
    // The index is divided by 3, the highest index among four tables, so 2 becomes two thirds of
    // the way from the first table to the last.
    EXPECT_EQ(morph->expressionText(), "440 1 2 3 / 0 \"sine\" \"square\" \"sawtooth\" \"revsaw\" oscmorph4 ");
}

TEST(OperationText, EffectBuildersEmitTheirInputsInOrder) {
    const Op x = fresh("X ");
    struct Case {
        std::shared_ptr<TWComputedParameter> op;
        const char* text;
    };
    // Several builders reorder their arguments: autoWah(0.5, 0.2) writes 0.2 first, and the delays
    // put the feedback before the time. Some add constants of their own, such as the 100 of
    // autowah. The 5 given to trackedAmplitude does not appear in the text. Costello's reverb and
    // stereoPan write the receiver twice, as their two input channels.
    const std::vector<Case> cases{
        {x->lowPassFilter(1000), "X 1000 tone "},
        {x->highPassFilter(1000), "X 1000 atone "},
        {x->lowPassButterworthFilter(500), "X 500 butlp "},
        {x->highPassButterworthFilter(500), "X 500 buthp "},
        {x->moogLadderFilter(500, 0.5), "X 500 0.5 moogladder "},
        {x->korgLowPassFilter(500, 1, 0.5), "X 500 1 0.5 wpkorg35 "},
        {x->threePoleLowPassFilter(0.1, 500, 0.9), "X 500 0.9 0.1 lpf18 "},
        {x->resonantFilter(500, 100), "X 500 100 reson "},
        {x->modalResonanceFilter(500, 50), "X 500 50 mode "},
        {x->stringResonator(500, 0.9), "X 500 0.9 streson "},
        {x->autoWah(0.5, 0.2), "X 0.2 0.5 100 autowah "},
        {x->delay(0.5, 0.3), "X 0.3 0.5 delay "},
        {x->variableDelay(0.2, 0.3, 1), "X 0.3 0.2 1.0 vdelay "},
        {x->smoothDelay(0.2, 0.3, 1024, 1), "X 0.3 0.2 1.0 1024 smoothdelay "},
        {x->reverberateWithChowning(), "X jcrev "},
        {x->reverberateWithCombFilter(1, 0.1), "X 1 0.1 comb "},
        {x->reverberateWithFlatFrequencyResponse(1, 0.1), "X 1 0.1 allpass "},
        {x->reverberateWithCostello(0.6, 4000), "X  X   0.6 4000 revsc "},
        {x->distort(1, 1, 0, 0), "X 1 1 0 0 dist "},
        {x->clip(0.9), "X 0.9 clip "},
        {x->bitCrush(8, 8000), "X 8 8000 bitcrush "},
        {x->pitchShift(7), "X 7 1000 100 pshift "},
        {x->trackedAmplitude(5), "X rms "},
        {x->pan(-1), "X -1 pan "},
        {x->stereoPan(0), "X  X   0 panst "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op->description(), c.text);

    const Op blocked = TWOperation::leftInput()->dcBlock();
    // Has to come before programText(), which gives the input a slot and would change this text
    // into a read of it.
    EXPECT_EQ(blocked->expressionText(), "(14 p) dcblk ");
    const std::string program = blocked->programText();
    // Looks at the last line only: `0 "tw" tget dcblk`, two spaces and the line end make exactly
    // 20 characters.
    EXPECT_EQ(program.substr(program.size() - 20), "0 \"tw\" tget dcblk  \n");

    // A stereo receiver of a one-channel builder is summed first and stored.
    const auto s = TWStereoOperation::literal("L R ");
    // The filter takes one channel, so L and R are added into slot 0 and the filter reads the sum
    // from there.
    EXPECT_EQ(s->lowPassFilter(100)->programText(),
              "\"tw\" \"0 \" gen_vals \n \nL R  add  0 \"tw\" tset\n \n0 \"tw\" tget 100 tone  \n");
}

} // namespace operation_text_test
