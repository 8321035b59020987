/*
 * Builds the booster node and hands its unit the gains, the ramp duration and the ramp type, then
 * keeps a common gain beside the two per-side gains. Later writes of the common gain go out
 * through the left and right setters, and the decibel accessors only convert before taking that
 * same path.
 */
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"

#include <cmath>

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWBooster, createBoosterDSP)

std::shared_ptr<TWBooster> TWBooster::make(std::shared_ptr<TWNode> input, double gain) {
    std::shared_ptr<TWBooster> node(new TWBooster());
    if (!std::isnan(gain)) node->gain_.store(gain, std::memory_order_relaxed);
    build(node, input, {gain, gain});
    const auto& unit = node->internalAU_;
    if (!unit || !unit->parameterTree()) return node;
    unit->setParameterImmediatelyWithAddress(rampDurationAddress, static_cast<float>(node->rampDuration()));
    unit->rampType = static_cast<int>(node->rampType_);
    unit->setParameterWithAddress(TWBoosterAudioUnit::rampTypeAddress, static_cast<float>(unit->rampType));
    return node;
}

void TWBooster::setGain(double value) {
    if (std::isnan(value) || value == gain_.load(std::memory_order_relaxed)) return;
    setLeftGain(value);
    setRightGain(value);
    gain_.store(value, std::memory_order_relaxed);
}

// A gain of 2 reads as about 6.02 dB and a gain of 0 as minus infinity.
double TWBooster::dB() const { return 20.0 * std::log10(gain()); }

// −20 dB gives a gain of 0.1, and minus infinity gives 0. A NaN stays NaN through pow, so setGain
// refuses it.
void TWBooster::setDB(double value) { setGain(std::pow(10.0, value / 20.0)); }

void TWBooster::setRampType(TWSettings::RampType type) {
    if (internalAU_) {
        internalAU_->rampType = static_cast<int>(type);
        internalAU_->setParameterWithAddress(TWBoosterAudioUnit::rampTypeAddress,
                                             static_cast<float>(static_cast<int>(type)));
    }
    rampType_ = type;
}
