// The LFO, tempo-sync, modulation-wheel and pad apply steps: rates in hertz and note values
// against the formulas computed here, the tempo-synced rate of a knob, the re-run of the
// tempo-following rates, LFO destinations and their resting values, modes, and hostile values.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "tests/kestrix/engine/apply_seq/ApplySeqFixture.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace apply_lfos_test {

// NaN fails every ordered comparison, so a range check built on comparisons alone can let it
// through. The cases below therefore try it separately from the infinities and the huge finite
// values.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Cycles per bar of four beats by note division, as the rate table gives them.
constexpr std::array<double, 17> kCycles{64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1.5, 1, 0.5, 0.3333, 0.25, 0.125};

// The free-running knob curve is a fourth power, which spreads the slow rates over most of the
// travel: 0 gives 0.01 Hz, 0.5 gives 0.01 + 15.99 / 16 = 1.009375 Hz and 1 gives 16 Hz.
double hertzRate(double v) { return 0.01 + 15.99 * v * v * v * v; }
// Beats per second times cycles per bar, divided by the four beats of a bar. Index 8 at 120 is 2 *
// 4 * 0.25 = 2 Hz; index 0 gives 32 Hz and index 16 gives 0.0625 Hz. The index is not checked, so
// it must stay within 0…16.
double noteRate(int index, double tempo) { return tempo / 60 * kCycles[static_cast<std::size_t>(index)] * 0.25; }

// The conductor is shared by the whole suite, so whatever one test leaves in the instrument is
// still there for the next. Only the state named in SetUp is reset; knobs and destinations keep
// their last values.
class ApplyLFOSteps : public apply_seq_fixture::ConductorSuite {
protected:
    // Puts the LFOs, their hertz switches, the tempo and the sync flag into a known state. An LFO
    // left on by an earlier test would capture and restore resting values in the middle of another
    // one.
    void SetUp() override {
        for (InstrumentParameter* control : {&conductor().lfo1EnableControl, &conductor().lfo2EnableControl,
                                             &conductor().lfo3EnableControl, &conductor().lfo1HzEnableControl,
                                             &conductor().lfo2HzEnableControl, &conductor().lfo3HzEnableControl}) {
            set(*control, 0);
        }
        // Setting the tempo here does not recompute rates that are already stored, so tests that
        // read a rate set its knob or re-run the rates first.
        instrument().seq->setTempo(120);
        instrument().isTempoSyncd.store(false);
    }
    static LFOData& data() { return *instrument().lfoData; }
    // The destination controls take a list index as their raw value, not a 0…1 position. A
    // parameter missing from the list yields the list's size, which the apply step clamps to the
    // last entry, so a wrong argument shows up as a wrong destination and not as an error here.
    static float destinationPosition(BaseParameter parameter) {
        const auto& list = HalvorInstrument::lfoDestinationList();
        return static_cast<float>(std::find(list.begin(), list.end(), parameter) - list.begin());
    }
};

struct SyncedRateCase {
    bool synced;
    double tempo;
    float knob;
    double expected;
};

// When synced, the knob runs backwards through the table: the index is round((1 - knob) * 16), so
// 1 picks the fastest division, 0.5 picks index 8 and 0 the slowest. When not synced, the
// fourth-power curve applies.
TEST_F(ApplyLFOSteps, TempoSyncedRateRoundsToTheNearestDivision) {
    const std::vector<SyncedRateCase> cases{
        {false, 120, 0.5f, hertzRate(0.5)}, {false, 120, 1, 16},           {false, 120, 0, 0.01},
        {true, 120, 1, noteRate(0, 120)},   {true, 120, 0.96f, noteRate(1, 120)}, // round(0.64) = 1: 24 Hz
        {true, 120, 0, noteRate(16, 120)},  {true, 90, 0.5f, noteRate(8, 90)},
    };
    for (const SyncedRateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "synced " << c.synced << " tempo " << c.tempo << " knob " << c.knob);
        instrument().isTempoSyncd.store(c.synced);
        instrument().seq->setTempo(c.tempo);
        // The tight tolerance works because 0, 0.5 and 1 are exact as floats, and the one inexact
        // knob, 0.96, is rounded to a whole index before it affects the rate.
        EXPECT_NEAR(conductor().tempoSyncedRate(c.knob), c.expected, 1e-9);
    }
    // Checks the helper against a number worked out by hand, 120 / 60 * 48 * 0.25, so that an
    // error shared by helper and conductor would not go unnoticed.
    EXPECT_DOUBLE_EQ(noteRate(1, 120), 24);
    // Knob positions from outside 0…1 give a rate of the table, never an infinite or NaN one.
    instrument().seq->setTempo(120);
    for (const bool synced : {false, true}) {
        instrument().isTempoSyncd.store(synced);
        for (const float knob : {kNaN, kInf, -kInf, 1e30f, -1e30f, 7.0f, -3.0f}) {
            const double rate = conductor().tempoSyncedRate(knob);
            EXPECT_TRUE(std::isfinite(rate)) << knob;
            // The limits depend on the mode: 0.0625 to 32 Hz when synced at 120, 0.01 to 16 Hz
            // when free. Only the range is required here, not which end a given hostile knob lands
            // on.
            EXPECT_GE(rate, synced ? noteRate(16, 120) : 0.01) << knob;
            EXPECT_LE(rate, synced ? noteRate(0, 120) : 16) << knob;
        }
    }
}

