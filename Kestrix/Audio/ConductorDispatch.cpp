// Placeholder bodies; replaced by the real ones.
#include "Kestrix/Audio/Conductor.hpp"

void Conductor::parameterObserver(platform::Parameter& /*parameter*/, float /*value*/) {}
void Conductor::updateLFOBaseValues(const platform::Parameter& /*parameter*/, float /*value*/) {}
void Conductor::applyParameterChange(const platform::Parameter& /*parameter*/, float /*value*/) {}
void Conductor::postParameterChange(BaseParameter /*parameter*/, float /*value*/) {}
