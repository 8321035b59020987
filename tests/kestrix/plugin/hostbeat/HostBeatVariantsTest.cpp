// What the plug-in's conductor does differently from the app's: its start-up step with the LFO
// timer, the sequencer switch and the mono switch. Both variants made side by side on the virtual
// clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TextCount.hpp"

namespace host_beat_variants_test {


class HostBeatStartUp : public kxtest::ConductorTest {};

// 2.0 s after construction both load their sound sets (the loaded flag follows 1.0 s later);
// only the plug-in's prints its build line and starts its LFO timer, which ticks every 0.0125 s
// holding the conductor weakly: releasing the conductor leaves the timer stopped and nothing due.
TEST_F(HostBeatStartUp, ThePlugInStartsItsLFOTimerTwoSecondsAfterConstruction) {
    std::shared_ptr<Conductor> app = Conductor::make(ConductorVariant::app);
    std::shared_ptr<Conductor> plugIn = Conductor::make(ConductorVariant::plugIn);
    int ticks = 0;
    plugIn->processHostBeatProbe = [&ticks](std::uint32_t, double) { ++ticks; };
    int appTicks = 0;
    app->renderSequencerProbe = [&appTicks](std::uint32_t, double) { ++appTicks; };

    const kxtest::ConsoleLines console;
    env.advance(1.99);
    EXPECT_EQ(plugIn->lfoTimer.load(), nullptr);
    env.advance(0.01);
    const std::string printed = console.text();
    EXPECT_EQ(kxtest::occurrences(printed, "deboog: build 1:48\n"), 1u);
    EXPECT_EQ(app->lfoTimer.load(), nullptr);
    const std::shared_ptr<platform::Timer> timer = plugIn->lfoTimer.load();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->repeats());
    EXPECT_EQ(timer->interval(), 0.0125);

    EXPECT_FALSE(app->isPresetLoaded.load());
    EXPECT_FALSE(plugIn->isPresetLoaded.load());
    for (int step = 0; step < 250; ++step) env.advance(0.005);
    EXPECT_TRUE(app->isPresetLoaded.load()) << "the app's sound sets";
    EXPECT_TRUE(plugIn->isPresetLoaded.load()) << "the plug-in's sound sets";
    EXPECT_NEAR(ticks, 100, 1);
    EXPECT_EQ(appTicks, 0);

    plugIn->processHostBeatProbe = nullptr;
    const std::weak_ptr<Conductor> gone = plugIn;
    plugIn.reset();
    EXPECT_TRUE(gone.expired()) << "something holds the conductor";
    EXPECT_FALSE(timer->isValid());
    env.advance(3.0);
    app->renderSequencerProbe = nullptr;
}

// The first key's restart left for the main queue, from the main thread and (as a stored job)
// from a render thread, finds the conductor gone and does nothing (AddressSanitizer would see a
// touch of freed memory).
TEST_F(HostBeatStartUp, ARestartLeftForTheMainQueueOutlivesNoConductor) {
    std::shared_ptr<Conductor> plugIn = Conductor::make(ConductorVariant::plugIn);
    plugIn->isPresetLoaded.store(true);
    plugIn->instrument->seq->setIsRunning(1);
    plugIn->keyboardNoteOn(60, 100, 0, 0);
    plugIn->instrument->seq->removeAllHeldNotes();
    {
        const kxtest::RenderThread rendering;
        plugIn->receivedMIDINoteOn(62, 100, 0, std::nullopt, 0);
    }
    const std::weak_ptr<Conductor> gone = plugIn;
    plugIn.reset();
    EXPECT_TRUE(gone.expired());
    env.advance(0.1);
}

class HostBeatVariants : public kxtest::ConductorTest {};

// Switching the sequencer and the mono mode: the app posts "AllNotesOff" and marks the transport
// changed; the plug-in does neither, and with the host stopped restarts its own clock and pattern.
// Both update the run state and empty the held keys when switched off.
TEST_F(HostBeatVariants, OnlyTheAppPostsAllNotesOffWhenSwitching) {
    struct Row {
        ConductorVariant variant;
        bool transportRunning;
    };
    for (const Row& row : {Row{ConductorVariant::app, false}, Row{ConductorVariant::plugIn, false},
                           Row{ConductorVariant::plugIn, true}}) {
        const bool plugIn = row.variant == ConductorVariant::plugIn;
        SCOPED_TRACE(std::string(plugIn ? "plug-in" : "app") + (row.transportRunning ? ", host playing" : ""));
        std::shared_ptr<Conductor> c = Conductor::make(row.variant);
        PirrowSequencer& seq = *c->instrument->seq;
        c->isTransportRunning.store(row.transportRunning);
        for (const bool on : {true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            seq.addHeldNote(60);
            seq.setDidTransportChange(false);
            c->internalBeatPosition.store(3);
            seq.setPreviousStepPosition(2);
            seq.setCurrentStepIndex(5);
            env.notifications.clear();

            c->setSequencerRunning(on);
            EXPECT_EQ(seq.isRunning(), on ? 1 : 0);
            EXPECT_EQ(c->instrument->core->isSeqRunning(), on);
            EXPECT_EQ(env.notifications.count(AppNotification::allNotesOff), !plugIn && !on ? 1u : 0u);
            EXPECT_EQ(seq.didTransportChange(), !plugIn);
            EXPECT_EQ(seq.heldNotes().empty(), !on);
            const bool restarted = plugIn && !row.transportRunning;
            EXPECT_EQ(c->internalBeatPosition.load(), restarted ? 0 : 3);
            EXPECT_EQ(seq.previousStepPosition(), restarted ? 0 : 2);
            EXPECT_EQ(seq.currentStepIndex(), restarted ? 0 : 5);
        }
        for (const float mono : {1.0f, 0.0f}) {
            env.notifications.clear();
            c->applyMonoEnable(BaseParameter::monoEnable, mono);
            EXPECT_EQ(c->instrument->core->isMono(), mono > 0);
            EXPECT_EQ(env.notifications.count(AppNotification::allNotesOff), plugIn ? 0u : 1u);
        }
        if (plugIn) {
            c->startSequencerAU();
            EXPECT_EQ(c->sequencerAU.load(), nullptr) << "the plug-in has no transport clock";
        }
    }
}

} // namespace host_beat_variants_test
