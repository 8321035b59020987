#pragma once
// The platform's distortion unit ('aufx' / 'dist' / 'appl') driven only through its decimation
// section: decimation, rounding and the final mix; the delay, polynomial and ring-modulator
// sections are silenced when it is built. The unit is the node's audio unit; start() and stop()
// act on mix.

#include <array>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameterWrapper.hpp"

class TWDecimator : public TWUnitParameterWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription =
        platform::BuiltInEffects::description(platform::BuiltInEffects::Distortion);

    static constexpr std::array<TWUnitParameter, 3> parameterTable{{
        {3, 0, 1, 100, 0.5},  // decimation
        {4, 0, 1, 100, 0},    // rounding
        {15, 0, 1, 100, 1},   // mix, as the final mix
    }};

    /// Stores the arguments unclamped, attaches the unit, connects the input (if any), sends
    /// decimation, rounding and mix unclamped, then 0 to the polynomial, ring-modulator and delay
    /// mixes.
    static std::shared_ptr<TWDecimator> make(std::shared_ptr<TWNode> input = nullptr, double decimation = 0.5,
                                             double rounding = 0, double mix = 1);

    TW_UNIT_PARAMETER(0, decimation, Decimation)
    TW_UNIT_PARAMETER(1, rounding, Rounding)
    TW_UNIT_PARAMETER(2, mix, Mix)

    /// stop(), then the unit is detached from the shared engine when it belongs to an engine.
    void detach() override;

protected:
    explicit TWDecimator(const std::array<double, 3>& arguments);
    void sendInitialValues() override;
    /// For subclasses: builds the node they made.
    template <typename Node>
    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input) {
        return finish(std::move(node), input);
    }
};
