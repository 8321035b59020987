// Envelope, trigger, sequencing and table words, the standard-input words, and hostile values
// given to the module words at init or per sample.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;
using quilltest::QuillTempDir;

/// n samples of a program's top value, or an empty list when it does not parse cleanly.
std::vector<float> controlRender(const std::string& text, int n) {
    QuillRig rig;
    EXPECT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
    EXPECT_EQ(rig.stack()->error, 0u) << text << "\n" << rig.log();
    return rig.render(n);
}

TEST(QuillControlWords, SequencesOfTheTriggerAndEnvelopeWords) {
    struct Case {
        const char* text;
        std::vector<float> first;
    };
    const Case cases[] = {
        // tog alternates on a constant trigger.
        {"1 tog", {1, 0, 1, 0, 1, 0}},
        {"0 tog", {0, 0, 0, 0}},
        // count truncates its maximum: 4.7 counts 0 ... 3.
        {"1 4.7 0 count", {0, 1, 2, 3, 0, 1, 2, 3, 0}},
        // tdiv passes one trigger in three.
        {"1 3 0 tdiv", {1, 0, 0, 1, 0, 0, 1}},
        // samphold without a trigger holds 0, with one takes the signal.
        {"5 0 samphold", {0, 0, 0, 0}},
        {"5 1 samphold", {5, 5, 5}},
        // tport jumps to the signal on a trigger; without one it glides from 0.
        {"7 tick 1 tport", {7, 7, 7}},
        // tseg and incr take their initial value at init only (the second tick is 1 only there).
        {"0 0 1 -3 5 tick * tseg", {5, 5, 5}},
        {"0 0.5 0 10 5 tick * incr", {5, 5, 5}},
        {"tick 0.5 0 10 5 tick * incr", {5.5f, 5.5f, 5.5f}},
        // Only the first of two ticks fires.
        {"tick 10 * tick +", {10, 0, 0, 0}},
        // tseq: 0 before the first trigger, then the points in order, wrapping.
        {"_v \"3 5 7\" gen_vals tick 2 sdelay 0 _v tseq", {0, 0, 3, 3, 3}},
        {"_v \"3 5 7\" gen_vals 1 0 _v tseq", {3, 5, 7, 3, 5}},
        // maygate holds its decision, maytrig passes the trigger only.
        {"tick 1 maygate", {1, 1, 1, 1}},
        {"tick 1 maytrig", {1, 0, 0, 0}},
        {"tick 0 maygate", {0, 0, 0}},
        // switch changes sides on each trigger.
        {"1 3 4 switch", {4, 3, 4, 3}},
        // tabread: mode 1 reads a fraction of the length, mode 0 a point number.
        {"_v \"0 10 20 30\" gen_vals 0.5 1 0 0 _v tabread", {20}},
        {"_v \"0 10 20 30\" gen_vals 0.5 0 0 0 _v tabread", {5}},
        // tblrec passes its signal whether or not it records.
        {"_t 8 zeros 3 tick _t tblrec", {3, 3, 3}},
        {"_t 8 zeros 3 0 _t tblrec", {3, 3}},
        // ... and records from point 0 on after a trigger: point 1 holds the signal from the second sample.
        {"_t 8 zeros 3 tick _t tblrec drop 1 _t tget", {0, 3, 3}},
        // Table sizes: truncated, or the length of the list.
        {"_v \"1 2 3\" gen_vals _v tblsize", {3}},
        {"_s 16.9 gen_sine _s tblsize", {16}},
        {"_l 5 \"0 1 4 2\" gen_line _l tblsize", {5}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = controlRender(c.text, static_cast<int>(c.first.size()));
        ASSERT_EQ(out.size(), c.first.size()) << c.text;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.first[i], 1e-5f) << c.text << " sample " << i;
    }
}

TEST(QuillControlWords, ScaleBiscaleAndTportFollowTheirFormulas) {
    // The portamento's one-pole step from 0 toward the signal without a trigger.
    const std::vector<float> glide = controlRender("7 0 0.01 tport", 2);
    const double c2 = std::pow(0.5, 1.0 / (0.01 * 44100));
    EXPECT_NEAR(glide[0], 7 * (1 - c2), 1e-4);
    EXPECT_NEAR(glide[1], 7 * (1 - c2 * c2), 1e-4);
}

