// The parameter dispatch: the tree's observer, the LFO base values and the table that takes a
// changed platform parameter to its control's apply step.
//
// Threads: the observer (and so postParameterChange and updateLFOBaseValues) runs on the thread
// that sets a published value: the main thread, the MIDI processing queue, a host's thread or a
// host's render thread. Off a render thread it posts synchronously; on one it makes real-time
// posts and leaves the steps of appliesOnMainQueue() to the main queue, in order, with their
// change notifications, except on host time: there the steps of appliesInPlaceOnHostTime() run
// in place, and while the host free-wheels the others do too, as offline work. The LFO evaluation and snap-back call applyParameterChange directly, on
// the render thread: it allocates, locks and throws nothing.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace conductor_dispatch {

using ApplyStep = void (Conductor::*)(BaseParameter, float);
using ControlField = InstrumentParameter Conductor::*;

/// The control compared at an address (null where none is) and its apply step (null where the
/// control has none).
struct Entry {
    // A pointer to member names the field without an object, so one constant table serves any
    // Conductor; applyParameterChange binds it with this->*. The null default marks a slot no
    // add() filled, and the lookups test for it before they dereference.
    ControlField control = nullptr;
    // Null on a filled slot means the parameter is recognised but has nothing to run. It is a
    // separate case from a null control, where no match can be made at all.
    ApplyStep step = nullptr;
};

using Table = std::array<Entry, BaseParameter::caseCount>;

