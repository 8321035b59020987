// The LV2 glue driven as a host drives it, through the descriptor's function pointers, on the
// test's thread (the glue's own main-queue thread is off). Every run is under the render guard.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/platform/lv2/LV2GlueTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace lv2_plugin_glue_test {

using kxtest::lv2::GlueEvent;
using kxtest::lv2::GlueHost;
using kxtest::lv2::GlueRender;
using kxtest::lv2::PositionField;
using kxtest::lv2::SequenceBuilder;
using kxtest::lv2::sineSample;
using kxtest::lv2::SineUnit;
namespace LV2Port = platform::LV2Port;
using platform::RenderEventType;
using platform::TransportStateFlag::Changed;
using platform::TransportStateFlag::Moving;

constexpr double kRate = 48000;

// What the factory does when called: make a unit, throw, or return null without throwing.
enum class FactoryMode { Make, Throw, Null };

// What the factory was told and saw when called.
struct FactoryRecord {
    FactoryMode mode = FactoryMode::Make;
    int calls = 0;
    platform::LV2InstanceContext context;
    // Starts at -1 so that a session rate or duration of 0 seen by the factory differs from a
    // factory that was never called.
    double sessionRate = -1;
    double sessionDuration = -1;
    std::filesystem::path resources;
    // Weak, so that this record does not keep the unit alive and cleanup really releases it.
    std::weak_ptr<SineUnit> unit;
};

// Global because the definition holds a plain function pointer. SetUp clears it, and tests that
// instantiate several times clear it again where they count calls.
FactoryRecord gFactory;

std::shared_ptr<platform::AudioUnit> makeSine(const platform::LV2InstanceContext& context) {
    gFactory.calls++;
    gFactory.context = context;
    // Read inside the factory on purpose: the glue must have set the session and the resources
    // folder before it calls, so that a unit can use them while it is being made.
    gFactory.sessionRate = platform::AudioSession::sharedInstance().sampleRate();
    gFactory.sessionDuration = platform::AudioSession::sharedInstance().ioBufferDuration();
    gFactory.resources = platform::Paths::resources();
    // Comes after the recording, so refused instances also leave a record of what the factory was
    // told.
    if (gFactory.mode == FactoryMode::Throw) throw std::runtime_error("the factory says no");
    if (gFactory.mode == FactoryMode::Null) return nullptr;
    auto unit = platform::AudioUnit::make<SineUnit>(platform::ComponentDescription{}, 0, context.sampleRate);
    gFactory.unit = unit;
    return unit;
}

const platform::LV2PluginDefinition kGlueDefinition{"urn:kestrix:test:glue", &makeSine};

// The index is the parameter's place in the tree, not its address: 0 is gain, 1 frequency, 2
// spare.
std::uint32_t parameterPort(std::uint32_t index) { return LV2Port::FirstParameter + index; }

