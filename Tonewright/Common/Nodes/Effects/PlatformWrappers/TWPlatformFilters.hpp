#pragma once
// The platform's high-pass, low-pass, high-shelf and low-shelf filter units as nodes, each in
// the dry/wet network of TWPlatformEffectWrapper. Parameter 0 of each unit is its corner
// frequency in hertz, parameter 1 its resonance or gain in decibels. The initializer's values
// are stored and sent unclamped (the unit limits them); the setters clamp to the tables' ranges.

#include <array>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformEffectWrapper.hpp"

class TWHighPassFilter final : public TWPlatformEffect<TWHighPassFilter> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("hpas"), platform::fourCC("appl"), 0, 0};
    static constexpr std::array<TWUnitParameter, 2> parameterTable{{
        {0, 0, 22050, 1, 6900},  // cutoff frequency
        {1, -20, 40, 1, 0},      // resonance
    }};
    TW_UNIT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_UNIT_PARAMETER(1, resonance, Resonance)

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWHighPassFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                  double cutoffFrequency = defaultCutoffFrequency,
                                                  double resonance = defaultResonance);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWLowPassFilter final : public TWPlatformEffect<TWLowPassFilter> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lpas"), platform::fourCC("appl"), 0, 0};
    /// In the order sent at build: resonance first.
    static constexpr std::array<TWUnitParameter, 2> parameterTable{{
        {1, -20, 40, 1, 0},      // resonance
        {0, 10, 22050, 1, 6900}, // cutoff frequency
    }};
    TW_UNIT_PARAMETER(1, cutoffFrequency, CutoffFrequency)
    TW_UNIT_PARAMETER(0, resonance, Resonance)

    /// Sends parameter 1, then 0.
    static std::shared_ptr<TWLowPassFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                 double cutoffFrequency = defaultCutoffFrequency,
                                                 double resonance = defaultResonance);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWHighShelfFilter final : public TWPlatformEffect<TWHighShelfFilter> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("hshf"), platform::fourCC("appl"), 0, 0};
    static constexpr std::array<TWUnitParameter, 2> parameterTable{{
        {0, 10000, 22050, 1, 10000},  // cutoff frequency
        {1, -40, 40, 1, 0},           // gain
    }};
    TW_UNIT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_UNIT_PARAMETER(1, gain, Gain)

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWHighShelfFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                   double cutOffFrequency = defaultCutoffFrequency,
                                                   double gain = defaultGain);

private:
    using TWPlatformEffect::TWPlatformEffect;
};

class TWLowShelfFilter final : public TWPlatformEffect<TWLowShelfFilter> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lshf"), platform::fourCC("appl"), 0, 0};
    static constexpr std::array<TWUnitParameter, 2> parameterTable{{
        {0, 10, 200, 1, 80},  // cutoff frequency
        {1, -40, 40, 1, 0},   // gain
    }};
    TW_UNIT_PARAMETER(0, cutoffFrequency, CutoffFrequency)
    TW_UNIT_PARAMETER(1, gain, Gain)

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWLowShelfFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                  double cutoffFrequency = defaultCutoffFrequency,
                                                  double gain = defaultGain);

private:
    using TWPlatformEffect::TWPlatformEffect;
};
