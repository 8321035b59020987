// The environment node: its listener position with hostile values, the positional law rendered
// from a constant source against the law's worked values, the downmix of a stereo input, and
// the glide after a jump.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Audio/EnvironmentNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"

namespace environment_unit_test {

using platform::EnvironmentNode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// source (constant, `channels` channels) → environment (mono connection or as given) → main mixer
// (in the engine's format, or in mono when `monoOutput`: the mixer then feeds the one channel to
// both of its own).
struct EnvironmentRig {
    explicit EnvironmentRig(float level = 1.0f, std::uint32_t sourceChannels = 1, std::uint32_t connectionChannels = 1,
                            bool monoOutput = false)
        : source(kxtest::constantSource(level, sourceChannels)) {
        auto& engine = *offline.engine;
        engine.attach(source);
        engine.attach(environment);
        engine.connect(source, environment, 0, 0, platform::AudioFormat::standard(kxtest::kGraphRate, connectionChannels));
        engine.connect(environment, engine.mainMixerNode(), 0, 0,
                       monoOutput ? platform::AudioFormat::standard(kxtest::kGraphRate, 1) : offline.format);
        engine.start();
    }

    /// Renders `frames` (at most the rig's maximum) and returns channel 0 and 1.
    std::vector<std::vector<float>> render(std::uint32_t frames) {
        EXPECT_EQ(offline.render(frames), platform::ManualRenderingStatus::Success);
        std::vector<std::vector<float>> out(2);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) out[c].push_back(offline.sample(c, i));
        }
        return out;
    }

    kxtest::OfflineEngine offline;
    std::shared_ptr<platform::SourceNode> source;
    std::shared_ptr<EnvironmentNode> environment = EnvironmentNode::make();
};

} // namespace environment_unit_test

using namespace environment_unit_test;

TEST(EnvironmentUnitPosition, StoredLimitedAndCountedPerWrite) {
    const auto node = EnvironmentNode::make();
    EXPECT_EQ(node->listenerPosition(), (EnvironmentNode::Position{0, 0, 0}));
    EXPECT_EQ(node->listenerPositionWrites(), 0u);
    EXPECT_EQ(node->name(), "AVAudioEnvironmentNode");
    EXPECT_EQ(node->numberOfInputs(), 1u);
    EXPECT_EQ(node->numberOfOutputs(), 1u);

    struct Case {
        EnvironmentNode::Position set, reads;
    };
    const Case cases[] = {
        {{-2, 1, 0.5f}, {-2, 1, 0.5f}},
        {{-2, 1, 0.5f}, {-2, 1, 0.5f}},                 // the same value is written again
        {{kNaN, 3, kNaN}, {-2, 3, 0.5f}},               // NaN keeps the component
        {{kInf, -kInf, 1e30f}, {1e6f, -1e6f, 1e6f}},    // limited
        {{0, 0, 0}, {0, 0, 0}},
    };
    std::uint64_t writes = 0;
    for (const Case& c : cases) {
        node->setListenerPosition(c.set);
        EXPECT_EQ(node->listenerPosition(), c.reads);
        EXPECT_EQ(node->listenerPositionWrites(), ++writes);
    }
}

