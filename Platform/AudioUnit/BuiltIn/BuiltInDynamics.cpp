// The built-in dynamics units: the dynamics processor ('dcmp', a compressor with a soft ceiling
// and a downward expander) and the peak limiter ('lmtr'). Both are stereo-linked: one gain for
// all channels, from the loudest channel's peak. Time constants are recomputed on the render
// thread at the start of a cycle whose parameter values differ from the ones last used.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInUnits.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"

namespace platform {

namespace {

// Detector input is kept at or below +120 dBFS, so an infinite sample cannot make the state
// infinite; levels are reported down to −120 dBFS.
constexpr float kBuiltInDynamicsMaximumPeak = 1e6f;
constexpr float kBuiltInDynamicsFloorDb = -120.0f;

/// The per-sample coefficient of a one-pole smoother that makes 95 % of a step in `seconds`.
float builtInDynamicsCoefficient(float seconds, double sampleRate) {
    const double frames = std::max(1e-9, static_cast<double>(seconds) * sampleRate / 3.0);
    return static_cast<float>(std::exp(-1.0 / frames));
}

/// The loudest channel's |sample| at frame i (NaN ignored, kept finite).
float builtInDynamicsPeak(const float* const* input, std::uint32_t channels, std::uint32_t i, float gain) noexcept {
    float peak = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float magnitude = std::fabs(input[c][i] * gain);
        if (magnitude > peak) peak = std::min(magnitude, kBuiltInDynamicsMaximumPeak);
    }
    return peak;
}

// dB from and to amplitude through log2 and exp2, the cheapest of the C library's forms.
constexpr float kBuiltInDecibelsPerOctave = 6.0205999f;  // 20·log10(2)
constexpr float kBuiltInLog2E = 1.4426950f;

float builtInDecibels(float amplitude) {
    return std::max(kBuiltInDynamicsFloorDb, kBuiltInDecibelsPerOctave * std::log2(std::max(amplitude, 1e-9f)));
}

float builtInAmplitude(float decibels) { return std::exp2(decibels / kBuiltInDecibelsPerOctave); }

// MARK: Dynamics processor

// Parameter positions (ids: 0 … 6, then the read-outs 1000, 2000, 3000).
enum BuiltInDynamicsIndex : std::size_t {
    kDynamicsThreshold,
    kDynamicsHeadRoom,
    kDynamicsExpansionRatio,
    kDynamicsExpansionThreshold,
    kDynamicsAttack,
    kDynamicsRelease,
    kDynamicsMasterGain,
    kDynamicsCompressionAmount,
    kDynamicsInputAmplitude,
    kDynamicsOutputAmplitude,
};

class BuiltInDynamicsProcessorUnit final : public BuiltInEffectUnit {
public:
    BuiltInDynamicsProcessorUnit(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {
                                {0, -100, 20, -20},        // threshold, dB
                                {1, 0.1f, 40, 5},          // head room, dB
                                {2, 1, 50, 2},             // expansion ratio
                                {3, -120, 50, -100},       // expansion threshold, dB
                                {4, 0.0001f, 0.3f, 0.001f},  // attack, s
                                {5, 0.01f, 3, 0.05f},      // release, s
                                {6, -40, 40, 0},           // master gain, dB
                                {1000, 0, 240, 0, true},   // compression amount, dB of reduction
                                {2000, -120, 120, -120, true},  // input amplitude, dBFS peak
                                {3000, -120, 120, -120, true},  // output amplitude, dBFS peak
                            }) {}

protected:
    void prepare(double sampleRate, std::uint32_t, std::uint32_t) override {
        sampleRate_ = sampleRate;
        usedAttack_ = usedRelease_ = -1;
    }

    void clearState() noexcept override {
        envelope_ = 0;
        compressionDb_ = 0;
        expansionDb_ = 0;
    }

    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        const float threshold = parameterValue(kDynamicsThreshold);
        const float headRoom = parameterValue(kDynamicsHeadRoom);
        const float ratio = parameterValue(kDynamicsExpansionRatio);
        const float expansionThreshold = parameterValue(kDynamicsExpansionThreshold);
        const float masterGain = parameterValue(kDynamicsMasterGain);
        if (const float attack = parameterValue(kDynamicsAttack); attack != usedAttack_) {
            attackCoefficient_ = builtInDynamicsCoefficient(attack, sampleRate_);
            usedAttack_ = attack;
        }
        if (const float release = parameterValue(kDynamicsRelease); release != usedRelease_) {
            releaseCoefficient_ = builtInDynamicsCoefficient(release, sampleRate_);
            usedRelease_ = release;
        }