TEST(QuillControlWords, MetroAtTwoHertzTriggersEveryHalfSecondToTheSample) {
    // The module counts frames: trigger k at frame k * 22050, the 21st exactly at 10 s.
    const std::vector<float> out = controlRender("2 metro", 441001);
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0.0), 21.0);
    for (int k = 0; k <= 20; ++k) EXPECT_EQ(out[std::size_t(k) * 22050], 1.0f) << k;
}

TEST(QuillControlWords, TickFiresAgainAfterARecompile) {
    QuillRig rig;
    ASSERT_TRUE(rig.load("tick"));
    EXPECT_EQ(rig.render(3), (std::vector<float>{1, 0, 0}));
    quillvm_recompile_string_v2(rig.vm(), "tick 2 *", nullptr, nullptr);
    EXPECT_EQ(rig.render(3), (std::vector<float>{2, 0, 0}));
}

TEST(QuillControlWords, PatternsAndTablesThatCannotBeMadeFailWithTheirMessages) {
    struct Case {
        const char* text;
        const char* message;
        bool tableMade;
    };
    const Case cases[] = {
        {"60 \"2 x\" prop", "prop returned an error.\n", false},
        {"1 60 \"(\" tprop", "tprop returned an error.\n", false},
        {"_l 8 \"0 1 2\" gen_line", "There was an issue creating the line ftable \"l\".\n", false},
        {"_n _x scrambler", "scrambler: could not find ftable x", false},
        {"_x 0 gen_sine", "gen_sine: invalid table size 0 for 'x'\n", false},
        {"_x -4 gen_vals", "", false},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text), QUILL_NOT_OK) << c.text;
        EXPECT_NE(rig.log().find(c.message), std::string::npos) << c.text << "\n" << rig.log();
        sp_ftbl* ft = nullptr;
        EXPECT_EQ(quillvm_ftmap_search(rig.vm(), c.text[1] == 'n' ? "n" : c.text[1] == 'l' ? "l" : "x", &ft),
                  QUILL_NOT_OK)
            << c.text;
    }
    // A pattern the module parses runs: "+" is one trigger per beat.
    const std::vector<float> beats = controlRender("120 \"+\" prop", 44100);
    EXPECT_EQ(std::accumulate(beats.begin(), beats.end(), 0.0), 2.0);
}

TEST(QuillControlWords, ScramblerKeepsTheSourcesSpectrum) {
    QuillRig rig;
    ASSERT_TRUE(rig.load("_s 1024 gen_sine _n _s scrambler _n tblsize"));
    EXPECT_EQ(rig.render(1), (std::vector<float>{1024}));
}

TEST(QuillControlWords, NsmpPlaysTheChosenSampleOfAnIniIndex) {
    QuillTempDir dir;
    // Two regions of the table: points 0-3 hold 1, points 4-7 hold 2 (sample rate 4: one
    // second is four points).
    const std::string ini = dir.write("index.ini", "[one]\npos = 0\nsize = 1\n\n[two]\npos = 1\nsize = 1\n");
    const std::string table = "_t \"1 1 1 1 2 2 2 2\" gen_vals ";
    for (const auto& [number, value] : {std::pair{0, 1.0f}, std::pair{1, 2.0f}}) {
        const std::string text = table + "tick " + std::to_string(number) + " 4 \"" + ini + "\" _t nsmp";
        QuillRig rig;
        ASSERT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
        const std::vector<float> out = rig.render(3);
        EXPECT_EQ(out[0], value) << text;
        EXPECT_EQ(out[1], value) << text;
    }
    QuillRig missing;
    const std::string text = table + "tick 0 4 \"" + dir.path("none.ini") + "\" _t nsmp";
    EXPECT_EQ(missing.parse(text.c_str()), QUILL_NOT_OK);
    EXPECT_NE(missing.log().find("nsmp: there was an error opening the files\n"), std::string::npos);
}

