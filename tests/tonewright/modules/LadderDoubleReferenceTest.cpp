// The ladder filter against its model computed here in double precision, with the stages in their
// own units (the saturators see a stage times 0.000025): the one-sample compute, the block path
// and the lanes side by side, in cycles of 1, 64, 512 and 2048 frames, must stay within -110 dB of
// full scale of the model for a synth-like pulse over cutoffs from 60 Hz to beyond half the rate
// and resonances up to the largest in use, and for white noise up to a resonance of 0.9. (White
// noise at a resonance of 0.99 rings so long that float's rounding alone, in any order of the
// operations, leaves some -91 to -99 dB; input that drives the stages across the saturators'
// threshold meets the model's step there, where a rounding decides the side. The bit-for-bit
// comparisons of the paths cover those.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "tests/support/RenderGuard.hpp"

namespace ladderreference {

using moduletest::SpContext;

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 48000;
/// -110 dB.
const double kTolerance = std::pow(10.0, -110.0 / 20.0);

/// The ladder's model: four stages, each moved by its step times the difference of the saturated
/// stage before and its own saturated value, run twice per sample; the output is the mean of the
/// last stage over the half sample, fed back times four times the resonance times the gain
/// compensation.
class Model {
public:
    Model(double cutoff, double resonance, double rate) : res_(std::clamp(resonance, 0.0, 0.99)) {
        const double fc = std::min(cutoff / rate, 0.5);
        const double fcr = 1.8730 * fc * fc * fc + 0.4955 * fc * fc - 0.6490 * fc + 0.9988;
        comp_ = -3.9364 * fc * fc + 1.8409 * fc + 0.9968;
        tune_ = (1.0 - std::exp(-2.0 * std::numbers::pi * 0.5 * fc * fcr)) / kThermal;
    }

    double operator()(double x) {
        for (int pass = 0; pass < 2; ++pass) {
            const double u = x - 4.0 * res_ * comp_ * avg_;
            s_[0] += tune_ * (saturate(u * kThermal) - t_[0]);
            t_[0] = saturate(s_[0] * kThermal);
            s_[1] += tune_ * (t_[0] - t_[1]);
            t_[1] = saturate(s_[1] * kThermal);
            s_[2] += tune_ * (t_[1] - t_[2]);
            t_[2] = saturate(s_[2] * kThermal);
            s_[3] += tune_ * (t_[2] - saturate(s_[3] * kThermal));
            avg_ = (s_[3] + last_) * 0.5;
            last_ = s_[3];
        }
        return avg_;
    }

private:
    static constexpr double kThermal = 0.000025;
    static double saturate(double x) {
        const double a = std::fabs(x);
        if (a < 0.5) return x;
        return std::copysign(a >= 4.0 ? 1.0 : std::tanh(a), x);
    }
    double res_;
    double comp_ = 0;
    double tune_ = 0;
    double s_[4]{};
    double t_[3]{};
    double avg_ = 0;
    double last_ = 0;
};

struct Material {
    std::string name;
    std::vector<float> input;
    double fullScale;     // of the model's output
    float mostResonance; // the settings compared
};

std::vector<Material> materials() {
    std::vector<Material> r;
    {
        // A 0.3-width pulse at 196 Hz, level 0.8, with a naive edge: what a voice feeds in.
        std::vector<float> x(kFrames);
        double phase = 0;
        for (float& v : x) {
            v = phase < 0.3 ? -0.8f : 0.8f;
            phase += 196.0 / kRate;
            if (phase >= 1) phase -= 1;
        }
        r.push_back({"pulse", x, 1.0, 0.99f});
    }
    {
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> x(kFrames);
        for (float& v : x) v = dist(generator);
        r.push_back({"noise", x, 1.0, 0.9f});
    }
    return r;
}

struct Setting {
    float cutoff;
    float resonance;
};

const Setting kSettings[] = {{60, 0.0f},    {300, 0.4f},   {1000, 0.22f}, {3000, 0.9f},
                             {8000, 0.99f}, {15000, 0.6f}, {30000, 0.3f}, {2000, 0.99f}};

enum class Path { oneSample, block, lanes, lanesAt };

const char* name(Path p) {
    switch (p) {
    case Path::oneSample: return "one sample";
    case Path::block: return "block";
    case Path::lanes: return "lanes";
    case Path::lanesAt: return "lanes, one cutoff";
    }
    return "";
}

/// Every setting of kSettings on the material through `path` in cycles of `cycle` frames; the
/// largest difference from the model, relative to the material's full scale, per setting.
std::vector<double> worstDifferences(const Material& m, Path path, std::size_t cycle) {
    const SpContext sp(kRate);
    constexpr std::size_t kLanes = std::size(kSettings);
    std::vector<sp_moogladder> filters(kLanes);
    std::vector<std::vector<float>> out(kLanes, std::vector<float>(kFrames));
    for (std::size_t k = 0; k < kLanes; ++k) {
        sp_moogladder_init(sp, &filters[k]);
        filters[k].freq = kSettings[k].cutoff;
        filters[k].res = kSettings[k].resonance;
    }
    std::vector<sp_moogladder*> p(kLanes);
    std::vector<const float*> in(kLanes);
    std::vector<const float*> freq(kLanes);
    std::vector<float*> o(kLanes);
    std::vector<std::vector<float>> cutoffs(kLanes);
    std::vector<float> one(kLanes);
    for (std::size_t k = 0; k < kLanes; ++k) {
        cutoffs[k].assign(cycle, kSettings[k].cutoff);
        one[k] = kSettings[k].cutoff;
        p[k] = &filters[k];
        freq[k] = cutoffs[k].data();
    }
    {
        const kxtest::RenderThread rendering;
        for (std::size_t start = 0; start < kFrames; start += cycle) {
            const int n = static_cast<int>(std::min(cycle, kFrames - start));
            if (path == Path::lanes || path == Path::lanesAt) {
                for (std::size_t k = 0; k < kLanes; ++k) {
                    in[k] = m.input.data() + start;
                    o[k] = out[k].data() + start;
                }
                if (path == Path::lanes)
                    sp_moogladder_compute_lanes(sp, int(kLanes), p.data(), in.data(), freq.data(), o.data(), n);
                else
                    sp_moogladder_compute_lanes_at(sp, int(kLanes), p.data(), in.data(), one.data(), o.data(), n);
                continue;
            }
            for (std::size_t k = 0; k < kLanes; ++k) {
                if (path == Path::block) {
                    sp_moogladder_compute_block(sp, &filters[k], m.input.data() + start, out[k].data() + start, n);
                } else {
                    for (std::size_t i = start; i < start + std::size_t(n); ++i) {
                        float x = m.input[i];
                        sp_moogladder_compute(sp, &filters[k], &x, &out[k][i]);
                    }
                }
            }
        }
    }
    std::vector<double> worst(kLanes, 0.0);
    for (std::size_t k = 0; k < kLanes; ++k) {
        Model model(kSettings[k].cutoff, kSettings[k].resonance, kRate);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double expected = model(m.input[i]);
            worst[k] = std::max(worst[k], std::fabs(double(out[k][i]) - expected) / m.fullScale);
        }
    }
    return worst;
}

