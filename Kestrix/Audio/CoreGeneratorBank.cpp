/*
 * Runs a two-layer instrument: each layer mixes a sampler, an oscillator sampler and a pulse
 * synth, and both layers then share the noise sampler's path through unison, three parallel filter
 * paths, ring modulation and tremolo. A note entering through play is routed per layer by note
 * range and mode, leaving either as a scheduled MIDI event for a sampler or as a direct or queued
 * mono call for a pulse synth. Held notes stay in an atomic table, from which a layer can be
 * restarted after its wave changes. Pitch and filter settings are stored first and reach the nodes
 * only through the update and apply calls. Construction goes through make, because the nodes must
 * exist before MIDI input is enabled.
 */
#include "Kestrix/Audio/CoreGeneratorBank.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

namespace generator_bank {

// NaN and infinity leave the previous value in place, so one bad input cannot spread through sums
// such as the pitch totals. Relaxed order is enough because a reader draws no conclusion about
// other fields from this one.
void storeFinite(std::atomic<double>& field, double value) {
    if (std::isfinite(value)) field.store(value, std::memory_order_relaxed);
}

// Both bounds share one word so that a single atomic store replaces them together, and a reader
// never pairs the lower bound of one range with the upper bound of another. The range 36 to 84
// packs to 36 · 256 + 84 = 9300, and unpackRange gets back 9300 >> 8 = 36 and 9300 & 0xFF = 84.
std::uint16_t packRange(NoteRange range) { return static_cast<std::uint16_t>(range.lower << 8 | range.upper); }

NoteRange unpackRange(std::uint16_t packed) {
    return {static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF)};
}

/// velocityMin + (velocityMax − velocityMin) · velocity / 127, truncated, kept within a byte.
std::uint8_t scaledVelocity(double minimum, double maximum, std::uint8_t velocity) {
    // With limits 20 and 100, velocity 64 gives 20 + 80 · 64 / 127 = 60.3, which ends as 60. A
    // minimum above the maximum turns the response round, so harder playing gives lower values.
    const double v = minimum + (maximum - minimum) * velocity / 127.0;
    // Written as a negated test so that NaN also ends here. Converting NaN or an out-of-range
    // double to a byte is undefined behaviour, hence both bounds are checked before the cast.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

} // namespace generator_bank

// MARK: Construction

std::shared_ptr<CoreGeneratorBank> CoreGeneratorBank::make() {
    std::shared_ptr<CoreGeneratorBank> bank(new CoreGeneratorBank());
    // The nodes are built before MIDI input is enabled, so an incoming note cannot meet a null
    // sampler or synth.
    bank->setUp();
    enableMIDIInput(bank);
    return bank;
}

CoreGeneratorBank::CoreGeneratorBank() : TWMIDIInstrument(std::string("Kestrix")) {}

CoreGeneratorBank::~CoreGeneratorBank() {
    // An endpoint of 0 means there is no destination to dispose of. A packet that arrives while
    // the bank is being destroyed fails to lock its weak pointer and is dropped.
    if (const auto endpoint = midiIn()) platform::MIDIEndpointDispose(endpoint);
}

