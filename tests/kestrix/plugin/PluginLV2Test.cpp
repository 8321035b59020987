// The plug-in through its LV2 entry points, as a host drives them: a hand-made urid:map and
// options, ports connected to the test's buffers, atom sequences with MIDI and time:Position, and
// the main queue pumped by the test on the virtual clock.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/platform/lv2/LV2GlueTestSupport.hpp"

namespace plugin_lv2_test {

using kxplugin::PluginEnvironment;
using kxtest::lv2::GlueHost;
using kxtest::lv2::PositionField;
using kxtest::lv2::SequenceBuilder;
constexpr const char* kBundle = "/bundles/kestrix.lv2/";

/// One instance and the buffers its ports point at.
class Instance {
public:
    Instance(GlueHost& host, double rate) : host_(host), descriptor_(kestrixLV2Descriptor(0)) {
        handle_ = host.instantiate(rate, kBundle);
        if (!handle_) return;
        unit = kestrix_plugin::currentUnit();
        const auto parameters = unit->parameterTree()->allParameters();
        for (const auto& parameter : parameters) {
            identifiers_.push_back(parameter->identifier());
            controls_.push_back(parameter->value());
        }
        connect(4096);
        descriptor_->connect_port(handle_, platform::LV2Port::FreeWheeling, &freeWheeling);
        for (std::uint32_t i = 0; i < controls_.size(); ++i)
            descriptor_->connect_port(handle_, platform::LV2Port::FirstParameter + i, &controls_[i]);
    }
    ~Instance() {
        unit.reset();
        if (handle_) descriptor_->cleanup(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    void activate() { descriptor_->activate(handle_); }
    void deactivate() { descriptor_->deactivate(handle_); }
    /// Releases the instance now.
    void cleanup() {
        unit.reset();
        descriptor_->cleanup(handle_);
        handle_ = nullptr;
    }

    /// The control port of a parameter, by its key.
    float& control(BaseParameter parameter) {
        const std::string identifier = std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key());
        for (std::size_t i = 0; i < identifiers_.size(); ++i)
            if (identifiers_[i] == identifier) return controls_[i];
        ADD_FAILURE() << "no port for " << identifier;
        return spare_;
    }

    /// One run of `frames` frames (the outputs grow to fit) with the given input sequence (an
    /// empty one when none); the left channel.
    std::vector<float> run(std::uint32_t frames, SequenceBuilder* input = nullptr) {
        if (frames > left_.size()) connect(frames);
        SequenceBuilder empty(host_.map());
        descriptor_->connect_port(handle_, platform::LV2Port::Events, (input ? input : &empty)->sequence());
        descriptor_->run(handle_, frames);
        return {left_.begin(), left_.begin() + frames};
    }
    /// `total` frames in runs of `block`, `input` in the first.
    std::vector<float> play(std::size_t total, std::uint32_t block, SequenceBuilder* input = nullptr) {
        std::vector<float> out;
        for (std::size_t done = 0; done < total; done += block) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, total - done));
            const std::vector<float> part = run(frames, done == 0 ? input : nullptr);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

    std::shared_ptr<Drelmont_AudioUnit> unit;
    float freeWheeling = 0;

private:
    void connect(std::uint32_t frames) {
        left_.assign(frames, 0.0f);
        right_.assign(frames, 0.0f);
        descriptor_->connect_port(handle_, platform::LV2Port::LeftOutput, left_.data());
        descriptor_->connect_port(handle_, platform::LV2Port::RightOutput, right_.data());
    }

    GlueHost& host_;
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    std::vector<std::string> identifiers_;
    std::vector<float> controls_;
    std::vector<float> left_, right_;
    float spare_ = 0;
};

class PluginLV2 : public ::testing::Test {
protected:
    void SetUp() override { platform::LV2Glue::setOwnsMainQueue(false); }
    void TearDown() override { platform::LV2Glue::setOwnsMainQueue(true); }

    /// Layer 2 alone on the pulse oscillator, through its control ports as a host sets them.
    static void pulseOnLayer2(Instance& instance) {
        instance.control(BaseParameter::layer2OscMode) = 0;
        instance.control(BaseParameter::layer2Waveform) = 1;
        instance.control(BaseParameter::layerMix) = 1;
        instance.run(256);
        PluginEnvironment::advance(0.1);
    }