class LV2PluginGlueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before anything is instantiated, so the glue starts no thread and the main queue's
        // work runs on this one.
        platform::LV2Glue::setOwnsMainQueue(false);
        platform::MainQueue::bindToCurrentThread();
        platform::AudioSession::sharedInstance().reset();
        gFactory = {};
    }

    void TearDown() override {
        // Closes first, while the glue still leaves the main queue to this thread; cleanup has to
        // finish under the same setting the instance was made with.
        close();
        platform::LV2Glue::setOwnsMainQueue(true);
        platform::Paths::setBundleResources({});
        platform::AudioSession::sharedInstance().reset();
    }

    // Instantiates, connects every port and activates.
    void open(std::optional<std::int32_t> nominal = 256) {
        host = std::make_unique<GlueHost>(descriptor, nominal);
        handle = host->instantiate(kRate);
        // A failed ASSERT here leaves only open(), not the test that called it.
        ASSERT_NE(handle, nullptr);
        connectAll();
        descriptor->activate(handle);
    }

    void connectAll() {
        for (std::uint32_t i = 0; i < controls.size(); ++i) {
            // The plugin keeps these addresses, so `controls` must not be resized while an
            // instance is connected; the tests only write its elements.
            descriptor->connect_port(handle, parameterPort(i), &controls[i]);
        }
        descriptor->connect_port(handle, LV2Port::FreeWheeling, &freeWheeling);
    }

    void close() {
        // Can be called again without harm, so a test may close early and TearDown still calls it.
        // The host object stays, and with it the map the plugin was given.
        if (handle != nullptr) descriptor->cleanup(handle);
        handle = nullptr;
    }

    // One run of `frames` frames; the outputs hold exactly that run afterwards.
    void run(std::uint32_t frames, const LV2_Atom_Sequence* events = nullptr) {
        // Filled with 7 so that a frame the plugin leaves unwritten shows up, both where silence
        // and where a sine is expected. Resizing can move the buffers, hence the reconnecting
        // before each run.
        left.assign(frames, 7.0f);
        right.assign(frames, 7.0f);
        descriptor->connect_port(handle, LV2Port::LeftOutput, left.data());
        descriptor->connect_port(handle, LV2Port::RightOutput, right.data());
        // A null sequence leaves the events port unconnected for this run.
        descriptor->connect_port(handle, LV2Port::Events, const_cast<LV2_Atom_Sequence*>(events));
        descriptor->run(handle, frames);
    }

    // Null once cleanup has released the unit. Otherwise the returned pointer keeps the unit
    // alive, so a test should not hold it across close().
    std::shared_ptr<SineUnit> unit() const { return gFactory.unit.lock(); }

    std::vector<GlueRender> takeRenders() {
        // Takes the renders since the last call, so at(0) in a test means the first chunk of the
        // run just made.
        auto renders = unit()->renders();
        unit()->clearRenders();
        return renders;
    }

    const LV2_Descriptor* descriptor = platform::lv2Descriptor(kGlueDefinition);
    std::unique_ptr<GlueHost> host;
    LV2_Handle handle = nullptr;
    // The host's control values, starting at the Turtle defaults (the tree's values).
    std::vector<float> controls{0.5f, 440.0f, 1.0f};
    float freeWheeling = 0;
    std::vector<float> left, right;
};

GlueEvent parameterEvent(std::uint64_t address, float value, std::int64_t time) {
    // The MIDI bytes stay zero, as the unit leaves them for parameter events.
    return {RenderEventType::Parameter, time, {}, address, value};
}

GlueEvent midiEvent(std::array<std::uint8_t, 3> bytes, std::int64_t time) {
    return {RenderEventType::MIDI, time, bytes, 0, 0};
}

