// Apply steps of the layer sources, pitch and levels: layer volumes and balance, oscillator modes
// and waveforms, pulse widths, tuning and bends, pans, key ranges, layer sounds, voice vibrato and
// tremolo.
//
// The steps the LFOs reach (volumes, balance, pulse widths, tuning, bends, pans, vibrato and
// tremolo) run on the render thread as well: they only compute and set node properties. The mode,
// waveform, key-range and sound steps belong to the control threads.
//
// Every value is taken as a knob position first: 0…1, and the parameter's default when it is not
// finite, so that no index or integer conversion leaves its table and nothing reaches a node as
// NaN. The layer sounds take the sound identifier itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace apply_layers {

using kx::applyvalue::knobOr;

/// The oscillator sampler's width of each waveform, by raw value.
constexpr std::array<double, OSCWaveforms::caseCount> oscWidths{1, 10, 20, 30, 127};

/// The waveform of a knob position: the whole part of 0…4.
OSCWaveforms waveform(float position) noexcept {
    const int index = std::clamp(static_cast<int>(tw::denormalized(position, 0, 4, 1)), 0, OSCWaveforms::caseCount - 1);
    return OSCWaveforms(static_cast<OSCWaveforms::Value>(index));
}

double oscWidth(OSCWaveforms wave) noexcept { return oscWidths[static_cast<std::size_t>(wave.rawValue())]; }

/// The MIDI note of a key-range position: the whole part of 0…127.
int keyRangeNote(float position) noexcept {
    return std::clamp(static_cast<int>(tw::denormalized(position, 0, 127, 1)), 0, 127);
}

// Stores the position and moves one bound of the layer's key range. A new lower bound at or above
// the upper one moves one note below it; a new bound never passes the other one, so the range
// stays ordered within 0…127.
void applyKeyBound(CoreGeneratorBank& bank, int layer, bool lower, float position) {
    using Setter = void (CoreGeneratorBank::*)(double);
    using B = CoreGeneratorBank;
    const Setter store = layer == 1 ? (lower ? &B::setLayer1LowNote : &B::setLayer1HighNote)
                                    : (lower ? &B::setLayer2LowNote : &B::setLayer2HighNote);
    (bank.*store)(position);
    NoteRange range = layer == 1 ? bank.sampler1Range() : bank.sampler2Range();
    int note = keyRangeNote(position);
    if (lower) {
        if (note >= range.upper) note -= 1;
        range.lower = static_cast<std::uint8_t>(std::clamp<int>(note, 0, range.upper));
    } else {
        range.upper = static_cast<std::uint8_t>(std::clamp<int>(note, range.lower, 127));
    }
    if (layer == 1) bank.setSampler1Range(range);
    else bank.setSampler2Range(range);
}

// Silences the layer and the noise sampler, sets the layer's oscillator and PWM modes and plays
// the held notes again on the layer.
void applyOscMode(CoreGeneratorBank& bank, int layer, float position) {
    const bool oscMode = position < 1;
    if (layer == 1) bank.setLayer1OscMode(oscMode);
    else bank.setLayer2OscMode(oscMode);
    MonoSynthHelper2& helper = layer == 1 ? *bank.monoSynth1Helper() : *bank.monoSynth2Helper();
    for (int n = 0; n < 128; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        bank.noiseOsc()->stop(note);
        helper.clearHeldNotes();
        if (layer == 1) bank.stopLayer1Note(note, 0, 0);
        else bank.stopLayer2Note(note, 0, 0);
    }
    const OSCWaveforms wave = layer == 1 ? bank.osc1Wave() : bank.osc2Wave();
    if (!oscMode || wave == OSCWaveforms::pwm) {
        if (layer == 1) bank.setLayer1PWMMode(oscMode);
        else bank.setLayer2PWMMode(oscMode);
    }
    bank.replayHeldNotes(layer);
}

