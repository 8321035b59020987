#include "Kestrix/Audio/InstrumentParameter.hpp"

#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

/// The four parameters that hold a plain index (a sound identifier or a pad type).
bool isIndexed(BaseParameter parameter) {
    switch (parameter.value()) {
    case BaseParameter::layer1Sound:
    case BaseParameter::layer2Sound:
    case BaseParameter::pad1Destination:
    case BaseParameter::pad2Destination:
        return true;
    default:
        return false;
    }
}

constexpr std::uint32_t kParameterFlags = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable |
                                          platform::ParameterFlag::CanRamp;

} // namespace

InstrumentParameter::InstrumentParameter(BaseParameter baseParameter)
    : InstrumentParameter(baseParameter, baseParameter.defaultValue()) {}

InstrumentParameter::InstrumentParameter(BaseParameter baseParameter, float value)
    : baseParameter_(baseParameter), identifier_(std::string(identifierPrefix) + std::string(baseParameter.key())) {
    makeParameter(value);
}

InstrumentParameter::~InstrumentParameter() = default;

void InstrumentParameter::makeParameter(float value) {
    const bool indexed = isIndexed(baseParameter_);
    auto parameter = tw::parameterWithIdentifier(identifier_, std::string(baseParameter_.displayName()),
                                                 baseParameter_.address(), 0.0f, indexed ? 10000.0f : 1.0f,
                                                 indexed ? platform::ParameterUnit::Indexed
                                                         : platform::ParameterUnit::Generic,
                                                 kParameterFlags);
    parameter->setValue(value);
    param_ = std::move(parameter);
}

std::vector<std::uint8_t> InstrumentParameter::midiControllers() const {
    const std::lock_guard lock(controllersMutex_);
    return midiControllers_;
}

void InstrumentParameter::setMidiControllers(std::vector<std::uint8_t> controllers) {
    const std::lock_guard lock(controllersMutex_);
    midiControllers_ = std::move(controllers);
    storeControllerBits(midiControllers_);
}

void InstrumentParameter::addMidiController(std::uint8_t controller) {
    const std::lock_guard lock(controllersMutex_);
    midiControllers_.push_back(controller);
    storeControllerBits(midiControllers_);
}

void InstrumentParameter::removeAllMidiControllers() {
    const std::lock_guard lock(controllersMutex_);
    midiControllers_.clear();
    storeControllerBits(midiControllers_);
}

bool InstrumentParameter::hasMidiController(std::uint8_t controller) const noexcept {
    const std::uint64_t bits = controllerBits_[controller >> 6].load(std::memory_order_acquire);
    return (bits >> (controller & 63)) & 1U;
}

void InstrumentParameter::storeControllerBits(const std::vector<std::uint8_t>& controllers) {
    std::array<std::uint64_t, 4> bits{};
    for (const std::uint8_t controller : controllers) bits[controller >> 6] |= std::uint64_t{1} << (controller & 63);
    for (std::size_t i = 0; i < bits.size(); ++i) controllerBits_[i].store(bits[i], std::memory_order_release);
}