// Order matters wherever a make call takes an input, since that node must already exist. The
// unison effect is created early because both filters read from it, and its own inputs are
// attached further down.
void CoreGeneratorBank::setUp() {
    sampler1_ = TWSampler::make();
    sampler2_ = TWSampler::make();
    oscSampler1_ = TWSampler::make();
    oscSampler2_ = TWSampler::make();
    noiseOsc_ = TWSampler::make();
    twPWMOsc1_ = TWPWMOscillatorFilterSynth::make();
    twPWMOsc2_ = TWPWMOscillatorFilterSynth::make();
    monoSynth1Helper_ = std::make_shared<MonoSynthHelper2>();
    monoSynth2Helper_ = std::make_shared<MonoSynthHelper2>();
    osc2Mixer_ = TWMixer::make();

    unisonEffect_ = Unison::make(2, 0.01, 1);
    highPassFilter_ = TWHighPassFilter::make(unisonEffect_, 6900, 0);
    bandPassFilter_ = TWBandPassButterworthFilter::make(unisonEffect_);
    // Both filters begin stopped; applyLayer1FilterType starts the one that is needed.
    highPassFilter_->stop();
    bandPassFilter_->stop();

    filterSectionOutput_ = TWMixer::make();
    ringModulator_ = RingMod::make(filterSectionOutput_, 100, 100, 0.5, 1);
    ringModulator_->isOn.store(false);
    ringModulator_->knobPosition.store(0.5f);
    tremolo_ =
        TempoTremolo::make(ringModulator_, 10, 1, std::make_shared<TWTable>(TWTableType::positiveSine, 0.0f, 4096));
    tremolo_->knobPosition.store(0);

    // The pulse synths pass through boosters, which lower them to a gain of 0.5 below, while the
    // samplers enter the layer mixers directly.
    osc1Booster_ = TWBooster::make(twPWMOsc1_, 1);
    osc2Booster_ = TWBooster::make(twPWMOsc2_, 1);
    layer1Mixer_ = TWMixer::make({sampler1_, oscSampler1_, osc1Booster_});
    layer2Mixer_ = TWMixer::make({sampler2_, oscSampler2_, osc2Booster_});
    oscBalancer_ = TWDryWetMixer::makeWithDry(layer1Mixer_, layer2Mixer_, 0);
    oscBalancer_ >> unisonEffect_;
    // The noise joins after the layer balance, so moving the balance does not change its level,
    // yet it still shares the unison and everything behind it.
    noiseOsc_ >> unisonEffect_;
    // Three parallel paths leave the unison effect: this direct one, the high-pass and the
    // band-pass. Each has its own mixer so that a path can be selected by volume alone, without
    // rewiring the graph. The two filtered paths are muted below.
    moogFilterMixer_ = TWMixer::make({unisonEffect_});
    highPassMixer_ = TWMixer::make({highPassFilter_});
    bandPassMixer_ = TWMixer::make({bandPassFilter_});
    filterSectionOutput_->connectInput(moogFilterMixer_);
    filterSectionOutput_->connectInput(highPassMixer_);
    filterSectionOutput_->connectInput(bandPassMixer_);

    for (const auto& sampler : {sampler1_, sampler2_, oscSampler1_, oscSampler2_, noiseOsc_}) {
        sampler->setMasterVolume(1);
    }
    osc1Booster_->setGain(0.5);
    osc2Booster_->setGain(0.5);
    highPassMixer_->setVolume(0);
    bandPassMixer_->setVolume(0);
    ringModulator_->setFrequency1(0.5);
    ringModulator_->setBalance(1);
    ringModulator_->stop();

    // The noise sampler is left out on purpose of this list: loops over samplers_, such as those
    // for vibrato rate, pitch envelope and damper pedal, do not touch it.
    samplers_ = {sampler1_, sampler2_, oscSampler1_, oscSampler2_};
    // The tremolo is the last node of the chain, so its output is the output of the whole bank.
    setAvAudioNode(tremolo_->outputNode());
    removeAllOnNotes();

    // The position in this array becomes the index into senders_, so the order must agree with the
    // constants kSampler1, kSampler2, kOscSampler1 and kOscSampler2 that the note methods use.
    const std::shared_ptr<TWSampler> bySlot[] = {sampler1_, sampler2_, oscSampler1_, oscSampler2_, noiseOsc_};
    for (std::size_t i = 0; i < std::size(bySlot); ++i) {
        // The scheduling block is fetched once here, so sending a note needs no lookup. A node
        // without a unit leaves its slot empty, and sendSamplerEvent then drops events for it.
        if (const auto unit = bySlot[i]->internalAU()) senders_[i] = unit->scheduleMIDIEventBlock();
    }
    if (const auto& unit = twPWMOsc1_->internalAU()) senders_[kPulseSynth1] = unit->scheduleMIDIEventBlock();
    if (const auto& unit = twPWMOsc2_->internalAU()) senders_[kPulseSynth2] = unit->scheduleMIDIEventBlock();
}

void CoreGeneratorBank::enableMIDI(MIDIClientRef client, const std::string& name) {
    // The destination holds the bank weakly, so the bank can go; its destructor disposes of it.
    const std::weak_ptr<CoreGeneratorBank> weakSelf =
        std::dynamic_pointer_cast<CoreGeneratorBank>(shared_from_this());
    // The callback owns the parser, so anything it keeps between packet lists lasts as long as the
    // callback itself.
    auto parser = std::make_shared<TWMIDIPacketParser>();
    MIDIEndpointRef endpoint = 0;
    platform::MIDIDestinationCreateWithBlock(
        client, name, &endpoint, [weakSelf, parser](const platform::MIDIPacketList* list, void*) {
            // The locked pointer keeps the bank alive until receive returns, even if the last
            // other owner lets go meanwhile.
            if (const auto self = weakSelf.lock()) self->receive(list, *parser);
        });
    setMidiIn(endpoint);
}

// MARK: Settings

