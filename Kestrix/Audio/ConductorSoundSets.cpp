// The oscillator and noise sound sets loaded after start-up, and the layers' sound picks.

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"

void Conductor::loadInitialSoundSets() {}

void Conductor::selectLayer1Sound(const SFZDefinition&) {}

void Conductor::selectLayer2Sound(const SFZDefinition&) {}
