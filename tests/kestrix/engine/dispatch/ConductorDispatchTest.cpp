// The conductor's parameter dispatch: every control reaches its own apply step once (checked
// against a table of the 182 controls written here, in field order), the four matched controls
// without a step and cutoff2/rez2 reach none, identifiers that are not exactly a control's match
// nothing, the observer's order (LFO resting value, apply step, change notification), refused
// values that are not finite (through the tree and by direct calls), and the LFO path on a render
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

/// Reaches the dispatch's test seam.
struct ConductorDispatchTestAccess {
    using ApplyStep = void (Conductor::*)(BaseParameter, float);
    // Replaces any probe set earlier. The conductor keeps the callable, so whatever it captures by
    // reference has to outlive every dispatch that may still call it.
    static void setProbe(Conductor& conductor, std::function<void(BaseParameter, ApplyStep, float)> probe) {
        conductor.applyStepProbe_ = std::move(probe);
    }
};

namespace conductor_dispatch_test {

using ApplyStep = ConductorDispatchTestAccess::ApplyStep;
using ControlField = InstrumentParameter Conductor::*;
using C = Conductor;

/// One call that reached the seam instead of an apply step.
struct StepCall {
    // The defaults matter where calls are kept in a fixed array: an entry that was never filled
    // holds the empty parameter and a null step, which cannot pass for a real call.
    BaseParameter parameter = BaseParameter::empty;
    ApplyStep step = nullptr;
    float value = 0;
};

/// What the dispatch, the notifications of this conductor and the seam saw, in order.
struct Event {
    // Otherwise the name the notification was posted under: "LFOValueChanged" for a resting value,
    // or the key of the parameter that changed.
    std::string name; // "apply" for a step
    // NaN when a notification carried no value. NaN equals nothing, so such an event fails the
    // comparison with any expected number instead of passing as 0.
    float normalized = 0;
    // Stays empty when the notification's user info has no parameter entry.
    std::optional<BaseParameter> param;
    ApplyStep step = nullptr;
    friend bool operator==(const Event&, const Event&) = default;
};

// Gives each test its own conductor with all three LFOs off, and one log that takes both apply
// steps and notifications. Sharing a single vector is what makes their relative order testable;
// two separate logs would lose it.
class ConductorDispatchFixture : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Chosen before the conductor is made, so the choice is already in force while the
        // conductor is constructed.
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); // no JACK client
        conductor = Conductor::make();
        // Tests switch on just the LFO they need. One left enabled could store a resting value and
        // post a notice that the test does not expect.
        lfos().isLFO1Enabled.store(false);
        lfos().isLFO2Enabled.store(false);
        lfos().isLFO3Enabled.store(false);
    }
    void TearDown() override {
        // The observer sits in the shared notification center and captures this fixture, so it has
        // to be removed before the fixture goes away. It goes first, so that nothing posted while
        // the conductor is released lands in the log.
        stopRecording();
        conductor.reset();
        // Last, in mirror order to SetUp: the base fixture is set up before the conductor exists
        // and torn down after the fixture has let go of it.
        ManagerTest::TearDown();
    }

    // Valid only between SetUp and TearDown, since it reaches through the conductor without a
    // check.
    LFOData& lfos() { return *conductor->instrument->lfoData; }

    /// Notifications of this conductor and apply steps, into `events`.
    void startRecording() {
        // Puts each step into the log as an "apply" event together with its member pointer. With
        // this probe set, the log entry takes the place of the step, so the engine itself is not
        // changed by the dispatch.
        ConductorDispatchTestAccess::setProbe(*conductor, [this](BaseParameter parameter, ApplyStep step, float value) {
            events.push_back(Event{"apply", value, parameter, step});
        });
        recordNotifications();
    }
    /// Notifications of this conductor, into `events`.
    void recordNotifications() {
        // Copied into the callback, so the filter compares against its own string and need not
        // reach through the conductor each time.
        const std::string uid = conductor->instrument->uid;
        token = LocalNotificationCenter::shared().center->addObserver(
            "", nullptr, [this, uid](const platform::Notification& notification) {
                // The sender is an untyped pointer, and the cast relies on senders at this center
                // being uid strings. A notification sent with another kind of object would be
                // misread here.
                const auto* object = static_cast<const std::string*>(notification.sender);
                // The center is shared, so notifications of other instruments can arrive too. The
                // uid is compared by content, not by address, so a sender that is a copy of the
                // string still matches.
                if (object == nullptr || *object != uid) return;
                // Starts with NaN and no parameter; the two lookups below fill in what the
                // notification really carries.
                Event event{notification.name, std::numeric_limits<float>::quiet_NaN(), std::nullopt, nullptr};
                if (const auto it = notification.userInfo.find(AppUserInfoKey::normalized);
                    it != notification.userInfo.end()) {
                    // any_cast needs the exact stored type: a value put in as a double would throw
                    // std::bad_any_cast here, not convert.
                    event.normalized = std::any_cast<float>(it->second);
                }
                if (const auto it = notification.userInfo.find(AppUserInfoKey::param); it != notification.userInfo.end()) {
                    event.param = std::any_cast<BaseParameter>(it->second);
                }
                // The log has no lock, so recording relies on the callbacks not overlapping with
                // the test's own reads and clears.
                events.push_back(event);
            });
    }
    void stopRecording() {
        // The token is null when nothing was recorded or recording has already stopped, so a test
        // that never started recording can still run TearDown, and a second call does nothing.
        if (token) LocalNotificationCenter::shared().center->removeObserver(token);
        token.reset();
    }

    // Declared before the conductor, so it is destroyed after it: members go in reverse order of
    // declaration.
    kxtest::ScopedFolders folders;
    std::shared_ptr<Conductor> conductor;
    // Grows over the whole test. Tests that act several times clear it just before each action, so
    // that indices start at 0 again.
    std::vector<Event> events;
    // Held from recordNotifications until stopRecording; it is the only handle by which the
    // observer can be removed.
    platform::ObserverToken token;
};

