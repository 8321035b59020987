/*
 * Connects the parameter tree, the property setters and the note methods of the polyphonic filter
 * synths to their kernel. Properties and tree parameters are held in arrays indexed by the
 * kernel's slotOf. Setters act on the kernel at once, while the tree's defaults go in as smoother
 * targets and notes go through the request queue. The kernel pointer has to be set before the tree
 * is installed and before the render block is fetched, because the block keeps the pointer it
 * finds at that moment.
 */
#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"

#include <utility>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

using platform::ParameterUnit;
using Kernel = TWFilterSynthDSPKernel;

// Readable, writable, shown logarithmically: 0xC0400000.
constexpr std::uint32_t kRWL = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable |
                               platform::ParameterFlag::DisplayLogarithmic;

struct TreeParameter {
    const char* identifier;
    const char* name;
    std::uint64_t address;
    float minimum;
    float maximum;
    ParameterUnit unit;
    std::uint32_t flags;
    float defaultValue;
};

// Some ranges offered to hosts are narrower than the kernel's: attack ends at 1 here and at 99
// there, pitch bend at 48 against 127. Defaults can differ as well, such as filter resonance 0
// against the kernel's initial 0.1; standardParameters() sends the ones from this table to the
// kernel. Rows follow address order, without 18, which belongs to the concrete synth.
constexpr TreeParameter kTreeParameters[] = {
    {"attackDuration", "Attack", Kernel::attackDuration, 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
    {"decayDuration", "Decay", Kernel::decayDuration, 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
    {"sustainLevel", "Sustain Level", Kernel::sustainLevel, 0, 1, ParameterUnit::Generic, kRWL, 1.0f},
    {"releaseDuration", "Release", Kernel::releaseDuration, 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
    {"pitchBend", "Pitch Bend", Kernel::pitchBend, -48, 48, ParameterUnit::RelativeSemiTones, 0, 0},
    {"vibratoDepth", "Vibrato Depth", Kernel::vibratoDepth, 0, 24, ParameterUnit::RelativeSemiTones, 0, 0},
    {"vibratoRate", "Vibrato Rate", Kernel::vibratoRate, 0, 600, ParameterUnit::Hertz, 0, 0},
    {"filterCutoffFrequency", "Filter Cutoff Frequency", Kernel::filterCutoffFrequency, 0, 22050,
     ParameterUnit::Generic, 0, 0.1f},
    {"filterResonance", "Filter Resonance", Kernel::filterResonance, 0, 0.99f, ParameterUnit::Generic, 0, 0},
    {"filterAttackDuration", "Filter Attack Duration", Kernel::filterAttackDuration, 0, 1, ParameterUnit::Generic, 0,
     0.1f},
    {"filterDecayDuration", "Filter Decay Duration", Kernel::filterDecayDuration, 0, 1, ParameterUnit::Generic, 0,
     0.1f},
    {"filterSustainLevel", "Filter Sustain Level", Kernel::filterSustainLevel, 0, 1, ParameterUnit::Generic, 0, 1.0f},
    {"filterReleaseDuration", "Filter Release Duration", Kernel::filterReleaseDuration, 0, 1, ParameterUnit::Generic,
     0, 0.1f},
    {"filterEnvelopeStrength", "Filter Envelope Strength", Kernel::filterEnvelopeStrength, 0, 1,
     ParameterUnit::Generic, 0, 0},
    {"filterKeyTracking", "Filter Key Tracking", Kernel::filterKeyTracking, 0, 1, ParameterUnit::Generic, 0, 0},
    {"filterVelocity", "Filter Velocity", Kernel::filterVelocity, 0, 1, ParameterUnit::Generic, 0, 0},
    {"filterLFODepth", "Filter LFO Depth", Kernel::filterLFODepth, 0, 1, ParameterUnit::Generic, 0, 0},
    {"filterLFORate", "Filter LFO Rate", Kernel::filterLFORate, 0, 600, ParameterUnit::Generic, 0, 0},
    {"pitchADSRSemitones", "Pitch ADSR Semitones", Kernel::pitchADSRSemitones, -100, 100, ParameterUnit::Generic, 0,
     0},
    {"pitchAttackDuration", "Pitch Attack Duration", Kernel::pitchAttackDuration, 0, 1, ParameterUnit::Generic, 0,
     0.002f},
    {"pitchDecayDuration", "Pitch Decay Duration", Kernel::pitchDecayDuration, 0, 1, ParameterUnit::Generic, 0,
     0.002f},
    {"pitchSustainLevel", "Pitch Sustain Level", Kernel::pitchSustainLevel, 0, 1, ParameterUnit::Generic, 0, 0},
    {"pitchReleaseDuration", "Pitch Release Duration", Kernel::pitchReleaseDuration, 0, 1, ParameterUnit::Generic, 0,
     0.002f},
    {"isMonophonic", "Is Monophonic", Kernel::isMonophonic, 0, 1, ParameterUnit::Generic, 0, 0},
    {"isLegato", "Is Legato", Kernel::isLegato, 0, 1, ParameterUnit::Generic, 0, 0},
};
// Checks the number of rows only; a wrong address or order would still compile.
static_assert(std::size(kTreeParameters) == Kernel::kStandardParameterCount);

} // namespace

TWFilterSynthAudioUnit::TWFilterSynthAudioUnit(const platform::ComponentDescription& description,
                                               std::uint32_t options)
    : TWPolyphonicAudioUnit(description, options) {}

TWFilterSynthAudioUnit::~TWFilterSynthAudioUnit() = default;

float TWFilterSynthAudioUnit::property(std::uint64_t address) const {
    return properties_[Kernel::slotOf(address)].load(std::memory_order_relaxed);
}

// Clamps to the kernel's range, not the tree's: an attack of 5 is kept as 5 although the tree
// parameter ends at 1, and 150 becomes 99.
void TWFilterSynthAudioUnit::setStandardProperty(std::uint64_t address, float value) {
    const float clamped = Kernel::range(address).clamp(value);
    properties_[Kernel::slotOf(address)].store(clamped, std::memory_order_relaxed);
    // Without a kernel the value is just kept for the getter.
    if (kernelPtr()) kernelPtr()->setParameterImmediately(address, clamped);
}

std::shared_ptr<platform::Parameter> TWFilterSynthAudioUnit::standardAUParameter(std::uint64_t address) const {
    return auParameters_[Kernel::slotOf(address)];
}

void TWFilterSynthAudioUnit::setStandardAUParameter(std::uint64_t address,
                                                    std::shared_ptr<platform::Parameter> parameter) {
    auParameters_[Kernel::slotOf(address)] = std::move(parameter);
}

void TWFilterSynthAudioUnit::startNote(std::uint8_t note, std::uint8_t velocity) {
    // Tested before the frequency lookup, so that only note numbers 0 … 127 reach it.
    if (note >= Kernel::kNoteCount) return;
    startNote(note, velocity, Kernel::equalTemperedFrequency(note));
}

void TWFilterSynthAudioUnit::startNote(std::uint8_t note, std::uint8_t velocity, float frequency) {
    if (note >= Kernel::kNoteCount || !kernelPtr()) return;
    kernelPtr()->requestNote(note, velocity, frequency);
}

void TWFilterSynthAudioUnit::stopNote(std::uint8_t note) {
    if (note >= Kernel::kNoteCount || !kernelPtr()) return;
    // Velocity 0 turns the request into a release, so startNote with velocity 0 stops the note as
    // well.
    kernelPtr()->requestNote(note, 0, Kernel::equalTemperedFrequency(note));
}

// Each call makes new parameter objects and replaces the kept references, so parameters obtained
// earlier are no longer the ones the accessors return.
std::vector<std::shared_ptr<platform::Parameter>> TWFilterSynthAudioUnit::standardParameters() {
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    parameters.reserve(std::size(kTreeParameters));
    for (const auto& p : kTreeParameters) {
        auto parameter = tw::parameterWithIdentifier(p.identifier, p.name, p.address, p.minimum, p.maximum, p.unit,
                                                     p.flags);
        parameter->setValue(p.defaultValue);
        // The shared pointer is copied here, before the move below empties the local one.
        setStandardAUParameter(p.address, parameter);
        parameters.push_back(std::move(parameter));
    }
    if (kernelPtr()) {
        for (const auto& parameter : parameters) {
            kernelPtr()->setParameter(parameter->address(), Kernel::range(parameter->address()).clamp(parameter->value()));
        }
    }
    return parameters;
}

// Because standardParameters() also loads the kernel, installing a tree sets its standard targets
// back to the defaults.
void TWFilterSynthAudioUnit::installTree(std::vector<std::shared_ptr<platform::Parameter>> own) {
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    for (auto& parameter : standardParameters()) children.push_back(std::move(parameter));
    for (auto& parameter : own) children.push_back(std::move(parameter));
    TWPolyphonicAudioUnit::installTree(std::move(children));
}

// The block captures plain pointers to the bus and the kernel, so both must outlive it, and a
// kernel set later is not seen by a block already made.
platform::InternalRenderBlock TWFilterSynthAudioUnit::internalRenderBlock() const {
    return [bus = &outputBusBuffer(), kernel = kernelPtr()](
               platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        // Zeroed first, since notes are summed into the buffer and a kernel with no playing notes
        // leaves it as it is.
        bus->prepareOutputBufferList(output, frameCount, true);
        bool sounded = false;
        if (kernel) {
            kernel->setBuffer(&output);
            // Drops a mark left from before this cycle, so that the second call answers for this
            // cycle alone, across the segments that events cut it into.
            kernel->takeSounded();
            kernel->processWithEvents(&timestamp, frameCount, events);
            sounded = kernel->takeSounded();
        }
        // No note sounded: the zeros are silence, which readers may skip.
        if (!sounded) flags |= platform::RenderAction::OutputIsSilence;
        return platform::AudioUnitStatus::NoErr;
    };
}
