#pragma once
// The platform's dynamics processor ('dcmp') as a compressor, an expander and a full dynamics
// processor, and its peak limiter ('lmtr'), each in the dry/wet network of
// TWPlatformEffectWrapper. Thresholds, head room and gains are in decibels, durations in
// seconds. The initializer's values are stored and sent unclamped (the unit limits them); the
// setters clamp to the tables' ranges. detach() removes every node of the wrapper, its input
// mixer included.
//
// Dynamics processor parameters: 0 threshold, 1 head room, 2 expansion ratio, 3 expansion
// threshold, 4 attack, 5 release, 6 master gain; read-outs 1000 compression amount, 2000 input
// amplitude, 3000 output amplitude. Peak limiter: 0 attack, 1 decay, 2 pre-gain.

#include <array>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformEffectWrapper.hpp"

/// The read-outs the three dynamics-processor wrappers share: asked of the unit at each call,
/// 0 when it refuses.
class TWPlatformDynamicsProcessorWrapper : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("dcmp"), platform::fourCC("appl"), 0, 0};

    double compressionAmount() const;
    double inputAmplitude() const;
    double outputAmplitude() const;

protected:
    TWPlatformDynamicsProcessorWrapper(const std::shared_ptr<TWNode>& input,
                                       const platform::ComponentDescription& description,
                                       std::span<const TWUnitParameter> table)
        : TWPlatformEffectWrapper(input, description, table) {}
};

class TWCompressor final : public TWPlatformEffect<TWCompressor, TWPlatformDynamicsProcessorWrapper> {
public:
    static constexpr std::array<TWUnitParameter, 5> parameterTable{{
        {0, -40, 20, 1, -20},         // threshold
        {1, 0.1, 40, 1, 5},           // head room
        {4, 0.0001, 0.2, 1, 0.001},   // attack duration
        {5, 0.01, 3, 1, 0.05},        // release duration
        {6, -40, 40, 1, 0},           // master gain
    }};
    TW_UNIT_PARAMETER(0, threshold, Threshold)
    TW_UNIT_PARAMETER(1, headRoom, HeadRoom)
    TW_UNIT_PARAMETER(2, attackDuration, AttackDuration)
    TW_UNIT_PARAMETER(3, releaseDuration, ReleaseDuration)
    TW_UNIT_PARAMETER(4, masterGain, MasterGain)

    /// Sends parameters 0, 1, 4, 5, 6.
    static std::shared_ptr<TWCompressor> make(const std::shared_ptr<TWNode>& input = nullptr,
                                              double threshold = defaultThreshold, double headRoom = defaultHeadRoom,
                                              double attackDuration = defaultAttackDuration,
                                              double releaseDuration = defaultReleaseDuration,
                                              double masterGain = defaultMasterGain);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWExpander final : public TWPlatformEffect<TWExpander, TWPlatformDynamicsProcessorWrapper> {
public:
    static constexpr std::array<TWUnitParameter, 5> parameterTable{{
        {2, 1, 50, 1, 2},             // expansion ratio
        {3, 1, 50, 1, 2},             // expansion threshold
        {4, 0.0001, 0.2, 1, 0.001},   // attack duration
        {5, 0.01, 3, 1, 0.05},        // release duration
        {6, -40, 40, 1, 0},           // master gain
    }};
    TW_UNIT_PARAMETER(0, expansionRatio, ExpansionRatio)
    TW_UNIT_PARAMETER(1, expansionThreshold, ExpansionThreshold)
    TW_UNIT_PARAMETER(2, attackDuration, AttackDuration)
    TW_UNIT_PARAMETER(3, releaseDuration, ReleaseDuration)
    TW_UNIT_PARAMETER(4, masterGain, MasterGain)

    /// Sends parameters 2, 3, 4, 5, 6. threshold, headRoom and the three read-out arguments are
    /// accepted and ignored.
    static std::shared_ptr<TWExpander> make(const std::shared_ptr<TWNode>& input = nullptr, double threshold = -20,
                                            double headRoom = 5, double expansionRatio = defaultExpansionRatio,
                                            double expansionThreshold = defaultExpansionThreshold,
                                            double attackDuration = defaultAttackDuration,
                                            double releaseDuration = defaultReleaseDuration,
                                            double masterGain = defaultMasterGain, double compressionAmount = 0,
                                            double inputAmplitude = 0, double outputAmplitude = 0);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWDynamicsProcessor final : public TWPlatformEffect<TWDynamicsProcessor, TWPlatformDynamicsProcessorWrapper> {
public:
    static constexpr std::array<TWUnitParameter, 7> parameterTable{{
        {0, -100, 20, 1, -20},        // threshold
        {1, 0.1, 40, 1, 5},           // head room
        {2, 1, 50, 1, 2},             // expansion ratio
        {3, -120, 0, 1, 0},           // expansion threshold
        {4, 0.001, 0.3, 1, 0.001},    // attack duration
        {5, 0.01, 3, 1, 0.05},        // release duration
        {6, -40, 40, 1, 0},           // master gain
    }};
    TW_UNIT_PARAMETER(0, threshold, Threshold)
    TW_UNIT_PARAMETER(1, headRoom, HeadRoom)
    TW_UNIT_PARAMETER(2, expansionRatio, ExpansionRatio)
    TW_UNIT_PARAMETER(3, expansionThreshold, ExpansionThreshold)
    TW_UNIT_PARAMETER(4, attackDuration, AttackDuration)
    TW_UNIT_PARAMETER(5, releaseDuration, ReleaseDuration)
    TW_UNIT_PARAMETER(6, masterGain, MasterGain)

    /// Sends parameters 0 … 6 in order; the three read-out arguments are accepted and ignored.
    static std::shared_ptr<TWDynamicsProcessor> make(
        const std::shared_ptr<TWNode>& input = nullptr, double threshold = defaultThreshold,
        double headRoom = defaultHeadRoom, double expansionRatio = defaultExpansionRatio,
        double expansionThreshold = defaultExpansionThreshold, double attackDuration = defaultAttackDuration,
        double releaseDuration = defaultReleaseDuration, double masterGain = defaultMasterGain,
        double compressionAmount = 0, double inputAmplitude = 0, double outputAmplitude = 0);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWPeakLimiter final : public TWPlatformEffect<TWPeakLimiter> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lmtr"), platform::fourCC("appl"), 0, 0};
    static constexpr std::array<TWUnitParameter, 3> parameterTable{{
        {0, 0.001, 0.03, 1, 0.012},   // attack duration
        {1, 0.001, 0.06, 1, 0.024},   // decay duration
        {2, -40, 40, 1, 0},           // pre-gain
    }};
    TW_UNIT_PARAMETER(0, attackDuration, AttackDuration)
    TW_UNIT_PARAMETER(1, decayDuration, DecayDuration)
    TW_UNIT_PARAMETER(2, preGain, PreGain)

    /// Sends parameters 0, 1, 2.
    static std::shared_ptr<TWPeakLimiter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                               double attackDuration = defaultAttackDuration,
                                               double decayDuration = defaultDecayDuration,
                                               double preGain = defaultPreGain);

private:
    using TWPlatformEffect::TWPlatformEffect;
};
