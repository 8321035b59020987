#pragma once
// The settings of the instrument's three software LFOs, the LFO run modes and the musical note
// lengths of LFO rates.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

/// One object, owned by the instrument; the LFO parameters' apply steps write it and the LFO
/// evaluation reads it, on the render thread too: the fields are atomics.
class LFOData {
public:
    std::atomic<bool> isLFO1Enabled{false};
    std::atomic<float> lfo1RateKnobPosition{0};
    std::atomic<float> lfo1Rate{0};
    std::atomic<double> lfo1Amount{0.5};
    std::atomic<int> lfo1Waveform{0};
    std::atomic<bool> isLFO2Enabled{false};
    std::atomic<float> lfo2RateKnobPosition{0};
    std::atomic<float> lfo2Rate{0};
    std::atomic<double> lfo2Amount{0.5};
    std::atomic<int> lfo2Waveform{0};
    std::atomic<bool> isLFO3Enabled{false};
    std::atomic<float> lfo3RateKnobPosition{0};
    std::atomic<float> lfo3Rate{0};
    std::atomic<double> lfo3Amount{0.5};
    std::atomic<int> lfo3Waveform{0};
};

class LFOMode {
public:
    enum Value : int { Loop = 0, Retrigger = 1, Oneshot = 2, ArpShot = 3 };
    static constexpr int caseCount = 4;

    constexpr LFOMode(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…3.
    static constexpr std::optional<LFOMode> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return LFOMode(static_cast<Value>(rawValue));
    }
    static constexpr std::array<LFOMode, caseCount> allCases() { return {Loop, Retrigger, Oneshot, ArpShot}; }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(LFOMode, LFOMode) = default;

private:
    Value value_;
};

/// Musical note lengths, from eight bars to a sixty-fourth note.
class Rate {
public:
    enum Value : int {
        eightBars = 0, fourBars = 1, threeBars = 2, twoBars = 3, bar = 4, half = 5, halfTriplet = 6,
        quarter = 7, quarterTriplet = 8, eighth = 9, eighthTriplet = 10, sixteenth = 11,
        sixteenthTriplet = 12, thirtySecondth = 13, sixtyFourth = 14,
    };
    static constexpr int caseCount = 15;

    constexpr Rate(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…14.
    static constexpr std::optional<Rate> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return Rate(static_cast<Value>(rawValue));
    }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    /// "8 bars" … "1/64 note".
    std::string_view description() const;

    friend constexpr bool operator==(Rate, Rate) = default;

private:
    Value value_;
};