    PluginEnvironment env;
};

TEST_F(PluginLV2, TheDescriptorIsIndexZeroOnly) {
    const LV2_Descriptor* descriptor = kestrixLV2Descriptor(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, "http://kestrix.io/plugins/kestrix");
    EXPECT_EQ(kestrixLV2Descriptor(0), descriptor);
    EXPECT_EQ(kestrixLV2Descriptor(1), nullptr);
    EXPECT_EQ(kestrixLV2Descriptor(UINT32_MAX), nullptr);
}

// Instantiated at the host's rate, with layer 2 on the pulse oscillator through its ports, a MIDI
// note 69 sounds at 440 Hz; no preset needs loading first.
TEST_F(PluginLV2, Note69Sounds440HzAtEachHostRate) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        GlueHost host(kestrixLV2Descriptor(0));
        Instance instance(host, rate);
        ASSERT_TRUE(instance);
        EXPECT_EQ(TWSettings::sampleRate(), rate);
        instance.activate();
        pulseOnLayer2(instance);
        SequenceBuilder note(host.map());
        note.midi({0x90, 69, 100});
        const std::vector<float> out = instance.play(4800 + 32768, 256, &note);
        ASSERT_GT(kxplugin::rmsOf(out, 4800, 32768), 0.01);
        EXPECT_NEAR(kxtest::peakFrequency(out, 4800, 32768, rate), 440.0, 1.0);
    }
}

TEST_F(PluginLV2, ARateOfZeroGivesNullAndASecondInstanceHasAnEngineOfItsOwn) {
    GlueHost host(kestrixLV2Descriptor(0));
    {
        platform::LogCapture log;
        Instance zero(host, 0);
        EXPECT_FALSE(zero);
        EXPECT_TRUE(log.contains("the host's rate of 0.0 Hz lies outside"));
    }
    Instance first(host, 48000);
    ASSERT_TRUE(first);
    Instance second(host, 48000);
    ASSERT_TRUE(second);
    EXPECT_NE(second.unit->engine, first.unit->engine);
    EXPECT_NE(second.unit->conductor, first.unit->conductor);
    EXPECT_NE(second.unit->conductor->instrument->uid, first.unit->conductor->instrument->uid);
    EXPECT_EQ(kestrix_plugin::currentUnit(), second.unit);
}

// Cleanup right after instantiate and a few runs: the conductor's start-up tasks and timers fall
// due afterwards and find nothing (AddressSanitizer would see a touch of freed memory).
TEST_F(PluginLV2, CleanupBeforePendingTasksRunLeavesThemNothing) {
    GlueHost host(kestrixLV2Descriptor(0));
    Instance instance(host, 48000);
    ASSERT_TRUE(instance);
    instance.activate();
    SequenceBuilder events(host.map());
    events.midi({0x90, 60, 100});
    events.midi({0xB0, 1, 64});
    instance.run(256, &events);
    instance.cleanup();
    EXPECT_EQ(kestrix_plugin::currentUnit(), nullptr);
    PluginEnvironment::advance(6.0);
}

TEST_F(PluginLV2, ActivationTakesTheNominalBlockLengthWhenItIsABufferLength) {
    struct Case {
        std::optional<std::int32_t> nominal;
        TWSettings::BufferLength expected;
    };
    const std::vector<Case> cases = {
        {256, TWSettings::BufferLength::samples256},
        {441, TWSettings::BufferLength::samples1024},
        {std::nullopt, TWSettings::BufferLength::samples1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nominal.value_or(0));
        GlueHost host(kestrixLV2Descriptor(0), c.nominal);
        Instance instance(host, 48000);
        ASSERT_TRUE(instance);
        TWSettings::setBufferLength(TWSettings::BufferLength::samples1024);
        instance.activate();
        EXPECT_EQ(TWSettings::bufferLength(), c.expected);
    }
}

// Activate, deactivate, activate: it renders again, and the transport's position is forgotten
// (a run without a Position takes over nothing).
TEST_F(PluginLV2, ReactivationRendersAgainAndForgetsThePosition) {
    GlueHost host(kestrixLV2Descriptor(0));
    Instance instance(host, 48000);
    ASSERT_TRUE(instance);
    instance.activate();
    pulseOnLayer2(instance);
    SequenceBuilder moving(host.map());
    moving.position({{LV2_TIME__beat, 4}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}});
    instance.run(256, &moving);
    Conductor& conductor = *instance.unit->conductor;
    EXPECT_TRUE(conductor.isTransportRunning.load());

    instance.deactivate();
    instance.activate();
    std::vector<std::uint32_t> beats;
    beats.reserve(16);
    conductor.processHostBeatProbe = [&beats](std::uint32_t frames, double) {
        if (beats.size() < beats.capacity()) beats.push_back(frames);
    };
    SequenceBuilder note(host.map());
    note.midi({0x90, 69, 100});
    const std::vector<float> out = instance.play(9600, 256, &note);
    conductor.processHostBeatProbe = nullptr;
    EXPECT_GT(kxplugin::rmsOf(out, 4800, 4800), 0.01) << "no sound after reactivation";
    EXPECT_TRUE(beats.empty()) << "a position was kept";
}

