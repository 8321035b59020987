/*
 * Publishes a sampler engine's controls as a parameter tree and passes loading, key-map and note
 * calls on to the engine. Set-up runs the base first, builds one parameter for each table row,
 * installs the tree and only then sets the initial values, so that they travel through the tree to
 * the kernel. The remaining operations keep no state here: each makes one call of the kernel's
 * function interface on the object that dsp() returns.
 */
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"

#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"

namespace {

using platform::ParameterUnit;

// One row describes one parameter. The address is stored in the row because the table is not in
// address order throughout: the row at index 31 is keyTracking with address 38, and no row has
// address 31. Moving a row therefore changes its place in the tree but not the address it is
// published under.
struct TreeEntry {
    std::uint64_t address;
    const char* identifier;
    const char* name;
    float min;
    float max;
    ParameterUnit unit;
    float initialValue;
};

// In tree order.
const TreeEntry kTree[] = {
    {0, "masterVolume", "Master Volume", 0, 1, ParameterUnit::Generic, 1},
    {1, "pitchBend", "Pitch Offset (semitones)", -1000, 1000, ParameterUnit::RelativeSemiTones, 0},
    {2, "vibratoDepth", "Vibrato amount (semitones)", 0, 24, ParameterUnit::RelativeSemiTones, 0},
    {3, "vibratoFrequency", "Vibrato Speed (hz)", 0, 200, ParameterUnit::Hertz, 5},
    {4, "voiceVibratoDepth", "Per-Voice Vibrato amount (semitones)", 0, 24, ParameterUnit::RelativeSemiTones, 0},
    {5, "voiceVibratoFrequency", "Per-Voice Vibrato Speed (hz)", 0, 200, ParameterUnit::Hertz, 5},
    {6, "filterCutoff", "Filter cutoff (harmonic))", 1, 1000, ParameterUnit::Ratio, 4},
    {7, "filterStrength", "Filter EG strength", 0, 1000, ParameterUnit::Ratio, 20},
    {8, "filterResonance", "Filter resonance (dB))", -20, 20, ParameterUnit::Decibels, 0},
    {9, "glideRate", "Glide rate (sec/octave))", 0, 10, ParameterUnit::Seconds, 0},
    {10, "attackDuration", "Amplitude Attack duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {11, "holdDuration", "Amplitude Hold duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {12, "decayDuration", "Amplitude Decay duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {13, "sustainLevel", "Amplitude Sustain level (fraction)", 0, 1, ParameterUnit::Generic, 1},
    {14, "releaseHoldDuration", "Amplitude Release-Hold duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {15, "releaseDuration", "Amplitude Release duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {16, "filterAttackDuration", "Filter Attack duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {17, "filterDecayDuration", "Filter Decay duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {18, "filterSustainLevel", "Filter Sustain level (fraction)", 0, 1, ParameterUnit::Generic, 1},
    {19, "filterReleaseDuration", "Filter Release duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {20, "filterEnable", "Filter Enable", 0, 1, ParameterUnit::Boolean, 0},
    {21, "restartVoiceLFO", "Restart Voice LFO", 0, 1, ParameterUnit::Boolean, 0},
    {22, "pitchAttackDuration", "Pitch Attack duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {23, "pitchDecayDuration", "Pitch Decay duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {24, "pitchSustainLevel", "Pitch Sustain level (fraction)", 0, 1, ParameterUnit::Generic, 0},
    {25, "pitchReleaseDuration", "Pitch Release duration (seconds)", 0, 1000, ParameterUnit::Seconds, 0},
    {26, "pitchADSRSemitones", "Pitch EG Amount", -100, 100, ParameterUnit::Generic, 0},
    {27, "loopThruRelease", "Loop Thru Release", 0, 1, ParameterUnit::Boolean, 0},
    {28, "monophonic", "Monophonic Mode", 0, 1, ParameterUnit::Boolean, 0},
    {29, "legato", "Legato Mode", 0, 1, ParameterUnit::Boolean, 0},
    {30, "isOSC", "OSC Mode", 0, 1, ParameterUnit::Boolean, 0},
    {38, "keyTracking", "Key Tracking", -2, 2, ParameterUnit::Generic, 1},
    {39, "filterEnvelopeVelocityScaling", "Filter Envelope Velocity Scaling", 0, 1, ParameterUnit::Generic, 0},
    {32, "isVintageFilterADSR", "Vintage Filter ADSR", 0, 1, ParameterUnit::Boolean, 0},
    {33, "isJunoFilter", "Juno Filter", 0, 1, ParameterUnit::Boolean, 0},
    {34, "isGlideOn", "Glide On", 0, 1, ParameterUnit::Boolean, 1},
    {36, "keyATuning", "Key A Tuning", 100, 1000, ParameterUnit::Generic, 440},
    {37, "numberOfVoices", "Number of Voices", 1, 64, ParameterUnit::Generic, 64},
    {35, "userCutoff", "User Cutoff", 0, 22050, ParameterUnit::Generic, 22050},
};

constexpr std::uint32_t kReadWrite = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable;

} // namespace

// The factory takes the channel count first and the sample rate second, the reverse of this
// method's own order. Both are plain numbers that convert implicitly, so keep the order in mind
// when changing either call.
TWDSPBase* TWSamplerAudioUnit::initDSP(double sampleRate, std::uint32_t channelCount) {
    return createTWSamplerDSP(static_cast<int>(channelCount), sampleRate);
}

void TWSamplerAudioUnit::initializeUnit() {
    TWGeneratorAudioUnitBase::initializeUnit();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    for (const TreeEntry& entry : kTree) {
        // Addresses 0 to 9, masterVolume to glideRate, are also marked as able to ramp;
        // attackDuration at 10 and the higher addresses are only readable and writable. The test
        // uses the address and not the row's position, so it still holds if rows are moved.
        const std::uint32_t flags = entry.address <= 9 ? kReadWrite | platform::ParameterFlag::CanRamp : kReadWrite;
        auto parameter = tw::parameterWithIdentifier(entry.identifier, entry.name, entry.address, entry.min,
                                                     entry.max, entry.unit, flags);
        // This copy of the shared pointer has to be stored before the move on the next line
        // empties the local one. The list keeps the parameters at hand for the value pass after
        // the children have gone to the tree.
        parameters.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    setParameterTree(tw::treeWithChildren(std::move(children)));
    // Both loops walk the table in the same order, so i pairs a parameter with its row: at i = 31
    // the parameter with address 38 gets 1. This must follow setParameterTree, or the values would
    // not pass through the installed tree.
    for (std::size_t i = 0; i < parameters.size(); ++i) parameters[i]->setValue(kTree[i].initialValue);
}

void TWSamplerAudioUnit::stopAllVoices() { doTWSamplerStopAllVoices(dsp()); }
void TWSamplerAudioUnit::restartGlobalVibrato() { doTWSamplerRestartGlobalVibratoLFO(dsp()); }
void TWSamplerAudioUnit::restartVoices() { doTWSamplerRestartVoices(dsp()); }

void TWSamplerAudioUnit::loadSampleData(const TWSampleDataDescriptor& sampleDataDescriptor) {
    // The callee gets a pointer to a local copy, so a write to the descriptor's own fields cannot
    // reach the caller's const object. The copy ends with this method, and the pointer is good
    // only during the call.
    TWSampleDataDescriptor copy = sampleDataDescriptor;
    doTWSamplerLoadData(dsp(), &copy);
}

void TWSamplerAudioUnit::loadCompressedSampleFile(const TWSampleFileDescriptor& sampleFileDescriptor) {
    // As in loadSampleData, the pointer refers to a local copy that lives only as long as the
    // call.
    TWSampleFileDescriptor copy = sampleFileDescriptor;
    doTWSamplerLoadCompressedFile(dsp(), &copy);
}

void TWSamplerAudioUnit::unloadAllSamples() { doTWSamplerUnloadAllSamples(dsp()); }
void TWSamplerAudioUnit::setNoteFrequency(std::int32_t noteNumber, float noteFrequency) {
    doTWSamplerSetNoteFrequency(dsp(), noteNumber, noteFrequency);
}
void TWSamplerAudioUnit::buildSimpleKeyMap() { doTWSamplerBuildSimpleKeyMap(dsp()); }
void TWSamplerAudioUnit::buildKeyMap() { doTWSamplerBuildKeyMap(dsp()); }
// Goes straight to the kernel and not through the tree's parameter of the same name at address 27.
void TWSamplerAudioUnit::setLoopThruRelease(bool thruRelease) { doTWSamplerSetLoopThruRelease(dsp(), thruRelease); }
void TWSamplerAudioUnit::playNote(std::uint8_t noteNumber, std::uint8_t velocity, double perNoteAdjustment) {
    doTWSamplerPlayNote(dsp(), noteNumber, velocity, perNoteAdjustment);
}
void TWSamplerAudioUnit::stopNote(std::uint8_t noteNumber, bool immediate) {
    doTWSamplerStopNote(dsp(), noteNumber, immediate);
}
void TWSamplerAudioUnit::sustainPedal(bool down) { doTWSamplerSustainPedal(dsp(), down); }