TEST(LadderDoubleReference, EveryPathStaysWithin110dBOfTheModel) {
    for (const Material& m : materials()) {
        for (const Path path : {Path::oneSample, Path::block, Path::lanes, Path::lanesAt}) {
            for (const std::size_t cycle : {std::size_t(1), std::size_t(64), std::size_t(512), std::size_t(2048)}) {
                if (path == Path::oneSample && cycle != 64) continue; // one sample at a time whatever the cycle
                const std::vector<double> worst = worstDifferences(m, path, cycle);
                for (std::size_t k = 0; k < worst.size(); ++k) {
                    if (kSettings[k].resonance > m.mostResonance) continue;
                    EXPECT_LE(worst[k], kTolerance)
                        << m.name << " through " << name(path) << " in cycles of " << cycle << " at "
                        << kSettings[k].cutoff << " Hz, resonance " << kSettings[k].resonance << ": "
                        << 20 * std::log10(worst[k]) << " dB";
                }
            }
        }
    }
}

TEST(LadderDoubleReference, TheModelIsNotTrivial) {
    // The comparison means something only if the outputs are of full scale's order: the model's
    // output of the pulse peaks near the pulse's level at 1 kHz, and within a few times it at
    // 3 kHz with resonance 0.9.
    const std::vector<Material> all = materials();
    for (const auto& [cutoff, resonance, low, high] : {std::tuple{1000.0, 0.22, 0.5, 2.0}, std::tuple{3000.0, 0.9, 0.3, 4.0}}) {
        Model model(cutoff, resonance, kRate);
        double peak = 0;
        for (float x : all[0].input) peak = std::max(peak, std::fabs(model(x)));
        EXPECT_GT(peak, low) << cutoff;
        EXPECT_LT(peak, high) << cutoff;
    }
}

} // namespace ladderreference
