// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyArpEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqEnable(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyArpType(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyArpOctave(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyArpInterval(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqGate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqDivision(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqTotalSteps(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqDestination(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqStepOffset(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applySeqStepToggle(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::updateReleaseTimes() {}
void Conductor::setSequencerRunning(bool /*running*/) {}
