#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

std::shared_ptr<TWHighPassFilter> TWHighPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double resonance) {
    std::shared_ptr<TWHighPassFilter> node(new TWHighPassFilter(input));
    node->sendInitialParameters({cutoffFrequency, resonance});
    return node;
}

std::shared_ptr<TWLowPassFilter> TWLowPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                       double resonance) {
    std::shared_ptr<TWLowPassFilter> node(new TWLowPassFilter(input));
    node->sendInitialParameters({resonance, cutoffFrequency});
    return node;
}

std::shared_ptr<TWHighShelfFilter> TWHighShelfFilter::make(const std::shared_ptr<TWNode>& input,
                                                           double cutOffFrequency, double gain) {
    std::shared_ptr<TWHighShelfFilter> node(new TWHighShelfFilter(input));
    node->sendInitialParameters({cutOffFrequency, gain});
    return node;
}

std::shared_ptr<TWLowShelfFilter> TWLowShelfFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double gain) {
    std::shared_ptr<TWLowShelfFilter> node(new TWLowShelfFilter(input));
    node->sendInitialParameters({cutoffFrequency, gain});
    return node;
}
