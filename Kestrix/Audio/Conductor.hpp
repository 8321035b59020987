#pragma once
// The conductor drives the instrument: it owns the instrument graph, the 182 controls and the
// tree that publishes 167 of them, applies every parameter change to the sound, plays notes from
// MIDI and the on-screen keyboard, runs the software LFOs and the transport clock's render block.
//
// Made with `Conductor::make()` on the main thread; everything it schedules or installs holds it
// weakly. It is a MIDI listener of the framework's MIDI object once the app registers it.
//
// Threads: notes arrive on the MIDI input thread and the main thread while the transport clock's
// render callback plays the sequencer and evaluates the LFOs; controller and pitch-wheel work runs
// on `midiProcessingQueue`. Fields written on one of those threads and read on another are
// atomics (relaxed unless a comment says otherwise). The parameter dispatch and the apply steps
// run on the caller's thread and take no lock; the ones the LFOs reach run on the render thread
// and allocate nothing.
//
// A host's render thread (platform::isRenderThread()) may set published values and play notes,
// controllers and bends: there every post is a real-time post, console lines and the hand-offs to
// midiProcessingQueue and the main queue go through preallocated lock-free queues, and the apply
// steps that read files or stop notes run later on the main queue, in order. They raise
// LocalNotificationCenter::realtimeSignal(), which wakes the main-queue drain made at
// construction (drainRealtimeWork, at most once per realtimeDrainInterval) until the conductor
// goes: nothing polls while nothing is handed on.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/MIDISettings.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/AudioUnit/EventQueue.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

namespace platform {
class DispatchQueue;
struct Notification;
class NotificationObserver;
class Parameter;
class ParameterTree;
class Timer;
} // namespace platform

class HalvorInstrument;
class PirrowSequencer;
class PresetCount;
struct SFZDefinition;
class SequencerAU;
class TWMIDI;
class Tunings;

/// Which build's conductor: the app's (a transport clock of its own, tempo sync) or the plug-in's
/// (driven by the host's transport and its own LFO timer). Fixed when the conductor is made.
enum class ConductorVariant : std::uint8_t { app, plugIn };

class Conductor : public TWMIDIListener, public std::enable_shared_from_this<Conductor> {
public:
    /// Builds the conductor, its tree and its controls, runs the default pass through the tree's
    /// observer and schedules the loading tasks (2.0, 2.5 and 5.0 s on the main queue). Main thread.
    static std::shared_ptr<Conductor> make(ConductorVariant variant = ConductorVariant::app);
    ~Conductor() override;
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    // ---- Fields (construction order) ----
    const ConductorVariant variant;
    const std::string uid;
    const std::unique_ptr<HalvorInstrument> instrument;
    TWMIDI& midi;
    const std::shared_ptr<platform::DispatchQueue> audioQueue;
    /// The 167 published parameters with the observer, value provider and value texts installed.
    std::shared_ptr<platform::ParameterTree> parameterTree;

