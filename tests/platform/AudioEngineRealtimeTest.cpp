// A render cycle of a large graph (sources, mixers, pass-through nodes, an audio-unit node fed
// with parameter and MIDI events, taps) allocates, frees, locks and waits for nothing: the
// render-thread guard watches every renderManual call.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "AudioUnitTestSupport.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::ManualRenderingMode;
using platform::ManualRenderingStatus;

// Builds the graph and installs two taps first, then renders 1000 cycles and asks the guard for
// what it saw. Failures and signal energy are gathered in the loop and judged after it, which also
// proves that the cycles did real work.
TEST(AudioEngineRealtime, ACycleOfATwentyOneNodeGraphWithAUnitAndTapsAllocatesAndLocksNothing)
{
    // 8 sources → 4 mixers → 2 chains of 3 pass-through nodes (one through an audio unit) → the
    // main mixer → the output.
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, AudioFormat::standard(kxtest::kGraphRate, 2),
                                      512);
    auto main = engine->mainMixerNode();
    std::vector<std::shared_ptr<platform::MixerNode>> mixers;
    for (int m = 0; m < 4; ++m) {
        mixers.push_back(platform::MixerNode::make());
        engine->attach(mixers.back());
    }
    // Two sources share each mixer: 0 and 1 go to mixer 0, up to 6 and 7 to mixer 3. Pans
    // alternate between right and left.
    for (int s = 0; s < 8; ++s) {
        auto source = kxtest::sineSource(220.0 * (s + 1));
        source->setPan(s % 2 ? -0.5f : 0.5f);
        engine->attach(source);
        engine->connect(source, mixers[static_cast<std::size_t>(s / 2)], std::nullopt);
    }
    auto unit = kxtest::recordingUnit({.inputChannels = 2, .outputChannels = 2, .sampleRate = kxtest::kGraphRate});
    auto unitNode = platform::AudioUnitNode::make(unit);
    for (int chain = 0; chain < 2; ++chain) {
        // Chain 0 begins at mixer 0 and chain 1 at mixer 2. Mixers 1 and 3 skip the chains and go
        // to the main mixer directly.
        std::shared_ptr<AudioNode> previous = mixers[static_cast<std::size_t>(chain * 2)];
        for (int p = 0; p < 3; ++p) {
            // The audio unit takes the middle place of the first chain; the other five places are
            // pass-through nodes.
            std::shared_ptr<AudioNode> next = chain == 0 && p == 1 ? std::shared_ptr<AudioNode>(unitNode)
                                                                   : kxtest::PassThroughNode::make();
            engine->attach(next);
            engine->connect(previous, next, 0, 0, std::nullopt);
            previous = next;
        }
        engine->connect(previous, main, std::nullopt);
        engine->connect(mixers[static_cast<std::size_t>(chain * 2 + 1)], main, std::nullopt);
    }
    // 4 mixers, 8 sources and 6 chain nodes make 18; the main mixer and the output node bring it
    // to 20.
    ASSERT_EQ(engine->attachedNodes().size(), 20u);
    mixers[0]->installTap(0, 1024, AudioFormat(), [](const platform::PCMBuffer&, const platform::AudioTime&) {});
    main->installTap(0, 512, AudioFormat(), [](const platform::PCMBuffer&, const platform::AudioTime&) {});
    engine->start();
    // The result is dropped so that findings from building and starting the graph don't count
    // against the cycles.
    kxtest::RenderGuard::take();

    std::vector<float> left(256), right(256);
    AudioBufferList list;
    list.numberBuffers = 2;
    int failures = 0;
    double energy = 0;
    const auto scheduleParameter = unit->scheduleParameterBlock();
    const auto scheduleMIDI = unit->scheduleMIDIEventBlock();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        // Every tenth cycle sends one parameter and one MIDI event: 100 rounds of two give the 200
        // events expected at the end.
        if (cycle % 10 == 0) {
            // The offsets 10 and 20 put both events inside the 256 frames of the coming cycle.
            scheduleParameter(platform::kEventSampleTimeImmediate + 10, 0, 1, static_cast<float>(cycle));
            const std::uint8_t noteOn[3] = {0x90, 60, 100};
            scheduleMIDI(platform::kEventSampleTimeImmediate + 20, 0, 3, noteOn);
        }
        list.buffers[0] = {1, 256 * sizeof(float), left.data()};
        list.buffers[1] = {1, 256 * sizeof(float), right.data()};
        if (engine->renderManual(256, list, nullptr) != ManualRenderingStatus::Success) ++failures;
        // One squared sample per cycle is enough to tell a sounding graph from a silent one.
        energy += static_cast<double>(left[17]) * left[17];
    }
    const auto findings = kxtest::RenderGuard::take();
    EXPECT_TRUE(findings.clean()) << findings.report;
    EXPECT_EQ(failures, 0);
    EXPECT_GT(energy, 0);
    EXPECT_EQ(unit->renderedEvents().size(), 200u);
    mixers[0]->removeTap(0);
    main->removeTap(0);
}

} // namespace
