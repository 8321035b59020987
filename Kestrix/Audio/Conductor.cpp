/*
 * Builds the conductor in two stages and then drives everything in it that moves with time. The
 * constructor fills the address tables and the tree, and finishConstruction, which needs an owning
 * shared_ptr, installs the tree's callbacks, sends the defaults through them and queues the
 * delayed start-up steps. After that one tick, fireLFOTimer, moves the LFOs and, while the
 * transport stands, the internal beat that plays the sequencer. The plug-in's tick comes from a
 * main-queue timer until followHostTime hands it to advanceHostTime, which counts rendered frames
 * instead. The atomics for transport, new note and beat position link these steps with the note
 * and render threads.
 */
#include "Kestrix/Audio/Conductor.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/Tunings.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/PresetCount.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

/// The tick's fixed LFO step and beat increment per beat-per-minute (0.0125 s / 60).
constexpr double kTickStep = 0.0125;
// At 120 beats per minute one tick adds 120 × 0.00020833 = 0.025 beat, and 80 ticks a second make
// the expected 2 beats. It has to change together with kTickStep and lfoTimerInterval, or the
// internal tempo drifts from the sequencer's.
constexpr double kBeatsPerTickPerBPM = 0.00010416666666666667 * 2;
constexpr std::uint32_t kTickFrames = 256;

} // namespace

