/*
 * Builds the compressor node over createDynamicRangeCompressorDSP and reads the kernel's
 * compression amount back through the node's unit.
 */
#include "Tonewright/Common/Nodes/Effects/Dynamics/DynamicRangeCompressor/TWDynamicRangeCompressor.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWDynamicRangeCompressor, createDynamicRangeCompressorDSP)

std::shared_ptr<TWDynamicRangeCompressor> TWDynamicRangeCompressor::make(std::shared_ptr<TWNode> input, double ratio,
                                                                         double threshold, double attackDuration,
                                                                         double releaseDuration) {
    // The values go by position, in the order of the traits' table: ratio 0, threshold 1, attack
    // 2, release 3.
    return build(std::shared_ptr<TWDynamicRangeCompressor>(new TWDynamicRangeCompressor()), input,
                 {ratio, threshold, attackDuration, releaseDuration});
}

float TWDynamicRangeCompressor::compressionAmount() const {
    // Address 5 lies past the four parameters (0 to 3) and the ramp duration (4), so it is read
    // from the unit by address.
    return internalAU_ ? internalAU_->parameterWithAddress(compressionAmountAddress) : 0.0F;
}
