// Phase steps taken together: the phase after them, bit for bit, is what as many one-step
// float additions give, for the two walks that use them (a sweep that wraps by subtracting 1
// after the step, a decimator's hold phase that wraps before it) over phases, steps and counts
// drawn at random and at the edges (ties, steps below half a grid step, a phase at 0 or near 1,
// steps of 1/2 and 1).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Platform/Audio/PhaseSteps.hpp"

namespace phase_steps_test {

using platform::addSteps;

float sweepByFrames(float phase, float step, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        phase += step;
        if (phase >= 1) phase -= 1;
    }
    return phase;
}

float sweepBySteps(float phase, float step, std::uint32_t n) {
    while (n > 0) {
        n -= addSteps(phase, step, n);
        if (n == 0) break;
        phase += step;
        if (phase >= 1) phase -= 1;
        --n;
    }
    return phase;
}

float holdByFrames(float phase, float step, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        if (phase >= 1) phase -= std::floor(phase);
        phase += step;
    }
    return phase;
}

float holdBySteps(float phase, float step, std::uint32_t n) {
    while (n > 0) {
        if (phase < 1) {
            n -= addSteps(phase, step, n);
            if (n == 0) break;
        }
        if (phase >= 1) phase -= std::floor(phase);
        phase += step;
        --n;
    }
    return phase;
}

TEST(PhaseSteps, TakenTogetherTheyLandWhereOneByOneDoes) {
    std::mt19937 random(20261218);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-26, -1);
    std::uniform_int_distribution<std::uint32_t> count(1, 4096);
    std::vector<float> phases{0.0f, 1e-30f, 0.5f, std::nextafter(1.0f, 0.0f), 0.25f, 0.999f};
    std::vector<float> steps{0x1p-24f, 0x1p-25f, 0x1p-26f * 3, 1.0f / 3, 0.5f, 1.0f / 64, 5.0f / 44100, 0.1f};
    for (int k = 0; k < 4000; ++k) {
        phases.push_back(unit(random));
        steps.push_back(std::ldexp(1.0f + unit(random), exponent(random)));
    }
    std::size_t together = 0;
    for (std::size_t k = 0; k < phases.size(); ++k) {
        const float phase = phases[k];
        const float step = steps[k % steps.size()];
        const std::uint32_t n = k < 8 ? 4096 : count(random);
        SCOPED_TRACE(testing::Message() << "phase " << phase << ", step " << step << ", " << n << " steps");
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sweepBySteps(phase, step, n)),
                  std::bit_cast<std::uint32_t>(sweepByFrames(phase, step, n)));
        if (step <= 1.0f) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(holdBySteps(phase, step, n)),
                      std::bit_cast<std::uint32_t>(holdByFrames(phase, step, n)));
        }
        float probe = phase;
        together += addSteps(probe, step, n) > 1 ? 1 : 0;
    }
    EXPECT_GT(together, phases.size() / 2) << "most walks take steps together";
}

// The hold walk with a step of at least 1/2 (a decimator taking a sample at most every other
// frame) in whole units of 2^-24: from a phase on that grid, the one-step additions' phase to the
// bit, every sum of at least 1 rounded half-way to even among them.
TEST(PhaseSteps, TheHoldWalkInWholeUnitsIsTheAdditions) {
    std::mt19937 random(18122026);
    std::uniform_int_distribution<std::uint32_t> units(0, (1u << 26) - 1), stepUnits(1u << 23, 1u << 24);
    std::uniform_int_distribution<std::uint32_t> count(1, 2048);
    std::size_t walked = 0;
    for (int k = 0; k < 20000; ++k) {
        const float phase = k == 0 ? 1.0f : k == 1 ? 2.0f : std::ldexp(static_cast<float>(units(random)), -24);
        const float step = k == 2 ? 1.0f : k == 3 ? 0.5f : std::ldexp(static_cast<float>(stepUnits(random)), -24);
        const std::uint32_t n = count(random);
        float walk = phase;
        ASSERT_TRUE(platform::wrapThenAddSteps(walk, step, n)) << phase << " " << step;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(walk), std::bit_cast<std::uint32_t>(holdByFrames(phase, step, n)))
            << "phase " << phase << ", step " << step << ", " << n << " steps";
        ++walked;
    }
    EXPECT_EQ(walked, 20000u);
    float offGrid = 0x1p-30f, small = 0.25f;
    EXPECT_FALSE(platform::wrapThenAddSteps(offGrid, 0.75f, 4));
    EXPECT_FALSE(platform::wrapThenAddSteps(small, 0.25f, 4));
    EXPECT_EQ(offGrid, 0x1p-30f);
}

// A step that meets the grid half-way is rounded to even by the phase's last bit: never taken
// together; one below half a grid step leaves the phase where it is, as the additions do.
TEST(PhaseSteps, TiesAndStallsAreTheAdditionsOwn) {
    float phase = 0.5f + 0x1p-23f; // odd last bit in [0.5, 1), grid 2^-24
    EXPECT_EQ(addSteps(phase, 0x1p-25f * 3, 10), 0u);  // 1.5 grid steps: a tie
    float still = 0.75f;
    EXPECT_EQ(addSteps(still, 0x1p-26f, 100), 100u);    // a quarter grid step
    EXPECT_EQ(still, 0.75f);
    EXPECT_EQ(sweepByFrames(0.75f, 0x1p-26f, 100), 0.75f);
    float bad = std::nanf("");
    EXPECT_EQ(addSteps(bad, 0.1f, 10), 0u);
    float negative = 0.5f;
    EXPECT_EQ(addSteps(negative, -0.1f, 10), 0u);
}

} // namespace phase_steps_test