// Does only what needs no shared ownership: weak_from_this() is still empty here, so callbacks and
// delayed blocks wait for finishConstruction. Members are initialized in the order the class
// declares them, whatever the order of this list.
Conductor::Conductor(ConductorVariant madeAs)
    : variant(madeAs),
      uid(platform::makeUUID()),
      instrument(std::make_unique<HalvorInstrument>()),
      midi(TWManager::midi()),
      audioQueue(platform::DispatchQueue::makeSerial("audioQueue")),
      parameterTree(platform::ParameterTree::createTree({})),
      presetsList(PresetCount::shared()),
      oldSeq(std::make_shared<PirrowSequencer>()),
      presetLoadedTime(platform::Clock::now()),
      midiProcessingQueue(platform::DispatchQueue::makeSerial("com.zindlesynth.midiProcessingQueue")) {
    deboogPrint("inited conductor " + uid);
    // The plug-in's host waits for its instance: its sounds load off the host's thread.
    // While the host free-wheels its next block waits for the load anyway: it runs at once.
    if (variant == ConductorVariant::plugIn)
        instrument->core->deferSoundLoads([this] { return isAUv3RenderingOffline.load(); });

    // The order here is the order of the tree's children. Fifteen controls are left out and so
    // have no tree parameter: the retro modes, cutoff2 and rez2, crush mix, the four phaser
    // controls, stereo widen, legato, glide enable, filter link, filter enable and filter 303. The
    // array holds exactly 167 entries; one entry too few would leave a null pointer that the loops
    // below dereference.
    allParameterControls_ = {
        &volumeMasterControl, &limiterControl, &layerMixControl, &cutoffControl, &rezControl,
        &layer1FilterTypeControl, &reverbEnableControl, &reverbSizeControl, &reverbLoCutControl, &reverbMixControl,
        &tempoSyncEnableControl, &autopanRateControl, &autopanDepthControl, &delayEnableControl, &delayTimeControl,
        &delayFeedbackControl, &delayMixControl, &monoEnableControl, &glideTimeControl, &layer1VolumeControl,
        &layer2VolumeControl, &layer1OscModeControl, &layer2OscModeControl, &noiseVolumeControl, &arpEnableControl,
        &arpTypeControl, &arpOctaveControl, &arpIntervalControl, &seqEnableControl, &seqGateControl,
        &seqDivisionControl, &seqTotalStepsControl, &seqDestinationControl, &attackControl, &decayControl,
        &sustainControl, &releaseControl, &adsrLinkEnableControl, &adsrFilterLinkEnableControl, &attack2Control,
        &decay2Control, &sustain2Control, &release2Control, &chorusEnableControl, &chorusRateControl,
        &chorusDepthControl, &chorusMixControl, &flangerEnableControl, &flangerRateControl, &flangerDepthControl,
        &unisonEnableControl, &unisonDetuneControl, &unisonStereoControl, &unisonTypeControl, &ringModEnableControl,
        &ringModDepthControl, &ringModMixControl, &fmDropTimeControl, &fmPitchControl, &fmModeEnableControl,
        &fmDestinationControl, &filterCutoffControl, &filterRezControl, &filterTrackingControl, &filterAttackControl,
        &filterDecayControl, &filterSustainControl, &filterReleaseControl, &filterStrengthControl,
        &filterVelocityControl, &layer1SemiControl, &layer2SemiControl, &layer1DetuneControl, &layer2DetuneControl,
        &layer1PanControl, &layer2PanControl, &layer1PWMControl, &layer2PWMControl, &layer1OscWaveControl,
        &layer2OscWaveControl, &layer1LowNoteControl, &layer1HighNoteControl, &layer2LowNoteControl,
        &layer2HighNoteControl, &tremoloRateControl, &tremoloDepthControl, &voiceVibratoDepthControl,
        &voiceVibratoRateControl, &crushEnableControl, &crushAmountControl, &crushBitRateControl,
        &distortionEnableControl, &distortionAmountControl, &distortionMixControl, &layer1SoundControl,
        &layer2SoundControl, &pad1DestinationControl, &pad2DestinationControl, &seqStep1OffsetControl,
        &seqStep2OffsetControl, &seqStep3OffsetControl, &seqStep4OffsetControl, &seqStep5OffsetControl,
        &seqStep6OffsetControl, &seqStep7OffsetControl, &seqStep8OffsetControl, &seqStep9OffsetControl,
        &seqStep10OffsetControl, &seqStep11OffsetControl, &seqStep12OffsetControl, &seqStep13OffsetControl,
        &seqStep14OffsetControl, &seqStep15OffsetControl, &seqStep16OffsetControl, &seqStep1ToggleControl,
        &seqStep2ToggleControl, &seqStep3ToggleControl, &seqStep4ToggleControl, &seqStep5ToggleControl,
        &seqStep6ToggleControl, &seqStep7ToggleControl, &seqStep8ToggleControl, &seqStep9ToggleControl,
        &seqStep10ToggleControl, &seqStep11ToggleControl, &seqStep12ToggleControl, &seqStep13ToggleControl,
        &seqStep14ToggleControl, &seqStep15ToggleControl, &seqStep16ToggleControl, &modwheelDestinationControl,
        &lfo1Dest1ParamControl, &lfo1Dest1BaseValueControl, &lfo1Dest2ParamControl, &lfo1Dest2BaseValueControl,
        &lfo1RateControl, &lfo1AmountControl, &lfo1WaveControl, &lfo2Dest1ParamControl, &lfo2Dest1BaseValueControl,
        &lfo2Dest2ParamControl, &lfo2Dest2BaseValueControl, &lfo2RateControl, &lfo2AmountControl, &lfo2WaveControl,
        &lfo3Dest1ParamControl, &lfo3Dest1BaseValueControl, &lfo3Dest2ParamControl, &lfo3Dest2BaseValueControl,
        &lfo3RateControl, &lfo3AmountControl, &lfo3WaveControl, &lfo1ModeControl, &lfo2ModeControl, &lfo3ModeControl,
        &globalBendTuningControl, &layer1BendTuningControl, &layer2BendTuningControl, &lfoSnapbackEnableControl,
        &lfo2SnapbackEnableControl, &lfo3SnapbackEnableControl, &lfo1HzEnableControl, &lfo2HzEnableControl,
        &lfo3HzEnableControl, &lfo1EnableControl, &lfo2EnableControl, &lfo3EnableControl
    };
    // A local list that serves to fill controlByAddress_. A control added to the class must be
    // added here too, with the array size raised, or control() answers null for its address.
    const std::array<InstrumentParameter*, 182> everyControl{
        &volumeMasterControl, &voiceVibratoRateControl, &voiceVibratoDepthControl, &tremoloRateControl,
        &tremoloDepthControl, &layer1VolumeControl, &noiseVolumeControl, &layer1OscModeControl,
        &layer1OscWaveControl, &layer1RetroModeControl, &layer2VolumeControl, &layer2OscModeControl,
        &layer2OscWaveControl, &layer2RetroModeControl, &modwheelDestinationControl, &lfoSnapbackEnableControl,
        &lfo2SnapbackEnableControl, &lfo3SnapbackEnableControl, &layer1LowNoteControl, &layer1HighNoteControl,
        &layer2LowNoteControl, &layer2HighNoteControl, &lfo1EnableControl, &lfo1RateControl, &lfo1AmountControl,
        &lfo1WaveControl, &lfo2EnableControl, &lfo2RateControl, &lfo2AmountControl, &lfo2WaveControl,
        &lfo3EnableControl, &lfo3RateControl, &lfo3AmountControl, &lfo3WaveControl, &cutoffControl, &rezControl,
        &cutoff2Control, &rez2Control, &layer1FilterTypeControl, &crushEnableControl, &crushMixControl,
        &crushAmountControl, &crushBitRateControl, &distortionEnableControl, &distortionAmountControl,
        &distortionMixControl, &layer1SoundControl, &layer2SoundControl, &pad1DestinationControl,
        &pad2DestinationControl, &reverbEnableControl, &reverbSizeControl, &reverbLoCutControl, &reverbMixControl,
        &limiterControl, &autopanRateControl, &autopanDepthControl, &delayEnableControl, &delayMixControl,
        &delayTimeControl, &delayFeedbackControl, &phaserEnableControl, &phaserSpeedControl, &phaserFeedbackControl,
        &phaserNotchControl, &stereoWidenEnableControl, &ringModEnableControl, &ringModDepthControl,
        &ringModMixControl, &unisonEnableControl, &unisonDetuneControl, &unisonStereoControl, &unisonTypeControl,
        &arpEnableControl, &arpTypeControl, &arpIntervalControl, &arpOctaveControl, &fmModeEnableControl,
        &fmDropTimeControl, &fmPitchControl, &fmDestinationControl, &legatoEnableControl, &glideEnableControl,
        &monoEnableControl, &glideTimeControl, &adsrLinkEnableControl, &adsrFilterLinkEnableControl,
        &filterLinkEnableControl, &tempoSyncEnableControl, &attackControl, &decayControl, &sustainControl,
        &releaseControl, &attack2Control, &decay2Control, &sustain2Control, &release2Control, &layer1SemiControl,
        &layer1DetuneControl, &layer1PanControl, &layer1PWMControl, &layerMixControl, &layer2SemiControl,
        &layer2DetuneControl, &layer2PanControl, &layer2PWMControl, &chorusEnableControl, &chorusRateControl,
        &chorusDepthControl, &chorusMixControl, &flangerEnableControl, &flangerRateControl, &flangerDepthControl,
        &filterEnableControl, &filter303EnableControl, &filterCutoffControl, &filterRezControl,
        &filterTrackingControl, &filterAttackControl, &filterDecayControl, &filterSustainControl,
        &filterReleaseControl, &filterStrengthControl, &filterVelocityControl, &seqEnableControl,
        &seqDivisionControl, &seqGateControl, &seqTotalStepsControl, &seqDestinationControl, &seqStep1OffsetControl,
        &seqStep2OffsetControl, &seqStep3OffsetControl, &seqStep4OffsetControl, &seqStep5OffsetControl,
        &seqStep6OffsetControl, &seqStep7OffsetControl, &seqStep8OffsetControl, &seqStep9OffsetControl,
        &seqStep10OffsetControl, &seqStep11OffsetControl, &seqStep12OffsetControl, &seqStep13OffsetControl,
        &seqStep14OffsetControl, &seqStep15OffsetControl, &seqStep16OffsetControl, &seqStep1ToggleControl,
        &seqStep2ToggleControl, &seqStep3ToggleControl, &seqStep4ToggleControl, &seqStep5ToggleControl,
        &seqStep6ToggleControl, &seqStep7ToggleControl, &seqStep8ToggleControl, &seqStep9ToggleControl,
        &seqStep10ToggleControl, &seqStep11ToggleControl, &seqStep12ToggleControl, &seqStep13ToggleControl,
        &seqStep14ToggleControl, &seqStep15ToggleControl, &seqStep16ToggleControl, &lfo1Dest1BaseValueControl,
        &lfo1Dest1ParamControl, &lfo1Dest2BaseValueControl, &lfo1Dest2ParamControl, &lfo2Dest1BaseValueControl,
        &lfo2Dest1ParamControl, &lfo2Dest2BaseValueControl, &lfo2Dest2ParamControl, &lfo3Dest1BaseValueControl,
        &lfo3Dest1ParamControl, &lfo3Dest2BaseValueControl, &lfo3Dest2ParamControl, &lfo1ModeControl,
        &lfo2ModeControl, &lfo3ModeControl, &lfo1HzEnableControl, &lfo2HzEnableControl, &lfo3HzEnableControl,
        &globalBendTuningControl, &layer1BendTuningControl, &layer2BendTuningControl
    };
    // Six of the 188 addresses have no control and keep the null set by the array's initializer:
    // highPassRez, bandPassWidth, freeFormHertz, syncEnable, layer2FilterType and empty.
    for (InstrumentParameter* control : everyControl) controlByAddress_[control->baseParameter().rawValue()] = control;
    // The second table is a subset of the first: phaserEnable, at address 61, has an entry in
    // controlByAddress_ but stays null here, so callers can tell a control from a published
    // control.
    for (InstrumentParameter* control : allParameterControls_) {
        publishedControlByAddress_[control->baseParameter().rawValue()] = control;
    }

    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    children.reserve(allParameterControls_.size());
    for (InstrumentParameter* control : allParameterControls_) {
        // This is the same uid that postTransportState posts as its notification object.
        control->setInstrumentID(instrument->uid);
        children.push_back(control->param());
    }
    // Replaces the empty tree made in the initializer list. It must happen before
    // finishConstruction, since callbacks installed on the earlier tree would be dropped with it.
    parameterTree = tw::treeWithChildren(std::move(children));
}

