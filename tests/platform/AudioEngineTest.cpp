/*
 * Builds small graphs on an engine in manual rendering mode, renders them by hand and compares the
 * samples and the reported connections with values worked out in advance. Constant sources are
 * chosen so that a sum tells which inputs were heard, while ramps and sines show lost, repeated or
 * misplaced frames. The usual order is to set the mode while the engine is stopped, connect,
 * start, then render; later edits count from the next cycle. Taps deliver on a thread of their
 * own, so those tests wait for a signal or for the removal before they read, and remove the tap
 * before its captured locals go away.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SamplerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Audio/Tap.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "QueueTestSupport.hpp"
#include "tests/support/TapThreadHold.hpp"

using kxtest::constantSource;
using kxtest::kGraphRate;
using kxtest::OfflineEngine;
using kxtest::PassThroughNode;
using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::AudioTimeStamp;
using platform::ConnectionPoint;
using platform::ManualRenderingMode;
using platform::ManualRenderingStatus;
using platform::MixerNode;
using platform::OSStatus;
using platform::PCMBuffer;

namespace {

// Lets the tests write connection points as braced pairs of node and bus. The order is kept, and
// it matters where the result is compared with the engine's own list.
std::vector<ConnectionPoint> pointsOf(const std::vector<std::pair<std::shared_ptr<AudioNode>, std::uint32_t>>& list)
{
    std::vector<ConnectionPoint> points;
    for (const auto& [node, bus] : list) points.push_back(ConnectionPoint{node, bus});
    return points;
}

// MARK: - Connections

TEST(AudioEngineGraph, ConnectReplacesWhatWasOnTheSourceOutputAndTheDestinationInput)
{
    // Sets up two chains, then makes one connection that collides with both: its source output is
    // already in use and so is its destination input.
    OfflineEngine offline;
    auto& engine = offline.engine;
    auto a = constantSource(1);
    auto b = constantSource(10);
    auto pass = PassThroughNode::make();
    auto other = PassThroughNode::make();
    auto mixer = engine->mainMixerNode();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{a, b, pass, other}) engine->attach(node);

    // a feeds the mixer and `other`; b feeds `pass`, which feeds the mixer.
    engine->connect(a, pointsOf({{mixer, 0}, {other, 0}}), 0, std::nullopt);
    engine->connect(b, pass, 0, 0, std::nullopt);
    engine->connect(pass, mixer, 0, 1, std::nullopt);
    engine->start();
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    // 1 from `a` on mixer bus 0 plus 10 from `b` through `pass` on bus 1. `other` leads nowhere,
    // so the second point of `a` adds nothing.
    EXPECT_TRUE(offline.holds(11));

    // Clears both ends: `a` loses the mixer and `other`, and `pass` loses `b`. The link from
    // `pass` to the mixer is untouched.
    engine->connect(a, pass, 0, 0, std::nullopt);

    EXPECT_EQ(engine->outputConnectionPoints(a, 0), pointsOf({{pass, 0}}));
    EXPECT_TRUE(engine->outputConnectionPoints(b, 0).empty());
    EXPECT_EQ(engine->inputConnectionPoint(pass, 0), (ConnectionPoint{a, 0}));
    EXPECT_FALSE(engine->inputConnectionPoint(other, 0).has_value());
    EXPECT_FALSE(engine->inputConnectionPoint(mixer, 0).has_value());
    EXPECT_EQ(engine->inputConnectionPoint(mixer, 1), (ConnectionPoint{pass, 0}));
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(1)); // a through pass only
}

// A connect with a list of points replaces the source's earlier points and whatever else fed the
// listed inputs; an empty list disconnects the output.
TEST(AudioEngineGraph, FanOutLeavesExactlyTheGivenPoints)
{
    OfflineEngine offline;
    auto& engine = offline.engine;
    auto source = constantSource(1);
    auto earlier = constantSource(100);
    auto p1 = PassThroughNode::make();
    auto p2 = PassThroughNode::make();
    auto p3 = PassThroughNode::make();
    auto mixer = engine->mainMixerNode();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{source, earlier, p1, p2, p3}) engine->attach(node);
    engine->connect(p1, mixer, 0, 0, std::nullopt);
    engine->connect(p2, mixer, 0, 1, std::nullopt);
    engine->connect(p3, mixer, 0, 2, std::nullopt);
    // These two connections are there to be displaced: `p3` is not in the coming list, and `p1` is
    // in it but is fed by another source.
    engine->connect(source, p3, 0, 0, std::nullopt);
    engine->connect(earlier, p1, 0, 0, std::nullopt);

    // A point without a node is ignored.
    engine->connect(source, {ConnectionPoint{p1, 0}, ConnectionPoint{nullptr, 5}, ConnectionPoint{p2, 0}}, 0,
                    std::nullopt);

    EXPECT_EQ(engine->outputConnectionPoints(source, 0), pointsOf({{p1, 0}, {p2, 0}}));
    EXPECT_FALSE(engine->inputConnectionPoint(p3, 0).has_value());
    EXPECT_TRUE(engine->outputConnectionPoints(earlier, 0).empty());
    engine->start();
    ASSERT_EQ(offline.render(32), ManualRenderingStatus::Success);
    // 1 through `p1` plus 1 through `p2`. A leftover link from `earlier` would add 100, and one
    // through `p3` another 1.
    EXPECT_TRUE(offline.holds(2));

    // With no points given, nothing takes the place of the old ones, and the running engine goes
    // on with silence.
    engine->connect(source, {}, 0, std::nullopt);
    EXPECT_TRUE(engine->outputConnectionPoints(source, 0).empty());
    EXPECT_FALSE(engine->inputConnectionPoint(p1, 0).has_value());
    ASSERT_EQ(offline.render(32), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(0));
}

// The input cases run from a table on a fresh engine each; the output side is checked once after
// it.
TEST(AudioEngineGraph, DisconnectsAllBusesOrOne)
{
    struct Case {
        const char* name;
        // Gets the mixer as a plain node, since the disconnect calls work on any node.
        std::function<void(AudioEngine&, const std::shared_ptr<AudioNode>& mixer)> disconnect;
        std::vector<bool> stillConnected; // mixer inputs 0, 1, 2
    };
    const std::vector<Case> cases{
        {"every input", [](AudioEngine& e, const auto& m) { e.disconnectNodeInput(m); }, {false, false, false}},
        {"input bus 1", [](AudioEngine& e, const auto& m) { e.disconnectNodeInput(m, 1); }, {true, false, true}},
        {"input bus 7 (none)", [](AudioEngine& e, const auto& m) { e.disconnectNodeInput(m, 7); }, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = AudioEngine::make();
        auto mixer = MixerNode::make();
        engine->attach(mixer);
        for (std::uint32_t bus = 0; bus < 3; ++bus) {
            auto source = constantSource(1);
            engine->attach(source);
            // The mixer begins with a single input, so connecting to buses 1 and 2 also makes it
            // grow.
            engine->connect(source, mixer, 0, bus, std::nullopt);
        }
        c.disconnect(*engine, mixer);
        for (std::uint32_t bus = 0; bus < 3; ++bus) {
            EXPECT_EQ(engine->inputConnectionPoint(mixer, bus).has_value(), c.stillConnected[bus]) << "bus " << bus;
        }
    }

    // Outputs: a source feeding two points loses both, or only what is on the named bus.
    auto engine = AudioEngine::make();
    auto source = constantSource(1);
    auto p1 = PassThroughNode::make();
    auto p2 = PassThroughNode::make();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{source, p1, p2}) engine->attach(node);
    engine->connect(source, pointsOf({{p1, 0}, {p2, 0}}), 0, std::nullopt);
    // Nothing is connected on output bus 1, so the two points on bus 0 must survive.
    engine->disconnectNodeOutput(source, 1);
    EXPECT_EQ(engine->outputConnectionPoints(source, 0).size(), 2u);
    engine->disconnectNodeOutput(source);
    EXPECT_TRUE(engine->outputConnectionPoints(source, 0).empty());
    EXPECT_FALSE(engine->inputConnectionPoint(p2, 0).has_value());
}

// Covers where a bus gets its format: from its connection if there is one, otherwise from the
// node's default, which depends on whether it is attached.
TEST(AudioEngineGraph, FormatsAreTheConnectionsOrTheNodesDefault)
{
    auto engine = AudioEngine::make();
    // 96 kHz differs both from the sources' rate and from the 44.1 kHz of a node without an
    // engine, so each answer below shows where it came from.
    engine->enableManualRenderingMode(ManualRenderingMode::Offline, AudioFormat::standard(96000, 2), 512);
    const AudioFormat mono = AudioFormat::standard(kGraphRate, 1);
    const AudioFormat quad = AudioFormat::standard(kGraphRate, 4);
    auto source = constantSource(1, 1);
    auto pass = PassThroughNode::make();
    engine->attach(source);
    engine->attach(pass);
    auto mixer = engine->mainMixerNode();

    // Unconnected: the node's default (a source's own format; others the engine's).
    EXPECT_EQ(source->outputFormat(0), mono);
    EXPECT_EQ(pass->inputFormat(0), AudioFormat::standard(96000, 2));

    engine->connect(source, pass, 0, 0, std::nullopt); // the source's format
    EXPECT_EQ(pass->inputFormat(0), mono);
    EXPECT_EQ(source->outputFormat(0), mono);
    // The given format wins over the mono that `pass` receives, so the node has one channel coming
    // in and four going out.
    engine->connect(pass, mixer, 0, 0, quad); // an explicit format
    EXPECT_EQ(pass->outputFormat(0), quad);
    EXPECT_EQ(mixer->inputFormat(0), quad);

    // The main mixer's connection to the output follows the manual rendering format.
    EXPECT_EQ(mixer->outputFormat(0), AudioFormat::standard(96000, 2));
    EXPECT_EQ(engine->outputNode()->inputFormat(0), AudioFormat::standard(96000, 2));
    EXPECT_EQ(engine->outputNode()->outputFormat(0), AudioFormat::standard(96000, 2));

    // A detached node answers with its default.
    engine->detach(pass);
    // Without an engine to ask, the node falls back to 44.1 kHz stereo, not to the mono of its
    // former connection.
    EXPECT_EQ(pass->inputFormat(0), AudioFormat::standard(44100, 2));
    EXPECT_EQ(pass->engine(), nullptr);
}

// Each wrong call must raise a platform exception of the right name and leave the graph as it was.
TEST(AudioEngineGraph, MisuseRaisesPlatformExceptions)
{
    auto engine = AudioEngine::make();
    auto other = AudioEngine::make();
    auto attached = constantSource(1);
    auto loose = PassThroughNode::make();
    engine->attach(attached);

    // Returns an assertion result instead of a bool, so that a failure says which exception came
    // or that none did. An exception of another type is not caught and fails the test by itself.
    const auto raisesNamed = [](const std::function<void()>& action, const std::string& name) {
        try {
            action();
        } catch (const platform::Exception& exception) {
            return exception.name() == name ? testing::AssertionSuccess()
                                            : testing::AssertionFailure() << "raised " << exception.name();
        }
        return testing::AssertionFailure() << "raised nothing";
    };
    // `loose` is not attached yet, so it is refused first as the destination and then as the
    // source.
    EXPECT_TRUE(raisesNamed([&] { engine->connect(attached, loose, 0, 0, std::nullopt); },
                            platform::kInternalInconsistencyException));
    EXPECT_TRUE(raisesNamed([&] { engine->connect(loose, attached, std::nullopt); },
                            platform::kInternalInconsistencyException));
    // A node belongs to one engine at a time; it has to be detached before another may take it.
    EXPECT_TRUE(raisesNamed([&] { other->attach(attached); }, platform::kInternalInconsistencyException));
    EXPECT_TRUE(raisesNamed([&] { engine->attach(nullptr); }, platform::kInvalidArgumentException));
    // Attached from here on, so that the refusals below come from the bus number or the format and
    // not from a missing attachment.
    engine->attach(loose);
    EXPECT_TRUE(raisesNamed([&] { engine->connect(attached, loose, 1, 0, std::nullopt); },
                            platform::kInvalidArgumentException)); // no output bus 1
    EXPECT_TRUE(raisesNamed([&] { engine->connect(attached, loose, 0, 3, std::nullopt); },
                            platform::kInvalidArgumentException)); // no input bus 3
    EXPECT_TRUE(raisesNamed(
        [&] {
            // Sixteen-bit integer samples are refused as a connection format, even at the graph's
            // own rate.
            engine->connect(attached, loose, 0, 0,
                            AudioFormat(platform::CommonFormat::PCMInt16, kGraphRate, 2, true));
        },
        platform::kInvalidArgumentException));
    // Nothing changed on the way.
    EXPECT_FALSE(engine->inputConnectionPoint(loose, 0).has_value());
    // The refused attach to `other` did not take the node from its engine.
    EXPECT_EQ(attached->engine(), engine);

    // Once detached, the node may join another engine.
    engine->detach(attached);
    EXPECT_EQ(engine->attachedNodes(), (std::vector<std::shared_ptr<AudioNode>>{loose}));
    other->attach(attached);
    EXPECT_EQ(attached->engine(), other);
}

// The main mixer, output and input nodes are made on first request, and later requests return the
// same object.
TEST(AudioEngineGraph, FixedNodesAreMadeOnce)
{
    auto engine = AudioEngine::make();
    auto mixer = engine->mainMixerNode();
    EXPECT_EQ(engine->mainMixerNode(), mixer);
    auto output = engine->outputNode();
    EXPECT_EQ(engine->outputNode(), output);
    // Nobody connected these two here: the engine links its main mixer to the output by itself.
    EXPECT_EQ(engine->inputConnectionPoint(output, 0), (ConnectionPoint{mixer, 0}));
    auto input = engine->inputNode();
    EXPECT_EQ(engine->inputNode(), input);
    EXPECT_EQ(input->engine(), engine);
    // The input node, in contrast, waits for an explicit connection.
    EXPECT_TRUE(engine->outputConnectionPoints(input, 0).empty());
    // The mixer, the output and the input, all attached without a call to attach.
    EXPECT_EQ(engine->attachedNodes().size(), 3u);
}

// MARK: - Mixer

TEST(MixerNode, GrowsItsInputsAndReportsTheLowestFreeBus)
{
    auto engine = AudioEngine::make();
    auto mixer = MixerNode::make();
    EXPECT_EQ(mixer->numberOfInputs(), 1u);
    EXPECT_EQ(mixer->nextAvailableInputBus(), 0u);
    engine->attach(mixer);
    std::vector<std::shared_ptr<AudioNode>> sources;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(constantSource(1));
        engine->attach(sources.back());
    }

    // Connecting to bus 3 of a mixer with one input grows it to buses 0 to 3 and leaves 0, 1 and 2
    // free.
    engine->connect(sources[0], mixer, 0, 3, std::nullopt);
    EXPECT_EQ(mixer->numberOfInputs(), 4u);
    EXPECT_EQ(mixer->nextAvailableInputBus(), 0u);
    engine->connect(sources[1], mixer, std::nullopt); // the next free bus: 0
    EXPECT_EQ(engine->inputConnectionPoint(mixer, 0), (ConnectionPoint{sources[1], 0}));
    EXPECT_EQ(mixer->nextAvailableInputBus(), 1u);
    engine->connect(sources[2], mixer, 0, 1, std::nullopt);
    engine->connect(sources[3], mixer, 0, 2, std::nullopt);
    EXPECT_EQ(mixer->nextAvailableInputBus(), 4u); // may equal the input count
    EXPECT_EQ(mixer->numberOfInputs(), 4u);

    engine->disconnectNodeInput(mixer, 3);
    EXPECT_EQ(mixer->numberOfInputs(), 4u); // never shrinks
    EXPECT_EQ(mixer->nextAvailableInputBus(), 3u);
    engine->disconnectNodeInput(mixer, 1);
    // Buses 1 and 3 are both free now; the lower one is reported, not the one freed first.
    EXPECT_EQ(mixer->nextAvailableInputBus(), 1u);
}

// Each row fixes the gains and states the level expected on each side.
TEST(MixerNode, ScalesBySourceVolumeAndPanThenOutputVolume)
{
    // Sources hold 1 on channel 0 and 2 on channel 1.
    struct Case {
        // The fields follow the signal: the source's format and gains, the mixer's output volume,
        // then the expected result.
        const char* name;
        std::uint32_t sourceChannels;
        std::uint32_t outputChannels;
        float volume;
        float pan;
        float outputVolume;
        float left;
        float right; // unused for a mono output
    };
    // Panning lowers the far side and leaves the near one at full level: at 0.5 the left gain is
    // 0.5 and the right gain 1. So stereo 1 and 2 at -0.5 give 1 and 2 * 0.5 = 1. A pan of 3
    // counts as 1. Into a mono output the channels are averaged, (1 + 2) / 2 = 1.5, and the pan
    // has no effect.
    const std::vector<Case> cases{
        {"mono centred", 1, 2, 1, 0, 1, 1, 1},
        {"mono at half volume", 1, 2, 0.5f, 0, 1, 0.5f, 0.5f},
        {"mono hard left", 1, 2, 1, -1, 1, 1, 0},
        {"mono half right", 1, 2, 1, 0.5f, 1, 0.5f, 1},
        {"pan beyond the range clamps", 1, 2, 1, 3, 1, 0, 1},
        {"stereo balanced left", 2, 2, 1, -0.5f, 1, 1, 1},
        {"stereo hard right", 2, 2, 1, 1, 1, 0, 2},
        {"output volume after source volume", 2, 2, 0.5f, 0, 0.5f, 0.25f, 0.5f},
        {"stereo into mono averages", 2, 1, 1, -1, 1, 1.5f, 0},
        {"mono into mono ignores pan", 1, 1, 0.5f, 0.7f, 1, 0.5f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineEngine offline(c.outputChannels, 256);
        auto source = constantSource(1, c.sourceChannels);
        source->setVolume(c.volume);
        source->setPan(c.pan);
        offline.feedMixer(source);
        offline.engine->mainMixerNode()->setOutputVolume(c.outputVolume);
        offline.engine->start();
        ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
        // The first and the last frame are both checked, because the gains must hold from the very
        // start of the cycle to its end.
        EXPECT_NEAR(offline.sample(0, 0), c.left, 1e-6);
        EXPECT_NEAR(offline.sample(0, 255), c.left, 1e-6);
        if (c.outputChannels == 2) {
            EXPECT_NEAR(offline.sample(1, 0), c.right, 1e-6);
            EXPECT_NEAR(offline.sample(1, 255), c.right, 1e-6);
        }
    }
}

// Adds four inputs of different kinds: two plain sources, a silent sampler and a source on a far
// bus.
TEST(MixerNode, SumsEveryConnectedInputAndSkipsSilentOnes)
{
    OfflineEngine offline(1, 128);
    offline.feedMixer(constantSource(0.25f));
    offline.feedMixer(constantSource(0.5f));
    // This sampler was given nothing to play, so it must add nothing and must not disturb the sum.
    offline.feedMixer(platform::SamplerNode::make());
    auto late = constantSource(4);
    offline.engine->attach(late);
    // Bus 6 leaves unconnected buses below it, which the mixer has to step over: 0.25 + 0.5 + 4 =
    // 4.75.
    offline.engine->connect(late, offline.engine->mainMixerNode(), 0, 6, std::nullopt);
    offline.engine->start();
    ASSERT_EQ(offline.render(128), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(4.75f));
}

// MARK: - Rendering

TEST(AudioEngineRendering, ASourceFeedingTwoDestinationsRendersOncePerCycle)
{
    // One source is read twice in each cycle, directly and through a pass-through node. The second
    // reader must get the samples already rendered, or a source that keeps its own position would
    // run at double speed.
    OfflineEngine offline;
    auto& engine = offline.engine;
    std::atomic<int> renders{0};
    // The source counts its renders in `renders`, which is compared with the cycle number below.
    auto source = constantSource(0.5f, 1, &renders);
    auto pass = PassThroughNode::make();
    auto mixer = engine->mainMixerNode();
    engine->attach(source);
    engine->attach(pass);
    engine->connect(pass, mixer, 0, 0, std::nullopt);
    engine->connect(source, pointsOf({{pass, 0}, {mixer, 1}}), 0, std::nullopt);
    engine->start();
    for (int cycle = 1; cycle <= 10; ++cycle) {
        // Alternates long and short cycles, so that a length change between cycles is covered too.
        ASSERT_EQ(offline.render(cycle % 2 ? 512 : 77), ManualRenderingStatus::Success);
        EXPECT_EQ(renders.load(), cycle);
        // 0.5 by way of `pass` plus 0.5 straight from the source.
        EXPECT_TRUE(offline.holds(1.0f));
    }
}

// Renders blocks of very different lengths and compares every frame with the sine computed from
// its absolute position, so a gap, a repeat or a phase jump at a block edge shows.
TEST(AudioEngineRendering, OfflineSineIsContinuousAcrossAnyFrameCount)
{
    // At 48 kHz, 997 Hz has no whole number of frames per period, so a block repeated or shifted
    // by mistake doesn't line up with the expected values.
    constexpr double kFrequency = 997;
    OfflineEngine offline(2, 4096);
    offline.feedMixer(kxtest::sineSource(kFrequency));
    offline.engine->start();

    std::int64_t frame = 0;
    // Carries `frame`, the absolute position, from one call to the next. It has to match the
    // engine's own sample time after each block.
    const auto expectSine = [&](std::uint32_t frames) {
        ASSERT_EQ(offline.render(frames), ManualRenderingStatus::Success);
        ASSERT_EQ(offline.buffer->frameLength(), frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double expected = kxtest::sineAt(kFrequency, frame + i);
            ASSERT_NEAR(offline.sample(0, i), expected, 1e-6) << "frame " << frame + i;
            ASSERT_NEAR(offline.sample(1, i), expected, 1e-6) << "frame " << frame + i;
        }
        frame += frames;
        EXPECT_EQ(offline.engine->manualRenderingSampleTime(), frame);
    };

    expectSine(4096);
    EXPECT_EQ(offline.engine->manualRenderingSampleTime(), 4096);
    // One frame above the maximum: refused without moving the clock, and the blocks after it carry
    // on from frame 4096 as if it had not been asked for.
    EXPECT_EQ(offline.render(4097), ManualRenderingStatus::Error);
    EXPECT_EQ(offline.engine->manualRenderingSampleTime(), 4096);
    for (std::uint32_t frames : {1u, 7u, 513u, 4096u, 7u}) expectSine(frames);
}

// Every row must end the same way: an error, a clock still at 0 and an empty buffer.
TEST(AudioEngineRendering, RenderOfflineRefusesWhatItCannotDo)
{
    struct Case {
        const char* name;
        // Brings a new engine into the state in which the render is to be refused. The source is
        // already connected by then.
        std::function<void(AudioEngine&)> setUp;
        // How many frames are asked for, against how many the buffer can take. Keeping the two
        // apart lets a row break one limit and respect the other.
        std::uint32_t frames;
        std::uint32_t capacity;
    };
    const AudioFormat stereo = AudioFormat::standard(kGraphRate, 2);
    const std::vector<Case> cases{
        {"not started", [&](AudioEngine& e) { e.enableManualRenderingMode(ManualRenderingMode::Offline, stereo, 512); },
         256, 512},
        {"stopped again",
         [&](AudioEngine& e) {
             e.enableManualRenderingMode(ManualRenderingMode::Offline, stereo, 512);
             e.start();
             // Starting once is not enough; the engine has to be running at the time of the call.
             e.stop();
         },
         256, 512},
        {"real-time mode",
         [&](AudioEngine& e) {
             e.enableManualRenderingMode(ManualRenderingMode::Realtime, stereo, 512);
             e.start();
         },
         256, 512},
        {"not in manual mode", [](AudioEngine&) {}, 256, 512},
        {"more than the maximum",
         [&](AudioEngine& e) {
             // The buffer has room for 1024, so only the engine's maximum of 512 can refuse the
             // 513 frames.
             e.enableManualRenderingMode(ManualRenderingMode::Offline, stereo, 512);
             e.start();
         },
         513, 1024},
        {"more than the buffer holds",
         [&](AudioEngine& e) {
             // The other way round: 300 frames are well within the maximum of 4096 but don't fit a
             // buffer of 256.
             e.enableManualRenderingMode(ManualRenderingMode::Offline, stereo, 4096);
             e.start();
         },
         300, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = AudioEngine::make();
        auto source = constantSource(1);
        engine->attach(source);
        engine->connect(source, engine->mainMixerNode(), std::nullopt);
        c.setUp(*engine);
        auto buffer = PCMBuffer::make(stereo, c.capacity);
        EXPECT_EQ(engine->renderOffline(c.frames, *buffer), ManualRenderingStatus::Error);
        EXPECT_EQ(engine->manualRenderingSampleTime(), 0);
        EXPECT_EQ(buffer->frameLength(), 0u);
    }
}

// The mode can be set and cleared while the engine is stopped; while it runs, the change is
// refused and the old mode stays.
TEST(AudioEngineRendering, ManualModeChangesOnlyWhileStopped)
{
    auto engine = AudioEngine::make();
    const AudioFormat mono = AudioFormat::standard(22050, 1);
    EXPECT_FALSE(engine->isInManualRenderingMode());
    // An unusual format and frame count, so that the getters below can't pass by returning some
    // default.
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, mono, 333);
    EXPECT_TRUE(engine->isInManualRenderingMode());
    EXPECT_EQ(engine->manualRenderingMode(), ManualRenderingMode::Realtime);
    EXPECT_EQ(engine->manualRenderingFormat(), mono);
    EXPECT_EQ(engine->manualRenderingMaximumFrameCount(), 333u);
    EXPECT_EQ(engine->outputNode()->outputFormat(0), mono);
    engine->start();
    EXPECT_TRUE(engine->isRunning());

    // Caught by hand, because the error's domain and code are checked as well as its type.
    try {
        engine->enableManualRenderingMode(ManualRenderingMode::Offline, mono, 512);
        ADD_FAILURE() << "enabled while running";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), -10863);
    }
    EXPECT_EQ(engine->manualRenderingMode(), ManualRenderingMode::Realtime);

    engine->stop();
    // The engine is stopped by now, so these two fail for their arguments: an empty format, and a
    // maximum of zero frames.
    EXPECT_THROW(engine->enableManualRenderingMode(ManualRenderingMode::Offline, AudioFormat(), 512), platform::Error);
    EXPECT_THROW(engine->enableManualRenderingMode(ManualRenderingMode::Offline, mono, 0), platform::Error);
    engine->enableManualRenderingMode(ManualRenderingMode::Offline, AudioFormat::standard(kGraphRate, 2), 512);
    EXPECT_EQ(engine->manualRenderingMode(), ManualRenderingMode::Offline);
    engine->disableManualRenderingMode();
    EXPECT_FALSE(engine->isInManualRenderingMode());
}

// The caller may bring its own buffers, which are filled, or null pointers, which are set to
// samples of the engine. Requests that don't fit are refused.
TEST(AudioEngineRendering, RealtimeRenderFillsOrLendsTheCallersBuffers)
{
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, AudioFormat::standard(kGraphRate, 2), 256);
    auto source = constantSource(0.5f);
    engine->attach(source);
    engine->connect(source, engine->mainMixerNode(), std::nullopt);
    engine->start();

    // The -1 marks what the engine did not write: after 200 frames it must still stand at frame
    // 200.
    std::vector<float> left(256, -1), right(256, -1);
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 256 * sizeof(float), left.data()};
    list.buffers[1] = {1, 256 * sizeof(float), right.data()};
    // Starts as a non-zero value, so the 0 read afterwards must have been written by the call.
    OSStatus status = -1;
    ASSERT_EQ(engine->renderManual(200, list, &status), ManualRenderingStatus::Success);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(list.buffers[0].data, left.data());
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(right[199], 0.5f);
    EXPECT_EQ(left[200], -1); // beyond the frames asked for

    // Null data pointers are pointed at the engine's own samples.
    AudioBufferList lent;
    // Only the number of buffers is set here; the engine supplies both the pointers and the byte
    // sizes.
    lent.numberBuffers = 2;
    ASSERT_EQ(engine->renderManual(64, lent, &status), ManualRenderingStatus::Success);
    ASSERT_NE(lent.buffers[1].data, nullptr);
    EXPECT_EQ(lent.channel(0)[63], 0.5f);
    EXPECT_EQ(lent.channel(1)[0], 0.5f);
    // The size covers the 64 frames asked for, 256 bytes, and not the engine's maximum.
    EXPECT_EQ(lent.buffers[1].dataByteSize, 64 * sizeof(float));

    // Too many frames, or a buffer too small for them.
    EXPECT_EQ(engine->renderManual(257, list, &status), ManualRenderingStatus::Error);
    EXPECT_EQ(status, platform::RenderStatus::TooManyFramesToProcess);
    // 16 bytes hold 4 floats, far fewer than the 64 frames requested. One short buffer is enough
    // to refuse the call, even though the other fits.
    list.buffers[1].dataByteSize = 16;
    EXPECT_EQ(engine->renderManual(64, list, &status), ManualRenderingStatus::Error);
    // 200 + 64 from the two successful calls; the two refused ones did not advance the clock.
    EXPECT_EQ(engine->manualRenderingSampleTime(), 264);
}

// The input block is the engine's source of input samples in manual mode. It is called only in a
// cycle that reaches the input node, and a null answer makes that cycle fail.
TEST(AudioEngineRendering, InputNodeReadsTheManualInputBlockWhenPulled)
{
    OfflineEngine offline(2, 256);
    auto& engine = offline.engine;
    std::vector<float> samples(256);
    // A ramp, so that a shifted or swapped sample would be noticed.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    AudioBufferList input;
    input.numberBuffers = 1;
    input.buffers[0] = {1, 256 * sizeof(float), samples.data()};
    // Switched off later to make the block report that it has no data.
    bool supply = true;
    int calls = 0;
    ASSERT_TRUE(engine->setManualRenderingInputFormat(AudioFormat::standard(kGraphRate, 1),
                                                      [&](std::uint32_t) -> const AudioBufferList* {
                                                          ++calls;
                                                          // Hands out a pointer to `input`, whose samples live
                                                          // in this function, so both have to stay alive as
                                                          // long as the engine renders.
                                                          return supply ? &input : nullptr;
                                                      }));
    EXPECT_EQ(engine->inputNode()->outputFormat(0), AudioFormat::standard(kGraphRate, 1));
    // Makes the main mixer, so that the first render has a complete path to the output that leaves
    // out the input node.
    engine->mainMixerNode();
    engine->start();

    // Not connected: the block is not asked.
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_EQ(calls, 0);

    engine->connect(engine->inputNode(), engine->mainMixerNode(), std::nullopt);
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_EQ(calls, 1);
    for (std::uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(offline.sample(0, i), static_cast<float>(i));
        ASSERT_EQ(offline.sample(1, i), static_cast<float>(i)); // mono feeds both channels
    }

    supply = false;
    EXPECT_EQ(offline.render(64), ManualRenderingStatus::InsufficientDataFromInputNode);
    EXPECT_EQ(offline.buffer->frameLength(), 0u);
    // 64 + 64 from the two good cycles. The one without input counts for nothing, and the buffer's
    // length is set to zero.
    EXPECT_EQ(engine->manualRenderingSampleTime(), 128);
}

// Builds a loop of two nodes and a node feeding itself, both audible at the mixer, beside an
// ordinary source.
TEST(AudioEngineRendering, ALoopInTheGraphRendersSilenceInsteadOfHanging)
{
    OfflineEngine offline(2, 128);
    auto& engine = offline.engine;
    auto p1 = PassThroughNode::make();
    auto p2 = PassThroughNode::make();
    engine->attach(p1);
    engine->attach(p2);
    engine->connect(p1, p2, 0, 0, std::nullopt);
    engine->connect(p2, p1, 0, 0, std::nullopt);
    // Connecting an output replaces its earlier points, so `p2` is named again to keep the loop
    // closed while `p1` also feeds the mixer.
    engine->connect(p1, pointsOf({{p2, 0}, {engine->mainMixerNode(), 0}}), 0, std::nullopt);
    auto self = PassThroughNode::make();
    engine->attach(self);
    engine->connect(self, self, 0, 0, std::nullopt);
    // Same here: `self` stays its own input and gets a second point at the mixer.
    engine->connect(self, pointsOf({{self, 0}, {engine->mainMixerNode(), 1}}), 0, std::nullopt);
    offline.feedMixer(constantSource(0.5f));
    engine->start();
    ASSERT_EQ(offline.render(128), ManualRenderingStatus::Success);
    // Both loops add silence, which leaves the 0.5 of the healthy source, so a loop in one branch
    // doesn't mute the others.
    EXPECT_TRUE(offline.holds(0.5f));
}

// Deeper than a render that recursed through its pulls could go on a real-time thread's stack:
// rendered on a thread with JACK's 512 KiB, the ramp leaves the last of 5,000 nodes exactly.
TEST(AudioEngineRendering, AChainOfFiveThousandNodesRendersOnAJackSizedStack)
{
    constexpr std::uint32_t kFrames = 256;
    constexpr int kCycles = 3;
    OfflineEngine offline(2, kFrames);
    auto& engine = offline.engine;
    const auto last = kxtest::passThroughChain(*engine, kxtest::rampSource(), 5000);
    // Goes straight to the output node, without the main mixer.
    engine->connect(last, engine->outputNode(), 0, 0, std::nullopt);
    engine->start();

    // Everything the thread needs, passed through its single void pointer. Results are stored here
    // and checked after the join, on the test's own thread.
    struct Run {
        OfflineEngine* offline;
        std::vector<float> left, right;
        bool succeeded = true;
    } run{&offline, {}, {}};
    // Room for all 3 * 256 = 768 frames, so the vectors don't have to grow while the thread
    // renders.
    run.left.reserve(kFrames * kCycles);
    run.right.reserve(kFrames * kCycles);
    // The pthread interface is used because std::thread offers no way to choose the stack size.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    // Captures nothing, which lets it convert to the plain function pointer that pthread_create
    // wants; the constants it uses are constexpr.
    const auto body = [](void* argument) -> void* {
        auto& state = *static_cast<Run*>(argument);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            // After a failed cycle no further one is rendered, but samples are still stored, so
            // the size check below holds and `succeeded` reports the failure.
            state.succeeded = state.succeeded && state.offline->render(kFrames) == ManualRenderingStatus::Success;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                state.left.push_back(state.offline->sample(0, i));
                state.right.push_back(state.offline->sample(1, i));
            }
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &run), 0);
    // Has to come before `run` is read, and before it goes out of scope, because the thread writes
    // into it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    EXPECT_TRUE(run.succeeded);
    ASSERT_EQ(run.left.size(), std::size_t{kFrames * kCycles});
    for (std::size_t i = 0; i < run.left.size(); ++i) {
        ASSERT_EQ(run.left[i], static_cast<float>(i)) << "frame " << i;
        ASSERT_EQ(run.right[i], static_cast<float>(i)) << "frame " << i; // mono feeds both channels
    }
}

// A node's last render time is the start of the latest cycle that rendered it, and stays invalid
// for a node no cycle reached.
TEST(AudioEngineRendering, RenderedNodesRecordTheirLastRenderTime)
{
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, AudioFormat::standard(kGraphRate, 2), 256);
    auto rendered = constantSource(1);
    auto idle = constantSource(1);
    // Attached but never connected, so nothing pulls it.
    engine->attach(idle);
    engine->attach(rendered);
    engine->connect(rendered, engine->mainMixerNode(), std::nullopt);
    engine->start();
    // Starting the engine is not rendering: there is no time to report yet.
    EXPECT_FALSE(rendered->lastRenderTime().isSampleTimeValid());

    AudioBufferList list;
    list.numberBuffers = 2;
    ASSERT_EQ(engine->renderManual(256, list, nullptr), ManualRenderingStatus::Success);
    // Taken between the two cycles, so that the host time has to be that of the second one; the
    // first would lie before this moment.
    const std::uint64_t before = platform::HostTime::now();
    ASSERT_EQ(engine->renderManual(100, list, nullptr), ManualRenderingStatus::Success);
    const std::uint64_t after = platform::HostTime::now();

    const std::vector<std::shared_ptr<AudioNode>> renderedNodes{rendered, engine->mainMixerNode(), engine->outputNode()};
    for (const auto& node : renderedNodes) {
        SCOPED_TRACE(node->name());
        const auto time = node->lastRenderTime();
        ASSERT_TRUE(time.isSampleTimeValid());
        // The first cycle covered frames 0 to 255, so the second one starts at 256, whatever its
        // own length.
        EXPECT_EQ(time.sampleTime(), 256);
        EXPECT_EQ(time.sampleRate(), kGraphRate);
        ASSERT_TRUE(time.isHostTimeValid());
        EXPECT_GE(time.hostTime(), before);
        EXPECT_LE(time.hostTime(), after);
    }
    EXPECT_FALSE(idle->lastRenderTime().isSampleTimeValid());

    // Offline rendering has no host time.
    OfflineEngine offline(2, 64);
    auto source = constantSource(1);
    offline.feedMixer(source);
    offline.engine->start();
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_TRUE(source->lastRenderTime().isSampleTimeValid());
    EXPECT_FALSE(source->lastRenderTime().isHostTimeValid());
}

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>

TEST(AudioEngineRendering, RendersWithDenormalsFlushedAndRestoresTheCallersMode)
{
    // The test needs a thread that doesn't flush by itself; otherwise neither the switch nor the
    // way back would show.
    ASSERT_FALSE(platform::flushDenormalsEnabledOnThisThread());
    OfflineEngine offline(1, 64);
    bool flushedWhileRendering = false;
    offline.feedMixer(platform::SourceNode::make(
        [&](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            // Reads the mode from inside the cycle, on the rendering thread.
            flushedWhileRendering = platform::flushDenormalsEnabledOnThisThread();
            // 1e-40 lies below the smallest normal float, about 1.18e-38.
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(0)[i] = 1e-40f; // subnormal
            return 0;
        },
        AudioFormat::standard(kGraphRate, 1)));
    offline.engine->start();
    ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
    EXPECT_TRUE(flushedWhileRendering);
    // The flushing was limited to the render call.
    EXPECT_FALSE(platform::flushDenormalsEnabledOnThisThread());
    EXPECT_TRUE(offline.holds(0.0f, 0.0f)); // the mixer read the subnormal as zero
}

// The scope puts back the caller's whole mode: a caller that flushes already keeps flushing, and
// its rounding mode survives.
TEST(AudioEngineRendering, RenderingKeepsACallersOwnFloatingPointMode)
{
    OfflineEngine offline(1, 64);
    offline.feedMixer(constantSource(0.25f));
    offline.engine->start();
    // Kept to be put back at the end, since the rounding mode belongs to the thread and would
    // reach the tests that follow.
    const unsigned int rounding = _MM_GET_ROUNDING_MODE();
    // Differs from the usual rounding to nearest, so a render that reset the whole mode would be
    // caught.
    _MM_SET_ROUNDING_MODE(_MM_ROUND_TOWARD_ZERO);
    {
        // Plays the caller that already flushes. The render opens and closes its own scope inside
        // this one and must not end it early.
        const platform::DenormalScope callers;
        ASSERT_TRUE(platform::flushDenormalsEnabledOnThisThread());
        ASSERT_EQ(offline.render(64), ManualRenderingStatus::Success);
        EXPECT_TRUE(platform::flushDenormalsEnabledOnThisThread());
        EXPECT_EQ(_MM_GET_ROUNDING_MODE(), _MM_ROUND_TOWARD_ZERO);
    }
    // Leaving the caller's scope ends the flushing, while the rounding mode, set before the scope
    // began, stays.
    EXPECT_FALSE(platform::flushDenormalsEnabledOnThisThread());
    EXPECT_EQ(_MM_GET_ROUNDING_MODE(), _MM_ROUND_TOWARD_ZERO);
    _MM_SET_ROUNDING_MODE(rounding);
    EXPECT_TRUE(offline.holds(0.25f, 0.0f));
}
#endif

// Edits a running engine step by step and renders once after each. The steps build on each other,
// so their order is part of the test.
TEST(AudioEngineRendering, GraphEditsBetweenRendersTakeEffectAtTheNextCycle)
{
    OfflineEngine offline(2, 256);
    auto& engine = offline.engine;
    auto mixer = engine->mainMixerNode();
    // 1, 2 and 4, so each sum names the sources in it: 5 can only be one and four.
    auto one = constantSource(1);
    auto two = constantSource(2);
    auto four = constantSource(4);
    auto pass = PassThroughNode::make();
    engine->attach(one);
    engine->attach(two);
    engine->attach(pass);
    engine->start();

    struct Step {
        const char* edit;
        std::function<void()> apply;
        // The level of the whole mix after this step, with all earlier steps still in force.
        float expected;
    };
    const std::vector<Step> steps{
        {"nothing connected", [] {}, 0},
        {"connect one", [&] { engine->connect(one, mixer, 0, 0, std::nullopt); }, 1},
        {"connect two", [&] { engine->connect(two, mixer, 0, 1, std::nullopt); }, 3},
        {"route one through pass", [&] {
             // Moves `one` away from the mixer, which frees bus 0 for `pass`. The sum stays 1 + 2
             // = 3, as only the route has changed.
             engine->connect(one, pass, 0, 0, std::nullopt);
             engine->connect(pass, mixer, 0, 0, std::nullopt);
         }, 3},
        {"mute two", [&] { two->setVolume(0); }, 1},
        {"attach and connect four", [&] {
             // `two` is muted but still connected, so the sum is 1 + 4 = 5.
             engine->attach(four);
             engine->connect(four, mixer, 0, 2, std::nullopt);
         }, 5},
        {"detach pass", [&] { engine->detach(pass); }, 4},
        {"re-attach pass", [&] {
             // Detaching dropped the node's connections, so both have to be made again; here the
             // downstream one comes first, which must work as well.
             engine->attach(pass);
             engine->connect(pass, mixer, 0, 0, std::nullopt);
             engine->connect(one, pass, 0, 0, std::nullopt);
         }, 5},
        {"reset", [&] { engine->reset(); }, 5},
        {"disconnect the mixer's inputs", [&] { engine->disconnectNodeInput(mixer); }, 0},
        {"pause, reconnect, start", [&] {
             engine->pause();
             // No bus is named and all inputs are free, so the mixer's next free one is taken.
             // Only 4 is heard.
             engine->connect(four, mixer, std::nullopt);
             engine->start();
         }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.edit);
        step.apply();
        ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
        EXPECT_TRUE(offline.holds(step.expected));
    }
}

// A pass-through node that sizes a buffer for its input's channels and checks it is never
// rendered unallocated.
class ResourceNode : public AudioNode {
public:
    // The constructor is protected, so std::make_shared could not reach it.
    static std::shared_ptr<ResourceNode> make() { return std::shared_ptr<ResourceNode>(new ResourceNode()); }
    std::string name() const override { return "Resource"; }

    std::vector<std::uint32_t> allocations; // maximum frames of each allocation
    int deallocations = 0;
    int resets = 0;
    // Counts renders that asked for more frames than are allocated; it must still be 0 at the end
    // of the test.
    std::atomic<int> rendersWithoutResources{0};

protected:
    ResourceNode() : AudioNode(1, 1) {}
    // Sizes the buffer for the input's channel count at this moment, which is why a new input
    // format calls for a new allocation. The channels lie one after another, `maximumFrames`
    // apart: with 512 frames and two channels, 1024 floats, the second channel starting at 512.
    void allocateRenderResources(std::uint32_t maximumFrames) override {
        allocations.push_back(maximumFrames);
        channels_ = inputFormat(0).channelCount();
        scratch_.assign(static_cast<std::size_t>(maximumFrames) * channels_, 0);
        frames_ = maximumFrames;
    }
    void deallocateRenderResources() override {
        ++deallocations;
        scratch_.clear();
        // Zero makes the check at the top of render() refuse any request for frames until the next
        // allocation.
        frames_ = 0;
    }
    void resetRendering() override { ++resets; }
    // Pulls its input into the scratch buffer, then copies it to the output. It relies on
    // allocateRenderResources() having run for the current input format.
    OSStatus render(platform::RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    platform::AudioNodeBus, AudioBufferList& output, const platform::RenderPull& pull) override {
        if (frames > frames_) {
            rendersWithoutResources.fetch_add(1);
            return platform::RenderStatus::CannotDoInCurrentContext;
        }
        AudioBufferList input;
        input.numberBuffers = channels_;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            // Spaced by the allocated frame count and not by the frames of this cycle, so a short
            // cycle uses the start of each channel's area.
            input.buffers[c] = {1, frames * 4u, scratch_.data() + static_cast<std::size_t>(c) * frames_};
        }
        const OSStatus status = pull(flags, timeStamp, frames, 0, input);
        // A failed pull is passed on as it is, and the output is left unwritten.
        if (status != 0) return status;
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            // The modulo spreads a narrower input over the output: with one input channel, both
            // outputs read channel 0.
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = input.channel(c % channels_)[i];
        }
        return 0;
    }

private:
    std::vector<float> scratch_;
    std::uint32_t channels_ = 0;
    std::uint32_t frames_ = 0;
};

// Follows one node through prepare, start, a format change, reset and stop, counting how often its
// resources are allocated and released.
TEST(AudioEngineRendering, RenderResourcesFollowPrepareFormatChangesAndStop)
{
    OfflineEngine offline(2, 512);
    auto& engine = offline.engine;
    auto node = ResourceNode::make();
    auto mono = constantSource(1, 1);
    auto stereo = constantSource(3, 2); // 3 left, 6 right
    engine->attach(node);
    engine->attach(mono);
    engine->attach(stereo);
    engine->connect(mono, node, 0, 0, std::nullopt);
    engine->connect(node, engine->mainMixerNode(), std::nullopt);
    // Connecting a node on a stopped engine doesn't allocate yet.
    EXPECT_TRUE(node->allocations.empty());

    engine->prepare();
    // Allocated for the engine's maximum of 512 frames, not for a particular render.
    EXPECT_EQ(node->allocations, std::vector<std::uint32_t>{512});
    engine->start();
    // Prepare has done the work already, so start doesn't allocate a second time.
    EXPECT_EQ(node->allocations.size(), 1u);
    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(1));

    // A new input format while running: re-allocated for two channels before it renders again.
    engine->connect(stereo, node, 0, 0, std::nullopt);
    // The old resources are released before the new ones are made: two allocations against one
    // release, with the second set in use.
    EXPECT_EQ(node->allocations.size(), 2u);
    EXPECT_EQ(node->deallocations, 1);
    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    // 3 on the left and 6 on the right show that both input channels came through; a node still
    // sized for mono would repeat the left one.
    EXPECT_EQ(offline.sample(0, 0), 3);
    EXPECT_EQ(offline.sample(1, 511), 6);

    // Same format again: nothing to do.
    engine->connect(stereo, node, 0, 0, std::nullopt);
    EXPECT_EQ(node->allocations.size(), 2u);

    engine->reset();
    // Reset clears the rendering state only; the resources stay, as the release count below shows.
    EXPECT_EQ(node->resets, 1);
    engine->stop();
    // One release for the format change and one for the stop, which matches the two allocations.
    EXPECT_EQ(node->deallocations, 2);
    EXPECT_EQ(node->rendersWithoutResources.load(), 0);
}

// MARK: - Taps

TEST(AudioEngineTap, DeliversTheBusAndRefusesASecondTap)
{
    OfflineEngine offline(2, 1024);
    auto& engine = offline.engine;
    auto source = constantSource(0.5f);
    offline.feedMixer(source);
    auto mixer = engine->mainMixerNode();

    kxtest::Recorder<std::pair<float, std::int64_t>> received;
    kxtest::Signal delivered;
    mixer->installTap(0, 256, AudioFormat(), [&](const PCMBuffer& buffer, const platform::AudioTime& when) {
        // The tap was installed with an empty format, so it takes that of the bus, which is
        // stereo.
        EXPECT_EQ(buffer.format().channelCount(), 2u);
        // Recorded before the signal is given, so that a waiting test finds the value in place.
        received.add({buffer.floatChannelData()[1][255], when.sampleTime()});
        delivered.notify();
    });
    try {
        mixer->installTap(0, 128, AudioFormat(), [](const PCMBuffer&, const platform::AudioTime&) {});
        ADD_FAILURE() << "a second tap was installed";
    } catch (const platform::Exception& exception) {
        EXPECT_EQ(exception.name(), platform::kInternalInconsistencyException);
    }

    engine->start();
    ASSERT_EQ(offline.render(1024), ManualRenderingStatus::Success);
    // 1024 frames in buffers of 256 make four deliveries. They come from another thread, so the
    // test has to wait before it reads them.
    ASSERT_TRUE(delivered.waitFor(4));
    EXPECT_EQ(received.values(),
              (std::vector<std::pair<float, std::int64_t>>{{0.5f, 0}, {0.5f, 256}, {0.5f, 512}, {0.5f, 768}}));

    // Removed, the bus takes a new tap.
    mixer->removeTap(0);
    mixer->installTap(0, 128, AudioFormat(), [](const PCMBuffer&, const platform::AudioTime&) {});
    mixer->removeTap(0);
}

// A tap is reason enough for a node to be rendered, even with no path from it to the output.
TEST(AudioEngineTap, ATappedNodeRendersEvenWhenNothingPullsIt)
{
    OfflineEngine offline(2, 512);
    auto& engine = offline.engine;
    auto source = constantSource(0.25f, 1);
    engine->attach(source);
    // Gives the engine something to render from, while the source stays unconnected.
    engine->mainMixerNode();
    kxtest::Signal delivered;
    std::atomic<float> value{0};
    // A stereo tap on a mono bus hears it on both channels.
    const auto block = [&](const PCMBuffer& buffer, const platform::AudioTime&) {
        // Reads the second channel, which exists only because the tap asked for stereo.
        value.store(buffer.floatChannelData()[1][0]);
        delivered.notify();
    };
    source->installTap(0, 512, AudioFormat::standard(kGraphRate, 2), block);
    engine->start();
    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    EXPECT_TRUE(offline.holds(0)); // not connected to the output
    // The render returning doesn't mean the block has run, so `value` is read only after this.
    ASSERT_TRUE(delivered.waitFor(1));
    EXPECT_EQ(value.load(), 0.25f);
    source->removeTap(0);
}

TEST(AudioEngineTap, TheOutputNodeTapHearsWhatTheEngineRendered)
{
    OfflineEngine offline(2, 128);
    offline.feedMixer(constantSource(0.5f, 2)); // 0.5 left, 1 right
    auto output = offline.engine->outputNode();
    kxtest::Signal delivered;
    std::atomic<float> left{0}, right{0};
    output->installTap(0, 128, AudioFormat(), [&](const PCMBuffer& buffer, const platform::AudioTime&) {
        // One channel is read at the last frame and the other at the first, which covers both ends
        // of the buffer with two values.
        left.store(buffer.floatChannelData()[0][127]);
        right.store(buffer.floatChannelData()[1][0]);
        delivered.notify();
    });
    offline.engine->start();
    ASSERT_EQ(offline.render(128), ManualRenderingStatus::Success);
    ASSERT_TRUE(delivered.waitFor(1));
    // The tap hears the finished mix with its channels in order: 0.5 left and 1 right.
    EXPECT_EQ(left.load(), 0.5f);
    EXPECT_EQ(right.load(), 1.0f);
    output->removeTap(0);
}

// What one tap received, in the order the tap thread delivered it.
struct TapTake {
    // Guards the three vectors, which are filled on the tap's thread and read on the test's.
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<std::int64_t> sampleTimes; // of each buffer's first frame
    std::vector<std::thread::id> threads;

    // Copies the samples out while the block runs, and notes the thread, so the test can later
    // tell where the delivery took place.
    void add(const PCMBuffer& buffer, const platform::AudioTime& when)
    {
        std::lock_guard lock(mutex);
        const float* data = buffer.floatChannelData()[0];
        samples.insert(samples.end(), data, data + buffer.frameLength());
        sampleTimes.push_back(when.sampleTime());
        threads.push_back(std::this_thread::get_id());
    }
};

// The ways a tap can go. The last one calls removeTap() from within the block of a second tap, and
// so not from the test's thread.
enum class TapRemoval { RemoveTap, DetachNode, RemoveTapFromAnotherTapsBlock };

// A 1000-frame tap on a sine whose ring holds every frame rendered (the tap thread is held while
// the engine renders): however the tap goes, its block has received every one of them, once, in
// order, on the tap thread, by the time the removal returns: the full buffers and a last, shorter
// one.
TEST(AudioEngineTap, ATapRemovedOrDetachedHandsOverWhatItsRingHolds)
{
    constexpr double kFrequency = 441;
    constexpr std::uint32_t kTapFrames = 1000;
    for (const TapRemoval removal :
         {TapRemoval::RemoveTap, TapRemoval::DetachNode, TapRemoval::RemoveTapFromAnotherTapsBlock}) {
        // From single frames up to the engine's maximum, so the edges of the cycles and of the
        // tap's buffers fall differently each time.
        for (const std::uint32_t cycle : {1u, 64u, 512u, 2048u}) {
            SCOPED_TRACE("removal " + std::to_string(static_cast<int>(removal)) + ", cycles of " +
                         std::to_string(cycle));
            OfflineEngine offline(1, 2048);
            auto& engine = offline.engine;
            auto source = kxtest::sineSource(kFrequency);
            offline.feedMixer(source);
            TapTake take;
            source->installTap(0, kTapFrames, AudioFormat(),
                               [&take](const PCMBuffer& buffer, const platform::AudioTime& when) { take.add(buffer, when); });
            engine->start();

            // About 2600 frames, never a whole number of tap buffers.
            const std::uint32_t cycles = std::max(2u, 2600u / cycle);
            // Gives 2600 frames for cycles of 1, 2560 for 64 and for 512, and 4096 for 2048, where
            // the minimum of two cycles applies.
            const std::uint32_t rendered = cycles * cycle;
            // A remainder is needed: without it there would be no shorter last buffer to hand
            // over.
            ASSERT_NE(rendered % kTapFrames, 0u);
            {
                // Lives to the end of this block only, so the tap thread is free again before the
                // removal, which depends on it to deliver the rest.
                kxtest::TapThreadHold hold;
                ASSERT_TRUE(hold.isHeld());
                for (std::uint32_t i = 0; i < cycles; ++i) ASSERT_EQ(offline.render(cycle), ManualRenderingStatus::Success);
            }

            if (removal == TapRemoval::RemoveTap) {
                source->removeTap(0);
            } else if (removal == TapRemoval::DetachNode) {
                engine->detach(source);
            } else {
                kxtest::Signal removed;
                // This tap wants a single frame, so pushing one is enough to have its block
                // called.
                auto remover = platform::Tap::make(1, AudioFormat::standard(kGraphRate, 1), 1,
                                                   [&](const PCMBuffer&, const platform::AudioTime&) {
                                                       source->removeTap(0);
                                                       removed.notify();
                                                   });
                float frame = 0;
                AudioBufferList list;
                list.numberBuffers = 1;
                list.buffers[0] = {1, sizeof frame, &frame};
                remover->push(list, 1, AudioTimeStamp{});
                // The block uses locals of this branch, so it has to be finished before they go
                // out of scope.
                ASSERT_TRUE(removed.waitFor(1, 20));
                remover->stop();
            }

            std::lock_guard lock(take.mutex);
            // No waiting before this: the removal has returned, so every frame must have been
            // delivered by now.
            ASSERT_EQ(take.samples.size(), rendered);
            for (std::uint32_t n = 0; n < rendered; ++n) {
                ASSERT_EQ(take.samples[n], static_cast<float>(kxtest::sineAt(kFrequency, n))) << "frame " << n;
            }
            // Rounds up to count the shorter last buffer: 2560 frames make 3 buffers, 4096 make 5.
            const std::size_t buffers = (rendered + kTapFrames - 1) / kTapFrames;
            ASSERT_EQ(take.sampleTimes.size(), buffers);
            // Buffers start at 0, 1000, 2000 and so on, whatever the length of the render cycles.
            for (std::size_t b = 0; b < buffers; ++b) EXPECT_EQ(take.sampleTimes[b], std::int64_t(b * kTapFrames));
            for (const auto& thread : take.threads) {
                EXPECT_EQ(thread, take.threads.front());
                // Even the remainder, handed over during the removal, is delivered on the tap
                // thread and not on the thread that removes the tap.
                EXPECT_NE(thread, std::this_thread::get_id());
            }
        }
    }
}

TEST(AudioEngineTap, ANodeOutsideAnEngineTakesNoTap)
{
    auto source = constantSource(1);
    EXPECT_THROW(source->installTap(0, 256, AudioFormat(), [](const PCMBuffer&, const platform::AudioTime&) {}),
                 platform::Exception);
    source->removeTap(0); // nothing to remove
}

} // namespace
