/*
 * Builds chorus nodes and their parameter tree, adding an integer mode to the recipe's four
 * parameters. The mode lies outside the recipe's table, so its creation, first value and later
 * changes are handled separately here.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWChorus, createChorusDSP)

void TWChorusAudioUnit::initializeUnit() {
    // Calls TWAudioUnitBase directly, bypassing TWEffectAudioUnit, because the whole tree is
    // assembled below.
    TWAudioUnitBase::initializeUnit();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    // Both vectors share the same objects: children is given to the tree, parameters keeps handles
    // for setting defaults.
    for (std::size_t address = 0; address < parameterCount; ++address) {
        const TWEffectParameter& p = TWChorusTraits::parameters[address];
        auto parameter = tw::createParameter(p.identifier, p.displayName, address, {p.minimum, p.maximum}, p.unit,
                                             AudioUnitParameterOptions::defaultOptions);
        parameters.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    auto mode = tw::createParameter("chorusMode", "Chorus Mode", TWChorusTraits::chorusModeAddress, {0.0, 3.0},
                                    platform::ParameterUnit::Indexed, AudioUnitParameterOptions::defaultOptions);
    parameters.push_back(mode);
    children.push_back(std::move(mode));
    setParameterTree(tw::treeWithChildren(std::move(children)));
    for (std::size_t address = 0; address < parameterCount; ++address) {
        parameters[address]->setValue(static_cast<float>(TWChorusTraits::parameters[address].defaultValue));
    }
    // The mode is the last entry, at index 4 but address 5, since address 4 belongs to the ramp
    // duration.
    parameters.back()->setValue(static_cast<float>(TWChorus::defaultChorusMode));
}

std::shared_ptr<TWChorus> TWChorus::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                         double feedback, double dryWetMix, int chorusMode) {
    std::shared_ptr<TWChorus> node(new TWChorus());
    initialize(node, input, frequency, depth, feedback, dryWetMix, chorusMode);
    return node;
}

void TWChorus::initialize(const std::shared_ptr<TWChorus>& node, const std::shared_ptr<TWNode>& input,
                          double frequency, double depth, double feedback, double dryWetMix, int chorusMode) {
    node->chorusMode_ = chorusMode;
    // The list covers addresses 0 to 3 only; the mode is sent separately below.
    build(node, input, {frequency, depth, feedback, dryWetMix});
    const auto& unit = node->internalAU_;
    const auto tree = unit ? unit->parameterTree() : nullptr;
    // Without a tree the node still reports the requested mode, but its parameter handle stays
    // null.
    if (!tree) return;
    node->chorusModeParameter_ = tw::parameter(*tree, "chorusMode");
    unit->setParameterImmediatelyWithAddress(TWChorusTraits::chorusModeAddress, static_cast<float>(chorusMode));
}

void TWChorus::setChorusMode(int mode) {
    if (mode != chorusMode_ && internalAU_) {
        // Once set up, the change goes through the parameter; before that it is written straight
        // to the unit at address 5.
        if (internalAU_->isSetUp()) {
            if (chorusModeParameter_) chorusModeParameter_->setValue(static_cast<float>(mode));
        } else {
            internalAU_->setParameterImmediatelyWithAddress(TWChorusTraits::chorusModeAddress,
                                                            static_cast<float>(mode));
        }
    }
    // Stored even when there is no unit, so chorusMode() returns the last request, unclamped.
    chorusMode_ = mode;
}