TEST_F(LV2PluginGlueTest, TheDescriptorIsMadeOncePerDefinition) {
    // The same definition must give the same pointer, so that repeated lookups by a host agree.
    EXPECT_EQ(platform::lv2Descriptor(kGlueDefinition), descriptor);
    EXPECT_STREQ(descriptor->URI, "urn:kestrix:test:glue");
    EXPECT_NE(descriptor->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    // An extension the glue does not offer has to be answered with null, not with some other
    // interface.
    EXPECT_EQ(descriptor->extension_data("http://lv2plug.in/ns/ext/worker#interface"), nullptr);
}

TEST_F(LV2PluginGlueTest, AnInstanceIsRefusedWithoutUridMapOrAUnit) {
    struct Case {
        const char* name;
        bool withMap;
        FactoryMode mode;
        int factoryCalls;
        const char* logged;
    };
    // Without the map the glue gives up before it calls the factory, hence 0 calls. The other two
    // get as far as the factory and are refused for its answer.
    const Case cases[] = {
        {"no urid:map", false, FactoryMode::Make, 0, "urid:map"},
        {"factory throws", true, FactoryMode::Throw, 1, "the factory says no"},
        {"factory gives null", true, FactoryMode::Null, 1, "could not be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFactory = {};
        gFactory.mode = c.mode;
        // Made before the instantiation, whose messages it is to catch.
        platform::LogCapture log;
        GlueHost refusing(descriptor, 256, c.withMap);
        EXPECT_EQ(refusing.instantiate(kRate), nullptr);
        EXPECT_EQ(gFactory.calls, c.factoryCalls);
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
        // Each refusal also names the plugin, so a log shared by several plugins shows which one
        // failed.
        EXPECT_TRUE(log.contains(kGlueDefinition.uri));
    }
}

TEST_F(LV2PluginGlueTest, ControlPortsFollowTheTreeOrderAndOnlyAChangeBecomesAnEvent) {
    open();
    // A port past the last parameter is not the glue's: nothing happens.
    float stray = 3;
    descriptor->connect_port(handle, parameterPort(3), &stray);

    run(256);
    // The first run compares the ports with the tree's values and finds them equal, so connecting
    // alone makes no events.
    EXPECT_TRUE(takeRenders().at(0).eventList().empty()) << "the ports hold the tree's values";

    controls[1] = 660;  // frequency, the tree's second parameter
    controls[2] = 4;    // spare, the third
    run(256);
    // The events come in tree order and at sample time 256, the start of this second run, not at 0
    // within the run.
    EXPECT_EQ(takeRenders().at(0).eventList(), (std::vector{parameterEvent(SineUnit::kFrequency, 660, 256),
                                                            parameterEvent(SineUnit::kSpare, 4, 256)}));
    run(256);
    EXPECT_TRUE(takeRenders().at(0).eventList().empty()) << "unchanged since the last run";

    // A value that is not finite makes no event and does not replace the last one taken, which
    // stays 660. That is why going back to 660 below is not a change either.
    for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        controls[1] = hostile;
        run(256);
        EXPECT_TRUE(takeRenders().at(0).eventList().empty());
        EXPECT_EQ(unit()->frequency(), 660);
        for (std::size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(std::isfinite(left[i])) << i;
    }
    controls[1] = 660;  // back to the last value taken: no change
    run(256);
    EXPECT_TRUE(takeRenders().at(0).eventList().empty());
}

TEST_F(LV2PluginGlueTest, ValuesSetInsideStayUntilTheHostMovesThePort) {
    // The frequency port stands at 440 and stays there while the unit is set to 880 from inside.
    open();
    // A preset (or MIDI learn) sets the frequency inside after instantiate.
    unit()->parameterTree()->parameterWithAddress(SineUnit::kFrequency)->setValue(880);
    // Changes are found by comparing the port with its own last value. A comparison with the
    // unit's value would undo the 880 in the first of these runs.
    for (int i = 0; i < 3; ++i) run(256);
    EXPECT_EQ(unit()->frequency(), 880);
    for (const GlueRender& render : takeRenders()) EXPECT_TRUE(render.eventList().empty());

    controls[1] = 500;
    run(256);
    // Three runs of 256 frames came before, so this one starts at 768.
    EXPECT_EQ(takeRenders().at(0).eventList(), std::vector{parameterEvent(SineUnit::kFrequency, 500, 768)});
    EXPECT_EQ(unit()->frequency(), 500);
}

// Each chunk gets the events of its frames once, at their sample times; an event past the run's
// end goes with the last.
TEST_F(LV2PluginGlueTest, ALongRunRendersInChunksEachWithItsEventsAndTheSinePhaseKept) {
    open();
    SequenceBuilder events(host->map());
    events.midi({0x90, 0x3C, 0x64}, 100);
    events.midi({0xF0, 0x7E, 0xF7}, 200);  // SysEx is skipped
    // Frame 4095 is the last of the first chunk and 4096 the first of the second, so an off-by-one
    // at the border would move one of the two.
    events.midi({0x80, 0x3C, 0x00}, 4095);
    events.midi({0x90, 0x3E, 0x64}, 4096);
    // Lies beyond the run of 8192 frames. It is still delivered, with its time drawn back to 8192,
    // so a note-off like this one is not lost.
    events.midi({0x80, 0x3E, 0x00}, 9000);
    // Becomes a parameter event at the start of the run, ahead of the MIDI of the first chunk.
    controls[0] = 0.25f;
    run(8192, events.sequence());

    const auto renders = takeRenders();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[0].frames, 4096u);
    EXPECT_EQ(renders[1].frames, 4096u);
    EXPECT_EQ(renders[0].sampleTime, 0);
    // The sample time goes on within the run, so event times and chunk starts share one scale.
    EXPECT_EQ(renders[1].sampleTime, 4096);
    EXPECT_EQ(renders[0].eventList(),
              (std::vector{parameterEvent(SineUnit::kGain, 0.25f, 0), midiEvent({0x90, 0x3C, 0x64}, 100),
                           midiEvent({0x80, 0x3C, 0x00}, 4095)}));
    EXPECT_EQ(renders[1].eventList(),
              (std::vector{midiEvent({0x90, 0x3E, 0x64}, 4096), midiEvent({0x80, 0x3E, 0x00}, 8192)}));
    for (std::int64_t n = 0; n < 8192; ++n) {
        // The new gain holds from the first sample. A phase restarted at frame 4096 or a missing
        // frame would break the match in the second chunk.
        const float expected = sineSample(0.25, 440, kRate, n);
        ASSERT_NEAR(left[n], expected, 1e-4) << n;
        ASSERT_NEAR(right[n], expected, 1e-4) << n;
    }

    run(256);
    // The next run goes on at 8192, so neither the time nor the sine starts over between runs.
    EXPECT_EQ(takeRenders().at(0).sampleTime, 8192);
    EXPECT_NEAR(left[0], sineSample(0.25, 440, kRate, 8192), 1e-4);
}

TEST_F(LV2PluginGlueTest, ShortAndOddRunsKeepTheSine) {
    // At 1 frame a run covers a single sample. At 7 it takes 293 runs, 2051 frames in all, and
    // none of them lines up with a power of two.
    for (const std::uint32_t block : {1u, 7u, 256u}) {
        SCOPED_TRACE(block);
        open();
        std::vector<float> rendered;
        while (rendered.size() < 2048) {
            run(block);
            rendered.insert(rendered.end(), left.begin(), left.end());
            // The unit writes one sample to both channels, so any difference would come from the
            // glue.
            EXPECT_EQ(left, right);
        }
        for (std::size_t n = 0; n < rendered.size(); ++n) {
            ASSERT_NEAR(rendered[n], sineSample(0.5, 440, kRate, static_cast<std::int64_t>(n)), 1e-4) << n;
        }
        // Ends the instance so that the next block size starts its sine at sample 0.
        close();
    }
}

TEST_F(LV2PluginGlueTest, FreeWheelingSetsOfflineRendering) {
    open();
    freeWheeling = 1;
    run(64);
    EXPECT_TRUE(unit()->isRenderingOffline());
    // The unit sees the flag during the render itself, so the port must be read before the
    // rendering starts.
    EXPECT_TRUE(takeRenders().at(0).offline);
    freeWheeling = 0;
    run(64);
    EXPECT_FALSE(takeRenders().at(0).offline);
    // NaN counts as off, the state the port had before, and must not switch a live session to
    // offline.
    freeWheeling = std::numeric_limits<float>::quiet_NaN();
    run(64);
    EXPECT_FALSE(takeRenders().at(0).offline);
}

TEST_F(LV2PluginGlueTest, PositionsAnswerTheUnitsHostBlocksPerChunk) {
    open();
    // About 0.0000417 beats per frame, so 6000 frames are a quarter of a beat.
    constexpr double quarterPerFrame = 120.0 / 60 / kRate;  // 120 bpm in 4/4

    run(256);
    EXPECT_FALSE(takeRenders().at(0).hasContext) << "no Position yet";

    SequenceBuilder start(host->map());
    start.position({{LV2_TIME__bar, 2}, {LV2_TIME__barBeat, 1.5}, {LV2_TIME__beatsPerBar, 4}, {LV2_TIME__beatUnit, 4},
                    {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}});
    run(512, start.sequence());
    GlueRender first = takeRenders().at(0);
    ASSERT_TRUE(first.hasContext);
    EXPECT_DOUBLE_EQ(first.tempo, 120);
    // 2 bars of 4 beats plus 1.5.
    EXPECT_DOUBLE_EQ(first.beat, 9.5);
    ASSERT_TRUE(first.hasTransport);
    EXPECT_EQ(first.transportFlags, Changed | Moving);

    // The next run extrapolates: 512 frames at 48 kHz and 120 bpm.
    run(8192);
    auto chunks = takeRenders();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_NEAR(chunks[0].beat, 9.5 + 0.0213333333, 1e-9);
    // The second chunk starts 4096 frames after the first and its beat has moved on with it: 9.5 +
    // 4608 frames is 9.692. The same beat for both chunks would be wrong by about 0.17.
    EXPECT_NEAR(chunks[1].beat, 9.5 + (512 + 4096) * quarterPerFrame, 1e-9);
    EXPECT_EQ(chunks[0].transportFlags, Moving);
    EXPECT_EQ(chunks[1].transportFlags, Moving);

    // A Position in the second chunk moves back to the run's first frame.
    SequenceBuilder late(host->map());
    // Beat 64 belongs to frame 6000, so the run's first frame is 0.25 earlier, at 63.75, and the
    // second chunk starts 1904 frames before it, at about 63.9207.
    late.position({{LV2_TIME__beat, 64}, {LV2_TIME__beatsPerMinute, 120}, {LV2_TIME__speed, 1}}, 6000);
    run(8192, late.sequence());
    chunks = takeRenders();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_NEAR(chunks[0].beat, 64 - 6000 * quarterPerFrame, 1e-9);
    // The jump is reported in the first chunk, although the Position itself lies in the second,
    // and the later chunk sees only Moving.
    EXPECT_EQ(chunks[0].transportFlags, Changed | Moving);
    EXPECT_NEAR(chunks[1].beat, 64 - (6000 - 4096) * quarterPerFrame, 1e-9);
    EXPECT_EQ(chunks[1].transportFlags, Moving);

    run(100);
    // The run ended 2192 frames after the Position, so this one starts at about 64.0913.
    EXPECT_NEAR(takeRenders().at(0).beat, 64 + (8192 - 6000) * quarterPerFrame, 1e-9);
}

TEST_F(LV2PluginGlueTest, DeactivateForgetsThePositionAndActivateRendersAgain) {
    open();
    SequenceBuilder position(host->map());
    position.position({{LV2_TIME__beat, 8}, {LV2_TIME__beatsPerMinute, 90}, {LV2_TIME__speed, 1}});
    run(256, position.sequence());
    EXPECT_TRUE(takeRenders().at(0).hasContext);

    // Gives up the unit's render resources but keeps the instance and its connected ports, so the
    // host may still call run or activate it again.
    descriptor->deactivate(handle);
    EXPECT_FALSE(unit()->renderResourcesAllocated());
    run(256);
    // The buffers were filled with 7 before, so zeros show that the glue wrote the silence itself.
    for (const float sample : left) ASSERT_EQ(sample, 0.0f);

    descriptor->activate(handle);
    run(256);
    const GlueRender render = takeRenders().at(0);
    EXPECT_FALSE(render.hasContext);
    // Time, sine and records start over with the new activation, and the old beat does not carry
    // into it.
    EXPECT_EQ(render.sampleTime, 0);
    for (std::int64_t n = 0; n < 256; ++n) ASSERT_NEAR(left[n], sineSample(0.5, 440, kRate, n), 1e-4) << n;
}

TEST_F(LV2PluginGlueTest, AnInstanceRendersSilenceUntilActivatedSuccessfully) {
    host = std::make_unique<GlueHost>(descriptor);
    handle = host->instantiate(kRate);
    ASSERT_NE(handle, nullptr);
    // Done by hand instead of with open(), which would activate the instance.
    connectAll();
    run(256);
    for (const float sample : left) ASSERT_EQ(sample, 0.0f);
    for (const float sample : right) ASSERT_EQ(sample, 0.0f);

    unit()->refuseAllocation = true;
    platform::LogCapture log;
    // activate() returns nothing, so the host cannot learn of the failure from it. The exception
    // must end inside the glue, be logged, and leave the instance silent.
    descriptor->activate(handle);
    EXPECT_TRUE(log.contains("no resources today")) << ::testing::PrintToString(log.messages());
    run(256);
    for (const float sample : left) ASSERT_EQ(sample, 0.0f);
    // The silence comes from the glue; the unit was not asked to render at all.
    EXPECT_TRUE(unit()->renders().empty());

    unit()->refuseAllocation = false;
    // A failed activation is not final: once the unit can allocate, the next one brings the sound.
    descriptor->activate(handle);
    run(256);
    EXPECT_NEAR(left[1], sineSample(0.5, 440, kRate, 1), 1e-4);
}

TEST_F(LV2PluginGlueTest, AFailedOrNonFiniteChunkReachesTheHostAsSilence) {
    open();
    struct Case {
        const char* name;
        platform::OSStatus status;
        bool nan;
    };
    // In the first case the unit has written a good sine but reports an error, in the second it
    // writes NaN and reports success. So the glue has to check both the status and the samples.
    for (const Case& c : {Case{"error status", -1, false}, Case{"NaN samples", 0, true}}) {
        SCOPED_TRACE(c.name);
        unit()->failWith = c.status;
        unit()->renderNaN = c.nan;
        run(5000);
        // 4096 and 904 frames: a failed first chunk does not keep the second from being rendered.
        EXPECT_EQ(takeRenders().size(), 2u);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], 0.0f) << i;
            ASSERT_EQ(right[i], 0.0f) << i;
        }
    }
    unit()->failWith = 0;
    unit()->renderNaN = false;
    run(64);
    // The silence lasts only as long as the fault, without a new activation.
    EXPECT_NE(left[1], 0.0f);
}

