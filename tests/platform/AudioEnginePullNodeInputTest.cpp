// A node's input pulled as a render cycle of its own, outside the engine's cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioGraphTestSupport.hpp"

namespace audio_engine_pull_node_input_test {

using platform::AudioBufferList;
using platform::AudioTimeStamp;
using platform::OSStatus;

/// A mono source whose frame i at sample time t holds t + i.
std::shared_ptr<platform::SourceNode> timeSource() {
    return platform::SourceNode::make(
        [](bool&, const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            // The value depends on the time stamp alone and the source keeps no count of its own,
            // so a pull at any time can be checked by value. Floats hold whole numbers exactly up
            // to 2^24, far above the times used here.
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = static_cast<float>(time.sampleTime + i);
            }
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 1));
}

// What one pull gave back: its status, and the samples, in which a frame that nobody wrote still
// reads -1.
struct Pull {
    OSStatus status = 0;
    std::vector<float> samples;
};

// Pulls input bus 0 of the node straight from the engine into a mono buffer owned by the result,
// at a sample time the caller picks freely.
Pull pullAt(platform::AudioEngine& engine, const platform::AudioNode& node, double sampleTime, std::uint32_t frames) {
    Pull result;
    // No source here produces -1, so a frame left unrendered can't pass for a rendered one.
    result.samples.assign(frames, -1.0f);
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = platform::AudioBuffer{1, frames * static_cast<std::uint32_t>(sizeof(float)), result.samples.data()};
    AudioTimeStamp stamp;
    stamp.sampleTime = sampleTime;
    // Only the sample time is marked valid; the stamp carries no host time.
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    platform::RenderActionFlags flags = 0;
    result.status = engine.pullNodeInput(node, 0, flags, stamp, frames, list);
    return result;
}

// Goes through the refusals (stopped, too many frames, no source, not attached) around one pull
// that succeeds, then checks that the engine's own clock did not notice any of them.
TEST(AudioEnginePullNodeInput, RendersTheSourcesAnewAtTheGivenTimeAndRefusesWhatItCannotRender) {
    kxtest::OfflineEngine offline(1, 1024);
    auto& engine = *offline.engine;
    const auto source = timeSource();
    const auto fed = kxtest::passThroughChain(engine, source, 1);
    const auto unfed = kxtest::PassThroughNode::make();
    // Left unattached on purpose, unlike `unfed`, which is attached and feeds the mixer but has no
    // source itself.
    const auto stranger = kxtest::PassThroughNode::make();
    engine.attach(unfed);
    engine.connect(fed, engine.mainMixerNode(), 0, 0, std::nullopt);
    engine.connect(unfed, engine.mainMixerNode(), 0, 1, std::nullopt);

    EXPECT_EQ(pullAt(engine, *fed, 0, 64).status, platform::RenderStatus::CannotDoInCurrentContext) << "stopped";

    engine.start();
    ASSERT_EQ(offline.render(256), platform::ManualRenderingStatus::Success);
    // The engine's clock stands at 256 here, so samples starting at 100000 can only come from a
    // new render at the pull's own time, not from what the last cycle left behind.
    const Pull pulled = pullAt(engine, *fed, 100000, 1000);
    ASSERT_EQ(pulled.status, platform::RenderStatus::NoErr);
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(pulled.samples[i], 100000.0f + static_cast<float>(i)) << i;

    // One frame more than the 1024 the engine was set up for.
    EXPECT_EQ(pullAt(engine, *fed, 0, 1025).status, platform::RenderStatus::TooManyFramesToProcess);
    EXPECT_EQ(pullAt(engine, *unfed, 0, 64).status, platform::RenderStatus::NoConnection) << "no source";
    EXPECT_EQ(pullAt(engine, *stranger, 0, 64).status, platform::RenderStatus::NoConnection) << "not attached";

    // The engine's own cycles go on where they were.
    ASSERT_EQ(offline.render(256), platform::ManualRenderingStatus::Success);
    // The second cycle starts at 256, right after the first one's 256 frames, although a pull at
    // 100000 came between them.
    EXPECT_EQ(offline.sample(0, 0), 256.0f);
}

