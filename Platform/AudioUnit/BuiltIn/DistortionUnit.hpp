#pragma once
// The built-in distortion ('aufx' / 'dist' / 'appl'): five sections in series, each mixed with
// its own input, then a final mix with the dry signal:
//   delay comb → decimator (sample-and-hold with rounding) → polynomial shaper
//   → ring modulator (two sine carriers and a balance) → soft clip.
// Parameters, global scope, element 0 (percentages 0 … 100):
//   0 delay ms 0.1 … 500 (0.1)          1 decay 0.1 … 50 (1)            2 delay mix (50)
//   3 decimation (50)                    4 rounding (0)                   5 decimation mix (50)
//   6 linear term (50)                   7 squared term (50)              8 cubic term (50)
//   9 polynomial mix (50)               10 ring-mod frequency 1 Hz 0.1 … 8000 (100)
//  11 ring-mod frequency 2 Hz 0.1 … 8000 (100)                           12 ring-mod balance (50)
//  13 ring-mod mix (0)                  14 soft-clip gain dB −80 … 20 (−6)
//  15 final mix (50)

#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

namespace DistortionParameter {
inline constexpr AudioUnitParameterID Delay = 0;
inline constexpr AudioUnitParameterID Decay = 1;
inline constexpr AudioUnitParameterID DelayMix = 2;
inline constexpr AudioUnitParameterID Decimation = 3;
inline constexpr AudioUnitParameterID Rounding = 4;
inline constexpr AudioUnitParameterID DecimationMix = 5;
inline constexpr AudioUnitParameterID LinearTerm = 6;
inline constexpr AudioUnitParameterID SquaredTerm = 7;
inline constexpr AudioUnitParameterID CubicTerm = 8;
inline constexpr AudioUnitParameterID PolynomialMix = 9;
inline constexpr AudioUnitParameterID RingModFreq1 = 10;
inline constexpr AudioUnitParameterID RingModFreq2 = 11;
inline constexpr AudioUnitParameterID RingModBalance = 12;
inline constexpr AudioUnitParameterID RingModMix = 13;
inline constexpr AudioUnitParameterID SoftClipGain = 14;
inline constexpr AudioUnitParameterID FinalMix = 15;
} // namespace DistortionParameter

class DistortionUnit : public BuiltInEffectUnit {
public:
    DistortionUnit(const ComponentDescription& description, std::uint32_t options);
    ~DistortionUnit() override;

    /// The sixteen parameters with their ranges and defaults, in number order.
    static std::vector<BuiltInParameter> parameterList();

    /// Cycles rendered as the dry input because the final mix was held at 0 (any thread).
    std::uint64_t idleCycles() const noexcept { return idleCycles_.load(std::memory_order_relaxed); }

    /// A setting over one cycle: its value at every frame, or one value for all.
    struct RampValues {
        const float* frames = nullptr;
        float constant = 0;
        float at(std::uint32_t i) const noexcept { return frames ? frames[i] : constant; }
    };

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override;
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override;
    void clearState() noexcept override;

private:
    struct Channel {
        std::vector<float> comb;     // delay-comb memory
        std::size_t combWrite = 0;
        float heldSample = 0;        // decimator's held value
        float holdPhase = 1;         // takes a new sample when it reaches 1
        float squareDcIn = 0;        // DC blocker of the squared term
        float squareDcOut = 0;
        std::size_t combSilentWrites = 0; // zeros written in a row: the comb is all zeros at its size
    };

    // The smoothed settings, as they stood at the end of the last cycle.
    struct Settings {
        float feedback = 0, delayMix = 0, decimationMix = 0, linear = 0, squared = 0, cubic = 0;
        float polynomialMix = 0, ringMix = 0, clipGain = 0, finalMix = 0, balance = 0;
    };

    void clearChannels() noexcept;

    // A value derived from one setting, computed again only when the setting changes.
    struct Derived {
        bool computed = false;
        std::uint32_t fromBits = 0;
        float value = 0;
        template <typename F>
        float of(float setting, F compute) noexcept {
            const auto bits = std::bit_cast<std::uint32_t>(setting);
            if (!computed || bits != fromBits) {
                computed = true;
                fromBits = bits;
                value = compute(setting);
            }
            return value;
        }
    };

    double sampleRate_ = 44100;
    std::vector<Channel> channels_;
    double carrierPhase1_ = 0;       // cycles, shared by every channel
    double carrierPhase2_ = 0;
    float smoothedDelay_ = 0;        // comb delay in frames, glided toward the parameter
    bool snap_ = true;               // the next cycle starts at the targets (after a clear)
    bool idle_ = false;              // the last cycle was skipped: the state is stale
    bool combIdle_ = false;          // the comb was left alone at a delay mix of 0: it is stale
    bool polynomialIdle_ = false;    // likewise the squared term's DC filter
    std::atomic<std::uint64_t> idleCycles_{0};
    float glide_ = 0;                // the delay's glide per frame, for this rate
    Derived feedback_, clipGain_, holdStep_, quantum_;
    Settings last_;
    static constexpr std::uint32_t kRampCount = 10; // the settings that ramp per frame
    std::vector<float> carrier_;     // per frame of the cycle
    std::vector<float> delayFrames_;
    std::uint32_t maximumFrames_ = 0;
    std::vector<float> rampValues_;  // kRampCount rows of maximumFrames_, one per moving setting
    std::vector<float> dry_;         // the bounded input of the two channels being rendered
    std::vector<float> shaped_;      // their signal before the soft clip
};

} // namespace platform