// When this runs the last shared_ptr is gone, so the blocks that captured a weak pointer fail to
// lock and do nothing. What remains is to stop the sources that would go on firing or that hold a
// plain address.
Conductor::~Conductor() {
    // The clock's blocks hold this conductor by address: the clock stops before any member goes.
    if (std::shared_ptr<SequencerAU> clock = sequencerAU.exchange(nullptr)) clock->stop();
    // Jobs still stored go with the queue.
    realtimeDrain_.reset();
    // The exchange takes the timer out of the atomic in one step, so it is invalidated once even
    // if another caller is clearing it too.
    if (const auto timer = lfoTimer.exchange(nullptr)) timer->invalidate();
}

std::shared_ptr<Conductor> Conductor::make(ConductorVariant variant) {
    // The constructor is private, which make_shared cannot reach. A local class inside a member
    // function has that access and opens it through its own public constructor.
    struct Constructible : Conductor {
        explicit Constructible(ConductorVariant madeAs) : Conductor(madeAs) {}
    };
    std::shared_ptr<Conductor> conductor = std::make_shared<Constructible>(variant);
    // Must follow make_shared: only now does a shared_ptr own the object and weak_from_this()
    // return something that can be locked.
    conductor->finishConstruction();
    return conductor;
}

// The order matters: the callbacks go in first, then the defaults pass through them, and then the
// delayed tasks and the real-time drain are set up.
void Conductor::finishConstruction() {
    const std::weak_ptr<Conductor> weak = weak_from_this();
    // The conductor owns the tree and the tree keeps this block, so a strong pointer would form a
    // cycle and neither would ever be freed. The lock also keeps the conductor alive for the
    // length of the call.
    parameterTree->setImplementorValueObserver([weak](platform::Parameter& parameter, float value) {
        if (const auto conductor = weak.lock()) conductor->parameterObserver(parameter, value);
    });
    // A host may keep the tree longer than the conductor; the value is then 0 and, in the callback
    // below, the text is empty.
    parameterTree->setImplementorValueProvider([weak](const platform::Parameter& parameter) {
        const auto conductor = weak.lock();
        return conductor ? conductor->treeValue(parameter) : 0.0f;
    });
    parameterTree->setImplementorStringFromValueCallback(
        [weak](const platform::Parameter& parameter, std::optional<float> value) {
            const auto conductor = weak.lock();
            return conductor ? conductor->treeValueText(parameter, value) : std::string();
        });

    // Setting the value on the parameter, not on the control, sends it through parameterObserver
    // and on to the sound. A control's override wins over the parameter's own default. The
    // unpublished controls get nothing from this pass.
    for (InstrumentParameter* control : allParameterControls_) {
        control->param()->setValue(control->defaultOverride().value_or(control->baseParameter().defaultValue()));
    }

    scheduleLoadingTasks();
    // The subscription is kept in a member because its lifetime is what keeps the drain connected;
    // the destructor resets it.
    realtimeDrain_ = LocalNotificationCenter::realtimeSignal().subscribe(realtimeDrainInterval, [weak] {
        if (const auto conductor = weak.lock()) conductor->drainRealtimeWork();
    });

    // The conductor owns the tunings, which point back weakly, so the two do not keep each other
    // alive. The back pointer is set after construction, so the Tunings constructor cannot rely on
    // it.
    tunings = std::make_shared<Tunings>();
    tunings->conductor = weak;
}

