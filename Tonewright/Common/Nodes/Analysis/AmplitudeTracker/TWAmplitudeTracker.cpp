/*
 * Wraps an amplitude-tracking audio unit as a node. make() creates the node and asks for the unit;
 * the callback it passes along stores the unit, hands it the starting values and connects the
 * input. The other methods forward to internalAU_ and check it first, because it is null until
 * that callback has run.
 */
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"

#include <cmath>
#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Units/TWAmplitudeTrackerAudioUnit.hpp"

namespace {

/// True when the value survives narrowing to the unit's 32-bit float as a finite number.
bool amplitudeTrackerAcceptsValue(double value) { return std::isfinite(static_cast<float>(value)); }

} // namespace

std::shared_ptr<TWAmplitudeTracker> TWAmplitudeTracker::make(std::shared_ptr<TWNode> input, double halfPowerPoint,
                                                             double threshold, ThresholdCallback thresholdCallback) {
    std::shared_ptr<TWAmplitudeTracker> node(new TWAmplitudeTracker());
    // A refused threshold leaves the field's own default, while a refused half-power point falls
    // back to 10.
    if (amplitudeTrackerAcceptsValue(threshold)) node->threshold_ = threshold;
    if (!amplitudeTrackerAcceptsValue(halfPowerPoint)) halfPowerPoint = 10.0;
    registerUnit();
    // The callback holds the node weakly, so a pending instantiation does not keep it alive; if
    // the node has gone, the callback logs that and connects nothing.
    std::weak_ptr<TWAmplitudeTracker> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input, callback = std::move(thresholdCallback),
         halfPowerPoint](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = "TWAmplitudeTracker.cpp",
                                   .function = "init(_:halfPowerPoint:threshold:thresholdCallback:)", .line = 90});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // The cast gives null for a unit of another type; the node is then still connected,
            // but its controls do nothing and its amplitudes read 0.
            self->internalAU_ = std::dynamic_pointer_cast<TWAmplitudeTrackerAudioUnit>(avAudioUnit->auAudioUnit());
            if (const auto& unit = self->internalAU_) {
                unit->setThresholdCallback(callback);
                unit->setHalfPowerPoint(static_cast<float>(halfPowerPoint));
                // Reads the field rather than the argument, so a setThreshold() call made before
                // the unit arrived takes effect here.
                unit->setThreshold(static_cast<float>(self->threshold_));
            }
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
        },
        false);
    return node;
}

TWAmplitudeTracker::~TWAmplitudeTracker() {
    TWLog("* TWAmplitudeTracker", TWLogOptions{.file = "TWAmplitudeTracker.cpp", .function = "deinit", .line = 106});
}

void TWAmplitudeTracker::setThreshold(double threshold) {
    // NaN, infinity and values too large for a float, such as 1e39, are ignored, and the previous
    // threshold stays in both the unit and the field.
    if (!amplitudeTrackerAcceptsValue(threshold)) return;
    if (internalAU_) internalAU_->setThreshold(static_cast<float>(threshold));
    threshold_ = threshold;
}

void TWAmplitudeTracker::setMode(AmplitudeTrackingMode mode) {
    mode_ = mode;
    if (internalAU_) internalAU_->setMode(mode.rawValue());
}

double TWAmplitudeTracker::leftAmplitude() const { return internalAU_ ? double(internalAU_->leftAmplitude()) : 0.0; }

double TWAmplitudeTracker::rightAmplitude() const { return internalAU_ ? double(internalAU_->rightAmplitude()) : 0.0; }

bool TWAmplitudeTracker::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWAmplitudeTracker::start() {
    // A start before the unit exists is not remembered; the caller has to repeat it.
    if (internalAU_) internalAU_->start();
}

void TWAmplitudeTracker::stop() {
    if (internalAU_) internalAU_->stop();
}
