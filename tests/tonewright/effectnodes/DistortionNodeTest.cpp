// The tanh distortion, bit crusher and clipper nodes: their tables, the clipper's limit kept on
// the node and clamped by the kernel, a bit depth of 0 used as 1, a sample rate of 0, hostile
// values, and pass-through while stopped, rendered offline at 44.1 kHz stereo.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/BitCrusher/TWBitCrusher.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/Clipper/TWClipper.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"

namespace distortion_node_test {

using namespace dynamics_node_test_support;
using Unit = platform::ParameterUnit;

// Three distortion nodes are checked for their parameter tables, their stored and limited values,
// and the sound they make. Value tests build a node without an input and compare its getter with
// what its unit reports. Audio tests wire a signal through the node on a fresh engine, render it
// in blocks of 512, stop the manager and compare the samples with a computed input or curve. The
// recurring rule is that the node keeps an out-of-range number as given while the kernel works
// with the limited one.
class DistortionNodes : public kxtest::ManagerTest {};

// A builder takes the input and returns the finished node, so each test can fix its parameter
// values inside the lambda it hands to wire().
template <typename Node>
using Make = std::function<std::shared_ptr<Node>(const std::shared_ptr<TWNode>&)>;


TEST_F(DistortionNodes, EachNodeAgainstItsTable) {
    // Each inner row gives identifier, display name, minimum, maximum, unit and default, in
    // address order; negativeShapeParameter, the fourth, is read at address 3 further down.
    checkRecipeTable<TWTanhDistortion>(
        {"dist", "init(_:pregain:postgain:positiveShapeParameter:negativeShapeParameter:)", 151,
         {{"pregain", "Pregain", 0, 10, Unit::Generic, 2.0},
          {"postgain", "Postgain", 0, 10, Unit::Generic, 0.5},
          {"positiveShapeParameter", "Positive Shape Parameter", -10, 10, Unit::Generic, 0.0},
          {"negativeShapeParameter", "Negative Shape Parameter", -10, 10, Unit::Generic, 0.0}}},
        capture);
    checkRecipeTable<TWBitCrusher>({"btcr", "init(_:bitDepth:sampleRate:)", 104,
                                    {{"bitDepth", "Bit Depth", 1, 24, Unit::Generic, 8.0},
                                     {"sampleRate", "Sample Rate (Hz)", 0, 20000, Unit::Hertz, 10000.0}}},
                                   capture);
    // The identifier and the display name differ on purpose in this table: limit is shown as
    // Threshold, so the two cannot be derived from each other.
    checkRecipeTable<TWClipper>({"clip", "init(_:limit:)", 83, {{"limit", "Threshold", 0, 1, Unit::Generic, 1.0}}},
                                capture);

    // The statics and the named accessors.
    EXPECT_EQ(TWTanhDistortion::defaultPregain, 2.0);
    EXPECT_EQ(TWTanhDistortion::negativeShapeParameterRange.lowerBound, -10.0);
    EXPECT_EQ(TWBitCrusher::defaultSampleRate, 10000.0);
    EXPECT_EQ(TWBitCrusher::bitDepthRange.lowerBound, 1.0);
    EXPECT_EQ(TWClipper::limitRange.upperBound, 1.0);
    // The four arguments differ from one another and from the defaults, so an accessor reading the
    // wrong parameter, or a dropped argument, would show.
    const auto tanh = TWTanhDistortion::make(nullptr, 3, 0.25, 1, -2);
    EXPECT_EQ(tanh->pregain(), 3.0);
    EXPECT_EQ(tanh->postgain(), 0.25);
    EXPECT_EQ(tanh->positiveShapeParameter(), 1.0);
    EXPECT_EQ(tanh->negativeShapeParameter(), -2.0);
    EXPECT_EQ(tanh->positiveShapeParameterParameter()->identifier(), "positiveShapeParameter");
    // The unit is asked as well as the node, which proves that the value went beyond the node's
    // own storage.
    EXPECT_EQ(tanh->internalAU()->parameterWithAddress(3), -2.0f);
}

// Limiting takes place below the node. A getter therefore returns what the caller set, even where
// the sound follows another value.
TEST_F(DistortionNodes, OutOfRangeValuesStayOnTheNodeAndTheKernelLimitsThem) {
    struct Case {
        const char* name;
        std::function<double()> stored;
        std::function<float()> inKernel;
        double expectedStored;
        float expectedInKernel;
    };
    const auto clipper = TWClipper::make(nullptr, 1.5);
    const auto crusher = TWBitCrusher::make(nullptr, 0);
    const auto tanh = TWTanhDistortion::make(nullptr, 25, 0.5, 0, -30);
    // The getters are stored as functions and called in the loop, each capturing its node by
    // reference, so the nodes must outlive this table. As an example, a negative shape of -30
    // reads back as -30 on the node and as -10 in the kernel.
    const Case cases[] = {
        {"clipper limit 1.5", [&] { return clipper->limit(); }, [&] { return clipper->internalAU()->parameterWithAddress(0); }, 1.5, 1},
        {"bit depth 0", [&] { return crusher->bitDepth(); }, [&] { return crusher->internalAU()->parameterWithAddress(0); }, 0, 1},
        {"pregain 25", [&] { return tanh->pregain(); }, [&] { return tanh->internalAU()->parameterWithAddress(0); }, 25, 10},
        {"negative shape -30", [&] { return tanh->negativeShapeParameter(); }, [&] { return tanh->internalAU()->parameterWithAddress(3); }, -30, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stored(), c.expectedStored);
        EXPECT_EQ(c.inKernel(), c.expectedInKernel);
    }

    // NaN keeps the value and sends nothing.
    clipper->setLimit(std::numeric_limits<double>::quiet_NaN());
    // The stored 1.5 and the limited 1 both survive, so NaN replaces neither of them.
    EXPECT_EQ(clipper->limit(), 1.5);
    EXPECT_EQ(clipper->internalAU()->parameterWithAddress(0), 1.0f);
    // NaN at construction leaves the bit depth at its default of 8, and the valid 500 beside it is
    // still applied.
    const auto nanBuilt = TWBitCrusher::make(nullptr, std::numeric_limits<double>::quiet_NaN(), 500);
    EXPECT_EQ(nanBuilt->bitDepth(), 8.0);
    EXPECT_EQ(nanBuilt->sampleRate(), 500.0);
}

TEST_F(DistortionNodes, ClipperWithLimitOnePointFiveKeepsATwoVoltSineWithinOne) {
    // The left channel swings to 2 and crosses the limit, while the right stays within 0.5, so
    // both branches of the curve below are exercised.
    StereoSignal signal{.leftFrequency = 441, .rightFrequency = 300, .leftAmplitude = 2, .rightAmplitude = 0.5};
    const Make<TWClipper> make = [](const std::shared_ptr<TWNode>& input) { return TWClipper::make(input, 1.5); };
    const auto node = wire<TWClipper>(offlineEngine(), signal, make);
    const auto out = filternodes::renderEngine(4410, 512);
    TWManager::stop();
    EXPECT_EQ(node->limit(), 1.5);
    const Channels in = expectedInput(signal, 4410);
    float peak = 0;
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < out[c].size(); ++i) {
            // The bound is tested without tolerance because the comparison with the curve would
            // accept 1.000005.
            ASSERT_LE(std::abs(out[c][i]), 1.0f) << c << " " << i;
            // The curve at limit 1: ±1 at or beyond it, sin(x·π/2) inside.
            const double x = in[c][i];
            // An input of 0.5 gives sin(π/4), about 0.707, so samples inside the limit are
            // reshaped too. copysign keeps the sign of a clipped sample.
            const double expected = std::abs(x) >= 1 ? std::copysign(1.0, x) : std::sin(x * std::numbers::pi / 2);
            ASSERT_NEAR(out[c][i], expected, 1e-5) << c << " " << i;
            peak = std::max(peak, std::abs(out[c][i]));
        }
    }
    // Together with the strict bound above, this means that the limit is reached but not passed.
    EXPECT_EQ(peak, 1.0f) << "the tops are cut at the limit";
}

