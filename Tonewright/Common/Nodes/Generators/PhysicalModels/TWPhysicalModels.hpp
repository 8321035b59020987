#pragma once
// Physical models over the module kernels: the struck metal bar, the dripping water, the plucked
// string and the vocal tract. Each is the generator recipe (TWGeneratorNode.hpp) over its own
// kernel, the ramp duration at the address after its parameters.
//
// The bar, the drip and the string play from construction and after every allocation: the bar
// strikes itself and the drip starts a burst at the first frames after each kernel init, the
// string is silent until plucked. trigger() starts the unit (a stopped node sounds again) and
// excites the model once with the values in force. The vocal tract is stopped by every init, so
// it sounds after a start() made once the engine runs.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

/// What the triggered models share: trigger() starts the unit, then excites the model.
template <typename Node, typename Unit>
class TWTriggeredGenerator : public TWGeneratorNode<Node, Unit> {
public:
    /// Nothing without a unit.
    void trigger() {
        if (!this->internalAU_) return;
        this->internalAU_->start();
        this->internalAU_->trigger();
    }

protected:
    TWTriggeredGenerator() = default;
};

struct TWMetalBarTraits {
    static constexpr std::uint32_t subType = platform::fourCC("mbar");
    static constexpr std::array<TWEffectParameter, 7> parameters{{
        {"leftBoundaryCondition", "Boundary condition at left end of bar. 1 = clamped, 2 = pivoting, 3 = free", 1.0,
         3.0, platform::ParameterUnit::Hertz, 1.0},
        {"rightBoundaryCondition", "Boundary condition at right end of bar. 1 = clamped, 2 = pivoting, 3 = free", 1.0,
         3.0, platform::ParameterUnit::Hertz, 1.0},
        {"decayDuration", "30db decay time (in seconds).", 0.0, 10.0, platform::ParameterUnit::Hertz, 3.0},
        {"scanSpeed", "Speed of scanning the output location.", 0.0, 100.0, platform::ParameterUnit::Hertz, 0.25},
        {"position", "Position along bar that strike occurs.", 0.0, 1.0, platform::ParameterUnit::Generic, 0.2},
        {"strikeVelocity", "Normalized strike velocity", 0.0, 1000.0, platform::ParameterUnit::Generic, 500.0},
        {"strikeWidth", "Spatial width of strike.", 0.0, 1.0, platform::ParameterUnit::Generic, 0.05},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{
        "TWMetalBar.cpp",
        "init(leftBoundaryCondition:rightBoundaryCondition:decayDuration:scanSpeed:position:strikeVelocity:"
        "strikeWidth:stiffness:highFrequencyDamping:)",
        142, 128};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWMetalBarAudioUnit, TWMetalBarTraits)

/// The struck bar. The kernel fixes the stiffness at 3 and the high-frequency loss at 0.0001: the
/// initializer's stiffness and highFrequencyDamping are accepted and not used.
class TWMetalBar : public TWTriggeredGenerator<TWMetalBar, TWMetalBarAudioUnit> {
public:
    static constexpr double defaultStiffness = 3;
    static constexpr double defaultHighFrequencyDamping = 0.001;

    static std::shared_ptr<TWMetalBar> make(double leftBoundaryCondition = defaultLeftBoundaryCondition,
                                            double rightBoundaryCondition = defaultRightBoundaryCondition,
                                            double decayDuration = defaultDecayDuration,
                                            double scanSpeed = defaultScanSpeed, double position = defaultPosition,
                                            double strikeVelocity = defaultStrikeVelocity,
                                            double strikeWidth = defaultStrikeWidth,
                                            double stiffness = defaultStiffness,
                                            double highFrequencyDamping = defaultHighFrequencyDamping);

    TW_EFFECT_PARAMETER(0, leftBoundaryCondition, LeftBoundaryCondition)
    TW_EFFECT_PARAMETER(1, rightBoundaryCondition, RightBoundaryCondition)
    TW_EFFECT_PARAMETER(2, decayDuration, DecayDuration)
    TW_EFFECT_PARAMETER(3, scanSpeed, ScanSpeed)
    TW_EFFECT_PARAMETER(4, position, Position)
    TW_EFFECT_PARAMETER(5, strikeVelocity, StrikeVelocity)
    TW_EFFECT_PARAMETER(6, strikeWidth, StrikeWidth)

private:
    TWMetalBar() = default;
};

struct TWDripTraits {
    static constexpr std::uint32_t subType = platform::fourCC("drip");
    static constexpr std::array<TWEffectParameter, 7> parameters{{
        {"intensity", "The intensity of the dripping sounds.", 0.0, 100.0, platform::ParameterUnit::Generic, 10.0},
        {"dampingFactor", "The damping factor. Maximum value is 2.0.", 0.0, 2.0, platform::ParameterUnit::Generic, 0.2},
        {"energyReturn", "The amount of energy to add back into the system.", 0.0, 100.0,
         platform::ParameterUnit::Generic, 0.0},
        {"mainResonantFrequency", "Main resonant frequency.", 0.0, 22000.0, platform::ParameterUnit::Hertz, 450.0},
        {"firstResonantFrequency", "The first resonant frequency.", 0.0, 22000.0, platform::ParameterUnit::Hertz,
         600.0},
        {"secondResonantFrequency", "The second resonant frequency.", 0.0, 22000.0, platform::ParameterUnit::Hertz,
         750.0},
        {"amplitude", "Amplitude.", 0.0, 1.0, platform::ParameterUnit::Generic, 0.3},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{
        "TWDrip.cpp",
        "init(intensity:dampingFactor:energyReturn:mainResonantFrequency:firstResonantFrequency:"
        "secondResonantFrequency:amplitude:)",
        128, 114};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWDripAudioUnit, TWDripTraits)

/// Three resonances excited by a burst of random drips at each trigger.
class TWDrip : public TWTriggeredGenerator<TWDrip, TWDripAudioUnit> {
public:
    static std::shared_ptr<TWDrip> make(double intensity = defaultIntensity,
                                        double dampingFactor = defaultDampingFactor,
                                        double energyReturn = defaultEnergyReturn,
                                        double mainResonantFrequency = defaultMainResonantFrequency,
                                        double firstResonantFrequency = defaultFirstResonantFrequency,
                                        double secondResonantFrequency = defaultSecondResonantFrequency,
                                        double amplitude = defaultAmplitude);

    TW_EFFECT_PARAMETER(0, intensity, Intensity)
    TW_EFFECT_PARAMETER(1, dampingFactor, DampingFactor)
    TW_EFFECT_PARAMETER(2, energyReturn, EnergyReturn)
    TW_EFFECT_PARAMETER(3, mainResonantFrequency, MainResonantFrequency)
    TW_EFFECT_PARAMETER(4, firstResonantFrequency, FirstResonantFrequency)
    TW_EFFECT_PARAMETER(5, secondResonantFrequency, SecondResonantFrequency)
    TW_EFFECT_PARAMETER(6, amplitude, Amplitude)

private:
    TWDrip() = default;
};

struct TWPluckedStringTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pluk");
    static constexpr std::array<TWEffectParameter, 2> parameters{{
        {"frequency",
         "Variable frequency. Values less than the initial frequency  will be doubled until it is greater than that.",
         0.0, 22000.0, platform::ParameterUnit::Hertz, 110.0},
        {"amplitude", "Amplitude", 0.0, 1.0, platform::ParameterUnit::Generic, 0.5},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{"TWPluckedString.cpp", "init(frequency:amplitude:)", 98, 84};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWPluckedStringAudioUnit, TWPluckedStringTraits)

/// A string made for a lowest frequency of 110 Hz, plucked by each trigger.
class TWPluckedString : public TWTriggeredGenerator<TWPluckedString, TWPluckedStringAudioUnit> {
public:
    /// Published only: the kernel makes its string for 110 Hz by itself.
    static constexpr double defaultLowestFrequency = 110;

    static std::shared_ptr<TWPluckedString> make(double frequency = defaultFrequency,
                                                 double amplitude = defaultAmplitude);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)

    using TWTriggeredGenerator::trigger;
    /// Sets both values through the setters, then starts the unit and plucks at them at once
    /// (no ramp). A NaN argument refuses the whole call.
    void trigger(double frequency, double amplitude);

private:
    TWPluckedString() = default;
};

struct TWVocalTractTraits {
    static constexpr std::uint32_t subType = platform::fourCC("vocw");
    static constexpr std::array<TWEffectParameter, 5> parameters{{
        {"frequency", "Glottal frequency.", 0.0, 22050.0, platform::ParameterUnit::Hertz, 160.0},
        {"tonguePosition", "Tongue position (0-1)", 0.0, 1.0, platform::ParameterUnit::Generic, 0.5},
        {"tongueDiameter", "Tongue diameter (0-1)", 0.0, 1.0, platform::ParameterUnit::Generic, 1.0},
        {"tenseness", "Vocal tenseness. 0 = all breath. 1=fully saturated.", 0.0, 1.0,
         platform::ParameterUnit::Generic, 0.6},
        {"nasality", "Sets the velum size. Larger values of this creates more nasally sounds.", 0.0, 1.0,
         platform::ParameterUnit::Generic, 0.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{
        "TWVocalTract.cpp", "init(frequency:tonguePosition:tongueDiameter:tenseness:nasality:)", 118, 104};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWVocalTractAudioUnit, TWVocalTractTraits)

/// A continuous voice while started; not triggered.
class TWVocalTract : public TWGeneratorNode<TWVocalTract, TWVocalTractAudioUnit> {
public:
    static std::shared_ptr<TWVocalTract> make(double frequency = defaultFrequency,
                                              double tonguePosition = defaultTonguePosition,
                                              double tongueDiameter = defaultTongueDiameter,
                                              double tenseness = defaultTenseness, double nasality = defaultNasality);

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, tonguePosition, TonguePosition)
    TW_EFFECT_PARAMETER(2, tongueDiameter, TongueDiameter)
    TW_EFFECT_PARAMETER(3, tenseness, Tenseness)
    TW_EFFECT_PARAMETER(4, nasality, Nasality)

private:
    TWVocalTract() = default;
};
