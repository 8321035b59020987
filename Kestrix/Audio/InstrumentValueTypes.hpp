#pragma once
// The layers' oscillator wave shapes and filter types, and the record of one MIDI source.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class OSCWaveforms {
public:
    enum Value : int { sine = 0, triangle = 1, square = 2, saw = 3, pwm = 4 };
    static constexpr int caseCount = 5;

    constexpr OSCWaveforms(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…4.
    static constexpr std::optional<OSCWaveforms> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return OSCWaveforms(static_cast<Value>(rawValue));
    }
    static constexpr std::array<OSCWaveforms, caseCount> allCases() { return {sine, triangle, square, saw, pwm}; }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(OSCWaveforms, OSCWaveforms) = default;

private:
    Value value_;
};

class FilterWaveforms {
public:
    enum Value : int { lowpass = 0, highpass = 1, bandpass = 2 };
    static constexpr int caseCount = 3;

    constexpr FilterWaveforms(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…2.
    static constexpr std::optional<FilterWaveforms> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return FilterWaveforms(static_cast<Value>(rawValue));
    }
    static constexpr std::array<FilterWaveforms, caseCount> allCases() { return {lowpass, highpass, bandpass}; }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(FilterWaveforms, FilterWaveforms) = default;

private:
    Value value_;
};

template <>
struct std::hash<OSCWaveforms> {
    std::size_t operator()(OSCWaveforms shape) const noexcept { return std::hash<int>{}(shape.rawValue()); }
};

template <>
struct std::hash<FilterWaveforms> {
    std::size_t operator()(FilterWaveforms type) const noexcept { return std::hash<int>{}(type.rawValue()); }
};

/// What a touch pad drives.
class PadType {
public:
    enum Value : int {
        arp = 0, delay = 1, filter = 2, fmDrop = 3, lfo1 = 4, lfo2 = 5, lfo3 = 6, reverb = 7, ringMod = 8,
        oscPan = 9, tremolo = 10, unison = 11, vibrato = 12,
    };
    static constexpr int caseCount = 13;

    constexpr PadType(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…12.
    static constexpr std::optional<PadType> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return PadType(static_cast<Value>(rawValue));
    }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(PadType, PadType) = default;

private:
    Value value_;
};

/// One MIDI source in the list of inputs; shared by reference (hold it in a std::shared_ptr).
class MIDIInput {
public:
    MIDIInput(std::string sourceName, bool open) : name(std::move(sourceName)), isOpen(open) {}
    MIDIInput(const MIDIInput&) = delete;
    MIDIInput& operator=(const MIDIInput&) = delete;

    /// The source's name as the MIDI services report it.
    std::string name;
    /// Whether the instrument listens to this source.
    bool isOpen;
};