TEST_F(LV2PluginGlueTest, AnUnconnectedOutputRendersIntoScratch) {
    open();
    left.assign(300, 7.0f);
    std::vector<float> only(300, 7.0f);
    // A null pointer disconnects the port. The unit still renders two channels, so the glue needs
    // a place of its own for the left one.
    descriptor->connect_port(handle, LV2Port::LeftOutput, nullptr);
    descriptor->connect_port(handle, LV2Port::RightOutput, only.data());
    // Calls the descriptor directly, because run() of the fixture would connect both outputs
    // again.
    descriptor->run(handle, 300);
    for (std::int64_t n = 0; n < 300; ++n) ASSERT_NEAR(only[n], sineSample(0.5, 440, kRate, n), 1e-4) << n;
}

TEST_F(LV2PluginGlueTest, TheResourcesFolderIsTheBundlesUnlessTheEnvironmentNamesOne) {
    {
        // Makes sure that a value set in the tester's own environment does not decide the first
        // half.
        kxtest::ScopedEnvironment unset("KX_RESOURCES_DIR", nullptr);
        open();
        // Built from the bundle path the host passed, with the resources folder added below it.
        EXPECT_EQ(gFactory.resources, std::filesystem::path("/bundles/test.lv2/resources"));
        EXPECT_EQ(gFactory.context.bundlePath, std::filesystem::path("/bundles/test.lv2/"));
        // Ends the first instance before open() overwrites its handle, which would otherwise never
        // be cleaned up.
        close();
    }
    kxtest::ScopedEnvironment set("KX_RESOURCES_DIR", "/elsewhere/resources");
    open();
    EXPECT_EQ(gFactory.resources, std::filesystem::path("/elsewhere/resources"));
}

