#pragma once
// The two enumerations of the MIDI settings: the velocity curve and the mod wheel's target.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class VelocityTaper {
public:
    enum Value : int { soft = 0, normal = 1, hard = 2 };
    static constexpr int caseCount = 3;

    constexpr VelocityTaper(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…2.
    static constexpr std::optional<VelocityTaper> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return VelocityTaper(static_cast<Value>(rawValue));
    }
    static constexpr std::array<VelocityTaper, caseCount> allCases() { return {soft, normal, hard}; }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    /// The velocity curve's exponent: 0.4, 1.0 or 4.0.
    constexpr double exponent() const { return value_ == soft ? 0.4 : value_ == hard ? 4.0 : 1.0; }
    /// The exponent of a stored selection; a selection outside 0…2 counts as normal.
    static constexpr double exponent(std::int64_t selection) {
        return fromRawValue(selection).value_or(VelocityTaper(normal)).exponent();
    }

    friend constexpr bool operator==(VelocityTaper, VelocityTaper) = default;

private:
    Value value_;
};

class ModwheelDestination {
public:
    enum Value : int { vibrato = 0, layerMix = 1, cutoff = 2, tremolo = 3, lfo1rate = 4, lfo1amt = 5, lfo2rate = 6 };
    static constexpr int caseCount = 7;

    constexpr ModwheelDestination(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…6.
    static constexpr std::optional<ModwheelDestination> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return ModwheelDestination(static_cast<Value>(rawValue));
    }
    static constexpr std::array<ModwheelDestination, caseCount> allCases() {
        return {vibrato, layerMix, cutoff, tremolo, lfo1rate, lfo1amt, lfo2rate};
    }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    /// Encoded as its raw value, a JSON number ("2").
    std::string toJSON() const;
    /// Nothing unless the text is one JSON integer 0…6.
    static std::optional<ModwheelDestination> fromJSON(std::string_view json);

    friend constexpr bool operator==(ModwheelDestination, ModwheelDestination) = default;

private:
    Value value_;
};
