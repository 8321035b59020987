// The module words: the shared recipe (stack order, init-only inputs, table lookups, two
// outputs, argument failures) and the oscillator, noise, filter, delay, reverb and dynamics words,
// each checked against its formula.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <string>
#include <vector>

#include "Tonewright/Native/DSP/sp_voc.h"
#include "Tonewright/Native/Quill/quill_words.h"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

constexpr double kTwoPi = 6.283185307179586;

/// The stack after one compute pass that starts from an empty stack.
std::vector<float> stackAfterCompute(QuillRig& rig) {
    quill_stack_init(rig.stack());
    {
        kxtest::RenderThread scope;
        quillvm_compute(rig.vm(), QUILL_COMPUTE);
    }
    return rig.stackNumbers();
}

/// n samples of a program's top value; fails the test when the program does not parse.
std::vector<float> renderProgram(const std::string& text, int n, int rate = 44100) {
    QuillRig rig(rate);
    EXPECT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
    EXPECT_EQ(rig.stack()->error, 0u) << text << "\n" << rig.log();
    return rig.render(n);
}

/// n compute passes keeping the whole stack of each (two-output words).
std::vector<std::vector<float>> renderStacks(QuillRig& rig, int n) {
    std::vector<std::vector<float>> out;
    for (int i = 0; i < n; ++i) out.push_back(stackAfterCompute(rig));
    return out;
}

