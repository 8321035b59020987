// The kernels' parameter ramps: linear and curved glides, new targets, immediate sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Tonewright/Native/Base/TWParameterRamp.hpp"

namespace {

// Steps two parameter ramps by absolute sample time and compares the values they return. Assigning
// a target only requests it: the next advanceTo takes it up, notes the start time and value, and
// later steps work from the time elapsed since then. The linear ramp is checked for retargeting
// and immediate sets, the general one for the curve its type selects. T is not zero, so a ramp
// that forgot to subtract its start time would fail.
constexpr std::int64_t T = 48000;

TEST(LinearRamp, GlidesOverTheDurationAndEndsExactlyOnTheTarget) {
    TWLinearParameterRamp ramp;
    EXPECT_EQ(ramp.duration.load(), 10000);
    ramp.target = 1;
    EXPECT_EQ(ramp.advanceTo(T), 0.0f);
    EXPECT_EQ(ramp.activeTarget.load(), 1.0f);
    EXPECT_EQ(ramp.advanceTo(T + 2500), 0.25f);
    EXPECT_EQ(ramp.advanceTo(T + 5000), 0.5f);
    EXPECT_EQ(ramp.advanceTo(T + 9999), 0.9999f);
    EXPECT_EQ(ramp.advanceTo(T + 10000), 1.0f);
    // Idle: further steps keep the value.
    EXPECT_EQ(ramp.advanceTo(T + 20000), 1.0f);
}

TEST(LinearRamp, SameTargetTwiceBeginsOneRampAndANewTargetRampsFromTheValueReached) {
    TWLinearParameterRamp ramp;
    ramp.target = 1;
    ramp.advanceTo(T);
    ramp.target = 1;
    EXPECT_EQ(ramp.advanceTo(T + 5000), 0.5f);
    EXPECT_EQ(ramp.startTime.load(), T);

    ramp.target = 0;
    // The new ramp starts at 0.5 and gets the full 10000 samples again, so it reaches 0.25 at T +
    // 10000 and 0 at T + 15000.
    EXPECT_EQ(ramp.advanceTo(T + 5000), 0.5f);
    EXPECT_EQ(ramp.startValue.load(), 0.5f);
    EXPECT_EQ(ramp.advanceTo(T + 10000), 0.25f);
    EXPECT_EQ(ramp.advanceTo(T + 15000), 0.0f);
}

TEST(LinearRamp, ZeroDurationEarlierStepsAndImmediateSetsSkipTheRamp) {
    TWLinearParameterRamp zero;
    zero.duration = 0;
    zero.target = 3;
    EXPECT_EQ(zero.advanceTo(T), 3.0f);

    TWLinearParameterRamp early;
    early.target = 1;
    early.advanceTo(T);
    // A time before the start ends the ramp on its target and resets the start time to 0.
    EXPECT_EQ(early.advanceTo(T - 1), 1.0f);
    EXPECT_EQ(early.startTime.load(), 0);

    TWLinearParameterRamp immediate;
    immediate.target = 1;
    immediate.advanceTo(T);
    // The immediate value replaces the target as well, so the next step does not glide back
    // towards 1.
    immediate.setImmediate(0.75f);
    EXPECT_EQ(immediate.activeTarget.load(), 0.75f);
    EXPECT_EQ(immediate.advanceTo(T + 1), 0.75f);
}

struct CurveCase {
    const char* name;
    std::int32_t type;
    float from;
    float to;
    std::int64_t at;  // samples after the ramp began, of 10000
    float expected;
};

class CurvedRamp : public testing::TestWithParam<CurveCase> {};

TEST_P(CurvedRamp, FollowsItsShape) {
    const CurveCase& c = GetParam();
    TWParameterRamp ramp;
    ramp.rampType = c.type;
    ramp.setImmediate(c.from);
    ramp.target = c.to;
    ramp.advanceTo(T);
    EXPECT_NEAR(ramp.advanceTo(T + c.at), c.expected, 1e-6f);
}

// Types 1 and 2 swap shapes with direction. Type 1 rising follows 0.01^(1 - x), which is 0.01 at
// the start and 0.1 halfway; falling, it gives 1 - sin(pi/4) = 0.2929 halfway. Type 2 falling
// therefore starts 1% of the way along, at 2 - 0.02 = 1.98.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurvedRamp,
    testing::Values(CurveCase{"LinearHalf", 0, 0, 1, 5000, 0.5f}, CurveCase{"UnknownIsLinear", 7, 0, 2, 2500, 0.5f},
                    CurveCase{"SCurveHalf", 3, 0, 1, 5000, 0.5f}, CurveCase{"SCurveQuarter", 3, 0, 1, 2500, 0.14644661f},
                    CurveCase{"ExponentialRisingFirstStep", 1, 0, 1, 0, 0.01f},
                    CurveCase{"ExponentialRisingHalf", 1, 0, 1, 5000, 0.1f},
                    CurveCase{"SineFallingHalf", 1, 1, 0, 5000, 0.29289322f},
                    CurveCase{"SineRisingHalf", 2, 0, 1, 5000, 0.70710677f},
                    CurveCase{"ExponentialFallingFirstStep", 2, 2, 0, 0, 1.98f},
                    CurveCase{"ExponentialEndsOnTarget", 1, 0, 1, 10000, 1.0f}),
    [](const testing::TestParamInfo<CurveCase>& p) { return std::string(p.param.name); });

} // namespace