// Fills the table by parameter number, so a lookup by address is a single index. Slots start out
// empty and the order of the add calls has no effect, except that a second add for the same
// parameter replaces the first. That shows up in the counts asserted below, since one slot fewer
// ends up filled.
constexpr Table makeTable() {
    Table table{};
    const auto add = [&table](BaseParameter parameter, ControlField control, ApplyStep step) {
        // The raw value is the index here and the parameter's address is the index in
        // applyParameterChange, so the two numberings must agree for the quick lookup to hit.
        // Because the table is a constant expression, a raw value outside 0 to caseCount - 1 stops
        // the build instead of writing out of bounds.
        table[static_cast<std::size_t>(parameter.rawValue())] = Entry{control, step};
    };
    using P = BaseParameter;
    using C = Conductor;

    // Volumes and layer modes
    add(P::mainVolume, &C::volumeMasterControl, &C::applyMainVolume);
    add(P::layer1Volume, &C::layer1VolumeControl, &C::applyLayer1Volume);
    add(P::layer2Volume, &C::layer2VolumeControl, &C::applyLayer2Volume);
    add(P::noiseVolume, &C::noiseVolumeControl, &C::applyNoiseVolume);
    add(P::layerMix, &C::layerMixControl, &C::applyLayerMix);
    add(P::layer1OscMode, &C::layer1OscModeControl, &C::applyLayer1OscMode);
    add(P::layer2OscMode, &C::layer2OscModeControl, &C::applyLayer2OscMode);
    add(P::layer1RetroMode, &C::layer1RetroModeControl, &C::applyLayer1RetroMode);
    // A null step still leaves the control in the table: applyParameterChange finds it, runs
    // nothing and returns false. A change set through the observer is still recorded and announced
    // by postParameterChange. filterEnable, stereoWiden and legatoEnable below are entered the
    // same way.
    add(P::layer2RetroMode, &C::layer2RetroModeControl, nullptr);
    // Filter (cutoff2 and resonance2 are never compared)
    add(P::cutoff, &C::cutoffControl, &C::applyCutoff);
    add(P::resonance, &C::rezControl, &C::applyResonance);
    add(P::layer1FilterType, &C::layer1FilterTypeControl,
        static_cast<ApplyStep>(&C::applyLayer1FilterType));
    add(P::filterEnable, &C::filterEnableControl, nullptr);
    add(P::filter303Enable, &C::filter303EnableControl, &C::applyFilter303Enable);
    add(P::filterCutoff, &C::filterCutoffControl, &C::applyFilterCutoff);
    add(P::filterRez, &C::filterRezControl, &C::applyFilterRez);
    add(P::filterTracking, &C::filterTrackingControl, &C::applyFilterTracking);
    // Crusher
    add(P::crushEnable, &C::crushEnableControl, &C::applyCrushEnable);
    add(P::crushMix, &C::crushMixControl, &C::applyCrushMix);
    add(P::crushAmount, &C::crushAmountControl, &C::applyCrushAmount);
    add(P::crushBitRate, &C::crushBitRateControl, &C::applyCrushBitRate);
    // Filter envelope
    add(P::filterAttack, &C::filterAttackControl, &C::applyFilterAttack);
    add(P::filterDecay, &C::filterDecayControl, &C::applyFilterDecay);
    add(P::filterSustain, &C::filterSustainControl, &C::applyFilterSustain);
    add(P::filterRelease, &C::filterReleaseControl, &C::applyFilterRelease);
    add(P::filterStrength, &C::filterStrengthControl, &C::applyFilterStrength);
    add(P::filterVelocity, &C::filterVelocityControl, &C::applyFilterVelocity);
    // Distortion
    add(P::distortionEnable, &C::distortionEnableControl, &C::applyDistortionEnable);
    add(P::distortionAmount, &C::distortionAmountControl, &C::applyDistortionAmount);
    add(P::distortionMix, &C::distortionMixControl, &C::applyDistortionMix);
    // Reverb
    add(P::verbEnable, &C::reverbEnableControl, &C::applyVerbEnable);
    add(P::verbSize, &C::reverbSizeControl, &C::applyVerbSize);
    add(P::verbLoCut, &C::reverbLoCutControl, &C::applyVerbLoCut);
    add(P::verbMix, &C::reverbMixControl, &C::applyVerbMix);
    add(P::stereoWiden, &C::stereoWidenEnableControl, nullptr);
    // Auto-pan
    add(P::autopanRate, &C::autopanRateControl, &C::applyAutopanRate);
    add(P::autopanDepth, &C::autopanDepthControl, &C::applyAutopanDepth);
    // Layer ranges and sounds
    add(P::layer1LowNote, &C::layer1LowNoteControl, &C::applyLayer1LowNote);
    add(P::layer1HighNote, &C::layer1HighNoteControl, &C::applyLayer1HighNote);
    add(P::layer2LowNote, &C::layer2LowNoteControl, &C::applyLayer2LowNote);
    add(P::layer2HighNote, &C::layer2HighNoteControl, &C::applyLayer2HighNote);
    add(P::layer1Sound, &C::layer1SoundControl, &C::applyLayer1Sound);
    add(P::layer2Sound, &C::layer2SoundControl, &C::applyLayer2Sound);
    // Pads and modulation wheel
    add(P::pad1Destination, &C::pad1DestinationControl, &C::applyPad1Destination);
    add(P::pad2Destination, &C::pad2DestinationControl, &C::applyPad2Destination);
    add(P::modwheelDestination, &C::modwheelDestinationControl, &C::applyModwheelDestination);
    // Tremolo and vibrato
    add(P::tremoloRate, &C::tremoloRateControl, &C::applyTremoloRate);
    add(P::tremoloDepth, &C::tremoloDepthControl, &C::applyTremoloDepth);
    add(P::voiceVibratoRate, &C::voiceVibratoRateControl, &C::applyVoiceVibratoRate);
    add(P::voiceVibratoDepth, &C::voiceVibratoDepthControl, &C::applyVoiceVibratoDepth);
    // Limiter and delay
    add(P::limiterAmount, &C::limiterControl, &C::applyLimiterAmount);
    add(P::delayEnable, &C::delayEnableControl, &C::applyDelayEnable);
    add(P::delayTime, &C::delayTimeControl, &C::applyDelayTime);
    add(P::delayFeedback, &C::delayFeedbackControl, &C::applyDelayFeedback);
    add(P::delayMix, &C::delayMixControl, &C::applyDelayMix);
    // Voice modes and envelopes
    add(P::monoEnable, &C::monoEnableControl, &C::applyMonoEnable);
    add(P::legatoEnable, &C::legatoEnableControl, nullptr);
    add(P::glideEnable, &C::glideEnableControl, &C::applyGlideEnable);
    add(P::glideTime, &C::glideTimeControl, &C::applyGlideTime);
    add(P::attack, &C::attackControl, &C::applyAttack);
    add(P::decay, &C::decayControl, &C::applyDecay);
    add(P::sustain, &C::sustainControl, &C::applySustain);
    add(P::release, &C::releaseControl, &C::applyRelease);
    add(P::attack2, &C::attack2Control, &C::applyAttack2);
    add(P::decay2, &C::decay2Control, &C::applyDecay2);
    add(P::sustain2, &C::sustain2Control, &C::applySustain2);
    add(P::release2, &C::release2Control, &C::applyRelease2);
    add(P::adsrLinkEnable, &C::adsrLinkEnableControl, &C::applyAdsrLinkEnable);
    add(P::adsrFilterLinkEnable, &C::adsrFilterLinkEnableControl, &C::applyAdsrFilterLinkEnable);
    add(P::filterLinkEnable, &C::filterLinkEnableControl, &C::applyFilterLinkEnable);
    // Oscillators and pitch
    add(P::layer1Waveform, &C::layer1OscWaveControl, &C::applyLayer1Waveform);
    add(P::layer2Waveform, &C::layer2OscWaveControl, &C::applyLayer2Waveform);
    add(P::layer1PWM, &C::layer1PWMControl, &C::applyLayer1PWM);
    add(P::layer2PWM, &C::layer2PWMControl, &C::applyLayer2PWM);
    add(P::layer1Semi, &C::layer1SemiControl, &C::applyLayer1Semi);
    add(P::layer2Semi, &C::layer2SemiControl, &C::applyLayer2Semi);
    add(P::layer1Detune, &C::layer1DetuneControl, &C::applyLayer1Detune);
    add(P::layer2Detune, &C::layer2DetuneControl, &C::applyLayer2Detune);
    add(P::layer1Pan, &C::layer1PanControl, &C::applyLayer1Pan);
    add(P::layer2Pan, &C::layer2PanControl, &C::applyLayer2Pan);
    add(P::tempoSyncEnable, &C::tempoSyncEnableControl, &C::applyTempoSyncEnable);
    // Chorus and flanger
    add(P::chorusEnable, &C::chorusEnableControl, &C::applyChorusEnable);
    add(P::chorusRate, &C::chorusRateControl, &C::applyChorusRate);
    add(P::chorusDepth, &C::chorusDepthControl, &C::applyChorusDepth);
    add(P::chorusMix, &C::chorusMixControl, &C::applyChorusMix);
    add(P::flangerEnable, &C::flangerEnableControl, &C::applyFlangerEnable);
    add(P::flangerRate, &C::flangerRateControl, &C::applyFlangerRate);
    add(P::flangerDepth, &C::flangerDepthControl, &C::applyFlangerDepth);
    // Ring modulator and unison
    add(P::ringModEnable, &C::ringModEnableControl, &C::applyRingModEnable);
    add(P::ringModDepth, &C::ringModDepthControl, &C::applyRingModDepth);
    add(P::ringModMix, &C::ringModMixControl, &C::applyRingModMix);
    add(P::unisonEnable, &C::unisonEnableControl, &C::applyUnisonEnable);
    add(P::unisonDetune, &C::unisonDetuneControl, &C::applyUnisonDetune);
    add(P::unisonStereo, &C::unisonStereoControl, &C::applyUnisonStereo);
    add(P::unisonType, &C::unisonTypeControl, &C::applyUnisonType);
    // Arpeggiator
    add(P::arpEnable, &C::arpEnableControl, &C::applyArpEnable);
    add(P::arpType, &C::arpTypeControl, &C::applyArpType);
    add(P::arpInterval, &C::arpIntervalControl, &C::applyArpInterval);
    add(P::arpOctave, &C::arpOctaveControl, &C::applyArpOctave);
    // Pitch drop
    add(P::fmModeEnable, &C::fmModeEnableControl, &C::applyFmModeEnable);
    add(P::fmDropTime, &C::fmDropTimeControl, &C::applyFmDropTime);
    add(P::fmPitch, &C::fmPitchControl, &C::applyFmPitch);
    add(P::fmDestination, &C::fmDestinationControl, &C::applyFmDestination);
    // Phaser
    add(P::phaserEnable, &C::phaserEnableControl, &C::applyPhaserEnable);
    add(P::phaserSpeed, &C::phaserSpeedControl, &C::applyPhaserSpeed);
    add(P::phaserFeedback, &C::phaserFeedbackControl, &C::applyPhaserFeedback);
    add(P::phaserNotch, &C::phaserNotchControl, &C::applyPhaserNotch);
    // Sequencer and steps
    add(P::seqEnable, &C::seqEnableControl, &C::applySeqEnable);
    add(P::seqDivision, &C::seqDivisionControl, &C::applySeqDivision);
    add(P::seqGate, &C::seqGateControl, &C::applySeqGate);
    add(P::seqTotalSteps, &C::seqTotalStepsControl, &C::applySeqTotalSteps);
    add(P::seqDestination, &C::seqDestinationControl, &C::applySeqDestination);
    // The order matters: element i must be the control of step i + 1, because the loop below pairs
    // it with the parameter i places after seqStep1Offset. Swapping two entries would still
    // compile and keep the asserted counts.
    const std::array<ControlField, 16> stepOffsets{
        &C::seqStep1OffsetControl,  &C::seqStep2OffsetControl,  &C::seqStep3OffsetControl,
        &C::seqStep4OffsetControl,  &C::seqStep5OffsetControl,  &C::seqStep6OffsetControl,
        &C::seqStep7OffsetControl,  &C::seqStep8OffsetControl,  &C::seqStep9OffsetControl,
        &C::seqStep10OffsetControl, &C::seqStep11OffsetControl, &C::seqStep12OffsetControl,
        &C::seqStep13OffsetControl, &C::seqStep14OffsetControl, &C::seqStep15OffsetControl,
        &C::seqStep16OffsetControl};
    const std::array<ControlField, 16> stepToggles{
        &C::seqStep1ToggleControl,  &C::seqStep2ToggleControl,  &C::seqStep3ToggleControl,
        &C::seqStep4ToggleControl,  &C::seqStep5ToggleControl,  &C::seqStep6ToggleControl,
        &C::seqStep7ToggleControl,  &C::seqStep8ToggleControl,  &C::seqStep9ToggleControl,
        &C::seqStep10ToggleControl, &C::seqStep11ToggleControl, &C::seqStep12ToggleControl,
        &C::seqStep13ToggleControl, &C::seqStep14ToggleControl, &C::seqStep15ToggleControl,
        &C::seqStep16ToggleControl};
    // Relies on the sixteen offset parameters having consecutive values, and the sixteen toggles
    // likewise. With step = 3 the first add pairs seqStep1Offset + 3 with stepOffsets[3], the
    // control of step 4. All sixteen share one apply step, which can tell them apart by the
    // BaseParameter it is passed.
    for (int step = 0; step < 16; ++step) {
        add(static_cast<P::Value>(P::seqStep1Offset + step), stepOffsets[static_cast<std::size_t>(step)],
            &C::applySeqStepOffset);
        add(static_cast<P::Value>(P::seqStep1Toggle + step), stepToggles[static_cast<std::size_t>(step)],
            &C::applySeqStepToggle);
    }
    // LFOs
    add(P::lfo1Enable, &C::lfo1EnableControl, &C::applyLFOEnable);
    add(P::lfo2Enable, &C::lfo2EnableControl, &C::applyLFOEnable);
    add(P::lfo3Enable, &C::lfo3EnableControl, &C::applyLFOEnable);
    // The three LFOs share one apply step per setting. The step receives the matched control's own
    // parameter as its first argument, so applyLFORate can tell lfo2Rate from lfo1Rate without a
    // function for each LFO.
    add(P::lfo1Rate, &C::lfo1RateControl, &C::applyLFORate);
    add(P::lfo2Rate, &C::lfo2RateControl, &C::applyLFORate);
    add(P::lfo3Rate, &C::lfo3RateControl, &C::applyLFORate);
    add(P::lfo1Amount, &C::lfo1AmountControl, &C::applyLFOAmount);
    add(P::lfo2Amount, &C::lfo2AmountControl, &C::applyLFOAmount);
    add(P::lfo3Amount, &C::lfo3AmountControl, &C::applyLFOAmount);
    add(P::lfo1Waveform, &C::lfo1WaveControl, &C::applyLFOWaveform);
    add(P::lfo2Waveform, &C::lfo2WaveControl, &C::applyLFOWaveform);
    add(P::lfo3Waveform, &C::lfo3WaveControl, &C::applyLFOWaveform);
    // Six parameters, two destinations for each of three LFOs, go to the same step. These are the
    // routes for a base value set as a parameter itself; updateLFOBaseValues writes the
    // instrument's base values directly when a destination's own control moves.
    add(P::lfo1Dest1BaseValue, &C::lfo1Dest1BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo1Dest2BaseValue, &C::lfo1Dest2BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo2Dest1BaseValue, &C::lfo2Dest1BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo2Dest2BaseValue, &C::lfo2Dest2BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo3Dest1BaseValue, &C::lfo3Dest1BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo3Dest2BaseValue, &C::lfo3Dest2BaseValueControl, &C::applyLFODestBaseValue);
    add(P::lfo1Dest1Param, &C::lfo1Dest1ParamControl, &C::applyLFODestParam);
    add(P::lfo1Dest2Param, &C::lfo1Dest2ParamControl, &C::applyLFODestParam);
    add(P::lfo2Dest1Param, &C::lfo2Dest1ParamControl, &C::applyLFODestParam);
    add(P::lfo2Dest2Param, &C::lfo2Dest2ParamControl, &C::applyLFODestParam);
    add(P::lfo3Dest1Param, &C::lfo3Dest1ParamControl, &C::applyLFODestParam);
    add(P::lfo3Dest2Param, &C::lfo3Dest2ParamControl, &C::applyLFODestParam);
    add(P::lfo1Mode, &C::lfo1ModeControl, &C::applyLFOMode);
    add(P::lfo2Mode, &C::lfo2ModeControl, &C::applyLFOMode);
    add(P::lfo3Mode, &C::lfo3ModeControl, &C::applyLFOMode);
    add(P::lfo1HzEnable, &C::lfo1HzEnableControl, &C::applyLFOHzEnable);
    add(P::lfo2HzEnable, &C::lfo2HzEnableControl, &C::applyLFOHzEnable);
    add(P::lfo3HzEnable, &C::lfo3HzEnableControl, &C::applyLFOHzEnable);
    add(P::lfoSnapbackEnable, &C::lfoSnapbackEnableControl, &C::applyLFOSnapbackEnable);
    add(P::lfo2SnapbackEnable, &C::lfo2SnapbackEnableControl, &C::applyLFOSnapbackEnable);
    add(P::lfo3SnapbackEnable, &C::lfo3SnapbackEnableControl, &C::applyLFOSnapbackEnable);
    // Bends
    add(P::globalBend, &C::globalBendTuningControl, &C::applyGlobalBend);
    add(P::layer1Bend, &C::layer1BendTuningControl, &C::applyLayer1Bend);
    add(P::layer2Bend, &C::layer2BendTuningControl, &C::applyLayer2Bend);
    return table;
}

