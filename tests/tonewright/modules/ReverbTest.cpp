// The reverb modules: sp_revsc (line lengths, silence at zero feedback, no dry path, decorrelated
// channels, the damping coefficient's cache, Csound's reverbsc on the same impulse), sp_jcrev
// (worked impulse values, a literal model of its loops, fixed delays) and sp_zitarev (cells and
// defaults, the dry mix, and a literal model of its network from the published formulas).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_zitarev.h"
#include "tests/support/RenderGuard.hpp"

namespace reverb_modules_test {

using moduletest::SpContext;

// Runs three reverb modules on seeded noise and impulses and holds the results against literal
// models of their loops, stored reference values, worked numbers or their own block paths. Two
// wrapper classes create a module, free it at the end of the scope and render stereo signals into
// one interleaved buffer; the mono module is driven by hand. State lives on between renders, so a
// test can render with good settings first and then change a cell. The models keep whole signal
// histories in double precision instead of circular buffers, so their delays are plain index
// differences.
std::vector<float> noise(std::size_t frames, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// An initialised sp_revsc that frees itself.
class Revsc {
public:
    explicit Revsc(sp_data* sp) : sp_(sp) {
        sp_revsc_create(&p_);
        // The result is kept and not asserted, because one test builds a module on a context of
        // rate 0, which init refuses.
        init_ = sp_revsc_init(sp, p_);
    }
    ~Revsc() { sp_revsc_destroy(&p_); }
    // Copying would free the same module twice.
    Revsc(const Revsc&) = delete;
    Revsc& operator=(const Revsc&) = delete;
    sp_revsc* operator->() const { return p_; }
    sp_revsc* get() const { return p_; }
    int initResult() const { return init_; }
    /// Renders both channels; left and right outputs interleaved.
    std::vector<float> render(const std::vector<float>& left, const std::vector<float>& right) {
        // Frame i has its left output at 2 i and its right output at 2 i + 1. The buffer is sized
        // before the guard goes up.
        std::vector<float> out(2 * left.size());
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < left.size(); ++i) {
            float l = left[i], r = right[i];
            sp_revsc_compute(sp_, p_, &l, &r, &out[2 * i], &out[2 * i + 1]);
        }
        return out;
    }

private:
    // Not owned: the context must outlive the wrapper's renders, which pass it to each compute.
    sp_data* sp_;
    sp_revsc* p_ = nullptr;
    int init_ = 0;
};

struct LineSpec {
    // Both are in seconds; the delays are written as samples at 44.1 kHz divided by that rate.
    double delay, variation;
};
const LineSpec kLines[8] = {{2473 / 44100.0, 0.0010}, {2767 / 44100.0, 0.0011}, {3217 / 44100.0, 0.0017},
                            {3557 / 44100.0, 0.0006}, {3907 / 44100.0, 0.0010}, {4127 / 44100.0, 0.0011},
                            {2143 / 44100.0, 0.0017}, {1933 / 44100.0, 0.0006}};


TEST(RevscTest, LinesHoldTheirDelayWithRoomForTheVariation) {
    for (const int rate : {44100, 48000, 96000, 22050}) {
        SpContext sp(rate);
        Revsc r(sp);
        ASSERT_EQ(r.initResult(), 1);
        for (int n = 0; n < 8; ++n) {
            const int expected = int((kLines[n].delay + 1.125 * kLines[n].variation) * rate + 16.5);
            EXPECT_EQ(r->lines[n].buffer_size, expected) << rate << " line " << n;
        }
    }
    SpContext sp(44100);
    Revsc r(sp);
    EXPECT_EQ(r->lines[0].buffer_size, 2539);
    EXPECT_FLOAT_EQ(r->feedback, 0.97f);
    EXPECT_FLOAT_EQ(r->cutoff_freq, 10000.0f);
    // 0 differs from the default cutoff, so the first compute finds a change and works out the
    // damping coefficient.
    EXPECT_EQ(r->last_cutoff_freq, 0.0f);
    EXPECT_EQ(r->ready, 1);
}

TEST(RevscTest, ZeroFeedbackIsSilent) {
    SpContext sp;
    Revsc r(sp);
    r->feedback = 0;
    const auto out = r.render(noise(20000, 1), noise(20000, 2));
    // Exactly 0, because the feedback gain acts ahead of the outputs: even the first pass through
    // the lines is silenced, not just the repeats.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// The shortest line is 1933 samples less 0.0006 s of variation: nothing reaches the outputs
// before that, so the input itself never does.
TEST(RevscTest, OutputHoldsNoDryInput) {
    SpContext sp;
    Revsc r(sp);
    std::vector<float> in(4000, 0.0f);
    // No sample in this stretch is 0, so a leak of the dry signal would show at each of the first
    // 1800 frames, all of them before the first echo can arrive.
    for (std::size_t i = 0; i < 1800; ++i) in[i] = (i % 7 == 0) ? 1.0f : -0.3f;
    const auto out = r.render(in, in);
    // 0.0006 * 44100 is 26.46, so 1933 - 26.46 = 1906.54 is cut to 1906, and 2 frames of margin
    // leave 1904.
    const std::size_t firstArrival = std::size_t(1933 - 0.0006 * 44100) - 2;
    for (std::size_t i = 0; i < firstArrival; ++i) {
        ASSERT_EQ(out[2 * i], 0.0f) << i;
        ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    }
    // Without an energy check a reverb that never sounds would pass.
    double energy = 0;
    for (float v : out) energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
}

TEST(RevscTest, EqualInputsGiveDecorrelatedChannels) {
    SpContext sp;
    Revsc r(sp);
    const auto in = noise(44100, 3);
    const auto out = r.render(in, in);
    double ll = 0, rr = 0, lr = 0, maxDiff = 0;
    // The first tenth of a second is left out, so the silent start before the first echoes doesn't
    // count.
    for (std::size_t i = 4410; i < in.size(); ++i) {
        const double L = out[2 * i], R = out[2 * i + 1];
        ll += L * L;
        rr += R * R;
        lr += L * R;
        maxDiff = std::max(maxDiff, std::fabs(L - R));
    }
    EXPECT_GT(maxDiff, 0.01);
    // lr / sqrt(ll * rr) is the correlation of the two channels: 1 if they are equal, near 0 if
    // they are unrelated.
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.5);
}

TEST(RevscTest, DampingIsRecomputedOnlyWhenTheCutoffChanges) {
    SpContext sp;
    Revsc r(sp);
    // The pole of a one-pole low-pass, from k = 2 - cos(2 pi f / 44100). A cutoff of 10000 Hz
    // gives k = 1.8545 and a coefficient of about 0.2927; 4000 Hz gives k = 1.1580 and about
    // 0.5740. The marker 0.25 used below is neither.
    const auto coefficient = [](double cutoff) {
        const double k = 2.0 - std::cos(2.0 * std::numbers::pi * cutoff / 44100.0);
        return float(k - std::sqrt(k * k - 1.0));
    };
    float x = 0.1f, o1 = 0, o2 = 0;
    sp_revsc_compute(sp, r.get(), &x, &x, &o1, &o2);
    EXPECT_FLOAT_EQ(r->damping_coef, coefficient(10000));
    EXPECT_EQ(r->last_cutoff_freq, 10000.0f);
    r->damping_coef = 0.25f; // a marker: kept while the cutoff stays
    for (int i = 0; i < 100; ++i) sp_revsc_compute(sp, r.get(), &x, &x, &o1, &o2);
    EXPECT_EQ(r->damping_coef, 0.25f);
    r->cutoff_freq = 4000;
    sp_revsc_compute(sp, r.get(), &x, &x, &o1, &o2);
    EXPECT_FLOAT_EQ(r->damping_coef, coefficient(4000));
}

// The block path against the one-frame path, bit for bit: on its AVX2 form (where the CPU has it)
// and its baseline, at rates whose lines are long and at 200 Hz, where the lines are 20-odd
// frames and the reads wrap and meet the write position every few frames; blocks of uneven
// lengths, with the cutoff, feedback (beyond 1, NaN, negative) and variation changed between
// them, across many random segments, and into outputs that are the inputs.
TEST(RevscTest, BlockPathGivesTheOneFramePathsBits) {
    for (const bool baseline : {false, true}) {
        sp_simd_force_baseline(baseline ? 1 : 0);
        for (const int rate : {48000, 44100, 200}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << (baseline ? ", baseline" : ", widest"));
            SpContext sp(rate);
            Revsc frame(sp), block(sp);
            ASSERT_EQ(frame.initResult(), 1);
            // At 200 Hz, 6000 frames already last 30 s and go round the short lines hundreds of
            // times.
            const std::size_t frames = rate >= 44100 ? 160000 : 6000;
            std::vector<float> left = noise(frames, 7), right = noise(frames, 8);
            // In the silent stretch between a third and a half of the signal the network runs on
            // its own output alone. The sample of 30 that follows drives it far beyond full scale.
            std::fill(left.begin() + std::ptrdiff_t(frames / 3), left.begin() + std::ptrdiff_t(frames / 2), 0.0f);
            std::fill(right.begin() + std::ptrdiff_t(frames / 3), right.begin() + std::ptrdiff_t(frames / 2), 0.0f);
            left[frames / 2] = 30.0f;
            const int lengths[] = {1, 256, 3, 17, 64, 255, 5, 128, 2};
            const float cutoffs[] = {10000.0f, 2500.0f, 10000.0f, std::numeric_limits<float>::quiet_NaN(), 300.0f};
            const float feedbacks[] = {0.97f, 1.5f, std::numeric_limits<float>::quiet_NaN(), -0.5f, 0.85f, 0.97f};
            // The block module reads and writes these two copies in place, while the one-frame
            // module reads the untouched originals.
            std::vector<float> expected(2 * frames), inPlaceLeft(left), inPlaceRight(right);
            const kxtest::RenderThread rendering;
            std::size_t at = 0;
            // The settings change every 7, 11 and 13 blocks, out of step with each other and with
            // the 9 lengths, so a long run meets many combinations.
            for (int b = 0; at < frames; ++b) {
                const std::size_t n = std::min<std::size_t>(std::size_t(lengths[b % 9]), frames - at);
                for (sp_revsc* r : {frame.get(), block.get()}) {
                    r->cutoff_freq = cutoffs[(b / 7) % 5];
                    r->feedback = feedbacks[(b / 11) % 6];
                    r->variation_scale = (b / 13) % 3 == 2 ? 2.5f : 1.0f;
                }
                for (std::size_t i = at; i < at + n; ++i) {
                    float l = left[i], rr = right[i];
                    sp_revsc_compute(sp, frame.get(), &l, &rr, &expected[2 * i], &expected[2 * i + 1]);
                }
                ASSERT_EQ(sp_revsc_compute_block(sp, block.get(), inPlaceLeft.data() + at, inPlaceRight.data() + at,
                                                 inPlaceLeft.data() + at, inPlaceRight.data() + at, int(n)),
                          1);
                at += n;
            }
            std::size_t differing = 0, sounding = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                // Bytes are compared, so 0 and -0 count as different and a NaN matches another
                // with the same bits.
                differing += std::memcmp(&expected[2 * i], &inPlaceLeft[i], sizeof(float)) != 0;
                differing += std::memcmp(&expected[2 * i + 1], &inPlaceRight[i], sizeof(float)) != 0;
                sounding += expected[2 * i] != 0.0f;
            }
            EXPECT_EQ(differing, 0u);
            // Two silent renders would agree as well, so more than half of the left frames must
            // sound.
            EXPECT_GT(sounding, frames / 2);
            // Equal outputs could still hide state that has drifted apart and would be heard
            // later, such as a random seed not yet drawn on.
            for (int m = 0; m < 8; ++m) {
                EXPECT_EQ(frame->lines[m].read_pos, block->lines[m].read_pos);
                EXPECT_EQ(frame->lines[m].read_frac, block->lines[m].read_frac);
                EXPECT_EQ(frame->lines[m].segment_left, block->lines[m].segment_left);
                EXPECT_EQ(frame->lines[m].seed, block->lines[m].seed);
            }
        }
    }
    // The second pass of the loop left the baseline forced, and the switch would stay on for the
    // tests that follow.
    sp_simd_force_baseline(0);
    SpContext sp;
    sp_revsc* unready = nullptr;
    sp_revsc_create(&unready);
    float x = 1.0f, o1 = 7.0f, o2 = 7.0f;
    // The module is created but not initialised: the block function must return 0 and leave the
    // output at its 7.
    EXPECT_EQ(sp_revsc_compute_block(sp, unready, &x, &x, &o1, &o2, 1), 0);
    EXPECT_EQ(o1, 7.0f);
    sp_revsc_destroy(&unready);
}