/// The 182 controls in field order with the apply step each must reach (null: none).
struct ExpectedRow {
    // A pointer to member, not an address, so one static table serves the conductor of every test;
    // it is resolved with .* on the conductor at hand.
    ControlField control;
    ApplyStep step;
};

// Built on the first call and then shared by the tests, so the reference stays valid for the rest
// of the run. A new control needs a row here, and the counts of 182 and 176 in the first test have
// to move with it.
const std::vector<ExpectedRow>& expectedRows() {
    // The lambda is called on the spot, which lets a const static be filled from a long list.
    // Initialization of a local static is done once, even with several threads.
    static const std::vector<ExpectedRow> rows = [] {
        // Several controls share a step: the three LFO rates all reach applyLFORate, and the
        // sixteen sequencer offsets all reach applySeqStepOffset. The step alone therefore does
        // not identify a control, and tests check the parameter passed along as well. The cast on
        // applyLayer1FilterType spells out the (BaseParameter, float) signature, which is how C++
        // picks one function among overloads.
        std::vector<ExpectedRow> r{
            {&C::volumeMasterControl, &C::applyMainVolume},
            {&C::voiceVibratoRateControl, &C::applyVoiceVibratoRate},
            {&C::voiceVibratoDepthControl, &C::applyVoiceVibratoDepth},
            {&C::tremoloRateControl, &C::applyTremoloRate},
            {&C::tremoloDepthControl, &C::applyTremoloDepth},
            {&C::layer1VolumeControl, &C::applyLayer1Volume},
            {&C::noiseVolumeControl, &C::applyNoiseVolume},
            {&C::layer1OscModeControl, &C::applyLayer1OscMode},
            {&C::layer1OscWaveControl, &C::applyLayer1Waveform},
            {&C::layer1RetroModeControl, &C::applyLayer1RetroMode},
            {&C::layer2VolumeControl, &C::applyLayer2Volume},
            {&C::layer2OscModeControl, &C::applyLayer2OscMode},
            {&C::layer2OscWaveControl, &C::applyLayer2Waveform},
            {&C::layer2RetroModeControl, nullptr},
            {&C::modwheelDestinationControl, &C::applyModwheelDestination},
            {&C::lfoSnapbackEnableControl, &C::applyLFOSnapbackEnable},
            {&C::lfo2SnapbackEnableControl, &C::applyLFOSnapbackEnable},
            {&C::lfo3SnapbackEnableControl, &C::applyLFOSnapbackEnable},
            {&C::layer1LowNoteControl, &C::applyLayer1LowNote},
            {&C::layer1HighNoteControl, &C::applyLayer1HighNote},
            {&C::layer2LowNoteControl, &C::applyLayer2LowNote},
            {&C::layer2HighNoteControl, &C::applyLayer2HighNote},
            {&C::lfo1EnableControl, &C::applyLFOEnable},
            {&C::lfo1RateControl, &C::applyLFORate},
            {&C::lfo1AmountControl, &C::applyLFOAmount},
            {&C::lfo1WaveControl, &C::applyLFOWaveform},
            {&C::lfo2EnableControl, &C::applyLFOEnable},
            {&C::lfo2RateControl, &C::applyLFORate},
            {&C::lfo2AmountControl, &C::applyLFOAmount},
            {&C::lfo2WaveControl, &C::applyLFOWaveform},
            {&C::lfo3EnableControl, &C::applyLFOEnable},
            {&C::lfo3RateControl, &C::applyLFORate},
            {&C::lfo3AmountControl, &C::applyLFOAmount},
            {&C::lfo3WaveControl, &C::applyLFOWaveform},
            {&C::cutoffControl, &C::applyCutoff},
            {&C::rezControl, &C::applyResonance},
            {&C::cutoff2Control, nullptr},
            {&C::rez2Control, nullptr},
            {&C::layer1FilterTypeControl, static_cast<ApplyStep>(&C::applyLayer1FilterType)},
            {&C::crushEnableControl, &C::applyCrushEnable},
            {&C::crushMixControl, &C::applyCrushMix},
            {&C::crushAmountControl, &C::applyCrushAmount},
            {&C::crushBitRateControl, &C::applyCrushBitRate},
            {&C::distortionEnableControl, &C::applyDistortionEnable},
            {&C::distortionAmountControl, &C::applyDistortionAmount},
            {&C::distortionMixControl, &C::applyDistortionMix},
            {&C::layer1SoundControl, &C::applyLayer1Sound},
            {&C::layer2SoundControl, &C::applyLayer2Sound},
            {&C::pad1DestinationControl, &C::applyPad1Destination},
            {&C::pad2DestinationControl, &C::applyPad2Destination},
            {&C::reverbEnableControl, &C::applyVerbEnable},
            {&C::reverbSizeControl, &C::applyVerbSize},
            {&C::reverbLoCutControl, &C::applyVerbLoCut},
            {&C::reverbMixControl, &C::applyVerbMix},
            {&C::limiterControl, &C::applyLimiterAmount},
            {&C::autopanRateControl, &C::applyAutopanRate},
            {&C::autopanDepthControl, &C::applyAutopanDepth},
            {&C::delayEnableControl, &C::applyDelayEnable},
            {&C::delayMixControl, &C::applyDelayMix},
            {&C::delayTimeControl, &C::applyDelayTime},
            {&C::delayFeedbackControl, &C::applyDelayFeedback},
            {&C::phaserEnableControl, &C::applyPhaserEnable},
            {&C::phaserSpeedControl, &C::applyPhaserSpeed},
            {&C::phaserFeedbackControl, &C::applyPhaserFeedback},
            {&C::phaserNotchControl, &C::applyPhaserNotch},
            {&C::stereoWidenEnableControl, nullptr},
            {&C::ringModEnableControl, &C::applyRingModEnable},
            {&C::ringModDepthControl, &C::applyRingModDepth},
            {&C::ringModMixControl, &C::applyRingModMix},
            {&C::unisonEnableControl, &C::applyUnisonEnable},
            {&C::unisonDetuneControl, &C::applyUnisonDetune},
            {&C::unisonStereoControl, &C::applyUnisonStereo},
            {&C::unisonTypeControl, &C::applyUnisonType},
            {&C::arpEnableControl, &C::applyArpEnable},
            {&C::arpTypeControl, &C::applyArpType},
            {&C::arpIntervalControl, &C::applyArpInterval},
            {&C::arpOctaveControl, &C::applyArpOctave},
            {&C::fmModeEnableControl, &C::applyFmModeEnable},
            {&C::fmDropTimeControl, &C::applyFmDropTime},
            {&C::fmPitchControl, &C::applyFmPitch},
            {&C::fmDestinationControl, &C::applyFmDestination},
            {&C::legatoEnableControl, nullptr},
            {&C::glideEnableControl, &C::applyGlideEnable},
            {&C::monoEnableControl, &C::applyMonoEnable},
            {&C::glideTimeControl, &C::applyGlideTime},
            {&C::adsrLinkEnableControl, &C::applyAdsrLinkEnable},
            {&C::adsrFilterLinkEnableControl, &C::applyAdsrFilterLinkEnable},
            {&C::filterLinkEnableControl, &C::applyFilterLinkEnable},
            {&C::tempoSyncEnableControl, &C::applyTempoSyncEnable},
            {&C::attackControl, &C::applyAttack},
            {&C::decayControl, &C::applyDecay},
            {&C::sustainControl, &C::applySustain},
            {&C::releaseControl, &C::applyRelease},
            {&C::attack2Control, &C::applyAttack2},
            {&C::decay2Control, &C::applyDecay2},
            {&C::sustain2Control, &C::applySustain2},
            {&C::release2Control, &C::applyRelease2},
            {&C::layer1SemiControl, &C::applyLayer1Semi},
            {&C::layer1DetuneControl, &C::applyLayer1Detune},
            {&C::layer1PanControl, &C::applyLayer1Pan},
            {&C::layer1PWMControl, &C::applyLayer1PWM},
            {&C::layerMixControl, &C::applyLayerMix},
            {&C::layer2SemiControl, &C::applyLayer2Semi},
            {&C::layer2DetuneControl, &C::applyLayer2Detune},
            {&C::layer2PanControl, &C::applyLayer2Pan},
            {&C::layer2PWMControl, &C::applyLayer2PWM},
            {&C::chorusEnableControl, &C::applyChorusEnable},
            {&C::chorusRateControl, &C::applyChorusRate},
            {&C::chorusDepthControl, &C::applyChorusDepth},
            {&C::chorusMixControl, &C::applyChorusMix},
            {&C::flangerEnableControl, &C::applyFlangerEnable},
            {&C::flangerRateControl, &C::applyFlangerRate},
            {&C::flangerDepthControl, &C::applyFlangerDepth},
            {&C::filterEnableControl, nullptr},
            {&C::filter303EnableControl, &C::applyFilter303Enable},
            {&C::filterCutoffControl, &C::applyFilterCutoff},
            {&C::filterRezControl, &C::applyFilterRez},
            {&C::filterTrackingControl, &C::applyFilterTracking},
            {&C::filterAttackControl, &C::applyFilterAttack},
            {&C::filterDecayControl, &C::applyFilterDecay},
            {&C::filterSustainControl, &C::applyFilterSustain},
            {&C::filterReleaseControl, &C::applyFilterRelease},
            {&C::filterStrengthControl, &C::applyFilterStrength},
            {&C::filterVelocityControl, &C::applyFilterVelocity},
            {&C::seqEnableControl, &C::applySeqEnable},
            {&C::seqDivisionControl, &C::applySeqDivision},
            {&C::seqGateControl, &C::applySeqGate},
            {&C::seqTotalStepsControl, &C::applySeqTotalSteps},
            {&C::seqDestinationControl, &C::applySeqDestination},
            {&C::seqStep1OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep2OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep3OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep4OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep5OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep6OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep7OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep8OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep9OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep10OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep11OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep12OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep13OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep14OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep15OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep16OffsetControl, &C::applySeqStepOffset},
            {&C::seqStep1ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep2ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep3ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep4ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep5ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep6ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep7ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep8ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep9ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep10ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep11ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep12ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep13ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep14ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep15ToggleControl, &C::applySeqStepToggle},
            {&C::seqStep16ToggleControl, &C::applySeqStepToggle},
            {&C::lfo1Dest1BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo1Dest1ParamControl, &C::applyLFODestParam},
            {&C::lfo1Dest2BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo1Dest2ParamControl, &C::applyLFODestParam},
            {&C::lfo2Dest1BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo2Dest1ParamControl, &C::applyLFODestParam},
            {&C::lfo2Dest2BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo2Dest2ParamControl, &C::applyLFODestParam},
            {&C::lfo3Dest1BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo3Dest1ParamControl, &C::applyLFODestParam},
            {&C::lfo3Dest2BaseValueControl, &C::applyLFODestBaseValue},
            {&C::lfo3Dest2ParamControl, &C::applyLFODestParam},
            {&C::lfo1ModeControl, &C::applyLFOMode},
            {&C::lfo2ModeControl, &C::applyLFOMode},
            {&C::lfo3ModeControl, &C::applyLFOMode},
            {&C::lfo1HzEnableControl, &C::applyLFOHzEnable},
            {&C::lfo2HzEnableControl, &C::applyLFOHzEnable},
            {&C::lfo3HzEnableControl, &C::applyLFOHzEnable},
            {&C::globalBendTuningControl, &C::applyGlobalBend},
            {&C::layer1BendTuningControl, &C::applyLayer1Bend},
            {&C::layer2BendTuningControl, &C::applyLayer2Bend},
        };
        return r;
    }();
    return rows;
}

