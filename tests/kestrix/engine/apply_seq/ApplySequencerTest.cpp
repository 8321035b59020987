// The arpeggiator and sequencer apply steps (value in, sequencer field out), the two mode switches
// and the run state they set (clock, held keys, "AllNotesOff"), the gated release times, and
// hostile values on every step.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/engine/apply_seq/ApplySeqFixture.hpp"

namespace apply_sequencer_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// These tests share one conductor too, so modes, held keys and an attached clock would carry over
// between them if they were not cleared around each test.
class ApplySequencerSteps : public apply_seq_fixture::ConductorSuite {
protected:
    // The modes go off through their controls, so that the run state follows them. Held keys and
    // the clock are then cleared directly, since both influence what the next switch-on does.
    void SetUp() override {
        set(conductor().arpEnableControl, 0);
        set(conductor().seqEnableControl, 0);
        seq().removeAllHeldNotes();
        conductor().sequencerAU.store(nullptr);
    }
    // TearDown also runs when a fatal check ends a test early, so a clock attached by such a test
    // does not stay with the shared conductor.
    void TearDown() override {
        conductor().sequencerAU.store(nullptr);
        seq().removeAllHeldNotes();
    }
    static PirrowSequencer& seq() { return *instrument().seq; }
    static CoreGeneratorBank& bank() { return *instrument().core; }
};

// One row pairs a published control with the sequencer field it should change. The reader returns
// a double, so getters with different result types fit in the same table.
struct FieldCase {
    std::string name;
    InstrumentParameter Conductor::*control;
    float value;
    std::function<double(const PirrowSequencer&)> field;
    double expected;
};

/// A + (B − A)·v, the linear range of the steps, computed here rather than by the library.
double linear(double a, double b, double v) { return a + (b - a) * v; }

// Each value takes the full route through the parameter tree and is read back from the sequencer,
// so the control's wiring is tested along with the arithmetic.
TEST_F(ApplySequencerSteps, ValueInFieldOut) {
    const auto arpType = [](const PirrowSequencer& s) { return s.arpType(); };
    const auto arpOctave = [](const PirrowSequencer& s) { return s.arpOctave(); };
    const auto arpInterval = [](const PirrowSequencer& s) { return s.arpInterval(); };
    const auto steps = [](const PirrowSequencer& s) { return s.steps(); };
    const auto division = [](const PirrowSequencer& s) { return s.division(); };
    const auto gate = [](const PirrowSequencer& s) { return s.gate(); };
    const auto destination = [](const PirrowSequencer& s) { return s.destination(); };
    // Step indices in the sequencer start at 0 while the controls are numbered from 1, so step 3
    // is read at index 2 and step 16 at index 15.
    const auto offset3 = [](const PirrowSequencer& s) { return s.stepOffset(2); };
    const auto toggle3 = [](const PirrowSequencer& s) { return s.isStepOn(2); };
    const auto toggle16 = [](const PirrowSequencer& s) { return s.isStepOn(15); };
    using C = Conductor;
    // Some steps round and others do not. Total steps at 0.5 is 1 + 15 * 0.5 = 8.5, rounded to 9;
    // division at 0.53 is 8.48 sixteenths, rounded to 8; an offset at 0.75 is -24 + 48 * 0.75 =
    // 12. Destination at 0.3 stays 0.6, which lies between two layers and matters to the release
    // times.
    const std::vector<FieldCase> cases{
        {"arpType 0.3 stays unrounded", &C::arpTypeControl, 0.3f, arpType, linear(0, 4, 0.3f)},
        {"arpOctave 0.5", &C::arpOctaveControl, 0.5f, arpOctave, 1.5},
        {"arpInterval 0.25", &C::arpIntervalControl, 0.25f, arpInterval, 3},
        {"seqTotalSteps 0.5 rounds 8.5 up", &C::seqTotalStepsControl, 0.5f, steps, 9},
        {"seqTotalSteps 0", &C::seqTotalStepsControl, 0, steps, 1},
        {"seqTotalSteps 1", &C::seqTotalStepsControl, 1, steps, 16},
        {"seqDivision 0.53 quantised to 8/16", &C::seqDivisionControl, 0.53f, division, 0.5},
        {"seqDivision 0.97 quantised to 16/16", &C::seqDivisionControl, 0.97f, division, 1},
        {"seqGate 0.25", &C::seqGateControl, 0.25f, gate, 0.25},
        {"seqDestination 0.5 is layer 1", &C::seqDestinationControl, 0.5f, destination, 1},
        {"seqDestination 0.3 is not rounded", &C::seqDestinationControl, 0.3f, destination, linear(0, 2, 0.3f)},
        {"seqStep3Offset 0.75", &C::seqStep3OffsetControl, 0.75f, offset3, 12},
        {"seqStep3Offset 0", &C::seqStep3OffsetControl, 0, offset3, -24},
        {"seqStep3Offset 0.51 rounds 0.48 down", &C::seqStep3OffsetControl, 0.51f, offset3, 0},
        {"seqStep3Toggle 0.4", &C::seqStep3ToggleControl, 0.4f, toggle3, 0},
        {"seqStep3Toggle 0.5 rounds half up", &C::seqStep3ToggleControl, 0.5f, toggle3, 1},
        {"seqStep16Toggle 1", &C::seqStep16ToggleControl, 1, toggle16, 1},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        set(conductor().*c.control, c.value);
        EXPECT_NEAR(c.field(seq()), c.expected, 1e-6);
    }
}

