// The plug-in's unit from construction to release: what initialization sets up, its refusals,
// render resources and the description it prints.

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"

namespace plugin_unit_test {

using kxplugin::PluginEnvironment;
// This text is matched literally in the captured log, number at the end included, so a change to
// the logged message has to be made here too.
constexpr const char* kFailureLine =
    "Could not init audio unit (Halvor_AudioUnit:init(componentDescription:options:):41)";

// The record belongs to the shared session, not to one unit: a SetCategory call counts until
// clearCalls() empties the record.
bool hasCategoryCall() {
    const auto calls = platform::AudioSession::sharedInstance().calls();
    return std::any_of(calls.begin(), calls.end(),
                       [](const platform::SessionCallRecord& call) { return call.call == platform::SessionCall::SetCategory; });
}

// gtest makes a new fixture for each test. The unit under test normally sits in env.unit, so it
// outlives the locals of the test body unless the test resets it.
class PluginUnit : public ::testing::Test {
protected:
    PluginEnvironment env;
};

// At each host rate: the framework's rate follows, no category call, the unit's own engine is
// the framework's, in offline manual rendering of at most 4096 frames at that rate, with the
// instrument's DC block as the output and the conductor's tree as the unit's.
TEST_F(PluginUnit, InitializationBuildsTheEngineAtTheHostRate) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        env.unit = env.make(rate);
        Drelmont_AudioUnit& unit = *env.unit;
        EXPECT_EQ(TWSettings::sampleRate(), rate);
        EXPECT_TRUE(TWSettings::disableAVAudioSessionCategoryManagement());
        EXPECT_FALSE(hasCategoryCall());
        ASSERT_TRUE(unit.engine);
        // The unit's graph is on its own engine, not the process's.
        EXPECT_NE(TWManager::engine(), unit.engine);
        EXPECT_TRUE(unit.engine->isInManualRenderingMode());
        EXPECT_EQ(unit.engine->manualRenderingMode(), platform::ManualRenderingMode::Offline);
        EXPECT_EQ(unit.engine->manualRenderingMaximumFrameCount(), 4096u);
        EXPECT_EQ(unit.engine->manualRenderingFormat().sampleRate(), rate);
        EXPECT_TRUE(unit.engine->isRunning());
        ASSERT_TRUE(unit.conductor);
        // The instrument's last node reports the engine it is attached to, which shows that the
        // graph was built on this unit's engine.
        EXPECT_EQ(unit.conductor->instrument->finalDCBlock->avAudioUnitOrNode()->engine(), unit.engine);
        EXPECT_EQ(unit.parameterTree(), unit.conductor->parameterTree);
        // The bundle's tests expect the same count as kTreeSize, so adding or removing a parameter
        // changes both places.
        EXPECT_EQ(unit.parameterTree()->allParameters().size(), 167u);
        EXPECT_TRUE(unit.internalRenderBlock());
        // The limit offered to the host equals the engine's manual rendering maximum checked
        // above, so the largest block a host may ask for fits one engine render.
        EXPECT_EQ(unit.maximumFramesToRender(), 4096u);
        ASSERT_TRUE(unit.outputBusses());
        ASSERT_EQ(unit.outputBusses()->count(), 1u);
        EXPECT_EQ((*unit.outputBusses())[0].format().sampleRate(), rate);
        EXPECT_EQ((*unit.outputBusses())[0].format().channelCount(), 2u);
        EXPECT_TRUE(unit.canProcessInPlace());
        EXPECT_FALSE(unit.supportsUserPresets());
        // The unit goes before the record is cleared, so calls made during its release are dropped
        // as well and the next rate is judged on its own calls.
        env.unit.reset();
        platform::AudioSession::sharedInstance().clearCalls();
    }
}