TEST_F(DistortionNodes, BitDepthZeroIsOneBitAndASampleRateOfZeroRendersFiniteOutput) {
    struct Case {
        double bitDepth;
        double sampleRate;
    };
    // The cases cover depth 0 and its limited equal 1, rate 0 alone and with depth 0, both values
    // below their ranges, and both far above.
    for (const Case c : {Case{0, 10000}, Case{1, 10000}, Case{8, 0}, Case{0, 0}, Case{-5, -100}, Case{1e30, 1e30}}) {
        SCOPED_TRACE(c.bitDepth);
        SCOPED_TRACE(c.sampleRate);
        const StereoSignal signal;
        const Make<TWBitCrusher> make = [c](const std::shared_ptr<TWNode>& input) {
            return TWBitCrusher::make(input, c.bitDepth, c.sampleRate);
        };
        const auto node = wire<TWBitCrusher>(offlineEngine(), signal, make);
        const auto out = filternodes::renderEngine(2048, 512);
        TWManager::stop();
        // The depth reads back unlimited even for -5 and 1e30, while the render has to stay
        // finite.
        EXPECT_EQ(node->bitDepth(), c.bitDepth);
        EXPECT_TRUE(allFinite(out));
        EXPECT_LE(std::abs(out[0][1000]), 2.0f);
    }
    // Bit depth 0 sounds exactly as bit depth 1.
    std::vector<Channels> outs;
    // Each pass gets its own engine and an identical default signal, so depth is the one setting
    // that differs.
    for (const double depth : {0.0, 1.0}) {
        const Make<TWBitCrusher> make = [depth](const std::shared_ptr<TWNode>& input) {
            return TWBitCrusher::make(input, depth, 10000);
        };
        wire<TWBitCrusher>(offlineEngine(), StereoSignal{}, make);
        outs.push_back(filternodes::renderEngine(2048, 512));
        TWManager::stop();
    }
    // Exact equality is possible because depth 0 is limited to 1 before use, which makes both
    // renders the same computation.
    EXPECT_EQ(outs[0], outs[1]);
}

