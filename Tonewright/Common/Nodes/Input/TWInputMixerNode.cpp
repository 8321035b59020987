/*
 * Volume doubles as the on/off state: stop() saves it before setting 0, start() puts it back, and
 * each does nothing when that state already holds.
 */
#include "Tonewright/Common/Nodes/Input/TWInputMixerNode.hpp"

#include <cmath>

void TWInputMixerNode::setVolume(double value) {
    if (std::isnan(value)) return;
    const double volume = value <= 0 ? 0 : value;
    volume_.store(volume, std::memory_order_relaxed);
    mixer_->setOutputVolume(static_cast<float>(volume));
}

void TWInputMixerNode::start() {
    if (!isStarted()) setVolume(lastKnownVolume_);
}

void TWInputMixerNode::stop() {
    if (!isStarted()) return;
    lastKnownVolume_ = volume();
    setVolume(0);
}
