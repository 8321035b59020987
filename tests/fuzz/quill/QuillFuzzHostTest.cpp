// The operation nodes over programs that do not compile: the parser's messages, then silence; the
// program is never initialised nor run.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Nodes/Effects/OperationBasedEffect/TWOperationEffect.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Native/Units/TWOperationEffectAudioUnit.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "tests/tonewright/effectnodes/GainNodeTestSupport.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace quill_fuzz_host_test {

// Shared steps for both tests: a node is made the manager's output, rendered for a number of
// frames and stopped again, then its channels are compared with zeros.
class QuillFuzzHost : public kxtest::ManagerTest {
protected:
    /// Renders `frames` frames with `node` as the engine's output.
    static std::vector<std::vector<float>> play(const std::shared_ptr<TWNode>& node, std::uint32_t frames) {
        TWManager::setOutput(node);
        TWManager::start();
        auto out = filternodes::renderEngine(frames);
        TWManager::stop();
        return out;
    }
    static void expectSilence(const std::vector<std::vector<float>>& out, const std::string& what) {
        // Without this check a render that returned no channels would pass the loop below unseen.
        // A fatal failure leaves only this helper, so the calling test goes on to its message
        // checks.
        ASSERT_FALSE(out.empty()) << what;
        for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(channel.size(), 0.0f)) << what;
    }
};

TEST_F(QuillFuzzHost, GeneratorsOverProgramsThatDoNotCompileAreSilent) {
    for (const char* text : {"_x get dup", "1 _tab tget dup", "_wave tbldur dup", "_wave tblsize dup",
                             "1 2 _tab tset 0 dup", "1 _x set 0 dup", "1 nosuchword dup"}) {
        const auto node = TWOperationGenerator::make(text);
        std::string messages;
        // Set before the node is played, so that what the kernel reports during the render is
        // collected for the checks below.
        node->internalAU()->operationKernel().setMessageConsumer(
            [&messages](std::string_view message) { messages += message; });
        node->start();
        expectSilence(play(node, 256), text);
        // Silence alone would not show that the text was ever parsed; the word's error message
        // does. The next check looks for the complaint an executed word would make on an empty
        // stack.
        EXPECT_NE(messages.find(" returned an error.\n"), std::string::npos) << text << ": " << messages;
        EXPECT_EQ(messages.find("Stack is empty"), std::string::npos) << text << ": never run: " << messages;
    }
}

TEST_F(QuillFuzzHost, EffectsOverProgramsThatDoNotCompileAreSilent) {
    // These nodes have a source as input, yet zeros are still expected: a program that fails to
    // compile must not let the input through in its place.
    for (const char* text : {"(14 p) _x get + dup", "(14 p) 0 _tab tget + dup", "(14 p) _wave tbldur + dup"}) {
        const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
        const auto node = TWOperationEffect::make(source, text);
        std::string messages;
        node->internalAU()->operationKernel().setMessageConsumer(
            [&messages](std::string_view message) { messages += message; });
        expectSilence(play(node, 256), text);
        EXPECT_NE(messages.find(" returned an error.\n"), std::string::npos) << text << ": " << messages;
    }
}

} // namespace quill_fuzz_host_test
