#pragma once
// Musical lengths in beats that carry the tempo and sample rate needed to turn them into
// samples and seconds, and time signatures.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

/// A length in beats at a tempo (beats per minute) and a sample rate. Comparison looks at the
/// beats alone.
struct TWDuration {
    double beats = 0;
    double sampleRate = 44100;
    double tempo = 60;

    TWDuration() = default;
    /// The sample rate is the framework's current one.
    explicit TWDuration(double beats, double tempo = 60);
    static TWDuration fromSamples(std::int64_t samples, double sampleRate, double tempo = 60);
    static TWDuration fromSeconds(double seconds, double sampleRate, double tempo = 60);

    double musicTimeStamp() const { return beats; }
    /// sampleRate × (beats / tempo × 60), truncated toward zero. A result at or beyond ±2^63, or
    /// not a number (tempo 0), logs "Warning: Samples exceeds the maximum number." and gives the
    /// largest integer (the smallest at or below −2^63).
    std::int64_t samples() const;
    /// beats = tempo × (samples / sampleRate / 60).
    void setSamples(std::int64_t samples);
    double seconds() const;
    double minutes() const;
    /// "44100 samples at 44100.0 = 1.0 Beats at 60.0 BPM = 1.0s".
    std::string description() const;

    TWDuration& operator+=(const TWDuration& other) {
        beats += other.beats;
        return *this;
    }
    TWDuration& operator-=(const TWDuration& other) {
        beats -= other.beats;
        return *this;
    }
    friend TWDuration operator+(TWDuration a, const TWDuration& b) { return a += b; }
    friend TWDuration operator-(TWDuration a, const TWDuration& b) { return a -= b; }
    /// The remainder of the beats; its sign follows the left side.
    friend TWDuration operator%(TWDuration a, const TWDuration& b);
    friend bool operator==(const TWDuration& a, const TWDuration& b) { return a.beats == b.beats; }
    friend bool operator<(const TWDuration& a, const TWDuration& b) { return a.beats < b.beats; }
    friend bool operator>(const TWDuration& a, const TWDuration& b) { return b < a; }
    friend bool operator<=(const TWDuration& a, const TWDuration& b) { return !(b < a); }
    friend bool operator>=(const TWDuration& a, const TWDuration& b) { return !(a < b); }
};

/// The duration with its beats rounded up to a whole number.
TWDuration ceil(const TWDuration& duration);

/// A time signature: beats per bar over a power-of-two note value.
struct TWTimeSignature {
    /// The raw value is the denominator's power of two.
    enum class TimeSignatureBottomValue : std::uint8_t { two = 1, four = 2, eight = 3, sixteen = 4 };
    /// None for raw values 0 and 5 … 255.
    static std::optional<TimeSignatureBottomValue> bottomValueFromRawValue(std::uint8_t rawValue);

    std::uint8_t topValue = 4;
    TimeSignatureBottomValue bottomValue = TimeSignatureBottomValue::four;

    /// (7, 8) for 7/8.
    std::pair<std::uint8_t, int> readableTimeSignature() const;
    /// "7/8".
    std::string description() const;
    friend bool operator==(const TWTimeSignature&, const TWTimeSignature&) = default;
};
