// The conductor after construction: the loading tasks on the virtual clock, the reference tuning,
// the transport notice and the LFO timer tick (seen through the test seams).

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace conductor_operations_test {

// ---- Loading tasks ----

class ConductorLoading : public kxtest::ConductorTest {};

TEST_F(ConductorLoading, FlagsFollowTheVirtualClock) {
    Conductor& c = conductor();
    const std::string expectedLine =
        "*** TOTAL PRESETS: " + std::to_string(PresetsManager::shared()->presets().size()) + "\n";
    kxtest::ConsoleLines console;
    env.advance(2.49);
    EXPECT_FALSE(c.isMostlyLoaded.load());
    env.advance(0.01);
    EXPECT_TRUE(c.isMostlyLoaded.load());
    EXPECT_FALSE(c.isFullyLoaded.load());

    console.clear();
    env.advance(2.49);
    const std::string early = console.text();
    EXPECT_FALSE(c.isFullyLoaded.load());
    EXPECT_EQ(early.find("*** TOTAL PRESETS"), std::string::npos);

    console.clear();
    env.advance(0.01);
    const std::string printed = console.text();
    EXPECT_TRUE(c.isFullyLoaded.load());
    EXPECT_NE(printed.find(expectedLine), std::string::npos) << printed;
}

// The environment holds the only strong reference, so the reset at 1.0 s destroys the conductor
// while the work due at 2.5 s and 5.0 s is still waiting; that work must not own it.
TEST_F(ConductorLoading, ReleasedConductorLeavesTasksThatTouchNothing) {
    const std::weak_ptr<Conductor> weak = env.conductor;
    env.advance(1.0);
    env.conductor.reset();
    EXPECT_TRUE(weak.expired());

    // A task that kept the conductor, or touched it after release, fails here (ASan).
    const kxtest::ConsoleLines console;
    env.advance(4.5);
    const std::string printed = console.text();
    EXPECT_TRUE(weak.expired());
    // The total is printed even though the conductor is gone. Without this check the test would
    // also pass if the waiting work had simply been dropped.
    EXPECT_NE(printed.find("*** TOTAL PRESETS: "), std::string::npos) << printed;
}

// ---- Reference tuning and transport notice (one conductor for the suite) ----

class ConductorSmallOperations : public ::testing::Test {
protected:
    // Built once before the suite's first test, so the tuning and the transport flag carry over
    // from one test to the next. TearDownTestSuite has to drop it, or the environment's queue and
    // manager clean-up would wait until the program ends.
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    // Drops what construction or an earlier test posted; the transport test counts all notices and
    // relies on an empty start.
    void SetUp() override { env->notifications.clear(); }
    static Conductor& conductor() { return *env->conductor; }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
};

TEST_F(ConductorSmallOperations, KeyATuningRetunesTheBankAndFourLayerSamplersNotTheNoise) {
    CoreGeneratorBank& bank = *conductor().instrument->core;
    const double noiseBefore = bank.noiseOsc()->keyATuning();
    const auto layerTunings = [&] {
        return std::array<double, 5>{bank.keyATuning(), bank.sampler1()->keyATuning(), bank.sampler2()->keyATuning(),
                                     bank.oscSampler1()->keyATuning(), bank.oscSampler2()->keyATuning()};
    };

    conductor().setKeyATuning(432);
    EXPECT_EQ(layerTunings(), (std::array<double, 5>{432, 432, 432, 432, 432}));
    EXPECT_EQ(bank.noiseOsc()->keyATuning(), noiseBefore);

    // A frequency that cannot tune anything keeps the previous one in the bank and the samplers alike.
    for (const double hostile : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 0.0, -440.0}) {
        SCOPED_TRACE(hostile);
        // 432 is in force when each value arrives, so the expected result tells a kept tuning from
        // a fall back to 440, and for -440 from a dropped sign.
        conductor().setKeyATuning(hostile);
        EXPECT_EQ(layerTunings(), (std::array<double, 5>{432, 432, 432, 432, 432}));
        EXPECT_EQ(bank.noiseOsc()->keyATuning(), noiseBefore);
    }

    conductor().setKeyATuning(440);
    EXPECT_EQ(layerTunings(), (std::array<double, 5>{440, 440, 440, 440, 440}));
}

