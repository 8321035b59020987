// The older kernels' parameter smoother: taper and skew curves, offsets, change detection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tonewright/Native/Base/ParameterRamper.hpp"

namespace {

// Checks a sample-counted ramper whose getAndStep returns the current value and then moves on, so
// the first read after startRamp gives the start, not the first step. The table cases fix the
// curve that taper, skew and offset produce. The other tests cover the two ways to change a value:
// startRamp and setImmediate act directly, while setUIValue only leaves a request that
// dezipperCheck turns into a ramp once, or that init applies without one.
struct RamperCase {
    const char* name;
    float taper;
    float skew;
    std::uint32_t offset;
    std::vector<float> expected;  // getAndStep after startRamp(1, 4) from 0
};

class RamperCurve : public testing::TestWithParam<RamperCase> {};

TEST_P(RamperCurve, StepsAlongTheCurveThenHoldsTheEnd) {
    const RamperCase& c = GetParam();
    ParameterRamper ramper(0);
    ramper.setTaper(c.taper);
    ramper.setSkew(c.skew);
    ramper.setOffset(c.offset);
    ramper.startRamp(1, 4);
    std::vector<float> got;
    // The two extra reads show that the end value is held. For an offset beyond the ramp the
    // expected list is empty, so the very first read must be 1.
    for (std::size_t i = 0; i < c.expected.size() + 2; ++i) got.push_back(ramper.getAndStep());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 5e-5f) << "step " << i;
    EXPECT_EQ(got[c.expected.size()], 1.0f);
    EXPECT_EQ(got[c.expected.size() + 1], 1.0f);
}

// Taper 2 gives x^2 and skew 1 its mirror, 1 - sqrt(1 - x). Skew 0.5 is the mean of both: at x =
// 0.25 that is (0.0625 + 0.1340) / 2 = 0.0982. An offset of 2 enters the 4-step ramp at x = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RamperCurve,
    testing::Values(RamperCase{"Linear", 1, 0, 0, {0, 0.25f, 0.5f, 0.75f}},
                    RamperCase{"Offset", 1, 0, 2, {0.5f, 0.75f}},
                    RamperCase{"OffsetPastTheRamp", 1, 0, 9, {}},
                    RamperCase{"Taper2", 2, 0, 0, {0, 0.0625f, 0.25f, 0.5625f}},
                    RamperCase{"Taper2Skew1", 2, 1, 0, {0, 0.1340f, 0.2929f, 0.5f}},
                    RamperCase{"NegativeTaperUsesItsSize", -2, 0, 0, {0, 0.0625f, 0.25f, 0.5625f}},
                    RamperCase{"HalfSkew", 2, 0.5f, 0, {0, 0.09824f, 0.27145f, 0.53125f}}),
    [](const testing::TestParamInfo<RamperCase>& p) { return std::string(p.param.name); });

// Quarters are exact in binary floating point, so the plain line is compared without a tolerance.
TEST(Ramper, LinearValuesAreExact) {
    ParameterRamper ramper(0);
    ramper.startRamp(1, 4);
    EXPECT_EQ(ramper.getAndStep(), 0.0f);
    EXPECT_EQ(ramper.getAndStep(), 0.25f);
    EXPECT_EQ(ramper.getAndStep(), 0.5f);
    EXPECT_EQ(ramper.getAndStep(), 0.75f);
    EXPECT_EQ(ramper.getAndStep(), 1.0f);
}

TEST(Ramper, SettersAndImmediateValues) {
    ParameterRamper ramper(0.5f);
    EXPECT_EQ(ramper.getAndStep(), 0.5f);
    ramper.setSkew(2);
    // Skew is clamped to 0..1, while taper and offset read back as given.
    EXPECT_EQ(ramper.getSkew(), 1.0f);
    ramper.setSkew(-1);
    EXPECT_EQ(ramper.getSkew(), 0.0f);
    ramper.setTaper(3);
    EXPECT_EQ(ramper.getTaper(), 3.0f);
    ramper.setOffset(7);
    EXPECT_EQ(ramper.getOffset(), 7u);

    // A duration of 0 jumps to the goal, and the value shown to the UI follows.
    ramper.startRamp(0.2f, 0);
    EXPECT_EQ(ramper.getUIValue(), 0.2f);
    EXPECT_EQ(ramper.getAndStep(), 0.2f);

    ramper.startRamp(0.9f, 100);
    ramper.setImmediate(0.3f);
    EXPECT_EQ(ramper.getAndStep(), 0.3f);

    ramper.setUIValue(0.6f);
    // init applies the requested value at once, with no ramp, and returns it.
    EXPECT_EQ(ramper.init(), 0.6f);
    EXPECT_EQ(ramper.getAndStep(), 0.6f);
}

TEST(Ramper, DezipperCheckTakesUpChangesOnce) {
    ParameterRamper ramper(0);
    ramper.dezipperCheck(4);
    EXPECT_EQ(ramper.getAndStep(), 0.0f);  // nothing changed

    ramper.setUIValue(1);
    ramper.dezipperCheck(4);
    EXPECT_EQ(ramper.getAndStep(), 0.0f);
    EXPECT_EQ(ramper.getAndStep(), 0.25f);
    // Taken up already: a second check does not restart the ramp.
    ramper.dezipperCheck(4);
    EXPECT_EQ(ramper.getAndStep(), 0.5f);

    // A change during a ramp glides on from the value reached.
    ramper.setUIValue(0);
    ramper.dezipperCheck(2);
    // Three of the four steps have been read, so the new ramp starts at 0.75 and falls to 0 in two
    // samples through 0.375.
    EXPECT_EQ(ramper.getAndStep(), 0.75f);
    EXPECT_EQ(ramper.getAndStep(), 0.375f);
    EXPECT_EQ(ramper.getAndStep(), 0.0f);

    // Duration 0 applies the value at once; reset forgets changes not taken up.
    ramper.setUIValue(0.5f);
    ramper.dezipperCheck(0);
    EXPECT_EQ(ramper.getAndStep(), 0.5f);
    ramper.setUIValue(0.25f);
    ramper.reset();
    ramper.dezipperCheck(4);
    // The request for 0.25 was dropped by reset, so the check finds no change and 0.5 stays.
    EXPECT_EQ(ramper.getAndStep(), 0.5f);
}

TEST(Ramper, AShapeChangeIsNotAValueChangeAndLeavesARampInProgressRunning) {
    ParameterRamper ramper(0);
    ramper.startRamp(1, 4);
    EXPECT_EQ(ramper.getAndStep(), 0.0f);
    ramper.setTaper(2);
    ramper.setSkew(0);
    ramper.setOffset(0);
    ramper.dezipperCheck(100);  // a restart would glide from here over 100 samples
    // The 4-sample ramp goes on, on the new curve: (k/4)^2.
    EXPECT_EQ(ramper.getAndStep(), 0.0625f);
    EXPECT_EQ(ramper.getAndStep(), 0.25f);
    EXPECT_EQ(ramper.getAndStep(), 0.5625f);
    EXPECT_EQ(ramper.getAndStep(), 1.0f);
}

} // namespace
