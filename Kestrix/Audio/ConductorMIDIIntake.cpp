// What the conductor does with controller messages once they reach its MIDI queue (learned
// controllers and the two hardware maps), the mod-wheel, sustain and pitch-bend closures, and
// MIDI setup changes.

#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace conductor_midi_intake {

/// The controls one message has set through a hardware map (at most two).
struct Handled {
    // Slots past count stay null and hold nothing yet, so both methods work only on the first
    // count entries.
    std::array<const InstrumentParameter*, 2> controls{};
    int count = 0;

    void add(const InstrumentParameter& control) {
        // A third control would be dropped without a sign. Two slots are enough because the
        // largest branch, a1Oscillator, records a mode plus either a wave or a sound.
        if (count < static_cast<int>(controls.size())) controls[static_cast<std::size_t>(count++)] = &control;
    }
    bool contains(const InstrumentParameter* control) const {
        // The search stops at count, so a null argument can't match an unused slot.
        return std::find(controls.begin(), controls.begin() + count, control) != controls.begin() + count;
    }
};

float treeValue(const InstrumentParameter& control) { return control.param()->value(); }

// Writes through the parameter tree and records the control, so the learned-controller pass at the
// end of applyControlChange won't overwrite the value with its own reading of the same message.
void set(InstrumentParameter& control, float value, Handled& handled) {
    control.param()->setValue(value);
    handled.add(control);
}

/// A selector position over 0…steps as a tree value, limited to the tree's 0…1.
float selector(int position, double steps) { return static_cast<float>(std::clamp(position / steps, 0.0, 1.0)); }

void toggle(InstrumentParameter& control, Handled& handled) {
    set(control, treeValue(control) <= 0 ? 1.0f : 0.0f, handled);
}

/// The A1 map's LFO wave: four bands of the controller's range, the first and third swapped.
int a1LFOWave(int v) {
    // Integer division sets the bands: 0–31 give 0, 32–63 give 1, 64–95 give 2 and 96–126 give 3.
    // Only 127 reaches 4, which selector(4, 4) turns into 1.0.
    const int w = 4 * v / 127;
    return w == 0 ? 2 : w == 2 ? 0 : w;
}

/// The A1 map's oscillator controllers (30 and 33): a wave below 4, a sound from 4 on.
void a1Oscillator(InstrumentParameter& mode, InstrumentParameter& wave, InstrumentParameter& sound, int v,
                  int maximumSound, Handled& handled) {
    if (v < 4) {
        // The mode is written only when it has to change, but it is recorded either way, so a
        // learned assignment can't flip it back.
        if (treeValue(mode) == 1.0f) mode.param()->setValue(0.0f);
        handled.add(mode);
        // Values 0 and 1 keep their position, 2 becomes 3 and 3 becomes 4, so the tree receives 0,
        // 0.25, 0.75 or 1.0 and position 2 is skipped.
        const int w = v == 2 ? 3 : v == 3 ? 4 : v;
        set(wave, selector(w, 4), handled);
    } else {
        if (treeValue(mode) == 0.0f) mode.param()->setValue(1.0f);
        handled.add(mode);
        set(sound, static_cast<float>(std::min(v - 3, maximumSound)), handled);
    }
}

} // namespace conductor_midi_intake