    // The 182 controls, in field order.
    InstrumentParameter volumeMasterControl{BaseParameter::mainVolume, 0.5f};
    InstrumentParameter voiceVibratoRateControl{BaseParameter::voiceVibratoRate, 0.0f};
    InstrumentParameter voiceVibratoDepthControl{BaseParameter::voiceVibratoDepth, 0.0f};
    InstrumentParameter tremoloRateControl{BaseParameter::tremoloRate, 0.0f};
    InstrumentParameter tremoloDepthControl{BaseParameter::tremoloDepth, 0.0f};
    InstrumentParameter layer1VolumeControl{BaseParameter::layer1Volume, 0.5f};
    InstrumentParameter noiseVolumeControl{BaseParameter::noiseVolume, 0.0f};
    InstrumentParameter layer1OscModeControl{BaseParameter::layer1OscMode, 0.0f};
    InstrumentParameter layer1OscWaveControl{BaseParameter::layer1Waveform, normalizedFrom(3, 0, 4)};
    InstrumentParameter layer1RetroModeControl{BaseParameter::layer1RetroMode, 1.0f};
    InstrumentParameter layer2VolumeControl{BaseParameter::layer2Volume, 0.5f};
    InstrumentParameter layer2OscModeControl{BaseParameter::layer2OscMode, 0.0f};
    InstrumentParameter layer2OscWaveControl{BaseParameter::layer2Waveform, normalizedFrom(3, 0, 4)};
    InstrumentParameter layer2RetroModeControl{BaseParameter::layer2RetroMode, 1.0f};
    InstrumentParameter modwheelDestinationControl{BaseParameter::modwheelDestination, normalizedFrom(0, 0, 6)};
    InstrumentParameter lfoSnapbackEnableControl{BaseParameter::lfoSnapbackEnable, 0.0f};
    InstrumentParameter lfo2SnapbackEnableControl{BaseParameter::lfo2SnapbackEnable, 0.0f};
    InstrumentParameter lfo3SnapbackEnableControl{BaseParameter::lfo3SnapbackEnable, 0.0f};
    InstrumentParameter layer1LowNoteControl{BaseParameter::layer1LowNote, 0.0f};
    InstrumentParameter layer1HighNoteControl{BaseParameter::layer1HighNote, normalizedFrom(127, 0, 127)};
    InstrumentParameter layer2LowNoteControl{BaseParameter::layer2LowNote, 0.0f};
    InstrumentParameter layer2HighNoteControl{BaseParameter::layer2HighNote, normalizedFrom(127, 0, 127)};
    InstrumentParameter lfo1EnableControl{BaseParameter::lfo1Enable, 0.0f};
    InstrumentParameter lfo1RateControl{BaseParameter::lfo1Rate, 0.2f};
    InstrumentParameter lfo1AmountControl{BaseParameter::lfo1Amount, 0.5f};
    InstrumentParameter lfo1WaveControl{BaseParameter::lfo1Waveform, 0.0f};
    InstrumentParameter lfo2EnableControl{BaseParameter::lfo2Enable, 0.0f};
    InstrumentParameter lfo2RateControl{BaseParameter::lfo2Rate, 0.0f};
    InstrumentParameter lfo2AmountControl{BaseParameter::lfo2Amount, 0.5f};
    InstrumentParameter lfo2WaveControl{BaseParameter::lfo2Waveform, 0.0f};
    InstrumentParameter lfo3EnableControl{BaseParameter::lfo3Enable, 0.0f};
    InstrumentParameter lfo3RateControl{BaseParameter::lfo3Rate, 0.0f};
    InstrumentParameter lfo3AmountControl{BaseParameter::lfo3Amount, 0.5f};
    InstrumentParameter lfo3WaveControl{BaseParameter::lfo3Waveform, 0.0f};
    InstrumentParameter cutoffControl{BaseParameter::cutoff, 1.0f};
    InstrumentParameter rezControl{BaseParameter::resonance, 0.0f};
    InstrumentParameter cutoff2Control{BaseParameter::cutoff2, 1.0f};
    InstrumentParameter rez2Control{BaseParameter::resonance2, 0.0f};
    InstrumentParameter layer1FilterTypeControl{BaseParameter::layer1FilterType, normalizedFrom(0, 0, 2)};
    InstrumentParameter crushEnableControl{BaseParameter::crushEnable, 0.0f};
    InstrumentParameter crushMixControl{BaseParameter::crushMix, 0.777f};
    InstrumentParameter crushAmountControl{BaseParameter::crushAmount, 0.0f};
    InstrumentParameter crushBitRateControl{BaseParameter::crushBitRate, 0.0f};
    InstrumentParameter distortionEnableControl{BaseParameter::distortionEnable, 0.0f};
    InstrumentParameter distortionAmountControl{BaseParameter::distortionAmount, 0.5f};
    InstrumentParameter distortionMixControl{BaseParameter::distortionMix, 1.0f};
    InstrumentParameter layer1SoundControl{BaseParameter::layer1Sound, 1.0f};
    InstrumentParameter layer2SoundControl{BaseParameter::layer2Sound, 12.0f};
    InstrumentParameter pad1DestinationControl{BaseParameter::pad1Destination, 4.0f};
    InstrumentParameter pad2DestinationControl{BaseParameter::pad2Destination, 2.0f};
    InstrumentParameter reverbEnableControl{BaseParameter::verbEnable, 0.0f};
    InstrumentParameter reverbSizeControl{BaseParameter::verbSize, 0.6f};
    InstrumentParameter reverbLoCutControl{BaseParameter::verbLoCut, 0.0f};
    InstrumentParameter reverbMixControl{BaseParameter::verbMix, 0.4f};
    InstrumentParameter limiterControl{BaseParameter::limiterAmount, 0.0f};
    InstrumentParameter autopanRateControl{BaseParameter::autopanRate, 0.0f};
    InstrumentParameter autopanDepthControl{BaseParameter::autopanDepth, 0.0f};
    InstrumentParameter delayEnableControl{BaseParameter::delayEnable, 0.0f};
    InstrumentParameter delayMixControl{BaseParameter::delayMix, 0.4f};
    InstrumentParameter delayTimeControl{BaseParameter::delayTime, 0.3f};
    InstrumentParameter delayFeedbackControl{BaseParameter::delayFeedback, 0.5f};
    InstrumentParameter phaserEnableControl{BaseParameter::phaserEnable, 0.0f};
    InstrumentParameter phaserSpeedControl{BaseParameter::phaserSpeed, 0.0f};
    InstrumentParameter phaserFeedbackControl{BaseParameter::phaserFeedback, normalizedFrom(0.3, 0, 0.8)};
    InstrumentParameter phaserNotchControl{BaseParameter::phaserNotch, normalizedFrom(1000, 100, 3000)};
    InstrumentParameter stereoWidenEnableControl{BaseParameter::stereoWiden, 0.0f};
    InstrumentParameter ringModEnableControl{BaseParameter::ringModEnable, 0.0f};
    InstrumentParameter ringModDepthControl{BaseParameter::ringModDepth, 0.64f};
    InstrumentParameter ringModMixControl{BaseParameter::ringModMix, 0.5f};
    InstrumentParameter unisonEnableControl{BaseParameter::unisonEnable, 0.0f};
    InstrumentParameter unisonDetuneControl{BaseParameter::unisonDetune, 0.4f};
    InstrumentParameter unisonStereoControl{BaseParameter::unisonStereo, 0.0f};
    InstrumentParameter unisonTypeControl{BaseParameter::unisonType, normalizedFrom(0, 0, 4)};
    InstrumentParameter arpEnableControl{BaseParameter::arpEnable, 0.0f};
    InstrumentParameter arpTypeControl{BaseParameter::arpType, normalizedFrom(0, 0, 4)};
    InstrumentParameter arpIntervalControl{BaseParameter::arpInterval, normalizedFrom(12, 0, 12)};
    InstrumentParameter arpOctaveControl{BaseParameter::arpOctave, normalizedFrom(1, 0, 3)};
    InstrumentParameter fmModeEnableControl{BaseParameter::fmModeEnable, 0.0f};
    InstrumentParameter fmDropTimeControl{BaseParameter::fmDropTime, 0.3f};
    InstrumentParameter fmPitchControl{BaseParameter::fmPitch, normalizedFrom(24, 0.01, 96, 1.5)};
    InstrumentParameter fmDestinationControl{BaseParameter::fmDestination, 0.0f};
    InstrumentParameter legatoEnableControl{BaseParameter::legatoEnable, 1.0f};
    InstrumentParameter glideEnableControl{BaseParameter::glideEnable, 0.0f};
    InstrumentParameter monoEnableControl{BaseParameter::monoEnable, 0.0f};
    InstrumentParameter glideTimeControl{BaseParameter::glideTime, 0.0f};
    InstrumentParameter adsrLinkEnableControl{BaseParameter::adsrLinkEnable, 1.0f};
    InstrumentParameter adsrFilterLinkEnableControl{BaseParameter::adsrFilterLinkEnable, 0.0f};
    InstrumentParameter filterLinkEnableControl{BaseParameter::filterLinkEnable, 1.0f};
    InstrumentParameter tempoSyncEnableControl{BaseParameter::tempoSyncEnable, 1.0f};
    InstrumentParameter attackControl{BaseParameter::attack, 0.002f};
    InstrumentParameter decayControl{BaseParameter::decay, 0.01f};
    InstrumentParameter sustainControl{BaseParameter::sustain, 1.0f};
    InstrumentParameter releaseControl{BaseParameter::release, 0.25f};
    InstrumentParameter attack2Control{BaseParameter::attack2, 0.002f};
    InstrumentParameter decay2Control{BaseParameter::decay2, 0.01f};
    InstrumentParameter sustain2Control{BaseParameter::sustain2, 1.0f};
    InstrumentParameter release2Control{BaseParameter::release2, 0.25f};
    InstrumentParameter layer1SemiControl{BaseParameter::layer1Semi, 0.5f};
    InstrumentParameter layer1DetuneControl{BaseParameter::layer1Detune, 0.5f};
    InstrumentParameter layer1PanControl{BaseParameter::layer1Pan, 0.5f};
    InstrumentParameter layer1PWMControl{BaseParameter::layer1PWM, 0.5f};
    InstrumentParameter layerMixControl{BaseParameter::layerMix, 0.0f};
    InstrumentParameter layer2SemiControl{BaseParameter::layer2Semi, 0.5f};
    InstrumentParameter layer2DetuneControl{BaseParameter::layer2Detune, 0.5f};
    InstrumentParameter layer2PanControl{BaseParameter::layer2Pan, 0.5f};
    InstrumentParameter layer2PWMControl{BaseParameter::layer2PWM, 0.5f};
    InstrumentParameter chorusEnableControl{BaseParameter::chorusEnable, 0.0f};
    InstrumentParameter chorusRateControl{BaseParameter::chorusRate, 0.1f};
    InstrumentParameter chorusDepthControl{BaseParameter::chorusDepth, 0.25f};
    InstrumentParameter chorusMixControl{BaseParameter::chorusMix, 0.5f};
    InstrumentParameter flangerEnableControl{BaseParameter::flangerEnable, 0.0f};
    InstrumentParameter flangerRateControl{BaseParameter::flangerRate, 0.25f};
    InstrumentParameter flangerDepthControl{BaseParameter::flangerDepth, 0.25f};
    InstrumentParameter filterEnableControl{BaseParameter::filterEnable};
    InstrumentParameter filter303EnableControl{BaseParameter::filter303Enable};
    InstrumentParameter filterCutoffControl{BaseParameter::filterCutoff};
    InstrumentParameter filterRezControl{BaseParameter::filterRez};
    InstrumentParameter filterTrackingControl{BaseParameter::filterTracking};
    InstrumentParameter filterAttackControl{BaseParameter::filterAttack};
    InstrumentParameter filterDecayControl{BaseParameter::filterDecay};
    InstrumentParameter filterSustainControl{BaseParameter::filterSustain};
    InstrumentParameter filterReleaseControl{BaseParameter::filterRelease};
    InstrumentParameter filterStrengthControl{BaseParameter::filterStrength};
    InstrumentParameter filterVelocityControl{BaseParameter::filterVelocity};
    InstrumentParameter seqEnableControl{BaseParameter::seqEnable};
    InstrumentParameter seqDivisionControl{BaseParameter::seqDivision};
    InstrumentParameter seqGateControl{BaseParameter::seqGate};
    InstrumentParameter seqTotalStepsControl{BaseParameter::seqTotalSteps};
    InstrumentParameter seqDestinationControl{BaseParameter::seqDestination};
    InstrumentParameter seqStep1OffsetControl{BaseParameter::seqStep1Offset};
    InstrumentParameter seqStep2OffsetControl{BaseParameter::seqStep2Offset};
    InstrumentParameter seqStep3OffsetControl{BaseParameter::seqStep3Offset};
    InstrumentParameter seqStep4OffsetControl{BaseParameter::seqStep4Offset};
    InstrumentParameter seqStep5OffsetControl{BaseParameter::seqStep5Offset};
    InstrumentParameter seqStep6OffsetControl{BaseParameter::seqStep6Offset};
    InstrumentParameter seqStep7OffsetControl{BaseParameter::seqStep7Offset};
    InstrumentParameter seqStep8OffsetControl{BaseParameter::seqStep8Offset};
    InstrumentParameter seqStep9OffsetControl{BaseParameter::seqStep9Offset};
    InstrumentParameter seqStep10OffsetControl{BaseParameter::seqStep10Offset};
    InstrumentParameter seqStep11OffsetControl{BaseParameter::seqStep11Offset};
    InstrumentParameter seqStep12OffsetControl{BaseParameter::seqStep12Offset};
    InstrumentParameter seqStep13OffsetControl{BaseParameter::seqStep13Offset};
    InstrumentParameter seqStep14OffsetControl{BaseParameter::seqStep14Offset};
    InstrumentParameter seqStep15OffsetControl{BaseParameter::seqStep15Offset};
    InstrumentParameter seqStep16OffsetControl{BaseParameter::seqStep16Offset};
    InstrumentParameter seqStep1ToggleControl{BaseParameter::seqStep1Toggle};
    InstrumentParameter seqStep2ToggleControl{BaseParameter::seqStep2Toggle};
    InstrumentParameter seqStep3ToggleControl{BaseParameter::seqStep3Toggle};
    InstrumentParameter seqStep4ToggleControl{BaseParameter::seqStep4Toggle};
    InstrumentParameter seqStep5ToggleControl{BaseParameter::seqStep5Toggle};
    InstrumentParameter seqStep6ToggleControl{BaseParameter::seqStep6Toggle};
    InstrumentParameter seqStep7ToggleControl{BaseParameter::seqStep7Toggle};
    InstrumentParameter seqStep8ToggleControl{BaseParameter::seqStep8Toggle};
    InstrumentParameter seqStep9ToggleControl{BaseParameter::seqStep9Toggle};
    InstrumentParameter seqStep10ToggleControl{BaseParameter::seqStep10Toggle};
    InstrumentParameter seqStep11ToggleControl{BaseParameter::seqStep11Toggle};
    InstrumentParameter seqStep12ToggleControl{BaseParameter::seqStep12Toggle};
    InstrumentParameter seqStep13ToggleControl{BaseParameter::seqStep13Toggle};
    InstrumentParameter seqStep14ToggleControl{BaseParameter::seqStep14Toggle};
    InstrumentParameter seqStep15ToggleControl{BaseParameter::seqStep15Toggle};
    InstrumentParameter seqStep16ToggleControl{BaseParameter::seqStep16Toggle};
    InstrumentParameter lfo1Dest1BaseValueControl{BaseParameter::lfo1Dest1BaseValue};
    InstrumentParameter lfo1Dest1ParamControl{BaseParameter::lfo1Dest1Param};
    InstrumentParameter lfo1Dest2BaseValueControl{BaseParameter::lfo1Dest2BaseValue};
    InstrumentParameter lfo1Dest2ParamControl{BaseParameter::lfo1Dest2Param};
    InstrumentParameter lfo2Dest1BaseValueControl{BaseParameter::lfo2Dest1BaseValue};
    InstrumentParameter lfo2Dest1ParamControl{BaseParameter::lfo2Dest1Param};
    InstrumentParameter lfo2Dest2BaseValueControl{BaseParameter::lfo2Dest2BaseValue};
    InstrumentParameter lfo2Dest2ParamControl{BaseParameter::lfo2Dest2Param};
    InstrumentParameter lfo3Dest1BaseValueControl{BaseParameter::lfo3Dest1BaseValue};
    InstrumentParameter lfo3Dest1ParamControl{BaseParameter::lfo3Dest1Param};
    InstrumentParameter lfo3Dest2BaseValueControl{BaseParameter::lfo3Dest2BaseValue};
    InstrumentParameter lfo3Dest2ParamControl{BaseParameter::lfo3Dest2Param};
    InstrumentParameter lfo1ModeControl{BaseParameter::lfo1Mode};
    InstrumentParameter lfo2ModeControl{BaseParameter::lfo2Mode};
    InstrumentParameter lfo3ModeControl{BaseParameter::lfo3Mode};
    InstrumentParameter lfo1HzEnableControl{BaseParameter::lfo1HzEnable};
    InstrumentParameter lfo2HzEnableControl{BaseParameter::lfo2HzEnable};
    InstrumentParameter lfo3HzEnableControl{BaseParameter::lfo3HzEnable};
    InstrumentParameter globalBendTuningControl{BaseParameter::globalBend};
    InstrumentParameter layer1BendTuningControl{BaseParameter::layer1Bend};
    InstrumentParameter layer2BendTuningControl{BaseParameter::layer2Bend};