// Counts the filled slots, or with withStep the slots that also have something to run. It exists
// for the assertions below, so that a lost or overwritten entry breaks the build instead of
// leaving a control silently without effect.
constexpr int countEntries(const Table& table, bool withStep) {
    int count = 0;
    for (const Entry& entry : table) count += (withStep ? entry.step != nullptr : entry.control != nullptr) ? 1 : 0;
    return count;
}

/// Built at compile time: nothing to initialise when the render thread first calls.
constexpr Table table = makeTable();

// Every control but cutoff2 and rez2 is compared; all but the four of them without an apply
// step run one.
static_assert(countEntries(table, false) == 180);
// The difference of 4 from the count above is layer2RetroMode, filterEnable, stereoWiden and
// legatoEnable, the entries added with a null step. Adding a control means raising the first
// number, and this one too if the control has a step.
static_assert(countEntries(table, true) == 176);

} // namespace conductor_dispatch

namespace cdispatch = conductor_dispatch;

namespace conductor_dispatch {

/// Tree observers the calling thread is inside.
thread_local int treeObserverDepth = 0;

// Counts up for as long as it lives and down on every way out, early returns included. It is a
// depth and not a flag because an apply step that sets another parameter can enter the observer
// again: the depth goes 1, 2, 1, and the inner exit must not report the outer observer as
// finished. A copy would count down without having counted up, so copying is deleted.
struct TreeObserverScope {
    TreeObserverScope() noexcept { ++treeObserverDepth; }
    ~TreeObserverScope() { --treeObserverDepth; }
    TreeObserverScope(const TreeObserverScope&) = delete;
    TreeObserverScope& operator=(const TreeObserverScope&) = delete;
};

} // namespace conductor_dispatch