TEST(QuillModuleRecipe, ArgumentsLookupsAndFailuresFollowEachRow) {
    struct Case {
        const char* text;
        bool parses;
        const char* message; // a part of the log
        uint32_t errorsAfterParse;
        uint32_t errorsAfterInit;
        std::vector<float> stackAfterInit;
    };
    const Case cases[] = {
        // A table made earlier in the text is found at create; one made later is not.
        {"_s 4096 gen_sine 440 0.5 0 _s osc", true, "", 0, 0, {0}},
        {"440 0.5 0 _s osc _s 4096 gen_sine", false,
         "Could not find an ftable match for s.\nosc returned an error.\n", 2, 2, {}},
        {"440 0.5 0 osc", false, "Invalid arguments for osc.\n", 3, 3, {}},
        // fosc leaves the error flag to the parser; posc3 raises it itself.
        {"440 0.5 1 1 1 _x fosc", false, "fosc: could not find ftable x\nfosc returned an error.\n", 1, 1, {}},
        {"440 0.5 _x posc3", false, "Could not find an ftable match for x.\nposc3 returned an error.\n", 2, 2, {}},
        // oscmorph4 finds the first two names and fails at the third.
        {"_a 1024 gen_sine _b 1024 gen_sine 440 0.5 0 0 _a _b _c _d oscmorph4", false,
         "Could not find an ftable match for c.\noscmorph4 returned an error.\n", 2, 2, {}},
        {"440 0.5 0 oscmorph4", false, "Not enough arguments for oscmorph\n", 3, 3, {}},
        {"440 0.5 0 oscmorph2", false, "Oscmorph2: not enough arguments\n", 3, 3, {}},
        // Tables looked up at init: the parse succeeds, the init fails.
        {"0 256 _x conv", true, "Could not find an ftable match for x.\n", 0, 1, {}},
        {"0 1 1 1024 _x mincer", true, "Could not find an ftable match for x.\n", 0, 1, {}},
        {"_w 1024 gen_sine 0.5 100 500 0 50 0.003 0.0007 0.02 0 20 _w _x fof", true,
         "Could not find an ftable match for x.\n", 0, 1, {}},
        {"_w 1024 gen_sine 0.5 80 1 0 0 50 0.01 0.07 0.1 0 20 _w _x fog", true,
         "Could not find an ftable match for x.\n", 0, 1, {}},
        {"_w 4 zeros 0 0 _w _x slice", true, "slice: could not find ftable x\n", 0, 1, {}},
        {"0 0 _x tseq", true, "Could not find an ftable match for x.\n", 0, 1, {}},
        // The departures in the messages of a failed check.
        {"1 revsc", false, "Init: not enough arguments for revsc!\n", 3, 3, {}},
        {"1 2 3 zrev", false, "Not enough arguments for zitarev\n", 3, 3, {}},
        {"pan", false, "Not enough arguments for pan2\n", 3, 3, {}},
        {"1 cf", false, "Not enough arguments for crossfade\n", 3, 3, {}},
        {"1 maytrig", false, "Not enough arguments for maygate\n", 3, 3, {}},
        {"1 1 tport", false, "Not enough arguments for port\n", 3, 3, {}},
        {"1 1 tenv", false, "Init: not enough arguments for tenv\n", 2, 2, {}},
        {"1 voc", false, "Voc: not enough arguments!\n", 2, 2, {}},
        {"tog", false, "Invalid arguments for tog.\n", 3, 3, {}},
        {"1 tseq", false, "Invalid arguments for tseq.\n", 3, 3, {}},
        {"1 sine", false, "returning error QUILL_NOTOK\n", 2, 2, {}},
        {"1 1 nsmp", false, "Invalid arguments for nsmp.\n", 3, 3, {}},
        {"1 tblrec", false, "Init: not enough arguments for tblrec\n", 2, 2, {}},
        {"1 butlp", false, "Not enough arguments for butlp\n", 3, 3, {}},
        {"_t gen_sine", false, "Init: not enough arguments for gen_sine\n", 2, 2, {}},
        {"_t 8 gen_rand", false, "gen_rand: not enough arguments for gen_rand\n", 2, 2, {}},
        {"_t 8 gen_composite", false, "composite: not enough arguments for gen_composite\n", 2, 2, {}},
        {"_t 8 100 gen_padsynth", false, "Padsynth: not enough arguments for gen_padsynth\n", 2, 2, {}},
        {"_t 8 1 1 _x gen_padsynth", false, "Could not find an ftable match for x.\n", 2, 2, {}},
        // Outputs: two values first-listed first; generators leave none; brown takes nothing.
        {"1 hilbert", true, "", 0, 0, {0, 0}},
        {"brown", true, "", 0, 0, {0}},
        {"_t 8 gen_sine", true, "", 0, 0, {}},
        {"7 0 samphold", true, "", 0, 0, {7}},
        {"7 0 _t 4 zeros _t tblrec", true, "", 0, 0, {7}},
        {"1 2 3 4 5 adsr", true, "", 0, 0, {0}},
        {"4 metro", true, "", 0, 0, {0}},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text) == QUILL_OK, c.parses) << c.text << "\n" << rig.log();
        EXPECT_EQ(rig.stack()->error, c.errorsAfterParse) << c.text;
        if (c.parses) {
            quill_stack_init(rig.stack());
            rig.init();
            EXPECT_EQ(rig.stack()->error, c.errorsAfterInit) << c.text;
            if (c.errorsAfterInit == 0) {
                EXPECT_EQ(rig.stackNumbers(), c.stackAfterInit) << c.text;
            }
        }
        EXPECT_NE(rig.log().find(c.message), std::string::npos) << c.text << "\n" << rig.log();
    }
}

TEST(QuillModuleRecipe, AModeOutsideTheFourPrintsEachWordsForm) {
    struct Case {
        quill_fn word;
        const char* message;
        int status;
        uint32_t errors;
    };
    const Case cases[] = {
        {quill_butlp, "butlp: Unknown mode!\n", QUILL_OK, 0},
        {quill_pan, "pan2: Unknown mode!\n", QUILL_OK, 0},
        {quill_maytrig, "maygate: Unknown mode!\n", QUILL_OK, 0},
        {quill_oscmorph4, "oscmorph: Unknown mode!\n", QUILL_OK, 0},
        {quill_switch, "switch: unknown mode!\n", QUILL_OK, 0},
        {quill_revsc, "Error: Unknown mode!\n", QUILL_OK, 0},
        {quill_delay, "", QUILL_OK, 0},
        {quill_rspline, "", QUILL_OK, 0},
        {quill_fm, "Error: Unknown mode!\n", QUILL_NOT_OK, 1},
        {quill_tseq, "Error: Unknown mode!\n", QUILL_NOT_OK, 1},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        rig.vm()->mode = 7;
        EXPECT_EQ(c.word(rig.stack(), rig.vm()), c.status) << c.message;
        EXPECT_EQ(rig.log(), c.message);
        EXPECT_EQ(rig.stack()->error, c.errors) << c.message;
    }
}