void CoreGeneratorBank::setGlobalbend(double value) { generator_bank::storeFinite(globalbend_, value); }
// The bend, detune and semitone setters only store their value. It becomes audible at the next
// updatePitchBend or the matching layer update.
void CoreGeneratorBank::setGlobalBendTuning(double value) { generator_bank::storeFinite(globalBendTuning_, value); }
void CoreGeneratorBank::setLayer1BendTuning(double value) { generator_bank::storeFinite(layer1BendTuning_, value); }
void CoreGeneratorBank::setLayer2BendTuning(double value) { generator_bank::storeFinite(layer2BendTuning_, value); }
void CoreGeneratorBank::setSampler1Detune(double value) { generator_bank::storeFinite(sampler1Detune_, value); }
void CoreGeneratorBank::setSampler2Detune(double value) { generator_bank::storeFinite(sampler2Detune_, value); }
void CoreGeneratorBank::setSampler1SemitoneOffset(double value) {
    generator_bank::storeFinite(sampler1SemitoneOffset_, value);
}
void CoreGeneratorBank::setSampler2SemitoneOffset(double value) {
    generator_bank::storeFinite(sampler2SemitoneOffset_, value);
}
void CoreGeneratorBank::setLayer1TempRelease(double value) { generator_bank::storeFinite(layer1TempRelease_, value); }
void CoreGeneratorBank::setLayer2TempRelease(double value) { generator_bank::storeFinite(layer2TempRelease_, value); }
void CoreGeneratorBank::setLayer1HighNote(double value) { generator_bank::storeFinite(layer1HighNote_, value); }
void CoreGeneratorBank::setLayer1LowNote(double value) { generator_bank::storeFinite(layer1LowNote_, value); }
void CoreGeneratorBank::setLayer2HighNote(double value) { generator_bank::storeFinite(layer2HighNote_, value); }
void CoreGeneratorBank::setLayer2LowNote(double value) { generator_bank::storeFinite(layer2LowNote_, value); }

void CoreGeneratorBank::setKeyATuning(double value) {
    // The frequency of each pulse note is a multiple of this reference, so zero or a negative
    // value would leave no usable pitch. Such input keeps the old tuning.
    if (std::isfinite(value) && value > 0) keyATuning_.store(value, std::memory_order_relaxed);
}

// The five terms are added without conversion and so must share one unit. A global bend of 2, an
// offset of −12, a detune of 0.1 and zeros elsewhere give −9.9. The two global terms move both
// layers alike.
double CoreGeneratorBank::layer1PitchSum() const {
    return globalbend() + globalBendTuning() + layer1BendTuning() + sampler1SemitoneOffset() + sampler1Detune();
}

double CoreGeneratorBank::layer2PitchSum() const {
    return globalbend() + globalBendTuning() + layer2BendTuning() + sampler2SemitoneOffset() + sampler2Detune();
}

NoteRange CoreGeneratorBank::sampler1Range() const {
    return generator_bank::unpackRange(sampler1Range_.load(std::memory_order_relaxed));
}
NoteRange CoreGeneratorBank::sampler2Range() const {
    return generator_bank::unpackRange(sampler2Range_.load(std::memory_order_relaxed));
}

void CoreGeneratorBank::setSampler1Range(NoteRange range) {
    // A reversed range is ignored and the earlier one stays in force; equal bounds are accepted.
    if (range.lower <= range.upper) sampler1Range_.store(generator_bank::packRange(range), std::memory_order_relaxed);
}

void CoreGeneratorBank::setSampler2Range(NoteRange range) {
    if (range.lower <= range.upper) sampler2Range_.store(generator_bank::packRange(range), std::memory_order_relaxed);
}

FilterWaveforms CoreGeneratorBank::layer1FilterType() const {
    return FilterWaveforms(static_cast<FilterWaveforms::Value>(layer1FilterType_.load(std::memory_order_relaxed)));
}

// Stores the choice only. The mixers and filters follow when applyLayer1FilterType runs.
void CoreGeneratorBank::setLayer1FilterType(FilterWaveforms type) {
    layer1FilterType_.store(type.rawValue(), std::memory_order_relaxed);
}

OSCWaveforms CoreGeneratorBank::osc1Wave() const {
    return OSCWaveforms(static_cast<OSCWaveforms::Value>(osc1Wave_.load(std::memory_order_relaxed)));
}

OSCWaveforms CoreGeneratorBank::osc2Wave() const {
    return OSCWaveforms(static_cast<OSCWaveforms::Value>(osc2Wave_.load(std::memory_order_relaxed)));
}

// Unlike setOsc1Wave, this neither changes a pulse mode nor restarts held notes.
void CoreGeneratorBank::setOsc2Wave(OSCWaveforms wave) { osc2Wave_.store(wave.rawValue(), std::memory_order_relaxed); }

void CoreGeneratorBank::setOsc1Wave(OSCWaveforms wave) {
    // The old wave is read before the store, because the test below must know whether the layer is
    // leaving pulse as well as whether it is entering it.
    const OSCWaveforms old = osc1Wave();
    osc1Wave_.store(wave.rawValue(), std::memory_order_relaxed);
    const bool oscMode = layer1OscMode();
    // The mode has to be set before the replay at the end, since startLayerNote picks the
    // instrument by it.
    setLayer1PWMMode(wave == OSCWaveforms::pwm && oscMode);
    if (!oscMode) return;
    // Entering or leaving pulse moves the layer to another instrument, and stopLayerNote routes by
    // the mode of the moment. A note begun on the pulse synth would miss its note-off after a
    // change to another wave and keep sounding, so both instruments are stopped here.
    if (old == OSCWaveforms::pwm || wave == OSCWaveforms::pwm) {
        requestMono(1, {MonoRequest::Clear, 0, 0, 0});
        for (int note = 0; note < 128; ++note) {
            twPWMOsc1_->stop(static_cast<std::uint8_t>(note));
            oscSampler1_->stop(static_cast<std::uint8_t>(note));
        }
    }
    replayHeldNotes(1);
}

