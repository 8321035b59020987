/*
 * Keeps the synth node's parameter values and passes changes, notes and pedal moves to its unit.
 * make works in two steps: the constructor replaces unusable values, then setUp obtains the unit
 * and sends it the stored ones. The property setters end in setValue, which picks the route to the
 * unit by address, while notes and the pedal go to the kernel's functions with the unit's DSP
 * object.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWSynth.hpp"

#include <cmath>
#include <limits>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWOwnUnitSetUp.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"

namespace {

constexpr std::uint8_t kSynthNoteCount = 128;
/// Addresses below this go through the tree (ramped); the others by address.
constexpr std::uint64_t kSynthFirstDirectAddress = 6;

// A name's index is its parameter's address, so this order must match TW_SYNTH_PARAMETERS:
// pitchBend is 1, filterReleaseDuration is 13.
const char* const kSynthIdentifiers[TWSynth::kParameterCount] = {
    "masterVolume",         "pitchBend",           "vibratoDepth",       "filterCutoff",
    "filterStrength",       "filterResonance",     "attackDuration",     "decayDuration",
    "sustainLevel",         "releaseDuration",     "filterAttackDuration", "filterDecayDuration",
    "filterSustainLevel",   "filterReleaseDuration",
};

/// A finite value that stays finite as a 32-bit float.
bool isSynthFiniteFloat(double value) { return std::fabs(value) <= std::numeric_limits<float>::max(); }

} // namespace

std::shared_ptr<TWSynth> TWSynth::make() { return make(Parameters{}); }

std::shared_ptr<TWSynth> TWSynth::make(const Parameters& parameters) {
    std::shared_ptr<TWSynth> node(new TWSynth(parameters));
    node->setUp();
    return node;
}

// NaN fails the comparison in isSynthFiniteFloat and 1e39 exceeds the largest float, so a
// filterCutoff given as either becomes 4.
TWSynth::TWSynth(const Parameters& parameters) : values_(parameters), rampDuration_(TWSettings::rampDuration()) {
    const Parameters defaults;
#define TW_SYNTH_KEEP_FINITE(property, Property, fallback)                                                          \
    if (!isSynthFiniteFloat(values_.property)) values_.property = defaults.property;
    TW_SYNTH_PARAMETERS(TW_SYNTH_KEEP_FINITE)
#undef TW_SYNTH_KEEP_FINITE
}

void TWSynth::setUp() {
    const std::shared_ptr<TWSynthAudioUnit> unit = tw::setUpOwnUnit(*this, kSynthIdentifiers, treeParameters_);
    // Without a unit the values stay stored in the node and none are sent here.
    if (!unit) return;
    std::uint64_t address = 0;
#define TW_SYNTH_SEND(property, Property, fallback)                                                                 \
    unit->setParameterImmediatelyWithAddress(address++, static_cast<float>(values_.property));
    TW_SYNTH_PARAMETERS(TW_SYNTH_SEND)
#undef TW_SYNTH_SEND
}

void TWSynth::setValue(double& stored, double value, std::uint64_t address) {
    if (!isSynthFiniteFloat(value) || value == stored) return;
    // Stored before the unit is looked up, so the property changes even when there is no unit.
    stored = value;
    const std::shared_ptr<TWSynthAudioUnit> unit = internalAU();
    if (!unit) return;
    const auto sent = static_cast<float>(value);
    // filterResonance (5) is the last address to use the tree, attackDuration (6) the first sent
    // directly. If the tree parameter is missing, the value is stored but not sent.
    if (address < kSynthFirstDirectAddress) {
        if (treeParameters_[address]) treeParameters_[address]->setValue(sent);
    } else {
        unit->setParameterWithAddress(address, sent);
    }
}

#define TW_SYNTH_PROPERTY(property, Property, fallback)                                                             \
    void TWSynth::set##Property(double value) {                                                                     \
        setValue(values_.property, value, TWSynthParameter##Property);                                              \
    }
TW_SYNTH_PARAMETERS(TW_SYNTH_PROPERTY)
#undef TW_SYNTH_PROPERTY

void TWSynth::setRampDuration(double value) { setValue(rampDuration_, value, TWSynthParameterRampDuration); }

void TWSynth::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t /*channel*/) {
    if (noteNumber >= kSynthNoteCount) return;
    // The local shared_ptr keeps the unit alive while the kernel function works on its DSP object.
    if (auto unit = internalAU()) doTWSynthPlayNote(unit->dsp(), noteNumber, velocity, static_cast<float>(frequency));
}

void TWSynth::stop(std::uint8_t noteNumber) {
    if (auto unit = internalAU()) doTWSynthStopNote(unit->dsp(), noteNumber, false);
}

// Differs from stop in the last argument, which tells the kernel to end the note instead of
// releasing it.
void TWSynth::silence(std::uint8_t noteNumber) {
    if (auto unit = internalAU()) doTWSynthStopNote(unit->dsp(), noteNumber, true);
}

void TWSynth::sustainPedal(bool pedalDown) {
    if (auto unit = internalAU()) doTWSynthSustainPedal(unit->dsp(), pedalDown);
}