TEST(QuillModuleRecipe, TwoOutputsArePushedFirstListedFirst) {
    // ptrack: the pitch of a 440 Hz tone below its amplitude.
    QuillRig rig;
    ASSERT_TRUE(rig.load("440 0.5 sine 20 512 ptrack"));
    std::vector<float> last;
    for (const auto& s : renderStacks(rig, 44100)) last = s;
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NEAR(last[0], 440.0f, 5.0f);
    EXPECT_GT(last[1], 0.0f);
    EXPECT_LT(last[1], 10.0f);

    // pan fully right: left (deeper) 0, right (top) the signal's level.
    QuillRig pan;
    ASSERT_TRUE(pan.load("1 1 pan"));
    const std::vector<float> lr = stackAfterCompute(pan);
    ASSERT_EQ(lr.size(), 2u);
    EXPECT_NEAR(lr[0], 0.0f, 1e-6f);
    EXPECT_GT(lr[1], 0.7f);
}

TEST(QuillOscillatorWords, TableAndPrivateSineOscillatorsGiveTheirFrequencyAndAmplitude) {
    const int n = 4410;
    const std::vector<std::string> programs = {
        "_s 8192 gen_sine 440 0.5 0 _s osc",
        "440 0.5 sine",
        // A second sine with its own table and phase leaves the first unchanged.
        "440 0.5 sine 660 0.25 sine drop",
        "_s 8192 gen_sine 440 0.5 _s posc3",
    };
    for (const std::string& text : programs) {
        const std::vector<float> out = renderProgram(text, n);
        double worst = 0;
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(out[i] - 0.5 * std::sin(kTwoPi * 440.0 * i / 44100.0)));
        EXPECT_LT(worst, 2e-3) << text;
    }
}

TEST(QuillOscillatorWords, BandLimitedSquareHasOddHarmonicsOnly) {
    const std::vector<float> out = renderProgram("441 0.5 0.5 blsquare", 44100);
    const double first = kxtest::toneAmplitude(out, 44100, 441, 4410);
    EXPECT_GT(first, 0.4);
    EXPECT_GT(kxtest::toneAmplitude(out, 44100, 3 * 441, 4410), first / 5);
    for (int h : {2, 4, 6}) EXPECT_LT(kxtest::toneAmplitude(out, 44100, h * 441, 4410), first / 200) << h;
}

TEST(QuillOscillatorWords, GbuzzIsTheSeriesOfItsHarmonics) {
    // amp · norm · Σ r^h cos((k + h)·p) for h = 0 … n − 1, norm = (1 − r) / (1 − r^n).
    const double amp = 0.5, r = 0.5, f = 441;
    for (const auto& [n, k] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 3}}) {
        const std::string text = "441 0.5 " + std::to_string(n) + " " + std::to_string(k) + " 0.5 gbuzz";
        const std::vector<float> out = renderProgram(text, 300);
        const double norm = (1 - r) / (1 - std::pow(r, n));
        for (int i = 0; i < 300; ++i) {
            const double p = kTwoPi * f * i / 44100.0;
            double series = 0;
            for (int h = 0; h < n; ++h) series += std::pow(r, h) * std::cos((k + h) * p);
            EXPECT_NEAR(out[i], amp * norm * series, 2e-3) << text << " " << i;
        }
    }
    // Ten harmonics falling by 0.9: a peak of the amplitude, each harmonic 0.9 of the one
    // below, nothing above the tenth.
    const std::vector<float> out = renderProgram("100 0.5 10 1 0.9 gbuzz", 44100);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.005f);
    const double first = kxtest::toneAmplitude(out, 44100, 100);
    for (int h = 2; h <= 10; ++h) {
        const double dB = 20 * std::log10(kxtest::toneAmplitude(out, 44100, 100 * h) / first);
        EXPECT_NEAR(dB, 20 * (h - 1) * std::log10(0.9), 0.05) << "harmonic " << h;
    }
    for (int h = 11; h <= 14; ++h)
        EXPECT_LT(kxtest::toneAmplitude(out, 44100, 100 * h), first * 1e-3) << "harmonic " << h;
}

