#pragma once
// The platform's high-pass, low-pass, high-shelf and low-shelf filter units as nodes, each in
// the dry/wet network of TWPlatformEffectWrapper. Parameter 0 of each unit is its corner
// frequency in hertz, parameter 1 its resonance or gain in decibels. The initializer's values
// are stored and sent unclamped (the unit limits them); the setters clamp to the ranges below.

#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformEffectWrapper.hpp"

class TWHighPassFilter final : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("hpas"), platform::fourCC("appl"), 0, 0};
    static constexpr double defaultCutoffFrequency = 6900;
    static constexpr tw::ClosedRange<double> cutoffFrequencyRange{0, 22050};
    static constexpr double defaultResonance = 0;
    static constexpr tw::ClosedRange<double> resonanceRange{-20, 40};

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWHighPassFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                  double cutoffFrequency = defaultCutoffFrequency,
                                                  double resonance = defaultResonance);

    double cutoffFrequency() const { return cutoffFrequency_; }
    void setCutoffFrequency(double value);
    double resonance() const { return resonance_; }
    void setResonance(double value);

private:
    explicit TWHighPassFilter(const std::shared_ptr<TWNode>& input);

    double cutoffFrequency_ = defaultCutoffFrequency;
    double resonance_ = defaultResonance;
};

class TWLowPassFilter final : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lpas"), platform::fourCC("appl"), 0, 0};
    static constexpr double defaultCutoffFrequency = 6900;
    static constexpr tw::ClosedRange<double> cutoffFrequencyRange{10, 22050};
    static constexpr double defaultResonance = 0;
    static constexpr tw::ClosedRange<double> resonanceRange{-20, 40};

    /// Sends parameter 1, then 0.
    static std::shared_ptr<TWLowPassFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                 double cutoffFrequency = defaultCutoffFrequency,
                                                 double resonance = defaultResonance);

    double cutoffFrequency() const { return cutoffFrequency_; }
    void setCutoffFrequency(double value);
    double resonance() const { return resonance_; }
    void setResonance(double value);

private:
    explicit TWLowPassFilter(const std::shared_ptr<TWNode>& input);

    double cutoffFrequency_ = defaultCutoffFrequency;
    double resonance_ = defaultResonance;
};

class TWHighShelfFilter final : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("hshf"), platform::fourCC("appl"), 0, 0};
    static constexpr double defaultCutoffFrequency = 10000;
    static constexpr tw::ClosedRange<double> cutoffFrequencyRange{10000, 22050};
    static constexpr double defaultGain = 0;
    static constexpr tw::ClosedRange<double> gainRange{-40, 40};

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWHighShelfFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                   double cutOffFrequency = defaultCutoffFrequency,
                                                   double gain = defaultGain);

    double cutoffFrequency() const { return cutoffFrequency_; }
    void setCutoffFrequency(double value);
    double gain() const { return gain_; }
    void setGain(double value);

private:
    explicit TWHighShelfFilter(const std::shared_ptr<TWNode>& input);

    double cutoffFrequency_ = defaultCutoffFrequency;
    double gain_ = defaultGain;
};

class TWLowShelfFilter final : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lshf"), platform::fourCC("appl"), 0, 0};
    static constexpr double defaultCutoffFrequency = 80;
    static constexpr tw::ClosedRange<double> cutoffFrequencyRange{10, 200};
    static constexpr double defaultGain = 0;
    static constexpr tw::ClosedRange<double> gainRange{-40, 40};

    /// Sends parameter 0, then 1.
    static std::shared_ptr<TWLowShelfFilter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                                  double cutoffFrequency = defaultCutoffFrequency,
                                                  double gain = defaultGain);

    double cutoffFrequency() const { return cutoffFrequency_; }
    void setCutoffFrequency(double value);
    double gain() const { return gain_; }
    void setGain(double value);

private:
    explicit TWLowShelfFilter(const std::shared_ptr<TWNode>& input);

    double cutoffFrequency_ = defaultCutoffFrequency;
    double gain_ = defaultGain;
};