// Three independent delays on the main queue. None waits for another's work, and a flag set here
// means that its time has passed, not that a load has reported back.
void Conductor::scheduleLoadingTasks() {
    const std::weak_ptr<Conductor> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    main->asyncAfter(2.0, [weak] {
        const auto conductor = weak.lock();
        // On host time the start-up ran at once and the render block ticks the LFOs.
        if (!conductor || conductor->followsHostTime()) return;
        // Both variants load their sounds here; the lines below concern the plug-in alone.
        conductor->loadInitialSoundSets();
        // The app gets no timer, as its transport clock's render block runs the LFOs. The flag
        // covers a stopLFOTimer call made before these 2.0 s were over, when there was no timer
        // yet to invalidate.
        if (!conductor->isPlugIn() || conductor->lfoTimerStopped_) return;
        deboogPrint("build 1:48");
        // The tick's LFO step and beat increment assume this interval.
        auto timer = platform::Timer::scheduled(lfoTimerInterval, true, [weak](platform::Timer&) {
            if (const auto ticking = weak.lock()) ticking->fireLFOTimer();
        });
        // Should a timer already be stored, it is invalidated, so two never tick side by side and
        // double the LFO speed.
        if (const auto previous = conductor->lfoTimer.exchange(std::move(timer))) previous->invalidate();
    });
    // On host time followHostTime has set this flag already, and setting it again changes nothing.
    main->asyncAfter(2.5, [weak] {
        if (const auto conductor = weak.lock()) conductor->isMostlyLoaded.store(true);
    });
    // The line is printed even when the conductor is gone; the store outlives every conductor.
    main->asyncAfter(5.0, [weak, presets = presetsList] {
        if (const auto conductor = weak.lock()) conductor->isFullyLoaded.store(true);
        consolePrint("*** TOTAL PRESETS: " + std::to_string(presets ? presets->presetCount() : 0));
    });
}

