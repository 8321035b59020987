// The render block places every event of a block by its sample time against the block's time
// stamp: the engine renders up to the event's frame and the event acts there. Two units made alike
// (on host time, as the LV2 plug-in runs) render the same blocks, one with the event in its third
// block and one without; the first frame at which their outputs part is where the event acted,
// one frame on for a note (its envelope starts from 0).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"

namespace plugin_event_timing_test {

using kxplugin::EventList;
using kxplugin::HostOutput;
using kxplugin::PluginEnvironment;

constexpr double kRate = 48000;
constexpr int kBlocks = 5;
/// The block that holds the event under test.
constexpr int kEventBlock = 2;

/// How the event's sample time is given.
enum class Time { inBlock, relativeToCycle, lowest, highest };
/// How the event block's time stamp reads.
enum class Stamp { sampleTime, noSampleTime, notANumber };

struct Case {
    const char* name;
    bool noteHeld;  // note 69 from the first frame in both units
    platform::RenderEventType type;
    std::int64_t at;        // frames from the event block's first (Time::inBlock), or into the cycle
    std::int64_t expected;  // the first frame that differs, from the event block's first
    Time time = Time::inBlock;
    Stamp stamp = Stamp::sampleTime;
    std::uint32_t block = 512;
};

class PluginEventTiming : public ::testing::Test {
protected:
    /// A unit as the LV2 factory makes it (on host time), with the pulse preset, allocated.
    std::shared_ptr<Drelmont_AudioUnit> makeUnit() {
        auto unit = env.make(kRate);
        unit->conductor->followHostTime();
        unit->conductor->loadPreset(kxplugin::pulsePreset());
        PluginEnvironment::advance(1.2);
        EXPECT_TRUE(unit->conductor->isPresetLoaded.load());
        unit->allocateRenderResources();
        EXPECT_TRUE(unit->renderResourcesAllocated());
        return unit;
    }

    /// kBlocks blocks from sample time 0: note 69 at the first frame when the case holds one, its
    /// event (when `withEvent`) in block kEventBlock. The left channel.
    static std::vector<float> play(Drelmont_AudioUnit& unit, const Case& c, bool withEvent) {
        std::vector<float> out;
        HostOutput output(c.block);
        const auto eventBlockStart = platform::AUEventSampleTime(kEventBlock) * c.block;
        for (int block = 0; block < kBlocks; ++block) {
            EventList events;
            if (block == 0 && c.noteHeld) events.midi(0x90, 69, 100).at(0);
            if (block == kEventBlock && withEvent) {
                if (c.type == platform::RenderEventType::MIDI) {
                    events.midi(0x90, 72, 100);
                } else {
                    // The main volume to 0.
                    events.parameter(BaseParameter(BaseParameter::mainVolume).rawValue(), 0.0f,
                                     c.type == platform::RenderEventType::ParameterRamp);
                }
                switch (c.time) {
                case Time::inBlock: events.at(eventBlockStart + c.at); break;
                case Time::relativeToCycle: events.at(platform::kEventSampleTimeImmediate + c.at); break;
                case Time::lowest: events.at(std::numeric_limits<platform::AUEventSampleTime>::min()); break;
                case Time::highest: events.at(std::numeric_limits<platform::AUEventSampleTime>::max()); break;
                }
            }
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = double(block) * c.block;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            if (block == kEventBlock && c.stamp == Stamp::noSampleTime) stamp.flags = 0;
            if (block == kEventBlock && c.stamp == Stamp::notANumber)
                stamp.sampleTime = std::numeric_limits<double>::quiet_NaN();
            EXPECT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), c.block, output, events.head(), stamp), 0);
            out.insert(out.end(), output.left.begin(), output.left.end());
        }
        return out;
    }

    PluginEnvironment env;
};

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// Note-ons and parameter events at sample times inside the block, before it, past its end and at
// the extremes of the clock, relative to the cycle, in a block longer than one engine call, and
// under time stamps that place nothing.
TEST_F(PluginEventTiming, EachEventActsAtItsSampleTime) {
    using Type = platform::RenderEventType;
    const std::vector<Case> cases{
        {"note on inside the block", false, Type::MIDI, 300, 300 + 1},
        {"note on at the block's first frame", false, Type::MIDI, 0, 0 + 1},
        {"note on at its last frame", false, Type::MIDI, 511, 511 + 1},
        {"note on relative to the cycle", false, Type::MIDI, 300, 300 + 1, Time::relativeToCycle},
        {"note on before the block: at its first frame", false, Type::MIDI, -700, 0 + 1},
        {"note on past the block's end: after its last frame", false, Type::MIDI, 512 + 40, 512 + 1},
        {"note on at the lowest time", false, Type::MIDI, 0, 0 + 1, Time::lowest},
        {"note on at the highest time", false, Type::MIDI, 0, 512 + 1, Time::highest},
        {"note on, time stamp without a sample time", false, Type::MIDI, 300, 0 + 1, Time::inBlock,
         Stamp::noSampleTime},
        {"note on, time stamp that is no number", false, Type::MIDI, 300, 0 + 1, Time::inBlock, Stamp::notANumber},
        {"note on in the second engine call of an 8192-frame block", false, Type::MIDI, 5000, 5000 + 1,
         Time::inBlock, Stamp::sampleTime, 8192},
        {"parameter inside the block", true, Type::Parameter, 200, 200},
        {"parameter ramp inside the block", true, Type::ParameterRamp, 201, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto with = makeUnit();
        const auto without = makeUnit();
        const std::vector<float> heard = play(*with, c, true);
        const std::vector<float> reference = play(*without, c, false);
        ASSERT_EQ(heard.size(), std::size_t(kBlocks) * c.block);
        EXPECT_EQ(firstDifference(heard, reference), std::size_t(kEventBlock * c.block + c.expected));
    }
}

// A flood: 512 note-ons at 512 frames of one 2048-frame block split it no more than
// 128 times. Each acts at the 16-frame grid's frame at or before its own: the output is the one of
// the same events sent at those frames (128 of them, which act where they are sent). Exact
// placement is the other test's.
TEST_F(PluginEventTiming, AFloodOfEventsActsOnAGridOfTheBlock) {
    constexpr std::uint32_t block = 2048, grid = 16;
    const auto render = [](Drelmont_AudioUnit& unit, bool onGrid) {
        std::vector<float> out;
        HostOutput output(block);
        for (int b = 0; b < 3; ++b) {
            EventList events;
            if (b == 1) {
                for (std::uint32_t k = 0; k < 512; ++k) {
                    events.midi(0x90, static_cast<std::uint8_t>(24 + k % 80), 100);
                    const std::uint32_t frame = 4 * k;
                    events.at(block + (onGrid ? frame / grid * grid : frame));
                }
            }
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = double(b) * block;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), block, output, events.head(), stamp), 0);
            out.insert(out.end(), output.left.begin(), output.left.end());
        }
        return out;
    };
    const auto flooded = makeUnit();
    const auto placed = makeUnit();
    const std::vector<float> heard = render(*flooded, false);
    const std::vector<float> wanted = render(*placed, true);
    ASSERT_EQ(heard.size(), 3u * block);
    EXPECT_GT(kxplugin::rmsOf(wanted, block, block), 0.001);
    EXPECT_EQ(firstDifference(heard, wanted), heard.size());
}

} // namespace plugin_event_timing_test
