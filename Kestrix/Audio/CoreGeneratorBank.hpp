#pragma once
// The instrument's note generator: two sound layers (each a sound-set sampler, an oscillator-wave
// sampler and a pulse-width synth with its mono/legato helper), the noise sampler played with
// every note, and the first stages of the signal path (layer mix, unison, filter section, ring
// modulator, tremolo). The bank is a MIDI instrument with the private input "Kestrix"; its output
// is the tremolo's output.
//
// Threads. Notes (play, the layer note-ons and note-offs, the held-note record, stopAllNotes,
// silenceAllVoices) arrive from the main thread, the MIDI input thread and the transport clock's
// render callback at once. None of them allocates, locks or throws: the settings they read are
// atomics, the held-note record is one atomic velocity per note number, sampler notes are MIDI
// events pushed into the units' lock-free event queues, the synths take their notes without
// blocking, and each mono helper is driven through a bounded lock-free queue of requests that
// whichever note thread finds the helper free works off, in order (a thread that finds it busy
// leaves its request to the one working, and never waits). Construction, sound loading, osc1Wave,
// the filter type, the pitch, vibrato and pitch-envelope pushes belong to the main thread (they set
// node properties).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Kestrix/Audio/DeferredSoundLoads.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Platform/AudioUnit/EventQueue.hpp"
#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"

class MonoSynthHelper2;
class RingMod;
class TempoTremolo;
class TWBandPassButterworthFilter;
class TWBooster;
class TWDryWetMixer;
class TWHighPassFilter;
class TWMixer;
class TWPWMOscillatorFilterSynth;
class TWSampler;
class Unison;
struct SFZDefinition;

/// A held note of the bank: equality and hash use both fields.
struct NotePair {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend constexpr bool operator==(const NotePair&, const NotePair&) = default;
};

template <>
struct std::hash<NotePair> {
    std::size_t operator()(const NotePair& pair) const noexcept {
        return std::hash<unsigned>{}(static_cast<unsigned>(pair.note) << 8 | pair.velocity);
    }
};

/// A closed range of MIDI note numbers, lower ≤ upper.
struct NoteRange {
    std::uint8_t lower = 0;
    std::uint8_t upper = 127;
    constexpr bool contains(std::uint8_t note) const { return note >= lower && note <= upper; }
    friend constexpr bool operator==(const NoteRange&, const NoteRange&) = default;
};

class CoreGeneratorBank : public TWMIDIInstrument {
public:
    /// Builds the bank and its graph, and opens its private MIDI input "Kestrix".
    static std::shared_ptr<CoreGeneratorBank> make();
    /// Disposes of the bank's MIDI input.
    ~CoreGeneratorBank() override;

    // MARK: Pitch and tuning (semitones; a value that is not finite keeps the previous one)

    double globalbend() const { return globalbend_.load(std::memory_order_relaxed); }
    void setGlobalbend(double value);
    double globalBendTuning() const { return globalBendTuning_.load(std::memory_order_relaxed); }
    void setGlobalBendTuning(double value);
    double layer1BendTuning() const { return layer1BendTuning_.load(std::memory_order_relaxed); }
    void setLayer1BendTuning(double value);
    double layer2BendTuning() const { return layer2BendTuning_.load(std::memory_order_relaxed); }
    void setLayer2BendTuning(double value);
    double sampler1Detune() const { return sampler1Detune_.load(std::memory_order_relaxed); }
    void setSampler1Detune(double value);
    double sampler2Detune() const { return sampler2Detune_.load(std::memory_order_relaxed); }
    void setSampler2Detune(double value);
    double sampler1SemitoneOffset() const { return sampler1SemitoneOffset_.load(std::memory_order_relaxed); }
    void setSampler1SemitoneOffset(double value);
    double sampler2SemitoneOffset() const { return sampler2SemitoneOffset_.load(std::memory_order_relaxed); }
    void setSampler2SemitoneOffset(double value);

    /// The layer-1 and layer-2 pitch sums (globalbend + globalBendTuning + layer bend tuning +
    /// semitone offset + detune).
    double layer1PitchSum() const;
    double layer2PitchSum() const;

    // MARK: Key ranges and channel