    std::atomic<float> pitchBendUpperSemitones{2};
    std::atomic<float> pitchBendLowerSemitones{2};
    std::atomic<double> velocityTaper{1.0};
    std::atomic<bool> omniMode{true};
    std::atomic<std::uint8_t> midiChannelIn{0};
    /// Grown by the MIDI setup-change handler, on the MIDI services' notification thread and on
    /// the main thread, under `midiInputsMutex`; read elsewhere through `midiInputsSnapshot()`.
    std::vector<std::shared_ptr<MIDIInput>> midiInputs;
    mutable std::mutex midiInputsMutex;
    std::vector<std::shared_ptr<MIDIInput>> midiInputsSnapshot() const;
    std::shared_ptr<const PresetCount> presetsList;
    std::atomic<bool> holdMode{false};
    bool lockSequence = false;
    std::shared_ptr<PirrowSequencer> oldSeq;
    std::atomic<double> currentLFO1Time{0}, currentLFO2Time{0}, currentLFO3Time{0};
    std::atomic<bool> lfo1Retrigger{true}, lfo2Retrigger{true}, lfo3Retrigger{true};
    std::atomic<bool> lfoNewNote{false};
    std::atomic<bool> isLFO1CycleComplete{false}, isLFO2CycleComplete{false}, isLFO3CycleComplete{false};
    std::atomic<double> lfo1Phase{0}, lfo2Phase{0}, lfo3Phase{0};
    std::atomic<bool> isLFOArmed{false};
    std::atomic<double> lastBeatPosition{0};
    std::atomic<bool> isAUv3RenderingOffline{false};
    /// The plug-in's LFO timer (fires every lfoTimerInterval on the main queue, holding the
    /// conductor weakly); set 2.0 s after construction, invalidated when the conductor goes.
    std::atomic<std::shared_ptr<platform::Timer>> lfoTimer;
    static constexpr double lfoTimerInterval = 0.0125;
    /// Stops the LFO timer for good: it is invalidated and the start step (2.0 s after
    /// construction) no longer makes one. Main thread.
    void stopLFOTimer();

