#pragma once
// The platform's distortion unit ('aufx' / 'dist' / 'appl') as a node with all sixteen of its
// parameters: delay, decimation, polynomial shaping, ring modulation, soft clip and the final
// mix. The unit is the node's audio unit (TWUnitParameterWrapper); start() and stop() act on
// finalMix.

#include <array>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameterWrapper.hpp"

class TWDistortion : public TWUnitParameterWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription =
        platform::BuiltInEffects::description(platform::BuiltInEffects::Distortion);

    /// Parameter numbers 0 … 15, in the order of the initializer's arguments.
    static constexpr std::array<TWUnitParameter, 16> parameterTable{{
        {0, 0.1, 500, 1, 0.1},      // delay, milliseconds
        {1, 0.1, 50, 1, 1},         // decay
        {2, 0, 1, 100, 0.5},        // delayMix
        {3, 0, 1, 100, 0.5},        // decimation
        {4, 0, 1, 100, 0},          // rounding
        {5, 0, 1, 100, 0.5},        // decimationMix
        {6, 0, 1, 100, 0.5},        // linearTerm
        {7, 0, 1, 100, 0.5},        // squaredTerm
        {8, 0, 1, 100, 0.5},        // cubicTerm
        {9, 0, 1, 100, 0.5},        // polynomialMix
        {10, 0.5, 8000, 1, 100},    // ringModFreq1, hertz
        {11, 0.5, 8000, 1, 100},    // ringModFreq2, hertz
        {12, 0, 1, 100, 0.5},       // ringModBalance
        {13, 0, 1, 100, 0},         // ringModMix
        {14, -80, 20, 1, -6},       // softClipGain, decibels
        {15, 0, 1, 100, 0.5},       // finalMix
    }};

    /// Stores the arguments unclamped, attaches the unit, connects the input (if any) and sends
    /// all sixteen values in parameter order, unclamped.
    static std::shared_ptr<TWDistortion> make(std::shared_ptr<TWNode> input = nullptr, double delay = 0.1,
                                              double decay = 1, double delayMix = 0.5, double decimation = 0.5,
                                              double rounding = 0, double decimationMix = 0.5,
                                              double linearTerm = 0.5, double squaredTerm = 0.5,
                                              double cubicTerm = 0.5, double polynomialMix = 0.5,
                                              double ringModFreq1 = 100, double ringModFreq2 = 100,
                                              double ringModBalance = 0.5, double ringModMix = 0,
                                              double softClipGain = -6, double finalMix = 0.5);

    TW_UNIT_PARAMETER(0, delay, Delay)
    TW_UNIT_PARAMETER(1, decay, Decay)
    TW_UNIT_PARAMETER(2, delayMix, DelayMix)
    TW_UNIT_PARAMETER(3, decimation, Decimation)
    TW_UNIT_PARAMETER(4, rounding, Rounding)
    TW_UNIT_PARAMETER(5, decimationMix, DecimationMix)
    TW_UNIT_PARAMETER(6, linearTerm, LinearTerm)
    TW_UNIT_PARAMETER(7, squaredTerm, SquaredTerm)
    TW_UNIT_PARAMETER(8, cubicTerm, CubicTerm)
    TW_UNIT_PARAMETER(9, polynomialMix, PolynomialMix)
    TW_UNIT_PARAMETER(10, ringModFreq1, RingModFreq1)
    TW_UNIT_PARAMETER(11, ringModFreq2, RingModFreq2)
    TW_UNIT_PARAMETER(12, ringModBalance, RingModBalance)
    TW_UNIT_PARAMETER(13, ringModMix, RingModMix)
    TW_UNIT_PARAMETER(14, softClipGain, SoftClipGain)
    TW_UNIT_PARAMETER(15, finalMix, FinalMix)

    /// stop(), then the unit is detached from the shared engine when it belongs to an engine.
    void detach() override;

    /// Sets delay, decay, delayMix, the three polynomial terms, polynomialMix, softClipGain and
    /// finalMix through their setters; the other seven keep their values.
    void presetInfiniteDistortionWall();
    /// Logs the values that the preset sets as the text of a preset function, one line each.
    void printCurrentValuesAsPreset() const;

protected:
    explicit TWDistortion(const std::array<double, 16>& arguments);
    void sendInitialValues() override;
};