TEST_F(LV2PluginGlueTest, TheSessionTakesTheHostRateAndNominalBlockDuration) {
    struct Case {
        std::optional<std::int32_t> nominal;
        std::uint32_t contextLength;
        double duration;
    };
    // The duration is the block length over the rate: 256 / 48000 is about 5.33 ms and 441 / 48000
    // is 9.1875 ms. A missing or negative length becomes 0 in both places, so the negative number
    // never reaches the unsigned field.
    const Case cases[] = {{256, 256, 256 / kRate}, {441, 441, 441 / kRate}, {std::nullopt, 0, 0}, {-64, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nominal.value_or(0));
        open(c.nominal);
        EXPECT_EQ(gFactory.context.sampleRate, kRate);
        EXPECT_EQ(gFactory.context.nominalBlockLength, c.contextLength);
        EXPECT_EQ(gFactory.sessionRate, kRate);
        EXPECT_DOUBLE_EQ(gFactory.sessionDuration, c.duration);
        close();
    }
}

TEST_F(LV2PluginGlueTest, ARateThatIsNoRateStillReachesTheFactoryAndTheSessionGetsZero) {
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        // Cleared for each rate, so the call count of 1 and the recorded values belong to this
        // attempt alone.
        gFactory = {};
        gFactory.mode = FactoryMode::Null;  // as the unit refuses it
        GlueHost refusing(descriptor, 256);
        EXPECT_EQ(refusing.instantiate(rate), nullptr);
        ASSERT_EQ(gFactory.calls, 1);
        const double told = gFactory.context.sampleRate;
        // NaN is not equal to itself, so that case needs its own comparison.
        EXPECT_TRUE(told == rate || (std::isnan(rate) && std::isnan(told))) << told;
        // The factory is told the rate as the host gave it, while the session gets 0, and a
        // duration of 0 even though a block length of 256 was offered.
        EXPECT_EQ(gFactory.sessionRate, 0);
        EXPECT_EQ(gFactory.sessionDuration, 0);
    }
}