    // ---- Host time (the plug-in) ----
    /// Puts the conductor on the host's render time, before the host renders. Main thread. The
    /// start-up steps run at once (sound sets asked for, loading off the host's thread for the
    /// plug-in's conductor; loading flags set; the delayed ones then do nothing) and no LFO timer is made: the render block ticks the LFOs and the mono layers'
    /// glides (advanceHostTime). On a render thread, controllers, the mod wheel, sustain and bends
    /// act at once, and so do the oscillator mode, waveform, mono, glide, arpeggiator and sequencer
    /// steps (appliesInPlaceOnHostTime), so a block's events act in that block whatever the wall
    /// clock does. While the host free-wheels (isAUv3RenderingOffline) the layer sounds load in
    /// place too, as offline work, before the block renders.
    void followHostTime();
    /// While the host free-wheels: the sound loads still waiting (the plug-in's loads are
    /// deferred, CoreGeneratorBank::deferSoundLoads) run here, as offline work, so the block
    /// renders them. Render thread of a free-wheeling host; nothing when none waits.
    void finishSoundLoadsInPlace() noexcept;
    bool followsHostTime() const noexcept { return followsHostTime_.load(std::memory_order_relaxed); }
    /// Moves host time on by `frames` at `sampleRate`: runs the LFO timer's tick once for every
    /// lfoTimerInterval passed and the glide tick once for every MonoSynthHelper2::tickInterval.
    /// A rate that is not finite and positive moves nothing. The render thread (one at a time).
    void advanceHostTime(std::uint32_t frames, double sampleRate) noexcept;
    /// The steps of appliesOnMainQueue() that stop and replay notes without reading files: on host
    /// time a render thread runs them in place.
    static bool appliesInPlaceOnHostTime(BaseParameter parameter) noexcept;
    /// On host time with the host rendering offline (free-wheeling, as the render block last said)
    /// or before its first block (a session opened and exported at once): a preset load or a
    /// restored state runs every step before it returns, as no wall-clock delay means anything
    /// there, so the next block (the first) renders it.
    bool loadsAtOnceOnHostTime() const noexcept {
        return followsHostTime() && (isAUv3RenderingOffline.load() || !hostHasRendered_.load());
    }
    std::atomic<float> prevmasterVolume{0.6f};
    std::atomic<double> prevCrushRounding{0};
    /// Seconds on platform::Clock.
    double presetLoadedTime = 0;
    bool backgroundAudioEnabled = false;
    bool isSleeping = false;
    std::atomic<bool> isFullyLoaded{false};
    std::atomic<bool> isMostlyLoaded{false};
    std::atomic<bool> isPresetLoaded{false};
    std::atomic<double> internalBeatPosition{0};
    bool isHeroAnimation = true;
    std::atomic<bool> isRecordingArmed{false};
    int keyboardOctave = 2;
    std::shared_ptr<Tunings> tunings;
    bool isPad1Down = false;
    bool isPad2Down = false;
    /// Read by the parameter tree from any thread.
    std::atomic<PadType> pad1Type{PadType::lfo1};
    std::atomic<PadType> pad2Type{PadType::filter};
    bool lockPadTypes = false;
    PadType oldPad1Type{PadType::lfo2};
    PadType oldPad2Type{PadType::filter};
    std::string midiMapName = "YOUR MIDI MAP";
    std::atomic<bool> isNORD_A1MIDIMap{false};
    std::atomic<bool> isNORDLEAD2{false};
    const std::shared_ptr<platform::DispatchQueue> midiProcessingQueue;
    std::atomic<double> sampleAndHoldAccumulator1{0}, lastSampleAndHoldValue1{0};
    std::atomic<double> sampleAndHoldAccumulator2{0}, lastSampleAndHoldValue2{0};
    std::atomic<double> sampleAndHoldAccumulator3{0}, lastSampleAndHoldValue3{0};
    bool is432Tuning = false;
    std::atomic<bool> isTransportRunning{false};
    /// The transport clock (app only); replaced on the main thread, read on the MIDI thread.
    std::atomic<std::shared_ptr<SequencerAU>> sequencerAU;
    std::optional<InstrumentPreset> currentPreset;