// The depth is thread-local, so the answer concerns the calling thread alone; an observer running
// on another thread does not make this true. While a value that is not finite is being put back it
// is not yet raised by that call, as the scope opens later.
bool Conductor::isInTreeObserver() noexcept { return cdispatch::treeObserverDepth > 0; }

// Takes a published value through fixed stages: refuse or record it, move the LFO resting values,
// then either hand the apply step to the main queue or run it here, and last announce the change.
// The LFO evaluation skips all of this by calling applyParameterChange itself, so modulated values
// do not overwrite the accepted value or the resting values.
void Conductor::parameterObserver(platform::Parameter& parameter, float value) {
    // A value that is not finite is refused whole: the sound, the LFO resting values and the
    // panels keep the previous one, and the parameter is put back to it (its observers hear that).
    const std::uint64_t address = parameter.address();
    if (!std::isfinite(value)) {
        // An address past the end has no remembered value to go back to. The refused value goes no
        // further in either case.
        if (address < acceptedValues_.size())
            parameter.setValueFromUnit(acceptedValues_[address].load(std::memory_order_relaxed));
        return;
    }
    // Stays 0 for an address outside the accepted values, which has no counter of its own.
    std::uint32_t change = 0;
    if (address < acceptedValues_.size()) {
        // Remembered before anything is applied, so a later refused value has this one to return
        // to. fetch_add yields the old count, hence the + 1: a counter at 4 makes this change
        // number 5. That number goes with a queued job or is noted as applied in place, so both
        // routes count changes on one scale.
        acceptedValues_[address].store(value, std::memory_order_relaxed);
        change = acceptedChanges_[address].fetch_add(1, std::memory_order_relaxed) + 1;
    }
    const cdispatch::TreeObserverScope inObserver;
    // Comes before the choice of thread on purpose. Even when the apply step is left to the main
    // queue, an LFO on this control swings around the new value at once.
    updateLFOBaseValues(parameter, value);
    bool offlineWork = false;
    if (platform::isRenderThread()) {
        const auto control = BaseParameter::fromAddress(address);
        // Off host time, each step of appliesOnMainQueue() is queued. On host time a step that may
        // run in place falls through to the code below; the others are queued, unless the host
        // renders offline. An address that names no parameter also falls through.
        if (control && appliesOnMainQueue(*control) && !(followsHostTime() && appliesInPlaceOnHostTime(*control))) {
            // A free-wheeling host waits for its block: the step (a layer sound's files) runs here.
            offlineWork = followsHostTime() && isAUv3RenderingOffline.load();
            if (!offlineWork) {
                // The job carries the value itself, so the queue need not read a parameter that
                // may have moved on. The return skips the in-place mark, the apply and the
                // notification below; the notification is left to the main queue along with the
                // step.
                pushRealtimeJob(
                    {.kind = RealtimeJob::Kind::applyParameter, .address = address, .value = value, .change = change});
                return;
            }
        }
    }
    // Notes that this change number was applied without the queue. While a stored job is being run
    // the mark is left alone, so a step coming from the queue is not taken for one applied in
    // place.
    if (address < changesAppliedInPlace_.size() && !runningStoredJob_)
        changesAppliedInPlace_[address].store(change, std::memory_order_relaxed);
    {
        // The optional lets the scope be opened for offline work alone while still covering the
        // call below. The surrounding braces close it before the notification is posted.
        std::optional<platform::OfflineWorkScope> notRealTime;
        if (offlineWork) notRealTime.emplace();
        // The result is ignored: the change is announced below even when the control has no step
        // or the same value was already in force.
        applyParameterChange(parameter, value);
    }
    if (const auto baseParameter = BaseParameter::fromAddress(parameter.address())) {
        postParameterChange(*baseParameter, value);
    }
}

