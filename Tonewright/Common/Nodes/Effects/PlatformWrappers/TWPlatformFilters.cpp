#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

namespace {
constexpr std::uint32_t kPlatformFilterFrequency = 0;
constexpr std::uint32_t kPlatformFilterResonanceOrGain = 1;
} // namespace

// MARK: - TWHighPassFilter

TWHighPassFilter::TWHighPassFilter(const std::shared_ptr<TWNode>& input)
    : TWPlatformEffectWrapper(input, ComponentDescription) {}

std::shared_ptr<TWHighPassFilter> TWHighPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double resonance) {
    std::shared_ptr<TWHighPassFilter> node(new TWHighPassFilter(input));
    node->sendInitialParameter(node->cutoffFrequency_, cutoffFrequency, kPlatformFilterFrequency);
    node->sendInitialParameter(node->resonance_, resonance, kPlatformFilterResonanceOrGain);
    return node;
}

void TWHighPassFilter::setCutoffFrequency(double value) {
    setClampedParameter(cutoffFrequency_, value, cutoffFrequencyRange, kPlatformFilterFrequency);
}

void TWHighPassFilter::setResonance(double value) {
    setClampedParameter(resonance_, value, resonanceRange, kPlatformFilterResonanceOrGain);
}

// MARK: - TWLowPassFilter

TWLowPassFilter::TWLowPassFilter(const std::shared_ptr<TWNode>& input)
    : TWPlatformEffectWrapper(input, ComponentDescription) {}

std::shared_ptr<TWLowPassFilter> TWLowPassFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                       double resonance) {
    std::shared_ptr<TWLowPassFilter> node(new TWLowPassFilter(input));
    node->sendInitialParameter(node->resonance_, resonance, kPlatformFilterResonanceOrGain);
    node->sendInitialParameter(node->cutoffFrequency_, cutoffFrequency, kPlatformFilterFrequency);
    return node;
}

void TWLowPassFilter::setCutoffFrequency(double value) {
    setClampedParameter(cutoffFrequency_, value, cutoffFrequencyRange, kPlatformFilterFrequency);
}

void TWLowPassFilter::setResonance(double value) {
    setClampedParameter(resonance_, value, resonanceRange, kPlatformFilterResonanceOrGain);
}

// MARK: - TWHighShelfFilter

TWHighShelfFilter::TWHighShelfFilter(const std::shared_ptr<TWNode>& input)
    : TWPlatformEffectWrapper(input, ComponentDescription) {}

std::shared_ptr<TWHighShelfFilter> TWHighShelfFilter::make(const std::shared_ptr<TWNode>& input,
                                                           double cutOffFrequency, double gain) {
    std::shared_ptr<TWHighShelfFilter> node(new TWHighShelfFilter(input));
    node->sendInitialParameter(node->cutoffFrequency_, cutOffFrequency, kPlatformFilterFrequency);
    node->sendInitialParameter(node->gain_, gain, kPlatformFilterResonanceOrGain);
    return node;
}

void TWHighShelfFilter::setCutoffFrequency(double value) {
    setClampedParameter(cutoffFrequency_, value, cutoffFrequencyRange, kPlatformFilterFrequency);
}

void TWHighShelfFilter::setGain(double value) {
    setClampedParameter(gain_, value, gainRange, kPlatformFilterResonanceOrGain);
}

// MARK: - TWLowShelfFilter

TWLowShelfFilter::TWLowShelfFilter(const std::shared_ptr<TWNode>& input)
    : TWPlatformEffectWrapper(input, ComponentDescription) {}

std::shared_ptr<TWLowShelfFilter> TWLowShelfFilter::make(const std::shared_ptr<TWNode>& input, double cutoffFrequency,
                                                         double gain) {
    std::shared_ptr<TWLowShelfFilter> node(new TWLowShelfFilter(input));
    node->sendInitialParameter(node->cutoffFrequency_, cutoffFrequency, kPlatformFilterFrequency);
    node->sendInitialParameter(node->gain_, gain, kPlatformFilterResonanceOrGain);
    return node;
}

void TWLowShelfFilter::setCutoffFrequency(double value) {
    setClampedParameter(cutoffFrequency_, value, cutoffFrequencyRange, kPlatformFilterFrequency);
}

void TWLowShelfFilter::setGain(double value) {
    setClampedParameter(gain_, value, gainRange, kPlatformFilterResonanceOrGain);
}