// The first moving Position (bar 2, bar beat 1.5 in 4/4 = beat 9.5): running, "TransportStarted",
// the sequencer reset to 9.5, the host beat for the run and the host's tempo; speed 0 stops.
TEST_F(PluginLV2, AMovingPositionStartsTheTransportAtItsBeat) {
    GlueHost host(kestrixLV2Descriptor(0));
    Instance instance(host, 48000);
    ASSERT_TRUE(instance);
    instance.activate();
    Conductor& conductor = *instance.unit->conductor;
    PirrowSequencer& seq = *conductor.instrument->seq;
    struct Call {
        std::uint32_t frames;
        double beat, previousBeat;
        bool running;
    };
    std::vector<Call> calls;
    calls.reserve(16);
    conductor.processHostBeatProbe = [&](std::uint32_t frames, double beat) {
        if (calls.size() < calls.capacity())
            calls.push_back({frames, beat, seq.previousBeatPosition(), conductor.isTransportRunning.load()});
    };
    seq.setCurrentStepIndex(3);
    seq.setPositions(-1);
    SequenceBuilder start(host.map());
    start.position({{LV2_TIME__bar, 2, PositionField::Type::Long},
                    {LV2_TIME__barBeat, 1.5},
                    {LV2_TIME__beatsPerBar, 4},
                    {LV2_TIME__beatUnit, 4, PositionField::Type::Int},
                    {LV2_TIME__beatsPerMinute, 100},
                    {LV2_TIME__speed, 1}});
    instance.run(512, &start);
    PluginEnvironment::pump();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].frames, 512u);
    EXPECT_DOUBLE_EQ(calls[0].beat, 9.5);
    EXPECT_DOUBLE_EQ(calls[0].previousBeat, 9.5);
    EXPECT_TRUE(calls[0].running);
    EXPECT_EQ(seq.tempo(), 100);
    EXPECT_EQ(seq.currentStepIndex(), 0);
    EXPECT_EQ(env.notifications.count(AppNotification::transportStarted), 1u);

    instance.run(512);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[1].beat, 9.5 + 512.0 / 48000.0 * 100.0 / 60.0, 1e-9);

    SequenceBuilder stop(host.map());
    stop.position({{LV2_TIME__beat, 12}, {LV2_TIME__beatsPerMinute, 100}, {LV2_TIME__speed, 0}});
    instance.run(512, &stop);
    PluginEnvironment::pump();
    conductor.processHostBeatProbe = nullptr;
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(conductor.isTransportRunning.load());
    EXPECT_EQ(env.notifications.count(AppNotification::transportStopped), 1u);
}

// Control ports: only a port changed since the last run sets its parameter, so a value set inside
// (a preset, an LFO, MIDI learn) stays while the host's port stands still; the free-wheeling port
// sets the conductor's offline flag.
TEST_F(PluginLV2, ChangedControlPortsAndFreeWheelingReachTheConductor) {
    GlueHost host(kestrixLV2Descriptor(0));
    Instance instance(host, 48000);
    ASSERT_TRUE(instance);
    instance.activate();
    const auto tree = instance.unit->parameterTree();
    const auto cutoff = tree->parameterWithAddress(BaseParameter(BaseParameter::cutoff).rawValue());
    const auto resonance = tree->parameterWithAddress(BaseParameter(BaseParameter::resonance).rawValue());

    instance.control(BaseParameter::cutoff) = 0.5f;
    instance.run(256);
    EXPECT_EQ(cutoff->stringFromValue(cutoff->value()), "1262.78");

    resonance->setValue(0.4f);  // set inside, as a preset would
    instance.run(256);
    EXPECT_NEAR(resonance->value(), 0.4f, 1e-6);
    EXPECT_NEAR(cutoff->value(), 0.5f, 1e-6);

    SequenceBuilder position(host.map());
    position.position({{LV2_TIME__beat, 0}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 0}});
    instance.freeWheeling = 1;
    instance.run(256, &position);
    EXPECT_TRUE(instance.unit->conductor->isAUv3RenderingOffline.load());
    instance.freeWheeling = 0;
    instance.run(256);
    EXPECT_FALSE(instance.unit->conductor->isAUv3RenderingOffline.load());
}

// Runs of 1, 7 and 8192 frames (the last rendered in chunks of 4096) keep the pitch and level of
// 256-frame runs.
TEST_F(PluginLV2, RunLengthsKeepPitchAndLevel) {
    GlueHost host(kestrixLV2Descriptor(0));
    Instance instance(host, 48000);
    ASSERT_TRUE(instance);
    instance.activate();
    pulseOnLayer2(instance);
    using namespace kxplugin;
    expectBlockLengthsKeepPitchAndLevel([&](std::uint32_t block) {
        SequenceBuilder note(host.map());
        note.midi({0x90, 69, 100});
        const std::vector<float> out = instance.play(blockCaseFrames, block, &note);
        SequenceBuilder off(host.map());
        off.midi({0x80, 69, 0});
        instance.play(9600, 256, &off);
        return std::pair{kxtest::peakFrequency(out, blockCaseBegin, blockCaseLength, 48000),
                         rmsOf(out, blockCaseBegin, blockCaseLength)};
    });
}

} // namespace plugin_lv2_test