        float envelope = envelope_;
        float compression = compressionDb_;
        float expansion = expansionDb_;
        float level = kBuiltInDynamicsFloorDb;
        for (std::uint32_t i = 0; i < frames; ++i) {
            envelope = std::max(builtInDynamicsPeak(input, channels, i, 1.0f), envelope * releaseCoefficient_);
            level = builtInDecibels(envelope);

            // Above the threshold the output level rises ever more slowly towards threshold +
            // head room; below the expansion threshold each dB under it costs (ratio − 1) dB.
            const float over = level - threshold;
            const float compressionTarget = over > 0 ? headRoom * (1 - std::exp2(-over / headRoom * kBuiltInLog2E)) - over : 0.0f;
            const float under = level - expansionThreshold;
            const float expansionTarget = under < 0 ? std::max(under * (ratio - 1), kBuiltInDynamicsFloorDb) : 0.0f;
            // A rising input takes the attack time (compression deepens, expansion opens), a falling
            // one the release time.
            compression = compressionTarget +
                          (compression - compressionTarget) *
                              (compressionTarget < compression ? attackCoefficient_ : releaseCoefficient_);
            expansion = expansionTarget + (expansion - expansionTarget) *
                                              (expansionTarget > expansion ? attackCoefficient_ : releaseCoefficient_);

            const float gain = builtInAmplitude(compression + expansion + masterGain);
            for (std::uint32_t c = 0; c < channels; ++c) output[c][i] = input[c][i] * gain;
        }
        if (!std::isfinite(envelope) || !std::isfinite(compression) || !std::isfinite(expansion)) {
            envelope = compression = expansion = 0;
        }
        envelope_ = envelope;
        compressionDb_ = compression;
        expansionDb_ = expansion;
        setReadOutValue(kDynamicsCompressionAmount, -compression);
        setReadOutValue(kDynamicsInputAmplitude, level);
        setReadOutValue(kDynamicsOutputAmplitude,
                        std::max(kBuiltInDynamicsFloorDb, level + compression + expansion + masterGain));
    }

private:
    double sampleRate_ = 44100;
    float usedAttack_ = -1;
    float usedRelease_ = -1;
    float attackCoefficient_ = 0;
    float releaseCoefficient_ = 0;
    float envelope_ = 0;
    float compressionDb_ = 0;
    float expansionDb_ = 0;
};

// MARK: Peak limiter

class BuiltInPeakLimiterUnit final : public BuiltInEffectUnit {
public:
    BuiltInPeakLimiterUnit(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {
                                {0, 0.001f, 0.03f, 0.012f},  // attack, s
                                {1, 0.001f, 0.06f, 0.024f},  // decay, s
                                {2, -40, 40, 0},             // pre-gain, dB
                            }) {}

protected:
    void prepare(double sampleRate, std::uint32_t, std::uint32_t maximumFrames) override {
        sampleRate_ = sampleRate;
        usedAttack_ = usedDecay_ = usedPreGain_ = std::numeric_limits<float>::quiet_NaN();
        gains_.assign(maximumFrames, 1.0f);
    }

    void clearState() noexcept override {
        envelope_ = 0;
        gain_ = 1;
        hold_ = 0;
    }

    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        if (const float attack = parameterValue(0); attack != usedAttack_) {
            attackCoefficient_ = builtInDynamicsCoefficient(attack, sampleRate_);
            usedAttack_ = attack;
        }
        if (const float decay = parameterValue(1); decay != usedDecay_) {
            decayCoefficient_ = builtInDynamicsCoefficient(decay, sampleRate_);
            holdFrames_ = static_cast<std::uint32_t>(decay * sampleRate_);
            usedDecay_ = decay;
        }
        if (const float preGain = parameterValue(2); preGain != usedPreGain_) {
            preGain_ = builtInAmplitude(preGain);
            usedPreGain_ = preGain;
        }