// MARK: Node pushes

void CoreGeneratorBank::updatePitchBend() {
    updateLayer1PitchBend();
    updateLayer2PitchBend();
}

void CoreGeneratorBank::updateLayer1PitchBend() {
    const double sum = layer1PitchSum();
    sampler1_->setPitchBend(sum);
    twPWMOsc1_->setPitchBend(sum);
    oscSampler1_->setPitchBend(sum);
    // The mono helper receives the bend read back from the sampler instead of the sum, so it works
    // from the value the sampler actually kept.
    monoSynth1Helper_->setBasePitchBend(sampler1_->pitchBend());
}

void CoreGeneratorBank::updateLayer2PitchBend() {
    const double sum = layer2PitchSum();
    sampler2_->setPitchBend(sum);
    twPWMOsc2_->setPitchBend(sum);
    oscSampler2_->setPitchBend(sum);
    monoSynth2Helper_->setBasePitchBend(sampler2_->pitchBend());
}

void CoreGeneratorBank::setVibratoDepth(float depth) {
    if (!std::isfinite(depth)) return;
    // The noise sampler is named here because samplers_ lacks it; setVibratoRate reaches the layer
    // samplers and the pulse synths only.
    for (const auto& sampler : {sampler1_, sampler2_, oscSampler1_, oscSampler2_, noiseOsc_}) {
        sampler->setVibratoDepth(depth);
    }
    twPWMOsc1_->setVibratoDepth(depth);
    twPWMOsc2_->setVibratoDepth(depth);
    voiceVibratoDepth_.store(depth, std::memory_order_relaxed);
}

void CoreGeneratorBank::setVibratoRate(double rate) {
    if (!std::isfinite(rate)) return;
    for (const auto& sampler : samplers_) sampler->setVibratoFrequency(rate);
    twPWMOsc1_->setVibratoRate(rate);
    twPWMOsc2_->setVibratoRate(rate);
}

void CoreGeneratorBank::applyPitchEnvelope(double value, bool isDepth, void (TWSampler::*samplerSetter)(double),
                                           void (TWPWMOscillatorFilterSynth::*synthSetter)(double)) {
    if (!std::isfinite(value)) return;
    // The synths take durations on a different scale from the samplers: 1.1 seconds is passed to
    // them as 1.1 / 5.5 = 0.2. A depth goes to both unchanged.
    const double synthValue = isDepth ? value : value / 5.5;
    // Destination 0 addresses both layers, 1 the first and 2 the second. The comparisons are
    // exact, so a value such as 1.5 changes nothing.
    const double destination = fmDestination();
    if (destination == 0) {
        for (const auto& sampler : samplers_) (sampler.get()->*samplerSetter)(value);
        (twPWMOsc1_.get()->*synthSetter)(synthValue);
        (twPWMOsc2_.get()->*synthSetter)(synthValue);
    } else if (destination == 1) {
        (sampler1_.get()->*samplerSetter)(value);
        (oscSampler1_.get()->*samplerSetter)(value);
        (twPWMOsc1_.get()->*synthSetter)(synthValue);
    } else if (destination == 2) {
        (sampler2_.get()->*samplerSetter)(value);
        (oscSampler2_.get()->*samplerSetter)(value);
        (twPWMOsc2_.get()->*synthSetter)(synthValue);
    }
}

void CoreGeneratorBank::setPitchADSRSemitones(double semitones) {
    applyPitchEnvelope(semitones, true, &TWSampler::setPitchADSRSemitones,
                       &TWPWMOscillatorFilterSynth::setPitchADSRSemitones);
}

void CoreGeneratorBank::setPitchDecayDuration(double seconds) {
    applyPitchEnvelope(seconds, false, &TWSampler::setPitchDecayDuration,
                       &TWPWMOscillatorFilterSynth::setPitchDecayDuration);
}

void CoreGeneratorBank::setPitchReleaseDuration(double seconds) {
    applyPitchEnvelope(seconds, false, &TWSampler::setPitchReleaseDuration,
                       &TWPWMOscillatorFilterSynth::setPitchReleaseDuration);
}

// Ignores the FM destination, so a layer that an earlier destination had reached loses its
// envelope too.
void CoreGeneratorBank::resetPitchEnvelope() {
    for (const auto& sampler : samplers_) {
        sampler->setPitchAttackDuration(0.001);
        sampler->setPitchADSRSemitones(0);
        sampler->setPitchDecayDuration(0);
        sampler->setPitchReleaseDuration(0);
    }
    for (const auto& synth : {twPWMOsc1_, twPWMOsc2_}) {
        synth->setPitchADSRSemitones(0);
        synth->setPitchDecayDuration(0);
        synth->setPitchReleaseDuration(0);
    }
}