TEST_F(ApplySequencerSteps, AStepParameterWritesOnlyItsOwnEntry) {
    // The starting values differ from what the two controls write, so a write to the wrong index
    // shows in one of the sixteen entries. Only index 6 may become 24 and only index 11 may become
    // 0.
    for (int i = 0; i < PirrowSequencer::stepCount; ++i) {
        seq().setStepOffset(i, 0);
        seq().setIsStepOn(i, 1);
    }
    set(conductor().seqStep7OffsetControl, 1);
    set(conductor().seqStep12ToggleControl, 0);
    for (int i = 0; i < PirrowSequencer::stepCount; ++i) {
        EXPECT_EQ(seq().stepOffset(i), i == 6 ? 24 : 0) << "step " << i + 1;
        EXPECT_EQ(seq().isStepOn(i), i == 11 ? 0 : 1) << "step " << i + 1;
    }
}

// The dispatch hands LFO values of any size to these steps; a value that is not finite acts as
// the parameter's default and a computed index or count stays in its range.
TEST_F(ApplySequencerSteps, HostileValuesKeepEveryFieldInRange) {
    using C = Conductor;
    using P = BaseParameter;
    // These go straight to the apply steps, because the dispatch would refuse the first three
    // before they got there.
    const float hostile[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    for (const float value : hostile) {
        SCOPED_TRACE(value);
        step(&C::applySeqTotalSteps, P::seqTotalSteps, value);
        EXPECT_GE(seq().steps(), 1);
        EXPECT_LE(seq().steps(), 16);
        // The count must be a whole number as well as in range.
        EXPECT_EQ(seq().steps(), std::round(seq().steps()));
        step(&C::applySeqDivision, P::seqDivision, value);
        EXPECT_GE(seq().division(), 0);
        EXPECT_LE(seq().division(), 1);
        // The permitted range includes a division of 0, and the step length must stay finite even
        // there.
        EXPECT_TRUE(std::isfinite(seq().stepLength()));
        step(&C::applySeqStepOffset, P::seqStep5Offset, value);
        EXPECT_GE(seq().stepOffset(4), -24);
        EXPECT_LE(seq().stepOffset(4), 24);
        step(&C::applyArpType, P::arpType, value);
        step(&C::applyArpOctave, P::arpOctave, value);
        step(&C::applyArpInterval, P::arpInterval, value);
        step(&C::applySeqGate, P::seqGate, value);
        step(&C::applySeqDestination, P::seqDestination, value);
        step(&C::applySeqStepToggle, P::seqStep5Toggle, value);
        // Both mode steps get the same value one after the other. Whatever they make of it, the
        // two modes must not end up on together.
        step(&C::applyArpEnable, P::arpEnable, value);
        step(&C::applySeqEnable, P::seqEnable, value);
        EXPECT_TRUE(std::isfinite(seq().arpType()));
        EXPECT_TRUE(std::isfinite(seq().arpOctave()));
        EXPECT_TRUE(std::isfinite(seq().arpInterval()));
        EXPECT_TRUE(std::isfinite(seq().gate()));
        EXPECT_TRUE(std::isfinite(seq().isStepOn(4)));
        EXPECT_FALSE(seq().isArpModeOn() && seq().isSeqModeOn());
    }
    // A finite value outside 0…1 takes the knob's nearest end.
    struct End {
        Step step;
        P parameter;
        float value;
        std::function<double()> read;
        double expected;
    };
    // Unlike the LFO mode and the modulation-wheel target, these knobs clamp finite values to the
    // nearest end before scaling, so destination 7 acts as 1 and gives 2, and a gate of 7 gives 1.
    const std::vector<End> ends{
        {&C::applySeqDestination, P::seqDestination, 1e30f, [&] { return seq().destination(); }, 2},
        {&C::applySeqDestination, P::seqDestination, 7, [&] { return seq().destination(); }, 2},
        {&C::applySeqDestination, P::seqDestination, -1e30f, [&] { return seq().destination(); }, 0},
        {&C::applySeqStepToggle, P::seqStep5Toggle, 1e30f, [&] { return seq().isStepOn(4); }, 1},
        {&C::applySeqStepToggle, P::seqStep5Toggle, -7, [&] { return seq().isStepOn(4); }, 0},
        {&C::applySeqGate, P::seqGate, 7, [&] { return seq().gate(); }, 1},
        {&C::applyArpType, P::arpType, -7, [&] { return seq().arpType(); }, 0},
    };
    for (const End& end : ends) {
        step(end.step, end.parameter, end.value);
        EXPECT_DOUBLE_EQ(end.read(), end.expected) << end.parameter.key() << " with " << end.value;
    }
    // Not a number acts as the default (seqTotalSteps' default, 0.48, gives round(8.2) = 8 steps).
    step(&C::applySeqTotalSteps, P::seqTotalSteps, 1);
    // The call before this one leaves 16 steps, so a step that merely ignored NaN would still show
    // 16 and fail.
    step(&C::applySeqTotalSteps, P::seqTotalSteps, kNaN);
    EXPECT_EQ(seq().steps(), std::round(linear(1, 16, P(P::seqTotalSteps).defaultValue())));
    step(&C::applySeqStepOffset, P::seqStep5Offset, 1);
    step(&C::applySeqStepOffset, P::seqStep5Offset, kNaN);
    // The expected offset is computed from the parameter's own default, so changing that default
    // does not break the test.
    EXPECT_EQ(seq().stepOffset(4), std::round(linear(-24, 24, P(P::seqStep5Offset).defaultValue())));
    set(conductor().arpEnableControl, 0);
    set(conductor().seqEnableControl, 0);
}

TEST_F(ApplySequencerSteps, SeqDivisionWritesOnlyANewStep) {
    set(conductor().seqDivisionControl, 0.53f);
    EXPECT_EQ(seq().division(), 0.5);
    // A value of the same sixteenth leaves the stored one as it is, even if set behind its back.
    seq().setDivision(0.5);
    set(conductor().seqDivisionControl, 0.52f);
    EXPECT_EQ(seq().division(), 0.5);
    set(conductor().seqDivisionControl, 0.6f);
    // 0.6 is 9.6 sixteenths, rounded to 10, while 0.52 above is 8.32 and stays on 8. Exact
    // comparison works here because multiples of a sixteenth have no rounding error in binary.
    EXPECT_EQ(seq().division(), 10.0 / 16);
}

TEST_F(ApplySequencerSteps, SequencerModeTurnsTheArpeggiatorOffThroughItsControl) {
    set(conductor().arpEnableControl, 1);
    // Without a running arpeggiator there would be nothing to hand over, so these preconditions
    // end the test if they fail.
    ASSERT_TRUE(seq().isArpModeOn());
    ASSERT_EQ(seq().isRunning(), 1);

    // Recording starts after the arpeggiator is on, so its own switch-on is not among the entries
    // counted below.
    kxtest::NotificationRecorder log;
    set(conductor().seqEnableControl, 1);
    // The arpeggiator goes off through its published parameter and not only in the sequencer, so
    // whatever observes the control sees the change.
    EXPECT_EQ(conductor().arpEnableControl.param()->value(), 0);
    EXPECT_FALSE(seq().isArpModeOn());
    EXPECT_TRUE(seq().isSeqModeOn());
    EXPECT_EQ(seq().isRunning(), 1);
    EXPECT_TRUE(bank().isSeqRunning());
    // Only the two mode notifications are kept, in the order they were sent, so others sent along
    // the way do not upset the count.
    std::vector<kxtest::RecordedNotification> modes;
    for (const auto& entry : log.all()) {
        if (entry.name == "arpEnable" || entry.name == "seqEnable") modes.push_back(entry);
    }
    ASSERT_EQ(modes.size(), 2u);
    // The order matters: listeners hear that the arpeggiator is off before they hear that the
    // sequencer is on, so they are never told of both modes being on.
    EXPECT_EQ(modes[0].name, "arpEnable");
    EXPECT_EQ(modes[0].value<float>(AppUserInfoKey::normalized), 0.0f);
    EXPECT_EQ(modes[1].name, "seqEnable");
    EXPECT_EQ(modes[1].value<float>(AppUserInfoKey::normalized), 1.0f);
    // The handover includes switching the arpeggiator off, and that must not be taken for a stop,
    // or sounding notes would be cut.
    EXPECT_EQ(log.count(AppNotification::allNotesOff), 0u) << "the sequencer never stopped";

    // And back: the arpeggiator turns the sequencer mode off.
    set(conductor().arpEnableControl, 1);
    EXPECT_TRUE(seq().isArpModeOn());
    EXPECT_FALSE(seq().isSeqModeOn());
    EXPECT_EQ(conductor().seqEnableControl.param()->value(), 0);
    EXPECT_EQ(seq().isRunning(), 1);
}

TEST_F(ApplySequencerSteps, SwitchingOffStopsOnlyWhenNeitherModeIsOn) {
    // Arpeggiator off while the sequencer mode is on: still running, held keys kept.
    set(conductor().seqEnableControl, 1);
    // A held key makes the difference visible: it must survive as long as one mode is still on and
    // be dropped on the real stop.
    seq().addHeldNote(60);
    {
        kxtest::NotificationRecorder log;
        set(conductor().arpEnableControl, 0);
        EXPECT_EQ(seq().isRunning(), 1);
        EXPECT_EQ(seq().heldNotes().size(), 1u);
        EXPECT_EQ(log.count(AppNotification::allNotesOff), 0u);
    }
    // Sequencer off with the arpeggiator off: stopped, held keys dropped, "AllNotesOff" with the uid.
    kxtest::NotificationRecorder log;
    // Cleared first, so that finding it true afterwards shows that the stop itself raised it.
    seq().setDidTransportChange(false);
    set(conductor().seqEnableControl, 0);
    EXPECT_EQ(seq().isRunning(), 0);
    EXPECT_FALSE(bank().isSeqRunning());
    EXPECT_TRUE(seq().heldNotes().empty());
    EXPECT_TRUE(seq().didTransportChange());
    const auto offs = log.named(AppNotification::allNotesOff);
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].object, instrument().uid);
    EXPECT_TRUE(offs[0].userInfo.empty());
}