TEST_F(PluginUnit, InitializationPrintsTheDescriptionBlock) {
    // Capturing starts before the unit is made, because the block is printed during construction.
    const kxtest::ConsoleLines console;
    env.unit = env.make(48000);
    const std::string out = console.text();
    EXPECT_NE(out.find("deboog: AU Init\n"), std::string::npos) << out;
    EXPECT_NE(out.find("deboog: \nProcess Name: " + std::string(program_invocation_short_name) +
                       " PID: " + std::to_string(::getpid()) + "\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("deboog: Tulvane_Mk_IDemo (\n          type: aumu\n       subtype: kstx\n"
                       "  manufacturer: Kstx\n         flags: 0x00000002\n)\n"),
              std::string::npos)
        << out;
    // This compares first positions. A missing "AU Init" gives npos, the largest value, and fails
    // here too, but a missing name would pass, so the searches above are needed as well.
    EXPECT_LT(out.find("AU Init"), out.find("Tulvane_Mk_IDemo"));
}

// A rate the format refuses fails manual rendering: the failure line, the error, and the slot
// is free again for a good instance.
TEST_F(PluginUnit, ARateOfZeroFailsWithTheLogLine) {
    // NaN is listed beside zero and a negative rate because it compares false with everything: a
    // check written as rate <= 0 would let it through.
    for (const double rate : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        // Each pass has a capture of its own, so a line logged for an earlier rate cannot satisfy
        // this one.
        platform::LogCapture log;
        EXPECT_THROW(env.make(rate), platform::Error);
        EXPECT_TRUE(log.contains(kFailureLine));
        EXPECT_EQ(TWSettings::channelCount(), 2u);
    }
    env.unit = env.make(44100);
    EXPECT_TRUE(env.unit->engine->isRunning());
}

TEST_F(PluginUnit, ASecondInstanceLivesBesideTheFirstOnAnEngineOfItsOwn) {
    env.unit = env.make(48000);
    // A plain pointer is enough: it is only compared by address, to show that making the second
    // unit did not replace the first one's conductor.
    const Conductor* first = env.unit->conductor.get();
    std::shared_ptr<Drelmont_AudioUnit> second = env.make(48000);
    ASSERT_TRUE(second);
    EXPECT_NE(second->engine, env.unit->engine);
    // Each instrument is checked against its own unit's engine, since a node of one landing on the
    // other's engine would still leave two distinct engines.
    EXPECT_EQ(second->conductor->instrument->finalDCBlock->avAudioUnitOrNode()->engine(), second->engine);
    EXPECT_EQ(env.unit->conductor->instrument->finalDCBlock->avAudioUnitOrNode()->engine(), env.unit->engine);
    EXPECT_EQ(env.unit->conductor.get(), first);
    // Freed first to last, the second one's engine runs on.
    env.unit.reset();
    EXPECT_TRUE(second->engine->isRunning());
    // The fixture takes over the second unit, so it is released with the environment and not at
    // the end of the test body.
    env.unit = std::move(second);
}

// The conductor's start-up tasks (2.0, 2.5 and 5.0 s) fall due after the unit is gone.
TEST_F(PluginUnit, ReleaseBeforeTheStartUpTasksLeavesThemNothingToTouch) {
    env.unit = env.make(48000);
    // Weak pointers watch the two objects without keeping them alive; shared ones would make the
    // checks below fail by themselves.
    const std::weak_ptr<Conductor> conductor = env.unit->conductor;
    const std::weak_ptr<platform::AudioEngine> engine = env.unit->engine;
    env.unit.reset();
    // Checked before the clock moves: a pending start-up task that held the conductor strongly
    // would keep it alive until that task ran.
    EXPECT_TRUE(conductor.expired());
    EXPECT_TRUE(engine.expired());
    EXPECT_NE(TWManager::engine(), nullptr);
    // Six seconds passes the last task at 5.0 s. Nothing is asserted afterwards: the test passes
    // if the due tasks run without touching the released objects.
    PluginEnvironment::advance(6.0);
}

TEST(PluginFourCharCode, TextOfCodes) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // A code is read from its top byte down, so 0x61756D00 is a, u, m and then NUL. One
    // unprintable byte turns the whole text into "fail", while bytes above 0x7F become UTF-8, so
    // the text can be longer than four bytes. "ABC" is a separate literal because A, B and C are
    // hex digits and would otherwise be read into the \xA9 escape.
    const std::vector<Case> cases = {
        {platform::fourCC("aumu"), "aumu"},
        {platform::fourCC("Kstx"), "Kstx"},
        {platform::fourCC("a b~"), "a b~"},
        {0xA9414243u, "\xC2\xA9" "ABC"},         // © in Mac OS Roman
        {0x8EDBF0C4u, "\xC3\xA9\xE2\x82\xAC\xEF\xA3\xBF\xC6\x92"}, // é € (the logo) ƒ
        {0x61756D00u, "fail"},                     // a NUL byte
        {0x1B414243u, "fail"},                     // a control byte
        {0x7F414243u, "fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Drelmont_AudioUnit::fourCharCodeText(c.code), c.text);
    }
}

TEST_F(PluginUnit, EveryOfferedViewConfigurationIsAccepted) {
    env.unit = env.make(48000);
    EXPECT_TRUE(env.unit->supportedViewConfigurations({}).empty());
    const kxtest::ConsoleLines console;
    // The answer holds positions in the offered list, so two accepted configurations give 0 and 1.
    // Whole sizes are printed with one decimal, 400 as 400.0.
    const auto indices = env.unit->supportedViewConfigurations({{400, 300, false}, {1024.5, 768, true}});
    const std::string out = console.text();
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(out, "width 400.0\nheight 300.0\nhas controller false\n\n"
                   "width 1024.5\nheight 768.0\nhas controller true\n\n");
}

// A host that changes the bus to 44100 Hz before allocating: the framework and the engine follow.
TEST_F(PluginUnit, AllocationFollowsTheBusFormat) {
    env.unit = env.make(48000);
    Drelmont_AudioUnit& unit = *env.unit;
    (*unit.outputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 2));
    unit.allocateRenderResources();
    EXPECT_TRUE(unit.renderResourcesAllocated());
    // The unit was made at 48000, so 44100 here can only come from the bus format read during
    // allocation.
    EXPECT_EQ(TWSettings::sampleRate(), 44100);
    EXPECT_EQ(unit.engine->manualRenderingFormat().sampleRate(), 44100);
    EXPECT_EQ(unit.engine->manualRenderingMaximumFrameCount(), 4096u);
    EXPECT_TRUE(unit.engine->isRunning());
    EXPECT_FALSE(hasCategoryCall());
}

