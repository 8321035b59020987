// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyCutoff(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyResonance(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1FilterType(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilter303Enable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterCutoff(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterRez(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterTracking(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterAttack(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterDecay(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterSustain(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterRelease(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterStrength(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterVelocity(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyRingModEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyRingModDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyRingModMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyUnisonEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyUnisonDetune(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyUnisonStereo(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyUnisonType(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1FilterType() {}
