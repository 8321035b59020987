// Every filter and generator module fed a hostile stretch at module level, then normal input: the
// output stays finite, stays bounded, and is back to what a fresh module gives on the same normal
// input within the module's recovery time. Filters take the stretch as input (huge, infinite and
// NaN samples; for the 303 model a +6 dBFS signal at its highest distortion), generators as their
// frequency or amplitude. Each filter is rendered one sample at a time and in blocks of 64.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FilterModuleSupport.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "tests/support/RenderGuard.hpp"

namespace modulerecovery {

constexpr std::size_t kRate = fxtest::kModuleRate;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
/// Where the hostile stretch starts, and its length.
constexpr std::size_t kSpoilAt = kRate / 10;
constexpr std::size_t kSpoilLength = 10;

/// A module behind one interface: `render(in, out, n)` runs n samples, one at a time or as one
/// block; `spoil(v)` / `heal()` set and restore a generator's parameter.
class Module {
public:
    virtual ~Module() = default;
    virtual void render(const float* in, float* out, std::size_t n, bool block) = 0;
    virtual void spoil(float /*value*/) {}
    virtual void heal() {}
};

/// A module record rendered through its one-sample compute or its block compute.
template <class M, int (*Destroy)(M**), int (*Compute)(sp_data*, M*, float*, float*),
          int (*Block)(sp_data*, M*, const float*, float*, int)>
class Rendered : public Module {
public:
    ~Rendered() override { Destroy(&p_); }
    void render(const float* in, float* out, std::size_t n, bool block) override {
        if (block) {
            Block(ctx_, p_, in, out, static_cast<int>(n));
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            float x = in[i];
            Compute(ctx_, p_, &x, out + i);
        }
    }

protected:
    explicit Rendered(int rate) : ctx_(rate) {}
    fxtest::SpContext ctx_;
    M* p_ = nullptr;
};

/// A single-input filter made and set up by `setup`.
template <class M, int (*Create)(M**), int (*Destroy)(M**), int (*Init)(sp_data*, M*),
          int (*Compute)(sp_data*, M*, float*, float*), int (*Block)(sp_data*, M*, const float*, float*, int)>
class Filter final : public Rendered<M, Destroy, Compute, Block> {
public:
    explicit Filter(const std::function<void(M&)>& setup, int rate = int(kRate))
        : Rendered<M, Destroy, Compute, Block>(rate) {
        Create(&this->p_);
        Init(this->ctx_, this->p_);
        setup(*this->p_);
    }
};

#define RECOVERY_FILTER(m) Filter<m, m##_create, m##_destroy, m##_init, m##_compute, m##_compute_block>

/// A generator whose parameter `field` takes the hostile value while spoiled.
template <class M, int (*Create)(M**), int (*Destroy)(M**), int (*Compute)(sp_data*, M*, float*, float*),
          int (*Block)(sp_data*, M*, const float*, float*, int)>
class Generator final : public Rendered<M, Destroy, Compute, Block> {
public:
    using Init = std::function<void(sp_data*, M*)>;
    using Field = std::function<float&(M&)>;
    Generator(const Init& init, const std::function<void(M&)>& setup, Field field)
        : Rendered<M, Destroy, Compute, Block>(int(kRate)), field_(std::move(field)) {
        Create(&this->p_);
        init(this->ctx_, this->p_);
        setup(*this->p_);
        normal_ = field_(*this->p_);
    }
    void spoil(float value) override { field_(*this->p_) = value; }
    void heal() override { field_(*this->p_) = normal_; }

private:
    Field field_;
    float normal_ = 0;
};

#define RECOVERY_GENERATOR(m) Generator<m, m##_create, m##_destroy, m##_compute, m##_compute_block>

/// Renders `input` through `m` in runs of `cycle` frames (1: one sample at a time, else blocks);
/// for a generator the samples of the hostile stretch render with its parameter spoiled.
std::vector<float> run(Module& m, const std::vector<float>& input, std::size_t cycle, bool generator, float spoiled) {
    std::vector<float> out(input.size());
    const kxtest::RenderThread rendering;
    std::size_t i = 0;
    while (i < input.size()) {
        std::size_t n = std::min(cycle, input.size() - i);
        if (generator) {
            // Runs end at the stretch's edges, so the parameter changes between two runs.
            if (i < kSpoilAt) n = std::min(n, kSpoilAt - i);
            else if (i < kSpoilAt + kSpoilLength) n = std::min(n, kSpoilAt + kSpoilLength - i);
            if (i == kSpoilAt) m.spoil(spoiled);
            if (i == kSpoilAt + kSpoilLength) m.heal();
        }
        m.render(input.data() + i, out.data() + i, n, cycle > 1);
        i += n;
    }
    return out;
}

double peakOf(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(v[i])));
    return p;
}