        // At rest (nothing held, a gain the release no longer moves: unity, or the step below it
        // where rounding leaves it) a silent cycle leaves the state as it is and its output is the
        // input's zeros: copied without the detector.
        const bool settled = envelope_ == 0.0f && 1.0f + (gain_ - 1.0f) * decayCoefficient_ == gain_;
        if (settled && silentChannels(input, channels, frames)) {
            for (std::uint32_t c = 0; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
            hold_ = holdFrames_;
            reportSilentOutput();
            return;
        }

        const float ceiling = BuiltInEffects::PeakLimiterCeiling;
        float envelope = envelope_;
        float gain = gain_;
        std::uint32_t hold = hold_;
        // The peaks first, four frames at a time; then the detector and the gain frame by frame
        // (each frame's gain overwrites its peak); then the gain applied four frames at a time.
        float* const gains = gains_.data();
        peaksInto(input, channels, frames, gains);
        // The peak is held for the decay time, then released: a steady tone keeps a steady gain.
        const auto detect = [&](float peak) {
            if (peak >= envelope) {
                envelope = peak;
                hold = holdFrames_;
            } else if (hold > 0) {
                --hold;
            } else {
                envelope = std::max(peak, envelope * decayCoefficient_);
            }
        };
        // While the envelope stays at or below the ceiling the target is 1; a gain the step toward
        // 1 leaves where it is (1, or the step below it where rounding holds it) stays: only the
        // detector runs until the envelope first rises above the ceiling.
        bool resting = 1.0f + (gain - 1.0f) * (1.0f < gain ? attackCoefficient_ : decayCoefficient_) == gain;
        for (std::uint32_t i = 0; i < frames; ++i) {
            detect(gains[i]);
            if (resting && !(envelope > ceiling)) {
                gains[i] = gain;
                continue;
            }
            resting = false;
            const float target = envelope > ceiling ? ceiling / envelope : 1.0f;
            gain = target + (gain - target) * (target < gain ? attackCoefficient_ : decayCoefficient_);
            gains[i] = gain;
        }
        for (std::uint32_t c = 0; c < channels; ++c) limitInto(input[c], output[c], gains, frames);
        if (!std::isfinite(envelope) || !std::isfinite(gain)) {
            envelope = 0;
            gain = 1;
        }
        envelope_ = envelope;
        gain_ = gain;
        hold_ = hold;
    }

private:
    using Lanes = float __attribute__((vector_size(16)));
    using Mask = std::int32_t __attribute__((vector_size(16)));

    // builtInDynamicsPeak of every frame (the loudest channel's |sample · pre-gain|, NaN ignored,
    // at most the detector's maximum), four frames at a time.
    void peaksInto(const float* const* input, std::uint32_t channels, std::uint32_t frames, float* peaks) const noexcept {
        const Lanes preGain = {preGain_, preGain_, preGain_, preGain_}, zero = {0, 0, 0, 0};
        const Lanes most = {kBuiltInDynamicsMaximumPeak, kBuiltInDynamicsMaximumPeak, kBuiltInDynamicsMaximumPeak,
                            kBuiltInDynamicsMaximumPeak};
        std::uint32_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            Lanes peak = zero;
            for (std::uint32_t c = 0; c < channels; ++c) {
                Lanes x;
                std::memcpy(&x, input[c] + i, sizeof x);
                const Lanes y = x * preGain;
                const Lanes magnitude = y < zero ? -y : y;
                // A NaN compares false and leaves the peak.
                peak = magnitude > peak ? (magnitude < most ? magnitude : most) : peak;
            }
            std::memcpy(peaks + i, &peak, sizeof peak);
        }
        for (; i < frames; ++i) peaks[i] = builtInDynamicsPeak(input, channels, i, preGain_);
    }

    // out = in · pre-gain · gain, peaks faster than the attack cut at the ceiling, NaN as silence.
    void limitInto(const float* in, float* out, const float* gains, std::uint32_t frames) const noexcept {
        const float ceiling = BuiltInEffects::PeakLimiterCeiling;
        const Lanes high = {ceiling, ceiling, ceiling, ceiling}, low = -high, zero = {0, 0, 0, 0};
        const Lanes preGain = {preGain_, preGain_, preGain_, preGain_};
        std::uint32_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            Lanes x, g;
            std::memcpy(&x, in + i, sizeof x);
            std::memcpy(&g, gains + i, sizeof g);
            const Lanes y = x * preGain * g;
            const Mask above = y > high, below = y < low, nan = y != y;
            const Lanes limited = above ? high : (below ? low : (nan ? zero : y));
            std::memcpy(out + i, &limited, sizeof limited);
        }
        for (; i < frames; ++i) {
            float y = in[i] * preGain_ * gains[i];
            if (y > ceiling) {
                y = ceiling;
            } else if (y < -ceiling) {
                y = -ceiling;
            } else if (y != y) {
                y = 0;
            }
            out[i] = y;
        }
    }

    double sampleRate_ = 44100;
    std::vector<float> gains_; // the gain of each frame of the cycle
    float usedAttack_ = 0;
    float usedDecay_ = 0;
    float usedPreGain_ = 0;
    float attackCoefficient_ = 0;
    float decayCoefficient_ = 0;
    float preGain_ = 1;
    std::uint32_t holdFrames_ = 0;
    float envelope_ = 0;
    float gain_ = 1;
    std::uint32_t hold_ = 0;
};

} // namespace

namespace BuiltInEffects {

void registerDynamicsUnits(ComponentRegistry& registry) {
    registry.registerSubclass<BuiltInDynamicsProcessorUnit>(description(DynamicsProcessor),
                                                            "Built-in Dynamics Processor", 0x10000);
    registry.registerSubclass<BuiltInPeakLimiterUnit>(description(PeakLimiter), "Built-in Peak Limiter", 0x10000);
}

} // namespace BuiltInEffects

} // namespace platform