    NoteRange sampler1Range() const;
    /// A range with lower > upper is refused (the previous range stays).
    void setSampler1Range(NoteRange range);
    NoteRange sampler2Range() const;
    void setSampler2Range(NoteRange range);
    std::uint8_t channel() const { return channel_.load(std::memory_order_relaxed); }
    void setChannel(std::uint8_t value) { channel_.store(value, std::memory_order_relaxed); }

    // MARK: Nodes (made at construction, never replaced)

    const std::shared_ptr<TWSampler>& sampler1() const { return sampler1_; }
    const std::shared_ptr<TWSampler>& sampler2() const { return sampler2_; }
    const std::shared_ptr<TWSampler>& oscSampler1() const { return oscSampler1_; }
    const std::shared_ptr<TWSampler>& oscSampler2() const { return oscSampler2_; }
    const std::shared_ptr<TWSampler>& noiseOsc() const { return noiseOsc_; }
    const std::shared_ptr<TWPWMOscillatorFilterSynth>& twPWMOsc1() const { return twPWMOsc1_; }
    const std::shared_ptr<TWPWMOscillatorFilterSynth>& twPWMOsc2() const { return twPWMOsc2_; }
    const std::shared_ptr<TWMixer>& osc2Mixer() const { return osc2Mixer_; }
    const std::shared_ptr<MonoSynthHelper2>& monoSynth1Helper() const { return monoSynth1Helper_; }
    const std::shared_ptr<MonoSynthHelper2>& monoSynth2Helper() const { return monoSynth2Helper_; }
    const std::shared_ptr<TWBooster>& osc1Booster() const { return osc1Booster_; }
    const std::shared_ptr<TWBooster>& osc2Booster() const { return osc2Booster_; }
    const std::shared_ptr<TWMixer>& layer1Mixer() const { return layer1Mixer_; }
    const std::shared_ptr<TWMixer>& layer2Mixer() const { return layer2Mixer_; }
    const std::shared_ptr<TWDryWetMixer>& oscBalancer() const { return oscBalancer_; }
    /// sampler1, sampler2, oscSampler1, oscSampler2 (not the noise sampler).
    const std::vector<std::shared_ptr<TWSampler>>& samplers() const { return samplers_; }
    const std::shared_ptr<TWHighPassFilter>& highPassFilter() const { return highPassFilter_; }
    const std::shared_ptr<TWBandPassButterworthFilter>& bandPassFilter() const { return bandPassFilter_; }
    const std::shared_ptr<TWMixer>& moogFilterMixer() const { return moogFilterMixer_; }
    const std::shared_ptr<TWMixer>& highPassMixer() const { return highPassMixer_; }
    const std::shared_ptr<TWMixer>& bandPassMixer() const { return bandPassMixer_; }
    const std::shared_ptr<TWMixer>& filterSectionOutput() const { return filterSectionOutput_; }
    const std::shared_ptr<RingMod>& ringModulator() const { return ringModulator_; }
    const std::shared_ptr<Unison>& unisonEffect() const { return unisonEffect_; }
    /// The bank's output node.
    const std::shared_ptr<TempoTremolo>& tremolo() const { return tremolo_; }

    // MARK: Held notes and load state

    bool isPresetLoaded() const { return isPresetLoaded_.load(std::memory_order_acquire); }
    void setIsPresetLoaded(bool value) { isPresetLoaded_.store(value, std::memory_order_release); }
    /// The held pairs in ascending note order, at most one per note (allocates: not for the
    /// render thread).
    std::vector<NotePair> onNotes() const;
    /// The velocity held for the note, or -1; any thread.
    int onNoteVelocity(std::uint8_t note) const;
    /// Replaces the pair of the note; any thread.
    void insertOnNote(NotePair pair);
    /// Removes every pair of the note; any thread.
    void removeOnNotes(std::uint8_t note);
    /// Any thread.
    void removeAllOnNotes();

    // MARK: Stored knob positions and settings