// Works in two stages: first the table is proved complete and free of repeats, then each row is
// dispatched and the probe's record is compared with it. Without the first stage, a row copied
// twice could hide a control that is never tested.
TEST_F(ConductorDispatchFixture, EveryControlReachesExactlyItsOwnStepOnce) {
    const auto& rows = expectedRows();
    ASSERT_EQ(rows.size(), 182u);
    // A set drops repeats, so 182 entries from 182 rows mean that no two rows share an address.
    std::set<int> addresses;
    // The outer parentheses are needed because .* binds more loosely than the member access that
    // follows it.
    for (const ExpectedRow& row : rows) addresses.insert(((*conductor).*row.control).baseParameter().rawValue());
    ASSERT_EQ(addresses.size(), 182u) << "the table names a control twice";

    std::vector<StepCall> calls;
    ConductorDispatchTestAccess::setProbe(*conductor, [&calls](BaseParameter parameter, ApplyStep step, float value) {
        calls.push_back({parameter, step, value});
    });
    int withStep = 0;
    for (const ExpectedRow& row : rows) {
        InstrumentParameter& control = (*conductor).*row.control;
        // Taken before the dispatch, to show afterwards that applying a value does not publish it.
        // Publishing is left to the parameter's own setter.
        const float before = control.param()->value();
        calls.clear();
        // Calls the dispatch directly, not through setValue, so the tree's observer has no part in
        // the result. 0.375 is 3/8, which a float holds exactly, and it is expected to arrive
        // unscaled and unrounded even for on/off and list controls.
        conductor->applyParameterChange(*control.param(), 0.375f);
        const std::string name(control.baseParameter().key());
        // Six rows have no step: the retro mode of layer 2, cutoff2, rez2, stereo widening, legato
        // and filter enable. For these, silence is the expected result.
        if (row.step == nullptr) {
            EXPECT_TRUE(calls.empty()) << name << " reached an apply step";
            continue;
        }
        ++withStep;
        // Asserted, not merely expected, because the lines below read calls[0].
        ASSERT_EQ(calls.size(), 1u) << name;
        // Compared as a bool, which keeps the raw bytes of a member pointer out of the failure
        // message; the control's name says more.
        EXPECT_TRUE(calls[0].step == row.step) << name << " reached another control's step";
        // Tells apart controls that share a step: lfo1RateControl and lfo2RateControl both reach
        // applyLFORate and differ only in this argument.
        EXPECT_EQ(calls[0].parameter, control.baseParameter()) << name;
        EXPECT_EQ(calls[0].value, 0.375f) << name;
        EXPECT_EQ(control.param()->value(), before) << name << ": the published value changed";
    }
    // 182 rows less the six null ones. This catches a step changed to null in the table, which
    // would otherwise turn a check of the step into a check for silence.
    EXPECT_EQ(withStep, 176);
}

