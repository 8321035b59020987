#pragma once
// Scales a signal so that its level follows a comparator's: the balancer mixer unit
// (TWBalancerAudioUnit, 'aumx' / "blnc") with the signal on input bus 0 and the comparator on
// input bus 1. The comparator is only measured, never heard. Registered and instantiated as the
// effect node recipe does; the unit has no parameters.

#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWBalancerAudioUnit;

class TWBalancer : public TWNode, public TWInput, public TWToggleable, public TWComponent<TWBalancer> {
public:
    using TWAudioUnitType = TWBalancerAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Mixer, .componentSubType = platform::fourCC("blnc"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Connects the input (if any) to bus 0 and the comparator to bus 1, keeping the comparator's
    /// other connections; the comparator is connected whether or not an input is given. A null
    /// comparator connects nothing to bus 1.
    static std::shared_ptr<TWBalancer> make(std::shared_ptr<TWNode> input, std::shared_ptr<TWNode> comparator);

    /// Null when instantiation did not deliver a balancer unit.
    const std::shared_ptr<TWBalancerAudioUnit>& internalAU() const { return internalAU_; }

    /// The unit's playing state; false without a unit.
    bool isStarted() const override;
    /// Stopped, the unit passes the signal through unscaled. Nothing without a unit.
    void start() override;
    void stop() override;

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWBalancer() = default;

    std::shared_ptr<TWBalancerAudioUnit> internalAU_;
};
