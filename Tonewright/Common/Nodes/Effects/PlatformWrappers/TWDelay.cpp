/*
 * Keeps four delay settings as doubles and mirrors them to a platform delay unit. A setter drops
 * NaN, stores the value and calls the matching send method, which converts it to the unit's terms;
 * the presets go through the setters. The constructor only stores, and build() sends the values
 * once the input is connected.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"

#include <cmath>
#include <cstdio>

#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/AUWrapper.hpp"

namespace {

double delayArgument(double value, double fallback) { return std::isnan(value) ? fallback : value; }

} // namespace

// The base is initialized before the members, so it copies the unit pointer before the move
// empties it.
TWDelay::TWDelay(std::shared_ptr<platform::AudioUnitDelay> unit, double time, double feedback, double lowPassCutoff,
                 double dryWetMix)
    : TWUnitMixWrapper(unit, 0.5), delayAU_(std::move(unit)), time_(delayArgument(time, defaultTime)),
      feedback_(delayArgument(feedback, defaultFeedback)),
      lowPassCutoff_(delayArgument(lowPassCutoff, defaultLowPassCutoff)),
      dryWetMix_(delayArgument(dryWetMix, defaultDryWetMix)) {}

std::shared_ptr<TWDelay> TWDelay::make(std::shared_ptr<TWNode> input, double time, double feedback,
                                       double lowPassCutoff, double dryWetMix) {
    return build(std::shared_ptr<TWDelay>(
                     new TWDelay(platform::AudioUnitDelay::make(), time, feedback, lowPassCutoff, dryWetMix)),
                 input);
}

void TWDelay::setTime(double seconds) {
    if (std::isnan(seconds)) return;
    // Infinity is stored as it is and becomes the largest float when sent.
    time_ = seconds <= 0 ? 0.0 : seconds;
    sendTime();
}

void TWDelay::setFeedback(double value) {
    if (std::isnan(value)) return;
    // 1.5 is stored as 1 and sent as 100.
    feedback_ = tw::clampToRange(value, feedbackRange);
    sendFeedback();
}

void TWDelay::setLowPassCutoff(double hertz) {
    if (std::isnan(hertz)) return;
    lowPassCutoff_ = hertz <= 0 ? 0.0 : hertz;
    sendLowPassCutoff();
}

void TWDelay::setDryWetMix(double mix) {
    if (std::isnan(mix)) return;
    // Not clamped here: 1.5 reads back as 1.5, while the unit receives 100.
    dryWetMix_ = mix;
    sendDryWetMix();
}

void TWDelay::sendTime() const { delayAU_->setDelayTime(tw::unitFloat(time_)); }
void TWDelay::sendFeedback() const { delayAU_->setFeedback(tw::unitPercent(feedback_)); }
void TWDelay::sendLowPassCutoff() const { delayAU_->setLowPassCutoff(tw::unitFloat(lowPassCutoff_)); }
void TWDelay::sendDryWetMix() const {
    delayAU_->setWetDryMix(tw::unitPercent(tw::clampToRange(dryWetMix_, dryWetMixRange)));
}

void TWDelay::presetShortDelay() {
    // Each setter sends at once, so the unit briefly runs with a mixture of old and new settings.
    setTime(0.125);
    setFeedback(0.204);
    setLowPassCutoff(5077.644);
    setDryWetMix(0.1);
}

void TWDelay::presetDenseLongDelay() {
    setTime(0.795);
    setFeedback(0.9);
    setLowPassCutoff(5453.823);
    setDryWetMix(0.924);
}

void TWDelay::presetElectricCircuitsDelay() {
    setTime(0.025);
    setFeedback(0.797);
    setLowPassCutoff(13960.832);
    setDryWetMix(0.747);
}

void TWDelay::printCurrentValuesAsPreset() const {
    // Three decimals are kept, so a stored 0.12345 prints as 0.123 and the printed preset may
    // differ slightly from the current values.
    std::printf("public func presetSomeNewDelay() {\n");
    std::printf("    time = %0.3f\n", time_);
    std::printf("    feedback = %0.3f\n", feedback_);
    std::printf("    lowPassCutoff = %0.3f\n", lowPassCutoff_);
    std::printf("    dryWetMix = %0.3f\n", dryWetMix_);
    std::printf("}\n\n");
    std::fflush(stdout);
}