void CoreGeneratorBank::applyLayer1FilterType() {
    // One path gets volume 1 and the others 0: high-pass gives 0, 1, 0 and runs only the high-pass
    // filter. For low-pass the sound takes the direct path, both filter nodes stop and the sampler
    // filter flag is switched on instead.
    const FilterWaveforms type = layer1FilterType();
    moogFilterMixer_->setVolume(type == FilterWaveforms::lowpass ? 1 : 0);
    highPassMixer_->setVolume(type == FilterWaveforms::highpass ? 1 : 0);
    bandPassMixer_->setVolume(type == FilterWaveforms::bandpass ? 1 : 0);
    setIsSamplerFilterOn(type == FilterWaveforms::lowpass);
    if (type == FilterWaveforms::highpass) highPassFilter_->start();
    else highPassFilter_->stop();
    if (type == FilterWaveforms::bandpass) bandPassFilter_->start();
    else bandPassFilter_->stop();
}

// MARK: Held notes

std::vector<NotePair> CoreGeneratorBank::onNotes() const {
    // The slots are read one by one, so the list comes out in ascending note order but is no
    // snapshot if notes change during the scan.
    std::vector<NotePair> pairs;
    for (int note = 0; note < 128; ++note) {
        const int velocity = onNoteVelocity(static_cast<std::uint8_t>(note));
        if (velocity >= 0) pairs.push_back({static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)});
    }
    return pairs;
}

// A slot holds the velocity plus one, and 0 means not held. The result is therefore −1 for a free
// note and 0 for one held at velocity 0, so callers must test for below zero.
int CoreGeneratorBank::onNoteVelocity(std::uint8_t note) const {
    if (note >= 128) return -1;
    return static_cast<int>(onNotes_[note].load(std::memory_order_acquire)) - 1;
}

void CoreGeneratorBank::insertOnNote(NotePair pair) {
    if (pair.note >= 128) return;
    // The sum needs sixteen bits: velocity 255 is stored as 256, which would wrap to 0 in a byte
    // and look like a free note.
    onNotes_[pair.note].store(static_cast<std::uint16_t>(pair.velocity + 1), std::memory_order_release);
}

void CoreGeneratorBank::removeOnNotes(std::uint8_t note) {
    if (note < 128) onNotes_[note].store(0, std::memory_order_release);
}

void CoreGeneratorBank::removeAllOnNotes() {
    for (auto& slot : onNotes_) slot.store(0, std::memory_order_release);
}

// MARK: Notes

void CoreGeneratorBank::sendSamplerEvent(int samplerIndex, std::uint8_t status, std::uint8_t data1,
                                         std::uint8_t data2, std::uint32_t offset) {
    const auto& send = senders_[static_cast<std::size_t>(samplerIndex)];
    if (!send) return;
    const std::uint8_t bytes[3] = {status, data1, data2};
    // Adding the offset to the immediate constant places the event that many frames into the next
    // render instead of at its start.
    send(platform::kEventSampleTimeImmediate + offset, 0, 3, bytes);
}

void CoreGeneratorBank::startLayerNote(int layer, std::uint8_t noteNumber, std::uint8_t velocity,
                                       std::uint8_t channel, std::uint32_t offset) {
    const bool firstLayer = layer == 1;
    // The note number is tested first because it indexes startedNotes_ below, which is walked as
    // 128 entries per layer.
    if (noteNumber > 127 || !(firstLayer ? sampler1Range() : sampler2Range()).contains(noteNumber)) return;
    // Marks the note for stopStartedLayerNotes. An ordinary note-off does not clear the mark, so
    // it means started since the last sweep, not still sounding.
    startedNotes_[firstLayer ? 0 : 1][noteNumber].store(true, std::memory_order_relaxed);
    // If the layer's limits bring the velocity down to 0, the sampler gets a note-on with velocity
    // 0, which MIDI defines as a note-off.
    const std::uint8_t v = firstLayer ? generator_bank::scaledVelocity(layer1VelocityMin_, layer1VelocityMax_, velocity)
                                      : generator_bank::scaledVelocity(layer2VelocityMin_, layer2VelocityMax_, velocity);
    if (firstLayer ? layer1PWMMode() : layer2PWMMode()) {
        const auto& pulseSynth = firstLayer ? twPWMOsc1_ : twPWMOsc2_;
        const double reference = keyATuning();
        // Mono notes depend on what is already held, so they go through the layer's queue, where
        // one thread at a time works them off in order. Polyphonic notes need no such order and go
        // straight to the synth.
        if (isMono()) {
            requestMono(layer, {MonoRequest::NoteOn, noteNumber, v, reference});
        } else {
            // Equal temperament around note 69: with a reference of 440, note 69 gives 440, note
            // 81 gives 880 and note 60 about 261.6.
            pulseSynth->play(noteNumber, v, reference * std::exp2((noteNumber - 69) / 12.0), 0);
        }
        return;
    }
    const bool oscMode = firstLayer ? layer1OscMode() : layer2OscMode();
    const int target = firstLayer ? (oscMode ? kOscSampler1 : kSampler1) : (oscMode ? kOscSampler2 : kSampler2);
    // The remainder keeps the event within one buffer: with 512 frames, an offset of 700 becomes
    // 188.
    const std::uint32_t frames = TWSettings::bufferLength().samplesCount();
    // A data byte stays below 0x80: velocities above 127 play as 127.
    sendSamplerEvent(target, static_cast<std::uint8_t>(0x90 + (channel & 0x0F)), noteNumber,
                     v > 127 ? 127 : v, offset % frames);
}