TEST_F(DistortionNodes, StoppedNodesPassTheirInputAndStartedOnesChangeIt) {
    const StereoSignal signal{.leftAmplitude = 0.9, .rightAmplitude = 0.8};
    // The input is computed separately instead of being recorded, and serves as the reference for
    // the started and stopped passes.
    const Channels in = expectedInput(signal, 2048);
    // The settings are strong enough to alter this signal; a clipper limit of 0.5, for instance,
    // lies below both amplitudes.
    const std::vector<std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)>> makers = {
        [](const std::shared_ptr<TWNode>& input) { return TWTanhDistortion::make(input); },
        [](const std::shared_ptr<TWNode>& input) { return TWBitCrusher::make(input, 3, 4000); },
        [](const std::shared_ptr<TWNode>& input) { return TWClipper::make(input, 0.5); },
    };
    for (std::size_t k = 0; k < makers.size(); ++k) {
        SCOPED_TRACE(k);
        for (const bool started : {true, false}) {
            // The makers return different node types, so they are wired as TWNode and the start
            // and stop calls are reached through a cast to TWToggleable.
            const auto node = wire<TWNode>(offlineEngine(), signal, makers[k]);
            auto* toggle = dynamic_cast<TWToggleable*>(node.get());
            ASSERT_NE(toggle, nullptr);
            EXPECT_TRUE(toggle->isStarted());
            // Only the effect is stopped. It remains the output and the engine runs on, so the
            // render still passes through it.
            if (!started) toggle->stop();
            EXPECT_EQ(toggle->isStarted(), started);
            const auto out = filternodes::renderEngine(2048, 512);
            TWManager::stop();
            if (started) {
                EXPECT_NE(out, in);
            } else {
                // No tolerance is allowed: a stopped node must hand on its input sample for
                // sample.
                EXPECT_EQ(out, in);
            }
        }
    }
}

TEST_F(DistortionNodes, HostileValuesNeverReachTheAudioAsNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Make<TWTanhDistortion> make = [](const std::shared_ptr<TWNode>& input) {
        // The arguments are finite but enormous, so multiplying or exponentiating them without
        // limits would overflow a float to infinity.
        return TWTanhDistortion::make(input, 1e30, -1e30, 1e30, -1e30);
    };
    const auto node = wire<TWTanhDistortion>(offlineEngine(), StereoSignal{}, make);
    auto out = filternodes::renderEngine(1024, 512);
    EXPECT_TRUE(allFinite(out));
    // One node takes all the values in turn without being rebuilt, so damage left by one value
    // would show in a later render. The 0.0 comes last because the final check expects the pregain
    // to have accepted it.
    for (const double v : {nan, inf, -inf, 0.0}) {
        node->setPregain(v);
        node->setPostgain(v);
        node->setPositiveShapeParameter(v);
        node->setNegativeShapeParameter(v);
        // The ramp duration receives the same values, NaN and negative infinity among them, so the
        // ramp arithmetic is covered as well.
        node->setRampDuration(v);
        out = filternodes::renderEngine(1024, 512);
        EXPECT_TRUE(allFinite(out)) << v;
    }
    EXPECT_EQ(node->pregain(), 0.0);
    TWManager::stop();
}

} // namespace distortion_node_test