// With a taper of 1 this is a plain proportion: 3 over 0…4 gives 0.75, and 1000 over 100…3000
// gives 900 / 2900, about 0.31. It works in 64 bits and narrows the result to the 32 bits the
// controls hold.
float Conductor::normalizedFrom(double plainValue, double lo, double hi, double taper) {
    return static_cast<float>(tw::normalized(plainValue, lo, hi, taper));
}

// Indexes without a bounds test, relying on the parameter being one of the 188 cases, as
// fromRawValue and fromAddress ensure. Callers have to expect null for an address without a
// control.
InstrumentParameter* Conductor::control(BaseParameter parameter) const {
    return controlByAddress_[parameter.rawValue()];
}

// A plain array read that takes no lock, from a table written only in the constructor, so a render
// thread may call it.
InstrumentParameter* Conductor::publishedControl(BaseParameter parameter) const noexcept {
    return publishedControlByAddress_[parameter.rawValue()];
}

void Conductor::setKeyATuning(double frequency) {
    // A frequency that is not finite and positive keeps the previous tuning everywhere.
    if (!std::isfinite(frequency) || frequency <= 0) return;
    CoreGeneratorBank& bank = *instrument->core;
    bank.setKeyATuning(frequency);
    for (const auto& sampler : {bank.sampler1(), bank.sampler2(), bank.oscSampler1(), bank.oscSampler2()}) {
        sampler->setKeyATuning(frequency);
    }
    // The tuning went to the samplers without an apply step. Without this mark, a control set
    // again to its last value would be taken as already in the sound and skipped.
    noteDirectApply();
}

