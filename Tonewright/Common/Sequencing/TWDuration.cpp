/*
 * Converts between beats, samples and seconds, and formats durations and time signatures. Beats
 * are the only stored length: the factories and setSamples turn their input into beats, and
 * samples() derives a count from beats, tempo and rate. seconds() and minutes() go through
 * samples(), so they are exact only to a whole sample.
 */
#include "Tonewright/Common/Sequencing/TWDuration.hpp"

#include <cmath>
#include <limits>

#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

TWDuration::TWDuration(double beatCount, double beatsPerMinute)
    : beats(beatCount), sampleRate(TWSettings::sampleRate()), tempo(beatsPerMinute) {}

TWDuration TWDuration::fromSamples(std::int64_t samples, double rate, double beatsPerMinute) {
    TWDuration duration;
    duration.sampleRate = rate;
    duration.tempo = beatsPerMinute;
    // 22050 samples at 44100 Hz and 120 BPM are 0.5 s, which gives 0.5 * 120 / 60 = 1 beat.
    duration.beats = static_cast<double>(samples) / rate * beatsPerMinute / 60;
    return duration;
}

TWDuration TWDuration::fromSeconds(double seconds, double rate, double beatsPerMinute) {
    TWDuration duration;
    duration.sampleRate = rate;
    duration.tempo = beatsPerMinute;
    // 2 seconds at 90 BPM give 2 / 60 * 90 = 3 beats; the rate is stored but does not affect the
    // beats.
    duration.beats = seconds / 60 * beatsPerMinute;
    return duration;
}

std::int64_t TWDuration::samples() const {
    const double x = sampleRate * (beats / tempo * 60);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Casting a double outside the integer's range is undefined, so the range is checked first.
    // NaN fails both comparisons and ends at the largest integer below.
    if (x < limit && x > -limit) return static_cast<std::int64_t>(x);
    TWLog("Warning: Samples exceeds the maximum number.");
    return x <= -limit ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

void TWDuration::setSamples(std::int64_t samples) { beats = tempo * (static_cast<double>(samples) / sampleRate / 60); }

// Whole samples only: 0.00001 beats at 60 BPM and 44100 Hz are 0.441 samples, cut to 0, so this
// reads 0 s.
double TWDuration::seconds() const { return static_cast<double>(samples()) / sampleRate; }

double TWDuration::minutes() const { return static_cast<double>(samples()) / sampleRate / 60; }

std::string TWDuration::description() const {
    return std::to_string(samples()) + " samples at " + platform::numberText(sampleRate) + " = " +
           platform::numberText(beats) + " Beats at " + platform::numberText(tempo) +
           " BPM = " + platform::numberText(seconds()) + "s";
}

TWDuration operator%(TWDuration a, const TWDuration& b) {
    // 5 beats % 4 gives 1 and -1 % 4 gives -1; a zero right side gives NaN. Tempo and rate stay
    // those of the left side.
    a.beats = std::fmod(a.beats, b.beats);
    return a;
}

TWDuration ceil(const TWDuration& duration) {
    TWDuration result = duration;
    result.beats = std::ceil(duration.beats);
    return result;
}

std::optional<TWTimeSignature::TimeSignatureBottomValue> TWTimeSignature::bottomValueFromRawValue(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<TimeSignatureBottomValue>(raw);
}

std::pair<std::uint8_t, int> TWTimeSignature::readableTimeSignature() const {
    // The raw value is the shift: eight is stored as 3, and 1 << 3 = 8.
    return {topValue, 1 << static_cast<int>(bottomValue)};
}

std::string TWTimeSignature::description() const {
    return std::to_string(topValue) + "/" + std::to_string(readableTimeSignature().second);
}