// The pull is made by a source's render block, that is, while a cycle is under way. It must fail
// without spoiling the cycle around it or later pulls.
TEST(AudioEnginePullNodeInput, APullFromInsideTheEnginesCycleIsRefusedAndLaterPullsStillRender) {
    kxtest::OfflineEngine offline(1, 1024);
    auto& engine = *offline.engine;
    const auto source = timeSource();
    const auto fed = kxtest::passThroughChain(engine, source, 1);
    engine.connect(fed, engine.mainMixerNode(), 0, 0, std::nullopt);

    // A second source that, while the cycle renders it, pulls the first chain's input.
    OSStatus inner = platform::RenderStatus::NoErr;
    // Shows that the block ran exactly once, so that `inner` holds an answer of the engine and not
    // its initial value.
    int innerPulls = 0;
    const auto puller = platform::SourceNode::make(
        [&](bool&, const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            float scratch[64] = {};
            AudioBufferList list;
            list.numberBuffers = 1;
            list.buffers[0] = platform::AudioBuffer{1, static_cast<std::uint32_t>(sizeof scratch), scratch};
            platform::RenderActionFlags flags = 0;
            inner = engine.pullNodeInput(*fed, 0, flags, time, 64, list);
            ++innerPulls;
            // The puller adds silence, which leaves the ramp of the first chain alone in the
            // mixer's output for the checks below.
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::fill_n(output.channel(c), frames, 0.0f);
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 1));
    engine.attach(puller);
    engine.connect(puller, engine.mainMixerNode(), 0, 1, std::nullopt);

    engine.start();
    ASSERT_EQ(offline.render(256), platform::ManualRenderingStatus::Success);
    ASSERT_EQ(innerPulls, 1);
    EXPECT_EQ(inner, platform::RenderStatus::CannotDoInCurrentContext);
    EXPECT_EQ(offline.sample(0, 0), 0.0f) << "the cycle itself rendered";
    EXPECT_EQ(offline.sample(0, 255), 255.0f);

    // Outside any cycle, on the same thread, pulls render again.
    const Pull pulled = pullAt(engine, *fed, 5000, 64);
    ASSERT_EQ(pulled.status, platform::RenderStatus::NoErr);
    for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(pulled.samples[i], 5000.0f + static_cast<float>(i)) << i;
}

TEST(AudioEnginePullNodeInput, AMixersSourcePulledBetweenCyclesRendersForEachAndNotesEachTime) {
    // A source read by a mixer alone renders as the mixer reads it; a pull of that mixer input
    // renders it for its own time in between, and the cycles after it render on as before.
    kxtest::OfflineEngine offline(1, 1024);
    auto& engine = *offline.engine;
    const auto source = timeSource();
    offline.feedMixer(source);
    engine.start();
    std::int64_t time = 0;
    // The cycles start at 0, 256, 320 and 384. Two of equal length follow each other, and the
    // others change the length.
    for (const std::uint32_t frames : {256u, 64u, 64u, 100u}) {
        ASSERT_EQ(offline.render(frames), platform::ManualRenderingStatus::Success);
        for (std::uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(offline.sample(0, i), static_cast<float>(time + i)) << frames << " frames, frame " << i;
        }
        // Must be read before the pull below, which moves the source's last render time to its
        // own.
        EXPECT_EQ(source->lastRenderTime().sampleTime(), time);
        time += frames;

        // Far from the cycle's time and different on each round: 100256 after the first cycle,
        // then 100320, 100384 and 100484.
        const double pulledTime = 100000.0 + static_cast<double>(time);
        const Pull pulled = pullAt(engine, *engine.mainMixerNode(), pulledTime, 48);
        ASSERT_EQ(pulled.status, platform::RenderStatus::NoErr);
        for (std::uint32_t i = 0; i < 48; ++i) ASSERT_EQ(pulled.samples[i], static_cast<float>(pulledTime + i)) << i;
        EXPECT_EQ(source->lastRenderTime().sampleTime(), static_cast<std::int64_t>(pulledTime));
    }
}

} // namespace audio_engine_pull_node_input_test