// Csound 6.18's reverbsc (Debian's csound64 library) on the same input: 44.1 kHz, an impulse of 1
// on both inputs at frame 0, feedback 0.6, cutoff 4000 Hz; frame, left, right. Rendered once
// through the library's API; every 128th frame of 0.5 s and the first arrival.
const double kCsoundReverbsc[][3] = {
    {0, 0, 0}, {128, 0, 0}, {256, 0, 0}, {384, 0, 0}, {512, 0, 0}, {640, 0, 0}, {768, 0, 0}, {896, 0, 0},
    {1024, 0, 0}, {1152, 0, 0}, {1280, 0, 0}, {1408, 0, 0}, {1536, 0, 0}, {1664, 0, 0}, {1792, 0, 0},
    {1920, 0, 0}, {1940, 0, 0}, {1941, 0, 0}, {1942, 0, 0}, {1943, 0, 0}, {1944, 0, -0.00249903467},
    {1945, 0, 0.0828255962}, {1946, 0, 0.0567097566}, {1947, 0, 0.0311011333}, {1948, 0, 0.0178530661},
    {1949, 0, 0.0102482429}, {1950, 0, 0.00588282604}, {1951, 0, 0.00337693424}, {2048, 0, 1.39756662e-26},
    {2176, 0, 1.94651136e-57}, {2304, 1.01208849e-24, 2.71107398e-88}, {2432, 1.40962279e-55, 3.77594616e-119},
    {2560, 3.24654066e-23, 5.25908534e-150}, {2688, 4.52173671e-54, 7.32478097e-181},
    {2816, 6.29781205e-85, 0.000235860993}, {2944, 8.77150511e-116, 3.28503913e-35},
    {3072, 1.22168304e-146, 4.57535685e-66}, {3200, 1.70154316e-177, 6.37249344e-97},
    {3328, 4.34454855e-18, 8.87552031e-128}, {3456, 6.05102685e-49, 1.23617013e-158},
    {3584, 8.42778611e-80, 2.13624845e-08}, {3712, 1.17381034e-110, 2.97533715e-39},
    {3840, 1.63486673e-141, 4.14400824e-70}, {3968, 1.28164518e-12, -5.23680615e-19},
    {4096, 1.7850576e-43, -1.95235662e-49}, {4224, 3.96449982e-18, 1.18083698e-17},
    {4352, 1.49985798e-48, 4.69747872e-48}, {4480, -6.5657815e-16, 3.54951261e-16},
    {4608, -2.68186654e-46, 1.50708195e-46}, {4736, 7.79654738e-15, 3.53343602e-77},
    {4864, 3.34328125e-45, 7.3018308e-28}, {4992, -1.18140032e-13, 2.17221545e-58},
    {5120, 9.76065333e-27, 3.00148144e-27}, {5248, 1.22974307e-12, 3.47798946e-11},
    {5376, 5.30874572e-26, 6.92522265e-26}, {5504, 4.25297514e-10, 0.00804414867},
    {5632, 2.51469096e-40, -2.83487754e-07}, {5760, 2.45109185e-09, 0.000250558314},
    {5888, 1.59980605e-07, 5.06647298e-06}, {6016, 1.20129602e-37, 5.51428089e-36},
    {6144, 3.96372913e-05, -8.80681148e-11}, {6272, 4.92407623e-35, -2.00300782e-40},
    {6400, 0.000167791194, -4.09029952e-09}, {6528, -5.23263461e-05, -1.15211757e-38},
    {6656, 3.26548998e-08, 1.56790173e-08}, {6784, 2.17795619e-16, 3.64852635e-16},
    {6912, -1.54217832e-07, -2.01759394e-07}, {7040, 2.75242627e-20, 9.92517636e-20},
    {7168, -1.01684003e-06, -6.74581316e-05}, {7296, -7.83467457e-19, 8.63587328e-19},
    {7424, 7.71614883e-05, 0.000172331187}, {7552, 3.95720153e-18, -4.90145323e-06},
    {7680, -0.000776546538, 0.000607083171}, {7808, -0.00179784224, -0.00138538814},
    {7936, 0.00168696927, -2.16435985e-28}, {8064, 0.00282247882, 0.0031104969},
    {8192, -0.00236163587, 6.51299662e-28}, {8320, 1.69439347e-06, 0.000788131649},
    {8448, -0.00127962811, 2.74189351e-11}, {8576, -0.000332773688, 0.000467850824},
    {8704, 2.57545038e-11, 1.99456079e-09}, {8832, -0.00285543728, -0.000258033713},
    {8960, 3.45313464e-09, 7.8679014e-10}, {9088, 0.00112958342, -9.41753148e-05},
    {9216, 3.22160146e-09, 2.67912743e-09}, {9344, 0.00146134627, 0.000691843824},
    {9472, 1.07556712e-11, 1.15799736e-11}, {9600, 0.0023759913, 0.000976370841},
    {9728, -2.20293924e-11, 1.60751207e-10}, {9856, 0.00134015981, 4.49093821e-05},
    {9984, 7.770233e-06, -0.000196668845}, {10112, 2.33076458e-16, -2.74217632e-14},
    {10240, -0.000115263711, -0.000845710027}, {10368, -2.50080144e-06, -5.58787708e-06},
    {10496, -0.000432865724, 0.000546982161}, {10624, -0.000207666965, -0.000348811254},
    {10752, 0.000192886357, 0.000456719937}, {10880, 0.000130748676, 0.000294005757},
    {11008, -0.000732263594, 0.000294564366}, {11136, -0.000235529683, 0.000374348359},
    {11264, -0.000143500716, -0.000361374657}, {11392, 0.000395545762, 7.72726389e-05},
    {11520, 0.000386081181, -0.000339474912}, {11648, 0.00028924885, 0.0002725065},
    {11776, -0.000299982571, -1.13585553e-05}, {11904, 0.000453426323, 0.000122356611},
    {12032, 4.88433328e-05, 0.000457591883}, {12160, 0.00036019173, 0.000573020468},
    {12288, -2.22025071e-06, 5.42124022e-05}, {12416, -6.89094372e-05, 0.00118536674},
    {12544, 3.25880862e-05, 0.000249700608}, {12672, 7.93142172e-05, 0.000502603033},
    {12800, -0.000224806663, 0.000517517235}, {12928, -1.06505402e-05, -0.000411435312},
    {13056, 0.000334458126, 0.000120236367}, {13184, 3.63144392e-05, -0.000440151956},
    {13312, 1.24973589e-05, 0.000236797569}, {13440, -0.000374486333, 0.000381728578},
    {13568, -0.000360015397, 4.60607461e-05}, {13696, -0.000176403979, 0.000141929607},
    {13824, -0.000611635169, -0.000113761827}, {13952, -0.000332565217, 0.000128051478},
    {14080, 0.000255630098, 0.000418232336}, {14208, 4.31321005e-05, -8.81177759e-05},
    {14336, -5.73741618e-05, 0.000190906064}, {14464, -0.000106505985, -0.000173687497},
    {14592, 4.54809107e-05, 4.90171305e-05}, {14720, -0.000119223821, -3.41804503e-05},
    {14848, 0.000589990709, 0.000621266394}, {14976, 0.000335136715, 0.000269390634},
    {15104, 0.000180092699, -6.02321839e-05}, {15232, -5.65024995e-05, -9.36331986e-05},
    {15360, 0.000314943254, -9.11903553e-05}, {15488, -0.000418836408, -0.000322947769},
    {15616, 0.000152121115, -0.000112941378}, {15744, -3.43602734e-05, -9.95236779e-05},
    {15872, -0.000101954221, 2.71005069e-05}, {16000, 8.87548876e-06, 0.000166271651},
    {16128, 9.02490688e-05, -0.000216261803}, {16256, 0.000115437895, 0.000225244687},
    {16384, -5.03615077e-05, -4.42403872e-05}, {16512, -0.000514476684, -0.00025865751},
    {16640, -0.0001222061, -0.000411344546}, {16768, 0.000547557682, 0.000200534649},
    {16896, 4.1606736e-05, 4.50357192e-05}, {17024, -0.000101671312, -3.40259038e-06},
    {17152, -8.9956876e-05, -0.000315616868}, {17280, 0.000194625208, 0.00020056405},
    {17408, 2.45984392e-05, 0.000103765757}, {17536, 2.49943671e-05, 0.000481613755},
    {17664, -5.6698796e-05, 0.00017396715}, {17792, -0.000255379694, -0.000238725583},
    {17920, 6.14496168e-05, 0.000183863393}, {18048, -0.000297034212, 0.000175001236},
    {18176, 9.89290374e-05, 0.000461733638}, {18304, 7.71325104e-06, -0.000234868365},
    {18432, -0.000120260291, -0.000237047043}, {18560, -6.36573088e-05, 4.22718944e-05},
    {18688, -1.93223543e-05, 4.52343928e-05}, {18816, 3.30453841e-05, 0.000239406883},
    {18944, 7.53765122e-05, -0.000105759131}, {19072, 0.000286137312, 0.000168307861},
    {19200, -6.18026937e-05, -6.71590659e-05}, {19328, -0.000234034925, -0.000148683161},
    {19456, -8.03489835e-05, -0.000185080289}, {19584, -5.63306881e-05, 0.000332502644},
    {19712, -2.4945292e-05, -4.50870841e-05}, {19840, 5.17975302e-05, 4.11508637e-05},
    {19968, 0.000159264657, 5.60058129e-05}, {20096, 0.000142304335, 0.000196821541},
    {20224, 4.62165143e-05, -0.000110060117}, {20352, 8.46907791e-06, -5.17746129e-05},
    {20480, 0.000109369637, -8.47420445e-05}, {20608, 0.000235660643, 5.42635237e-05},
    {20736, 3.87021062e-05, 1.76785796e-05}, {20864, -0.000118909095, -6.42508788e-05},
    {20992, 6.48074578e-05, 8.70087776e-05}, {21120, 6.93804509e-06, 4.23089042e-05},
    {21248, 0.00016886229, -7.0162615e-05}, {21376, 5.5566116e-05, -5.81531292e-05},
    {21504, -4.72727776e-05, 2.71747692e-05}, {21632, -1.57548187e-05, -0.000207655801},
    {21760, 5.1955571e-05, 8.25259454e-05}, {21888, -0.000159431739, 0.000109256702},
    {22016, -1.54716274e-05, 6.72876729e-05}, {22049, 9.50816364e-05, 6.6938792e-05}
};

