// A bus's buffer list stays pointed at the bus's storage from one cycle to the next; a node that
// points it elsewhere, breaks it or fails gets a fresh list on its next render, sized for that
// render's length, and its readers see what it rendered each cycle.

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

// A generator that follows a script of moves, one per render, and records every list it was
// handed that was not a fresh one for the render's length: buffers outside the engine's
// storage, wrong byte sizes or counts.
class ScriptedNode : public AudioNode {
public:
    static std::shared_ptr<ScriptedNode> make(std::vector<Move> script) {
        return std::shared_ptr<ScriptedNode>(new ScriptedNode(std::move(script)));
    }
    std::string name() const override { return "Scripted"; }

    int staleLists = 0;

protected:
    explicit ScriptedNode(std::vector<Move> script) : AudioNode(0, 1), script_(std::move(script)) {}

    OSStatus render(RenderActionFlags&, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                    AudioBufferList& output, const RenderPull&) override {
        if (output.numberBuffers != 2) ++staleLists;
        for (std::uint32_t c = 0; c < output.numberBuffers && c < 2; ++c) {
            const auto& buffer = output.buffers[c];
            if (!buffer.data || buffer.data == lent_.data() || buffer.numberChannels != 1 ||
                buffer.dataByteSize != frames * sizeof(float)) {
                ++staleLists;
            }
        }
        const Move move = script_[next_++ % script_.size()];
        switch (move) {
        case Move::Write:
        case Move::Fail:
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                if (!output.buffers[c].data) continue;
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = move == Move::Write ? 1.0f : 3.0f;
            }
            return move == Move::Write ? RenderStatus::NoErr : RenderStatus::ParamError;
        case Move::Lend:
            lent_.fill(2.0f);
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                output.buffers[c].data = lent_.data();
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

private:
    std::vector<Move> script_;
    std::size_t next_ = 0;
    std::array<float, 256> lent_{};
};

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
    std::vector<Move> script;
    for (const Cycle& cycle : cycles) script.push_back(cycle.move);

    kxtest::OfflineEngine offline(2, 64);
    auto node = ScriptedNode::make(script);
    offline.feedMixer(node);
    offline.engine->start();
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        ASSERT_EQ(offline.render(cycles[k].frames), ManualRenderingStatus::Success) << "cycle " << k;
        EXPECT_TRUE(offline.holds(cycles[k].heard)) << "cycle " << k;
    }
    EXPECT_EQ(node->staleLists, 0);
}

} // namespace graph_bus_list_test
