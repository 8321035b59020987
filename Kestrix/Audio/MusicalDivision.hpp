#pragma once
// The 17 note divisions that select step lengths and tempo-synced rates.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

class MusicalDivision {
public:
    enum Value : int {
        sixtyFourth = 0, sixtyFourthDotted = 1, thirtySecond = 2, thirtySecondDotted = 3,
        sixteenth = 4, sixteenthDotted = 5, eighth = 6, eighthDotted = 7,
        quarter = 8, quarterDotted = 9, half = 10, halfDotted = 11,
        oneBar = 12, twoBar = 13, threeBar = 14, fourBar = 15, eightBar = 16,
    };
    static constexpr int caseCount = 17;

    constexpr MusicalDivision(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…16.
    static constexpr std::optional<MusicalDivision> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return MusicalDivision(static_cast<Value>(rawValue));
    }
    /// Every case in raw-value order.
    static constexpr std::array<MusicalDivision, caseCount> allCases() {
        return {sixtyFourth, sixtyFourthDotted, thirtySecond, thirtySecondDotted, sixteenth,
            sixteenthDotted, eighth, eighthDotted, quarter, quarterDotted, half, halfDotted,
            oneBar, twoBar, threeBar, fourBar, eightBar};
    }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    /// "1/64", "1/64 D" … "8 Bars".
    std::string_view description() const;
    /// The length in bars of four beats; a dotted case is 1.5 × the plain case before it.
    double multiplier() const;
    /// The length of one sequencer step in beats: 4 × multiplier().
    double stepLength() const { return 4 * multiplier(); }

    friend constexpr bool operator==(MusicalDivision, MusicalDivision) = default;

private:
    Value value_;
};
