// A node that pulls its input for frame counts and times of its own (twice the cycle's, in
// chunks of at most the engine's maximum): the branch only it reads renders only when it pulls,
// so a streaming source loses no frames; a branch that also feeds another destination renders
// for the cycle and again for each of the node's pulls.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace graph_variable_demand_test {

using namespace platform;

constexpr std::uint32_t kCycle = 256;

// Plays its mono input at double speed: pulls 2 × frames with its own advancing sample time, in
// chunks of at most the engine's maximum, and keeps every other frame.
class DoubleSpeedNode : public AudioNode {
public:
    static std::shared_ptr<DoubleSpeedNode> make() { return std::shared_ptr<DoubleSpeedNode>(new DoubleSpeedNode()); }
    std::string name() const override { return "DoubleSpeed"; }

protected:
    DoubleSpeedNode() : AudioNode(1, 1) {}
    bool pullsInputOnDemand() const override { return true; }
    void allocateRenderResources(std::uint32_t maximumFrames) override {
        maximumFrames_ = maximumFrames;
        scratch_.assign(2 * static_cast<std::size_t>(maximumFrames), 0.0f);
        started_ = false;
    }
    OSStatus render(RenderActionFlags&, const AudioTimeStamp& timeStamp, std::uint32_t frames, AudioNodeBus,
                    AudioBufferList& output, const RenderPull& pull) override {
        if (!started_) {
            time_ = timeStamp.sampleTime;
            started_ = true;
        }
        for (std::uint32_t done = 0; done < 2 * frames;) {
            const std::uint32_t chunk = std::min(maximumFrames_, 2 * frames - done);
            AudioBufferList list;
            list.numberBuffers = 1;
            list.buffers[0] = {1, chunk * 4, scratch_.data() + done};
            AudioTimeStamp stamp;
            stamp.sampleTime = time_;
            stamp.flags = TimeStampFlag::SampleTimeValid;
            RenderActionFlags flags = 0;
            if (const OSStatus status = pull(flags, stamp, chunk, 0, list); status != RenderStatus::NoErr) return status;
            time_ += chunk;
            done += chunk;
        }
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = scratch_[2 * i];
        }
        return RenderStatus::NoErr;
    }

private:
    std::vector<float> scratch_;
    std::uint32_t maximumFrames_ = 0;
    double time_ = 0;
    bool started_ = false;
};

// Records what it pulls (up to its capacity) and renders silence.
class RecorderNode : public AudioNode {
public:
    static std::shared_ptr<RecorderNode> make() { return std::shared_ptr<RecorderNode>(new RecorderNode()); }
    std::string name() const override { return "Recorder"; }
    std::vector<float> heard = std::vector<float>(1 << 14, -1.0f);
    std::size_t count = 0;

protected:
    RecorderNode() : AudioNode(1, 1) {}
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames, AudioNodeBus,
                    AudioBufferList& output, const RenderPull& pull) override {
        const OSStatus status = pull(flags, timeStamp, frames, 0, output);
        for (std::uint32_t i = 0; i < frames && count < heard.size() && status == RenderStatus::NoErr; ++i) {
            heard[count++] = output.channel(0)[i];
        }
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::fill_n(output.channel(c), frames, 0.0f);
        return RenderStatus::NoErr;
    }
};

// A mono source whose frame i of a render at time t is t + i: it follows the time it is asked for.
std::shared_ptr<SourceNode> timeSource(std::atomic<std::int64_t>& delivered) {
    return SourceNode::make(
        [&delivered](bool&, const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            delivered.fetch_add(frames, std::memory_order_relaxed);
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(0)[i] = static_cast<float>(time.sampleTime + i);
            return RenderStatus::NoErr;
        },
        AudioFormat::standard(kxtest::kGraphRate, 1));
}

std::vector<float> renderCycles(kxtest::OfflineEngine& offline, int cycles) {
    std::vector<float> out;
    offline.engine->start();
    for (int n = 0; n < cycles; ++n) {
        ManualRenderingStatus status;
        {
            const kxtest::RenderThread rendering;
            status = offline.render(kCycle);
        }
        EXPECT_EQ(status, ManualRenderingStatus::Success);
        for (std::uint32_t i = 0; i < kCycle; ++i) out.push_back(offline.sample(0, i));
    }
    return out;
}