TEST_F(ConductorSmallOperations, TransportNoticeNamesTheState) {
    // postTransportState() picks the name from isTransportRunning, so the flag has to be stored
    // before the call. No pump() follows: the notice reaches the recorder before the call returns.
    conductor().isTransportRunning.store(true);
    conductor().postTransportState();
    conductor().isTransportRunning.store(false);
    conductor().postTransportState();

    const auto started = env->notifications.named("TransportStarted");
    const auto stopped = env->notifications.named("TransportStopped");
    ASSERT_EQ(started.size(), 1U);
    ASSERT_EQ(stopped.size(), 1U);
    for (const auto& notice : {started[0], stopped[0]}) {
        EXPECT_EQ(notice.object, conductor().instrument->uid);
        EXPECT_TRUE(notice.userInfo.empty());
    }
    const auto all = env->notifications.all();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].name, "TransportStarted");
}

// ---- LFO timer tick (one conductor for the suite; each test sets the state it reads) ----

struct LFOState {
    // Index 0 to 2 stands for LFO 1 to 3 in all three arrays.
    std::array<double, 3> phase{};
    std::array<double, 3> time{};
    std::array<bool, 3> cycleComplete{};
};

// One call of evaluateLFOsProbe: the step it was given and the LFO state at that moment, which
// shows the resets made earlier in the same tick.
struct Evaluation {
    double step = 0;
    LFOState state;
};

struct Render {
    std::uint32_t frames = 0;
    double beat = 0;
};

class ConductorTimerTick : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }

    // Sets the state a tick reads, since the conductor outlives each test of the suite. The row
    // test also calls this by hand for each row, so it must stay repeatable and must empty both
    // record lists.
    void SetUp() override {
        Conductor& c = conductor();
        c.isTransportRunning.store(false);
        c.isAUv3RenderingOffline.store(false);
        c.internalBeatPosition.store(0);
        c.lfoNewNote.store(false);
        setLFOsEnabled(false, false, false);
        setRetrigger(true, true, true);
        c.instrument->isLFO1SnapbackEnabled.store(false);
        c.instrument->seq->removeAllHeldNotes();
        c.instrument->seq->setTempo(120);
        storeLFOState(kMarked);
        evaluations.clear();
        renders.clear();
        // Both probes capture this fixture object, which dies after its test while the conductor
        // lives on; TearDown therefore has to clear them.
        c.evaluateLFOsProbe = [this](double step) { evaluations.push_back({step, lfoState()}); };
        c.renderSequencerProbe = [this](std::uint32_t frames, double beat) { renders.push_back({frames, beat}); };
    }
    void TearDown() override {
        conductor().evaluateLFOsProbe = nullptr;
        conductor().renderSequencerProbe = nullptr;
        conductor().instrument->seq->removeAllHeldNotes();
        setLFOsEnabled(false, false, false);
    }

    static Conductor& conductor() { return *env->conductor; }
    static void setLFOsEnabled(bool one, bool two, bool three) {
        LFOData& data = *conductor().instrument->lfoData;
        data.isLFO1Enabled.store(one);
        data.isLFO2Enabled.store(two);
        data.isLFO3Enabled.store(three);
    }
    static void setRetrigger(bool one, bool two, bool three) {
        conductor().lfo1Retrigger.store(one);
        conductor().lfo2Retrigger.store(two);
        conductor().lfo3Retrigger.store(three);
    }
    static LFOState lfoState() {
        const Conductor& c = conductor();
        return {{c.lfo1Phase.load(), c.lfo2Phase.load(), c.lfo3Phase.load()},
                {c.currentLFO1Time.load(), c.currentLFO2Time.load(), c.currentLFO3Time.load()},
                {c.isLFO1CycleComplete.load(), c.isLFO2CycleComplete.load(), c.isLFO3CycleComplete.load()}};
    }
    static void storeLFOState(const LFOState& state) {
        Conductor& c = conductor();
        c.lfo1Phase.store(state.phase[0]);
        c.lfo2Phase.store(state.phase[1]);
        c.lfo3Phase.store(state.phase[2]);
        c.currentLFO1Time.store(state.time[0]);
        c.currentLFO2Time.store(state.time[1]);
        c.currentLFO3Time.store(state.time[2]);
        c.isLFO1CycleComplete.store(state.cycleComplete[0]);
        c.isLFO2CycleComplete.store(state.cycleComplete[1]);
        c.isLFO3CycleComplete.store(state.cycleComplete[2]);
    }

    // Each value differs from what a reset leaves (0, 0 and false), and phases and times differ
    // between the LFOs, so a wrongly reset or swapped LFO shows.
    static constexpr LFOState kMarked{{0.3, 0.4, 0.5}, {1.0, 2.0, 3.0}, {true, true, true}};
    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    std::vector<Evaluation> evaluations;
    std::vector<Render> renders;
};