TEST(RevscTest, ImpulseAgreesWithCsoundsReverbsc) {
    SpContext sp;
    Revsc r(sp);
    r->feedback = 0.6f;
    r->cutoff_freq = 4000;
    std::vector<float> in(22050, 0.0f);
    in[0] = 1.0f;
    const auto out = r.render(in, in);
    for (const auto& row : kCsoundReverbsc) {
        const auto i = std::size_t(row[0]);
        // The tolerance is absolute. Rows with far smaller values, such as 1e-24, therefore check
        // that the output is close to silent there, not their digits.
        EXPECT_NEAR(out[2 * i], row[1], 1e-5) << "left at " << i;
        EXPECT_NEAR(out[2 * i + 1], row[2], 1e-5) << "right at " << i;
    }
}

TEST(RevscTest, ComputeBeforeInitReturnsZeroAndLeavesTheOutputs) {
    SpContext sp;
    sp_revsc* r = nullptr;
    sp_revsc_create(&r);
    float x = 1, o1 = 7, o2 = 8;
    EXPECT_EQ(sp_revsc_compute(sp, r, &x, &x, &o1, &o2), 0);
    EXPECT_EQ(o1, 7.0f);
    EXPECT_EQ(o2, 8.0f);
    sp_revsc_destroy(&r);
}