// The layer's note range is deliberately not tested here: a note started before the range was
// narrowed must still be able to end.
void CoreGeneratorBank::stopLayerNote(int layer, std::uint8_t noteNumber, std::uint8_t channel,
                                      std::uint32_t offset) {
    // Outside MIDI's notes: a seven-bit note-off would stop another note.
    if (noteNumber > 127) return;
    const bool firstLayer = layer == 1;
    if (firstLayer ? layer1PWMMode() : layer2PWMMode()) {
        const auto& pulseSynth = firstLayer ? twPWMOsc1_ : twPWMOsc2_;
        if (isMono()) requestMono(layer, {MonoRequest::NoteOff, noteNumber, 0, keyATuning()});
        else pulseSynth->stop(noteNumber);
        return;
    }
    const std::uint32_t frames = TWSettings::bufferLength().samplesCount();
    const auto status = static_cast<std::uint8_t>(0x80 + (channel & 0x0F));
    // Both samplers of the layer get the note-off, because the oscillator mode may have changed
    // since the note began.
    sendSamplerEvent(firstLayer ? kOscSampler1 : kOscSampler2, status, noteNumber, 0, offset % frames);
    sendSamplerEvent(firstLayer ? kSampler1 : kSampler2, status, noteNumber, 0, offset % frames);
}

void CoreGeneratorBank::stopStartedLayerNotes(int layer) {
    auto& started = startedNotes_[layer == 1 ? 0 : 1];
    for (int n = 0; n < 128; ++n) {
        // The exchange reads and clears the mark in one step, so two sweeps running at once cannot
        // both claim the same note.
        if (started[static_cast<std::size_t>(n)].exchange(false, std::memory_order_relaxed))
            stopLayerNote(layer, static_cast<std::uint8_t>(n), 0, 0);
    }
}

// Sounds layer 1 alone and does not enter the note in the held table, which play does itself.
void CoreGeneratorBank::startLayer1Note(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                        std::uint32_t offset) {
    startLayerNote(1, noteNumber, velocity, channel, offset);
}

void CoreGeneratorBank::startLayer2Note(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                        std::uint32_t offset) {
    startLayerNote(2, noteNumber, velocity, channel, offset);
}

void CoreGeneratorBank::stopLayer1Note(std::uint8_t noteNumber, std::uint8_t channel, std::uint32_t offset) {
    stopLayerNote(1, noteNumber, channel, offset);
}

void CoreGeneratorBank::stopLayer2Note(std::uint8_t noteNumber, std::uint8_t channel, std::uint32_t offset) {
    stopLayerNote(2, noteNumber, channel, offset);
}

void CoreGeneratorBank::play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                             std::uint32_t offset) {
    startLayer1Note(noteNumber, velocity, channel, offset);
    startLayer2Note(noteNumber, velocity, channel, offset);
    // The velocity is stored as played, before layer scaling, because a replay scales it again.
    // Notes outside both ranges are recorded as well, so they can sound if a range is widened and
    // the layer is then replayed.
    insertOnNote({noteNumber, velocity});
    noiseOsc_->playWithAdjustment(noteNumber, velocity, 0, 0.0);
}