// Reads the running flag once, so the hand-over below and the posted name agree even if the
// transport changes meanwhile.
void Conductor::postTransportState() {
    const bool running = isTransportRunning.load();
    // Example: the host stops at beat 8.5 with a tempo of 120. The internal position becomes 8.5
    // and the next tick plays the sequencer at 8.525, without a jump back to an old beat.
    if (isPlugIn() && !running) {
        // The own clock carries on from the last beat the sequencer saw.
        internalBeatPosition.store(instrument->seq->previousBeatPosition());
        instrument->seq->setDidTransportChange(true);
    }
    const char* const name = running ? AppNotification::transportStarted : AppNotification::transportStopped;
    // A render thread must not run observers in place, so its post is left for the main-queue
    // drain; other threads deliver directly.
    if (platform::isRenderThread()) {
        LocalNotificationCenter::shared().postRealtime({.name = name, .object = &instrument->uid});
        return;
    }
    LocalNotificationCenter::shared().center->post(name, &instrument->uid);
}

// Runs on the main queue when the timer calls it and on the render thread when advanceHostTime
// does, so whatever is added here must neither block nor allocate.
void Conductor::fireLFOTimer() {
    // With the transport running in an offline render the whole tick is skipped, the LFO part
    // included.
    if (isTransportRunning.load() && isAUv3RenderingOffline.load()) return;

    const LFOData& lfoData = *instrument->lfoData;
    // While all three LFOs are off lfoNewNote is not consumed, so a note played meanwhile still
    // restarts the retriggered LFOs on the first tick after one is enabled.
    if (lfoData.isLFO1Enabled.load() || lfoData.isLFO2Enabled.load() || lfoData.isLFO3Enabled.load()) {
        const auto evaluate = [this](double step) { evaluateLFOs(step); };
        const auto freeRun = [&] {
            // With no key held and LFO 1's snapback on, the phases stand still; a held key or
            // snapback off lets them move.
            if (instrument->seq->hasHeldNotes() || !instrument->isLFO1SnapbackEnabled.load()) evaluate(kTickStep);
        };
        // The first LFO with retrigger on, in the order 1, 2, 3, picks the branch, and a new note
        // resets it together with the later ones that retrigger. With retrigger on for 2 and 3
        // only, a note resets those two and LFO 1 keeps its phase.
        if (lfo1Retrigger.load()) {
            // Testing and clearing in one atomic step means a note restarts the LFOs once, and a
            // note arriving just afterwards is kept for the next tick.
            if (lfoNewNote.exchange(false)) {
                resetLFO(1);
                if (lfo2Retrigger.load()) resetLFO(2);
                if (lfo3Retrigger.load()) resetLFO(3);
                // A step of 0 applies the waveforms at phase 0 without advancing them, so the note
                // begins at the start of the cycle and the next tick makes the first 0.0125 s
                // step.
                evaluate(0);
            } else {
                freeRun();
            }
        } else if (lfo2Retrigger.load()) {
            if (lfoNewNote.exchange(false)) {
                resetLFO(2);
                if (lfo3Retrigger.load()) resetLFO(3);
                evaluate(0);
            } else {
                freeRun();
            }
        } else if (lfo3Retrigger.load()) {
            if (lfoNewNote.exchange(false)) {
                resetLFO(3);
                evaluate(0);
            } else {
                freeRun();
            }
        } else {
            // Without any retrigger the LFOs run on whether or not keys are held.
            evaluate(kTickStep);
        }
    }

    // While the transport runs, the sequencer is played at the transport's beat; advancing the
    // internal beat as well would play its steps twice.
    if (isTransportRunning.load()) return;

    if (isPlugIn()) {
        // The render block holds the turn for a whole host buffer, its transport's start and stop
        // included: under the turn the transport cannot start, and the own clock's hand-over at a
        // stop is not overwritten.
        const HostBeatTurn turn(*this);
        // The transport is tested again because it may have started between the test above and
        // taking the turn. When the tick gives up here the beat stays where it was.
        if (!turn || isTransportRunning.load()) return;
        const double beat = internalBeatPosition.load() + instrument->seq->tempo() * kBeatsPerTickPerBPM;
        internalBeatPosition.store(beat);
        // The variant for a holder of the turn is needed: processHostBeat would try to take the
        // turn itself, find it taken by this tick and return without playing.
        processHostBeatHeld(kTickFrames, beat);
        return;
    }
    // The app takes no turn, since HostBeatTurn arbitrates between the plug-in's two drivers.
    const double beat = internalBeatPosition.load() + instrument->seq->tempo() * kBeatsPerTickPerBPM;
    internalBeatPosition.store(beat);
    renderSequencer(kTickFrames, beat);
}