TEST_F(ConductorTimerTick, StoppedTransportAdvancesTheInternalBeatAndRendersTheSequencer) {
    // tempo × 0.0125 s / 60 s beats per tick, computed here from the tick length.
    for (const double tempo : {120.0, 90.0}) {
        SCOPED_TRACE(tempo);
        // The second tempo starts from beat 0 with no renders, so 90 gives 0.01875 and 0.0375
        // instead of adding to the 0.05 left by 120.
        renders.clear();
        conductor().internalBeatPosition.store(0);
        conductor().instrument->seq->setTempo(tempo);
        const double perTick = tempo * 0.0125 / 60.0;
        conductor().fireLFOTimer();
        conductor().fireLFOTimer();
        ASSERT_EQ(renders.size(), 2U);
        EXPECT_EQ(renders[0].frames, 256U);
        EXPECT_EQ(renders[1].frames, 256U);
        // The beat moves on before the sequencer renders: the first tick at tempo 120 already
        // hands over 0.025, not 0.
        EXPECT_NEAR(renders[0].beat, perTick, 1e-15);
        EXPECT_NEAR(renders[1].beat, 2 * perTick, 1e-15);
        EXPECT_NEAR(conductor().internalBeatPosition.load(), 2 * perTick, 1e-15);
    }
    // renders still holds the ticks of the second tempo; 90 × 0.0125 / 60 = 0.01875 as a literal
    // guards against a slip in the perTick formula.
    EXPECT_NEAR(renders[0].beat, 0.01875, 1e-15);
    EXPECT_TRUE(evaluations.empty()); // no LFO on
    const LFOState after = lfoState();
    EXPECT_EQ(after.phase, kMarked.phase);
    EXPECT_EQ(after.time, kMarked.time);
    EXPECT_EQ(after.cycleComplete, kMarked.cycleComplete);
}

