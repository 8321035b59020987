// The operation generator node in the engine: its description and registration, start and
// triggers, a new text on a started node, restarts that hand the unit exactly the node's custom
// words, and a node without a unit.

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace operation_generator_node_test {

// Plays short stack programs through an operation generator and compares whole rendered buffers
// with values worked out by hand. A test assigns the node first, then calls play, which makes it
// the manager's output, starts the engine if needed and returns one buffer per channel. The
// running engine and the started node are separate states: a stopped node yields zeros while
// renders go on.
class OperationGeneratorNode : public kxtest::ManagerTest {
protected:
    /// Renders `frames` frames with the node as the engine's output, in renders of `cycle`.
    std::vector<std::vector<float>> play(std::uint32_t frames, std::uint32_t cycle = 256) {
        TWManager::setOutput(node);
        if (!TWManager::engine()->isRunning()) TWManager::start();
        return filternodes::renderEngine(frames, cycle);
    }
    /// Every frame of every channel of the last play equals `value`.
    static void expectConstant(const std::vector<std::vector<float>>& out, float value, const std::string& what) {
        // An empty result would skip the loop and pass without comparing a sample.
        ASSERT_FALSE(out.empty());
        for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(channel.size(), value)) << what;
    }

    std::shared_ptr<TWOperationGenerator> node;
};

/// A word that adds `value` to the number on top.
std::shared_ptr<TWCustomUgen> addingWord(const std::string& name, float value) {
    // One number is popped and one pushed, so the stack keeps its depth. The value is captured by
    // copy because the word outlives this call.
    return std::make_shared<TWCustomUgen>(name, "f", std::any(), [value](TWCustomUgen&, TWQuillStack& stack, std::any&) {
        stack.pushFloat(stack.popFloat() + value);
    });
}

} // namespace operation_generator_node_test

using namespace operation_generator_node_test;

TEST_F(OperationGeneratorNode, PlaysItsProgramOnceStartedWithParametersAndTriggers) {
    const auto& d = TWOperationGenerator::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("augn"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("cstg"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    // Channel 0: p1 + 10 · p0 (p0 is the trigger); channel 1: p1.
    node = TWOperationGenerator::make("1 p 0 p 10 * 1 p +");
    const auto registered = platform::ComponentRegistry::shared().components(d).back();
    EXPECT_EQ(registered.name, "Local TWOperationGenerator");
    EXPECT_EQ(registered.version, 0xFFFFFFFFu);
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->avAudioUnit(), node->avAudioUnitOrNode());
    EXPECT_FALSE(node->isStarted()) << "the unit is not started";

    // With p0 = 0 and p1 = 0.25 the program leaves 0.25 below 10 · 0 + 0.25; the top of the stack
    // is channel 0. Set before the start, the values still hold after it.
    node->setParameters({0, 0.25});
    expectConstant(play(256), 0, "not started");
    node->start();
    EXPECT_TRUE(node->isStarted());
    expectConstant(play(256), 0.25f, "started");

    // The trigger gives 10 · 1 + 0.25 = 10.25. Rendering 512 frames in cycles of 256 also shows
    // that the second cycle does not repeat it.
    node->trigger(0);
    const auto triggered = play(512);
    EXPECT_EQ(triggered[0], [] {
        std::vector<float> expected(512, 0.25f);
        expected[0] = 10.25f;
        return expected;
    }()) << "register 0 at 1 on the next render's first frame only";
    EXPECT_EQ(triggered[1], std::vector<float>(512, 0.25f));
    // The twelve registers not given read 0, and the trigger's 1 does not stay in register 0.
    EXPECT_EQ(node->parameters(), (std::vector<double>{0, 0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    node->stop();
    EXPECT_FALSE(node->isStarted());
    expectConstant(play(256), 0, "stopped");
}

TEST_F(OperationGeneratorNode, ANewTextOnAStartedNodeSwapsAndKeepsItPlaying) {
    node = TWOperationGenerator::make("1 dup");
    node->start();
    expectConstant(play(256), 1, "first text");
    // dup leaves its number twice, one for each channel. No restart follows, so the swap has to
    // reach the started unit by itself.
    node->setQuill("2 dup");
    EXPECT_EQ(node->quill(), "2 dup");
    EXPECT_TRUE(node->isStarted());
    expectConstant(play(256), 2, "second text");

    node->setQuill("3 nosuchword dup");
    EXPECT_TRUE(node->isStarted());
    expectConstant(play(256), 2, "a text that does not compile leaves the previous program playing");
    EXPECT_EQ(logCount("Did not recompile..."), 1u);
}

TEST_F(OperationGeneratorNode, EveryRestartHandsTheUnitExactlyTheNodesCustomWords) {
    // The text names neither test word; fe applies the node's word to the 0, so 0 + 1 = 1 is
    // copied to both channels.
    node = TWOperationGenerator::make("0 'triggerFunction' fe dup", {addingWord("first", 1)});
    node->start();
    expectConstant(play(256), 1, "the first word");
    // If each restart appended the words again, two restarts would leave three copies.
    node->restart();
    node->restart();
    EXPECT_EQ(node->internalAU()->operationKernel().customUgenCount(), 1u) << "restarts do not add copies";
    EXPECT_TRUE(node->isStarted());

    node->setCustomUgens({addingWord("second", 2)});
    ASSERT_EQ(node->customUgens().size(), 1u);
    node->restart();
    EXPECT_EQ(node->internalAU()->operationKernel().customUgenCount(), 1u);
    expectConstant(play(256), 2, "the node's new word is the one reached");
}

TEST_F(OperationGeneratorNode, ANodeWithoutAUnitDoesNothing) {
    node = TWOperationGenerator::make();
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_EQ(node->parameters(), std::vector<double>{});
    node->setParameters({1, 2});
    node->trigger(0);
    node->start();
    EXPECT_FALSE(node->isStarted());
    // The text is stored, but no unit comes into being for it.
    node->setQuill("1 dup");
    EXPECT_EQ(node->quill(), "1 dup");
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(node->avAudioUnit(), nullptr);
}
