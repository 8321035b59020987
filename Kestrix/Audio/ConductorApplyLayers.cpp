// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::applyLayer1Volume(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Volume(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyNoiseVolume(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayerMix(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1OscMode(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2OscMode(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1RetroMode(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Waveform(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Waveform(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1PWM(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2PWM(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Semi(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Semi(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Detune(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Detune(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyGlobalBend(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Bend(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Bend(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Pan(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Pan(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1LowNote(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1HighNote(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2LowNote(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2HighNote(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer1Sound(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyLayer2Sound(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVoiceVibratoDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyVoiceVibratoRate(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyTremoloDepth(BaseParameter /*parameter*/, float /*value*/) {}
void Conductor::applyTremoloRate(BaseParameter /*parameter*/, float /*value*/) {}