// Compares the changed parameter with the two destinations of each enabled LFO and stores the
// value as the resting value wherever they match. A disabled LFO's resting values are left as they
// are.
void Conductor::updateLFOBaseValues(const platform::Parameter& parameter, float value) {
    if (!std::isfinite(value)) return;
    // Holds references, so the loop reads and writes the instrument's live atomics and the array
    // copies no values. Both destinations of an LFO refer to the same enabled flag.
    struct Destination {
        const std::atomic<bool>& enabled;
        const std::atomic<BaseParameter>& parameter;
        std::atomic<float>& baseValue;
    };
    HalvorInstrument& graph = *instrument;
    const LFOData& lfos = *graph.lfoData;
    const std::array<Destination, 6> destinations{{
        {lfos.isLFO1Enabled, graph.lfo1Dest1Param, graph.lfo1Dest1BaseValue},
        {lfos.isLFO1Enabled, graph.lfo1Dest2Param, graph.lfo1Dest2BaseValue},
        {lfos.isLFO2Enabled, graph.lfo2Dest1Param, graph.lfo2Dest1BaseValue},
        {lfos.isLFO2Enabled, graph.lfo2Dest2Param, graph.lfo2Dest2BaseValue},
        {lfos.isLFO3Enabled, graph.lfo3Dest1Param, graph.lfo3Dest1BaseValue},
        {lfos.isLFO3Enabled, graph.lfo3Dest2Param, graph.lfo3Dest2BaseValue},
    }};
    for (const Destination& destination : destinations) {
        if (!destination.enabled.load(std::memory_order_relaxed)) continue;
        // Only a published control counts as a destination's control.
        const InstrumentParameter* target = publishedControl(destination.parameter.load(std::memory_order_relaxed));
        if (target == nullptr) continue;
        // There is no break after a match, because several destinations may point at one control.
        // With cutoff as LFO 1's first and LFO 3's second destination, both resting values are
        // stored and two notifications go out.
        if (target->identifier() != parameter.identifier()) continue;
        destination.baseValue.store(value, std::memory_order_relaxed);
        if (const auto targetParameter = BaseParameter::fromAddress(target->param()->address())) {
            if (platform::isRenderThread()) {
                LocalNotificationCenter::shared().postRealtime({.name = AppNotification::lfoValueChanged,
                                                                .object = &instrument->uid,
                                                                .normalized = value,
                                                                .param = *targetParameter});
                // Moves on to the next destination; returning here would leave later ones with the
                // old resting value.
                continue;
            }
            LocalNotificationCenter::shared().center->post(
                AppNotification::lfoValueChanged, &instrument->uid,
                {{AppUserInfoKey::normalized, value}, {AppUserInfoKey::param, *targetParameter}});
        }
    }
}