double rmsOf(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

struct Row {
    std::string name;
    std::function<std::unique_ptr<Module>()> make;
    /// Seconds from the stretch's end to the normal response.
    double recovery;
    bool byLevel = false; ///< compared by RMS level, not sample for sample
};

} // namespace modulerecovery

using namespace modulerecovery;

namespace {

std::vector<Row> filterRows() {
    using Butlp = RECOVERY_FILTER(sp_butlp);
    using Buthp = RECOVERY_FILTER(sp_buthp);
    using Butbp = RECOVERY_FILTER(sp_butbp);
    using Butbr = RECOVERY_FILTER(sp_butbr);
    using Moog = RECOVERY_FILTER(sp_moogladder);
    using Diode = RECOVERY_FILTER(sp_diode);
    using Lpf18 = RECOVERY_FILTER(sp_lpf18);
    using Tbvcf = RECOVERY_FILTER(sp_tbvcf);
    using Korg = RECOVERY_FILTER(sp_wpkorg35);
    using Mode = RECOVERY_FILTER(sp_mode);
    using Reson = RECOVERY_FILTER(sp_reson);
    using Eqfil = RECOVERY_FILTER(sp_eqfil);
    using Pareq = RECOVERY_FILTER(sp_pareq);
    using Tone = RECOVERY_FILTER(sp_tone);
    using Atone = RECOVERY_FILTER(sp_atone);
    using Fofilt = RECOVERY_FILTER(sp_fofilt);
    using Streson = RECOVERY_FILTER(sp_streson);
    using Dcblock = RECOVERY_FILTER(sp_dcblock);
    // Settings as their nodes use them, the resonators' a little damped. The recovery time is the
    // time the module's own response (its slowest pole) takes to fall from the largest state a
    // finite input leaves (1e30 and more) to 1e-4 of the normal level, about 40 decades, with
    // room; a state that a non-finite sample or an overflow broke is cleared at once.
    return {
        {"Butterworth low-pass", [] { return std::make_unique<Butlp>([](sp_butlp& p) { p.freq = 1000; }); }, 0.05},
        {"Butterworth high-pass", [] { return std::make_unique<Buthp>([](sp_buthp& p) { p.freq = 500; }); }, 0.05},
        {"Butterworth band-pass",
         [] { return std::make_unique<Butbp>([](sp_butbp& p) { p.freq = 2000, p.bw = 100; }); }, 0.3},
        {"Butterworth band-reject",
         [] { return std::make_unique<Butbr>([](sp_butbr& p) { p.freq = 3000, p.bw = 2000; }); }, 0.05},
        {"ladder", [] { return std::make_unique<Moog>([](sp_moogladder& p) { p.freq = 1000, p.res = 0.5f; }); }, 0.05},
        {"diode ladder", [] { return std::make_unique<Diode>([](sp_diode& p) { p.freq = 1000, p.res = 0.5f; }); }, 0.2},
        {"three-pole low-pass",
         [] { return std::make_unique<Lpf18>([](sp_lpf18& p) { p.cutoff = 1500, p.res = 0.5f, p.distortion = 0.5f; }); },
         0.05},
        // Its chain follows its input so closely that a cleared state never meets the fresh
        // one's sample for sample: its level is compared instead.
        {"303 model", [] {
             return std::make_unique<Tbvcf>(
                 [](sp_tbvcf& p) { p.freq = 500, p.res = 0.5f, p.distortion = 2, p.asymmetry = 0.5f; });
         }, 0.1, true},
        {"Korg-35 low-pass",
         [] { return std::make_unique<Korg>([](sp_wpkorg35& p) { p.cutoff = 1000, p.res = 1, p.drive = 0; }); }, 0.05},
        {"modal resonator", [] { return std::make_unique<Mode>([](sp_mode& p) { p.freq = 500, p.q = 10; }); }, 0.8},
        {"resonator", [] { return std::make_unique<Reson>([](sp_reson& p) { p.freq = 4000, p.bw = 1000; }); }, 0.05},
        {"equaliser band",
         [] { return std::make_unique<Eqfil>([](sp_eqfil& p) { p.freq = 1000, p.bw = 100, p.gain = 10; }); }, 0.3},
        {"parametric equaliser",
         [] { return std::make_unique<Pareq>([](sp_pareq& p) { p.freq = 1000, p.gain = 1, p.q = 0.707f; }); }, 0.05},
        {"one-pole low-pass", [] { return std::make_unique<Tone>([](sp_tone& p) { p.freq = 1000; }); }, 0.05},
        {"one-pole high-pass", [] { return std::make_unique<Atone>([](sp_atone& p) { p.freq = 1000; }); }, 0.05},
        {"formant filter", [] {
             return std::make_unique<Fofilt>([](sp_fofilt& p) { p.freq = 1000, p.attack = 0.007f, p.decay = 0.04f; });
         }, 0.6},
        {"string resonator",
         [] { return std::make_unique<Streson>([](sp_streson& p) { p.freq = 500, p.feedback = 0.8f; }); }, 1.2},
        {"DC blocker", [] { return std::make_unique<Dcblock>([](sp_dcblock&) {}); }, 0.3},
    };
}

/// The band-limited and table generators at 440 Hz and amplitude 0.5; `frequency` picks the
/// parameter the stretch spoils (else the amplitude).
std::vector<Row> generatorRows(bool frequency, sp_ftbl* sine) {
    using Saw = RECOVERY_GENERATOR(sp_blsaw);
    using Square = RECOVERY_GENERATOR(sp_blsquare);
    using Triangle = RECOVERY_GENERATOR(sp_bltriangle);
    using Osc = RECOVERY_GENERATOR(sp_osc);
    // The band-limited ones read their parameters through cells.
    const auto cell = [frequency](auto& p) -> float& { return frequency ? *p.freq : *p.amp; };
    const auto cells = [](auto& p) { *p.freq = 440, *p.amp = 0.5f; };
    return {
        {"band-limited sawtooth",
         [=] { return std::make_unique<Saw>([](sp_data* sp, sp_blsaw* p) { sp_blsaw_init(sp, p); }, cells, cell); },
         0.01},
        {"band-limited square", [=] {
             return std::make_unique<Square>([](sp_data* sp, sp_blsquare* p) { sp_blsquare_init(sp, p); }, cells, cell);
         }, 0.01},
        {"band-limited triangle", [=] {
             return std::make_unique<Triangle>([](sp_data* sp, sp_bltriangle* p) { sp_bltriangle_init(sp, p); }, cells,
                                               cell);
         }, 0.01},
        {"table oscillator", [=] {
             return std::make_unique<Osc>([sine](sp_data* sp, sp_osc* p) { sp_osc_init(sp, p, sine, 0); },
                                          [](sp_osc& p) { p.freq = 440, p.amp = 0.5f; },
                                          [frequency](sp_osc& p) -> float& { return frequency ? p.freq : p.amp; });
         }, 0.01},
    };
}

} // namespace