    ModwheelDestination modwheelDest() const { return modwheelDest_.load(std::memory_order_relaxed); }
    void setModwheelDest(ModwheelDestination destination) { modwheelDest_.store(destination, std::memory_order_relaxed); }
    std::uint8_t modValue() const { return modValue_.load(std::memory_order_relaxed); }

    // ---- Construction and small operations ----
    /// The 167 published controls in tree order: one fixed list.
    const std::array<InstrumentParameter*, 167>& allParameterControls() const { return allParameterControls_; }
    /// The control of an address (any of the 182), or null.
    InstrumentParameter* control(BaseParameter parameter) const;
    /// The published control of an address (one of the 167), or null.
    InstrumentParameter* publishedControl(BaseParameter parameter) const noexcept;
    /// Stores the reference frequency in the bank and retunes sampler1, sampler2, oscSampler1 and
    /// oscSampler2 (not the noise sampler).
    void setKeyATuning(double frequency);
    /// Posts "TransportStarted" or "TransportStopped" (object: the uid); a real-time post on a
    /// render thread. The plug-in's, on a stop, first hands its own clock the sequencer's last
    /// beat and marks the transport changed. Render thread too.
    void postTransportState();
    /// Loads the oscillator and noise sound sets; scheduled 2.0 s after construction.
    void loadInitialSoundSets();
    /// The sound set picked for a layer: stops that layer's sampler at once and sets the layer's
    /// sound control after the loading delay. Main thread.
    void selectLayer1Sound(const SFZDefinition& definition);
    void selectLayer2Sound(const SFZDefinition& definition);

    // ---- Presets ----
    /// The shorter loading delays (on by default): a preset load finishes after 0.55 s instead of
    /// 1.1 s, a layer sound picked once fully loaded arrives after 0.15 s / 0.25 s instead of
    /// 0.5 s / 0.65 s.
    std::atomic<bool> shortLoadingDelays{true};
    /// Mutes at once and applies the preset 0.1 s later on the main queue; returns at once. On
    /// host time while free-wheeling or before the first block (loadsAtOnceOnHostTime) every step
    /// runs before it returns.
    void loadPreset(InstrumentPreset preset);
    /// Every published control takes the preset's value or its default.
    void applyPresetParameterValues(const InstrumentPreset& preset);
    /// Adopts the preset (not the plug-in's saved state) and posts "PresetLoaded".
    void adoptRestoredPreset(const InstrumentPreset& preset);

    // ---- Tree values (installed on the tree; any thread) ----
    /// The value provider: the parameter's value read from the sound engine's state.
    float treeValue(const platform::Parameter& parameter) const;
    /// The string-from-value callback.
    std::string treeValueText(const platform::Parameter& parameter, std::optional<float> value) const;

    // ---- Audio session life cycle (main thread) ----
    void setPlaybackAudioSessionCategory();
    /// Route change, will-resign-active and did-become-active on the process-wide centre.
    void addAudioSessionObservers();
    void sleepIfNeeded();
    void wakeIfNeeded();
    void handleRouteChange(const platform::Notification& notification);
    void handleInterruption(const platform::Notification& notification);

    // ---- LFO timer tick ----
    /// One tick of the LFO timer (0.0125 s steps): retrigger rule, LFO evaluation and, while the
    /// transport is stopped, the internal beat and the sequencer's render step for 256 frames
    /// (processHostBeat in the plug-in).
    void fireLFOTimer();
    /// Sets LFO n's (1…3) time and phase to 0 and clears its cycle-complete flag.
    void resetLFO(int lfo);

    // ---- Parameter dispatch ----
    /// The tree's observer: LFO base values, the apply step, then the change notification.
    void parameterObserver(platform::Parameter& parameter, float value);
    /// Whether the calling thread is inside the tree's observer (a published value being set), as
    /// opposed to an LFO applying a step directly.
    static bool isInTreeObserver() noexcept;
    /// Stores the value as the base value of every enabled LFO destination it names and posts
    /// "LFOValueChanged" for it.
    void updateLFOBaseValues(const platform::Parameter& parameter, float value);
    /// Runs the apply step of the control whose identifier is the parameter's; false when nothing
    /// ran. A value the control's step applied last, with no step run since (of any control; nor
    /// a change without one, noteDirectApply) and the tempo the same, applies nothing: the sound
    /// already has it. The steps of appliesOnMainQueue() (files, notes) run for every value.
    /// Lock-free and allocation-free; the render thread calls it for LFO destinations.
    bool applyParameterChange(const platform::Parameter& parameter, float value);
    /// Marks a change of the sound made without a step through applyParameterChange (a linked
    /// envelope stage run directly, the load's mute, a pad, the mod wheel's vibrato, the key-A
    /// tuning): the next value of every control applies.
    void noteDirectApply() noexcept { applyGeneration_.fetch_add(1, std::memory_order_relaxed); }
    /// Posts the parameter's change notification (named by its key; "normalized", "param").
    void postParameterChange(BaseParameter parameter, float value);

    // ---- MIDI note and controller input (TWMIDIListener) ----
    void receivedMIDINoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                            std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDINoteOff(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                             std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    /// Accepted and ignored.
    void receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    using TWMIDIListener::receivedMIDIAftertouch;
    void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;
    void receivedMIDISetupChange() override;
    /// Note-on from the on-screen keyboard (no preset-loaded test). Main thread.
    void keyboardNoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, std::uint32_t offset);
    void startNote(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, std::uint32_t offset, bool fromKeyboard);
    /// Stops the note on both layers, in the bank's held notes and on the noise sampler.
    void stopNote(MIDIByte noteNumber, MIDIByte channel, std::uint32_t offset = 0);
    /// Controllers 123 (all notes off: every note released, the pedal's too) and 120 (all sound
    /// off: every voice faded out at once), at once on the calling thread, hold mode or not: the
    /// sequencer's held keys and the bank's notes are emptied, so a key whose note-off was lost
    /// sounds no more. Any thread, a render thread included.
    void endAllNotesFromMIDI(bool soundOff);
    MIDIByte taperedVelocity(MIDIByte velocity) const;
    /// Bend position 0…1.
    void applyPitchBend(float position);
    void applyModWheel(MIDIByte value);
    /// The four layer samplers' pedal (not the noise sampler, not the synths).
    void setSustainPedal(bool down);