TEST(GraphVariableDemand, ABranchReadOnlyOnDemandLosesNoFrames) {
    // A streaming ramp through a pass-through: neither renders for the cycle, so the node hears
    // frames 0, 1, 2, … without a gap, and plays every other one. The engine's maximum (300) is
    // below the node's demand (512), so it pulls in chunks.
    kxtest::OfflineEngine offline(1, 300);
    const auto mono = AudioFormat::standard(kxtest::kGraphRate, 1);
    const auto source = kxtest::rampSource();
    const auto pass = kxtest::PassThroughNode::make();
    const auto node = DoubleSpeedNode::make();
    for (const auto& n : std::vector<std::shared_ptr<AudioNode>>{source, pass, node}) offline.engine->attach(n);
    offline.engine->connect(source, pass, 0, 0, mono);
    offline.engine->connect(pass, node, 0, 0, mono);
    offline.engine->connect(node, offline.engine->mainMixerNode(), mono);
    const auto out = renderCycles(offline, 6);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], static_cast<float>(2 * k)) << "frame " << k;
}

TEST(GraphVariableDemand, ABranchThatAlsoFeedsAnotherDestinationRendersForBoth) {
    // The source follows the time it is asked for, so each destination hears it at its own
    // times: the recorder at the cycle's, the node at its own, twice as fast. The source renders
    // for the cycle and again for the node's pulls (and for the recorder once more when those
    // replaced the cycle's render first), so a streaming source would be advanced by all of them.
    kxtest::OfflineEngine offline(1, kCycle);
    const auto mono = AudioFormat::standard(kxtest::kGraphRate, 1);
    std::atomic<std::int64_t> delivered{0};
    const auto source = timeSource(delivered);
    const auto node = DoubleSpeedNode::make();
    const auto recorder = RecorderNode::make();
    for (const auto& n : std::vector<std::shared_ptr<AudioNode>>{source, node, recorder}) offline.engine->attach(n);
    offline.engine->connect(source, {ConnectionPoint{node, 0}, ConnectionPoint{recorder, 0}}, 0, mono);
    offline.engine->connect(node, offline.engine->mainMixerNode(), mono);
    offline.engine->connect(recorder, offline.engine->mainMixerNode(), mono);
    const int cycles = 4;
    const auto out = renderCycles(offline, cycles);
    ASSERT_EQ(recorder->count, cycles * kCycle);
    const double start = recorder->heard[0];
    for (std::size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(recorder->heard[k], static_cast<float>(start + static_cast<double>(k))) << "frame " << k;
        ASSERT_EQ(out[k], static_cast<float>(start + 2.0 * static_cast<double>(k))) << "frame " << k;
    }
    EXPECT_GE(delivered.load(), 3 * kCycle * cycles);
    EXPECT_LE(delivered.load(), 4 * kCycle * cycles);
}

TEST(GraphVariableDemand, ATapInTheBranchRendersItForTheCycleToo) {
    // A tap is a destination of its own: the tapped pass-through renders for the cycle as well as
    // for the node's pulls, so the source delivers more than the node's 2 × frames; the node
    // still hears the source at its own times.
    kxtest::OfflineEngine offline(1, kCycle);
    const auto mono = AudioFormat::standard(kxtest::kGraphRate, 1);
    std::atomic<std::int64_t> delivered{0};
    const auto source = timeSource(delivered);
    const auto pass = kxtest::PassThroughNode::make();
    const auto node = DoubleSpeedNode::make();
    for (const auto& n : std::vector<std::shared_ptr<AudioNode>>{source, pass, node}) offline.engine->attach(n);
    offline.engine->connect(source, pass, 0, 0, mono);
    offline.engine->connect(pass, node, 0, 0, mono);
    offline.engine->connect(node, offline.engine->mainMixerNode(), mono);
    pass->installTap(0, kCycle, AudioFormat(), [](const PCMBuffer&, const AudioTime&) {});
    const int cycles = 4;
    const auto out = renderCycles(offline, cycles);
    const double start = out[0];
    for (std::size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(out[k], static_cast<float>(start + 2.0 * static_cast<double>(k))) << "frame " << k;
    }
    EXPECT_GT(delivered.load(), 2 * kCycle * cycles);
    EXPECT_LE(delivered.load(), 3 * kCycle * cycles);
    pass->removeTap(0);
}

} // namespace graph_variable_demand_test