/// Platform parameters that are not exactly a control's: by identifier and address.
TEST_F(ConductorDispatchFixture, IdentifiersMatchExactlyWhateverTheAddress) {
    struct Case {
        const char* identifier;
        std::uint64_t address;
        // Empty means that the dispatch must reach no step at all.
        std::optional<BaseParameter> reaches;
    };
    // The rows work in pairs. Address 7 with a wrong identifier reaches nothing, so the address
    // alone is not enough; the right identifier with 7, 8 or 999 reaches cutoff each time, so the
    // address is not consulted. The last row shows a key that differs from its case name:
    // filterRezBoostEnable belongs to filter303Enable.
    const Case cases[] = {
        {"cutoffLayer1", 7, std::nullopt},                            // no prefix
        {"zindlecutoff", 7, std::nullopt},                            // the case name, not the key
        {"zindlecutoffLayer1 ", 7, std::nullopt},                     // trailing blank
        {"ZINDLEcutoffLayer1", 7, std::nullopt},                      // case differs
        {"zindle", 0, std::nullopt},                                  // prefix alone
        {"zindlecutoffLayer2", 9, std::nullopt},                      // cutoff2: never compared
        {"zindleresonanceLayer2", 10, std::nullopt},                  // rez2: never compared
        {"zindlehighPassRez", 23, std::nullopt},                      // a parameter without a control
        {"zindlecutoffLayer1", 7, BaseParameter::cutoff},             // the control's own
        {"zindlecutoffLayer1", 8, BaseParameter::cutoff},             // another control's address
        {"zindlecutoffLayer1", 999, BaseParameter::cutoff},           // no parameter's address
        {"zindlefilterRezBoostEnable", 114, BaseParameter::filter303Enable},
    };
    std::vector<StepCall> calls;
    ConductorDispatchTestAccess::setProbe(*conductor, [&calls](BaseParameter parameter, ApplyStep step, float value) {
        calls.push_back({parameter, step, value});
    });
    for (const Case& c : cases) {
        // A free-standing parameter that is never added to the conductor's tree, so the dispatch
        // can recognise it only by what it carries, not by being the control's own object.
        const auto parameter = platform::ParameterTree::createParameter(
            c.identifier, "probe", c.address, 0, 1, platform::ParameterUnit::Generic, std::nullopt,
            platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable, {}, {});
        calls.clear();
        conductor->applyParameterChange(*parameter, 0.5f);
        if (!c.reaches) {
            EXPECT_TRUE(calls.empty()) << c.identifier << " @" << c.address;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.identifier << " @" << c.address;
            // Only the parameter is checked here; which step belongs to it is settled by the table
            // test above.
            EXPECT_EQ(calls[0].parameter, *c.reaches) << c.identifier << " @" << c.address;
        }
    }
}

