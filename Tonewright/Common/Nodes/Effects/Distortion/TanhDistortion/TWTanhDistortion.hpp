/*
 * Declares the tanh distortion's parameter table, its unit type and its node. The unit is made
 * from the traits, and the node's accessors refer to the table's rows by number.
 */
#pragma once
// Distortion by a hyperbolic tangent with separately shaped positive and negative half-waves.
// The effect node recipe (TWEffectNode.hpp) over createTanhDistortionDSP; the ramp duration is at
// address 4.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWTanhDistortionTraits {
    static constexpr std::uint32_t subType = platform::fourCC("dist");
    // Rows are addressed by position, 0 to 3, which the accessors and make() repeat. The gain
    // ranges start at 0 and so exclude a sign flip, while the shape ranges lie evenly around 0.
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"pregain", "Pregain", 0.0, 10.0, platform::ParameterUnit::Generic, 2.0},
        {"postgain", "Postgain", 0.0, 10.0, platform::ParameterUnit::Generic, 0.5},
        {"positiveShapeParameter", "Positive Shape Parameter", -10.0, 10.0, platform::ParameterUnit::Generic, 0.0},
        {"negativeShapeParameter", "Negative Shape Parameter", -10.0, 10.0, platform::ParameterUnit::Generic, 0.0},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWTanhDistortion.cpp", "init(_:pregain:postgain:positiveShapeParameter:negativeShapeParameter:)", 151, 141};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

// Has to stand between the two: it uses the traits above and names the unit type that the node
// class takes as a template argument.
TW_EFFECT_UNIT(TWTanhDistortionAudioUnit, TWTanhDistortionTraits)

class TWTanhDistortion : public TWEffectNode<TWTanhDistortion, TWTanhDistortionAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWTanhDistortion> make(std::shared_ptr<TWNode> input = nullptr,
        double pregain = defaultPregain, double postgain = defaultPostgain,
        double positiveShapeParameter = defaultPositiveShapeParameter,
        double negativeShapeParameter = defaultNegativeShapeParameter);

    // Each number must be the row of the same name in parameters.
    TW_EFFECT_PARAMETER(0, pregain, Pregain)
    TW_EFFECT_PARAMETER(1, postgain, Postgain)
    TW_EFFECT_PARAMETER(2, positiveShapeParameter, PositiveShapeParameter)
    TW_EFFECT_PARAMETER(3, negativeShapeParameter, NegativeShapeParameter)

protected:
    // Keeps construction to make() and to derived classes.
    TWTanhDistortion() = default;
};