// The definition of the sound identifier in the sound table, read afresh; nothing when the table
// cannot be read or holds no such sound. An identifier that is not finite is the parameter's
// default; one beyond 64 bits names no sound.
std::optional<SFZDefinition> soundDefinition(BaseParameter parameter, float value) {
    double identifier = std::isfinite(value) ? double(value) : double(parameter.defaultValue());
    if (!(identifier > -9.2e18 && identifier < 9.2e18)) return std::nullopt;
    const auto wanted = static_cast<std::int64_t>(identifier);
    const auto database = makeSoundDatabase();
    if (!database) return std::nullopt;
    const SFZDefinition* found = database->definition(wanted);
    if (!found) {
        logMissingSoundSet(*database, wanted);
        return std::nullopt;
    }
    return *found;
}

} // namespace apply_layers


void Conductor::applyLayer1Volume(BaseParameter parameter, float value) {
    instrument->core->layer1Mixer()->setVolume(tw::denormalized(apply_layers::knobOr(parameter, value), 0, 1.5, 1));
}

void Conductor::applyLayer2Volume(BaseParameter parameter, float value) {
    instrument->core->layer2Mixer()->setVolume(tw::denormalized(apply_layers::knobOr(parameter, value), 0, 1.5, 1));
}

void Conductor::applyNoiseVolume(BaseParameter parameter, float value) {
    instrument->core->noiseOsc()->setMasterVolume(tw::denormalized(apply_layers::knobOr(parameter, value), 0, 1, 1.5));
}

void Conductor::applyLayerMix(BaseParameter parameter, float value) {
    instrument->core->oscBalancer()->setBalance(tw::denormalized(apply_layers::knobOr(parameter, value), 0, 1, 1));
}