TEST_F(LV2PluginGlueTest, TheHostsEventsComeAheadOfTheScheduledOnesInTheFirstChunk) {
    open();
    const std::uint8_t scheduled[] = {0x80, 0x3C, 0x00};
    // Scheduled before the host's event exists and due at the same sample time, so the order below
    // cannot come from the time or from who was first.
    unit()->scheduleMIDIEventBlock()(platform::kEventSampleTimeImmediate, 0, 3, scheduled);
    SequenceBuilder events(host->map());
    events.midi({0x90, 0x3C, 0x64});
    run(5000, events.sequence());
    const auto renders = takeRenders();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[0].eventList(),
              (std::vector{midiEvent({0x90, 0x3C, 0x64}, 0), midiEvent({0x80, 0x3C, 0x00}, 0)}));
    // Both lists were used up by the first chunk; a second delivery would sound the notes twice.
    EXPECT_TRUE(renders[1].eventList().empty());
}

TEST_F(LV2PluginGlueTest, CleanupRunsTheQueuedWorkWhileTheUnitLivesAndWhatItsReleaseQueues) {
    open();
    std::weak_ptr<SineUnit> weak = unit();
    // Empty until the task runs, so a task that never ran differs from one that ran after the unit
    // had gone.
    std::optional<bool> aliveInPendingTask;
    bool releaseTaskRan = false;
    // These tasks hold references to the test's locals, so they must have run by the time close()
    // returns.
    platform::DispatchQueue::main()->async([&] { aliveInPendingTask = !weak.expired(); });
    // Queued from the unit's destructor, after the pending work has run. Cleanup therefore has to
    // run the queue once before the release and again after it.
    unit()->onRelease = [&] { platform::DispatchQueue::main()->async([&] { releaseTaskRan = true; }); };
    close();
    EXPECT_EQ(aliveInPendingTask, std::optional(true));
    EXPECT_TRUE(releaseTaskRan);
    EXPECT_TRUE(weak.expired());
}