TEST_F(PluginUnit, TheSessionBufferSelectsABufferLengthOnlyWhenItIsOne) {
    struct Case {
        double ioFrames;
        TWSettings::BufferLength expected;
    };
    // The first three sizes have a BufferLength of their own. 441, 0 and 8192 have none, so the
    // 1024 set before allocation must stay.
    const std::vector<Case> cases = {
        {256, TWSettings::BufferLength::samples256},
        {4096, TWSettings::BufferLength::samples4096},
        {32, TWSettings::BufferLength::samples32},
        {441, TWSettings::BufferLength::samples1024},
        {0, TWSettings::BufferLength::samples1024},
        {8192, TWSettings::BufferLength::samples1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ioFrames);
        env.unit = env.make(48000, c.ioFrames);
        // Set after the unit is made, so that it replaces whatever construction left. No case
        // offers 1024 frames, so a setting left alone cannot be mistaken for one taken over.
        TWSettings::setBufferLength(TWSettings::BufferLength::samples1024);
        env.unit->allocateRenderResources();
        EXPECT_EQ(TWSettings::bufferLength(), c.expected);
        env.unit.reset();
    }
}

// Allocate, deallocate and allocate again: the engine stops in between and runs again, and the
// host blocks are taken afresh each time (none kept after deallocation).
TEST_F(PluginUnit, AllocationAfterDeallocationRunsAgainWithTheNewHostBlocks) {
    env.unit = env.make(48000);
    Drelmont_AudioUnit& unit = *env.unit;
    // Holds the tempo of the context block that was last called, which tells the first block from
    // the second; 0 means that none was called.
    double answered = 0;
    // Makes a context block that reports the given tempo and notes that it was asked. The caller
    // may pass null for values it does not want, so the pointers are tested before writing.
    const auto contextAnswering = [&answered](double tempo) {
        return [&answered, tempo](double* currentTempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
            answered = tempo;
            if (currentTempo) *currentTempo = tempo;
            if (beat) *beat = 0;
            return true;
        };
    };
    unit.setMusicalContextBlock(contextAnswering(90));
    unit.setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
        if (flags) *flags = 0;
        return true;
    });
    unit.allocateRenderResources();
    kxplugin::HostOutput output(256);
    EXPECT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), 256, output, nullptr), 0);
    EXPECT_EQ(answered, 90);

    unit.deallocateRenderResources();
    EXPECT_FALSE(unit.renderResourcesAllocated());
    EXPECT_FALSE(unit.engine->isRunning());
    // Cleared so that a call to the old 90 block during the next render would show.
    answered = 0;
    // The unit still exists here, so the status is the one for missing host context, not
    // unitGoneStatus.
    EXPECT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), 256, output, nullptr),
              Drelmont_AudioUnit::noHostContextStatus);
    EXPECT_EQ(answered, 0) << "a block kept after deallocation";

    unit.setMusicalContextBlock(contextAnswering(140));
    unit.allocateRenderResources();
    EXPECT_TRUE(unit.engine->isRunning());
    EXPECT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), 256, output, nullptr), 0);
    EXPECT_EQ(answered, 140);
    // The new tempo has to travel from the host's block through the render into the sequencer, not
    // merely be asked for.
    EXPECT_EQ(unit.conductor->instrument->seq->tempo(), 140);
}

