/*
 * Applies fixed cutoff and resonance pairs through the node's setters, and logs the current
 * settings as preset source text formatted to three decimals.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"

namespace {

std::string moogPresetValue(const char* label, double value) {
    // Sized to the value: a huge one prints every digit.
    const int length = std::snprintf(nullptr, 0, "%0.3f", value);
    // snprintf returns a negative number on failure; clamping to 0 keeps the cast from producing a
    // huge size.
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The limit counts the terminator, which lands on the string's own trailing null: 515.578 has
    // length 7 and is written with limit 8.
    std::snprintf(text.data(), text.size() + 1, "%0.3f", value);
    return label + text;
}

// The line is a fixed number given by the caller, not the position of the call.
TWLogOptions moogPresetSite(int line) {
    return TWLogOptions{.file = "TWMoogLadderPresets.cpp", .function = "printCurrentValuesAsPreset()", .line = line};
}

} // namespace

void TWMoogLadder::presetFogMoogLadder() {
    setCutoffFrequency(515.578);
    setResonance(0.206);
}

void TWMoogLadder::presetDullNoiseMoogLadder() {
    setCutoffFrequency(3088.157);
    setResonance(0.075);
}

void TWMoogLadder::printCurrentValuesAsPreset() const {
    TWLog("public func presetSomeNewMoogLadderFilter() {", moogPresetSite(26));
    TWLog(moogPresetValue("    cutoffFrequency = ", cutoffFrequency()), moogPresetSite(27));
    TWLog(moogPresetValue("    resonance = ", resonance()), moogPresetSite(28));
    TWLog(moogPresetValue("    ramp duration = ", rampDuration()), moogPresetSite(29));
    TWLog("}\n", moogPresetSite(30));
}