TEST(QuillOscillatorWords, TphasorTriggeredEverySampleOutputsItsPhase) {
    const std::vector<float> held = renderProgram("1 100 0.3 tphasor", 50);
    for (float v : held) EXPECT_NEAR(v, 0.3f, 1e-6f);
    // A phase beyond one cycle is taken within it.
    for (float v : renderProgram("1 100 1.3 tphasor", 5)) EXPECT_NEAR(v, 0.3f, 1e-6f);
    // Untriggered it ramps from the phase given at init.
    const std::vector<float> ramp = renderProgram("0 441 0.3 tphasor", 3);
    EXPECT_NEAR(ramp[2] - ramp[1], 0.01f, 1e-5f);
}

TEST(QuillOscillatorWords, DustTruncatesItsBipolarFlag) {
    const std::vector<float> unipolar = renderProgram("0.5 2000 0 dust", 44100);
    EXPECT_EQ(renderProgram("0.5 2000 0.9 dust", 44100), unipolar);
    float lowest = 0;
    for (float v : unipolar) lowest = std::min(lowest, v);
    EXPECT_GE(lowest, 0.0f);
    float bipolarLowest = 0;
    for (float v : renderProgram("0.5 2000 1 dust", 44100)) bipolarLowest = std::min(bipolarLowest, v);
    EXPECT_LT(bipolarLowest, 0.0f);
}

TEST(QuillOscillatorWords, VocTakesTheTongueAtItsCounterBoundariesAndTheVoiceAtOnce) {
    // Inputs that change every sample: frequency, tongue position and tenseness from ramps.
    const char* text = "1 0 phasor 100 * 100 + 3 0 phasor 0.5 3 0 phasor 0.5 * 0.3 + 0.2 voc";
    const int n = 3000;
    const std::vector<float> words = renderProgram(text, n);
    std::vector<float> ramp1 = renderProgram("1 0 phasor", n), ramp3 = renderProgram("3 0 phasor", n);

    auto reference = [&](bool fixedTongue) {
        sp_data* sp = nullptr;
        sp_create(&sp);
        sp_voc* voc = nullptr;
        sp_voc_create(&voc);
        sp_voc_init(sp, voc);
        std::vector<float> out(n);
        for (int i = 0; i < n; ++i) {
            sp_voc_set_frequency(voc, ramp1[i] * 100 + 100);
            sp_voc_set_tenseness(voc, ramp3[i] * 0.5f + 0.3f);
            if (sp_voc_get_counter(voc) == 0) {
                sp_voc_set_velum(voc, 0.01f + 0.8f * 0.2f);
                sp_voc_set_tongue_shape(voc, 12.0f + 16.0f * (fixedTongue ? ramp3[0] : ramp3[i]), 3.5f * 0.5f);
            }
            sp_voc_compute(sp, voc, &out[i]);
        }
        sp_voc_destroy(&voc);
        sp_destroy(&sp);
        return out;
    };
    EXPECT_EQ(words, reference(false));
    // The tongue input reaches the tract.
    EXPECT_NE(words, reference(true));
}

/// |H| at frequency f of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at 44.1 kHz.
double biquadGain(double f, double b0, double b1, double b2, double a1, double a2) {
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * f / 44100.0), z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

