// The built-in filter units: high-pass, low-pass, high shelf and low shelf, each one second-order
// section (bilinear-transform biquad, double precision) per channel.
//
// Parameter 0 is the corner frequency in hertz, parameter 1 the resonance (pass filters) or the
// shelf gain (shelves) in decibels. The coefficients are recomputed on the render thread at the
// start of a cycle whose parameter values differ from the ones last used.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInUnits.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"

namespace platform {

namespace {

enum class BuiltInFilterKind { HighPass, LowPass, HighShelf, LowShelf };

struct BuiltInFilterSpec {
    std::uint32_t subType;
    const char* name;
    BuiltInParameter frequency;
    BuiltInParameter level;
};

BuiltInFilterSpec builtInFilterSpec(BuiltInFilterKind kind) {
    switch (kind) {
    case BuiltInFilterKind::HighPass:
        return {BuiltInEffects::HighPassFilter, "Built-in High Pass Filter", {0, 0, 22050, 6900}, {1, -20, 40, 0}};
    case BuiltInFilterKind::LowPass:
        return {BuiltInEffects::LowPassFilter, "Built-in Low Pass Filter", {0, 10, 22050, 6900}, {1, -20, 40, 0}};
    case BuiltInFilterKind::HighShelf:
        return {BuiltInEffects::HighShelfFilter, "Built-in High Shelf Filter", {0, 10000, 22050, 10000},
                {1, -40, 40, 0}};
    case BuiltInFilterKind::LowShelf:
        return {BuiltInEffects::LowShelfFilter, "Built-in Low Shelf Filter", {0, 10, 200, 80}, {1, -40, 40, 0}};
    }
    return {};
}

/// Normalised biquad coefficients (a0 = 1).
struct BuiltInBiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Second-order sections after the well-known bilinear-transform formulas: the pass filters have
// Q = 10^(resonance / 20) / √2 (0 dB: Butterworth, −3 dB at the corner); the shelves have slope 1
// (Q = 1/√2) with the corner at the midpoint of the shelf gain. The corner is kept between 1 Hz
// and 0.49 × the sample rate (the upper bound winning at rates under about 2 Hz).
BuiltInBiquadCoefficients builtInFilterCoefficients(BuiltInFilterKind kind, double sampleRate,
                                                    double frequency, double level) {
    const double corner = std::min(std::max(frequency, 1.0), 0.49 * sampleRate);
    const double w0 = 2 * std::numbers::pi * corner / sampleRate;
    const double cosW = std::cos(w0);
    const double sinW = std::sin(w0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
    case BuiltInFilterKind::HighPass:
    case BuiltInFilterKind::LowPass: {
        const double q = std::pow(10.0, level / 20) * std::numbers::sqrt2 / 2;
        const double alpha = sinW / (2 * q);
        const double edge = kind == BuiltInFilterKind::LowPass ? (1 - cosW) / 2 : (1 + cosW) / 2;
        b0 = edge;
        b1 = kind == BuiltInFilterKind::LowPass ? 2 * edge : -2 * edge;
        b2 = edge;
        a0 = 1 + alpha;
        a1 = -2 * cosW;
        a2 = 1 - alpha;
        break;
    }
    case BuiltInFilterKind::HighShelf:
    case BuiltInFilterKind::LowShelf: {
        const double a = std::pow(10.0, level / 40);
        const double twoRootAAlpha = 2 * std::sqrt(a) * sinW / std::numbers::sqrt2;  // slope 1
        const double sign = kind == BuiltInFilterKind::LowShelf ? 1 : -1;
        b0 = a * ((a + 1) - sign * (a - 1) * cosW + twoRootAAlpha);
        b1 = sign * 2 * a * ((a - 1) - sign * (a + 1) * cosW);
        b2 = a * ((a + 1) - sign * (a - 1) * cosW - twoRootAAlpha);
        a0 = (a + 1) + sign * (a - 1) * cosW + twoRootAAlpha;
        a1 = -sign * 2 * ((a - 1) + sign * (a + 1) * cosW);
        a2 = (a + 1) + sign * (a - 1) * cosW - twoRootAAlpha;
        break;
    }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

/// A filter state below this (−200 dBFS) under silence is at rest.
constexpr double kBuiltInFilterRest = 1e-10;

class BuiltInFilterUnit final : public BuiltInEffectUnit {
public:
    BuiltInFilterUnit(const ComponentDescription& description, std::uint32_t options, BuiltInFilterKind kind)
        : BuiltInEffectUnit(description, options,
                            {builtInFilterSpec(kind).frequency, builtInFilterSpec(kind).level}),
          kind_(kind) {}

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t) override {
        sampleRate_ = sampleRate;
        state_.assign(channels, {});
        usedFrequency_ = std::numeric_limits<float>::quiet_NaN();  // recompute at the first cycle
    }

    void clearState() noexcept override { std::fill(state_.begin(), state_.end(), Section{}); }

    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        const float frequency = parameterValue(0);
        const float level = parameterValue(1);
        if (frequency != usedFrequency_ || level != usedLevel_) {
            coefficients_ = builtInFilterCoefficients(kind_, sampleRate_, frequency, level);
            usedFrequency_ = frequency;
            usedLevel_ = level;
        }
        const BuiltInBiquadCoefficients k = coefficients_;
        const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(state_.size()));
        // Silence into a filter at rest stays silence: a copy, without the recursion. A state
        // below −200 dBFS counts as rest (a low corner takes minutes to decay to 0) and is dropped.
        std::uint32_t computing[2];
        std::uint32_t pending = 0;
        std::uint32_t resting = 0;
        for (std::uint32_t c = 0; c < count; ++c) {
            const Section& section = state_[c];
            if (std::fabs(section.z1) < kBuiltInFilterRest && std::fabs(section.z2) < kBuiltInFilterRest &&
                silent(input[c], frames)) {
                state_[c] = {};
                std::copy(input[c], input[c] + frames, output[c]);
                ++resting;
                continue;
            }
            computing[pending++] = c;
            if (pending == 2) {
                // Two channels in the same loop, so that their recursions run side by side.
                filter(k, computing[0], computing[1], input, output, frames);
                pending = 0;
            }
        }
        if (pending == 1) filter(k, computing[0], computing[0], input, output, frames);
        if (resting == channels) reportSilentOutput();
    }

private:
    // Transposed direct form II over channels a and b (a == b: one channel).
    void filter(const BuiltInBiquadCoefficients& k, std::uint32_t a, std::uint32_t b, const float* const* input,
                float* const* output, std::uint32_t frames) noexcept {
        double za1 = state_[a].z1, za2 = state_[a].z2, zb1 = state_[b].z1, zb2 = state_[b].z2;
        const float* inA = input[a];
        const float* inB = input[b];
        float* outA = output[a];
        float* outB = output[b];
        const auto step = [&k](double x, double& z1, double& z2) {
            const double y = k.b0 * x + z1;
            z1 = k.b1 * x - k.a1 * y + z2;
            z2 = k.b2 * x - k.a2 * y;
            return static_cast<float>(y);
        };
        if (a == b) {
            for (std::uint32_t i = 0; i < frames; ++i) outA[i] = step(inA[i], za1, za2);
        } else {
            for (std::uint32_t i = 0; i < frames; ++i) {
                outA[i] = step(inA[i], za1, za2);
                outB[i] = step(inB[i], zb1, zb2);
            }
        }
        // A non-finite input sample would otherwise stay in the state for good.
        const auto keep = [this](std::uint32_t c, double z1, double z2) {
            if (!std::isfinite(z1) || !std::isfinite(z2)) z1 = z2 = 0;
            state_[c] = {z1, z2};
        };
        keep(a, za1, za2);
        if (a != b) keep(b, zb1, zb2);
    }

    struct Section {
        double z1 = 0;
        double z2 = 0;
    };

    BuiltInFilterKind kind_;
    double sampleRate_ = 44100;
    std::vector<Section> state_;
    BuiltInBiquadCoefficients coefficients_;
    float usedFrequency_ = std::numeric_limits<float>::quiet_NaN();
    float usedLevel_ = 0;
};

} // namespace

namespace BuiltInEffects {

void registerFilterUnits(ComponentRegistry& registry) {
    for (const BuiltInFilterKind kind : {BuiltInFilterKind::HighPass, BuiltInFilterKind::LowPass,
                                         BuiltInFilterKind::HighShelf, BuiltInFilterKind::LowShelf}) {
        const BuiltInFilterSpec spec = builtInFilterSpec(kind);
        registry.registerSubclass(
            [kind](const ComponentDescription& description, std::uint32_t options) -> std::shared_ptr<AudioUnit> {
                return AudioUnit::make<BuiltInFilterUnit>(description, options, kind);
            },
            description(spec.subType), spec.name, 0x10000);
    }
}

} // namespace BuiltInEffects

} // namespace platform
