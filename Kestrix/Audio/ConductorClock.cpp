// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::startSequencerAU() {}
void Conductor::renderSequencer(std::uint32_t /*frameCount*/, double /*beatPosition*/) noexcept {}
void Conductor::sessionPlayStateChanged(bool /*isPlaying*/) {}
void Conductor::updateFromLink() {}