// A cutoff or feedback that is not finite keeps the value in use; a feedback far above 1 acts as
// 1, so the network stays bounded.
TEST(RevscTest, HostileParametersKeepTheReverbFiniteAndPlaying) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float cutoff : {nan, inf, -inf}) {
        SpContext sp;
        Revsc r(sp);
        // A hundred good frames come first, so that a damping coefficient for the default cutoff
        // exists to be kept.
        r.render(noise(100, 4), noise(100, 5));
        const float before = r->damping_coef;
        r->cutoff_freq = cutoff;
        const auto out = r.render(noise(5000, 4), noise(5000, 5));
        EXPECT_EQ(r->damping_coef, before) << cutoff;
        double energy = 0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v)) << cutoff;
            energy += double(v) * v;
        }
        // Finite output is not enough, as a reverb that fell silent would pass the loop above.
        EXPECT_GT(energy, 0.1) << cutoff;
    }
    for (const float feedback : {nan, 1e30f, -1e30f, inf}) {
        SpContext sp;
        Revsc r(sp);
        r->feedback = feedback;
        // Two seconds of noise give a loop gain above 1 time to grow past the bound of 1000.
        const auto out = r.render(noise(88200, 6), noise(88200, 7));
        for (float v : out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1000.0f) << feedback;
    }
    // A rate of 0 makes init refuse. Compute must then return 0 as well, and the wrapper still
    // destroys the record.
    SpContext zero(0);
    Revsc refused(zero);
    EXPECT_EQ(refused.initResult(), 0);
    float x = 1, o1 = 7, o2 = 8;
    EXPECT_EQ(sp_revsc_compute(zero, refused.get(), &x, &x, &o1, &o2), 0);
}

