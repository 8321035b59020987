/*
 * Converts between seconds, host ticks and sample frames for audio times that may hold either
 * clock, both or neither. Amounts are computed as doubles, then brought back to integers by
 * helpers that stop at a clock's limit instead of wrapping. The kept tick length is the one piece
 * of shared state: offset, extrapolateTimeShimmed and timeIntervalSince read it, while
 * secondsToAudioTime works from the current timebase. After a timebase change the first three
 * follow it once recomputeAudioTimeTickLength has run.
 */
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"

#include <atomic>
#include <cmath>
#include <limits>

namespace tw {

namespace {

using platform::AudioTime;

// The largest 64-bit integers have no exact double, but these powers of two do. They lie one past
// the largest value, so the upper checks must use >= and not >.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

double currentTickLength() {
    return static_cast<double>(platform::HostTime::timebaseNumer()) /
           static_cast<double>(platform::HostTime::timebaseDenom()) * 0.000000001;
}

// The static is initialized once, at the first call, even when several threads arrive together.
// Relaxed loads and stores are enough because the number stands alone and announces no other data.
std::atomic<double>& keptTickLength() {
    static std::atomic<double> length{currentTickLength()};
    return length;
}

/// The host time moved by q ticks, truncated toward zero, held within 0 … 2^64 − 1.
std::uint64_t moveHostTicks(std::uint64_t host, double q) {
    // q must not be NaN: it would fail the range tests and reach a cast with no defined result.
    // Moving 100 by −2.7 gives 98, and moving 5 by −10 gives 0.
    if (q >= 0) {
        if (q >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
        const auto ticks = static_cast<std::uint64_t>(q);
        // Compares with the room left above host, since host + ticks could wrap before it was
        // tested.
        return ticks > std::numeric_limits<std::uint64_t>::max() - host ? std::numeric_limits<std::uint64_t>::max()
                                                                          : host + ticks;
    }
    if (-q >= kTwoTo64) return 0;
    const auto ticks = static_cast<std::uint64_t>(-q);
    return ticks > host ? 0 : host - ticks;
}

/// A double truncated toward zero and held within the signed 64-bit range (NaN: 0).
std::int64_t saturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // A difference overflows only when the signs differ: taking away a negative b passes the top,
    // a positive b the bottom.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

/// a − b as a signed tick count, held within the signed 64-bit range.
std::int64_t signedTicks(std::uint64_t a, std::uint64_t b) {
    if (a >= b) {
        const std::uint64_t d = a - b;
        return d > std::uint64_t{std::numeric_limits<std::int64_t>::max()} ? std::numeric_limits<std::int64_t>::max()
                                                                            : static_cast<std::int64_t>(d);
    }
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping. The
    // lower limit is −(2^63 − 1), the mirror of the upper one, so the negation cannot overflow.
    const std::uint64_t d = b - a;
    return d > std::uint64_t{std::numeric_limits<std::int64_t>::max()} ? -std::numeric_limits<std::int64_t>::max()
                                                                        : -static_cast<std::int64_t>(d);
}

} // namespace

double audioTimeTickLength() { return keptTickLength().load(std::memory_order_relaxed); }

void recomputeAudioTimeTickLength() { keptTickLength().store(currentTickLength(), std::memory_order_relaxed); }

AudioTime audioTimeNow() { return AudioTime::fromHostTime(platform::HostTime::now()); }

double toSeconds(const AudioTime& time, std::uint64_t hostTime) {
    if (!time.isHostTimeValid()) return 0;
    if (hostTime <= time.hostTime()) return platform::HostTime::ticksToSeconds(time.hostTime() - hostTime);
    return -platform::HostTime::ticksToSeconds(hostTime - time.hostTime());
}

AudioTime offset(const AudioTime& time, double seconds) {
    if (std::isnan(seconds)) return time;
    const bool host = time.isHostTimeValid();
    const bool sample = time.isSampleTimeValid();
    // Both moves are lambdas so that a clock's value is read and moved only after that clock was
    // found valid.
    const auto movedHost = [&] { return moveHostTicks(time.hostTime(), seconds / audioTimeTickLength()); };
    const auto movedSample = [&] {
        const double frames = time.sampleRate() * seconds;
        // An infinite number of seconds at a rate of 0 makes frames NaN; the sample time then
        // stays where it was.
        return std::isnan(frames) ? time.sampleTime() : saturatingAdd(time.sampleTime(), saturatingTruncate(frames));
    };
    if (host && sample) return AudioTime::fromHostAndSampleTime(movedHost(), movedSample(), time.sampleRate());
    if (host) return AudioTime::fromHostTime(movedHost());
    if (sample) return AudioTime::fromSampleTime(movedSample(), time.sampleRate());
    return time;
}

AudioTime extrapolateTimeShimmed(const AudioTime& time, const AudioTime& anchor) {
    if (!anchor.isHostTimeValid() || !anchor.isSampleTimeValid()) return time;
    const bool host = time.isHostTimeValid();
    const bool sample = time.isSampleTimeValid();
    if (host && !sample) {
        const double ticks = static_cast<double>(signedTicks(time.hostTime(), anchor.hostTime()));
        // Rounds to the nearest frame. Half a second after an anchor at frame 1000 and 48000 Hz is
        // 24000 frames, so the sample time becomes 25000.
        const double samples = std::round(ticks * audioTimeTickLength() * anchor.sampleRate());
        if (std::isnan(samples)) return time;
        return AudioTime::fromHostAndSampleTime(
            time.hostTime(), saturatingAdd(anchor.sampleTime(), saturatingTruncate(samples)), anchor.sampleRate());
    }
    // Frame counts can be subtracted only when both count at the same rate, hence the exact
    // comparison.
    if (sample && !host && time.sampleRate() == anchor.sampleRate()) {
        const double frames = static_cast<double>(saturatingSubtract(time.sampleTime(), anchor.sampleTime()));
        const double q = frames / anchor.sampleRate() / audioTimeTickLength();
        // Zero frames at a rate of 0 end up here as NaN, which moveHostTicks cannot take.
        if (std::isnan(q)) return time;
        return AudioTime::fromHostAndSampleTime(moveHostTicks(anchor.hostTime(), q), time.sampleTime(),
                                                anchor.sampleRate());
    }
    return time;
}

std::optional<double> timeIntervalSince(const AudioTime& time, const AudioTime& other) {
    if (time.isHostTimeValid() && other.isHostTimeValid()) {
        return static_cast<double>(signedTicks(time.hostTime(), other.hostTime())) * audioTimeTickLength();
    }
    if (time.isSampleTimeValid() && other.isSampleTimeValid()) {
        return static_cast<double>(saturatingSubtract(time.sampleTime(), other.sampleTime())) / time.sampleRate();
    }
    return std::nullopt;
}

AudioTime secondsToAudioTime(std::uint64_t hostTime, double seconds) {
    const double q = seconds / (static_cast<double>(platform::HostTime::timebaseNumer()) /
                                static_cast<double>(platform::HostTime::timebaseDenom()) / 1000000000);
    return AudioTime::fromHostTime(std::isnan(q) ? hostTime : moveHostTicks(hostTime, q));
}

} // namespace tw