// The start request is expected in every case, so a row only states whether a stop request should
// follow it.
struct ClockCase {
    std::string name;
    bool heldKey;
    bool link;
    bool expectStopRequest;
};

// Switching on always asks the clock to start. A stop request is added only if no key is held and
// Link is off; with either one present the clock is left playing.
TEST_F(ApplySequencerSteps, SwitchingOnWithoutHeldKeysStartsAndStopsTheClock) {
    // The audio session is shared by the whole process, so it is reset before and after to keep
    // this test and others from affecting each other.
    platform::AudioSession::sharedInstance().reset();
    const std::vector<ClockCase> cases{
        {"no key held: play, then stop", false, false, true},
        {"a key held: play only", true, false, false},
        {"no key held while Link leads: play only", false, true, false},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        set(conductor().arpEnableControl, 0);
        // Each case gets a new clock, so no request flags remain from the previous one. Its device
        // factory opens a null device, which lets the test run without audio hardware.
        auto clock = std::make_shared<SequencerAU>(120, [](std::uint32_t, double) {}, nullptr,
                                                   [](double rate) { return platform::AudioDevice::openNull(rate, 256, 2, 0); });
        platform_tempo_sync_enable(clock->linkRef(), c.link ? 1 : 0);
        ASSERT_EQ(clock->isLinkEnabled(), c.link);
        conductor().sequencerAU.store(clock);
        // The key has to be held before the switch goes on, because that is when the step decides
        // whether to request a stop. The switch-off at the top of the loop comes before it for the
        // same reason: stopping drops held keys.
        if (c.heldKey) seq().addHeldNote(64);
        set(conductor().arpEnableControl, 1);
        // The requests are copied once into a local, so both checks look at the same state.
        const SequencerAU::EngineData data = clock->sharedEngineData();
        EXPECT_TRUE(data.requestStart);
        EXPECT_EQ(data.requestStop, c.expectStopRequest);
        // Link is turned off and the clock detached before the local pointer goes away, so the
        // next case starts with no clock attached.
        platform_tempo_sync_enable(clock->linkRef(), 0);
        conductor().sequencerAU.store(nullptr);
        seq().removeAllHeldNotes();
    }
    platform::AudioSession::sharedInstance().reset();
}

