/*
 * Holds one ready-made distortion sound and the means to write down a new one. The preset pushes
 * nine fixed values through the node's setters, and the printer reads the same nine back through
 * the getters and logs them as assignments. A value added to one list belongs in the other too, or
 * a printed preset would be incomplete.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"

namespace {

std::string distortionPresetValue(const char* label, double value) {
    // Sized to the value: a huge one prints every digit.
    const int length = std::snprintf(nullptr, 0, "%0.3f", value);
    // A negative length reports a formatting error; it becomes 0 here, because the cast would turn
    // it into a huge size.
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The extra byte is for the terminating null, which lands on the string's own terminator:
    // 475.776 has length 7 and is written with a limit of 8.
    std::snprintf(text.data(), text.size() + 1, "%0.3f", value);
    return label + text;
}

TWLogOptions distortionPresetSite(int line) {
    return TWLogOptions{.file = "TWDistortionPresets.cpp", .function = "printCurrentValuesAsPreset()", .line = line};
}

} // namespace

void TWDistortion::presetInfiniteDistortionWall() {
    // All nine values lie inside their parameterTable ranges, for example 475.776 within 0.1 to
    // 500.
    setDelay(475.776);
    setDecay(40.579);
    setDelayMix(0.82);
    setLinearTerm(0.76);
    setSquaredTerm(0.729);
    setCubicTerm(1.0);
    setPolynomialMix(0.5);
    setSoftClipGain(-8.441);
    setFinalMix(0.798);
}

void TWDistortion::printCurrentValuesAsPreset() const {
    // The site numbers 27 to 37 are fixed arguments, so they do not follow edits to this function.
    TWLog("public func presetSomeNewDistortion() {", distortionPresetSite(27));
    TWLog(distortionPresetValue("    delay = ", delay()), distortionPresetSite(28));
    TWLog(distortionPresetValue("    decay = ", decay()), distortionPresetSite(29));
    TWLog(distortionPresetValue("    delayMix = ", delayMix()), distortionPresetSite(30));
    TWLog(distortionPresetValue("    linearTerm = ", linearTerm()), distortionPresetSite(31));
    TWLog(distortionPresetValue("    squaredTerm = ", squaredTerm()), distortionPresetSite(32));
    TWLog(distortionPresetValue("    cubicTerm = ", cubicTerm()), distortionPresetSite(33));
    TWLog(distortionPresetValue("    polynomialMix = ", polynomialMix()), distortionPresetSite(34));
    TWLog(distortionPresetValue("    softClipGain = ", softClipGain()), distortionPresetSite(35));
    TWLog(distortionPresetValue("    finalMix = ", finalMix()), distortionPresetSite(36));
    TWLog("}\n", distortionPresetSite(37));
}
