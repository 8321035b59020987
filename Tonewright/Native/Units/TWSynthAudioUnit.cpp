/*
 * Publishes a synth engine's fourteen sound parameters and forwards notes and the sustain pedal to
 * it. Set-up runs the base, builds the parameters from a table, installs the tree and then sets
 * the initial values through it, in that order. Note and pedal calls bypass the tree and go
 * directly to the object that dsp() returns.
 */
#include "Tonewright/Native/Units/TWSynthAudioUnit.hpp"

#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"

namespace {

using platform::ParameterUnit;

// A row holds no address, because its index in the table is the address: filterCutoff in the
// fourth row has address 3. Inserting or moving a row renumbers the ones after it, which must stay
// in step with the kernel's numbering and with kLastRampedAddress.
struct SynthTreeEntry {
    const char* identifier;
    const char* name;
    float min;
    float max;
    ParameterUnit unit;
    float initialValue;
};

// In address order; the first six ramp.
const SynthTreeEntry kSynthTree[] = {
    {"masterVolume", "Master Volume", 0, 1, ParameterUnit::Generic, 1},
    {"pitchBend", "Pitch Offset (semitones)", -1000, 1000, ParameterUnit::RelativeSemiTones, 0},
    {"vibratoDepth", "Vibrato amount (semitones)", 0, 24, ParameterUnit::RelativeSemiTones, 0},
    {"filterCutoff", "Filter cutoff (harmonic))", 1, 1000, ParameterUnit::Ratio, 4},
    {"filterStrength", "Filter EG strength", 0, 1000, ParameterUnit::Ratio, 20},
    {"filterResonance", "Filter resonance (dB))", -20, 20, ParameterUnit::Decibels, 0},
    {"attackDuration", "Amplitude Attack duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {"decayDuration", "Amplitude Decay duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {"sustainLevel", "Amplitude Sustain level (fraction)", 0, 1, ParameterUnit::Generic, 1},
    {"releaseDuration", "Amplitude Release duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {"filterAttackDuration", "Filter Attack duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {"filterDecayDuration", "Filter Decay duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {"filterSustainLevel", "Filter Sustain level (fraction)", 0, 1, ParameterUnit::Generic, 1},
    {"filterReleaseDuration", "Filter Release duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
};

constexpr std::uint32_t kSynthReadWrite = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable;
// Address 5 is filterResonance; attackDuration at 6 is the first parameter without the CanRamp
// flag.
constexpr std::uint64_t kLastRampedAddress = 5;

} // namespace

TWDSPBase* TWSynthAudioUnit::initDSP(double sampleRate, std::uint32_t channelCount) {
    return createTWSynthDSP(static_cast<int>(channelCount), sampleRate);
}

void TWSynthAudioUnit::initializeUnit() {
    TWGeneratorAudioUnitBase::initializeUnit();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    for (std::uint64_t address = 0; address < std::size(kSynthTree); ++address) {
        const SynthTreeEntry& entry = kSynthTree[address];
        const std::uint32_t flags =
            address <= kLastRampedAddress ? kSynthReadWrite | platform::ParameterFlag::CanRamp : kSynthReadWrite;
        auto parameter = tw::parameterWithIdentifier(entry.identifier, entry.name, address, entry.min, entry.max,
                                                     entry.unit, flags);
        // Keep this copy ahead of the move below, which leaves the local pointer empty.
        parameters.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    setParameterTree(tw::treeWithChildren(std::move(children)));
    // Runs after the tree is installed so that the values pass through it. Index, row and address
    // agree here: i = 8 sets sustainLevel to 1.
    for (std::size_t i = 0; i < parameters.size(); ++i) parameters[i]->setValue(kSynthTree[i].initialValue);
}

// The caller supplies the frequency along with the note number; stopNote names the note by its
// number alone.
void TWSynthAudioUnit::playNote(std::uint8_t noteNumber, std::uint8_t velocity, float noteFrequency) {
    doTWSynthPlayNote(dsp(), noteNumber, velocity, noteFrequency);
}

void TWSynthAudioUnit::stopNote(std::uint8_t noteNumber, bool immediate) {
    doTWSynthStopNote(dsp(), noteNumber, immediate);
}

void TWSynthAudioUnit::sustainPedal(bool down) { doTWSynthSustainPedal(dsp(), down); }