    // ---- Clock driver and render block ----
    /// Creates (or keeps, the first time after the session was enabled) and starts the clock. Main thread.
    void startSequencerAU();
    /// The clock's render block: LFOs, sequencer and arpeggiator, their notes and posts. Render thread.
    void renderSequencer(std::uint32_t frameCount, double beatPosition) noexcept;
    /// The clock's start/stop block: switches the sequencer or arpeggiator while Link leads.
    void sessionPlayStateChanged(bool isPlaying);
    void updateFromLink();
    /// The plug-in's sequencer for one buffer: run by the render block while the host's transport
    /// moves and by the LFO timer (at internalBeatPosition) while it stands. Posts on the thread it
    /// runs on (real-time posts on a render thread). One run at a time: a call that finds the turn
    /// taken returns at once, so the render thread never waits. Allocates nothing on a render
    /// thread.
    void processHostBeat(std::uint32_t frameCount, double beatPosition) noexcept;
    /// processHostBeat for a caller that holds the turn.
    void processHostBeatHeld(std::uint32_t frameCount, double beatPosition) noexcept;
    /// The turn of the sequencer's two plug-in drivers, taken without waiting: the render block
    /// holds it for a whole host buffer (the transport's start or stop included), the LFO timer
    /// for its own clock's step. Empty when the other driver holds it.
    class HostBeatTurn {
    public:
        explicit HostBeatTurn(Conductor& conductor) noexcept
            : flag_(conductor.hostBeatRunning_), held_(!flag_.exchange(true, std::memory_order_acquire)) {}
        ~HostBeatTurn() {
            if (held_) flag_.store(false, std::memory_order_release);
        }
        HostBeatTurn(const HostBeatTurn&) = delete;
        HostBeatTurn& operator=(const HostBeatTurn&) = delete;
        explicit operator bool() const noexcept { return held_; }

    private:
        std::atomic<bool>& flag_;
        const bool held_;
    };

    // ---- Software LFOs ----
    /// Per buffer in the app: advances by the beat distance when it exceeds 0.02 beat.
    void updateLFOs(double beatPosition) noexcept;
    void advanceLFOs(double beatPosition) noexcept;
    /// Advances phases and times by `timeStep` and applies the three LFOs.
    void evaluateLFOs(double timeStep) noexcept;
    /// Applies LFO n (1…3) given the five waveform values of each LFO.
    void applyLFO(int lfo, const std::array<std::array<double, 5>, 3>& values) noexcept;
    void updateSampleAndHold(std::atomic<double>& accumulator, std::atomic<double>& lastValue, int waveform, double rate,
                             double delta) noexcept;
    void snapBackLFODestinations() noexcept;
    /// Switches LFO n (1…3) off; when it was on, its destinations return to their base values.
    void switchOffLFO(int lfo) noexcept;
    /// Applies the base values of LFO n's (1…3) destinations to the sound and posts them.
    void returnLFODestinationsToBase(int lfo) noexcept;
    /// The base value of the first enabled LFO destination that is the parameter, if any: what
    /// the tree answers for a parameter an LFO moves.
    std::optional<float> lfoBaseValueOf(BaseParameter parameter) const noexcept;
    /// The first published control of LFO n's (1…3) destination d (1, 2), or null.
    InstrumentParameter* lfoDestParameter(int lfo, int destination) const noexcept;
    void postLFOValueChanged(BaseParameter parameter, float value) noexcept;

    // ---- MIDI intake ----
    /// Every control that learned the controller takes value / 127 (hardware maps aside). MIDI queue.
    void applyControlChange(std::uint8_t controller, std::uint8_t value);
    void applyModWheelFromMIDI(std::uint8_t value);
    void postModWheelChange(std::uint8_t value);
    void applySustainFromMIDI(std::uint8_t value);
    void applyPitchBendFromMIDI(float position);