// The cases fill this by position, so the order of the members matters: four values for layer 1,
// with the noise last, then three for layer 2.
struct Releases {
    double sampler1, oscSampler1, pwm1, noise, sampler2, oscSampler2, pwm2;
};

// Destination 0 means both layers, 1 means layer 1 and 2 means layer 2. The gate shortens releases
// only while running and below 1.
struct ReleaseCase {
    std::string name;
    bool running;
    double gate;
    double destination;
    Releases expected;
};

TEST_F(ApplySequencerSteps, GatedReleaseTimes) {
    // The sentinel equals none of the expected releases, so a source that was not written can be
    // told from one that was restored.
    constexpr double l1 = 0.5, l2 = 0.8, g = 0.01, sentinel = 3.25;
    bank().setLayer1TempRelease(l1);
    bank().setLayer2TempRelease(l2);
    // The two PWM oscillators take their layer's release divided by 5.5, about 0.091 for 0.5 and
    // 0.145 for 0.8. The noise follows layer 1.
    const Releases restored{l1, l1, l1 / 5.5, l1, l2, l2, l2 / 5.5};
    const Releases untouched{sentinel, sentinel, sentinel, sentinel, sentinel, sentinel, sentinel};
    // A gated layer drops to 0.01 and the other gets its own release back in the same call. A
    // destination such as 0.6 matches no layer, so nothing is written at all, not even a restore.
    const std::vector<ReleaseCase> cases{
        {"stopped restores every release", false, 0.5, 0, restored},
        {"running, gate 1 restores every release", true, 1.0, 0, restored},
        {"gate 0.5, both layers", true, 0.5, 0, {g, g, g, g, g, g, g}},
        {"gate 0.5, layer 1: layer 2 keeps its own", true, 0.5, 1, {g, g, g, g, l2, l2, l2 / 5.5}},
        {"gate 0.5, layer 2: layer 1 and noise keep theirs", true, 0.5, 2, {l1, l1, l1 / 5.5, l1, g, g, g}},
        {"gate 0.5, destination between layers changes nothing", true, 0.5, 0.6, untouched},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every source starts from the sentinel in each case, so the result cannot be left over
        // from the previous one. The PWM oscillators are set separately below.
        for (const auto& sampler : {bank().sampler1(), bank().oscSampler1(), bank().noiseOsc(), bank().sampler2(),
                                    bank().oscSampler2()}) {
            sampler->setReleaseDuration(sentinel);
        }
        bank().twPWMOsc1()->setReleaseDuration(sentinel);
        bank().twPWMOsc2()->setReleaseDuration(sentinel);
        // The run flag, gate and destination are written directly and not through their controls,
        // so the one call below is the only thing that updates the releases.
        seq().setIsRunning(c.running ? 1 : 0);
        seq().setGate(c.gate);
        seq().setDestination(c.destination);
        conductor().updateReleaseTimes();
        EXPECT_DOUBLE_EQ(bank().sampler1()->releaseDuration(), c.expected.sampler1);
        EXPECT_DOUBLE_EQ(bank().oscSampler1()->releaseDuration(), c.expected.oscSampler1);
        EXPECT_DOUBLE_EQ(bank().twPWMOsc1()->releaseDuration(), c.expected.pwm1);
        EXPECT_DOUBLE_EQ(bank().noiseOsc()->releaseDuration(), c.expected.noise);
        EXPECT_DOUBLE_EQ(bank().sampler2()->releaseDuration(), c.expected.sampler2);
        EXPECT_DOUBLE_EQ(bank().oscSampler2()->releaseDuration(), c.expected.oscSampler2);
        EXPECT_DOUBLE_EQ(bank().twPWMOsc2()->releaseDuration(), c.expected.pwm2);
    }
    // The flag was raised with neither mode on, so it is lowered by hand before the next test.
    seq().setIsRunning(0);
}

