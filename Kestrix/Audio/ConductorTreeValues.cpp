// The tree's value provider and string-from-value callback: values read from the sound engine.

#include "Kestrix/Audio/Conductor.hpp"

float Conductor::treeValue(const platform::Parameter&) const { return 0; }

std::string Conductor::treeValueText(const platform::Parameter&, std::optional<float>) const { return {}; }