// The control is a pointer to member, so the table names an LFO's knob without needing a conductor
// at hand; the loop binds it to the shared one. The expected value is in hertz in both modes.
struct RateCase {
    std::string name;
    InstrumentParameter Conductor::*control;
    bool hertz;
    double tempo;
    float value;
    double expected;
};

// Unlike tempoSyncedRate, this step truncates the table index. Knob 0.96 gives (1 - 0.96) * 16 =
// 0.64, which becomes index 0 and 32 Hz here, but index 1 and 24 Hz there. Sharing one index
// calculation between the two would break one of the tests.
TEST_F(ApplyLFOSteps, LFORateInHertzAndInNoteValues) {
    using C = Conductor;
    const std::vector<RateCase> cases{
        {"hertz 0.5", &C::lfo1RateControl, true, 120, 0.5f, hertzRate(0.5)},
        {"hertz 1", &C::lfo1RateControl, true, 120, 1, 16},
        {"notes 0.5 at 120: a quarter bar", &C::lfo1RateControl, false, 120, 0.5f, 2},
        {"notes 0.96 rounds down to a sixty-fourth", &C::lfo1RateControl, false, 120, 0.96f, 32},
        {"notes 0: eight bars", &C::lfo1RateControl, false, 120, 0, 0.0625},
        {"notes follow the tempo", &C::lfo2RateControl, false, 60, 0.5f, 1},
        {"LFO 3", &C::lfo3RateControl, false, 120, 0.75f, noteRate(4, 120)},
        {"hostile 1e30 in hertz", &C::lfo1RateControl, true, 120, 1e30f, 16},
        {"hostile -1e30 in notes", &C::lfo1RateControl, false, 120, -1e30f, noteRate(16, 120)},
        {"hostile 1e30 in notes", &C::lfo2RateControl, false, 120, 1e30f, noteRate(0, 120)},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All three flags are stored directly, so a case need not say which one it uses, and no
        // hertz switch recomputes the rate before the step under test runs.
        instrument().isLFO1HertzEnabled.store(c.hertz);
        instrument().isLFO2HertzEnabled.store(c.hertz);
        instrument().isLFO3HertzEnabled.store(c.hertz);
        instrument().seq->setTempo(c.tempo);
        // One step serves all three LFOs and picks the fields to write from the parameter it is
        // given.
        step(&Conductor::applyLFORate, (conductor().*c.control).baseParameter(), c.value);
        // Works out which LFO's fields to read back. Anything other than the first two rate
        // parameters counts as LFO 3, so a case for another kind of control would silently read
        // LFO 3's data.
        const int lfo = (conductor().*c.control).baseParameter() == BaseParameter::lfo1Rate   ? 1
                        : (conductor().*c.control).baseParameter() == BaseParameter::lfo2Rate ? 2
                                                                                               : 3;
        const float rate = lfo == 1 ? data().lfo1Rate.load() : lfo == 2 ? data().lfo2Rate.load() : data().lfo3Rate.load();
        const float knob = lfo == 1   ? data().lfo1RateKnobPosition.load()
                           : lfo == 2 ? data().lfo2RateKnobPosition.load()
                                      : data().lfo3RateKnobPosition.load();
        EXPECT_NEAR(rate, c.expected, 1e-5);
        // The knob position is stored as it came, even 1e30, while the rate computed from it is
        // limited. A finite hostile value can therefore come back on a later recompute and must be
        // limited there again.
        EXPECT_EQ(knob, c.value);
    }
    // A rate that is not finite acts as the parameter's default.
    instrument().isLFO1HertzEnabled.store(false);
    // NaN is replaced before anything is stored, so the knob field holds the default and not NaN,
    // and a later recompute from that field starts from a finite number.
    step(&Conductor::applyLFORate, BaseParameter::lfo1Rate, kNaN);
    const float byDefault = BaseParameter(BaseParameter::lfo1Rate).defaultValue();
    EXPECT_EQ(data().lfo1RateKnobPosition.load(), byDefault);
    // The cast truncates just as the step does. The tempo is still 120 from the last case of the
    // table.
    EXPECT_NEAR(data().lfo1Rate.load(), noteRate(static_cast<int>((1 - double{byDefault}) * 16), 120), 1e-5);
}