// Runs in two passes: the active hardware map first, then each control that has learned this
// controller, except those the map has just set. One message can therefore move several controls.
void Conductor::applyControlChange(std::uint8_t controller, std::uint8_t value) {
    namespace mi = conductor_midi_intake;
    // Data bytes are seven bits; a larger value is read as the largest.
    const int v = std::min<int>(value, 127);
    // Both flags are read once, so a switch of map during the call can't mix the two. With both
    // set, the A1 branch wins except for controller 30, which tests lead2 first.
    const bool a1 = isNORD_A1MIDIMap.load(std::memory_order_relaxed);
    const bool lead2 = isNORDLEAD2.load(std::memory_order_relaxed);
    mi::Handled handled;

    switch (controller) {
    case 15:
        if (a1) mi::toggle(monoEnableControl, handled);
        else if (lead2) mi::set(monoEnableControl, v <= 1 ? 1.0f : 0.0f, handled);
        break;
    case 16:
        if (a1) mi::toggle(unisonEnableControl, handled);
        else if (lead2) mi::set(unisonEnableControl, v != 0 ? 1.0f : 0.0f, handled);
        break;
    case 20:
        if (a1) mi::set(lfo1WaveControl, mi::selector(mi::a1LFOWave(v), 4), handled);
        else if (lead2) mi::set(lfo1WaveControl, mi::selector(v, 4), handled);
        break;
    case 24:
        if (lead2) mi::set(arpEnableControl, v == 0 ? 1.0f : 0.0f, handled);
        break;
    case 30:
        if (lead2) {
            // Reorders the first four values: 0, 1, 2 and 3 become 1.0, 0.75, 0.25 and 0. From 4
            // on the table isn't indexed, and selector limits the result to 1.0.
            static constexpr int low[4] = {4, 3, 1, 0};
            mi::set(layer1OscWaveControl, mi::selector(v >= 4 ? v : low[v], 4), handled);
        } else if (a1) {
            mi::a1Oscillator(layer1OscModeControl, layer1OscWaveControl, layer1SoundControl, v, 124, handled);
        }
        break;
    case 31:
        if (lead2) {
            static constexpr int low[4] = {2, 3, 1, 4};
            mi::set(layer2OscWaveControl, mi::selector(v >= 4 ? v : low[v], 4), handled);
        }
        break;
    case 33:
        if (a1) mi::a1Oscillator(layer2OscModeControl, layer2OscWaveControl, layer2SoundControl, v, 50, handled);
        break;
    case 35:
        if (a1) mi::set(lfo2WaveControl, mi::selector(mi::a1LFOWave(v), 4), handled);
        else if (lead2) mi::toggle(ringModEnableControl, handled);
        break;
    case 46:
        if (lead2) mi::set(filterTrackingControl, mi::selector(v, 3), handled);
        break;
    default: break;
    }

    for (InstrumentParameter* control : allParameterControls_) {
        if (!control || !control->hasMidiController(controller) || handled.contains(control)) continue;
        // A rounded parameter becomes a switch that any nonzero value turns on. Others get the
        // fraction of the full range, so 64 gives about 0.504.
        const float learned = control->baseParameter().isRounded() ? (v != 0 ? 1.0f : 0.0f)
                                                                   : static_cast<float>(v) / 127.0f;
        control->param()->setValue(learned);
    }
}

void Conductor::applyModWheelFromMIDI(std::uint8_t value) { applyModWheel(value); }

void Conductor::postModWheelChange(std::uint8_t value) {
    LocalNotificationCenter::shared().center->post(AppNotification::modWheelViaMIDI, &instrument->uid,
                                                   {{AppUserInfoKey::modwheel, value}});
}

// The seven-bit range is split in half: 0–63 lifts the pedal and 64–127 presses it.
void Conductor::applySustainFromMIDI(std::uint8_t value) { setSustainPedal(value >= 64); }

void Conductor::applyPitchBendFromMIDI(float position) {
    // A bend that is NaN or infinite is dropped, which leaves the previous bend in force.
    if (!std::isfinite(position)) return;
    applyPitchBend(position);
}

void Conductor::receivedMIDIAftertouch(MIDIByte /*noteNumber*/, MIDIByte /*pressure*/, MIDIByte /*channel*/,
                                       std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {}

// Returns a copy made under the lock. The shared pointers keep the inputs alive while the caller
// walks the list unlocked.
std::vector<std::shared_ptr<MIDIInput>> Conductor::midiInputsSnapshot() const {
    const std::lock_guard lock(midiInputsMutex);
    return midiInputs;
}

void Conductor::receivedMIDISetupChange() {
    const std::vector<std::string> names = midi.inputNames();
    std::vector<std::string> added;
    {
        const std::lock_guard lock(midiInputsMutex);
        for (const std::string& name : names) {
            // Inputs are told apart by name alone. As each new one is appended at once, a name
            // listed twice in the same pass is added and opened only once.
            const bool known = std::any_of(midiInputs.begin(), midiInputs.end(),
                                           [&](const std::shared_ptr<MIDIInput>& input) { return input->name == name; });
            if (known) continue;
            midiInputs.push_back(std::make_shared<MIDIInput>(name, true));
            added.push_back(name);
        }
    }
    // Ports are opened after the mutex is released, so midiInputsSnapshot doesn't have to wait
    // while a device opens.
    for (const std::string& name : added) midi.openInput(name);
}
