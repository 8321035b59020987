// The delay-line pitch shifter and the pitch and amplitude tracker.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_ptrack.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "tests/support/RenderGuard.hpp"

namespace pitch_modules_test {

using moduletest::kModuleRate;
using moduletest::SpContext;

// Feeds synthetic signals to two DSP modules and compares what comes out with values worked out
// here. Shifter and Tracker tie a module's life to a scope, and the helpers push whole signals
// through sample by sample while a RenderThread guard stands. Module state carries over between
// calls, so a test that needs an empty delay line or a fresh analysis makes a new module. Exact
// equality is asked where two runs must do the same arithmetic, and a tolerance where a formula is
// evaluated separately.
constexpr double kTwoPi = 6.283185307179586;

/// A module created and initialised, destroyed with the scope.
struct Shifter {
    sp_pshift* p = nullptr;
    explicit Shifter(sp_data* sp) {
        sp_pshift_create(&p);
        sp_pshift_init(sp, p);
    }
    ~Shifter() { sp_pshift_destroy(&p); }
    // A copy would hold the same pointer and destroy the module twice.
    Shifter(const Shifter&) = delete;
    Shifter& operator=(const Shifter&) = delete;
};

// Keeps the result of init instead of asserting it, so tests can build a tracker with a refused
// peak count. The record exists from create on and is destroyed either way.
struct Tracker {
    sp_ptrack* p = nullptr;
    int initResult = 0;
    Tracker(sp_data* sp, int hop, int peaks) {
        sp_ptrack_create(&p);
        initResult = sp_ptrack_init(sp, p, hop, peaks);
    }
    ~Tracker() { sp_ptrack_destroy(&p); }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
};

// Repeatable noise from a linear congruential generator whose unsigned arithmetic wraps at 2^32.
// The top 24 bits fit a float exactly, so scaling by 2^-24 and subtracting 0.5 gives values from
// -0.5 up to but not including 0.5.
std::vector<float> noise(int n, unsigned seed = 7) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    return v;
}

// State stays in `p`, so a second call carries on with the delay line the first one filled; the
// ratio and hostile-cell tests prime the shifter that way. The output is allocated before the
// guard goes up.
std::vector<float> shifted(sp_data* sp, sp_pshift* p, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    const kxtest::RenderThread rendering;
    for (size_t n = 0; n < in.size(); ++n) {
        float x = in[n];
        sp_pshift_compute(sp, p, &x, &out[n]);
    }
    return out;
}

/// Power of `x[from, to)` at frequency f (Hz), by correlation with a complex exponential.
double powerAt(const std::vector<float>& x, size_t from, size_t to, double f) {
    double re = 0, im = 0;
    for (size_t n = from; n < to; ++n) {
        re += x[n] * std::cos(kTwoPi * f * double(n) / kModuleRate);
        im += x[n] * std::sin(kTwoPi * f * double(n) / kModuleRate);
    }
    return (re * re + im * im) / double(to - from);
}

TEST(PitchShiftTest, DeclaresItsThreeCellsWithTheirDefaults) {
    SpContext sp;
    Shifter s(sp);
    ASSERT_EQ(s.p->arg_count, 3);
    EXPECT_EQ(s.p->args[0], s.p->shift);
    EXPECT_EQ(s.p->args[1], s.p->window_size);
    EXPECT_EQ(s.p->args[2], s.p->crossfade);
    EXPECT_EQ(*s.p->shift, 0.0f);
    EXPECT_EQ(*s.p->window_size, 1000.0f);
    EXPECT_EQ(*s.p->crossfade, 10.0f);
}

TEST(PitchShiftTest, ShiftZeroDelaysTheInputByExactlyTheWindow) {
    SpContext sp;
    for (const float window : {1000.0f, 37.0f}) {
        // A new shifter per window starts with an empty delay line, which is why the first outputs
        // must be 0. With a window of 37, out[36] is 0 and out[37] is in[0].
        Shifter s(sp);
        *s.p->window_size = window;
        const auto in = noise(4000);
        const auto out = shifted(sp, s.p, in);
        const size_t w = static_cast<size_t>(window);
        for (size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], n < w ? 0.0f : in[n - w]) << window << " " << n;
    }
}

