#pragma once
// The layers' oscillator wave shapes and filter types, and the record of one MIDI source.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Kestrix/Audio/BaseParameter.hpp"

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

    static constexpr std::array<PadType, caseCount> allCases() {
        return {arp, delay, filter, fmDrop, lfo1, lfo2, lfo3, reverb, ringMod, oscPan, tremolo, unison, vibrato};
    }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    /// The short name shown on the pad picker.
    constexpr std::string_view displayName() const { return kNames[value_]; }
    /// (x-axis title, y-axis title), in the capitalisation stored; callers upper-case them.
    constexpr std::pair<std::string_view, std::string_view> axisTitles() const {
        return {kXTitles[value_], kYTitles[value_]};
    }
    /// The parameters the pad's x and y axes drive.
    constexpr std::pair<BaseParameter, BaseParameter> axisParameters() const {
        return {*BaseParameter::fromRawValue(kXParameters[value_]), *BaseParameter::fromRawValue(kYParameters[value_])};
    }

    /// The following case (after vibrato: arp); one step further when that case is `other`.
    constexpr PadType next(std::optional<PadType> other = std::nullopt) const { return stepped(1, other); }
    /// The preceding case (before arp: vibrato); one step further when that case is `other`.
    constexpr PadType previous(std::optional<PadType> other = std::nullopt) const { return stepped(-1, other); }

    /// Raw values of the x and y parameters, one per case in raw-value order.
    static constexpr std::array<std::uint8_t, caseCount> kXParameters = {127, 21, 7, 50, 80, 84, 88, 14, 46, 69, 92, 54, 94};
    static constexpr std::array<std::uint8_t, caseCount> kYParameters = {59, 22, 8, 49, 81, 85, 89, 12, 47, 70, 91, 53, 93};

    friend constexpr bool operator==(PadType, PadType) = default;

private:
    static constexpr std::array<std::string_view, caseCount> kNames = {
        "Arp", "Delay", "Filter", "FM Drop", "LFO 1", "LFO 2", "LFO 3", "Reverb", "Ring Mod", "Osc Pan", "Tremolo", "Unison",
        "Vibrato"};
    static constexpr std::array<std::string_view, caseCount> kXTitles = {
        "ARP GATE",   "DELAY TAPS", "FILTER CUTOFF", "FM Pitch",     "LFO 1 RATE",    "LFO 2 RATE",   "LFO 3 RATE",
        "VERB MIX",   "RINGMOD DROID", "OSC 1 PAN",  "Tremolo Rate", "Unison Stereo", "Vibrato Rate"};
    static constexpr std::array<std::string_view, caseCount> kYTitles = {
        "ARP INTERVAL", "DELAY MIX",   "FILTER REZ",  "FM Time",       "LFO 1 AMT",     "LFO 2 AMT",    "LFO 3 AMT",
        "VERB SIZE",    "RINGMOD MIX", "OSC 2 PAN",   "Tremolo Depth", "Unison Detune", "Vibrato Depth"};

    constexpr PadType stepped(int direction, std::optional<PadType> other) const {
        const PadType candidate(static_cast<Value>((value_ + direction + caseCount) % caseCount));
        if (!other || *other != candidate) return candidate;
        return PadType(static_cast<Value>((value_ + 2 * direction + 2 * caseCount) % caseCount));
    }

    Value value_;
};

template <>
struct std::hash<PadType> {
    std::size_t operator()(PadType type) const noexcept { return std::hash<int>{}(type.rawValue()); }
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