// AudioUnit::render's host list, called directly.
TEST(LV2PluginGlueRenderEventsTest, AHostListIsLinkedAheadForTheCallOnly) {
    // No glue takes part here: the unit is made, allocated and rendered directly.
    auto unit = platform::AudioUnit::make<SineUnit>(platform::ComponentDescription{}, 0, kRate);
    unit->allocateRenderResources();
    std::vector<float> left(64), right(64);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    // One channel per buffer, 64 floats or 256 bytes each.
    list.buffers[0] = {1, 64 * sizeof(float), left.data()};
    list.buffers[1] = {1, 64 * sizeof(float), right.data()};

    platform::RenderEvent hostEvents[2];
    // The list is linked by hand: the first event points to the second, whose null ends it.
    hostEvents[0].parameter = {&hostEvents[1], 0, RenderEventType::Parameter, {}, 0, SineUnit::kGain, 0.125f};
    hostEvents[1].MIDI = {nullptr, 0, RenderEventType::MIDI, 0, 3, 0, {0x90, 0x40, 0x7F}};
    const std::uint8_t scheduled[] = {0x80, 0x40, 0x00};
    // Ten frames after the start of the render, so it shows up at sample time 10, behind both of
    // the host's events.
    unit->scheduleMIDIEventBlock()(platform::kEventSampleTimeImmediate + 10, 0, 3, scheduled);

    platform::RenderActionFlags flags = 0;
    platform::AudioTimeStamp timestamp;
    {
        kxtest::RenderThread rendering;
        EXPECT_EQ(unit->render(flags, timestamp, 64, 0, list, {}, hostEvents), 0);
        // Renders again without a host list. Neither the earlier host events nor the scheduled one
        // may return.
        EXPECT_EQ(unit->render(flags, timestamp, 64, 0, list, {}, nullptr), 0);
    }
    // The unit may join its own events to the caller's list during the call, but the list belongs
    // to the caller and must come back as it was.
    EXPECT_EQ(hostEvents[1].MIDI.next, nullptr) << "the link to the scheduled events is undone";
    const auto renders = unit->renders();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[0].eventList(),
              (std::vector{parameterEvent(SineUnit::kGain, 0.125f, 0), midiEvent({0x90, 0x40, 0x7F}, 0),
                           midiEvent({0x80, 0x40, 0x00}, 10)}));
    EXPECT_TRUE(renders[1].eventList().empty());
    // The gain event changed the unit's state, so its value outlasts the list that brought it.
    EXPECT_EQ(unit->gain(), 0.125f);
}

} // namespace lv2_plugin_glue_test
