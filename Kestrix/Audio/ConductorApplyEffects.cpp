// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyMainVolume(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLimiterAmount(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyCrushEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyCrushAmount(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyCrushBitRate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyCrushMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDistortionEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDistortionAmount(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDistortionMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAutopanRate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyAutopanDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyChorusEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyChorusRate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyChorusDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyChorusMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFlangerEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFlangerRate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyFlangerDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPhaserEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPhaserSpeed(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPhaserFeedback(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyPhaserNotch(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDelayEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDelayTime(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDelayFeedback(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyDelayMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVerbEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVerbSize(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVerbLoCut(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVerbMix(BaseParameter /*parameter*/, float /*value*/) {}
