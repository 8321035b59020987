// Applying a preset to the instrument: mute, apply, adopt and finish on the main queue.

#include "Kestrix/Audio/Conductor.hpp"

void Conductor::loadPreset(InstrumentPreset) {}

void Conductor::applyPresetParameterValues(const InstrumentPreset&) {}

void Conductor::adoptRestoredPreset(const InstrumentPreset&) {}
