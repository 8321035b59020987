// The dynamic-range compressor node: its table, the compression amount before any render,
// without a unit, after loud and stopped renders and against the mean |input − output| of the
// last buffer, and its ramp-duration address.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/DynamicRangeCompressor/TWDynamicRangeCompressor.hpp"

namespace compressor_node_test {

using namespace dynamics_node_test_support;
using Unit = platform::ParameterUnit;

// Checks the compressor's parameter table and compares the compression amount it reports with one
// worked out from its rendered output. The loud tests share one signal: wireLoud() feeds it in and
// meanDifference() recomputes it sample by sample, so the two have to use the same constants. The
// amount describes the last rendered buffer, so a render has to come before each reading that is
// expected to change.
class CompressorNode : public kxtest::ManagerTest {};

const StereoSignal kLoud{.leftFrequency = 220, .rightFrequency = 330, .leftAmplitude = 0.9, .rightAmplitude = 0.7};

// Takes over the engine and wires the signal into a compressor with ratio 4, threshold −20 dB, 10
// ms attack and 100 ms release.
std::shared_ptr<TWDynamicRangeCompressor> wireLoud(std::shared_ptr<platform::AudioEngine> engine) {
    return wire<TWDynamicRangeCompressor>(std::move(engine), kLoud, [](const std::shared_ptr<TWNode>& input) {
        return TWDynamicRangeCompressor::make(input, 4, -20, 0.01, 0.1);
    });
}

/// The mean |input − output| over both channels of frames [from, from + n).
double meanDifference(const Channels& out, std::uint32_t from, std::uint32_t n) {
    // Summed in double so that adding many small float differences loses little precision.
    double sum = 0;
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = from; i < from + n; ++i) sum += std::abs(double(kLoud.sample(c, i)) - double(out[c][i]));
    // Two channels of n frames make 2n samples, 1024 for a 512-frame cycle. n must not be 0, or
    // this divides zero by zero.
    return sum / (2.0 * n);
}


TEST_F(CompressorNode, AgainstItsTable) {
    checkRecipeTable<TWDynamicRangeCompressor>(
        {"cpsr", "init(_:ratio:threshold:attackDuration:releaseDuration:)", 155,
         {{"ratio", "Ratio to compress with, a value > 1 will compress", 0.01f, 100, Unit::Hertz, 1.0},
          {"threshold", "Threshold (in dB) 0 = max", -100, 0, Unit::Generic, 0.0},
          {"attackDuration", "Attack duration", 0, 1, Unit::Seconds, 0.1},
          {"releaseDuration", "Release duration", 0, 1, Unit::Seconds, 0.1}}},
        capture);
    EXPECT_EQ(TWDynamicRangeCompressor::defaultRatio, 1.0);
    EXPECT_EQ(TWDynamicRangeCompressor::defaultAttackDuration, 0.1);
    // The range holds the double 0.01, while the parameter in the table above has the float 0.01f
    // as its minimum.
    EXPECT_EQ(TWDynamicRangeCompressor::ratioRange.lowerBound, 0.01);
    EXPECT_EQ(TWDynamicRangeCompressor::thresholdRange.lowerBound, -100.0);
    EXPECT_EQ(TWDynamicRangeCompressor::releaseDurationRange.upperBound, 1.0);
    const auto node = TWDynamicRangeCompressor::make();
    EXPECT_EQ(node->ratio(), 1.0);
    EXPECT_EQ(node->threshold(), 0.0);
    EXPECT_EQ(node->attackDuration(), 0.1);
    EXPECT_EQ(node->releaseDuration(), 0.1);
    EXPECT_EQ(node->attackDurationParameter()->identifier(), "attackDuration");
}

TEST_F(CompressorNode, CompressionAmountIsZeroBeforeAnyRenderAndWithoutAUnit) {
    const auto node = TWDynamicRangeCompressor::make(nullptr, 4, -20);
    EXPECT_EQ(node->compressionAmount(), 0.0f);
    // Declared after the first node, so that one keeps its real unit; the node built next gets a
    // DC-block unit it cannot use.
    const ScopedUnitClass<TWDynamicRangeCompressor, TWDCBlockAudioUnit> otherClass;
    const auto lost = TWDynamicRangeCompressor::make(nullptr, 4, -20);
    ASSERT_EQ(lost->internalAU(), nullptr);
    // With no unit to ask, the getter returns 0 instead of dereferencing null.
    EXPECT_EQ(lost->compressionAmount(), 0.0f);
}

TEST_F(CompressorNode, CompressionAmountFollowsTheLastBufferAndIsZeroAfterAStoppedOne) {
    const auto node = wireLoud(offlineEngine());
    EXPECT_EQ(node->compressionAmount(), 0.0f);
    constexpr std::uint32_t frames = 4096;
    constexpr std::uint32_t cycle = 512;
    const auto out = filternodes::renderEngine(frames, cycle);
    // 4096 frames in cycles of 512 make eight buffers; the last covers frames 3584 to 4095.
    const double expected = meanDifference(out, frames - cycle, cycle);
    EXPECT_GT(expected, 0.05) << "a loud signal 20 dB over the threshold is compressed";
    // The tolerance is relative because the amount is a float while the expected mean is computed
    // in double.
    EXPECT_NEAR(node->compressionAmount(), expected, expected * 1e-5);
    // Not the mean over the whole render: the compressor's attack makes the first buffer differ.
    EXPECT_GT(std::abs(meanDifference(out, 0, cycle) - expected), expected * 1e-3);

    node->stop();
    // The engine runs on while the node is stopped, so this buffer holds source frames 4096 to
    // 4607, passed through unchanged.
    const auto stopped = filternodes::renderEngine(cycle, cycle);
    EXPECT_EQ(node->compressionAmount(), 0.0f);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < cycle; ++i) ASSERT_EQ(stopped[c][i], kLoud.sample(c, frames + i)) << c << " " << i;
    node->start();
    // Starting the node again is followed by one rendered buffer, because the amount comes from
    // rendering.
    filternodes::renderEngine(cycle, cycle);
    EXPECT_GT(node->compressionAmount(), 0.0f);
    TWManager::stop();
}

TEST_F(CompressorNode, BelowTheThresholdNothingIsCompressed) {
    // Threshold 0 dB and ratio 1 (the defaults): the signal passes, the amount is about 0.
    const auto node = wire<TWDynamicRangeCompressor>(offlineEngine(), StereoSignal{}, [](const std::shared_ptr<TWNode>& input) {
        return TWDynamicRangeCompressor::make(input);
    });
    const auto out = filternodes::renderEngine(4096, 512);
    TWManager::stop();
    // Read after the engine has stopped: the amount of the last buffer is still there.
    EXPECT_LT(node->compressionAmount(), 1e-4f);
    // Rebuilt from the same default signal that was wired in, so the output can be compared frame
    // by frame; the check starts at frame 2048, leaving out the start of the render.
    const Channels in = expectedInput(StereoSignal{}, 4096);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 2048; i < 4096; ++i) ASSERT_NEAR(out[c][i], in[c][i], 1e-3) << c << " " << i;
}

} // namespace compressor_node_test