    float vibratoRateKnobPosition() const { return vibratoRateKnobPosition_.load(std::memory_order_relaxed); }
    void setVibratoRateKnobPosition(float value) { vibratoRateKnobPosition_.store(value, std::memory_order_relaxed); }
    double voiceVibratoDepth() const { return voiceVibratoDepth_.load(std::memory_order_relaxed); }
    double layer1VelocityMin() const { return layer1VelocityMin_; }
    double layer1VelocityMax() const { return layer1VelocityMax_; }
    double layer2VelocityMin() const { return layer2VelocityMin_; }
    double layer2VelocityMax() const { return layer2VelocityMax_; }
    /// The sound sets last loaded (null until a load); any thread.
    std::shared_ptr<const SFZDefinition> layer1SFZ() const { return layer1SFZ_.load(); }
    std::shared_ptr<const SFZDefinition> layer2SFZ() const { return layer2SFZ_.load(); }
    /// The `id` of the sound set last loaded into the layer, 0 before any load; any thread.
    std::int64_t layer1SoundID() const { return layer1SoundID_.load(std::memory_order_relaxed); }
    std::int64_t layer2SoundID() const { return layer2SoundID_.load(std::memory_order_relaxed); }
    /// How many times a sample map was read into sampler1 or sampler2 since the bank was made.
    std::uint64_t layerSoundLoads() const { return layerSoundLoads_.load(std::memory_order_relaxed); }
    double layer1TempRelease() const { return layer1TempRelease_.load(std::memory_order_relaxed); }
    void setLayer1TempRelease(double value);
    double layer2TempRelease() const { return layer2TempRelease_.load(std::memory_order_relaxed); }
    void setLayer2TempRelease(double value);
    double layer1HighNote() const { return layer1HighNote_.load(std::memory_order_relaxed); }
    void setLayer1HighNote(double value);
    double layer1LowNote() const { return layer1LowNote_.load(std::memory_order_relaxed); }
    void setLayer1LowNote(double value);
    double layer2HighNote() const { return layer2HighNote_.load(std::memory_order_relaxed); }
    void setLayer2HighNote(double value);
    double layer2LowNote() const { return layer2LowNote_.load(std::memory_order_relaxed); }
    void setLayer2LowNote(double value);
    /// Hz; a value that is not finite and positive keeps the previous one.
    double keyATuning() const { return keyATuning_.load(std::memory_order_relaxed); }
    void setKeyATuning(double value);
    FilterWaveforms layer1FilterType() const;
    /// Stores the type; applyLayer1FilterType() applies it.
    void setLayer1FilterType(FilterWaveforms type);
    bool isFMMode() const { return isFMMode_.load(std::memory_order_relaxed); }
    void setIsFMMode(bool value) { isFMMode_.store(value, std::memory_order_relaxed); }
    float fmPitchKnobPosition() const { return fmPitchKnobPosition_.load(std::memory_order_relaxed); }
    void setFmPitchKnobPosition(float value) { fmPitchKnobPosition_.store(value, std::memory_order_relaxed); }
    float fmDropKnobPosition() const { return fmDropKnobPosition_.load(std::memory_order_relaxed); }
    void setFmDropKnobPosition(float value) { fmDropKnobPosition_.store(value, std::memory_order_relaxed); }
    /// 0 both layers, 1 layer 1, 2 layer 2; other values reach no layer.
    double fmDestination() const { return fmDestination_.load(std::memory_order_relaxed); }
    void setFmDestination(double value) { fmDestination_.store(value, std::memory_order_relaxed); }
    float cutoffKnobPosition() const { return cutoffKnobPosition_.load(std::memory_order_relaxed); }
    void setCutoffKnobPosition(float value) { cutoffKnobPosition_.store(value, std::memory_order_relaxed); }
    float rezKnobPosition() const { return rezKnobPosition_.load(std::memory_order_relaxed); }
    void setRezKnobPosition(float value) { rezKnobPosition_.store(value, std::memory_order_relaxed); }
    bool isSamplerFilterOn() const { return isSamplerFilterOn_.load(std::memory_order_relaxed); }
    void setIsSamplerFilterOn(bool value) { isSamplerFilterOn_.store(value, std::memory_order_relaxed); }
    float filterEGKnobPosition() const { return filterEGKnobPosition_.load(std::memory_order_relaxed); }
    void setFilterEGKnobPosition(float value) { filterEGKnobPosition_.store(value, std::memory_order_relaxed); }
    float filterKeyTrackKnobPosition() const { return filterKeyTrackKnobPosition_.load(std::memory_order_relaxed); }
    void setFilterKeyTrackKnobPosition(float value) {
        filterKeyTrackKnobPosition_.store(value, std::memory_order_relaxed);
    }
    bool is303Mode() const { return is303Mode_.load(std::memory_order_relaxed); }
    void setIs303Mode(bool value) { is303Mode_.store(value, std::memory_order_relaxed); }
    OSCWaveforms osc1Wave() const;
    /// Runs layer 1's oscillator change (main thread).
    void setOsc1Wave(OSCWaveforms wave);
    OSCWaveforms osc2Wave() const;
    /// Only stores the wave.
    void setOsc2Wave(OSCWaveforms wave);
    bool layer1OscMode() const { return layer1OscMode_.load(std::memory_order_relaxed); }
    void setLayer1OscMode(bool value) { layer1OscMode_.store(value, std::memory_order_relaxed); }
    bool layer2OscMode() const { return layer2OscMode_.load(std::memory_order_relaxed); }
    void setLayer2OscMode(bool value) { layer2OscMode_.store(value, std::memory_order_relaxed); }
    bool layer1PWMMode() const { return layer1PWMMode_.load(std::memory_order_relaxed); }
    void setLayer1PWMMode(bool value) { layer1PWMMode_.store(value, std::memory_order_relaxed); }
    bool layer2PWMMode() const { return layer2PWMMode_.load(std::memory_order_relaxed); }
    void setLayer2PWMMode(bool value) { layer2PWMMode_.store(value, std::memory_order_relaxed); }
    bool isSeqRunning() const { return isSeqRunning_.load(std::memory_order_relaxed); }
    void setIsSeqRunning(bool value) { isSeqRunning_.store(value, std::memory_order_relaxed); }
    bool isMono() const { return isMono_.load(std::memory_order_relaxed); }
    void setIsMono(bool value) { isMono_.store(value, std::memory_order_relaxed); }
    bool isVintageFilterADSR() const { return isVintageFilterADSR_.load(std::memory_order_relaxed); }
    void setIsVintageFilterADSR(bool value) { isVintageFilterADSR_.store(value, std::memory_order_relaxed); }
    float isGlideOn() const { return isGlideOn_.load(std::memory_order_relaxed); }
    void setIsGlideOn(float value) { isGlideOn_.store(value, std::memory_order_relaxed); }

