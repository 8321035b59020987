// The frequency clock sp_metro counts frames: beat k sounds at frame round(k * sr / f) from the
// start for ever (an hour of beats asserted one by one), a tempo divided by 60 keeps its exact
// period, a change of frequency keeps the fraction of the beat reached, a frequency that is not
// positive holds the clock, and one above the sample rate triggers every sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_trigger.h"

namespace metro_exact_test {

using kxtest::SpContext;

/// Runs a metro at `freq` for `frames` frames and checks every trigger against `expected(k)`;
/// returns the number of triggers (stops at the first wrong one).
template <class Expected>
std::int64_t countBeats(int rate, float freq, std::int64_t frames, Expected expected) {
    SpContext sp(rate);
    auto metro = KX_OWNED(metro);
    sp_metro_init(sp, metro);
    float none = 0;
    std::int64_t k = 0;
    for (std::int64_t n = 0; n < frames; ++n) {
        metro->freq = freq;
        float out = 0;
        sp_metro_compute(sp, metro, &none, &out);
        if (out == 0.0f) continue;
        EXPECT_EQ(out, 1.0f);
        const std::int64_t want = expected(k);
        if (n != want) {
            ADD_FAILURE() << "beat " << k << " at frame " << n << ", expected at " << want << " (rate " << rate
                          << ", " << freq << " Hz)";
            return k;
        }
        ++k;
    }
    return k;
}

} // namespace metro_exact_test

using namespace metro_exact_test;

TEST(MetroExact, AnHourOfBeatsEachAtItsFrame) {
    for (const int rate : {44100, 48000}) {
        for (const double bpm : {60.0, 120.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bpm) + " bpm");
            // The frequency as the operation language's bpm2rate makes it.
            const float freq = static_cast<float>(bpm) / 60.0f;
            const std::int64_t hour = 3600LL * rate;
            const std::int64_t beats = countBeats(rate, freq, hour + 1, [&](std::int64_t k) {
                return std::llround(static_cast<double>(k) * 60.0 / bpm * rate);
            });
            // Beat 0 at frame 0 and the last one exactly an hour later.
            EXPECT_EQ(beats, static_cast<std::int64_t>(3600 * bpm / 60) + 1);
        }
    }
}

TEST(MetroExact, TempiWhoseRateIsNoFloatKeepTheirExactPeriod) {
    // 100 / 60 and 97 / 60 are not floats: the clock takes the tempo they stand for.
    for (const double bpm : {100.0, 97.0, 128.0, double(133.3f)}) {
        SCOPED_TRACE(std::to_string(bpm) + " bpm");
        const int rate = 48000;
        const float freq = static_cast<float>(bpm) / 60.0f;
        const std::int64_t frames = 600LL * rate;
        const std::int64_t beats = countBeats(rate, freq, frames, [&](std::int64_t k) {
            return std::llround(static_cast<double>(k) * 60.0 / bpm * rate);
        });
        EXPECT_EQ(beats, static_cast<std::int64_t>(std::ceil(600 * bpm / 60)));
    }
    // A frequency in hertz written as a decimal: round(k * sr / f) with f as written.
    const std::int64_t beats = countBeats(44100, 1.7f, 600LL * 44100, [](std::int64_t k) {
        return std::llround(static_cast<double>(k) * 44100 / 1.7);
    });
    EXPECT_EQ(beats, 1020);
}

TEST(MetroExact, AChangeOfFrequencyKeepsTheFractionOfTheBeatReached) {
    SpContext sp(44100);
    auto metro = KX_OWNED(metro);
    sp_metro_init(sp, metro);
    float none = 0;
    std::vector<std::int64_t> beats;
    for (std::int64_t n = 0; n < 200000; ++n) {
        // 2 Hz, then 1 Hz half way to the second beat, then held (0 Hz) for 10000 frames a quarter
        // of the way to the fourth.
        metro->freq = n < 11025 ? 2.0f : (n >= 88200 && n < 98200) ? 0.0f : 1.0f;
        float out = 0;
        sp_metro_compute(sp, metro, &none, &out);
        if (out != 0) beats.push_back(n);
    }
    // Half a beat of 1 Hz after 11025; the next at 77175; 11025 frames into the next the clock
    // holds for 10000 frames, so the one after comes at 77175 + 44100 + 10000.
    EXPECT_EQ(beats, (std::vector<std::int64_t>{0, 33075, 77175, 131275, 175375}));
}

TEST(MetroExact, FrequenciesThatAreNotPositiveHoldTheClockAndHugeOnesTriggerEverySample) {
    SpContext sp(44100);
    float none = 0;
    for (const float held : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(held);
        auto metro = KX_OWNED(metro);
        sp_metro_init(sp, metro);
        metro->freq = held;
        std::vector<std::int64_t> beats;
        for (std::int64_t n = 0; n < 100000; ++n) {
            if (n == 50000) metro->freq = 2.0f;
            float out = 0;
            sp_metro_compute(sp, metro, &none, &out);
            if (out != 0) beats.push_back(n);
        }
        // The first sample triggers whatever the frequency; a whole beat follows the release.
        EXPECT_EQ(beats, (std::vector<std::int64_t>{0, 72050, 94100}));
    }
    auto fast = KX_OWNED(metro);
    sp_metro_init(sp, fast);
    fast->freq = 1e9f;
    int triggers = 0;
    for (int n = 0; n < 1000; ++n) {
        float out = 0;
        sp_metro_compute(sp, fast, &none, &out);
        triggers += out == 1.0f;
    }
    EXPECT_EQ(triggers, 1000);
    // Back to 2 Hz: at once, then every 22050 frames.
    fast->freq = 2.0f;
    std::vector<int> beats;
    for (int n = 0; n < 50000; ++n) {
        float out = 0;
        sp_metro_compute(sp, fast, &none, &out);
        if (out != 0) beats.push_back(n);
    }
    EXPECT_EQ(beats, (std::vector<int>{0, 22050, 44100}));
}