// The switch has to work from the stored knob position, since the rate alone does not tell which
// position produced it. Knob 0.5 is 2 Hz in note values, 1.009375 Hz in hertz, and 2 Hz again
// after switching back.
TEST_F(ApplyLFOSteps, HertzSwitchRecomputesFromTheStoredKnob) {
    set(conductor().lfo2RateControl, 0.5f);
    EXPECT_FLOAT_EQ(data().lfo2Rate.load(), 2);
    set(conductor().lfo2HzEnableControl, 1);
    EXPECT_TRUE(instrument().isLFO2HertzEnabled.load());
    EXPECT_NEAR(data().lfo2Rate.load(), hertzRate(0.5), 1e-6);
    set(conductor().lfo2HzEnableControl, 0);
    EXPECT_FLOAT_EQ(data().lfo2Rate.load(), 2);
}

TEST_F(ApplyLFOSteps, AmountWaveformAndSnapback) {
    set(conductor().lfo3AmountControl, 0.3f);
    // The amount is held as a double widened from the float. The literal 0.3 differs from 0.3f by
    // about 1e-8, which this comparison would reject, so the expected value is widened in the same
    // way.
    EXPECT_DOUBLE_EQ(data().lfo3Amount.load(), double{0.3f});
    struct WaveCase {
        float value;
        int expected;
    };
    // Int(4v), kept to the five wave shapes the evaluation indexes.
    const std::vector<WaveCase> waves{{0, 0}, {0.5f, 2}, {0.99f, 3}, {1, 4}, {1e30f, 4}, {-1, 0}, {kInf, 0}, {kNaN, 0}};
    // Truncation means only a full 1 reaches shape 4; 0.99 gives 3.96 and so 3. Infinity gives 0
    // while 1e30 gives 4, because a value that is not finite is not treated as a very large one.
    for (const WaveCase& c : waves) {
        step(&Conductor::applyLFOWaveform, BaseParameter::lfo2Waveform, c.value);
        EXPECT_EQ(data().lfo2Waveform.load(), c.expected) << c.value;
    }
    set(conductor().lfo3SnapbackEnableControl, 1);
    EXPECT_TRUE(instrument().isLFO3SnapbackEnabled.load());
    // LFO 1's flag is read as well, so a step that wrote to the wrong LFO would be caught.
    EXPECT_FALSE(instrument().isLFO1SnapbackEnabled.load());
    set(conductor().lfo3SnapbackEnableControl, 0);
    EXPECT_FALSE(instrument().isLFO3SnapbackEnabled.load());
}

TEST_F(ApplyLFOSteps, ModeSetsRetriggerAndClearsTheCycleOnlyForLoop) {
    struct ModeCase {
        float value;
        LFOMode mode;
    };
    // Values far outside the range fall back to Loop on both sides and are not clamped to the
    // nearest end: 1e30 does not give ArpShot, although 1 does.
    const std::vector<ModeCase> cases{{1, LFOMode::ArpShot},  {0.2f, LFOMode::Loop},    {0.5f, LFOMode::Retrigger},
                                      {0.7f, LFOMode::Oneshot}, {1e30f, LFOMode::Loop}, {-1e30f, LFOMode::Loop},
                                      {kNaN, LFOMode::Loop}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.value);
        // The fields start out so that a missing write is visible. Retrigger holds the opposite of
        // what is expected, and the cycle flag starts true, so it reads false only if Loop cleared
        // it and stays true if the other modes left it alone.
        conductor().isLFO2CycleComplete.store(true);
        conductor().lfo2Retrigger.store(c.mode == LFOMode::Loop);
        step(&Conductor::applyLFOMode, BaseParameter::lfo2Mode, c.value);
        EXPECT_EQ(instrument().lfo2Mode.load(), c.mode);
        EXPECT_EQ(conductor().lfo2Retrigger.load(), c.mode != LFOMode::Loop);
        EXPECT_EQ(conductor().isLFO2CycleComplete.load(), c.mode != LFOMode::Loop);
    }
}