    // MARK: Pushing settings to the nodes (main thread)

    void updatePitchBend();
    void updateLayer1PitchBend();
    void updateLayer2PitchBend();
    /// Not finite: ignored.
    void setVibratoDepth(float depth);
    void setVibratoRate(double rate);
    /// Routed by fmDestination; a value that is not finite is ignored.
    void setPitchADSRSemitones(double semitones);
    void setPitchDecayDuration(double seconds);
    void setPitchReleaseDuration(double seconds);
    void resetPitchEnvelope();
    void applyLayer1FilterType();

    // MARK: Notes (any of the three note threads)

    /// The polyphonic-node form (an explicit frequency) stays the framework's.
    using TWMIDIInstrument::play;

    void play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, std::uint32_t offset);
    void startLayer1Note(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, std::uint32_t offset);
    void startLayer2Note(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, std::uint32_t offset);
    void stopLayer1Note(std::uint8_t noteNumber, std::uint8_t channel, std::uint32_t offset);
    void stopLayer2Note(std::uint8_t noteNumber, std::uint8_t channel, std::uint32_t offset);
    void stopAllNotes();
    /// Silences every note of layer 1 and the noise sampler, and empties layer 1's held keys.
    void stopLayer1Notes();
    void silenceAllVoices();
    /// MIDI's all notes off: every note of both layers, the noise sampler and the mono helpers
    /// released (their releases run), notes the sustain pedal holds too, and the pedal let go.
    /// Ordered after the notes sent before it; a few messages, never one per note number.
    void releaseAllNotes();
    /// MIDI's all sound off: as releaseAllNotes, but every voice fades out within a few
    /// milliseconds and the pulse-width synths stop without their release.
    void silenceAllSound();
    /// Layer 1 for 1, layer 2 for any other value; only while a sound has loaded and the
    /// sequencer is stopped.
    void replayHeldNotes(int layer);

    // MARK: Sounds (main thread)

    /// Loads the definition's sample map into sampler1, keeps the definition and sets
    /// isPresetLoaded 0.5 s later on the main queue, if the bank still exists. A definition equal
    /// to the one loaded last is not read again: its samples stay, the rest happens as in a load.
    void loadLayer1Sound(const SFZDefinition& definition);
    void loadLayer2Sound(const SFZDefinition& definition);
    /// From now on a sound load asked for on the main thread reads its files off it and fills
    /// the samplers later (DeferredSoundLoads); the layer's sound id is the new one at once. A load
    /// on any other thread (a free-wheeling render thread's, as offline work) first finishes
    /// those waiting, then loads in place; so does one asked for while `loadsInPlace` answers
    /// true (the host free-wheeling: its next block waits for the load anyway). The plug-in's,
    /// before its first load. Main thread.
    void deferSoundLoads(std::function<bool()> loadsInPlace);
    /// Whether a load asked for now on this thread is deferred.
    bool defersLoadHere() const;
    /// The loads waiting, null unless deferSoundLoads was called.
    const std::shared_ptr<DeferredSoundLoads>& deferredLoads() const { return deferredLoads_; }

    /// The bank's input holds the bank weakly (the bank can go) and is disposed of with it.
    void enableMIDI(MIDIClientRef client, const std::string& name) override;

    /// Mono-helper requests refused because the layer's queue was full.
    std::uint64_t droppedMonoRequestCount() const { return droppedMonoRequests_.load(std::memory_order_relaxed); }