TEST(PitchShiftTest, ShiftTwelvePlaysAnOctaveUp) {
    SpContext sp;
    Shifter s(sp);
    *s.p->shift = 12;
    std::vector<float> in(30000);
    for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(std::sin(kTwoPi * 220.0 * double(n) / kModuleRate));
    const auto out = shifted(sp, s.p, in);
    // Measuring starts at 4000, well past the 1000 samples of the default window during which the
    // delay line still holds silence.
    const double up = powerAt(out, 4000, 30000, 440.0);
    const double same = powerAt(out, 4000, 30000, 220.0);
    EXPECT_GT(up, 0.2); // a full-scale sine gives 0.25
    // Both powers cover the same range, so this is a ratio: what is left at 220 Hz must be at
    // least 20 dB below the octave.
    EXPECT_LT(same, 0.01 * up);
}

// The ratio is 2^(shift * 0.0833333), the product and the power in float, slightly below
// 2^(shift / 12): at shift 120 it is about 1023.9970 rather than 1024, so a 2000-sample window's
// first step puts the delay at 2001 - ratio = 977.003 and the first tap reads that fraction past
// sample 977 (with 1/12 it would read sample 977 exactly, giving 0).
TEST(PitchShiftTest, RatioUsesTheDecimalConstant) {
    SpContext sp;
    Shifter s(sp);
    *s.p->window_size = 2000;
    constexpr int kBefore = 3000;
    std::vector<float> in(kBefore, 0.0f);
    // The sample written next has index 3000, so index 2022 is 978 samples back. A delay of
    // 977.003 falls between 977 and 978 and gives the impulse a weight of about 0.003.
    in[kBefore - 978] = 1.0f;
    shifted(sp, s.p, in);
    *s.p->shift = 120;
    const auto out = shifted(sp, s.p, {0.0f});
    // Multiplying in float repeats the rounding of the product, which comes to about 9.999996 and
    // not 10.
    const float exponent = 120.0f * 0.0833333f;
    const float ratio = static_cast<float>(std::exp2(double(exponent)));
    const float delay = (2000.0f + 1.0f) - ratio;
    EXPECT_NEAR(ratio, 1023.997, 1e-3);
    EXPECT_NEAR(out[0], double(delay) - 977.0, 1e-6);
    EXPECT_GT(out[0], 0.002f);
}

TEST(PitchShiftTest, BlockPathMatchesTheOneSamplePath) {
    SpContext sp;
    Shifter a(sp), b(sp);
    const auto in = noise(6000, 3);
    const float shifts[] = {0, 7, -5, 12, 3.5f};
    std::vector<float> outA(in.size()), outB(in.size());
    size_t at = 0;
    const kxtest::RenderThread rendering;
    for (int k = 0; at < in.size(); ++k) {
        // Lengths cycle through 97, 308, 519, 730 and 941, and the last block is cut to what is
        // left. The shift repeats every five blocks and the window every two, so ten blocks go
        // through every pairing.
        const size_t n = std::min<size_t>(in.size() - at, 97 + 211 * static_cast<size_t>(k % 5));
        *a.p->shift = *b.p->shift = shifts[k % 5];
        *a.p->window_size = *b.p->window_size = k % 2 ? 700.0f : 1200.0f;
        for (size_t i = at; i < at + n; ++i) {
            float x = in[i];
            sp_pshift_compute(sp, a.p, &x, &outA[i]);
        }
        // The block call works in place, so its input is first copied to where its output goes.
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n), outB.begin() + static_cast<long>(at));
        sp_pshift_compute_block(sp, b.p, &outB[at], &outB[at], static_cast<int>(n));
        at += n;
    }
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(outA[i], outB[i]) << i;
}