    // ---- Apply steps (one per control with an effect; value as the dispatch hands it) ----
    // layers, pitch and levels (ConductorApplyLayers.cpp)
    void applyLayer1Volume(BaseParameter parameter, float value);
    void applyLayer2Volume(BaseParameter parameter, float value);
    void applyNoiseVolume(BaseParameter parameter, float value);
    void applyLayerMix(BaseParameter parameter, float value);
    void applyLayer1OscMode(BaseParameter parameter, float value);
    void applyLayer2OscMode(BaseParameter parameter, float value);
    void applyLayer1RetroMode(BaseParameter parameter, float value);
    void applyLayer1Waveform(BaseParameter parameter, float value);
    void applyLayer2Waveform(BaseParameter parameter, float value);
    void applyLayer1PWM(BaseParameter parameter, float value);
    void applyLayer2PWM(BaseParameter parameter, float value);
    void applyLayer1Semi(BaseParameter parameter, float value);
    void applyLayer2Semi(BaseParameter parameter, float value);
    void applyLayer1Detune(BaseParameter parameter, float value);
    void applyLayer2Detune(BaseParameter parameter, float value);
    void applyGlobalBend(BaseParameter parameter, float value);
    void applyLayer1Bend(BaseParameter parameter, float value);
    void applyLayer2Bend(BaseParameter parameter, float value);
    void applyLayer1Pan(BaseParameter parameter, float value);
    void applyLayer2Pan(BaseParameter parameter, float value);
    void applyLayer1LowNote(BaseParameter parameter, float value);
    void applyLayer1HighNote(BaseParameter parameter, float value);
    void applyLayer2LowNote(BaseParameter parameter, float value);
    void applyLayer2HighNote(BaseParameter parameter, float value);
    void applyLayer1Sound(BaseParameter parameter, float value);
    void applyLayer2Sound(BaseParameter parameter, float value);
    void applyVoiceVibratoDepth(BaseParameter parameter, float value);
    void applyVoiceVibratoRate(BaseParameter parameter, float value);
    void applyTremoloDepth(BaseParameter parameter, float value);
    void applyTremoloRate(BaseParameter parameter, float value);
    // voice modes, envelopes and pitch drop (ConductorApplyVoices.cpp)
    void applyMonoEnable(BaseParameter parameter, float value);
    void applyGlideEnable(BaseParameter parameter, float value);
    void applyGlideTime(BaseParameter parameter, float value);
    void applyAttack(BaseParameter parameter, float value);
    void applyDecay(BaseParameter parameter, float value);
    void applySustain(BaseParameter parameter, float value);
    void applyRelease(BaseParameter parameter, float value);
    void applyAttack2(BaseParameter parameter, float value);
    void applyDecay2(BaseParameter parameter, float value);
    void applySustain2(BaseParameter parameter, float value);
    void applyRelease2(BaseParameter parameter, float value);
    void applyAdsrLinkEnable(BaseParameter parameter, float value);
    void applyAdsrFilterLinkEnable(BaseParameter parameter, float value);
    void applyFilterLinkEnable(BaseParameter parameter, float value);
    void applyFmModeEnable(BaseParameter parameter, float value);
    void applyFmDropTime(BaseParameter parameter, float value);
    void applyFmPitch(BaseParameter parameter, float value);
    void applyFmDestination(BaseParameter parameter, float value);
    // filters, ring modulator and unison (ConductorApplyFilters.cpp)
    void applyCutoff(BaseParameter parameter, float value);
    void applyResonance(BaseParameter parameter, float value);
    void applyLayer1FilterType(BaseParameter parameter, float value);
    void applyFilter303Enable(BaseParameter parameter, float value);
    void applyFilterCutoff(BaseParameter parameter, float value);
    void applyFilterRez(BaseParameter parameter, float value);
    void applyFilterTracking(BaseParameter parameter, float value);
    void applyFilterAttack(BaseParameter parameter, float value);
    void applyFilterDecay(BaseParameter parameter, float value);
    void applyFilterSustain(BaseParameter parameter, float value);
    void applyFilterRelease(BaseParameter parameter, float value);
    void applyFilterStrength(BaseParameter parameter, float value);
    void applyFilterVelocity(BaseParameter parameter, float value);
    void applyRingModEnable(BaseParameter parameter, float value);
    void applyRingModDepth(BaseParameter parameter, float value);
    void applyRingModMix(BaseParameter parameter, float value);
    void applyUnisonEnable(BaseParameter parameter, float value);
    void applyUnisonDetune(BaseParameter parameter, float value);
    void applyUnisonStereo(BaseParameter parameter, float value);
    void applyUnisonType(BaseParameter parameter, float value);
    // effect chain (ConductorApplyEffects.cpp)
    void applyMainVolume(BaseParameter parameter, float value);
    void applyLimiterAmount(BaseParameter parameter, float value);
    void applyCrushEnable(BaseParameter parameter, float value);
    void applyCrushAmount(BaseParameter parameter, float value);
    void applyCrushBitRate(BaseParameter parameter, float value);
    void applyCrushMix(BaseParameter parameter, float value);
    void applyDistortionEnable(BaseParameter parameter, float value);
    void applyDistortionAmount(BaseParameter parameter, float value);
    void applyDistortionMix(BaseParameter parameter, float value);
    void applyAutopanRate(BaseParameter parameter, float value);
    void applyAutopanDepth(BaseParameter parameter, float value);
    void applyChorusEnable(BaseParameter parameter, float value);
    void applyChorusRate(BaseParameter parameter, float value);
    void applyChorusDepth(BaseParameter parameter, float value);
    void applyChorusMix(BaseParameter parameter, float value);
    void applyFlangerEnable(BaseParameter parameter, float value);
    void applyFlangerRate(BaseParameter parameter, float value);
    void applyFlangerDepth(BaseParameter parameter, float value);
    void applyPhaserEnable(BaseParameter parameter, float value);
    void applyPhaserSpeed(BaseParameter parameter, float value);
    void applyPhaserFeedback(BaseParameter parameter, float value);
    void applyPhaserNotch(BaseParameter parameter, float value);
    void applyDelayEnable(BaseParameter parameter, float value);
    void applyDelayTime(BaseParameter parameter, float value);
    void applyDelayFeedback(BaseParameter parameter, float value);
    void applyDelayMix(BaseParameter parameter, float value);
    void applyVerbEnable(BaseParameter parameter, float value);
    void applyVerbSize(BaseParameter parameter, float value);
    void applyVerbLoCut(BaseParameter parameter, float value);
    void applyVerbMix(BaseParameter parameter, float value);
    // arpeggiator and sequencer (ConductorApplySequencer.cpp); seqStepNOffset and seqStepNToggle share one step each
    void applyArpEnable(BaseParameter parameter, float value);
    void applySeqEnable(BaseParameter parameter, float value);
    void applyArpType(BaseParameter parameter, float value);
    void applyArpOctave(BaseParameter parameter, float value);
    void applyArpInterval(BaseParameter parameter, float value);
    void applySeqGate(BaseParameter parameter, float value);
    void applySeqDivision(BaseParameter parameter, float value);
    void applySeqTotalSteps(BaseParameter parameter, float value);
    void applySeqDestination(BaseParameter parameter, float value);
    void applySeqStepOffset(BaseParameter parameter, float value);
    void applySeqStepToggle(BaseParameter parameter, float value);
    // LFOs, tempo sync, mod wheel and pads (ConductorApplyLFOs.cpp); one step per LFO setting for the three LFOs, one for the six destination base values, one for the six destination parameters, one for the three snapback switches
    void applyLFOEnable(BaseParameter parameter, float value);
    void applyLFORate(BaseParameter parameter, float value);
    void applyLFOAmount(BaseParameter parameter, float value);
    void applyLFOWaveform(BaseParameter parameter, float value);
    void applyLFODestBaseValue(BaseParameter parameter, float value);
    void applyLFODestParam(BaseParameter parameter, float value);
    void applyLFOMode(BaseParameter parameter, float value);
    void applyLFOHzEnable(BaseParameter parameter, float value);
    void applyLFOSnapbackEnable(BaseParameter parameter, float value);
    void applyTempoSyncEnable(BaseParameter parameter, float value);
    void applyModwheelDestination(BaseParameter parameter, float value);
    void applyPad1Destination(BaseParameter parameter, float value);
    void applyPad2Destination(BaseParameter parameter, float value);
    // shared by the apply steps
    /// The rate of a tempo-synced knob position at the sequencer's tempo.
    double tempoSyncedRate(float knobPosition) const;
    /// Re-runs the apply steps of the tempo-synced rates.
    void updateTempoSyncedRates();
    /// Sets the layers' and the noise sampler's release times from the sequencer gate.
    void updateReleaseTimes();
    void setSequencerRunning(bool running);
    /// Re-applies the layer-1 filter type, cutoff and resonance.
    void applyLayer1FilterType();

