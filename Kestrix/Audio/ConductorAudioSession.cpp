// The audio session's life cycle: playback category, sleep and wake, route changes.

#include "Kestrix/Audio/Conductor.hpp"

void Conductor::setPlaybackAudioSessionCategory() {}

void Conductor::addAudioSessionObservers() {}

void Conductor::sleepIfNeeded() {}

void Conductor::wakeIfNeeded() {}

void Conductor::handleRouteChange(const platform::Notification&) {}

void Conductor::handleInterruption(const platform::Notification&) {}