TEST_F(ApplyLFOSteps, DestinationIndexIsClampedToTheList) {
    const auto& list = HalvorInstrument::lfoDestinationList();
    const float byDefault = BaseParameter(BaseParameter::lfo1Dest1Param).defaultValue(); // 1: cutoff
    struct DestinationCase {
        float value;
        BaseParameter expected;
    };
    // Finite values beyond the list go to its nearest end, but minus infinity and NaN go to the
    // default entry. That is why -1e30 and -kInf expect different destinations.
    const std::vector<DestinationCase> cases{{500, list.back()},    {1, BaseParameter::cutoff}, {71.9f, list.back()},
                                             {-3, list.front()},   {1e30f, list.back()},     {-1e30f, list.front()},
                                             {kNaN, list[static_cast<std::size_t>(byDefault)]}, {-kInf, list[static_cast<std::size_t>(byDefault)]}};
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.value);
        step(&Conductor::applyLFODestParam, BaseParameter::lfo1Dest1Param, c.value);
        EXPECT_EQ(instrument().lfo1Dest1Param.load(), c.expected);
        // The index field keeps the raw number, for example 500, while the parameter field holds
        // the clamped choice. Values that are not finite are left out because NaN never compares
        // equal, even to itself.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(instrument().lfo1Dest1Index.load(), c.value);
        }
    }
    // The last slot of the last LFO is its own field.
    set(conductor().lfo3Dest2ParamControl, 500);
    EXPECT_EQ(instrument().lfo3Dest2Param.load(), list.back());
    // The last case of the loop left LFO 1 on the default, cutoff. Finding it unchanged shows that
    // LFO 3's step wrote only to its own slot.
    EXPECT_EQ(instrument().lfo1Dest1Param.load(), BaseParameter::cutoff);
    // Destinations are chosen by position, so the order of the list matters. Appending an entry
    // after this one fails here.
    EXPECT_EQ(list.back(), BaseParameter::voiceVibratoRate);
}

// LFO 1 drives LFO 2's and LFO 3's amounts, whose steps write LFOData: what reaches the sound is
// read back there.
TEST_F(ApplyLFOSteps, SwitchingOnAndMovingADestinationKeepTheRestingValues) {
    set(conductor().lfo1Dest1ParamControl, destinationPosition(BaseParameter::lfo2Amount));
    set(conductor().lfo1Dest2ParamControl, destinationPosition(BaseParameter::lfo3Amount));
    set(conductor().lfo2AmountControl, 0.3f);
    set(conductor().lfo3AmountControl, 0.7f);

    {
        // The recorder starts after the destinations and amounts are set, so it holds only what
        // switching the LFO on sends.
        kxtest::NotificationRecorder log;
        set(conductor().lfo1EnableControl, 1);
        EXPECT_TRUE(data().isLFO1Enabled.load());
        // Switching on captures each destination's current value as its resting value. It must
        // arrive in three places that can drift apart: the published base-value parameter, the
        // instrument's field and one notification per slot.
        EXPECT_FLOAT_EQ(conductor().lfo1Dest1BaseValueControl.param()->value(), 0.3f);
        EXPECT_FLOAT_EQ(conductor().lfo1Dest2BaseValueControl.param()->value(), 0.7f);
        EXPECT_FLOAT_EQ(instrument().lfo1Dest1BaseValue.load(), 0.3f);
        EXPECT_FLOAT_EQ(instrument().lfo1Dest2BaseValue.load(), 0.7f);
        const auto first = log.named("lfo1Dest1BaseValue");
        const auto second = log.named("lfo1Dest2BaseValue");
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(first[0].value<float>(AppUserInfoKey::normalized), 0.3f);
        EXPECT_EQ(second[0].value<float>(AppUserInfoKey::normalized), 0.7f);
        EXPECT_EQ(first[0].object, instrument().uid);
    }

    // The LFO moves LFO 2's amount away from its resting value; moving the destination puts it back.
    apply(conductor().lfo2AmountControl, 0.9f);
    // A fatal check, because the restore below proves something only if the dispatch really moved
    // the amount away from 0.3 first.
    ASSERT_DOUBLE_EQ(data().lfo2Amount.load(), double{0.9f});
    set(conductor().arpOctaveControl, 0.6f);
    set(conductor().lfo1Dest1ParamControl, destinationPosition(BaseParameter::arpOctave));
    // Moving the destination does two things while the LFO is on: the old target returns to its
    // resting 0.3, and the new target's current value, 0.6, becomes the resting value of the slot.
    EXPECT_DOUBLE_EQ(data().lfo2Amount.load(), double{0.3f});
    EXPECT_EQ(instrument().lfo1Dest1Param.load(), BaseParameter::arpOctave);
    EXPECT_FLOAT_EQ(instrument().lfo1Dest1BaseValue.load(), 0.6f);
    EXPECT_FLOAT_EQ(conductor().lfo2AmountControl.param()->value(), 0.3f);

    // While the LFO is off, a destination change touches neither the old nor the new one.
    set(conductor().lfo1EnableControl, 0);
    apply(conductor().arpOctaveControl, 0.1f);
    set(conductor().lfo1Dest1ParamControl, destinationPosition(BaseParameter::lfo2Amount));
    // With the LFO off, the field keeps the 0.1 just applied, scaled by 3 to 0.3. Restoring the
    // old target would have put it back to 3 * 0.6 = 1.8, and capturing the new one would have
    // replaced the 0.6 checked next.
    EXPECT_DOUBLE_EQ(instrument().seq->arpOctave(), 3 * double{0.1f});
    EXPECT_FLOAT_EQ(instrument().lfo1Dest1BaseValue.load(), 0.6f);
}