/// The observer through the tree: resting values and their notices first, then the apply step,
/// then the change notification; values that are not finite are refused whole.
TEST_F(ConductorDispatchFixture, ObserverOrderAndLFORestingValues) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // At most one LFO is on per case, so a single value describes the state of all three enable
    // flags.
    enum Lfo { none, lfo1, lfo2, lfo3 };
    struct Case {
        const char* label;
        Lfo enabled;
        BaseParameter dest1;
        BaseParameter dest2;
        ControlField control;
        float value;
        // The slot is 2 × (LFO − 1) + (destination − 1): LFO 2 with destination 2 gives 3, LFO 3
        // with destination 1 gives 4. These are the slots that must take the new value; all others
        // must be left alone.
        std::vector<int> storedSlots; // 0…5: lfo1Dest1 … lfo3Dest2
    };
    // Each positive case has a near neighbour that must store nothing: the same destination with
    // the LFO off, or the LFO on with another destination. The three values that are not finite
    // must leave no trace, whether an LFO is on or not.
    const std::vector<Case> cases = {
        {"LFO 1 on, destination 1 cutoff", lfo1, BaseParameter::cutoff, BaseParameter::empty, &C::cutoffControl,
         0.42f, {0}},
        {"LFO 1 off", none, BaseParameter::cutoff, BaseParameter::empty, &C::cutoffControl, 0.42f, {}},
        {"LFO 1 on, both destinations cutoff", lfo1, BaseParameter::cutoff, BaseParameter::cutoff,
         &C::cutoffControl, 0.3f, {0, 1}},
        {"LFO 1 on, another destination", lfo1, BaseParameter::resonance, BaseParameter::empty, &C::cutoffControl,
         0.3f, {}},
        {"LFO 2 on, destination 2 layer1Volume", lfo2, BaseParameter::empty, BaseParameter::layer1Volume,
         &C::layer1VolumeControl, 0.8f, {3}},
        {"LFO 3 on, destination 1 mainVolume", lfo3, BaseParameter::mainVolume, BaseParameter::empty,
         &C::volumeMasterControl, 0.1f, {4}},
        {"layer1Volume, no LFO", none, BaseParameter::empty, BaseParameter::empty, &C::layer1VolumeControl, 0.66f,
         {}},
        {"NaN with LFO 1 on cutoff", lfo1, BaseParameter::cutoff, BaseParameter::empty, &C::cutoffControl, nan, {}},
        {"infinity with LFO 1 on cutoff", lfo1, BaseParameter::cutoff, BaseParameter::empty, &C::cutoffControl, inf,
         {}},
        {"minus infinity", none, BaseParameter::empty, BaseParameter::empty, &C::cutoffControl, -inf, {}},
    };
    HalvorInstrument& graph = *conductor->instrument;
    // The order has to match the slot numbering of the cases, and that of baseValues below, since
    // all three are used with the same index.
    std::array<std::atomic<BaseParameter>*, 6> destParams{&graph.lfo1Dest1Param, &graph.lfo1Dest2Param,
                                                          &graph.lfo2Dest1Param, &graph.lfo2Dest2Param,
                                                          &graph.lfo3Dest1Param, &graph.lfo3Dest2Param};
    std::array<std::atomic<float>*, 6> baseValues{&graph.lfo1Dest1BaseValue, &graph.lfo1Dest2BaseValue,
                                                  &graph.lfo2Dest1BaseValue, &graph.lfo2Dest2BaseValue,
                                                  &graph.lfo3Dest1BaseValue, &graph.lfo3Dest2BaseValue};
    startRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        lfos().isLFO1Enabled.store(c.enabled == lfo1);
        lfos().isLFO2Enabled.store(c.enabled == lfo2);
        lfos().isLFO3Enabled.store(c.enabled == lfo3);
        // Every destination of every LFO names the case's pair; only the enabled LFO's count.
        for (std::size_t slot = 0; slot < 6; ++slot) {
            // Even slots are first destinations, odd slots second ones. Since the disabled LFOs
            // name the same pair, a dispatch that ignored the enable flags would write to their
            // slots and be noticed.
            destParams[slot]->store(slot % 2 == 0 ? c.dest1 : c.dest2);
            // A marker that no case uses as its value, so a slot that was written can be told from
            // one that was not.
            baseValues[slot]->store(-1.0f);
        }
        InstrumentParameter& control = (*conductor).*c.control;
        const BaseParameter parameter = control.baseParameter();
        // Cleared after the preparation, so the log holds only what the next line causes.
        events.clear();
        // Goes through the tree, so the conductor's observer does the work. The log is read
        // straight afterwards, which relies on the observer having finished before setValue
        // returns.
        control.param()->setValue(c.value);

        std::vector<Event> expected;
        // For a refused value the list stays empty, so the size check below demands that neither a
        // step nor a notification occurred.
        if (std::isfinite(c.value)) {
            // One notice per stored slot. With both destinations on cutoff and 0.3, the full order
            // is LFOValueChanged, LFOValueChanged, apply, then the notification under cutoff's
            // key: four events.
            for (std::size_t i = 0; i < c.storedSlots.size(); ++i) {
                expected.push_back({"LFOValueChanged", c.value, parameter, nullptr});
            }
            ConductorDispatchTestAccess::ApplyStep step = nullptr;
            // The step is looked up in the shared table, so this test cannot come to disagree with
            // the first one about which step a control has.
            for (const ExpectedRow& row : expectedRows()) {
                if (row.control == c.control) step = row.step;
            }
            expected.push_back({"apply", c.value, parameter, step});
            expected.push_back({std::string(parameter.key()), c.value, parameter, nullptr});
        }
        // Asserted, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(events[i].name, expected[i].name) << "event " << i;
            EXPECT_EQ(events[i].normalized, expected[i].normalized) << "event " << i;
            EXPECT_EQ(events[i].param, expected[i].param) << "event " << i;
            EXPECT_TRUE(events[i].step == expected[i].step) << "event " << i;
        }
        for (std::size_t slot = 0; slot < 6; ++slot) {
            const bool stored = std::find(c.storedSlots.begin(), c.storedSlots.end(), static_cast<int>(slot)) !=
                                c.storedSlots.end();
            // Exact equality is intended: the value has to be stored as it came. After a refused
            // value storedSlots is empty, so all six slots must still read -1.
            EXPECT_EQ(baseValues[slot]->load(), stored ? c.value : -1.0f) << "slot " << slot;
        }
    }
}