TEST(ModuleRecovery, FiltersPlayOnAfterAHostileStretchOfInput) {
    const auto clean = fxtest::whiteNoise(kRate * 3 / 2, 7, 0.5f);
    const float hostile[] = {3e38f, -3e38f, 1e30f, kInf, -kInf, kNaN};
    for (const Row& row : filterRows()) {
        // The normal response: a fresh module given the clean input.
        const auto expected = run(*row.make(), clean, 1, false, 0);
        const double level = rmsOf(expected, kSpoilAt, expected.size());
        ASSERT_GT(level, 1e-3) << row.name;
        const std::size_t back = kSpoilAt + kSpoilLength + std::size_t(row.recovery * kRate);
        ASSERT_LT(back, clean.size()) << row.name;
        for (const float value : hostile) {
            auto spoiled = clean;
            std::fill_n(spoiled.begin() + kSpoilAt, kSpoilLength, value);
            for (const std::size_t cycle : {std::size_t{1}, std::size_t{64}}) {
                SCOPED_TRACE(row.name + ", " + std::to_string(value) + ", cycles of " + std::to_string(cycle));
                const auto y = run(*row.make(), spoiled, cycle, false, 0);
                std::size_t firstBad = y.size();
                for (std::size_t i = 0; i < y.size() && firstBad == y.size(); ++i)
                    if (!std::isfinite(y[i])) firstBad = i;
                ASSERT_EQ(firstBad, y.size()) << "not finite";
                if (row.byLevel) {
                    EXPECT_NEAR(rmsOf(y, back, y.size()), rmsOf(expected, back, y.size()), 0.1 * level);
                    continue;
                }
                // Back on the fresh module's output, sample for sample, within its recovery time.
                double worst = 0;
                for (std::size_t i = back; i < y.size(); ++i) worst = std::max(worst, double(std::fabs(y[i] - expected[i])));
                EXPECT_LT(worst, 1e-4 * std::max(1.0, peakOf(expected, back, y.size()))) << "level " << level;
            }
        }
    }
}

