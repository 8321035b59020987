/*
 * Creates the four filter nodes, each from a corner frequency and a resonance or gain, listed in
 * the row order of its own parameterTable.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

std::shared_ptr<TWHighPassFilter> TWHighPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double resonance) {
    return TWPlatformEffect::make(new TWHighPassFilter(input), {cutoffFrequency, resonance});
}

std::shared_ptr<TWLowPassFilter> TWLowPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                       double resonance) {
    // Resonance leads because row 0 has id 1. The defaults become {0, 6900}: 0 goes to parameter
    // 1, then 6900 to parameter 0. In the other order 6900 would be sent as resonance, since start
    // values are not clamped.
    return TWPlatformEffect::make(new TWLowPassFilter(input), {resonance, cutoffFrequency});
}

std::shared_ptr<TWHighShelfFilter> TWHighShelfFilter::make(const std::shared_ptr<TWNode>& input,
                                                           double cutOffFrequency, double gain) {
    return TWPlatformEffect::make(new TWHighShelfFilter(input), {cutOffFrequency, gain});
}

std::shared_ptr<TWLowShelfFilter> TWLowShelfFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double gain) {
    return TWPlatformEffect::make(new TWLowShelfFilter(input), {cutoffFrequency, gain});
}
