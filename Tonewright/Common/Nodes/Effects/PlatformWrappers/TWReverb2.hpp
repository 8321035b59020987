#pragma once
// The platform's second reverb unit ('aufx' / 'rvb2' / 'appl') as a node with its seven
// parameters. The unit is the node's audio unit and output node; its avAudioNode stays the
// plain placeholder node. start() and stop() act on dryWetMix. detach() is the node's own: it
// detaches the unit without stopping.

#include <array>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameterWrapper.hpp"

class TWReverb2 : public TWUnitParameterWrapper {
public:
    /// 'aufx' / 'rvb2' / 'appl', flags 0, mask 0.
    static constexpr platform::ComponentDescription cd =
        platform::BuiltInEffects::description(platform::BuiltInEffects::Reverb2);

    static constexpr std::array<TWUnitParameter, 7> parameterTable{{
        {0, 0, 1, 100, 0.5},        // dryWetMix
        {1, -20, 20, 1, 0},         // gain, decibels
        {2, 0.0001, 1, 1, 0.008},   // minDelayTime, seconds
        {3, 0.0001, 1, 1, 0.05},    // maxDelayTime, seconds
        {4, 0.001, 20, 1, 1},       // decayTimeAt0Hz, seconds
        {5, 0.001, 20, 1, 0.5},     // decayTimeAtNyquist, seconds
        {6, 1, 1000, 1, 1},         // randomizeReflections
    }};

    /// Stores the arguments unclamped, attaches the unit, connects the input (if any) and sends
    /// the seven values in parameter order, unclamped (the mix × 100).
    static std::shared_ptr<TWReverb2> make(std::shared_ptr<TWNode> input = nullptr, double dryWetMix = 0.5,
                                           double gain = 0, double minDelayTime = 0.008, double maxDelayTime = 0.05,
                                           double decayTimeAt0Hz = 1, double decayTimeAtNyquist = 0.5,
                                           double randomizeReflections = 1);

    /// The effect's unit, through which every parameter is written.
    platform::AudioUnit& internalAU() const { return au().audioUnit(); }

    TW_UNIT_PARAMETER(0, dryWetMix, DryWetMix)
    TW_UNIT_PARAMETER(1, gain, Gain)
    TW_UNIT_PARAMETER(2, minDelayTime, MinDelayTime)
    TW_UNIT_PARAMETER(3, maxDelayTime, MaxDelayTime)
    TW_UNIT_PARAMETER(4, decayTimeAt0Hz, DecayTimeAt0Hz)
    TW_UNIT_PARAMETER(5, decayTimeAtNyquist, DecayTimeAtNyquist)
    TW_UNIT_PARAMETER(6, randomizeReflections, RandomizeReflections)

protected:
    explicit TWReverb2(const std::array<double, 7>& arguments);
    void sendInitialValues() override;
};