TEST(ModuleRecovery, GeneratorsPlayOnAfterAHostileFrequencyOrAmplitude) {
    // A generator's phase after the stretch is its own, so the tail is compared by its level,
    // its peak and its count of rising zero crossings (its pitch), not sample for sample.
    fxtest::SpContext ctx;
    sp_ftbl* sine = nullptr;
    sp_ftbl_create(ctx, &sine, 4096);
    sp_gen_sine(ctx, sine);
    const std::vector<float> silence(kRate / 2);
    const float hostile[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e38f};
    const auto crossings = [](const std::vector<float>& v, std::size_t from) {
        int count = 0;
        for (std::size_t i = from + 1; i < v.size(); ++i) count += v[i - 1] < 0 && v[i] >= 0 ? 1 : 0;
        return count;
    };
    for (const bool frequency : {true, false}) {
        for (const Row& row : generatorRows(frequency, sine)) {
            const auto expected = run(*row.make(), silence, 1, false, 0);
            const std::size_t back = kSpoilAt + kSpoilLength + std::size_t(row.recovery * kRate);
            const double level = rmsOf(expected, back, expected.size());
            const double peak = peakOf(expected, back, expected.size());
            ASSERT_GT(level, 0.1) << row.name;
            for (const float value : hostile) {
                for (const std::size_t cycle : {std::size_t{1}, std::size_t{64}}) {
                    SCOPED_TRACE(row.name + (frequency ? ", frequency " : ", amplitude ") + std::to_string(value) +
                                 ", cycles of " + std::to_string(cycle));
                    const auto y = run(*row.make(), silence, cycle, true, value);
                    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << "at " << i;
                    EXPECT_NEAR(rmsOf(y, back, y.size()), level, 0.01 * level);
                    EXPECT_LE(peakOf(y, back, y.size()), 1.05 * peak); // a band-limited wave's ripple
                    EXPECT_NEAR(crossings(y, back), crossings(expected, back), 1);
                }
            }
        }
    }
    sp_ftbl_destroy(&sine);
}

TEST(ModuleRecovery, The303ModelFedSixDecibelsOverFullScaleAtItsHighestDistortionStaysBounded) {
    // A 100 Hz square and white noise of amplitude 2 (+6 dBFS), the node's highest distortion (4),
    // resonance 0 and 2, asymmetry 0 … 1, cutoffs across the node's range, at three rates. With a
    // full-scale input the model's resonance peaks below 3; a loud input ran the chain away
    // instead (peaks near 200, then a cleared state, again and again).
    using Tbvcf = RECOVERY_FILTER(sp_tbvcf);
    for (const int rate : {44100, 48000, 96000}) {
        std::vector<float> square(std::size_t(rate) / 4);
        for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / std::size_t(rate / 200)) % 2 == 0 ? 2.0f : -2.0f;
        const std::vector<std::vector<float>> inputs{square, fxtest::whiteNoise(square.size(), 3, 2.0f)};
        double worst = 0;
        for (const auto& input : inputs) {
            for (float cutoff = 12; cutoff <= 20000; cutoff *= 1.5f) {
                for (const float res : {0.0f, 2.0f}) {
                    for (const float asymmetry : {0.0f, 0.5f, 1.0f}) {
                        SCOPED_TRACE("rate " + std::to_string(rate) + ", cutoff " + std::to_string(cutoff) +
                                     ", resonance " + std::to_string(res) + ", asymmetry " + std::to_string(asymmetry));
                        Tbvcf m(
                            [&](sp_tbvcf& p) { p.freq = cutoff, p.res = res, p.distortion = 4, p.asymmetry = asymmetry; },
                            rate);
                        const auto y = run(m, input, 64, false, 0);
                        for (float v : y) ASSERT_TRUE(std::isfinite(v));
                        worst = std::max(worst, peakOf(y, 0, y.size()));
                    }
                }
            }
        }
        EXPECT_LT(worst, 3.0) << rate;
        EXPECT_GT(worst, 0.5) << rate; // not silenced
    }
}