// Outcomes of one tick. An offline render does nothing and leaves the new note set. With an LFO
// enabled, a new note and at least one retrigger flag zero the LFOs whose own flag is set,
// evaluate with step 0 and use up the note. Otherwise the step is 0.0125, except when a retrigger
// flag is set, no note is held and snapback is on: then nothing is evaluated. A running transport
// keeps the sequencer and the internal beat still.
TEST_F(ConductorTimerTick, RetriggerRuleAndTransportRows) {
    struct Row {
        const char* name;
        std::array<bool, 3> enabled;
        std::array<bool, 3> retrigger;
        bool newNote;
        bool heldNote;
        bool snapback;
        bool running;
        bool offline;
        // expected
        std::vector<double> steps;
        // Follows the retrigger flags, not the enabled ones: in "lfo2 without lfo3" only LFO 1 is
        // enabled, yet LFO 2 is the one reset.
        std::array<bool, 3> reset;
        bool newNoteAfter;
        bool rendered;
    };
    const Row rows[] = {
        {"offline render while running", {true, false, false}, {true, true, true}, true, true, false, true, true,
         {}, {false, false, false}, true, false},
        {"running: LFOs only", {true, false, false}, {true, true, true}, true, false, false, true, false,
         {0.0}, {true, true, true}, false, false},
        {"all three retrigger, new note", {true, false, false}, {true, true, true}, true, false, false, false, false,
         {0.0}, {true, true, true}, false, true},
        {"LFO 3 alone enabled counts", {false, false, true}, {true, true, true}, true, false, false, false, false,
         {0.0}, {true, true, true}, false, true},
        {"lfo1Retrigger off keeps LFO 1", {true, true, true}, {false, true, true}, true, false, false, false, false,
         {0.0}, {false, true, true}, false, true},
        {"lfo2 without lfo3", {true, false, false}, {false, true, false}, true, false, false, false, false,
         {0.0}, {false, true, false}, false, true},
        {"only lfo3Retrigger", {true, false, false}, {false, false, true}, true, false, false, false, false,
         {0.0}, {false, false, true}, false, true},
        {"no retrigger: new note left set", {true, false, false}, {false, false, false}, true, false, true, false,
         false, {0.0125}, {false, false, false}, true, true},
        {"free run: held note, snapback on", {true, false, false}, {true, true, true}, false, true, true, false, false,
         {0.0125}, {false, false, false}, false, true},
        {"free run: no note, snapback off", {true, false, false}, {true, true, true}, false, false, false, false, false,
         {0.0125}, {false, false, false}, false, true},
        {"free run: no note, snapback on holds", {true, false, false}, {true, true, true}, false, false, true, false,
         false, {}, {false, false, false}, false, true},
        {"free run under lfo3Retrigger", {true, false, false}, {false, false, true}, false, false, true, false, false,
         {}, {false, false, false}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // GoogleTest runs SetUp once for the whole table, so a later row gets kMarked, tempo 120
        // and empty records only through this call.
        SetUp();
        Conductor& c = conductor();
        setLFOsEnabled(row.enabled[0], row.enabled[1], row.enabled[2]);
        setRetrigger(row.retrigger[0], row.retrigger[1], row.retrigger[2]);
        c.lfoNewNote.store(row.newNote);
        if (row.heldNote) c.instrument->seq->addHeldNote(60);
        c.instrument->isLFO1SnapbackEnabled.store(row.snapback);
        c.isTransportRunning.store(row.running);
        c.isAUv3RenderingOffline.store(row.offline);

        c.fireLFOTimer();

        std::vector<double> steps;
        for (const auto& evaluation : evaluations) steps.push_back(evaluation.step);
        EXPECT_EQ(steps, row.steps);
        if (!evaluations.empty()) {
            // State as the probe saw it. With only lfo1Retrigger off the phases read 0.3, 0, 0 and
            // the times 1.0, 0, 0: resets come before the evaluation.
            const LFOState& seen = evaluations.front().state;
            for (int lfo = 0; lfo < 3; ++lfo) {
                SCOPED_TRACE(lfo + 1);
                EXPECT_EQ(seen.phase[lfo], row.reset[lfo] ? 0.0 : kMarked.phase[lfo]);
                EXPECT_EQ(seen.time[lfo], row.reset[lfo] ? 0.0 : kMarked.time[lfo]);
                EXPECT_EQ(seen.cycleComplete[lfo], row.reset[lfo] ? false : kMarked.cycleComplete[lfo]);
            }
        } else {
            const LFOState after = lfoState();
            EXPECT_EQ(after.phase, kMarked.phase);
            EXPECT_EQ(after.time, kMarked.time);
        }
        EXPECT_EQ(c.lfoNewNote.load(), row.newNoteAfter);
        EXPECT_EQ(renders.size(), row.rendered ? 1U : 0U);
        // The beat moves only in ticks that render: 120 × 0.0125 / 60 = 0.025 for those rows, 0
        // for the offline and running ones.
        EXPECT_NEAR(c.internalBeatPosition.load(), row.rendered ? 120 * 0.0125 / 60 : 0.0, 1e-15);
        // Reached in every row because the checks above are EXPECT, which do not leave the loop;
        // GoogleTest's own TearDown afterwards just repeats it.
        TearDown();
    }
}

} // namespace conductor_operations_test