// Worked values of the law (source at −listener; gain 1 / max(d, 1); θ = (x/d + 1)·π/4).
TEST(EnvironmentUnitSound, ConstantSourceFollowsTheLaw) {
    const float c45 = static_cast<float>(std::sqrt(0.5));
    // Source at (1, 0, 1): d = √2, x/d = 1/√2, θ = (1 + 1/√2)·π/4.
    const double theta = (1 + std::sqrt(0.5)) * M_PI / 4;
    struct Case {
        EnvironmentNode::Position listener;
        float left, right;
    };
    const Case cases[] = {
        {{0, 0, 0}, c45, c45},                  // at the listener: centred, unity
        {{-2, 0, 0}, 0.0f, 0.5f},               // 2 m right
        {{2, 0, 0}, 0.5f, 0.0f},                // mirrored
        {{-4, 0, 0}, 0.0f, 0.25f},              // twice as far, half as loud
        {{0, 0, 3}, c45 / 3, c45 / 3},          // 3 m ahead
        {{0, -0.5f, 0}, c45, c45},              // within 1 m above: unity
        {{0, 0, -2}, c45 / 2, c45 / 2},         // 2 m behind
        {{-1, 0, -1}, float(std::cos(theta) / std::sqrt(2.0)), float(std::sin(theta) / std::sqrt(2.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "listener " << c.listener[0] << ", " << c.listener[1] << ", "
                                        << c.listener[2]);
        EnvironmentRig rig(0.8f);
        rig.environment->setListenerPosition(c.listener);
        const auto out = rig.render(512);
        for (const std::size_t i : {std::size_t{0}, std::size_t{511}}) {
            EXPECT_NEAR(out[0][i], 0.8f * c.left, 1e-6);
            EXPECT_NEAR(out[1][i], 0.8f * c.right, 1e-6);
        }
    }
}

// A mono output carries the distance factor 1 / max(d, 1) alone, wherever the source is.
TEST(EnvironmentUnitSound, MonoOutputTakesTheDistanceGainAlone) {
    struct Case {
        EnvironmentNode::Position listener;
        float gain;
    };
    const Case cases[] = {
        {{-2, 0, 0}, 0.5f},        // 2 m right: no left/right placement
        {{4, 0, 0}, 0.25f},        // 4 m left
        {{0, 3, -4}, 0.2f},        // 5 m below and behind
        {{0.5f, 0, 0}, 1.0f},      // within 1 m
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "listener " << c.listener[0] << ", " << c.listener[1] << ", "
                                        << c.listener[2]);
        EnvironmentRig rig(0.8f, 1, 1, true);
        rig.environment->setListenerPosition(c.listener);
        const auto out = rig.render(256);
        for (const std::size_t i : {std::size_t{0}, std::size_t{255}}) {
            EXPECT_NEAR(out[0][i], 0.8f * c.gain, 1e-6);
            EXPECT_NEAR(out[1][i], 0.8f * c.gain, 1e-6);
        }
    }
}

TEST(EnvironmentUnitSound, StereoInputIsAveragedToMono) {
    // The constant source's channels hold 0.2 and 0.4 when the connection keeps both.
    EnvironmentRig rig(0.2f, 2, 2);
    rig.environment->setListenerPosition({-3, 0, 0});
    const auto out = rig.render(256);
    EXPECT_NEAR(out[0][100], 0.0f, 1e-6);
    EXPECT_NEAR(out[1][100], 0.3f / 3, 1e-6);
}

// After a jump from left to right the gains glide by a one-pole of 5 ms: at 48 kHz,
// g(n) = t + (g₀ − t)·(1 − k)^n with k = 1 − e^(−1/240); no step between samples is large.
TEST(EnvironmentUnitSound, AJumpGlidesWithoutAClick) {
    EnvironmentRig rig;
    rig.environment->setListenerPosition({2, 0, 0});
    const auto before = rig.render(512);
    EXPECT_NEAR(before[0][511], 0.5f, 1e-6);
    EXPECT_NEAR(before[1][511], 0.0f, 1e-6);

    rig.environment->setListenerPosition({-2, 0, 0});
    std::vector<float> left, right;
    for (int cycle = 0; cycle < 20; ++cycle) {
        const auto out = rig.render(512);
        left.insert(left.end(), out[0].begin(), out[0].end());
        right.insert(right.end(), out[1].begin(), out[1].end());
    }
    const double decay = std::exp(-1.0 / 240);
    for (const std::size_t n : {std::size_t{0}, std::size_t{239}, std::size_t{1000}}) {
        const double remaining = std::pow(decay, double(n + 1));
        EXPECT_NEAR(left[n], 0.5 * remaining, 1e-4) << "frame " << n;
        EXPECT_NEAR(right[n], 0.5 * (1 - remaining), 1e-4) << "frame " << n;
    }
    float largestStep = 0;
    for (std::size_t n = 1; n < left.size(); ++n) {
        largestStep = std::max({largestStep, std::fabs(left[n] - left[n - 1]), std::fabs(right[n] - right[n - 1])});
    }
    EXPECT_LT(largestStep, 0.5f / 200);
    EXPECT_NEAR(left.back(), 0.0f, 1e-12);
    EXPECT_EQ(right.back(), 0.5f);
}

TEST(EnvironmentUnitHostile, NonFinitePositionsRenderFiniteSound) {
    const EnvironmentNode::Position positions[] = {
        {kNaN, kNaN, kNaN}, {kInf, 0, 0}, {-kInf, kInf, -kInf}, {1e30f, -1e30f, 1e30f}, {kNaN, -kInf, 0},
    };
    for (const auto& position : positions) {
        EnvironmentRig rig;
        rig.environment->setListenerPosition({-2, 0, 0});
        rig.render(64);
        rig.environment->setListenerPosition(position);
        for (int cycle = 0; cycle < 4; ++cycle) {
            for (const auto& channel : rig.render(512)) {
                for (const float sample : channel) ASSERT_TRUE(std::isfinite(sample));
            }
        }
    }
    // The static law agrees: finite for any triple.
    for (const auto& position : positions) {
        for (const float gain : EnvironmentNode::gains(position)) EXPECT_TRUE(std::isfinite(gain));
    }
}
