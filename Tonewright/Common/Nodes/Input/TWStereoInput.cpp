#include "Tonewright/Common/Nodes/Input/TWStereoInput.hpp"

#include <cmath>

#include "Platform/Audio/IONodes.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

TWStereoInput::TWStereoInput() : mixer_(platform::MixerNode::make()) {
    setAvAudioNode(mixer_);
    TWSettings::setAudioInputEnabled(true);
    auto input = TWManager::engine()->inputNode();
    auto destination = TWPlatformNode::make(mixer_);
    // Fan-out: the input node keeps its other connections.
    TWPlatformNode::make(input)->connect(destination, destination->nextInput().bus());
}

std::shared_ptr<TWStereoInput> TWStereoInput::make() { return std::shared_ptr<TWStereoInput>(new TWStereoInput()); }

TWStereoInput::~TWStereoInput() { TWSettings::setAudioInputEnabled(false); }

void TWStereoInput::setVolume(double value) {
    if (std::isnan(value)) return;
    const double volume = value <= 0 ? 0 : value;
    volume_.store(volume, std::memory_order_relaxed);
    mixer_->setOutputVolume(static_cast<float>(volume));
}

void TWStereoInput::start() {
    if (!isStarted()) setVolume(lastKnownVolume_);
}

void TWStereoInput::stop() {
    if (!isStarted()) return;
    lastKnownVolume_ = volume();
    setVolume(0);
}