// A hostile cell value leaves the shifter as it was (NaN, a zero or negative crossfade, a shift
// whose ratio overflows) or is held to the nearest usable window (1 ... 32767 samples).
TEST(PitchShiftTest, HostileCellsKeepTheLastValueOrTheNearestWindow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int cell;      // 0 shift, 1 window, 2 crossfade
        float hostile;
        // What the reference twin's cell is set to: the earlier setting where the hostile value
        // must be ignored, the nearest usable window where it must be clamped.
        float standsFor;
    };
    const Case cases[] = {
        {"shift NaN", 0, nan, 5},         {"shift 1e30", 0, 1e30f, 5},
        {"window NaN", 1, nan, 800},      {"window 1e30", 1, 1e30f, 32767},
        {"window 0", 1, 0, 1},            {"window -1", 1, -1, 1},
        {"crossfade NaN", 2, nan, 300},   {"crossfade 0", 2, 0, 300},
        {"crossfade -1", 2, -1, 300},
    };
    const auto in = noise(3000, 11);
    for (const Case& c : cases) {
        SpContext sp;
        Shifter hostile(sp), reference(sp);
        for (Shifter* s : {&hostile, &reference}) {
            *s->p->shift = 5;
            *s->p->window_size = 800;
            *s->p->crossfade = 300;
        }
        // The head runs with good settings, so there is a value in use to keep by the time the
        // hostile one arrives.
        const std::vector<float> head(in.begin(), in.begin() + 1000), tail(in.begin() + 1000, in.end());
        shifted(sp, hostile.p, head);
        shifted(sp, reference.p, head);
        hostile.p->args[c.cell][0] = c.hostile;
        reference.p->args[c.cell][0] = c.standsFor;
        const auto got = shifted(sp, hostile.p, tail);
        const auto want = shifted(sp, reference.p, tail);
        for (size_t n = 0; n < tail.size(); ++n) {
            // Equality alone would let two matching infinities through.
            ASSERT_TRUE(std::isfinite(got[n])) << c.name << " " << n;
            ASSERT_EQ(got[n], want[n]) << c.name << " " << n;
        }
    }
}

TEST(PitchShiftTest, ANonFiniteInputSilencesOnlyTheSamplesThatReadIt) {
    SpContext sp;
    Shifter s(sp);
    *s.p->window_size = 100;
    std::vector<float> in = noise(400, 5);
    in[10] = std::numeric_limits<float>::infinity();
    const auto out = shifted(sp, s.p, in);
    for (size_t n = 0; n < out.size(); ++n) {
        // in[10] comes out at 10 + 100 = 110. Sample 111 reads in[11] together with its older
        // neighbour in[10], and even a zero weight times infinity is NaN, so it is silenced too.
        const float want = (n == 110 || n == 111) ? 0.0f : (n < 100 ? 0.0f : in[n - 100]);
        EXPECT_EQ(out[n], want) << n;
    }
}

// ---- tracker ----

TEST(PitchTrackTest, InitAcceptsOnlyHopsWhoseDoubleIsAPowerOfTwoFrom128To8192) {
    // A refused hop prints nothing: the callers report it their own way.
    struct Case {
        int hop;
        int result;
    };
    // 64, 512 and 4096 double to 128, 1024 and 8192. 32 and 8192 double to powers of two outside
    // the range, 48, 100 and 5000 to no power of two, and twice INT_MAX or INT_MIN doesn't fit an
    // int.
    const Case cases[] = {{32, 0}, {5000, 0}, {48, 0}, {8192, 0}, {0, 0}, {-64, 0}, {100, 0}, {INT_MIN, 0},
                          {INT_MAX, 0}, {64, 1}, {512, 1}, {4096, 1}};
    for (const Case& c : cases) {
        SpContext sp;
        sp_ptrack* p = nullptr;
        sp_ptrack_create(&p);
        EXPECT_EQ(sp_ptrack_hop_usable(c.hop), c.result) << c.hop;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sp_ptrack_init(sp, p, c.hop, 20), c.result) << c.hop;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.hop;
        sp_ptrack_destroy(&p);
    }
}

TEST(PitchTrackTest, HistogramHas48BinsPerOctaveAboveTheLowestUsable) {
    // 240, 384 and 528 are 5, 8 and 11 times 48: a hop eight times as long adds three octaves, or
    // 144 bins.
    const std::pair<int, int> cases[] = {{64, 240}, {512, 384}, {4096, 528}};
    for (const auto& [hop, bins] : cases) {
        SpContext sp;
        Tracker t(sp, hop, 20);
        ASSERT_EQ(t.initResult, 1);
        EXPECT_EQ(sp_ptrack_histogram_bins(t.p), bins) << hop;
    }
}

TEST(PitchTrackTest, SilenceReportsHundredHertzAndTheFloorLevels) {
    SpContext sp;
    Tracker t(sp, 512, 20);
    // The amplitude output is linear: -144 dB is about 6.3e-8 and -92.3 dB about 2.43e-5. The
    // first holds through call 512, and call 513 is the first to report the second.
    const float before = static_cast<float>(std::pow(10.0, -144.0 / 20.0));
    const float after = static_cast<float>(std::pow(10.0, -92.3 / 20.0));
    const kxtest::RenderThread rendering;
    for (int call = 1; call <= 4 * 512; ++call) {
        float in = 0, freq = -1, amp = -1;
        sp_ptrack_compute(sp, t.p, &in, &freq, &amp);
        ASSERT_EQ(freq, 100.0f) << call;
        ASSERT_NEAR(amp, call <= 512 ? before : after, 1e-6 * (call <= 512 ? before : after)) << call;
    }
}

