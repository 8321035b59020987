/*
 * Builds a bank unit's parameter tree from constant rows and carries property values and notes on
 * to the kernel. Each member's createParameters hands its embedded kernel and its own rows to
 * createBank, which seeds the kernel and installs the tree. Later, the named setters come through
 * setProperty, which keeps the clamped value in an atomic array indexed by address and passes the
 * same value to the kernel. The render block works on raw pointers taken when it is requested, so
 * createBank has to come first.
 */
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

#include <utility>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

using platform::ParameterUnit;
using BankKernel = TWBankDSPKernel;

// Readable, writable, shown logarithmically.
constexpr std::uint32_t kBankRWL = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable |
                                   platform::ParameterFlag::DisplayLogarithmic;

// One row of the standard tree. minimum and maximum bound the tree's parameter only; the attack,
// for instance, spans 0 to 1 in the tree while its setter takes values up to 99.
struct BankTreeParameter {
    const char* identifier;
    const char* name;
    float minimum;
    float maximum;
    ParameterUnit unit;
    std::uint32_t flags;
    /// The property setter's clamp; the pitch bend's is wider than the kernel's.
    BankKernel::Range setterRange;
};

// The row's position is its address: setProperty and standardParameters subscript this table
// directly, so the rows must keep the order of the kernel's Address enum.
constexpr BankTreeParameter kBankTree[] = {
    {"attackDuration", "Attack", 0, 1, ParameterUnit::Seconds, kBankRWL, {0, 99}},
    {"decayDuration", "Decay", 0, 1, ParameterUnit::Seconds, kBankRWL, {0, 99}},
    {"sustainLevel", "Sustain Level", 0, 1, ParameterUnit::Generic, kBankRWL, {0, 99}},
    {"releaseDuration", "Release", 0, 1, ParameterUnit::Seconds, kBankRWL, {0, 99}},
    {"pitchBend", "Pitch Bend", -48, 48, ParameterUnit::RelativeSemiTones, 0, {-48, 48}},
    {"vibratoDepth", "Vibrato Depth", 0, 24, ParameterUnit::RelativeSemiTones, 0, {0, 24}},
    {"vibratoRate", "Vibrato Rate", 0, 600, ParameterUnit::Hertz, 0, {0, 600}},
    {"detuningOffset", "Detuning Offset", -100, 100, ParameterUnit::Cents, 0, {-100, 100}},
};
// This checks the number of rows, not their order; two swapped rows would still compile.
static_assert(std::size(kBankTree) == BankKernel::kStandardParameterCount);

} // namespace

TWBankAudioUnit::TWBankAudioUnit(const platform::ComponentDescription& description, std::uint32_t options)
    : TWPolyphonicAudioUnit(description, options) {}

TWBankAudioUnit::~TWBankAudioUnit() = default;

// Finds nothing until createBank has set own_. The pointer leads into the caller's rows, not into
// a copy.
const TWBankOwnParameter* TWBankAudioUnit::ownParameter(std::uint64_t address) const {
    for (const auto& p : own_) {
        if (p.address == address) return &p;
    }
    return nullptr;
}

float TWBankAudioUnit::property(std::uint64_t address) const {
    return address < properties_.size() ? properties_[address].load(std::memory_order_relaxed) : 0.0f;
}

// A standard address takes its range from the table, any other from the bank's own rows, and an
// address in neither is ignored. setPitchBend(60) therefore keeps 48. Own addresses must stay
// below the size of properties_, 8 + 3 = 11, because the store does not check it.
void TWBankAudioUnit::setProperty(std::uint64_t address, float value) {
    float clamped;
    if (BankKernel::isStandardAddress(address)) {
        clamped = kBankTree[address].setterRange.clamp(value);
    } else if (const TWBankOwnParameter* own = ownParameter(address)) {
        clamped = own->clamp.clamp(value);
    } else {
        return;
    }
    properties_[address].store(clamped, std::memory_order_relaxed);
    // Without a kernel the value is still kept for the getter.
    if (kernelPtr()) kernelPtr()->setParameterImmediately(address, clamped);
}

// The number is tested here as well, so that no frequency is asked for a note outside the bank.
void TWBankAudioUnit::startNote(std::uint8_t note, std::uint8_t velocity) {
    if (note >= BankKernel::kNoteCount) return;
    startNote(note, velocity, BankKernel::equalTemperedFrequency(note));
}

void TWBankAudioUnit::startNote(std::uint8_t note, std::uint8_t velocity, float frequency) {
    if (note >= BankKernel::kNoteCount || !kernelPtr()) return;
    kernelPtr()->startNote(note, velocity, frequency);
}

void TWBankAudioUnit::stopNote(std::uint8_t note) {
    if (note >= BankKernel::kNoteCount || !kernelPtr()) return;
    kernelPtr()->stopNote(note);
}