/// The classic Butterworth and one-pole designs (as Csound's butterlp, butterhp, butterbp,
/// butterbr, tone and atone compute their coefficients).
double butterLow(double f, double fc) {
    const double c = 1 / std::tan(kTwoPi / 2 * fc / 44100), a = 1 / (1 + std::sqrt(2.0) * c + c * c);
    return biquadGain(f, a, 2 * a, a, 2 * (1 - c * c) * a, (1 - std::sqrt(2.0) * c + c * c) * a);
}
double butterHigh(double f, double fc) {
    const double c = std::tan(kTwoPi / 2 * fc / 44100), a = 1 / (1 + std::sqrt(2.0) * c + c * c);
    return biquadGain(f, a, -2 * a, a, 2 * (c * c - 1) * a, (1 - std::sqrt(2.0) * c + c * c) * a);
}
double butterBand(double f, double f0, double bw) {
    const double c = 1 / std::tan(kTwoPi / 2 * bw / 44100), d = 2 * std::cos(kTwoPi * f0 / 44100), a = 1 / (1 + c);
    return biquadGain(f, a, 0, -a, -c * d * a, (c - 1) * a);
}
double butterReject(double f, double f0, double bw) {
    const double c = std::tan(kTwoPi / 2 * bw / 44100), d = 2 * std::cos(kTwoPi * f0 / 44100), a = 1 / (1 + c);
    return biquadGain(f, a, -d * a, a, -d * a, (1 - c) * a);
}
double onePoleC2(double fc) {
    const double b = 2 - std::cos(kTwoPi * fc / 44100);
    return b - std::sqrt(b * b - 1);
}
double toneGain(double f, double fc) {
    const double c2 = onePoleC2(fc);
    return biquadGain(f, 1 - c2, 0, 0, -c2, 0);
}
double atoneGain(double f, double fc) {
    const double c2 = onePoleC2(fc);
    return biquadGain(f, c2, -c2, 0, -c2, 0);
}

TEST(QuillFilterWords, EachWordWritesItsInputsToTheRightFields) {
    // The level of a 1-amplitude sine through each filter against the design's response; the
    // peaking sections give their gain at the centre and 1 far from it.
    struct Case {
        double frequency;
        const char* filter;
        double gain;
    };
    const Case cases[] = {
        {1000, "1000 butlp", butterLow(1000, 1000)},         {5000, "1000 butlp", butterLow(5000, 1000)},
        {300, "2000 butlp", butterLow(300, 2000)},           {1000, "1000 buthp", butterHigh(1000, 1000)},
        {300, "1000 buthp", butterHigh(300, 1000)},          {1000, "1000 100 butbp", butterBand(1000, 1000, 100)},
        {2000, "1000 100 butbp", butterBand(2000, 1000, 100)}, {1030, "1000 100 butbp", butterBand(1030, 1000, 100)},
        {1030, "1000 100 butbr", butterReject(1030, 1000, 100)},
        {4000, "1000 100 butbr", butterReject(4000, 1000, 100)},
        {1000, "1000 tone", toneGain(1000, 1000)},           {5000, "1000 tone", toneGain(5000, 1000)},
        {1000, "1000 atone", atoneGain(1000, 1000)},         {300, "1000 atone", atoneGain(300, 1000)},
        {1000, "1000 100 2 eqfil", 2.0},                     {8000, "1000 100 2 eqfil", 1.0},
        {1000, "1000 2 0.707 0 pareq", 2.0},                 {300, "0.5 0.01 allpass", 1.0},
    };
    for (const Case& c : cases) {
        const std::string text = std::to_string(c.frequency) + " 1 sine " + c.filter;
        const std::vector<float> out = renderProgram(text, 44100);
        EXPECT_NEAR(kxtest::toneAmplitude(out, 44100, c.frequency, 22050), c.gain, 0.003 + 0.01 * c.gain) << text;
    }
}

TEST(QuillFilterWords, DcBlockerTakesAConstantTowardZero) {
    const std::vector<float> out = renderProgram("1 dcblk", 44100);
    EXPECT_GT(out[0], 0.9f);
    EXPECT_LT(std::fabs(out.back()), 0.01f);
}

TEST(QuillDelayWords, InitOnlyTimesIgnoreLaterValues) {
    // "tick" pushes 1 at init for every occurrence, but only the first fires in compute: the
    // second gives a time at init and 0 afterwards.
    const char* pairs[][2] = {
        {"tick 0.5 0.01 tick * allpass", "tick 0.5 0.01 allpass"},
        {"tick 0.5 0.01 tick * comb", "tick 0.5 0.01 comb"},
        {"tick 0.3 0.01 tick * delay", "tick 0.3 0.01 delay"},
        {"1 0 phasor 0.01 tick * reverse", "1 0 phasor 0.01 reverse"},
        {"tick 100 tick * sdelay", "tick 100 sdelay"},
        {"0 0 0.01 0 1 tick * tseg", "0 0 0.01 0 1 tseg"},
    };
    for (const auto& p : pairs) {
        const std::vector<float> a = renderProgram(p[0], 2000), b = renderProgram(p[1], 2000);
        EXPECT_EQ(a, b) << p[0];
        float peak = 0;
        for (float v : a) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f) << p[0];
    }
    // sdelay: the impulse comes out 100 samples later.
    const std::vector<float> d = renderProgram("tick 100 tick * sdelay", 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(d[i], i == 100 ? 1.0f : 0.0f) << i;
}

