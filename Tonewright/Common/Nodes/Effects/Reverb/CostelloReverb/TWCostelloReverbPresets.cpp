/*
 * Applies two fixed settings of the Costello reverb and logs the current one as preset source
 * text. The presets go through the node's setters, so they act like two ordinary parameter
 * changes; the log lists the values in the order the presets set them.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"

namespace {

std::string costelloPresetValue(const char* label, double value) {
    // Sized to the value: a huge one prints every digit.
    const int length = std::snprintf(nullptr, 0, "%0.3f", value);
    // A negative length, snprintf's sign of failure, becomes 0 and leaves the text empty.
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The extra 1 is for the terminator, which lands on the string's own; 0.99 gives 0.990, five
    // characters.
    std::snprintf(text.data(), text.size() + 1, "%0.3f", value);
    return label + text;
}

TWLogOptions costelloPresetSite(int line) {
    return TWLogOptions{.file = "TWCostelloReverbPresets.cpp", .function = "printCurrentValuesAsPreset()", .line = line};
}

} // namespace

void TWCostelloReverb::presetShortTailCostelloReverb() {
    setCutoffFrequency(3849.614);
    setFeedback(0.172);
}

void TWCostelloReverb::presetLowRingingLongTailCostelloReverb() {
    setCutoffFrequency(860.435);
    setFeedback(0.99);
}

void TWCostelloReverb::printCurrentValuesAsPreset() const {
    TWLog("public func presetSomeNewReverb() {", costelloPresetSite(26));
    TWLog(costelloPresetValue("    cutoffFrequency = ", cutoffFrequency()), costelloPresetSite(27));
    TWLog(costelloPresetValue("    feedback = ", feedback()), costelloPresetSite(28));
    TWLog("}\n", costelloPresetSite(29));
}