TEST(JcrevTest, ImpulseGivesTheWorkedFirstValues) {
    SpContext sp;
    sp_jcrev* j = nullptr;
    sp_jcrev_create(&j);
    ASSERT_EQ(sp_jcrev_init(sp, j), 1);
    float x = 1, out0 = 7, out1 = 7;
    // The first output is 0 because the combs are read one frame late. Each all-pass passes -0.7
    // of its input straight on, so three in series turn 0.06 into 0.06 * -0.343 = -0.02058, and
    // four combs add up to -0.08232 at the second frame.
    sp_jcrev_compute(sp, j, &x, &out0);
    x = 0;
    sp_jcrev_compute(sp, j, &x, &out1);
    EXPECT_EQ(out0, 0.0f);
    EXPECT_NEAR(out1, 4 * 0.06 * std::pow(-0.7, 3), 1e-7);
    EXPECT_NEAR(out1, -0.08232, 1e-7);
    sp_jcrev_destroy(&j);
}

/// The reverberator's loops written out over whole signal histories (v[n - d] is 0 before the
/// start), with every delay in samples.
std::vector<double> jcrevModel(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> p(n), q(n), r(n), out(n);
    std::vector<double> c[4] = {std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
                                std::vector<double>(n)};
    const std::size_t combDelay[4] = {1601, 1867, 2053, 2251};
    const double combGain[4] = {0.802, 0.773, 0.753, 0.733};
    // Testing i >= d first keeps the unsigned difference from wrapping round for frames before the
    // start.
    const auto back = [](const std::vector<double>& v, std::size_t i, std::size_t d) { return i >= d ? v[i - d] : 0.0; };
    for (std::size_t i = 0; i < n; ++i) {
        // Three all-passes in series, each with its own history. p[i] must be stored before y1 is
        // formed from it, and the same goes for q and r below.
        p[i] = 0.06 * x[i] + 0.7 * back(p, i, 347);
        const double y1 = back(p, i, 347) - 0.7 * p[i];
        q[i] = y1 + 0.7 * back(q, i, 113);
        const double y2 = back(q, i, 113) - 0.7 * q[i];
        r[i] = y2 + 0.7 * back(r, i, 37);
        const double y3 = back(r, i, 37) - 0.7 * r[i];
        // The four combs run side by side on y3, each with its own delay and gain.
        for (int k = 0; k < 4; ++k) c[k][i] = y3 + combGain[k] * back(c[k], i, combDelay[k]);
        out[i] = 0;
        // The combs are read one frame back, so an input at frame i reaches the output at i + 1 at
        // the earliest.
        for (int k = 0; k < 4; ++k) out[i] += back(c[k], i, 1);
    }
    return out;
}

// The output follows the loops' formulas, and the delays stay the same in samples at any rate.
TEST(JcrevTest, FollowsItsLoopsWithDelaysFixedInSamples) {
    std::vector<float> in = noise(12000, 11);
    // From frame 3000 on there is no input, so the remaining 9000 frames are tail, about four
    // rounds of the longest comb.
    std::fill(in.begin() + 3000, in.end(), 0.0f);
    const auto model = jcrevModel(in);
    std::vector<std::vector<float>> outputs;
    for (const int rate : {44100, 96000, 8000}) {
        SpContext sp(rate);
        sp_jcrev* j = nullptr;
        sp_jcrev_create(&j);
        sp_jcrev_init(sp, j);
        std::vector<float> out(in.size());
        {
            const kxtest::RenderThread rendering;
            for (std::size_t i = 0; i < in.size(); ++i) {
                float x = in[i];
                sp_jcrev_compute(sp, j, &x, &out[i]);
            }
        }
        sp_jcrev_destroy(&j);
        outputs.push_back(out);
    }
    // The model has no sample rate in it. One render is checked against it with a tolerance, since
    // the model works in double, and the other two must equal that render exactly.
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(outputs[0][i], model[i], 2e-5) << i;
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

/// An initialised sp_zitarev that frees itself.
class Zitarev {
public:
    explicit Zitarev(sp_data* sp) : sp_(sp) {
        sp_zitarev_create(&p_);
        sp_zitarev_init(sp, p_);
    }
    ~Zitarev() { sp_zitarev_destroy(&p_); }
    Zitarev(const Zitarev&) = delete;
    Zitarev& operator=(const Zitarev&) = delete;
    sp_zitarev* operator->() const { return p_; }
    std::vector<float> render(const std::vector<float>& left, const std::vector<float>& right) {
        std::vector<float> out(2 * left.size());
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < left.size(); ++i) {
            float l = left[i], r = right[i];
            sp_zitarev_compute(sp_, p_, &l, &r, &out[2 * i], &out[2 * i + 1]);
        }
        return out;
    }

private:
    sp_data* sp_;
    sp_zitarev* p_ = nullptr;
};

