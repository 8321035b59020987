// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyLFOEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFORate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFOAmount(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFOWaveform(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFODestBaseValue(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFODestParam(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFOMode(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFOHzEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLFOSnapbackEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyTempoSyncEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyModwheelDestination(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPad1Destination(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPad2Destination(BaseParameter /*parameter*/, float /*value*/) {}
double Conductor::tempoSyncedRate(float /*knobPosition*/) const { return 0; }
void Conductor::updateTempoSyncedRates() {}