// Finds the control for the parameter and runs its apply step, unless that would repeat what is
// already in force. True means the step ran or was handed to the probe; false covers a value that
// is not finite, no match, no step and a skipped repeat.
bool Conductor::applyParameterChange(const platform::Parameter& parameter, float value) {
    if (!std::isfinite(value)) return false;
    const std::string& identifier = parameter.identifier();
    const cdispatch::Entry* matched = nullptr;
    // The parameter's address leads to its control; the identifier decides. A parameter whose
    // address names another control (or none) is looked for by identifier among all of them.
    if (parameter.address() < cdispatch::table.size()) {
        const cdispatch::Entry& entry = cdispatch::table[parameter.address()];
        if (entry.control != nullptr && (this->*entry.control).identifier() == identifier) matched = &entry;
    }
    if (matched == nullptr) {
        // Reached when the address did not settle the match. It compares identifiers slot by slot,
        // passing over empty slots, and the first equal one wins.
        for (const cdispatch::Entry& entry : cdispatch::table) {
            if (entry.control != nullptr && (this->*entry.control).identifier() == identifier) {
                matched = &entry;
                break;
            }
        }
    }
    if (matched == nullptr || matched->step == nullptr) return false;
    // The owner comes from the matched control, not from the parameter passed in, whose address
    // may name something else. It selects the record of the last applied value and tells a shared
    // step which control it serves.
    const BaseParameter owner = (this->*matched->control).baseParameter();
    // A probe takes the place of the step: it is told what would run, and neither the applied
    // value nor the generation changes.
    if (applyStepProbe_) {
        applyStepProbe_(owner, matched->step, value);
        return true;
    }
    constexpr auto r = std::memory_order_relaxed;
    AppliedValue& applied = appliedValues_[static_cast<std::size_t>(owner.rawValue())];
    // Tempo is part of the comparison, so the same value is applied again after a tempo change,
    // for instance from 120 to 90. The bit pattern lets a double be kept in a 64-bit integer and
    // compared exactly.
    const std::uint64_t tempo = std::bit_cast<std::uint64_t>(instrument->seq->tempo());
    // Kept to 31 bits so that it fits between the float's 32 bits and the marker in bit 63.
    // Generation 5 with value 1.0 packs to 0x80000005 followed by 3F800000. The marker keeps a
    // record of all zeros from matching value 0 at generation 0.
    const std::uint64_t generation = applyGeneration_.load(r) & 0x7FFF'FFFFu;
    const std::uint64_t bits = std::bit_cast<std::uint32_t>(value);
    // The steps that read files or stop notes run for every value.
    if (applied.value.load(r) == (1ull << 63 | generation << 32 | bits) && applied.tempo.load(r) == tempo &&
        !appliesOnMainQueue(owner))
        return false;
    (this->*matched->step)(owner, value);
    // Any step that runs advances the generation, so a repeat is skipped only if no other step has
    // run since. If cutoff is stored with generation 6, an equal cutoff is skipped while the count
    // is 6; once resonance has made it 7, cutoff is applied again. Advancing after the step also
    // covers steps that apply further parameters themselves: the outer record takes the latest
    // number.
    const std::uint64_t after = (applyGeneration_.fetch_add(1, r) + 1) & 0x7FFF'FFFFu;
    applied.value.store(1ull << 63 | after << 32 | bits, r);
    // This is the tempo read before the step ran. If the step itself changes the tempo, the next
    // equal value does not match and is applied once more.
    applied.tempo.store(tempo, r);
    return true;
}

// The parameter's key is the notification's name, so a listener can follow a single control. The
// instrument's uid goes along as the object, telling one instrument's changes from another's.
void Conductor::postParameterChange(BaseParameter parameter, float value) {
    if (platform::isRenderThread()) {
        LocalNotificationCenter::shared().postRealtime(
            {.name = parameter.key(), .object = &instrument->uid, .normalized = value, .param = parameter});
        return;
    }
    // Builds a string and a user-info map, which can allocate, and runs the listeners before
    // returning. The render thread therefore leaves through the branch above.
    LocalNotificationCenter::shared().center->post(
        std::string(parameter.key()), &instrument->uid,
        {{AppUserInfoKey::normalized, value}, {AppUserInfoKey::param, parameter}});
}
