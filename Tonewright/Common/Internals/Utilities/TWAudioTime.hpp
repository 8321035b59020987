#pragma once
// Arithmetic on audio times: moving a time by seconds, host ticks to seconds, completing a time
// that has one clock from an anchor that has both, and the interval between two times.
//
// Host ticks convert at the tick length, the host timebase (numerator / denominator) times 1e-9
// seconds, read once and kept. Results at the clocks' limits saturate (a host time stays within
// 0 … 2^64 − 1, a sample time within the signed 64-bit range); a NaN amount of seconds leaves
// the time as it was. Every operation may run on any thread.

#include <concepts>
#include <cstdint>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"

namespace tw {

/// Seconds per host tick, computed at first use and kept.
double audioTimeTickLength();
/// Computes the kept tick length again from the current timebase (for tests that change it).
void recomputeAudioTimeTickLength();

/// A time holding only the current host time.
platform::AudioTime audioTimeNow();
/// Seconds from `hostTime` to the time's host time (negative when `hostTime` is later); 0
/// when the time has no valid host time.
double toSeconds(const platform::AudioTime& time, std::uint64_t hostTime);
/// The time moved by `seconds` on each clock it has; the time itself without clocks or for NaN.
platform::AudioTime offset(const platform::AudioTime& time, double seconds);
/// A time with both clocks from one with only the host time, or only the sample time at the
/// anchor's rate, and an anchor with both; any other pair gives the time unchanged.
platform::AudioTime extrapolateTimeShimmed(const platform::AudioTime& time, const platform::AudioTime& anchor);
/// Seconds from `other` to `time` on the host clock when both have it, else on the sample clock
/// (at `time`'s rate); none without a common clock.
std::optional<double> timeIntervalSince(const platform::AudioTime& time, const platform::AudioTime& other);
/// A host-only time `seconds` after `hostTime`, at the timebase read now.
platform::AudioTime secondsToAudioTime(std::uint64_t hostTime, double seconds);

} // namespace tw

namespace platform {

inline AudioTime operator+(const AudioTime& time, double seconds) { return tw::offset(time, seconds); }
inline AudioTime operator-(const AudioTime& time, double seconds) { return tw::offset(time, -seconds); }
template <std::integral Seconds>
AudioTime operator+(const AudioTime& time, Seconds seconds) {
    return tw::offset(time, static_cast<double>(seconds));
}
template <std::integral Seconds>
AudioTime operator-(const AudioTime& time, Seconds seconds) {
    return tw::offset(time, -static_cast<double>(seconds));
}

} // namespace platform
