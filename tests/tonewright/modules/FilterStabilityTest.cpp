// Filter modules at the edge of their stable region: rings that never ended die away, the ladder
// takes a cutoff above half the sample rate as half, and a state broken by its input is cleared,
// so that the filter plays on instead of falling silent for good.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "tests/support/RenderGuard.hpp"

namespace filterstability {

FX_SP_MODULE(EdgeEqfil, sp_eqfil);
FX_SP_MODULE(EdgeReson, sp_reson);
FX_SP_MODULE(EdgeStreson, sp_streson);
FX_SP_MODULE(EdgeKorg, sp_wpkorg35);
FX_SP_MODULE(EdgeMoog, sp_moogladder);
FX_SP_MODULE(EdgeTbvcf, sp_tbvcf);
FX_SP_MODULE(EdgeLpf18, sp_lpf18);

/// `module(x)` over every input sample, as on a rendering thread.
template <class Module>
std::vector<float> renderedLive(Module& module, const std::vector<float>& input) {
    std::vector<float> out(input.size());
    const kxtest::RenderThread rendering;
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = module(input[i]);
    return out;
}

double peakBetween(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(v[i])));
    return p;
}

double rmsBetween(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace filterstability

using namespace filterstability;

TEST(FilterStability, RingsAtTheEndsOfTheRangesDieAway) {
    // At these ends the poles lay on the unit circle: an impulse rang on for ever.
    constexpr int kRate = 8000;
    std::vector<float> impulse(10 * kRate);
    impulse[0] = 1;
    struct Case {
        std::string name;
        std::function<std::vector<float>()> response;
    };
    const std::vector<Case> cases{
        {"resonator, bandwidth 0",
         [&] {
             EdgeReson m(kRate);
             m->freq = 1000;
             m->bw = 0;
             return renderedLive(m, impulse);
         }},
        {"string resonator, feedback 1",
         [&] {
             EdgeStreson m(kRate);
             m->freq = 1000;
             m->feedback = 1;
             return renderedLive(m, impulse);
         }},
        {"Korg-35 low-pass, resonance 2 without drive",
         [&] {
             EdgeKorg m(kRate);
             m->cutoff = 1000;
             m->res = 2;
             return renderedLive(m, impulse);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto y = c.response();
        const double early = peakBetween(y, kRate / 10, kRate / 5);
        EXPECT_GT(early, 0.0);
        EXPECT_LT(peakBetween(y, y.size() - kRate / 10, y.size()), 0.5 * early);
    }
}

TEST(FilterStability, TheEqualiserAtBandwidthZeroSettlesOnAToneAtItsCentre) {
    // With a band of width 0 the all-pass's state grew without end under a tone at the centre,
    // and its rounding with it: the output was off by a full scale within a minute.
    const std::size_t rate = fxtest::kModuleRate;
    EdgeEqfil m;
    m->freq = 1000, m->bw = 0, m->gain = 10;
    const auto y = renderedLive(m, fxtest::sine(1000, 40 * rate));
    EXPECT_LT(peakBetween(y, y.size() - rate, y.size()), 1.01 * peakBetween(y, 9 * rate, 10 * rate));
}

TEST(FilterStability, TheLadderTakesACutoffAboveHalfTheSampleRateAsHalf) {
    // Past about 0.79 of the rate the fitted gain compensation turns negative, and with it the
    // feedback: the ladder grew to some 1e5 there.
    const auto noise = fxtest::whiteNoise(22050, 11, 1.0f);
    EdgeMoog above;
    above->freq = 40000;
    above->res = 0.5f;
    EdgeMoog half;
    half->freq = 22050;
    half->res = 0.5f;
    const auto y = renderedLive(above, noise);
    EXPECT_EQ(y, renderedLive(half, noise));
    EXPECT_LT(peakBetween(y, 0, y.size()), 2.0);
}

TEST(FilterStability, AStateBrokenByItsInputIsClearedAndTheFilterPlaysOn) {
    // Full-scale noise with a spoiled stretch at 0.1 s. Before, the broken state was kept: the
    // 303 model and the resonators fell silent for good, the three-pole filter stuck at full
    // scale.
    const std::size_t rate = fxtest::kModuleRate;
    const auto clean = fxtest::whiteNoise(rate * 5 / 4, 5, 1.0f);
    struct Case {
        std::string name;
        float spoiled; ///< the value of the spoiled samples
        std::size_t length;
        std::function<std::vector<float>(const std::vector<float>&)> render;
    };
    const std::vector<Case> cases{
        {"303 model at its node's defaults, a burst of 1000", 1000, 10,
         [](const std::vector<float>& x) {
             EdgeTbvcf m;
             m->freq = 500, m->res = 0.5f, m->distortion = 2, m->asymmetry = 0.5f;
             return renderedLive(m, x);
         }},
        {"three-pole low-pass, ten samples of 3e38", 3e38f, 10,
         [](const std::vector<float>& x) {
             EdgeLpf18 m;
             m->cutoff = 1500, m->res = 0.5f, m->distortion = 0.5f;
             return renderedLive(m, x);
         }},
        {"resonator, ten samples of 3e38", 3e38f, 10,
         [](const std::vector<float>& x) {
             EdgeReson m;
             return renderedLive(m, x);
         }},
        {"string resonator, ten samples of 3e38", 3e38f, 10,
         [](const std::vector<float>& x) {
             EdgeStreson m;
             m->freq = 100, m->feedback = 0.95f;
             return renderedLive(m, x);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spoiled = clean;
        std::fill_n(spoiled.begin() + rate / 10, c.length, c.spoiled);
        const auto y = c.render(spoiled);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
        // Half a second on, the level is that of the same filter given the clean noise.
        const double expected = rmsBetween(c.render(clean), rate * 3 / 4, y.size());
        const double level = rmsBetween(y, rate * 3 / 4, y.size());
        EXPECT_GT(level, 0.5 * expected) << expected;
        EXPECT_LT(level, 2 * expected) << expected;
    }
}
