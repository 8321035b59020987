#pragma once
// One adjustable value of the instrument as the app sees it: its BaseParameter, the platform
// parameter the conductor's tree publishes (whose value is the current value), the MIDI
// controllers learned for it and an optional default override.
//
// Threads: `param`, the identifier and the base parameter are fixed once constructed and read
// from any thread. The learned controllers are changed by MIDI learn (main thread) while the MIDI
// queue and the render thread test them: they live in atomic bit sets beside an ordered list.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"

namespace platform {
class Parameter;
} // namespace platform

class InstrumentParameter {
public:
    static constexpr const char* identifierPrefix = "zindle";

    /// Made with the parameter's default value.
    explicit InstrumentParameter(BaseParameter baseParameter);
    /// Made with `value` (not clamped).
    InstrumentParameter(BaseParameter baseParameter, float value);
    ~InstrumentParameter();
    InstrumentParameter(const InstrumentParameter&) = delete;
    InstrumentParameter& operator=(const InstrumentParameter&) = delete;

    BaseParameter baseParameter() const { return baseParameter_; }
    /// "zindle" followed by the base parameter's key.
    const std::string& identifier() const { return identifier_; }
    /// The platform parameter: maximum 10000 and unit indexed at addresses 5, 6, 185 and 186,
    /// else maximum 1 and unit generic; flags readable, writable, rampable.
    const std::shared_ptr<platform::Parameter>& param() const { return param_; }
    /// Makes a new platform parameter with `value` (not clamped) and replaces the old one.
    /// Construction only: nothing else may hold the old one yet.
    void makeParameter(float value);

    /// The instrument's uid; written once by the conductor before the tree is made.
    const std::string& instrumentID() const { return instrumentID_; }
    void setInstrumentID(std::string uid) { instrumentID_ = std::move(uid); }

    std::optional<float> defaultOverride() const { return defaultOverride_; }
    void setDefaultOverride(std::optional<float> value) { defaultOverride_ = value; }

    /// The learned controller numbers in the order they were learned.
    std::vector<std::uint8_t> midiControllers() const;
    void setMidiControllers(std::vector<std::uint8_t> controllers);
    void addMidiController(std::uint8_t controller);
    void removeAllMidiControllers();
    /// Lock-free; any thread.
    bool hasMidiController(std::uint8_t controller) const noexcept;

private:
    void storeControllerBits(const std::vector<std::uint8_t>& controllers);

    BaseParameter baseParameter_;
    std::string identifier_;
    std::string instrumentID_;
    std::optional<float> defaultOverride_;
    std::shared_ptr<platform::Parameter> param_;
    mutable std::mutex controllersMutex_;
    std::vector<std::uint8_t> midiControllers_;
    std::array<std::atomic<std::uint64_t>, 4> controllerBits_{};
};
