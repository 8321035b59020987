/*
 * Routes the compressor's five numeric parameters to the native unit's setters by index and treats
 * the rage switch apart, since it has no index. make records the switch, lets build send the five
 * values, then passes the switch on through setRageIsOn.
 */
#include "Tonewright/Common/Nodes/Effects/Dynamics/TempestorCompressor/TWTempestorCompressor.hpp"

#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNodeImpl.hpp"
#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"

TW_NATIVE_UNIT_NODE_DEFINITIONS(TWTempestorCompressor)

void TWTempestorCompressorTraits::send(TWTempestorCompressorAudioUnit& unit, std::size_t index, float value) {
    // The cases follow the order of the traits' table, so index 1 with value -20 calls
    // setThreshold(-20). An index above 4 does nothing.
    switch (index) {
        case 0: unit.setRatio(value); break;
        case 1: unit.setThreshold(value); break;
        case 2: unit.setAttackDuration(value); break;
        case 3: unit.setReleaseDuration(value); break;
        case 4: unit.setRage(value); break;
        default: break;
    }
}

std::shared_ptr<TWTempestorCompressor> TWTempestorCompressor::make(std::shared_ptr<TWNode> input, double ratio,
                                                                   double threshold, double attackDuration,
                                                                   double releaseDuration, double rage, bool rageIsOn) {
    auto node = std::shared_ptr<TWTempestorCompressor>(new TWTempestorCompressor());
    // Stored directly so that rageIsOn() returns the argument even where the send below is
    // skipped.
    node->rageIsOn_ = rageIsOn;
    build(node, input, {ratio, threshold, attackDuration, releaseDuration, rage});
    // Sent last, and only where build sent the other arguments.
    if (node->internalAU_ && node->internalAU_->parameterTree()) node->setRageIsOn(rageIsOn);
    return node;
}

void TWTempestorCompressor::setRageIsOn(bool on) {
    callSetter("setRageIsOn", on ? 1.0F : 0.0F, [on](TWTempestorCompressorAudioUnit& unit) { unit.setRageIsOn(on); });
    rageIsOn_ = on;
}
