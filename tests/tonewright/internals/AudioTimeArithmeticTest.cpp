// Audio time arithmetic: moving times by seconds at several timebases, completing a time from an
// anchor, intervals, the integer operators, and saturation at the clocks' limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"

namespace audio_time_arithmetic_test {

using platform::AudioTime;

// With a 1/1 timebase a tick is one nanosecond, so this is 1000 seconds. It leaves plenty of room
// to move either way without reaching a limit.
constexpr std::uint64_t kHost = 1'000'000'000'000;
constexpr std::uint64_t kMaxHost = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMaxSample = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSample = std::numeric_limits<std::int64_t>::min();

// Clock values are compared only when both times have that clock; a difference in validity has
// already failed by then. Two NaN rates count as the same, although NaN never equals itself.
void expectSameTime(const AudioTime& a, const AudioTime& b) {
    EXPECT_EQ(a.isHostTimeValid(), b.isHostTimeValid());
    EXPECT_EQ(a.isSampleTimeValid(), b.isSampleTimeValid());
    if (a.isHostTimeValid() && b.isHostTimeValid()) {
        EXPECT_EQ(a.hostTime(), b.hostTime());
    }
    if (a.isSampleTimeValid() && b.isSampleTimeValid()) {
        EXPECT_EQ(a.sampleTime(), b.sampleTime());
        EXPECT_TRUE(a.sampleRate() == b.sampleRate() || (std::isnan(a.sampleRate()) && std::isnan(b.sampleRate())));
    }
}

class AudioTimeArithmetic : public testing::Test {
protected:
    // The timebase outlives a single test, so it is put back to one tick per nanosecond on both
    // sides. Otherwise a test that ends at 125/3 would change the tick counts of the next one.
    void SetUp() override { useTimebase(1, 1); }
    void TearDown() override { useTimebase(1, 1); }
    static void useTimebase(std::uint32_t numer, std::uint32_t denom) {
        // Both calls are needed, in this order: the tick length is computed from the timebase and
        // then kept, so setting the timebase alone changes no arithmetic.
        platform::HostTime::setTimebase(numer, denom);
        tw::recomputeAudioTimeTickLength();
    }
};

TEST_F(AudioTimeArithmetic, MovingAHostTimeTruncatesTheTicksOfTheKeptTickLength) {
    struct Case {
        std::uint32_t numer, denom;
        double seconds;
        std::int64_t ticks;
    };
    // One second divided by the tick length as a double lands just below 1,000,000,000 and is cut
    // to 999,999,999. The cut goes towards zero, so -0.5 s gives -499,999,999. At 125/3 a tick
    // lasts about 41.67 ns, and a second is 24,000,000 ticks.
    for (const Case& c : {Case{1, 1, 1.0, 999'999'999}, Case{1, 1, 0.5, 499'999'999}, Case{1, 1, -0.5, -499'999'999},
                          Case{125, 3, 1.0, 24'000'000}, Case{125, 3, -1.0, -24'000'000}}) {
        SCOPED_TRACE(testing::Message() << c.numer << "/" << c.denom << " " << c.seconds << " s");
        useTimebase(c.numer, c.denom);
        const AudioTime moved = AudioTime::fromHostTime(kHost) + c.seconds;
        ASSERT_TRUE(moved.isHostTimeValid());
        EXPECT_FALSE(moved.isSampleTimeValid());
        // Host times are unsigned, so the difference wraps when the time moved back. The cast to a
        // signed type recovers the negative count.
        EXPECT_EQ(static_cast<std::int64_t>(moved.hostTime() - kHost), c.ticks);
    }

    // The tick length is kept: a new timebase counts only once it is computed again.
    useTimebase(1, 1);
    // This goes around useTimebase() on purpose, so that the timebase is new while the kept tick
    // length is still the old one.
    platform::HostTime::setTimebase(125, 3);
    EXPECT_EQ((AudioTime::fromHostTime(kHost) + 1.0).hostTime() - kHost, 999'999'999u);
    tw::recomputeAudioTimeTickLength();
    EXPECT_EQ((AudioTime::fromHostTime(kHost) + 1.0).hostTime() - kHost, 24'000'000u);
}

TEST_F(AudioTimeArithmetic, MovingATimeMovesEachClockItHas) {
    const AudioTime complete = AudioTime::fromHostAndSampleTime(kHost, 100'000, 44100);
    const AudioTime back = complete - 0.5;
    ASSERT_TRUE(back.isHostTimeValid() && back.isSampleTimeValid());
    // Each clock moves in its own unit: half a second is 22050 samples at 44100 Hz, and
    // 499,999,999 ticks after the cut.
    EXPECT_EQ(back.sampleTime(), 100'000 - 22050);
    EXPECT_EQ(back.hostTime(), kHost - 499'999'999);
    EXPECT_EQ(back.sampleRate(), 44100);

    const AudioTime samples = AudioTime::fromSampleTime(1000, 48000) + 0.25;
    EXPECT_FALSE(samples.isHostTimeValid());
    // A quarter of a second at 48000 Hz is 12000 samples, added to the 1000 at the start.
    EXPECT_EQ(samples.sampleTime(), 13000);

    // A time with neither clock has nothing to move, so it comes back without one.
    const AudioTime none;
    expectSameTime(none + 3.0, none);

    // An integer operand is the same number of seconds.
    expectSameTime(complete + 2, complete + 2.0);
    expectSameTime(complete - 2, tw::offset(complete, -2.0));
    expectSameTime(complete + std::int64_t{2}, complete + 2.0);
}

TEST_F(AudioTimeArithmetic, ExtrapolationCompletesOneClockFromAnAnchorWithBoth) {
    const AudioTime anchor = AudioTime::fromHostAndSampleTime(kHost, 5000, 44100);

    // Host only, one second of ticks later: the anchor's sample time plus its rate.
    const AudioTime host = tw::extrapolateTimeShimmed(AudioTime::fromHostTime(kHost + 1'000'000'000), anchor);
    ASSERT_TRUE(host.isSampleTimeValid());
    EXPECT_EQ(host.sampleTime(), 5000 + 44100);
    EXPECT_EQ(host.hostTime(), kHost + 1'000'000'000);
    EXPECT_EQ(host.sampleRate(), 44100);

    // Sample only at the anchor's rate, half a second later: the host time follows.
    const AudioTime sample = tw::extrapolateTimeShimmed(AudioTime::fromSampleTime(5000 + 22050, 44100), anchor);
    ASSERT_TRUE(sample.isHostTimeValid());
    // The 22050 samples past the anchor make 0.5 s, which turns into ticks with the same cut as
    // when a time is moved.
    EXPECT_EQ(sample.hostTime(), kHost + 499'999'999);
    EXPECT_EQ(sample.sampleTime(), 5000 + 22050);

    // Unchanged: another rate, both clocks, neither clock, an anchor missing a clock.
    const AudioTime otherRate = AudioTime::fromSampleTime(7000, 48000);
    expectSameTime(tw::extrapolateTimeShimmed(otherRate, anchor), otherRate);
    const AudioTime both = AudioTime::fromHostAndSampleTime(kHost + 7, 9, 44100);
    expectSameTime(tw::extrapolateTimeShimmed(both, anchor), both);
    expectSameTime(tw::extrapolateTimeShimmed(AudioTime(), anchor), AudioTime());
    const AudioTime hostOnly = AudioTime::fromHostTime(kHost + 5);
    // An anchor with only a host time has no sample time or rate to count from, so the result
    // stays without a sample time.
    expectSameTime(tw::extrapolateTimeShimmed(hostOnly, AudioTime::fromHostTime(kHost)), hostOnly);
}

TEST_F(AudioTimeArithmetic, IntervalsUseACommonClockOrGiveNone) {
    EXPECT_EQ(tw::timeIntervalSince(AudioTime::fromSampleTime(22050 + 10, 44100), AudioTime::fromSampleTime(10, 44100)),
              std::optional<double>(0.5));
    // The first time is two seconds earlier than the second. The result has to be negative,
    // although the host times are unsigned.
    EXPECT_EQ(tw::timeIntervalSince(AudioTime::fromHostTime(kHost), AudioTime::fromHostTime(kHost + 2'000'000'000)),
              std::optional<double>(-2.0));
    // The host clock wins when both have it.
    EXPECT_EQ(tw::timeIntervalSince(AudioTime::fromHostAndSampleTime(kHost + 1'000'000'000, 0, 44100),
                                    AudioTime::fromHostAndSampleTime(kHost, 0, 44100)),
              std::optional<double>(1.0));
    EXPECT_FALSE(tw::timeIntervalSince(AudioTime::fromHostTime(kHost), AudioTime::fromSampleTime(0, 44100)));
    EXPECT_FALSE(tw::timeIntervalSince(AudioTime::fromHostAndSampleTime(kHost, 0, 44100), AudioTime()));
    EXPECT_FALSE(tw::timeIntervalSince(AudioTime(), AudioTime::fromHostAndSampleTime(kHost, 0, 44100)));

    // Only the host clock counts here. The time stands for one second of samples but has no host
    // time, so the answer is 0.
    EXPECT_EQ(tw::toSeconds(AudioTime::fromSampleTime(44100, 44100), 0), 0.0);
    EXPECT_EQ(tw::toSeconds(AudioTime::fromHostTime(kHost + 1'000'000'000), kHost), 1.0);
    EXPECT_EQ(tw::toSeconds(AudioTime::fromHostTime(kHost), kHost + 1'000'000'000), -1.0);
    EXPECT_EQ(tw::secondsToAudioTime(kHost, 1.0).hostTime(), kHost + 999'999'999);
    EXPECT_TRUE(tw::audioTimeNow().isHostTimeValid());
    EXPECT_FALSE(tw::audioTimeNow().isSampleTimeValid());
}

TEST_F(AudioTimeArithmetic, TheClocksLimitsSaturateAndANaNKeepsTheTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each clock starts 10 steps from its limit, so even a move of one second passes both ends.
    const AudioTime late = AudioTime::fromHostAndSampleTime(kMaxHost - 10, kMaxSample - 10, 44100);
    const AudioTime early = AudioTime::fromHostAndSampleTime(10, kMinSample + 10, 44100);

    // 1e300 and infinity do not fit any integer type, and converting such a double is undefined in
    // C++. The result must therefore be limited before it becomes a tick or sample count.
    for (double seconds : {1.0, 1e300, inf}) {
        const AudioTime t = late + seconds;
        EXPECT_EQ(t.hostTime(), kMaxHost) << seconds;
        EXPECT_EQ(t.sampleTime(), kMaxSample) << seconds;
        const AudioTime u = early - seconds;
        EXPECT_EQ(u.hostTime(), 0u) << seconds;
        EXPECT_EQ(u.sampleTime(), kMinSample) << seconds;
    }
    expectSameTime(late + nan, late);
    // The smallest 64-bit integer has no positive counterpart, so it cannot be negated as an
    // integer. Subtracting it has to equal adding 2^63 seconds as a double.
    expectSameTime(late - std::numeric_limits<std::int64_t>::min(), late + 9.223372036854775808e18);
    // A NaN rate gives no usable number of samples, so the sample time stays at 5 while the host
    // time still moves.
    expectSameTime(tw::offset(AudioTime::fromHostAndSampleTime(kHost, 5, nan), 1.0),
                   AudioTime::fromHostAndSampleTime(kHost + 999'999'999, 5, nan));

    // Completing across the whole host range and sample differences beyond 64 bits.
    const AudioTime far = tw::extrapolateTimeShimmed(AudioTime::fromHostTime(kMaxHost),
                                                     AudioTime::fromHostAndSampleTime(0, kMaxSample - 1, 1e9));
    // The anchor is one sample below the limit, and the whole host range at 1e9 samples per second
    // adds far more than that.
    EXPECT_EQ(far.sampleTime(), kMaxSample);
    const AudioTime before = tw::extrapolateTimeShimmed(AudioTime::fromSampleTime(kMinSample, 44100),
                                                        AudioTime::fromHostAndSampleTime(5, kMaxSample, 44100));
    // The time lies almost 2^64 samples before an anchor at host time 5, so the host clock stops
    // at 0 instead of wrapping.
    EXPECT_EQ(before.hostTime(), 0u);
    // The true difference is -(2^64 - 1), which does not fit 64 bits. It is held at the smallest
    // sample time, and at one sample per second that is also the number of seconds.
    EXPECT_EQ(tw::timeIntervalSince(AudioTime::fromSampleTime(kMinSample, 1), AudioTime::fromSampleTime(kMaxSample, 1)),
              std::optional<double>(static_cast<double>(kMinSample)));
    EXPECT_EQ(tw::secondsToAudioTime(kHost, nan).hostTime(), kHost);
    EXPECT_EQ(tw::secondsToAudioTime(kHost, 1e300).hostTime(), kMaxHost);
    EXPECT_EQ(tw::secondsToAudioTime(kHost, -1e300).hostTime(), 0u);
}

} // namespace audio_time_arithmetic_test