/// Called directly (the LFOs, the snap-back, the LFO panel), a value that is not finite reaches
/// no apply step and no resting value.
TEST_F(ConductorDispatchFixture, NonFiniteValuesAreRefusedByDirectCalls) {
    HalvorInstrument& graph = *conductor->instrument;
    lfos().isLFO1Enabled.store(true);
    // Aims an enabled LFO at cutoff, so a finite value would be stored. Without this the resting
    // value would stay unchanged for the wrong reason, and the test would prove nothing.
    graph.lfo1Dest1Param.store(BaseParameter::cutoff);
    startRecording();
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        graph.lfo1Dest1BaseValue.store(0.25f);
        events.clear();
        // The two operations are called one after the other because each has to refuse the value
        // by itself; here there is no observer in front of them to filter it.
        conductor->updateLFOBaseValues(*conductor->cutoffControl.param(), value);
        conductor->applyParameterChange(*conductor->cutoffControl.param(), value);
        // Catches NaN as well, because a stored NaN would not compare equal to 0.25.
        EXPECT_EQ(graph.lfo1Dest1BaseValue.load(), 0.25f) << value;
        EXPECT_TRUE(events.empty()) << value;
    }
}

/// Set through the tree, a value that is not finite does not stay published either: the
/// parameter is put back to the last value the observer took, and the tree's observers hear it
/// (the setter's own announcement of the refused value follows it).
TEST_F(ConductorDispatchFixture, NonFiniteValueThroughTheTreeRestoresThePublishedValue) {
    struct Case {
        ControlField control;
        // The finite value set first, which the parameter must be put back to after each refused
        // one.
        float kept;
        float readBack; // what the tree reads from the engine afterwards
    };
    // No sound set 37 can load here: the layer's sound reads 0.
    const Case cases[] = {{&C::cutoffControl, 0.42f, 0.42f},
                          {&C::layer2SoundControl, 37.0f, 0.0f},
                          {&C::volumeMasterControl, 0.0f, 0.0f}};
    std::vector<std::pair<std::uint64_t, float>> heard;
    // A second observer on the tree, next to the conductor's own. No probe is set in this test, so
    // the apply steps really run and the values read back come from the engine.
    const auto observerToken = conductor->parameterTree->tokenByAddingParameterObserver(
        [&heard](std::uint64_t address, float value) { heard.emplace_back(address, value); });
    for (const Case& c : cases) {
        InstrumentParameter& control = (*conductor).*c.control;
        const std::uint64_t address = control.param()->address();
        SCOPED_TRACE(control.identifier());
        // Accepted by the conductor's observer, which makes it the value to return to. The 0 used
        // for the master volume checks that zero is kept like any other value and not taken for
        // "nothing yet".
        control.param()->setValue(c.kept);
        for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()}) {
            heard.clear();
            control.param()->setValue(hostile);
            // May differ from the restored value: the layer 2 sound is put back to 37, yet the
            // engine reports 0 because no such sound is loaded.
            EXPECT_EQ(control.param()->value(), c.readBack) << hostile;
            // Searched for anywhere in the list, not at a fixed position, because the setter's
            // announcement of the refused value is heard as well. That entry cannot match by
            // accident, as neither NaN nor an infinity equals the kept value.
            EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_pair(address, c.kept)), heard.end()) << hostile;
        }
    }
    // The callback holds a reference to the local list, so it has to go before the list does.
    conductor->parameterTree->removeParameterObserver(observerToken);
}