// Without host blocks the allocation still succeeds and renders; the tempo is never taken over.
TEST_F(PluginUnit, AHostWithoutBlocksStillRenders) {
    env.unit = env.make(48000);
    Drelmont_AudioUnit& unit = *env.unit;
    unit.allocateRenderResources();
    EXPECT_TRUE(unit.renderResourcesAllocated());
    // Read after allocation and before the render, so the comparison at the end covers the render
    // alone.
    const double tempo = unit.conductor->instrument->seq->tempo();
    kxplugin::HostOutput output(512);
    platform::RenderActionFlags flags = 0;
    const platform::AudioTimeStamp stamp;
    EXPECT_EQ(unit.render(flags, stamp, 512, 0, output.list, {}), Drelmont_AudioUnit::noHostContextStatus);
    // The status reports the missing context, yet the engine's sample time has moved from 0 to
    // 512: the block was rendered all the same.
    EXPECT_EQ(unit.engine->manualRenderingSampleTime(), 512);
    EXPECT_FALSE(unit.conductor->isTransportRunning.load());
    EXPECT_EQ(unit.conductor->instrument->seq->tempo(), tempo);
}

TEST_F(PluginUnit, TheRenderBlockOfAReleasedUnitAnswers1) {
    env.unit = env.make(48000);
    env.unit->allocateRenderResources();
    // The copy of the block outlives the unit. It must not keep the unit alive, or the call below
    // would render instead of answering unitGoneStatus.
    const platform::InternalRenderBlock block = env.unit->internalRenderBlock();
    env.unit.reset();
    kxplugin::HostOutput output(64);
    // A value other than zero shows both kinds of writing: audio and cleared silence would each
    // change the buffer.
    output.left.assign(64, 0.25f);
    EXPECT_EQ(kxplugin::callRenderBlock(block, 64, output, nullptr), Drelmont_AudioUnit::unitGoneStatus);
    EXPECT_EQ(output.left, std::vector<float>(64, 0.25f)) << "nothing is rendered";
}

} // namespace plugin_unit_test