/// The eleven controls in declaration order.
struct ZitaControls {
    // In order: predelay in ms, crossover in Hz, low and mid release times in s, damping in Hz, a
    // frequency in Hz and a level in dB for each of two equalisers, the mix, and the output level
    // in dB. The model reads them by index, so the order must stay.
    float v[11] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, 0};
};

void setControls(Zitarev& z, const ZitaControls& c) {
    // Relies on `args` having the order of ZitaControls::v, which the defaults test below checks
    // cell by cell.
    for (int i = 0; i < 11; ++i) *z->args[i] = c.v[i];
}

TEST(ZitarevTest, InitDeclaresElevenCellsAtTheirDefaults) {
    SpContext sp;
    Zitarev z(sp);
    ASSERT_EQ(z->arg_count, 11);
    float* const named[11] = {z->predelay,  z->crossover_freq, z->low_release_time, z->mid_release_time,
                              z->damping_freq, z->eq_freq_1,   z->eq_level_1,       z->eq_freq_2,
                              z->eq_level_2,   z->dry_wet_mix, z->output_level};
    const ZitaControls defaults;
    for (int i = 0; i < 11; ++i) {
        // Compares addresses: the named member and the indexed one must be the same cell, not just
        // hold equal values.
        EXPECT_EQ(z->args[i], named[i]) << i;
        EXPECT_EQ(*z->args[i], defaults.v[i]) << i;
    }
}

// With the mix at 0 the output is the dry input times the level, as the smoothed level
// gL = 0.999 gL + 0.001 * 10^(level / 20) fades in from 0.
TEST(ZitarevTest, DryMixGivesTheInputTimesTheLevel) {
    SpContext sp;
    Zitarev z(sp);
    *z->dry_wet_mix = 0;
    *z->output_level = -6;
    const auto left = noise(20000, 21);
    const auto right = noise(20000, 22);
    const auto out = z.render(left, right);
    const float G = std::pow(10.0f, -6.0f / 20.0f);
    float gL = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Worked in float, because ASSERT_FLOAT_EQ allows just a few units in the last place. The
        // level moves before it is applied, so the first frame has a gain of about 0.0005 and not
        // 0.
        gL = 0.999f * gL + 0.001f * G;
        ASSERT_FLOAT_EQ(out[2 * i], gL * left[i]) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], gL * right[i]) << i;
        // After 10000 steps 0.999^n is about 4.5e-5. With G near 0.501 and samples up to 0.5 the
        // remaining error is about 1.1e-5, inside the tolerance of 1e-4.
        if (i >= 10000) {
            ASSERT_NEAR(out[2 * i], G * left[i], 1e-4) << i;
            ASSERT_NEAR(out[2 * i + 1], G * right[i], 1e-4) << i;
        }
    }
}

