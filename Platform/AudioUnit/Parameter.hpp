#pragma once
// Audio-unit parameters: address, identifier, name, range, unit, flags and value strings.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using AUParameterAddress = std::uint64_t;
using AUValue = float;

/// Parameter units, with the audio-unit interface's numeric values.
enum class ParameterUnit : std::uint32_t {
    Generic = 0, Indexed = 1, Boolean = 2, Percent = 3, Seconds = 4, SampleFrames = 5, Phase = 6,
    Rate = 7, Hertz = 8, Cents = 9, RelativeSemiTones = 10, MIDINoteNumber = 11, MIDIController = 12,
    Decibels = 13, LinearGain = 14, Degrees = 15, EqualPowerCrossfade = 16, MixerFaderCurve1 = 17,
    Pan = 18, Meters = 19, AbsoluteCents = 20, Octaves = 21, BPM = 22, Beats = 23, Milliseconds = 24,
    Ratio = 25, CustomUnit = 26,
};

/// Parameter option bits.
namespace ParameterFlag {
inline constexpr std::uint32_t ValuesHaveStrings = 1u << 21;
inline constexpr std::uint32_t DisplayLogarithmic = 1u << 22;
inline constexpr std::uint32_t IsHighResolution = 1u << 23;
inline constexpr std::uint32_t NonRealTime = 1u << 24;
inline constexpr std::uint32_t CanRamp = 1u << 25;
inline constexpr std::uint32_t ExpertMode = 1u << 26;
inline constexpr std::uint32_t IsReadable = 1u << 30;
inline constexpr std::uint32_t IsWritable = 1u << 31;
} // namespace ParameterFlag

class Parameter {
public:
    Parameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue minValue,
              AUValue maxValue, ParameterUnit unit, std::optional<std::string> unitName, std::uint32_t flags,
              std::vector<std::string> valueStrings, std::vector<AUParameterAddress> dependentParameters);

    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return minValue_; }
    AUValue maxValue() const { return maxValue_; }
    ParameterUnit unit() const { return unit_; }
    const std::optional<std::string>& unitName() const { return unitName_; }
    std::uint32_t flags() const { return flags_; }
    const std::vector<std::string>& valueStrings() const { return valueStrings_; }
    const std::vector<AUParameterAddress>& dependentParameters() const { return dependentParameters_; }

    AUValue value() const { return value_.load(std::memory_order_relaxed); }
    void setValue(AUValue value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::string identifier_;
    std::string displayName_;
    AUParameterAddress address_;
    AUValue minValue_;
    AUValue maxValue_;
    ParameterUnit unit_;
    std::optional<std::string> unitName_;
    std::uint32_t flags_;
    std::vector<std::string> valueStrings_;
    std::vector<AUParameterAddress> dependentParameters_;
    std::atomic<AUValue> value_{0};
};

class ParameterTree {
public:
    /// The tree's parameter factory.
    static std::shared_ptr<Parameter> createParameter(std::string identifier, std::string name,
                                                      AUParameterAddress address, AUValue min, AUValue max,
                                                      ParameterUnit unit, std::optional<std::string> unitName,
                                                      std::uint32_t flags, std::vector<std::string> valueStrings,
                                                      std::vector<AUParameterAddress> dependentParameters);
};

} // namespace platform
