#include "Kestrix/Audio/InstrumentParameter.hpp"

#include <optional>

#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

/// The largest value of a parameter that holds a plain index, or none for a normalised one: a
/// sound identifier or a pad type up to 10000, a position in the LFO destination list up to its
/// last entry.
std::optional<float> indexMaximum(BaseParameter parameter) {
    switch (parameter.value()) {
    case BaseParameter::layer1Sound:
    case BaseParameter::layer2Sound:
    case BaseParameter::pad1Destination:
    case BaseParameter::pad2Destination:
        return 10000.0f;
    case BaseParameter::lfo1Dest1Param:
    case BaseParameter::lfo1Dest2Param:
    case BaseParameter::lfo2Dest1Param:
    case BaseParameter::lfo2Dest2Param:
    case BaseParameter::lfo3Dest1Param:
    case BaseParameter::lfo3Dest2Param:
        return static_cast<float>(HalvorInstrument::lfoDestinationCount - 1);
    default:
        return std::nullopt;
    }
}

constexpr std::uint32_t kParameterFlags = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable |
                                          platform::ParameterFlag::CanRamp;

} // namespace

InstrumentParameter::InstrumentParameter(BaseParameter baseParameter)
    : InstrumentParameter(baseParameter, baseParameter.defaultValue()) {}

InstrumentParameter::InstrumentParameter(BaseParameter baseParameter, float value)
    : baseParameter_(baseParameter), identifier_(std::string(identifierPrefix) + std::string(baseParameter.key())) {
    publishControllers({});
    makeParameter(value);
}

InstrumentParameter::~InstrumentParameter() { delete controllers_.load(std::memory_order_acquire); }

void InstrumentParameter::makeParameter(float value) {
    const std::optional<float> maximum = indexMaximum(baseParameter_);
    auto parameter = tw::parameterWithIdentifier(identifier_, std::string(baseParameter_.displayName()),
                                                 baseParameter_.address(), 0.0f, maximum.value_or(1.0f),
                                                 maximum ? platform::ParameterUnit::Indexed
                                                         : platform::ParameterUnit::Generic,
                                                 kParameterFlags);
    parameter->setValue(value);
    param_ = std::move(parameter);
}

std::vector<std::uint8_t> InstrumentParameter::midiControllers() const {
    const ControllerReader reader(*this);
    return reader.list().numbers;
}

void InstrumentParameter::setMidiControllers(std::vector<std::uint8_t> controllers) {
    const std::lock_guard lock(controllersWriter_);
    publishControllers(std::move(controllers));
}

void InstrumentParameter::addMidiController(std::uint8_t controller) {
    const std::lock_guard lock(controllersWriter_);
    // Writers are serialised, so the current list cannot change under this copy.
    std::vector<std::uint8_t> controllers = controllers_.load(std::memory_order_acquire)->numbers;
    controllers.push_back(controller);
    publishControllers(std::move(controllers));
}

void InstrumentParameter::removeAllMidiControllers() {
    const std::lock_guard lock(controllersWriter_);
    publishControllers({});
}

bool InstrumentParameter::hasMidiController(std::uint8_t controller) const noexcept {
    const ControllerReader reader(*this);
    return (reader.list().bits[controller >> 6] >> (controller & 63)) & 1U;
}

void InstrumentParameter::publishControllers(std::vector<std::uint8_t> controllers) {
    auto next = std::make_unique<ControllerList>();
    for (const std::uint8_t controller : controllers) next->bits[controller >> 6] |= std::uint64_t{1} << (controller & 63);
    next->numbers = std::move(controllers);
    const ControllerList* previous = controllers_.exchange(next.release(), std::memory_order_seq_cst);
    if (previous != nullptr) retiredControllers_.emplace_back(previous);
    // A reader that took a replaced list counted itself in before the exchange above, so with
    // no reader counted now no replaced list is held.
    if (controllerReaders_.load(std::memory_order_seq_cst) == 0) retiredControllers_.clear();
}