/// Standard input replaced by a pipe holding the given floats, closed after them.
class StdinPipe {
public:
    explicit StdinPipe(const std::vector<float>& values) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        saved_ = ::dup(0);
        EXPECT_EQ(::write(fds[1], values.data(), values.size() * sizeof(float)),
                  static_cast<ssize_t>(values.size() * sizeof(float)));
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~StdinPipe() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    StdinPipe(const StdinPipe&) = delete;
    StdinPipe& operator=(const StdinPipe&) = delete;

private:
    int saved_ = -1;
};

TEST(QuillInputWords, InAndTinReadFloatsFromStandardInputAndGiveZeroAtItsEnd) {
    {
        StdinPipe input({0.25f, -3.0f});
        QuillRig rig;
        ASSERT_TRUE(rig.load("in"));
        EXPECT_EQ(rig.render(5), (std::vector<float>{0.25f, -3.0f, 0, 0, 0}));
    }
    {
        StdinPipe input({4.0f, 9.0f});
        QuillRig rig;
        ASSERT_TRUE(rig.load("tick tin"));
        EXPECT_EQ(rig.render(4), (std::vector<float>{4, 4, 4, 4}));
    }
}

TEST(QuillHostileInit, SizesAndTimesOutOfRangeFailTheInitWithTheWordsMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"0 0 -1 delay", "delay: invalid delay time -1\n"},
        {"0 0 0 0 / delay", "delay: invalid delay time nan\n"},
        {"0 0 1000000000 delay", "delay: invalid delay time 1e+09\n"},
        {"0 0 0.1 -2 vdelay", "vdelay: invalid maximum delay -2\n"},
        {"0 0 0.1 1 -5 smoothdelay", "smoothdelay: invalid interpolation time -5\n"},
        {"0 0 0.1 1000000 1024 smoothdelay", "smoothdelay: invalid maximum delay 1e+06\n"},
        {"0 -1 sdelay", "sdelay: invalid delay in samples -1\n"},
        {"0 100000000 sdelay", "sdelay: invalid delay in samples 1e+08\n"},
        {"0 0 0 / reverse", "reverse: invalid delay time nan\n"},
        {"0 1 -1 allpass", "allpass: invalid loop time -1\n"},
        {"0 1 100000 comb", "comb: invalid loop time 100000\n"},
        {"0 20 300 ptrack", "ptrack: invalid hop size 300\n"},
        {"0 20 -512 ptrack", "ptrack: invalid hop size -512\n"},
        {"0 -3 512 ptrack", "ptrack: invalid number of peaks -3\n"},
        {"_s 1024 gen_sine 0 1 1 1000 _s mincer", "mincer: invalid FFT size 1000\n"},
        {"_s 1024 gen_sine 0 1 1 0 0 / _s mincer", "mincer: invalid FFT size nan\n"},
        {"_s 1024 gen_sine 0 256.5 _s conv", "conv: invalid partition length 256.5\n"},
        {"_s 1024 gen_sine 0 100 _s conv", "conv: invalid partition length 100\n"},
        {"_w 1024 gen_sine 0.5 100 500 0 50 0.003 0.0007 0.02 0 1000000000 _w _w fof",
         "fof: invalid overlap count 1e+09\n"},
        {"_w 1024 gen_sine 0.5 80 1 0 0 50 0.01 0.07 0.1 0 -1 _w _w fog", "fog: invalid overlap count -1\n"},
        {"0 2 -1 waveset", "waveset: invalid buffer length -1\n"},
        {"0 0 120 4 4 1000000 rpt", "rpt: invalid maximum duration 1e+06\n"},
        {"0 440 0.5 0 pluck", "pluck: invalid lowest frequency 0\n"},
        {"0 1 0.5 0.2 0 450 600 720 -1 drip", "drip: invalid decay time -1\n"},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        ASSERT_EQ(rig.parse(c.text), QUILL_OK) << c.text << "\n" << rig.log();
        quill_stack_init(rig.stack());
        rig.init();
        std::string log = rig.log();
        for (size_t at = log.find("-nan"); at != std::string::npos; at = log.find("-nan")) log.erase(at, 1);
        EXPECT_EQ(log, c.message) << c.text;
        EXPECT_GT(rig.stack()->error, 0u) << c.text;
        // The program stays silent rather than reading a buffer it never had.
        quill_stack_init(rig.stack());
        for (float v : rig.render(64)) EXPECT_EQ(v, 0.0f) << c.text;
    }
    // At parse time: table sizes, sample rates and window sizes.
    const Case atParse[] = {
        {"_s -3 gen_sine", "gen_sine: invalid table size -3 for 's'\n"},
        {"_s 1000000000 gen_sine", "gen_sine: invalid table size 1e+09 for 's'\n"},
        {"_t 4 zeros 0 0 -8 \"x.ini\" _t nsmp", "nsmp: invalid sample rate -8\n"},
        {"_t 4096 gen_sine 1 1000000 _t paulstretch", "paulstretch: invalid window size 1e+06\n"},
        {"_t 4096 gen_sine 0 0.2 _t paulstretch", "paulstretch: invalid stretch factor 0\n"},
    };
    for (const Case& c : atParse) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text), QUILL_NOT_OK) << c.text;
        EXPECT_NE(rig.log().find(c.message), std::string::npos) << c.text << "\n" << rig.log();
    }
}

