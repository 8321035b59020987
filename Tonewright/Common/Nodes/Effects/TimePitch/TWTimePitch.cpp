/*
 * Wraps the platform's time-pitch unit in a node that keeps its own double copies of rate, pitch
 * and overlap. Each setter passes its argument through one clamping helper, stores the result and
 * sends it to the unit as a float. The factory applies all three values before it attaches the
 * unit to the engine and connects the input. Starting and stopping work only on the unit's two
 * bypass flags.
 */
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"

#include <cmath>

#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

constexpr tw::ClosedRange<double> timePitchRateRange{1.0 / 32.0, 32.0};
constexpr tw::ClosedRange<double> timePitchPitchRange{-2400.0, 2400.0};
constexpr tw::ClosedRange<double> timePitchOverlapRange{3.0, 32.0};

/// Clamped into the range; NaN gives the previous value.
double timePitchClamped(double value, double previous, tw::ClosedRange<double> range) {
    return std::isnan(value) ? previous : range.clamp(value);
}

} // namespace

TWTimePitch::TWTimePitch(std::shared_ptr<platform::AudioUnitTimePitch> unit) : timePitchAU_(std::move(unit)) {
    setAvAudioUnit(timePitchAU_);
    setAvAudioNode(timePitchAU_);
}

std::shared_ptr<TWTimePitch> TWTimePitch::make(std::shared_ptr<TWNode> input, double rate, double pitch,
                                               double overlap) {
    auto node = std::shared_ptr<TWTimePitch>(new TWTimePitch(platform::AudioUnitTimePitch::make()));
    // A NaN argument leaves the member's initial value (1, 0 or 8), which the setter still sends
    // to the unit.
    node->setRate(rate);
    node->setPitch(pitch);
    node->setOverlap(overlap);
    // The engine makes its input node before anything else is attached.
    if (TWSettings::audioInputEnabled()) TWManager::engine()->inputNode();
    TWManager::engine()->attach(node->avAudioUnitOrNode());
    if (input) input->connect(node->sharedInput(), node->nextInput().bus());
    return node;
}

void TWTimePitch::setRate(double rate) {
    // A rate of 100 is stored as 32 and a rate of 0 as 0.03125.
    rate_ = timePitchClamped(rate, rate_, timePitchRateRange);
    timePitchAU_->setRate(static_cast<float>(rate_));
}

void TWTimePitch::setPitch(double cents) {
    pitch_ = timePitchClamped(cents, pitch_, timePitchPitchRange);
    timePitchAU_->setPitch(static_cast<float>(pitch_));
}

void TWTimePitch::setOverlap(double overlap) {
    overlap_ = timePitchClamped(overlap, overlap_, timePitchOverlapRange);
    timePitchAU_->setOverlap(static_cast<float>(overlap_));
}

bool TWTimePitch::isStarted() const { return !timePitchAU_->bypass() && !timePitchAU_->bypassAfterTail(); }

void TWTimePitch::start() {
    timePitchAU_->setBypass(false);
    // Both flags are cleared because isStarted() needs both to be false.
    timePitchAU_->setBypassAfterTail(false);
}

void TWTimePitch::stop() {
    timePitchAU_->setBypass(true);
    timePitchAU_->setBypassAfterTail(false);
}

// isStarted() turns false at once, even while the held sound is still playing out.
void TWTimePitch::stopAfterTail() { timePitchAU_->setBypassAfterTail(true); }