    // ---- Render-thread hand-offs ----
    /// Work a render thread leaves for the main queue (or, through it, for midiProcessingQueue).
    struct RealtimeJob {
        enum class Kind : std::uint8_t {
            applyParameter, ///< the apply step and the change notification of `address` with `value`
            controlChange,  ///< applyControlChange(first, second) on midiProcessingQueue
            modWheel,       ///< applyModWheelFromMIDI(second) on midiProcessingQueue
            modWheelPost,   ///< postModWheelChange(second) on the main queue
            sustain,        ///< applySustainFromMIDI(second) on midiProcessingQueue
            pitchBend,      ///< applyPitchBendFromMIDI(value) on midiProcessingQueue
            restartOwnClock, ///< restartOwnClock() on the main queue (the plug-in's first key)
        };
        Kind kind = Kind::applyParameter;
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        std::uint64_t address = 0;
        float value = 0;
        /// applyParameter: the change's number among the changes of `address`.
        std::uint32_t change = 0;
    };
    static constexpr std::size_t realtimeJobCapacity = 1024;
    /// The shortest time between two drains.
    static constexpr double realtimeDrainInterval = 0.01;
    /// Whether a parameter's apply step runs on the main queue when a render thread sets it: the
    /// steps that read files (layer sounds) or stop notes (voice modes, oscillator modes, the
    /// sequencer's run state).
    static bool appliesOnMainQueue(BaseParameter parameter) noexcept;
    /// Main queue: delivers the real-time posts, writes the real-time console lines, then runs (or
    /// hands to midiProcessingQueue) the jobs stored so far, oldest first. Returns the jobs taken.
    std::size_t drainRealtimeWork();
    /// Jobs dropped because the queue was full.
    std::uint64_t droppedRealtimeJobs() const noexcept { return droppedRealtimeJobs_.load(std::memory_order_relaxed); }

    // ---- Test seams (set before anything renders; never in the app) ----
    std::function<void(double timeStep)> evaluateLFOsProbe;
    std::function<void(std::uint32_t frameCount, double beatPosition)> renderSequencerProbe;
    std::function<void(std::uint32_t frameCount, double beatPosition)> processHostBeatProbe;

    bool isPlugIn() const noexcept { return variant == ConductorVariant::plugIn; }

private:
    explicit Conductor(ConductorVariant variant);
    void finishConstruction();
    /// A plain value normalized over lo…hi with the taper (the controls' created-with values).
    static float normalizedFrom(double plainValue, double lo, double hi, double taper = 1);
    void scheduleLoadingTasks();

    std::atomic<ModwheelDestination> modwheelDest_{ModwheelDestination::vibrato};
    std::atomic<std::uint8_t> modValue_{0};
    std::array<InstrumentParameter*, 167> allParameterControls_{};
    std::array<InstrumentParameter*, BaseParameter::caseCount> controlByAddress_{};
    std::array<InstrumentParameter*, BaseParameter::caseCount> publishedControlByAddress_{};

    // Private state of the areas, each kept by its own source file:
    // -- construction and tick (Conductor.cpp)
    // -- dispatch (ConductorDispatch.cpp)
    using ApplyStep = void (Conductor::*)(BaseParameter, float);
    /// Test seam (set before anything renders; never in the app): receives each matched apply
    /// step with the control's parameter and the value instead of running it.
    std::function<void(BaseParameter, ApplyStep, float)> applyStepProbe_;
    friend struct ConductorDispatchTestAccess;
    /// The last finite value the observer accepted at each address: a published parameter set to a
    /// value that is not finite is put back to it.
    std::array<std::atomic<float>, BaseParameter::caseCount> acceptedValues_{};
    /// Per address: the number of the last accepted change, and of the last one applied in place
    /// (other than by a stored job's step). A change left to the main queue is skipped there when
    /// one applied in place came after it.
    std::array<std::atomic<std::uint32_t>, BaseParameter::caseCount> acceptedChanges_{};
    std::array<std::atomic<std::uint32_t>, BaseParameter::caseCount> changesAppliedInPlace_{};
    /// Per address, the value its step applied last: the value's bits, with the apply generation
    /// it left (bits 32…62) and bit 63 set, and the tempo's bits then. applyGeneration_ counts
    /// the steps run; an apply of the same value while it and the tempo stay is skipped.
    struct AppliedValue {
        std::atomic<std::uint64_t> value{0};
        std::atomic<std::uint64_t> tempo{0};
    };
    std::array<AppliedValue, BaseParameter::caseCount> appliedValues_{};
    std::atomic<std::uint64_t> applyGeneration_{0};
    /// Set while the drain runs a stored job: what that job's step sets in turn follows it in
    /// order and supersedes no later stored change. Set on the thread that runs the job.
    static thread_local bool runningStoredJob_;
    // -- MIDI input (ConductorMIDIInput.cpp)
    // -- clock driver (ConductorClock.cpp)
    /// The drivers' turn (HostBeatTurn).
    std::atomic<bool> hostBeatRunning_{false};
    /// Set by stopLFOTimer(); main thread.
    bool lfoTimerStopped_ = false;
    /// Set by followHostTime().
    std::atomic<bool> followsHostTime_{false};
    std::atomic<bool> hostHasRendered_{false}; // on host time: a block has been rendered
    /// Host time since the last LFO tick and glide tick, in seconds (render thread).
    double hostTimeSinceTick_ = 0;
    double hostTimeSinceGlideTick_ = 0;
    // -- software LFOs (ConductorLFOs.cpp)
    /// State of the sample-and-hold generator (splitmix64).
    std::atomic<std::uint64_t> sampleAndHoldRandomState_{0x2545F4914F6CDD1Dull};
    // -- MIDI intake (ConductorMIDIIntake.cpp)
    // -- apply steps (ConductorApply*.cpp)
    // -- presets (ConductorPresets.cpp)
    // -- sound sets (ConductorSoundSets.cpp)
    // -- tree values (ConductorTreeValues.cpp)
    // -- audio session (ConductorAudioSession.cpp)
    /// The observations addAudioSessionObservers() made on the process-wide centre; removed when
    /// they are replaced and when the conductor goes.
    struct AudioSessionObservations {
        AudioSessionObservations() = default;
        ~AudioSessionObservations();
        AudioSessionObservations(const AudioSessionObservations&) = delete;
        AudioSessionObservations& operator=(const AudioSessionObservations&) = delete;
        void removeAll();
        std::vector<std::shared_ptr<platform::NotificationObserver>> tokens;
    };
    AudioSessionObservations audioSessionObservations_;
    // -- render-thread hand-offs (ConductorRealtime.cpp)
    /// Stores the job; counts and drops it when the queue is full.
    bool pushRealtimeJob(const RealtimeJob& job) noexcept;
    void runRealtimeJob(const RealtimeJob& job);
    /// Zeroes internalBeatPosition, the sequencer's previous step, step index and arpeggio index.
    void restartOwnClock() noexcept;
    /// Made with the conductor, before any render thread can reach it.
    const std::unique_ptr<platform::EventQueue<RealtimeJob>> realtimeJobs_ =
        std::make_unique<platform::EventQueue<RealtimeJob>>(realtimeJobCapacity);
    std::atomic<std::uint64_t> droppedRealtimeJobs_{0};
    std::unique_ptr<platform::RealtimeSignal::Subscription> realtimeDrain_;
};