TEST_F(ApplyLFOSteps, TempoSyncSwitchRerunsTheTempoFollowingRates) {
    HalvorInstrument& in = instrument();
    // The knob positions are written straight into the nodes, which computes no rate. The
    // frequencies read below can therefore come only from the re-run that the switch triggers.
    in.autopan->knobPosition.store(1);
    in.delay->knobPosition.store(0.75f);
    in.chorus->knobPosition.store(1);
    in.flanger->knobPosition.store(0.5f);
    in.core->tremolo()->knobPosition.store(1);
    in.core->setVibratoRateKnobPosition(0.5f);
    set(conductor().lfo1RateControl, 0.5f);

    set(conductor().tempoSyncEnableControl, 0);
    EXPECT_FALSE(in.isTempoSyncd.load());
    EXPECT_NEAR(in.autopan->frequency(), 16, 1e-4);
    // The delay is a time in seconds and linear in its knob, so it does not use the fourth-power
    // curve: 0.75 * 1.5 = 1.125 s.
    EXPECT_NEAR(in.delay->time(), 0.75 * 1.5, 1e-4);
    EXPECT_NEAR(in.chorus->frequency(), 16, 1e-4);
    EXPECT_NEAR(in.flanger->frequency(), hertzRate(0.5), 1e-4);
    EXPECT_NEAR(in.core->tremolo()->frequency(), 16, 1e-4);
    EXPECT_NEAR(in.core->twPWMOsc1()->vibratoRate(), hertzRate(0.5), 1e-4);
    EXPECT_FLOAT_EQ(data().lfo1Rate.load(), 2);

    set(conductor().tempoSyncEnableControl, 1);
    EXPECT_TRUE(in.isTempoSyncd.load());
    EXPECT_NEAR(in.autopan->frequency(), noteRate(0, 120), 1e-4);
    EXPECT_NEAR(in.delay->time(), 2, 1e-4); // one bar at 120
    // The synced chorus runs at a quarter of the table's rate, 32 * 0.25 = 8 Hz, whereas the
    // autopan with the same knob gets the full 32 Hz.
    EXPECT_NEAR(in.chorus->frequency(), noteRate(0, 120) * 0.25, 1e-4);
    EXPECT_NEAR(in.flanger->frequency(), noteRate(8, 120), 1e-4);
    EXPECT_NEAR(in.core->tremolo()->frequency(), noteRate(0, 120), 1e-4);
    EXPECT_NEAR(in.core->twPWMOsc1()->vibratoRate(), noteRate(8, 120), 1e-4);
    EXPECT_FLOAT_EQ(data().lfo1Rate.load(), 2) << "the LFO rates follow the tempo, not the switch";

    // A new tempo reaches them through the re-run alone.
    in.seq->setTempo(60);
    conductor().updateTempoSyncedRates();
    // Halving the tempo halves the note-based rates: the autopan goes from 32 to 16 Hz, and the
    // flanger and LFO 1 from 2 to 1 Hz.
    EXPECT_NEAR(in.autopan->frequency(), noteRate(0, 60), 1e-4);
    EXPECT_NEAR(in.flanger->frequency(), noteRate(8, 60), 1e-4);
    EXPECT_FLOAT_EQ(data().lfo1Rate.load(), 1);
    set(conductor().tempoSyncEnableControl, 0);
}