/// A destination whose control is not published (crushMix) has no resting value to keep, even
/// when its parameter is handed to the operation directly.
TEST_F(ConductorDispatchFixture, UnpublishedDestinationKeepsNoRestingValue) {
    HalvorInstrument& graph = *conductor->instrument;
    lfos().isLFO1Enabled.store(true);
    // The LFO is on and its destination matches the parameter passed below, so the missing
    // publication is the one thing left that can prevent the store.
    graph.lfo1Dest1Param.store(BaseParameter::crushMix);
    graph.lfo1Dest1BaseValue.store(-1.0f);
    startRecording();
    // Called directly because the tree would not lead here for a control it does not publish.
    conductor->updateLFOBaseValues(*conductor->crushMixControl.param(), 0.25f);
    EXPECT_EQ(graph.lfo1Dest1BaseValue.load(), -1.0f);
    EXPECT_TRUE(events.empty());
}

/// As the LFOs call it, on a render thread: every destination with a control reaches its own
/// step, allocating and locking nothing, posting nothing, changing no resting value or published
/// value.
TEST_F(ConductorDispatchFixture, LFODestinationsOnARenderThread) {
    // Collected before the render section, so the loop there only walks a finished list. The
    // pointer refers to a control that the conductor owns.
    struct Target {
        InstrumentParameter* control;
        float published;
    };
    HalvorInstrument& graph = *conductor->instrument;
    lfos().isLFO1Enabled.store(true);
    graph.lfo1Dest1Param.store(BaseParameter::cutoff);
    // A dispatch that also kept resting values would overwrite this when cutoff is driven to 0.75.
    // An LFO's own movement must not shift the value it swings around.
    graph.lfo1Dest1BaseValue.store(0.125f);
    std::vector<Target> targets;
    for (const BaseParameter destination : HalvorInstrument::lfoDestinationList()) {
        // Null for a destination that has no control; those are left out, and the count below
        // fixes how many there may be.
        if (InstrumentParameter* control = conductor->control(destination)) {
            targets.push_back({control, control->param()->value()});
        }
    }
    // Every destination but empty, highPassRez and bandPassWidth has a control.
    ASSERT_EQ(targets.size(), static_cast<std::size_t>(HalvorInstrument::lfoDestinationCount - 3));

    // A fixed array, because the probe runs inside the guarded section, where growing a vector
    // would allocate and be reported against the dispatch.
    std::array<StepCall, HalvorInstrument::lfoDestinationCount> calls{};
    std::size_t callCount = 0;
    ConductorDispatchTestAccess::setProbe(*conductor, [&](BaseParameter parameter, ApplyStep step, float value) {
        // A call beyond the end is not stored but is still counted, so surplus calls show up in
        // the count check and do not write past the array.
        if (callCount < calls.size()) calls[callCount] = {parameter, step, value};
        ++callCount;
    });
    // Not startRecording, which would replace the probe above with one that appends to a vector.
    recordNotifications();
    kxtest::RenderGuard::expectClean();
    {
        // The object's lifetime marks the guarded section. It needs a name: an unnamed temporary
        // would be destroyed at the end of its own statement, before the loop runs.
        const kxtest::RenderThread rendering;
        // Nothing but the dispatch belongs in this scope. Expectations build strings when they
        // fail, so all checks wait until it has ended.
        for (const Target& target : targets) conductor->applyParameterChange(*target.control->param(), 0.75f);
    }
    const kxtest::RenderGuardFindings findings = kxtest::RenderGuard::take();
    EXPECT_TRUE(findings.clean()) << findings.report;

    // Makes the indexing below valid: the number of targets is three less than the size of the
    // array, so each counted call was also stored.
    ASSERT_EQ(callCount, targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string name(targets[i].control->baseParameter().key());
        // Call i belongs to target i, because the loop dispatched the targets in order and each
        // dispatch ran its step before returning.
        EXPECT_EQ(calls[i].parameter, targets[i].control->baseParameter()) << name;
        EXPECT_EQ(calls[i].value, 0.75f) << name;
        for (const ExpectedRow& row : expectedRows()) {
            // Finds the table row by the address of the control object, which is unique within one
            // conductor.
            if (&((*conductor).*row.control) == targets[i].control) {
                EXPECT_TRUE(calls[i].step == row.step) << name;
            }
        }
        // An LFO moves the sound but not the control: the published value must still be the one
        // read before the section, not 0.75.
        EXPECT_EQ(targets[i].control->param()->value(), targets[i].published) << name;
    }
    EXPECT_EQ(graph.lfo1Dest1BaseValue.load(), 0.125f);
    EXPECT_TRUE(events.empty());
}

} // namespace conductor_dispatch_test
