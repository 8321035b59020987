/*
 * Renders small audio graphs offline and checks what the audio units inside them receive:
 * connection formats, the frame limit, scheduled events and MIDI bytes. A test wires its nodes
 * into an OfflineEngine, starts the engine and then pulls blocks with render, so sample times run
 * on from one call to the next. The units are RecordingUnits, whose log of calls and events is
 * read back after a render. Allocation results are read from the node, because a unit that refuses
 * its formats doesn't stop the engine.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"

using kxtest::OfflineEngine;
using platform::AudioFormat;
using platform::AudioUnitNode;
using platform::ManualRenderingStatus;
using platform::RecordingUnit;
using platform::RenderEventType;

namespace {

// Input and output get the same channel count, since a recording unit with an input refuses to
// allocate when the two differ.
std::shared_ptr<AudioUnitNode> recordingNode(std::uint32_t channels) {
    return AudioUnitNode::make(kxtest::recordingUnit({.inputChannels = channels, .outputChannels = channels}));
}

TEST(AudioUnitNodeTest, UnitsInAChainPullTheirSourceAndTakeTheEnginesFormat) {
    OfflineEngine offline(2, 1024);
    auto& engine = offline.engine;
    auto source = kxtest::constantSource(0.25f, 2);
    std::vector<std::shared_ptr<AudioUnitNode>> chain{recordingNode(2), recordingNode(2), recordingNode(2)};
    engine->attach(source);
    for (const auto& node : chain) engine->attach(node);
    // The units' own buses are at 44100 Hz; the connections are at the engine's rate.
    const auto format = AudioFormat::standard(kxtest::kGraphRate, 2);
    engine->connect(source, chain[0], 0, 0, format);
    engine->connect(chain[0], chain[1], 0, 0, format);
    engine->connect(chain[1], chain[2], 0, 0, format);
    engine->connect(chain[2], engine->mainMixerNode(), 0, 0, format);
    engine->start();

    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    EXPECT_FLOAT_EQ(offline.sample(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(offline.sample(0, 511), 0.25f);
    // Channel 1 carries twice the value of channel 0, so swapped or merged channels in the chain
    // would show up here.
    EXPECT_FLOAT_EQ(offline.sample(1, 511), 0.5f);

    for (const auto& node : chain) {
        const auto& unit = *node->auAudioUnit();
        EXPECT_EQ(node->allocationStatus(), 0);
        EXPECT_EQ((*unit.inputBusses())[0].format(), format);
        EXPECT_EQ((*unit.outputBusses())[0].format(), format);
        // The limit is the 1024 frames given to the engine, not the 512 that this render asked
        // for.
        EXPECT_EQ(unit.maximumFramesToRender(), 1024u);
        EXPECT_TRUE(unit.isRenderingOffline());
    }

    // Events scheduled now arrive in the next cycle, at the engine's sample time.
    const auto& last = std::static_pointer_cast<RecordingUnit>(chain[2]->auAudioUnit());
    last->scheduleParameterBlock()(platform::kEventSampleTimeImmediate + 100, 0, 3, 0.5f);
    ASSERT_EQ(offline.render(512), ManualRenderingStatus::Success);
    const auto events = last->renderedEvents();
    ASSERT_EQ(events.size(), 1u);
    // The first render covered frames 0 to 511, so this cycle starts at 512 and the offset of 100
    // resolves to sample time 612.
    EXPECT_EQ(events[0].cycleStart, 512);
    EXPECT_EQ(events[0].sampleTime, 512 + 100);
    EXPECT_EQ(events[0].address, 3u);
}

TEST(AudioUnitNodeTest, AUnitThatRefusesItsFormatsRendersSilence) {
    OfflineEngine offline(2, 512);
    auto& engine = offline.engine;
    auto source = kxtest::constantSource(1, 1);
    auto node = recordingNode(1);
    engine->attach(source);
    engine->attach(node);
    engine->connect(source, node, 0, 0, AudioFormat::standard(kxtest::kGraphRate, 1));
    // One channel in and two out is a pair the unit refuses, although it was built with one
    // channel on each side: the connection formats replace its own.
    engine->connect(node, engine->mainMixerNode(), 0, 0, AudioFormat::standard(kxtest::kGraphRate, 2));
    engine->start();

    EXPECT_EQ(node->allocationStatus(), platform::AudioUnitStatus::FormatNotSupported);
    EXPECT_FALSE(node->auAudioUnit()->renderResourcesAllocated());
    ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
    // The source puts out 1, so zeros here mean that nothing passed the unallocated unit, while
    // the render itself still succeeded.
    EXPECT_TRUE(offline.holds(0));

    // Matching formats let a later allocation succeed.
    engine->connect(node, engine->mainMixerNode(), 0, 0, AudioFormat::standard(kxtest::kGraphRate, 1));
    // The engine is not started again. Reconnecting is enough for the allocation to have been
    // retried by the time this render returns.
    ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);
    EXPECT_EQ(node->allocationStatus(), 0);
    EXPECT_GT(offline.sample(0, 255), 0.0f);
}

TEST(AudioUnitNodeTest, MIDIInstrumentMessagesReachTheUnitInTheNextCycle) {
    const auto description = kxtest::testDescription("inst", platform::ComponentType::MusicDevice);
    // The subclass has to be registered before instantiate looks the description up.
    platform::ComponentRegistry::shared().registerSubclass(RecordingUnit::factory({.outputChannels = 2}), description,
                                                          "Local Instrument", 1);
    std::shared_ptr<platform::AudioUnitMIDIInstrument> instrument;
    // The result is read straight after this call, so the test depends on the completion running
    // before instantiate returns. The cast leaves the pointer null if the node is not a MIDI
    // instrument.
    AudioUnitNode::instantiate(description, 0, [&](std::shared_ptr<AudioUnitNode> node, std::optional<platform::Error>) {
        instrument = std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(node);
    });
    ASSERT_TRUE(instrument);

    OfflineEngine offline(2, 512);
    offline.feedMixer(instrument);
    offline.engine->start();
    // Rendering one block first moves the next cycle to 256, so a message stamped with that
    // cycle's start can't be mistaken for one stamped zero.
    ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);

    instrument->startNote(60, 100, 3);
    instrument->sendController(74, 127, 3);
    instrument->sendPressureForKey(60, 20, 3);
    instrument->sendPressure(30, 3);
    instrument->sendPitchBend(8192, 3);
    instrument->stopNote(60, 3);
    ASSERT_EQ(offline.render(256), ManualRenderingStatus::Success);

    const auto& unit = std::static_pointer_cast<RecordingUnit>(instrument->auAudioUnit());
    // The status byte joins the message kind with channel 3, as in 0x90 | 3 = 0x93. The bend of
    // 8192 is sent as two 7-bit halves, low one first: 8192 = 64 * 128 + 0 gives 0, 64. Channel
    // pressure has a single data byte, and stopNote sends velocity 0.
    const std::vector<std::vector<std::uint8_t>> expected{{0x93, 60, 100}, {0xB3, 74, 127}, {0xA3, 60, 20},
                                                          {0xD3, 30},      {0xE3, 0, 64},   {0x83, 60, 0}};
    const auto events = unit->renderedEvents();
    const auto calls = unit->calls();
    // Both logs must have the expected length before the loop indexes them.
    ASSERT_EQ(events.size(), expected.size());
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].type, RenderEventType::MIDI);
        EXPECT_EQ(events[i].sampleTime, 256);
        // Only the first length bytes belong to the message: two for channel pressure, three for
        // the others.
        EXPECT_EQ(std::vector<std::uint8_t>(events[i].bytes.begin(), events[i].bytes.begin() + events[i].length),
                  expected[i]);
        EXPECT_EQ(calls[i].bytes, expected[i]);
    }
}

} // namespace
