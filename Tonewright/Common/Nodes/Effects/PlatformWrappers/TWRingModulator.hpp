#pragma once
// The platform's distortion unit ('aufx' / 'dist' / 'appl') driven only through its ring
// modulator: two frequencies, their balance and the final mix. The ring modulator is switched
// fully in when the node is built; the unit's other sections keep the unit's own values. The
// unit is the node's audio unit; start() and stop() act on mix.

#include <array>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitParameterWrapper.hpp"

class TWRingModulator : public TWUnitParameterWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription =
        platform::BuiltInEffects::description(platform::BuiltInEffects::Distortion);

    static constexpr std::array<TWUnitParameter, 4> parameterTable{{
        {10, 0.1, 8000, 1, 100},  // frequency1, hertz
        {11, 0.1, 8000, 1, 100},  // frequency2, hertz
        {12, 0, 1, 100, 0.5},     // balance
        {15, 0, 1, 100, 1},       // mix, as the final mix
    }};

    /// Stores the arguments unclamped, attaches the unit, connects the input (if any), sends 100
    /// to the ring-modulator mix, then frequency1, frequency2, balance and mix unclamped.
    static std::shared_ptr<TWRingModulator> make(std::shared_ptr<TWNode> input = nullptr, double frequency1 = 100,
                                                 double frequency2 = 100, double balance = 0.5, double mix = 1);

    TW_UNIT_PARAMETER(0, frequency1, Frequency1)
    TW_UNIT_PARAMETER(1, frequency2, Frequency2)
    TW_UNIT_PARAMETER(2, balance, Balance)
    TW_UNIT_PARAMETER(3, mix, Mix)

    /// stop(), then the unit is detached from the shared engine when it belongs to an engine.
    void detach() override;

protected:
    explicit TWRingModulator(const std::array<double, 4>& arguments);
    void sendInitialValues() override;
    /// For subclasses: builds the node they made.
    template <typename Node>
    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input) {
        return finish(std::move(node), input);
    }
};
