// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyMonoEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyGlideEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyGlideTime(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAttack(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDecay(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySustain(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyRelease(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAttack2(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDecay2(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySustain2(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyRelease2(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAdsrLinkEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAdsrFilterLinkEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFilterLinkEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFmModeEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFmDropTime(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFmPitch(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFmDestination(BaseParameter /*parameter*/, float /*value*/) {}