// Nothing here calls updateReleaseTimes: the gate and destination steps have to do it themselves,
// or a knob turned while playing would have no effect on the releases.
TEST_F(ApplySequencerSteps, GateAndDestinationStepsUpdateTheReleases) {
    bank().setLayer1TempRelease(0.5);
    bank().setLayer2TempRelease(0.8);
    set(conductor().seqEnableControl, 1);
    set(conductor().seqDestinationControl, 0.5f); // layer 1
    set(conductor().seqGateControl, 0.5f);
    // The sequencer is running, the destination is 0.5 * 2 = 1 and the gate is below 1, so layer 1
    // and the noise are shortened while layer 2 keeps its 0.8.
    EXPECT_DOUBLE_EQ(bank().sampler1()->releaseDuration(), 0.01);
    EXPECT_DOUBLE_EQ(bank().noiseOsc()->releaseDuration(), 0.01);
    EXPECT_DOUBLE_EQ(bank().sampler2()->releaseDuration(), 0.8);
    EXPECT_DOUBLE_EQ(bank().twPWMOsc2()->releaseDuration(), 0.8 / 5.5);
    set(conductor().seqGateControl, 1);
    // A full gate brings back the stored release, which the shortening must therefore never
    // overwrite.
    EXPECT_DOUBLE_EQ(bank().sampler1()->releaseDuration(), 0.5);
    EXPECT_DOUBLE_EQ(bank().twPWMOsc1()->releaseDuration(), 0.5 / 5.5);
    set(conductor().seqEnableControl, 0);
}

// seqDivision, seqGate and seqTotalSteps are LFO destinations: inside a render scope the test's
// render guard fails the test if their steps allocate or lock.
TEST_F(ApplySequencerSteps, LFODestinationStepsRunOnTheRenderThread) {
    set(conductor().seqEnableControl, 1);
    {
        // The mode is switched on before this scope opens and off after it closes, so only the
        // three destination steps run under the guard and not the mode switch with its
        // notifications.
        const platform::RenderThreadScope rendering;
        // The divisions become 2, 11 and 16 sixteenths, so each move to a new value really writes
        // one. NaN goes through the dispatch here, so that value covers the refusal and not the
        // steps.
        for (const float value : {0.1f, 0.7f, 1.0f, kNaN}) {
            apply(conductor().seqDivisionControl, value);
            apply(conductor().seqGateControl, value);
            apply(conductor().seqTotalStepsControl, value);
        }
    }
    set(conductor().seqEnableControl, 0);
}

} // namespace apply_sequencer_test
