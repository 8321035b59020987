/*
 * Runs the platform's varispeed unit as a node whose on/off state is the rate itself. The setter
 * is the one path to the unit, so starting, stopping and building all clamp and store alike. A
 * second field carries the rate across a stop.
 */
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWVariSpeed.hpp"

#include <cmath>

#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

constexpr tw::ClosedRange<double> variSpeedRateRange{0.25, 4.0};

} // namespace

TWVariSpeed::TWVariSpeed(std::shared_ptr<platform::AudioUnitVarispeed> unit) : variSpeedAU_(std::move(unit)) {
    setAvAudioUnit(variSpeedAU_);
    setAvAudioNode(variSpeedAU_);
}

std::shared_ptr<TWVariSpeed> TWVariSpeed::make(std::shared_ptr<TWNode> input, double rate) {
    auto node = std::shared_ptr<TWVariSpeed>(new TWVariSpeed(platform::AudioUnitVarispeed::make()));
    node->setRate(rate);
    // Without this, start() on a node built at rate 2 would set the rate to 1.
    node->lastKnownRate_ = node->rate_;
    // The engine makes its input node before anything else is attached.
    if (TWSettings::audioInputEnabled()) TWManager::engine()->inputNode();
    TWManager::engine()->attach(node->avAudioUnitOrNode());
    if (input) input->connect(node->sharedInput(), node->nextInput().bus());
    return node;
}

void TWVariSpeed::setRate(double rate) {
    if (!std::isnan(rate)) rate_ = variSpeedRateRange.clamp(rate);
    variSpeedAU_->setRate(static_cast<float>(rate_));
}

void TWVariSpeed::start() { setRate(lastKnownRate_); }

void TWVariSpeed::stop() {
    // Saved before setRate overwrites rate_: at rate 2 this keeps 2, then plays at 1.
    lastKnownRate_ = rate_;
    setRate(1.0);
}
