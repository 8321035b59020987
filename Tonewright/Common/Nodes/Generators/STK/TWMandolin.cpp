/*
 * Creates the mandolin node and turns its settings, frets and plucks into calls on its unit. build
 * stores the starting values, registers and instantiates the unit, then fetches the tree
 * parameters that the setters use later. setDetune and setBodySize share send, which chooses
 * between the unit's direct setter and the tree, and the presets go through these two setters.
 * prepareChord and strum are built from fret and pluck, which do nothing while internalAU_ is
 * empty.
 */
#include "Tonewright/Common/Nodes/Generators/STK/TWMandolin.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

// Three decimals are kept, so 1.8764 prints as 1.876. snprintf cuts a line longer than 63
// characters and still terminates it.
std::string presetLine(const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "    %s = %0.3f", name, value);
    return text;
}

} // namespace

TWMandolin::TWMandolin() : rampDuration_(TWSettings::rampDuration()) {}

std::shared_ptr<TWMandolin> TWMandolin::make(double detune, double bodySize) {
    return build(std::shared_ptr<TWMandolin>(new TWMandolin()), detune, bodySize);
}

std::shared_ptr<TWMandolin> TWMandolin::build(std::shared_ptr<TWMandolin> node, double detune, double bodySize) {
    if (!std::isnan(detune)) node->detune_ = detune;
    if (!std::isnan(bodySize)) node->bodySize_ = bodySize;
    registerComponent();
    std::weak_ptr<TWMandolin> weakSelf = node;
    // The code after this call reads internalAU_ at once, so it finds a unit if the callback has
    // run by then.
    tw::_instantiate(ComponentDescription, [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
        if (const auto self = weakSelf.lock()) self->setAvAudioUnit(avAudioUnit);
        if (const auto self = weakSelf.lock()) self->setAvAudioNode(avAudioUnit);
        if (const auto self = weakSelf.lock()) {
            self->internalAU_ = std::dynamic_pointer_cast<TWMandolinAudioUnit>(avAudioUnit->auAudioUnit());
        }
    });
    const auto tree = node->internalAU_ ? node->internalAU_->parameterTree() : nullptr;
    // Reached both without a unit and with a unit that has no tree. The node is still returned
    // with its values stored, and its tree parameters stay null.
    if (!tree) {
        TWLog("Parameter Tree Failed",
              TWLogOptions{.file = "TWMandolin.cpp", .function = "init(detune:bodySize:)", .line = 93});
        return node;
    }
    node->detuneParameter_ = tw::parameter(*tree, "detune");
    node->bodySizeParameter_ = tw::parameter(*tree, "bodySize");
    // Sent directly because send would skip them: the values already equal the stored ones.
    node->internalAU_->setDetune(static_cast<float>(node->detune_));
    node->internalAU_->setBodySize(static_cast<float>(node->bodySize_));
    return node;
}

void TWMandolin::send(double& stored, double value, const std::shared_ptr<platform::Parameter>& parameter,
                      void (TWMandolinAudioUnit::*immediate)(float)) {
    // NaN must be caught first, because it compares unequal to everything and would be sent and
    // stored.
    if (std::isnan(value)) return;
    if (value != stored && internalAU_) {
        // When the unit is set up but the tree parameter is missing, the value is stored and
        // nothing is sent.
        if (!internalAU_->isSetUp()) {
            ((*internalAU_).*immediate)(static_cast<float>(value));
        } else if (parameter) {
            parameter->setValue(static_cast<float>(value));
        }
    }
    stored = value;
}

void TWMandolin::setDetune(double detune) {
    send(detune_, detune, detuneParameter_, &TWMandolinAudioUnit::setDetune);
}

void TWMandolin::setBodySize(double bodySize) {
    send(bodySize_, bodySize, bodySizeParameter_, &TWMandolinAudioUnit::setBodySize);
}

void TWMandolin::setRampDuration(double seconds) {
    if (std::isnan(seconds)) return;
    if (internalAU_) internalAU_->setRampDuration(seconds);
    rampDuration_ = seconds;
}

void TWMandolin::fret(std::uint8_t noteNumber, int course) {
    if (!internalAU_) return;
    // Note 69 gives 440 Hz; note 57 is twelve semitones lower and gives 220, note 81 gives 880.
    const double frequency = 440.0 * std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0);
    internalAU_->setFrequency(static_cast<float>(frequency), course);
}

void TWMandolin::prepareChord(std::uint8_t course0, std::uint8_t course1, std::uint8_t course2,
                              std::uint8_t course3) {
    fret(course0, 0);
    fret(course1, 1);
    fret(course2, 2);
    fret(course3, 3);
}

void TWMandolin::pluck(int course, double position, std::uint8_t velocity) {
    if (!internalAU_ || std::isnan(position)) return;
    internalAU_->pluckCourse(course, static_cast<float>(position), velocity);
}

void TWMandolin::strum(double position, std::uint8_t velocity) {
    // The plucks are issued back to back, with no delay between courses.
    for (int course = 0; course < TWMandolinDSPKernel::courseCount; ++course) pluck(course, position, velocity);
}

void TWMandolin::presetLargeResonantMandolin() {
    setDetune(0.503);
    setBodySize(2.865);
}

void TWMandolin::presetOctaveUpMandolin() {
    setDetune(1.996);
    setBodySize(1.0);
}

void TWMandolin::presetElectricGuitarMandolin() {
    setDetune(0.996);
    setBodySize(1.954);
}

void TWMandolin::presetSmallBodiedDistortedMandolin() {
    setDetune(1.508);
    setBodySize(0.375);
}

void TWMandolin::presetAcidMandolin() {
    setDetune(1.876);
    setBodySize(2.948);
}

// The values pass through presetLine, so a preset made from this text can differ from the current
// sound by up to 0.0005.
void TWMandolin::printCurrentValuesAsPreset() const {
    const TWLogOptions site{.function = "printCurrentValuesAsPreset()"};
    TWLog("public func presetSomeNewMandolin() {", site);
    TWLog(presetLine("detune", detune_), site);
    TWLog(presetLine("bodySize", bodySize_), site);
    TWLog("}\n", site);
}