TEST_F(ApplyLFOSteps, ModwheelDestinationZeroesVibratoForAnyOtherTarget) {
    struct WheelCase {
        float value;
        ModwheelDestination expected;
        bool keepsVibrato;
    };
    // The knob covers the targets in steps of a sixth, so 0.07 still means vibrato. Finite values
    // far outside the range give layerMix on both sides, whereas NaN gives vibrato, which also
    // decides whether the depth survives.
    const std::vector<WheelCase> cases{
        {0, ModwheelDestination::vibrato, true},       {1.0f / 6, ModwheelDestination::layerMix, false},
        {0.5f, ModwheelDestination::tremolo, false},   {1, ModwheelDestination::lfo2rate, false},
        {0.07f, ModwheelDestination::vibrato, true},   {1e30f, ModwheelDestination::layerMix, false},
        {-1e30f, ModwheelDestination::layerMix, false}, {kNaN, ModwheelDestination::vibrato, true},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.value);
        // The depth is set again for every case, because an earlier case may have zeroed it and a
        // case that should keep it would then read 0.
        instrument().core->setVibratoDepth(0.5f);
        step(&Conductor::applyModwheelDestination, BaseParameter::modwheelDestination, c.value);
        EXPECT_EQ(conductor().modwheelDest(), c.expected);
        EXPECT_EQ(instrument().core->voiceVibratoDepth(), c.keepsVibrato ? 0.5 : 0);
    }
}

TEST_F(ApplyLFOSteps, PadDestinationsTakeRawValues) {
    struct PadCase {
        float value;
        PadType pad1;
        PadType pad2;
    };
    // Pad values are whole numbers from 0 to 12, truncated: 12.7 still counts as 12. Outside that
    // range each pad has its own fallback, lfo2 for pad 1 and filter for pad 2. NaN takes the
    // default instead, which differs from the fallback only on pad 1.
    const std::vector<PadCase> cases{
        {3, PadType::fmDrop, PadType::fmDrop},     {12.7f, PadType::vibrato, PadType::vibrato},
        {13, PadType::lfo2, PadType::filter},      {-1, PadType::lfo2, PadType::filter},
        {1e30f, PadType::lfo2, PadType::filter},   {kNaN, PadType::lfo1, PadType::filter}, // defaults 4 and 2
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.value);
        step(&Conductor::applyPad1Destination, BaseParameter::pad1Destination, c.value);
        step(&Conductor::applyPad2Destination, BaseParameter::pad2Destination, c.value);
        EXPECT_EQ(conductor().pad1Type, c.pad1);
        EXPECT_EQ(conductor().pad2Type, c.pad2);
    }
}

// The LFO rates and amounts are LFO destinations themselves: inside a render scope the test's
// render guard fails the test if their steps allocate or lock.
TEST_F(ApplyLFOSteps, LFODestinationStepsRunOnTheRenderThread) {
    // The scope lasts until the end of the test, so both loops run under the guard. There are no
    // expectations of its own here; the guard alone decides the result.
    const platform::RenderThreadScope rendering;
    for (const float value : {0.0f, 0.4f, 1.0f, kNaN, 1e30f}) {
        for (InstrumentParameter* control :
             {&conductor().lfo1RateControl, &conductor().lfo2RateControl, &conductor().lfo3RateControl,
              &conductor().lfo1AmountControl, &conductor().lfo2AmountControl, &conductor().lfo3AmountControl}) {
            apply(*control, value);
            // These two calls bypass the dispatch, which refuses values that are not finite.
            // Without them NaN would never reach the steps inside the scope.
            step(&Conductor::applyLFORate, BaseParameter::lfo2Rate, value);
            step(&Conductor::applyLFOAmount, BaseParameter::lfo3Amount, value);
        }
    }
}

} // namespace apply_lfos_test