protected:
    CoreGeneratorBank();
    /// The graph and the settings of construction; needs the shared owner.
    void setUp();

    /// Sends one three-byte MIDI message to the sampler's unit at the offset within the current
    /// buffer; nothing when the sampler has no unit. Any thread, never allocates.
    virtual void sendSamplerEvent(int samplerIndex, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                  std::uint32_t offset);
    /// Indices for sendSamplerEvent.
    enum SamplerIndex : int { kSampler1 = 0, kSampler2 = 1, kOscSampler1 = 2, kOscSampler2 = 3, kNoise = 4 };
    /// The pulse-width synths' units, which take controller 123 (every note off at once).
    static constexpr int kPulseSynth1 = 5, kPulseSynth2 = 6;

private:
    void startLayerNote(int layer, std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                        std::uint32_t offset);
    void stopLayerNote(int layer, std::uint8_t noteNumber, std::uint8_t channel, std::uint32_t offset);
    /// stopLayerNote for every note the layer started since the last such sweep: a note-off for a
    /// note never started changes nothing, while 128 of them per sampler and sweep filled the
    /// units' event queues when preset loads followed each other with nothing rendered between,
    /// and the next note-on found them full and was refused.
    void stopStartedLayerNotes(int layer);
    struct MonoRequest {
        enum Kind : std::uint8_t { NoteOn, NoteOff, Clear } kind;
        std::uint8_t note;
        std::uint8_t velocity;
        double referenceFrequency;
    };
    /// Queues the request for the layer's helper, then works the queue off unless another thread is.
    void requestMono(int layer, const MonoRequest& request);
    void clearHeldNotes();
    void endAllNotes(bool soundOff);
    void loadLayerSound(int layer, const SFZDefinition& definition);
    void loadLayerSoundNow(int layer, const SFZDefinition& definition);
    void applyPitchEnvelope(double value, bool isDepth, void (TWSampler::*samplerSetter)(double),
                            void (TWPWMOscillatorFilterSynth::*synthSetter)(double));

    /// Per layer, the notes startLayerNote started since the layer's last stopStartedLayerNotes.
    std::array<std::array<std::atomic<bool>, 128>, 2> startedNotes_{};
    std::atomic<double> globalbend_{0};
    std::atomic<double> globalBendTuning_{0};
    std::atomic<double> layer1BendTuning_{0};
    std::atomic<double> layer2BendTuning_{0};
    std::atomic<double> sampler1Detune_{0};
    std::atomic<double> sampler2Detune_{0};
    std::atomic<double> sampler1SemitoneOffset_{0};
    std::atomic<double> sampler2SemitoneOffset_{0};
    std::atomic<std::uint16_t> sampler1Range_{127};  // lower << 8 | upper
    std::atomic<std::uint16_t> sampler2Range_{127};
    std::atomic<std::uint8_t> channel_{0};

    std::shared_ptr<TWSampler> sampler1_, sampler2_, oscSampler1_, oscSampler2_, noiseOsc_;
    std::shared_ptr<TWPWMOscillatorFilterSynth> twPWMOsc1_, twPWMOsc2_;
    std::shared_ptr<TWMixer> osc2Mixer_;
    std::shared_ptr<MonoSynthHelper2> monoSynth1Helper_, monoSynth2Helper_;
    std::shared_ptr<TWBooster> osc1Booster_, osc2Booster_;
    std::shared_ptr<TWMixer> layer1Mixer_, layer2Mixer_;
    std::shared_ptr<TWDryWetMixer> oscBalancer_;
    std::vector<std::shared_ptr<TWSampler>> samplers_;
    std::atomic<bool> isPresetLoaded_{false};
    /// Per note number: 0 when not held, else velocity + 1.
    std::array<std::atomic<std::uint16_t>, 128> onNotes_{};
    std::atomic<float> vibratoRateKnobPosition_{0};
    std::atomic<double> voiceVibratoDepth_{0};
    const double layer1VelocityMin_ = 0, layer1VelocityMax_ = 127;
    const double layer2VelocityMin_ = 0, layer2VelocityMax_ = 127;
    std::atomic<std::shared_ptr<const SFZDefinition>> layer1SFZ_, layer2SFZ_;
    /// Held through a layer sound's load: the main queue and a free-wheeling render thread load
    /// one after the other.
    std::mutex soundLoading_;
    std::shared_ptr<DeferredSoundLoads> deferredLoads_;
    std::function<bool()> loadsInPlace_;
    std::atomic<std::int64_t> layer1SoundID_{0}, layer2SoundID_{0};
    std::atomic<std::uint64_t> layerSoundLoads_{0};
    std::atomic<double> layer1TempRelease_{0.2};
    std::atomic<double> layer2TempRelease_{0.2};
    std::atomic<double> layer1HighNote_{1}, layer1LowNote_{0}, layer2HighNote_{1}, layer2LowNote_{0};
    std::atomic<double> keyATuning_{440};
    std::atomic<int> layer1FilterType_{FilterWaveforms::lowpass};
    std::shared_ptr<TWHighPassFilter> highPassFilter_;
    std::shared_ptr<TWBandPassButterworthFilter> bandPassFilter_;
    std::shared_ptr<TWMixer> moogFilterMixer_, highPassMixer_, bandPassMixer_, filterSectionOutput_;
    std::shared_ptr<RingMod> ringModulator_;
    std::shared_ptr<Unison> unisonEffect_;
    std::shared_ptr<TempoTremolo> tremolo_;
    std::atomic<bool> isFMMode_{false};
    std::atomic<float> fmPitchKnobPosition_{0.3f}, fmDropKnobPosition_{0.3f};
    std::atomic<double> fmDestination_{0};
    std::atomic<float> cutoffKnobPosition_{1}, rezKnobPosition_{0};
    std::atomic<bool> isSamplerFilterOn_{true};
    std::atomic<float> filterEGKnobPosition_{0}, filterKeyTrackKnobPosition_{0};
    std::atomic<bool> is303Mode_{false};
    std::atomic<int> osc1Wave_{OSCWaveforms::sine}, osc2Wave_{OSCWaveforms::sine};
    std::atomic<bool> layer1OscMode_{false}, layer2OscMode_{false};
    std::atomic<bool> layer1PWMMode_{false}, layer2PWMMode_{false};
    std::atomic<bool> isSeqRunning_{false};
    std::atomic<bool> isMono_{false};
    std::atomic<bool> isVintageFilterADSR_{true};
    std::atomic<float> isGlideOn_{0};

    struct MonoLane {
        platform::EventQueue<MonoRequest> requests{1024};
        std::atomic<int> pending{0};
        /// Requests queued so far, ever growing.
        std::atomic<std::uint64_t> arrivals{0};
        std::atomic<bool> busy{false};
    };
    std::array<MonoLane, 2> monoLanes_;
    std::atomic<std::uint64_t> droppedMonoRequests_{0};

    /// The samplers' MIDI scheduling blocks, taken once (taking one allocates), in SamplerIndex
    /// order; empty for a sampler without a unit.
    std::array<std::function<void(std::int64_t, std::uint8_t, std::size_t, const std::uint8_t*)>, 7> senders_;
};