/// The network from its published formulas over whole signal histories, in double precision:
/// predelay, the eight branches (two-band decay, damping, comb and all-pass delays), the mixing
/// rows, the equalisers and the smoothed level and mix.
std::vector<double> zitarevModel(const std::vector<float>& in1, const std::vector<float>& in2, const ZitaControls& c,
                                 double SR) {
    // T is the full round trip of a branch in seconds and A the part of it spent in the all-pass;
    // the comb gets the rest.
    const double T[8] = {0.219991, 0.256891, 0.192303, 0.210389, 0.125, 0.127837, 0.174713, 0.153129};
    const double A[8] = {0.019123, 0.027333, 0.029291, 0.024421, 0.013458, 0.031604, 0.022904, 0.020346};
    // Mix row r becomes the next input of branch feeds[r]: row 0 goes to branch 7 and row 7 to
    // branch 0.
    const int feeds[8] = {7, 3, 5, 1, 6, 2, 4, 0};
    // The rows are orthogonal and each has length sqrt(8). Together with the factor 0.353553 = 1 /
    // sqrt(8) below, the mix keeps the total energy, so the decay is set by the branch gains
    // alone. One wrong sign would break that.
    const int signs[8][8] = {{+1, +1, +1, +1, +1, +1, +1, +1}, {-1, -1, -1, -1, +1, +1, +1, +1},
                             {-1, -1, +1, +1, -1, -1, +1, +1}, {+1, +1, -1, -1, -1, -1, +1, +1},
                             {-1, +1, -1, +1, -1, +1, -1, +1}, {+1, -1, +1, -1, -1, +1, -1, +1},
                             {+1, -1, -1, +1, +1, -1, -1, +1}, {-1, +1, +1, -1, +1, -1, -1, +1}};
    const std::size_t n = in1.size();
    const auto back = [](const std::vector<double>& v, std::size_t i, long d) {
        return long(i) - d >= 0 ? v[std::size_t(long(i) - d)] : 0.0;
    };
    long combDelay[8], apDelay[8];
    double g[8], gl[8];
    const double t = std::tan(std::numbers::pi * c.v[1] / SR);
    // A one-pole low-pass at the crossover: M equals t / (1 + t) and D equals (1 - t) / (1 + t),
    // so the gain at 0 Hz is 2 M / (1 - D) = 1.
    const double M = 1 / (1 / t + 1), D = -(1 - 1 / t) / (1 / t + 1);
    const double cw = std::cos(2 * std::numbers::pi * c.v[4] / SR);
    for (int k = 0; k < 8; ++k) {
        // Both times are rounded to whole frames before the subtraction. At 44.1 kHz branch 0 has
        // Tk = 9702 and Ak = 843, which leaves 8859 for the comb.
        const double Tk = std::floor(SR * T[k] + 0.5), Ak = std::floor(SR * A[k] + 0.5);
        combDelay[k] = long(Tk - Ak);
        apDelay[k] = long(Ak); // Ak - 1 in the line, one more frame held
        // -6.90776 is ln(0.001), so a signal that goes round for one release time falls by 60 dB.
        // Branch 0 takes 0.22 s a round, which gives g = 0.468 for 2 s and gl = 0.603 for 3 s.
        const double K = -6.90776 * Tk / SR;
        g[k] = std::exp(K / c.v[3]);
        gl[k] = std::exp(K / c.v[2]);
    }
    std::vector<std::vector<double>> S(8, std::vector<double>(n)), V(8, std::vector<double>(n)),
        X(8, std::vector<double>(n));
    double lp[8] = {}, s[8] = {};
    // The default of 60 ms is about 2646 frames at 44.1 kHz, well below the 8192 at which the
    // remainder starts to matter.
    const long pd = long(0.001 * SR * c.v[0]) % 8192;
    struct Eq {
        double a, b, G, u1 = 0, u2 = 0;
        // A second-order all-pass mixed with its input. Where ap equals x the gain is 1, and where
        // ap is -x its size is G. At G = 1 the sum is ap itself, so a level of 0 dB leaves the
        // loudness alone but still turns the phase.
        double run(double x) {
            const double u = x - (a * u2 + b * u1);
            const double ap = a * u + b * u1 + u2;
            u2 = u1;
            u1 = u;
            return 0.5 * ((x + ap) + G * (ap - x));
        }
    };
    // b places the all-pass's inversion, and with it the full gain G, at frequency f; a sets how
    // wide the boost or cut is.
    const auto eq = [&](double f, double level) {
        const double w = 2 * std::numbers::pi * f / SR, G = std::pow(10.0, level / 20);
        const double a = (1 - w / std::sqrt(G)) / (1 + w / std::sqrt(G));
        return Eq{a, -std::cos(w) * (1 + a), G};
    };
    // Indexed by channel, then by stage. Each channel needs equalisers of its own because u1 and
    // u2 hold its past.
    Eq eqs[2][2] = {{eq(c.v[5], c.v[6]), eq(c.v[7], c.v[8])}, {eq(c.v[5], c.v[6]), eq(c.v[7], c.v[8])}};
    double gL = 0, gM = 0;
    std::vector<double> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Level and mix both glide from 0, so the wet sound fades in twice over: once through gM
        // and once through gL.
        gL = 0.999 * gL + 0.001 * std::pow(10.0, c.v[10] / 20);
        gM = 0.999 * gM + 0.001 * c.v[9];
        const double pL = 0.3 * (long(i) >= pd ? in1[i - std::size_t(pd)] : 0.0);
        const double pR = 0.3 * (long(i) >= pd ? in2[i - std::size_t(pd)] : 0.0);
        double y[8];
        for (int k = 0; k < 8; ++k) {
            // The mix of frame i is stored at the end of the loop and read here one frame later.
            // That lets all eight branches be worked out before any of their new inputs is
            // written.
            const double x = back(X[k], i, 1), xPrev = back(X[k], i, 2);
            lp[k] = D * lp[k] + M * (x + xPrev);
            const double q = (1 - cw * g[k] * g[k]) / (1 - g[k] * g[k]);
            // q is at least 1 in exact arithmetic; the max keeps rounding from putting a negative
            // number under the root.
            const double r = std::sqrt(std::max(q * q - 1, 0.0));
            // At low frequencies lp follows x and the gain becomes gl; well above the crossover lp
            // fades and g is left. The pole q - r has a gain of 1 at 0 Hz and of a further g at
            // the damping frequency, where the sound therefore dies away twice as fast.
            s[k] = (q - r) * s[k] + g[k] * (1 + r - q) * (x + (gl[k] / g[k] - 1) * lp[k]);
            S[k][i] = 0.353553 * s[k] + 1e-20;
            const double z = back(S[k], i, combDelay[k]);
            const double a = back(V[k], i, apDelay[k]);
            // Branches 0 to 3 take the right input and 4 to 7 the left, and the all-pass
            // coefficient changes sign between the two groups. V[k][i] has to be stored before
            // y[k] is formed from it.
            if (k < 4) {
                V[k][i] = z + 0.6 * a + (k < 2 ? -pR : pR);
                y[k] = a - 0.6 * V[k][i];
            } else {
                V[k][i] = z - 0.6 * a + (k < 6 ? -pL : pL);
                y[k] = a + 0.6 * V[k][i];
            }
        }
        double R[8];
        for (int row = 0; row < 8; ++row) {
            R[row] = 0;
            for (int k = 0; k < 8; ++k) R[row] += signs[row][k] * y[k];
            X[feeds[row]][i] = R[row];
        }
        // Left is the sum of rows 1 and 2 and right their difference, each through its own two
        // equalisers in series.
        const double wL = eqs[0][1].run(eqs[0][0].run(0.37 * (R[1] + R[2])));
        const double wR = eqs[1][1].run(eqs[1][0].run(0.37 * (R[1] - R[2])));
        // The dry part is the input of this very frame, without the predelay; the smoothed level
        // scales dry and wet alike.
        out[2 * i] = gL * ((1 - gM) * in1[i] + gM * wL);
        out[2 * i + 1] = gL * ((1 - gM) * in2[i] + gM * wR);
    }
    return out;
}