TEST(QuillDelayWords, VdelayFeedsItsLastOutputBack) {
    struct Case {
        const char* text;
        int echoes;
    };
    for (const Case& c : {Case{"tick 0.5 0.01 0.1 vdelay", 5}, Case{"tick 0 0.01 0.1 vdelay", 1}}) {
        const std::vector<float> out = renderProgram(c.text, 4000);
        // The input is signal + feedback * previous output: each echo one sample more than the
        // delay (441 samples) after the one before, half its size.
        std::vector<int> at;
        for (int i = 0; i < 4000; ++i)
            if (std::fabs(out[i]) > 1e-3f) at.push_back(i);
        ASSERT_EQ(at.size(), static_cast<size_t>(c.echoes == 1 ? 1 : 9)) << c.text;
        for (int k = 0; k < c.echoes && k < static_cast<int>(at.size()); ++k) {
            EXPECT_EQ(at[k], 441 + 442 * k) << c.text;
            EXPECT_NEAR(out[at[k]], std::pow(0.5, k), 1e-5) << c.text << " echo " << k;
        }
    }
}

TEST(QuillMixWords, CrossfadeScaleAndBiscaleFollowTheirFormulas) {
    struct Case {
        const char* text;
        float value;
    };
    const Case cases[] = {
        {"3 5 0 crossfade", 5},      {"3 5 1 crossfade", 3},      {"3 5 0.25 cf", 0.25f * 3 + 0.75f * 5},
        {"0.5 100 200 scale", 150},  {"0 100 200 biscale", 150},  {"-1 100 200 biscale", 100},
        {"0.25 -1 1 scale", -0.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(renderProgram(c.text, 1)[0], c.value) << c.text;
}

TEST(QuillReverbWords, ZrevIsZitarevWithItsFixedPredelayMixAndLevel) {
    QuillRig zrev, zita;
    ASSERT_TRUE(zrev.load("tick 0 3 2 6000 zrev"));
    ASSERT_TRUE(zita.load("tick 0 10 200 3 2 6000 315 0 1500 0 1 0 zitarev"));
    const auto a = renderStacks(zrev, 4410), b = renderStacks(zita, 4410);
    EXPECT_EQ(a, b);
    // Not the module's own predelay and mix.
    QuillRig defaults;
    ASSERT_TRUE(defaults.load("tick 0 60 200 3 2 6000 315 0 1500 0 1 0 zitarev"));
    EXPECT_NE(renderStacks(defaults, 4410), a);
}

TEST(QuillPanWords, PanstAndPhaserUseBothInputsOnTheRightChannels) {
    QuillRig left, right;
    ASSERT_TRUE(left.load("1 0 0 panst"));
    ASSERT_TRUE(right.load("0 1 0 panst"));
    const std::vector<float> l = stackAfterCompute(left), r = stackAfterCompute(right);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_GT(l[0], 0.5f);
    EXPECT_GT(r[1], 0.5f);
    EXPECT_NE(l, r);

    // The deepest signal feeds the module's second channel, whose output is pushed last.
    QuillRig phaser;
    ASSERT_TRUE(phaser.load("tick 0 800 100 1000 1.5 0 1 0 0 0 30 phaser"));
    float first = 0, second = 0;
    for (const auto& s : renderStacks(phaser, 200)) {
        first = std::max(first, std::fabs(s[0]));
        second = std::max(second, std::fabs(s[1]));
    }
    EXPECT_EQ(first, 0.0f);
    EXPECT_GT(second, 0.01f);
}

TEST(QuillDynamicsWords, BalScalesTheUpperSignalToTheDeeperOnesLevel) {
    const std::vector<float> out = renderProgram("441 0.1 sine 441 0.8 sine bal", 44100);
    EXPECT_NEAR(kxtest::toneAmplitude(out, 44100, 441, 22050), 0.1, 0.01);
}

} // namespace
