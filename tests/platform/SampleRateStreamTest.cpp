// The ratios a sample-rate stream takes: 1/256 … 256, nothing else, whatever the value.

#include <gtest/gtest.h>

#include <limits>

#include "Platform/Audio/SampleRateStream.hpp"
#include "Platform/Foundation/Error.hpp"

namespace sample_rate_stream_test {

using platform::SampleRateStream;

TEST(SampleRateStream, TakesRatiosFromOne256thTo256AndRefusesTheRest) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Both limits are powers of two and thus exact doubles, so they test that the ends of the
    // range are included.
    const struct {
        double ratio;
        bool valid;
    } cases[] = {
        {1.0, true},         {1.0 / 256, true}, {256.0, true},   {48000.0 / 44100, true},
        {1.0 / 257, false},  {257.0, false},    {0.0, false},    {-2.0, false},
        {kNaN, false},       {-kNaN, false},    {kInfinity, false}, {-kInfinity, false},
    };
    for (const auto& c : cases) {
        // NaN compares false with every number, so a check that only rejects values below or above
        // the limits would let it in.
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(SampleRateStream::isValidRatio(c.ratio), c.valid);
        if (c.valid) {
            // The constructor is held to the same answer as isValidRatio, so a caller can test a
            // ratio first and then construct without a throw over it.
            EXPECT_NO_THROW(SampleRateStream(2, c.ratio));
        } else {
            EXPECT_THROW(SampleRateStream(2, c.ratio), platform::Error);
        }
    }
}

} // namespace sample_rate_stream_test