std::vector<std::shared_ptr<platform::Parameter>> TWBankAudioUnit::standardParameters() {
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    for (std::uint64_t address = 0; address < BankKernel::kStandardParameterCount; ++address) {
        const BankTreeParameter& p = kBankTree[address];
        auto parameter =
            tw::parameterWithIdentifier(p.identifier, p.name, address, p.minimum, p.maximum, p.unit, p.flags);
        parameter->setValue(BankKernel::initialValue(address));
        // Read back from the parameter, so the kernel starts from what the tree holds, then fitted
        // to the kernel's range: the pitch bend spans ±48 in the tree but ±24 here.
        if (kernelPtr()) kernelPtr()->setParameter(address, BankKernel::range(address).clamp(parameter->value()));
        // The reference is copied before the next line moves the pointer away; tree and accessor
        // share one object.
        auParameters_[address] = parameter;
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

void TWBankAudioUnit::createBank(TWBankDSPKernel& kernel, std::span<const TWBankOwnParameter> own) {
    initKernel(kernel);

    // Only the span is kept, so the rows must outlive the unit; the members pass constant arrays
    // of static duration or an empty span.
    own_ = own;
    std::vector<std::shared_ptr<platform::Parameter>> ownParameters;
    for (const TWBankOwnParameter& p : own) {
        auto parameter = tw::parameterWithIdentifier(p.identifier, p.name, p.address, p.treeMinimum, p.treeMaximum,
                                                     ParameterUnit::Generic);
        parameter->setValue(p.initial);
        kernel.setParameter(p.address, p.clamp.clamp(parameter->value()));
        ownParameters.push_back(std::move(parameter));
    }
    // standardParameters reaches the kernel through kernelPtr(), so the kernel has to be
    // registered before it is called.
    setPolyphonicKernel(&kernel);

    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    for (auto& parameter : standardParameters()) children.push_back(std::move(parameter));
    for (auto& parameter : ownParameters) children.push_back(std::move(parameter));
    installTree(std::move(children));
}

platform::InternalRenderBlock TWBankAudioUnit::internalRenderBlock() const {
    // The lambda holds plain pointers to the bus and the kernel, so it must not be run after the
    // unit is gone.
    return [bus = &outputBusBuffer(), kernel = kernelPtr()](
               platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        // The notes add into the buffers, so these must start at zero; with no kernel the cycle is
        // plain silence.
        bus->prepareOutputBufferList(output, frameCount, true);
        if (kernel) {
            kernel->setBuffer(&output);
            kernel->processWithEvents(&timestamp, frameCount, events);
        }
        return platform::AudioUnitStatus::NoErr;
    };
}

// MARK: - Members

namespace {

constexpr TWBankOwnParameter kPulseWidthRows[] = {{"pulseWidth", "Pulse Width",
                                                   TWPWMOscillatorBankDSPKernel::pulseWidthAddress, 0, 1, 0.5f,
                                                   TWPWMOscillatorBankDSPKernel::pulseWidthRange}};
// The note divides the index by 3, so the tree's top value of 1 gives a morph position of 1/3.
constexpr TWBankOwnParameter kIndexRows[] = {{"index", "Index", TWMorphingOscillatorBankDSPKernel::indexAddress, 0, 1,
                                              0, TWMorphingOscillatorBankDSPKernel::indexRange}};
// Three rows fill kMaximumOwnCount; a fourth would need that constant raised, since it sizes
// properties_.
constexpr TWBankOwnParameter kFMRows[] = {
    {"carrierMultiplier", "Carrier Multiplier", TWFMOscillatorBankDSPKernel::carrierMultiplierAddress, 0, 1000, 1,
     TWFMOscillatorBankDSPKernel::fmRange},
    {"modulatingMultiplier", "Modulating Multiplier", TWFMOscillatorBankDSPKernel::modulatingMultiplierAddress, 0, 1000,
     1, TWFMOscillatorBankDSPKernel::fmRange},
    {"modulationIndex", "Modulation Index", TWFMOscillatorBankDSPKernel::modulationIndexAddress, 0, 1000, 1,
     TWFMOscillatorBankDSPKernel::fmRange}};
constexpr TWBankOwnParameter kPhaseDistortionRows[] = {
    {"phaseDistortion", "Phase Distortion", TWPhaseDistortionOscillatorBankDSPKernel::phaseDistortionAddress, 0, 1, 0,
     TWPhaseDistortionOscillatorBankDSPKernel::phaseDistortionRange}};

} // namespace

void TWPWMOscillatorBankAudioUnit::createParameters() { createBank(kernel_, kPulseWidthRows); }
void TWMorphingOscillatorBankAudioUnit::createParameters() { createBank(kernel_, kIndexRows); }
void TWFMOscillatorBankAudioUnit::createParameters() { createBank(kernel_, kFMRows); }
void TWPhaseDistortionOscillatorBankAudioUnit::createParameters() { createBank(kernel_, kPhaseDistortionRows); }