// At 44.1 kHz branch 1 has a comb delay of 8859 samples and an all-pass delay of 842 (843 with
// the held frame). The module follows the model over 0.6 s, past every branch's first round
// trip, at the defaults and at other settings.
TEST(ZitarevTest, FollowsTheNetworksFormulas) {
    const double SR = 44100;
    EXPECT_EQ(std::floor(SR * 0.219991 + 0.5) - std::floor(SR * 0.019123 + 0.5), 8859.0);
    EXPECT_EQ(std::floor(SR * 0.019123 + 0.5) - 1, 842.0);
    ZitaControls other;
    // In the order of ZitaControls. Each value differs from its default, so a cell the module
    // ignored would show.
    const float values[11] = {20, 500, 5, 1.5f, 3000, 200, 6, 4000, -8, 0.7f, -3};
    std::copy(values, values + 11, other.v);
    for (const ZitaControls& c : {ZitaControls{}, other}) {
        SpContext sp(44100);
        Zitarev z(sp);
        setControls(z, c);
        // 26460 frames are 0.6 s. The longest round trip, about 11329 frames, plus the 2646 of the
        // default predelay ends near 13975, so a good part of the render comes after it.
        std::vector<float> left = noise(26460, 31), right = noise(26460, 32);
        std::fill(left.begin() + 2000, left.end(), 0.0f);
        std::fill(right.begin() + 1500, right.end(), 0.0f);
        const auto out = z.render(left, right);
        const auto model = zitarevModel(left, right, c, SR);
        double peak = 0;
        for (double v : model) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.01);
        // The tolerance scales with the model's peak, as the two settings give different levels;
        // the check on the peak above keeps it from shrinking to nothing.
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], model[i], 1e-4 * peak) << i / 2 << " " << c.v[0];
    }
}

// Cells that are not finite keep the value in use; values beyond the stable ranges are taken
// within them. The output stays finite and the reverb plays on once the cell is sane again.
TEST(ZitarevTest, HostileCellsKeepTheOutputFinite) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -1.0f, 1e30f, -1e30f};
    // Each cell in turn gets each hostile value on a new module, 11 * 7 = 77 renders, with the
    // other cells left at their defaults.
    for (int cell = 0; cell < 11; ++cell) {
        for (const float v : hostile) {
            SpContext sp;
            Zitarev z(sp);
            *z->args[cell] = v;
            const auto out = z.render(noise(6000, 41), noise(6000, 42));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) < 1e6f) << cell << " = " << v << " at " << i;
        }
    }
    SpContext sp;
    Zitarev z(sp);
    Zitarev reference(sp);
    const auto in = noise(3000, 43);
    // This first render puts the default release time in use. After the NaN the module must go on
    // exactly like its twin, whose cell was never touched.
    z.render(in, in);
    reference.render(in, in);
    *z->mid_release_time = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(z.render(in, in), reference.render(in, in));
}

// The block path gives the one-sample path's bits, with cells changed between blocks of varied
// length (a NaN among them) and every other block in place.
TEST(ZitarevTest, BlockPathMatchesTheOneSamplePath) {
    SpContext sp;
    Zitarev single(sp);
    Zitarev block(sp);
    const auto left = noise(12000, 51), right = noise(12000, 52);
    const int lengths[] = {1, 7, 64, 256, 3, 1000, 128};
    // Seven entries like the lengths, so each length keeps one release time and the NaN goes with
    // 64. The predelay runs from 0 to 40 ms in a cycle of five and so meets them all in changing
    // pairs.
    const float mids[] = {2, 1.5f, std::numeric_limits<float>::quiet_NaN(), 4, 0.5f, 2, 3};
    std::size_t at = 0;
    for (int b = 0; at < left.size(); ++b) {
        const std::size_t n = std::min(std::size_t(lengths[b % 7]), left.size() - at);
        *single->mid_release_time = *block->mid_release_time = mids[b % 7];
        *single->predelay = *block->predelay = float(10 * (b % 5));
        std::vector<float> l(left.begin() + long(at), left.begin() + long(at + n));
        std::vector<float> r(right.begin() + long(at), right.begin() + long(at + n));
        std::vector<float> expected(2 * n), o1(n), o2(n);
        {
            const kxtest::RenderThread rendering;
            // The one-sample run has to come first: on odd blocks the block call overwrites l and
            // r, which are the input of both.
            for (std::size_t i = 0; i < n; ++i) {
                float x1 = l[i], x2 = r[i];
                sp_zitarev_compute(sp, single.operator->(), &x1, &x2, &expected[2 * i], &expected[2 * i + 1]);
            }
            // The cycle of seven lengths is odd, so a length that runs in place in one round uses
            // separate outputs in the next.
            if (b % 2) {
                sp_zitarev_compute_block(sp, block.operator->(), l.data(), r.data(), l.data(), r.data(), int(n));
                o1 = l;
                o2 = r;
            } else {
                sp_zitarev_compute_block(sp, block.operator->(), l.data(), r.data(), o1.data(), o2.data(), int(n));
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(o1[i], expected[2 * i]) << at + i;
            ASSERT_EQ(o2[i], expected[2 * i + 1]) << at + i;
        }
        at += n;
    }
}

// The tail falls by 60 dB per release time: with both bands at the same time and the damping near
// half the rate, the energy of an impulse's tail between 1 s and 3 s falls by 60 dB / time per
// second (within 15 %).
TEST(ZitarevTest, TailFallsSixtyDecibelsPerReleaseTime) {
    for (const float releaseTime : {2.0f, 4.0f}) {
        SpContext sp;
        Zitarev z(sp);
        *z->low_release_time = *z->mid_release_time = releaseTime;
        *z->damping_freq = 20000;
        std::vector<float> in(44100 * 3, 0.0f);
        in[0] = 1.0f;
        const auto out = z.render(in, in);
        // The energy of both channels over a tenth of a second, in dB; single echoes are too
        // uneven to compare.
        const auto energyDb = [&](double from) {
            double e = 0;
            for (std::size_t i = std::size_t(from * 44100); i < std::size_t((from + 0.1) * 44100); ++i)
                e += double(out[2 * i]) * out[2 * i] + double(out[2 * i + 1]) * out[2 * i + 1];
            return 10 * std::log10(e);
        };
        // The two stretches begin 2 s apart, hence the division. A release time of 2 s must give
        // about -30 dB per second, give or take 4.5, and 4 s about -15, give or take 2.25.
        const double slope = (energyDb(2.85) - energyDb(0.85)) / 2.0;
        EXPECT_NEAR(slope, -60.0 / releaseTime, 0.15 * 60.0 / releaseTime) << releaseTime;
    }
}

} // namespace reverb_modules_test