/// Tracks `in` with hop 512 and 20 peaks; returns the frequency reported at every call.
std::vector<float> track(sp_data* sp, const std::vector<float>& in, std::vector<float>* amps = nullptr) {
    // The tracker is made inside, so no analysis carries over from one call to the next. Both
    // vectors get their full size before the guard goes up.
    Tracker t(sp, 512, 20);
    std::vector<float> freqs(in.size());
    if (amps) amps->resize(in.size());
    const kxtest::RenderThread rendering;
    for (size_t n = 0; n < in.size(); ++n) {
        float x = in[n], amp = 0;
        sp_ptrack_compute(sp, t.p, &x, &freqs[n], &amp);
        if (amps) (*amps)[n] = amp;
    }
    return freqs;
}

TEST(PitchTrackTest, SinesReadTheirFrequencyFromAFewHopsOn) {
    for (const double f : {440.0, 261.63, 1000.0}) {
        SpContext sp;
        std::vector<float> in(kModuleRate);
        for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(0.5 * std::sin(kTwoPi * f * double(n) / kModuleRate));
        const auto freqs = track(sp, in);
        // The first twentieth of a second is skipped while the first hops fill. After that each
        // call, not just one per hop, must read within 0.5 Hz.
        for (size_t n = kModuleRate / 20; n < freqs.size(); ++n) ASSERT_NEAR(freqs[n], f, 0.5) << f << " at " << n;
    }
}

TEST(PitchTrackTest, AHarmonicToneReadsItsFundamental) {
    // Harmonics 1 ... 8 of 196 Hz at 1/k amplitude.
    SpContext sp;
    std::vector<float> in(kModuleRate / 2);
    for (size_t n = 0; n < in.size(); ++n) {
        double v = 0;
        for (int k = 1; k <= 8; ++k) v += 0.1 / k * std::sin(kTwoPi * 196.0 * k * double(n) / kModuleRate);
        in[n] = static_cast<float>(v);
    }
    const auto freqs = track(sp, in);
    for (size_t n = kModuleRate / 10; n < freqs.size(); ++n) ASSERT_NEAR(freqs[n], 196.0, 1.0) << n;
}

// The level is 3.333 ln(total / N) - 92.3 dB and the total grows with the square of the
// amplitude: doubling a sine's amplitude adds 3.333 ln 4 = 4.6206 dB.
TEST(PitchTrackTest, DoublingTheAmplitudeRaisesTheLevelBy3333Ln4) {
    SpContext sp;
    std::vector<double> levels;
    for (const double a : {0.25, 0.5}) {
        std::vector<float> in(8192);
        for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(a * std::sin(kTwoPi * 440.0 * double(n) / kModuleRate));
        std::vector<float> amps;
        track(sp, in, &amps);
        levels.push_back(20.0 * std::log10(double(amps.back())));
    }
    // N and the 92.3 dB offset cancel in the difference, which leaves the slope of the logarithm
    // as the thing tested.
    EXPECT_NEAR(levels[1] - levels[0], 3.333 * std::log(4.0), 1e-3);
}

TEST(PitchTrackTest, NonFiniteOrOverflowingInputKeepsTheLastReadings) {
    const float inf = std::numeric_limits<float>::infinity();
    // 1e30 is finite, but its square is beyond the range of a float.
    for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f}) {
        SpContext sp;
        std::vector<float> in(kModuleRate / 2);
        for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(0.5 * std::sin(kTwoPi * 440.0 * double(n) / kModuleRate));
        // These 300 samples touch two hops, those starting at 9728 and 10240.
        for (size_t n = 10000; n < 10300; ++n) in[n] = hostile;
        std::vector<float> amps;
        const auto freqs = track(sp, in, &amps);
        for (size_t n = 0; n < in.size(); ++n) {
            ASSERT_TRUE(std::isfinite(freqs[n]) && std::isfinite(amps[n])) << hostile << " " << n;
            if (n >= kModuleRate / 20) {
                ASSERT_NEAR(freqs[n], 440.0, 0.5) << hostile << " " << n;
            }
        }
        // Three hops after the last good sample the amplitude must still be exactly the one from
        // before the burst, which shows a held value and not a new measurement.
        EXPECT_EQ(amps[9999 + 3 * 512], amps[9999]) << hostile;
    }
}