void Conductor::followHostTime() {
    // The flag goes up before anything else, so the start-up step queued for 2.0 s finds it and
    // leaves; a second call returns here.
    if (followsHostTime_.exchange(true)) return;
    // A timer exists if more than 2.0 s have passed since construction. Left running, it would
    // tick the LFOs in addition to the render block.
    if (const auto timer = lfoTimer.exchange(nullptr)) timer->invalidate();
    // From here on the glides of both mono layers move through the glideTick calls in
    // advanceHostTime.
    instrument->core->monoSynth1Helper()->followHostTime();
    instrument->core->monoSynth2Helper()->followHostTime();
    loadInitialSoundSets();
    // The release store makes what was written before it visible to a thread that reads the flag
    // with acquire and finds it set.
    isPresetLoaded.store(true, std::memory_order_release);
    instrument->core->setIsPresetLoaded(true);
    isMostlyLoaded.store(true);
    isFullyLoaded.store(true, std::memory_order_release);
}

void Conductor::advanceHostTime(std::uint32_t frames, double sampleRate) noexcept {
    // Rejecting a zero or non-finite rate keeps an infinity or NaN out of the two sums below,
    // where an infinite sum would never let the loops end.
    if (!followsHostTime() || !std::isfinite(sampleRate) || sampleRate <= 0) return;
    // From now on loadsAtOnceOnHostTime() depends on offline rendering alone.
    hostHasRendered_.store(true, std::memory_order_relaxed);
    const double elapsed = static_cast<double>(frames) / sampleRate;
    hostTimeSinceTick_ += elapsed;
    // A block can hold no tick or several. With 512 frames at 48000 Hz (10.67 ms) the first block
    // ticks zero times and the second once, leaving 8.83 ms; 4096 frames at 44100 Hz (92.9 ms)
    // tick seven times from an empty sum.
    while (hostTimeSinceTick_ >= lfoTimerInterval) {
        // Subtracting the interval instead of zeroing the sum carries the remainder over, so the
        // rate averages 80 ticks a second at any block size.
        hostTimeSinceTick_ -= lfoTimerInterval;
        fireLFOTimer();
    }
    // Glides have an interval of their own and so a separate sum; sharing one would tie their
    // speed to the LFO tick.
    hostTimeSinceGlideTick_ += elapsed;
    while (hostTimeSinceGlideTick_ >= MonoSynthHelper2::tickInterval) {
        hostTimeSinceGlideTick_ -= MonoSynthHelper2::tickInterval;
        instrument->core->monoSynth1Helper()->glideTick();
        instrument->core->monoSynth2Helper()->glideTick();
    }
}

void Conductor::stopLFOTimer() {
    // Set as well as invalidating, because before the 2.0 s step there is no timer to stop and the
    // flag is what prevents one.
    lfoTimerStopped_ = true;
    if (const auto timer = lfoTimer.exchange(nullptr)) timer->invalidate();
}

// Clears time, phase and the cycle flag but leaves the sample-and-hold state as it is. The stores
// are separate atomics, so another thread may briefly see some of them reset and others not.
void Conductor::resetLFO(int lfo) {
    switch (lfo) {
    case 1:
        currentLFO1Time.store(0);
        lfo1Phase.store(0);
        isLFO1CycleComplete.store(false);
        break;
    case 2:
        currentLFO2Time.store(0);
        lfo2Phase.store(0);
        isLFO2CycleComplete.store(false);
        break;
    case 3:
        currentLFO3Time.store(0);
        lfo3Phase.store(0);
        isLFO3CycleComplete.store(false);
        break;
    // Numbers other than 1 to 3 change nothing.
    default:
        break;
    }
}