void CoreGeneratorBank::requestMono(int layer, const MonoRequest& request) {
    MonoLane& lane = monoLanes_[layer == 1 ? 0 : 1];
    // A full queue never makes the caller wait: the request is dropped and only counted.
    if (!lane.requests.push(request)) {
        droppedMonoRequests_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // This counter only grows, whereas `pending` falls again as requests are taken. Comparing two
    // readings of it therefore reveals a request that came and went in between.
    lane.arrivals.fetch_add(1, std::memory_order_seq_cst);
    lane.pending.fetch_add(1, std::memory_order_seq_cst);
    MonoSynthHelper2& helper = layer == 1 ? *monoSynth1Helper_ : *monoSynth2Helper_;
    TWPWMOscillatorFilterSynth& synth = layer == 1 ? *twPWMOsc1_ : *twPWMOsc2_;
    // A thread that finds the lane busy leaves; the one working re-checks `pending` after letting
    // go, so no request is left behind. A request whose producer is still writing it holds back
    // the ones behind it: after a few passes that find nothing ready the thread leaves them to
    // that producer, which works the lane off itself once its request is in. A pass during which
    // a request arrived is not idle: its producer may have found the lane busy and left.
    int idlePasses = 0;
    while (idlePasses < 8 && lane.pending.load(std::memory_order_seq_cst) > 0) {
        // Read before the lane is claimed, so that a request arriving at any later point of the
        // pass shows up in the comparison at its end.
        const std::uint64_t arrivalsBefore = lane.arrivals.load(std::memory_order_seq_cst);
        // Works as a lock that is tried but never waited for. If thread A is draining and B adds a
        // request, B finds true here and leaves; A takes that request in its inner loop or sees
        // `pending` at 1 on its next round.
        if (lane.busy.exchange(true, std::memory_order_seq_cst)) break;
        MonoRequest next{};
        bool worked = false;
        while (lane.requests.pop(next)) {
            worked = true;
            lane.pending.fetch_sub(1, std::memory_order_relaxed);
            switch (next.kind) {
            // The reference frequency travels with the request, so a tuning change made while it
            // waits does not alter it.
            case MonoRequest::NoteOn: helper.noteOn(next.note, next.velocity, synth, next.referenceFrequency); break;
            case MonoRequest::NoteOff: helper.noteOff(next.note, synth, next.referenceFrequency); break;
            case MonoRequest::Clear: helper.clearHeldNotes(); break;
            }
        }
        lane.busy.store(false, std::memory_order_seq_cst);
        const bool arrived = lane.arrivals.load(std::memory_order_seq_cst) != arrivalsBefore;
        idlePasses = worked || arrived ? 0 : idlePasses + 1;
    }
}

// Goes through the queues so that the clearing takes its place behind note requests already
// waiting, instead of overtaking them.
void CoreGeneratorBank::clearHeldNotes() {
    requestMono(1, {MonoRequest::Clear, 0, 0, 0});
    requestMono(2, {MonoRequest::Clear, 0, 0, 0});
}

void CoreGeneratorBank::stopAllNotes() {
    // The helpers forget their notes first, so the note-offs sent further down find nothing held
    // there.
    clearHeldNotes();
    // The damper pedal lets go first, or the note-offs below would leave its notes sounding.
    for (const auto& sampler : samplers_) sampler->sustainPedal(false);
    for (int n = 0; n < 128; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        for (const auto& sampler : samplers_) sampler->stop(note);
        twPWMOsc1_->stop(note);
        twPWMOsc2_->stop(note);
        noiseOsc_->stop(note);
    }
    // Notes sent as scheduled events may still be waiting in a unit's queue, where the direct
    // stops above cannot catch them. These note-offs take the same way and land behind them.
    stopStartedLayerNotes(1);
    stopStartedLayerNotes(2);
    // With the table empty, a later replay brings none of the stopped notes back.
    removeAllOnNotes();
}

void CoreGeneratorBank::releaseAllNotes() { endAllNotes(false); }

void CoreGeneratorBank::silenceAllSound() { endAllNotes(true); }

void CoreGeneratorBank::endAllNotes(bool soundOff) {
    clearHeldNotes();
    // The layer samplers' notes are events in their units' queues: the controller goes the same
    // way, behind them. The noise sampler's notes go to its kernel directly, and so does its end.
    const std::uint8_t controller = soundOff ? 120 : 123;
    for (const int sampler : {kSampler1, kSampler2, kOscSampler1, kOscSampler2}) {
        sendSamplerEvent(sampler, 0xB0, controller, 0, 0);
    }
    if (soundOff) noiseOsc_->fadeOutAllVoices();
    else noiseOsc_->releaseAllVoices();
    // The synths' notes reach their kernels before the units' events of the same render.
    if (soundOff) {
        sendSamplerEvent(kPulseSynth1, 0xB0, 123, 0, 0);
        sendSamplerEvent(kPulseSynth2, 0xB0, 123, 0, 0);
    } else {
        // These stops take the same direct route as play, so they come after the polyphonic notes
        // begun before them.
        for (int n = 0; n < 128; ++n) {
            twPWMOsc1_->stop(static_cast<std::uint8_t>(n));
            twPWMOsc2_->stop(static_cast<std::uint8_t>(n));
        }
    }
    removeAllOnNotes();
}

// The noise sampler is stopped along with layer 1. The held table stays as it is, so
// replayHeldNotes can start the layer again.
void CoreGeneratorBank::stopLayer1Notes() {
    for (int n = 0; n < 128; ++n) noiseOsc_->stop(static_cast<std::uint8_t>(n));
    monoSynth1Helper_->clearHeldNotes();
    stopStartedLayerNotes(1);
}

// Ends voices by note-offs, not by the sound-off controller that silenceAllSound sends.
void CoreGeneratorBank::silenceAllVoices() { stopAllNotes(); }

void CoreGeneratorBank::replayHeldNotes(int layer) {
    // Nothing is replayed before a preset counts as loaded, which happens half a second after a
    // load, nor while the sequencer runs.
    if (!isPresetLoaded() || isSeqRunning()) return;
    const int chosen = layer == 1 ? 1 : 2;
    const NoteRange range = chosen == 1 ? sampler1Range() : sampler2Range();
    for (int n = 0; n < 128; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        const int velocity = onNoteVelocity(note);
        if (velocity < 0 || !range.contains(note)) continue;
        // Calls the layer directly instead of play, so the noise is not struck again and the table
        // is not rewritten. The velocity is scaled with the current limits.
        startLayerNote(chosen, note, static_cast<std::uint8_t>(velocity), channel(), 0);
    }
}
// MARK: Sounds

void CoreGeneratorBank::deferSoundLoads(std::function<bool()> loadsInPlace) {
    // A repeated call keeps the existing queue, so loads already waiting in it are not lost; only
    // the condition is replaced.
    if (!deferredLoads_) deferredLoads_ = DeferredSoundLoads::make();
    loadsInPlace_ = std::move(loadsInPlace);
}

bool CoreGeneratorBank::defersLoadHere() const {
    // Loads are put off only on the main queue. Elsewhere they run in place, as they do when the
    // condition returns true; a missing condition counts as false.
    return deferredLoads_ && platform::DispatchQueue::main()->isCurrent() && !(loadsInPlace_ && loadsInPlace_());
}

void CoreGeneratorBank::loadLayerSound(int layer, const SFZDefinition& definition) {
    if (deferredLoads_) {
        // The sound's ID is published at once, so readers see the new choice before its samples
        // are in.
        if (defersLoadHere()) {
            (layer == 1 ? layer1SoundID_ : layer2SoundID_).store(definition.id, std::memory_order_relaxed);
            const std::weak_ptr<CoreGeneratorBank> weakSelf =
                std::dynamic_pointer_cast<CoreGeneratorBank>(shared_from_this());
            // The definition is copied into the closure because the caller's reference may be gone
            // when it runs, and the weak pointer keeps a waiting load from holding the bank alive.
            deferredLoads_->add({definition.url}, [weakSelf, layer, definition] {
                if (const auto self = weakSelf.lock()) self->loadLayerSoundNow(layer, definition);
            });
            return;
        }
        // Loads asked for earlier land first, so this one is the last.
        deferredLoads_->finish();
    }
    loadLayerSoundNow(layer, definition);
}

void CoreGeneratorBank::loadLayerSoundNow(int layer, const SFZDefinition& definition) {
    // One lock serves both layers, so loads run one after another and the comparison below cannot
    // race with another load's store.
    const std::lock_guard loading(soundLoading_);
    auto& sampler = layer == 1 ? sampler1_ : sampler2_;
    auto& loaded = layer == 1 ? layer1SFZ_ : layer2SFZ_;
    // Only this function fills the layer samplers, so a definition equal to the one loaded last
    // names the samples they hold. Those stay; the rest is what the loader does around its reads:
    // the voices stop and end, the key map is built at the current note frequencies, the voices
    // restart.
    if (const std::shared_ptr<const SFZDefinition> current = loaded.load(); current && *current == definition) {
        sampler->stopAllVoices();
        sampler->endAllVoices();
        sampler->buildKeyMap();
        sampler->restartVoices();
    } else {
        loadSFZAndFixBackslash(*sampler, definition.url);
        layerSoundLoads_.fetch_add(1, std::memory_order_relaxed);
        // Stored only after the loader returns, so a reader does not find the new definition while
        // its samples are still being read. The counter above counts real reads, not the reuse
        // branch.
        loaded.store(std::make_shared<const SFZDefinition>(definition));
    }
    (layer == 1 ? layer1SoundID_ : layer2SoundID_).store(definition.id, std::memory_order_relaxed);
    const std::weak_ptr<CoreGeneratorBank> weakSelf =
        std::dynamic_pointer_cast<CoreGeneratorBank>(shared_from_this());
    // Runs after either branch. The weak pointer lets the bank be destroyed within the half
    // second, in which case the flag is simply not set.
    platform::DispatchQueue::main()->asyncAfter(0.5, [weakSelf] {
        if (const auto self = weakSelf.lock()) self->setIsPresetLoaded(true);
    });
}

void CoreGeneratorBank::loadLayer1Sound(const SFZDefinition& definition) { loadLayerSound(1, definition); }
void CoreGeneratorBank::loadLayer2Sound(const SFZDefinition& definition) { loadLayerSound(2, definition); }