TEST(PitchTrackTest, PeakCountsAreRefusedWhenNegativeAndHeldToTheSpectrumWhenHuge) {
    SpContext sp;
    Tracker negative(sp, 512, -1);
    EXPECT_EQ(negative.initResult, 0);
    Tracker huge(sp, 512, 2147483647);
    EXPECT_EQ(huge.initResult, 1);
    EXPECT_EQ(huge.p->max_peaks, 1024);
    float in = 0.3f, freq = -1, amp = -1;
    // Compute on a refused tracker returns 0 and still writes both outputs, which is why they
    // start at -1.
    EXPECT_EQ(sp_ptrack_compute(sp, negative.p, &in, &freq, &amp), 0);
    EXPECT_EQ(freq, 0.0f);
    EXPECT_EQ(amp, 0.0f);
}

TEST(PitchTrackTest, InitAgainReplacesTheBuffersAndAFailedInitSilences) {
    SpContext sp;
    Tracker t(sp, 64, 10);
    ASSERT_EQ(sp_ptrack_init(sp, t.p, 2048, 10), 1);
    EXPECT_EQ(t.p->hop, 2048);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_ptrack_init(sp, t.p, 3, 10), 0);
    testing::internal::GetCapturedStderr();
    float in = 0.3f, freq = -1, amp = -1;
    // After the failed init the tracker must not go on with the buffers of hop 2048; it returns 0
    // and writes zeros.
    EXPECT_EQ(sp_ptrack_compute(sp, t.p, &in, &freq, &amp), 0);
    EXPECT_EQ(freq, 0.0f);
    EXPECT_EQ(amp, 0.0f);
}

/// The tracker's frequency and amplitude outputs over two partials in noise, hop `hop`.
std::vector<float> trackOutputs(int hop) {
    SpContext sp(48000);
    sp_ptrack* p = nullptr;
    sp_ptrack_create(&p);
    sp_ptrack_init(sp, p, hop, 20);
    std::vector<float> outputs;
    // Room for a frequency and an amplitude from each of the 60000 frames, so push_back doesn't
    // reallocate while the guard stands.
    outputs.reserve(120000);
    std::uint32_t seed = 3;
    {
        const kxtest::RenderThread rendering;
        for (int i = 0; i < 60000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // At 48 kHz, 0.0576 and 0.2 radians per frame are about 440 Hz and 1528 Hz.
            float x = 0.5f * std::sin(float(i) * 0.0576f) + 0.2f * std::sin(float(i) * 0.2f) +
                      float(seed >> 8) / 16777216.0f * 0.1f;
            float f = 0.0f, a = 0.0f;
            sp_ptrack_compute(sp, p, &x, &f, &a);
            outputs.push_back(f);
            outputs.push_back(a);
        }
    }
    sp_ptrack_destroy(&p);
    return outputs;
}

TEST(PitchTrackTest, ReadsTheSameOnEveryInstructionSet) {
    // The spectrum's integer-frequency points are formed four at a time where the CPU has AVX2;
    // every output must have the bits of the baseline path's.
    for (const int hop : {64, 512, 4096}) {
        SCOPED_TRACE("hop " + std::to_string(hop));
        // The switch outlasts the call, so it is turned off before the second run and is off when
        // the loop ends. Each run makes its tracker after the switch is set.
        sp_simd_force_baseline(1);
        const std::vector<float> baseline = trackOutputs(hop);
        sp_simd_force_baseline(0);
        const std::vector<float> wide = trackOutputs(hop);
        ASSERT_EQ(baseline.size(), wide.size());
        long differing = 0;
        for (std::size_t i = 0; i < wide.size(); ++i)
            differing += std::memcmp(&baseline[i], &wide[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0);
        // Outputs alternate frequency and amplitude, so size - 2 is the last frequency. Silence
        // reads as 100 Hz, so a reading above that rules out a match between two idle trackers.
        EXPECT_GT(wide[wide.size() - 2], 100.0f) << "the tracker must find a pitch";
    }
}

} // namespace pitch_modules_test
