// The operation effect node in the engine: its description and registration, the input through
// registers 14 and 15, parameters set before the engine starts, stop, and a custom word reached
// under its own name.

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/OperationBasedEffect/TWOperationEffect.hpp"
#include "Tonewright/Native/Units/TWOperationEffectAudioUnit.hpp"

namespace operation_effect_node_test {

class OperationEffectNode : public kxtest::ManagerTest {};

/// Renders `frames` frames of `node` fed by the distinct stereo source.
std::vector<std::vector<float>> renderThrough(const std::shared_ptr<TWOperationEffect>& node, std::uint32_t frames) {
    // The node becomes the output before the engine starts, so frame 0 of the result is frame 0 of
    // the source; the callers compare by absolute frame index.
    TWManager::setOutput(node);
    TWManager::start();
    auto out = filternodes::renderEngine(frames);
    TWManager::stop();
    return out;
}

} // namespace operation_effect_node_test

using namespace operation_effect_node_test;

TEST_F(OperationEffectNode, ProcessesItsInputThroughTheProgram) {
    const auto& d = TWOperationEffect::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("cstm"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);

    // The program is traced on its stack: register 15 (right) less register 14 (left) is left at
    // the bottom, then left · p0 + p1 goes on top. The top value feeds channel 0 and the one
    // beneath it channel 1.
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    // Channel 0: left · p0 + p1; channel 1: right - left.
    const auto node = TWOperationEffect::make(source, "15 p 14 p - 14 p 0 p * 1 p +");
    // The last entry under this description is read, so earlier registrations sharing it do not
    // matter.
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWOperationEffect");
    const auto registered = platform::ComponentRegistry::shared().components(d).back();
    EXPECT_EQ(registered.version, 0xFFFFFFFFu);
    ASSERT_NE(node->internalAU(), nullptr);
    // Building the node has already connected the source to its unit and left it started, before
    // any output is set.
    ASSERT_EQ(source->connectionPoints().size(), 1u);
    EXPECT_EQ(source->connectionPoints()[0].node, node->avAudioUnit());
    EXPECT_TRUE(node->isStarted());

    // The program never reads the third value; it is there to show that an unused parameter is
    // still stored.
    node->setParameters({2.0, 0.25, 9.0});
    const auto out = renderThrough(node, 300);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 300u);
    for (std::int64_t n = 0; n < 300; ++n) {
        const float left = gainnodes::distinctStereo(0, n);
        const float right = gainnodes::distinctStereo(1, n);
        // Frame 0 already has the full gain and offset, so values set before the start apply
        // without a ramp. The comparison is exact, so the expected value is computed in single
        // precision too.
        ASSERT_EQ(out[0][n], left * 2.0f + 0.25f) << n;
        ASSERT_EQ(out[1][n], right - left) << n;
    }
    // Fourteen values come back, slots 0 to 13, with those not given as 0; 14 and 15 carry the
    // input.
    EXPECT_EQ(node->parameters(), (std::vector<double>{2.0, 0.25, 9.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    node->stop();
    EXPECT_FALSE(node->isStarted());
}

TEST_F(OperationEffectNode, ACustomWordIsReachedUnderItsOwnName) {
    auto half = std::make_shared<TWCustomUgen>("half", "f", std::any(),
                                               [](TWCustomUgen&, TWQuillStack& stack, std::any&) {
                                                   // It must push one value for the one it pops: the
                                                   // program has left on top of right, so left is
                                                   // halved and right stays beneath for channel 1.
                                                   stack.pushFloat(stack.popFloat() * 0.5f);
                                               });
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    const auto node = TWOperationEffect::make(source, "15 p 14 p 'half' fe", {half});
    ASSERT_EQ(node->customUgens().size(), 1u);
    const auto out = renderThrough(node, 128);
    for (std::int64_t n = 0; n < 128; ++n) {
        ASSERT_EQ(out[0][n], gainnodes::distinctStereo(0, n) * 0.5f) << n;
        ASSERT_EQ(out[1][n], gainnodes::distinctStereo(1, n)) << n;
    }
}