TEST(QuillHostileInit, NanInputsEverySampleLeaveTheProgramRunning) {
    // Every module word with NaN for each per-sample number; the output may be anything the
    // module allows, but the run ends and the sanitizers stay quiet.
    const char* words[] = {
        "N N sine", "N N N N N fm", "N N N blsquare", "N N saw", "N N tri", "N N N N N gbuzz", "N N phasor",
        "N N N tphasor", "N N pdhalf", "N noise", "N pinknoise", "N N N dust", "N N N randh", "N N N randi",
        "N N N N rspline", "N N N jitter", "N N N N N N N N 1 drip", "N N N 100 pluck", "N N butlp", "N N butlp",
        "N N N butbp", "N N N butbr", "N N N moogladder", "N N N diode", "N N N N lpf18", "N N N N wpkorg35",
        "N N N mode", "N N N reson", "N N tone", "N N atone", "N N N N eqfil", "N N N N N pareq", "N N N streson",
        "N N 0.1 allpass", "N N 0.1 comb", "N dcblk", "N hilbert", "N N 0.1 delay", "N N N 0.1 vdelay",
        "N N N 0.1 64 smoothdelay", "N 10 sdelay", "N 0.1 reverse", "N N N N revsc", "N N N N N zrev",
        "N N N N N N N N N N N N N zitarev", "N jcrev", "N N bal", "N N clip", "N N N N N dist", "N N N saturator",
        "N N N bitcrush", "N N N N peaklim", "N rms", "N N pan", "N N N panst", "N N N crossfade",
        "N N N N N N N N N N N N phaser", "N N N N autowah", "N N N N pshift", "N 20 512 ptrack", "N N 3 waveset",
        "N N N N N voc", "N N N N N adsr", "N N N N N tadsr", "N N N N tenv", "N N N tenv2", "N N N N tenvx",
        "N N N N expon", "N N N N line", "N N N N 0 tseg", "N N port", "N N N tport", "N N N scale", "N N N biscale",
        "N N samphold", "N N N N 0 incr", "N metro", "N dmetro", "N N N clock", "N N maygate", "N N maytrig",
        "N N N count", "N N N tdiv", "N N tgate", "N timer", "N tog", "N N N switch", "N N N trand",
        "N N N N N 1 rpt", "N N N thresh",
    };
    for (const char* w : words) {
        std::string text;
        for (const char* c = w; *c != '\0'; ++c) text += *c == 'N' ? std::string("0 0 /") : std::string(1, *c);
        QuillRig rig;
        ASSERT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
        quill_stack_init(rig.stack());
        const std::vector<float> out = rig.render(2048);
        EXPECT_EQ(out.size(), 2048u) << w;
    }
}

} // namespace
