/*
 * Defines the stereo delay's parameter tree and its construction. initializeUnit() makes one
 * parameter per row of the traits table, with the row index as address, and installs them as the
 * unit's tree; make() passes the starting values in the same order.
 */
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWStereoDelay, createStereoDelayDSP)

void TWStereoDelayAudioUnit::initializeUnit() {
    TWAudioUnitBase::initializeUnit();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    std::vector<std::shared_ptr<platform::Parameter>> made;
    for (std::size_t address = 0; address < parameterCount; ++address) {
        const TWEffectParameter& p = TWStereoDelayTraits::parameters[address];
        // Only address 3 gets flags without ramping; the other three take the defaults.
        const std::uint32_t flags = address == TWStereoDelayTraits::pingPongAddress
                                        ? TWStereoDelayTraits::pingPongFlags
                                        : AudioUnitParameterOptions::defaultOptions;
        auto parameter = tw::createParameter(p.identifier, p.displayName, address, {p.minimum, p.maximum}, p.unit, flags);
        made.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    setParameterTree(tw::treeWithChildren(std::move(children)));
    // children was moved into the tree, so made keeps the references through which the defaults
    // are set: 0, 0, 0.5 and 0.
    for (std::size_t address = 0; address < parameterCount; ++address)
        made[address]->setValue(static_cast<float>(TWStereoDelayTraits::parameters[address].defaultValue));
}

std::shared_ptr<TWStereoDelay> TWStereoDelay::make(std::shared_ptr<TWNode> input, double /*maximumDelayTime*/,
                                                   double time, double feedback, double dryWetMix, bool pingPong) {
    // The values stand in address order, with the switch turned into a number.
    return build(std::shared_ptr<TWStereoDelay>(new TWStereoDelay()), input,
                 {time, feedback, dryWetMix, pingPong ? 1.0 : 0.0});
}

void TWStereoDelay::clear() {
    if (internalAU()) internalAU()->clear();
}
