// A bus's buffer list stays pointed at the bus's storage from one cycle to the next; a node (or a
// source node's block) that points it elsewhere, breaks it or fails gets a fresh list on its next
// render, sized for that render's length, and its readers see what it rendered each cycle.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioGraphTestSupport.hpp"

namespace graph_bus_list_test {

using platform::AudioBufferList;
using platform::AudioNode;
using platform::AudioNodeBus;
using platform::AudioTimeStamp;
using platform::ManualRenderingStatus;
using platform::OSStatus;
using platform::RenderActionFlags;
using platform::RenderPull;
namespace RenderStatus = platform::RenderStatus;

// What the node does with its output list in one cycle.
enum class Move {
    Write,       // writes 1 into the buffers it was handed
    Lend,        // points the buffers at samples of its own holding 2
    DropBuffers, // leaves a list without buffers
    NullBuffer,  // leaves a null buffer
    Fail,        // writes 3, returns an error
};

// Follows a script of moves, one per render, and records every list it was handed that was not a
// fresh one for the render's length: buffers outside the engine's storage, wrong byte sizes or
// counts.
struct Script {
    std::vector<Move> moves;
    std::size_t next = 0;
    int staleLists = 0;
    std::array<float, 256> lent{};

    OSStatus render(std::uint32_t frames, AudioBufferList& output) {
        if (output.numberBuffers != 2) ++staleLists;
        for (std::uint32_t c = 0; c < output.numberBuffers && c < 2; ++c) {
            const auto& buffer = output.buffers[c];
            if (!buffer.data || buffer.data == lent.data() || buffer.numberChannels != 1 ||
                buffer.dataByteSize != frames * sizeof(float)) {
                ++staleLists;
            }
        }
        const Move move = moves[next++ % moves.size()];
        switch (move) {
        case Move::Write:
        case Move::Fail:
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                if (!output.buffers[c].data) continue;
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = move == Move::Write ? 1.0f : 3.0f;
            }
            return move == Move::Write ? RenderStatus::NoErr : RenderStatus::ParamError;
        case Move::Lend:
            lent.fill(2.0f);
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                output.buffers[c].data = lent.data();
                output.buffers[c].dataByteSize = 7; // the engine sets the length its readers see
            }
            return RenderStatus::NoErr;
        case Move::DropBuffers:
            output.numberBuffers = 0;
            return RenderStatus::NoErr;
        case Move::NullBuffer:
            output.buffers[1].data = nullptr;
            return RenderStatus::NoErr;
        }
        return RenderStatus::NoErr;
    }
};

// A generator node over a script.
class ScriptedNode : public AudioNode {
public:
    static std::shared_ptr<ScriptedNode> make(Script& script) {
        return std::shared_ptr<ScriptedNode>(new ScriptedNode(script));
    }
    std::string name() const override { return "Scripted"; }

protected:
    explicit ScriptedNode(Script& script) : AudioNode(0, 1), script_(script) {}

    OSStatus render(RenderActionFlags&, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                    AudioBufferList& output, const RenderPull&) override {
        return script_.render(frames, output);
    }

private:
    Script& script_;
};

// A source node whose block follows a script: its mixer renders it as it reads it.
std::shared_ptr<platform::SourceNode> scriptedSource(Script& script) {
    return platform::SourceNode::make(
        [&script](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& output) {
            return script.render(frames, output);
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 2));
}

TEST(GraphBusList, EachRenderGetsAFreshListAfterANodeMovedBrokeOrFailedIt)
{
    struct Cycle {
        Move move;
        std::uint32_t frames;
        float heard; // on both channels of the engine's output
    };
    // Moves in every order, and lengths that change under an intact list too.
    const std::vector<Cycle> cycles = {
        {Move::Write, 64, 1},       {Move::Lend, 64, 2},       {Move::Write, 64, 1},     {Move::Lend, 48, 2},
        {Move::Lend, 48, 2},        {Move::Write, 32, 1},      {Move::Write, 64, 1},     {Move::DropBuffers, 64, 0},
        {Move::Write, 64, 1},       {Move::NullBuffer, 16, 0}, {Move::Write, 16, 1},     {Move::Fail, 64, 0},
        {Move::Write, 64, 1},       {Move::Lend, 64, 2},       {Move::DropBuffers, 8, 0}, {Move::Lend, 8, 2},
        {Move::Fail, 8, 0},         {Move::Lend, 64, 2},       {Move::Write, 1, 1},      {Move::Write, 64, 1},
    };
    // As a node, and as a source node followed on the same mixer by a second source node (0.5 on
    // every sample), which renders into the samples the first one's render leaves behind.
    for (const bool sourceNode : {false, true}) {
        SCOPED_TRACE(sourceNode ? "source node" : "node");
        Script script;
        for (const Cycle& cycle : cycles) script.moves.push_back(cycle.move);
        kxtest::OfflineEngine offline(2, 64);
        if (sourceNode) {
            offline.feedMixer(scriptedSource(script));
            offline.feedMixer(kxtest::constantSource(0.5f));
        } else {
            offline.feedMixer(ScriptedNode::make(script));
        }
        offline.engine->start();
        const float added = sourceNode ? 0.5f : 0.0f;
        for (std::size_t k = 0; k < cycles.size(); ++k) {
            ASSERT_EQ(offline.render(cycles[k].frames), ManualRenderingStatus::Success) << "cycle " << k;
            EXPECT_TRUE(offline.holds(cycles[k].heard + added)) << "cycle " << k;
        }
        EXPECT_EQ(script.staleLists, 0);
    }
}

} // namespace graph_bus_list_test
