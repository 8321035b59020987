// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::updateLFOs(double /*beatPosition*/) noexcept {}
void Conductor::advanceLFOs(double /*beatPosition*/) noexcept {}
void Conductor::evaluateLFOs(double /*timeStep*/) noexcept {}
void Conductor::applyLFO(int /*lfo*/, const std::array<std::array<double, 5>, 3>& /*values*/) noexcept {}
void Conductor::updateSampleAndHold(std::atomic<double>& /*accumulator*/, std::atomic<double>& /*lastValue*/, int /*waveform*/, double /*rate*/, double /*delta*/) noexcept {}
void Conductor::snapBackLFODestinations() noexcept {}
InstrumentParameter* Conductor::lfoDestParameter(int /*lfo*/, int /*destination*/) const noexcept { return {}; }
void Conductor::postLFOValueChanged(BaseParameter /*parameter*/, float /*value*/) noexcept {}