void Conductor::applyLayer1OscMode(BaseParameter parameter, float value) {
    apply_layers::applyOscMode(*instrument->core, 1, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer2OscMode(BaseParameter parameter, float value) {
    apply_layers::applyOscMode(*instrument->core, 2, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer1RetroMode(BaseParameter parameter, float value) {
    const float position = apply_layers::knobOr(parameter, value);
    if (position != instrument->layer1RetroMode.load(std::memory_order_relaxed)) {
        instrument->layer1RetroMode.store(position, std::memory_order_relaxed);
    }
}

void Conductor::applyLayer1Waveform(BaseParameter parameter, float value) {
    const OSCWaveforms wave = apply_layers::waveform(apply_layers::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.oscSampler1()->setOscWidth(apply_layers::oscWidth(wave));
    bank.setOsc1Wave(wave);
}

void Conductor::applyLayer2Waveform(BaseParameter parameter, float value) {
    const OSCWaveforms wave = apply_layers::waveform(apply_layers::knobOr(parameter, value));
    CoreGeneratorBank& bank = *instrument->core;
    bank.oscSampler2()->setOscWidth(apply_layers::oscWidth(wave));
    const OSCWaveforms previous = bank.osc2Wave();
    bank.setOsc2Wave(wave);
    const bool oscMode = bank.layer2OscMode();
    if (wave == OSCWaveforms::pwm) {
        bank.setLayer2PWMMode(oscMode);
        if (previous != OSCWaveforms::pwm && !oscMode) return;
    } else {
        bank.setLayer2PWMMode(false);
        if (previous != OSCWaveforms::pwm) {
            if (oscMode) bank.replayHeldNotes(2);
            return;
        }
    }
    bank.monoSynth2Helper()->clearHeldNotes();
    for (int n = 0; n < 128; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        bank.twPWMOsc2()->stop(note);
        bank.oscSampler2()->stop(note);
    }
    bank.replayHeldNotes(2);
}

void Conductor::applyLayer1PWM(BaseParameter parameter, float value) {
    instrument->core->twPWMOsc1()->setPulseWidth(tw::denormalized(apply_layers::knobOr(parameter, value), 0.5, 0.99, 1));
}

void Conductor::applyLayer2PWM(BaseParameter parameter, float value) {
    instrument->core->twPWMOsc2()->setPulseWidth(tw::denormalized(apply_layers::knobOr(parameter, value), 0.5, 0.99, 1));
}

void Conductor::applyLayer1Semi(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setSampler1SemitoneOffset(std::round(tw::denormalized(apply_layers::knobOr(parameter, value), -24, 24, 1)));
    bank.updateLayer1PitchBend();
}

void Conductor::applyLayer2Semi(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setSampler2SemitoneOffset(std::round(tw::denormalized(apply_layers::knobOr(parameter, value), -24, 24, 1)));
    bank.updateLayer2PitchBend();
}

void Conductor::applyLayer1Detune(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setSampler1Detune(tw::denormalized(apply_layers::knobOr(parameter, value), -0.5, 0.5, 1));
    bank.updateLayer1PitchBend();
}

void Conductor::applyLayer2Detune(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setSampler2Detune(tw::denormalized(apply_layers::knobOr(parameter, value), -0.5, 0.5, 1));
    bank.updateLayer2PitchBend();
}

void Conductor::applyGlobalBend(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setGlobalBendTuning(tw::denormalized(apply_layers::knobOr(parameter, value), -24, 24, 1));
    bank.updatePitchBend();
}

void Conductor::applyLayer1Bend(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setLayer1BendTuning(tw::denormalized(apply_layers::knobOr(parameter, value), -12, 12, 1));
    bank.updateLayer1PitchBend();
}

void Conductor::applyLayer2Bend(BaseParameter parameter, float value) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.setLayer2BendTuning(tw::denormalized(apply_layers::knobOr(parameter, value), -12, 12, 1));
    bank.updateLayer2PitchBend();
}

void Conductor::applyLayer1Pan(BaseParameter parameter, float value) {
    instrument->core->layer1Mixer()->setPan(tw::denormalized(apply_layers::knobOr(parameter, value), -1, 1, 1));
}

void Conductor::applyLayer2Pan(BaseParameter parameter, float value) {
    instrument->core->layer2Mixer()->setPan(tw::denormalized(apply_layers::knobOr(parameter, value), -1, 1, 1));
}

void Conductor::applyLayer1LowNote(BaseParameter parameter, float value) {
    apply_layers::applyKeyBound(*instrument->core, 1, true, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer1HighNote(BaseParameter parameter, float value) {
    apply_layers::applyKeyBound(*instrument->core, 1, false, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer2LowNote(BaseParameter parameter, float value) {
    apply_layers::applyKeyBound(*instrument->core, 2, true, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer2HighNote(BaseParameter parameter, float value) {
    apply_layers::applyKeyBound(*instrument->core, 2, false, apply_layers::knobOr(parameter, value));
}

void Conductor::applyLayer1Sound(BaseParameter parameter, float value) {
    if (const auto definition = apply_layers::soundDefinition(parameter, value)) {
        instrument->core->loadLayer1Sound(*definition);
    }
}

void Conductor::applyLayer2Sound(BaseParameter parameter, float value) {
    if (const auto definition = apply_layers::soundDefinition(parameter, value)) {
        instrument->core->loadLayer2Sound(*definition);
    }
}

void Conductor::applyVoiceVibratoDepth(BaseParameter parameter, float value) {
    const double semitones = tw::denormalized(apply_layers::knobOr(parameter, value), 0, 12, 3);
    instrument->core->setVibratoDepth(static_cast<float>(semitones));
}

void Conductor::applyVoiceVibratoRate(BaseParameter parameter, float value) {
    const float position = apply_layers::knobOr(parameter, value);
    const double rate = tempoSyncedRate(position);
    CoreGeneratorBank& bank = *instrument->core;
    bank.setVibratoRateKnobPosition(position);
    bank.setVibratoRate(rate);
}

void Conductor::applyTremoloDepth(BaseParameter parameter, float value) {
    instrument->core->tremolo()->setDepth(tw::denormalized(apply_layers::knobOr(parameter, value), 0, 1, 1));
}

void Conductor::applyTremoloRate(BaseParameter parameter, float value) {
    const float position = apply_layers::knobOr(parameter, value);
    const double rate = tempoSyncedRate(position);
    TempoTremolo& tremolo = *instrument->core->tremolo();
    tremolo.knobPosition.store(position, std::memory_order_relaxed);
    tremolo.setFrequency(rate);
}
