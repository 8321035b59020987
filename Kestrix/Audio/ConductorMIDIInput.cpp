// Notes and controllers from MIDI and the on-screen keyboard.
//
// Notes are handled at once on the calling thread (the MIDI input thread or the main thread)
// while the transport clock's render callback plays the sequencer and evaluates the LFOs: the
// held keys go through the sequencer's lock-free hand-over (addHeldNote/removeHeldNote) and the
// flags the render side reads are atomics. Controller, mod-wheel, sustain and pitch-wheel work is
// queued on midiProcessingQueue; every job holds the conductor weakly.
//
// On a host's render thread the same entries allocate and lock nothing: posts are real-time
// posts, the controller line goes to the real-time console queue and the queued work becomes a
// fixed job that the main-queue drain hands on (drainRealtimeWork) — except on host time
// (followHostTime), where controller, mod-wheel, sustain and bend work runs there at once.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_midi_input {

bool isArpShot(const std::atomic<LFOMode>& mode) { return mode.load(std::memory_order_relaxed) == LFOMode::ArpShot; }

/// Sets the retrigger request of every LFO in one-shot-per-arpeggio mode.
void requestArpShotRetriggers(const HalvorInstrument& instrument, std::atomic<bool>& lfo1, std::atomic<bool>& lfo2,
                              std::atomic<bool>& lfo3) {
    if (isArpShot(instrument.lfo1Mode)) lfo1.store(true, std::memory_order_relaxed);
    if (isArpShot(instrument.lfo2Mode)) lfo2.store(true, std::memory_order_relaxed);
    if (isArpShot(instrument.lfo3Mode)) lfo3.store(true, std::memory_order_relaxed);
}

void postKey(const char* name, const std::string& uid, MIDIByte note) {
    if (platform::isRenderThread()) {
        LocalNotificationCenter::shared().postRealtime({.name = name, .object = &uid, .key = note});
        return;
    }
    LocalNotificationCenter::shared().center->post(name, &uid, {{AppUserInfoKey::key, static_cast<std::uint8_t>(note)}});
}

/// "Recieved CC: <controller>: <value>" through the real-time console queue.
void printControllerRealtime(MIDIByte controller, MIDIByte value) noexcept {
    char line[40];
    constexpr std::string_view prefix = "Recieved CC: ";
    char* out = std::copy(prefix.begin(), prefix.end(), line);
    out = std::to_chars(out, line + sizeof line, unsigned{controller}).ptr;
    *out++ = ':';
    *out++ = ' ';
    out = std::to_chars(out, line + sizeof line, unsigned{value}).ptr;
    printRealtime(std::string_view(line, static_cast<std::size_t>(out - line)));
}

/// The channel test of every MIDI entry and of startNote.
bool passesChannel(const Conductor& conductor, MIDIByte channel) {
    return conductor.omniMode.load(std::memory_order_relaxed) ||
           channel == conductor.midiChannelIn.load(std::memory_order_relaxed);
}

} // namespace conductor_midi_input

void Conductor::receivedMIDINoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                                   std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp offset) {
    if (!conductor_midi_input::passesChannel(*this, channel)) return;
    if (!isPresetLoaded.load(std::memory_order_acquire)) return;
    // The bank wraps the offset at the buffer length, a power of two: the low 32 bits suffice.
    startNote(noteNumber, velocity, channel, static_cast<std::uint32_t>(offset), false);
    if (instrument->seq->isRunning() <= 0 && isRecordingArmed.exchange(false))
        conductor_midi_input::postKey(AppNotification::recordingNoteStarted, instrument->uid, noteNumber);
}

void Conductor::keyboardNoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, std::uint32_t offset) {
    startNote(noteNumber, velocity, channel, offset, true);
    if (instrument->seq->isRunning() <= 0 && isRecordingArmed.exchange(false))
        conductor_midi_input::postKey(AppNotification::recordingNoteStarted, instrument->uid, noteNumber);
}

void Conductor::startNote(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, std::uint32_t offset,
                          bool fromKeyboard) {
    if (!conductor_midi_input::passesChannel(*this, channel)) return;
    HalvorInstrument& graph = *instrument;
    lfoNewNote.store(true, std::memory_order_relaxed);
    isLFOArmed.store(true, std::memory_order_relaxed);
    conductor_midi_input::requestArpShotRetriggers(graph, lfo1Retrigger, lfo2Retrigger, lfo3Retrigger);

    if (velocity == 0) {
        receivedMIDINoteOff(noteNumber, velocity, channel, std::nullopt, 0);
        return;
    }
    if (!fromKeyboard) conductor_midi_input::postKey(AppNotification::keyPressedViaMIDI, graph.uid, noteNumber);

    CoreGeneratorBank& bank = *graph.core;
    PirrowSequencer& seq = *graph.seq;
    const bool sequencerRuns = seq.isRunning() > 0;
    if (!sequencerRuns) bank.play(noteNumber, taperedVelocity(velocity), channel, offset);

    const int destination = PirrowSequencer::sequencerDestinationIndex(seq.destination());
    if (sequencerRuns) {
        seq.setVelocity(velocity);
        if (destination == 1) bank.startLayer2Note(noteNumber, velocity, channel, 0);
        if (destination == 2) bank.startLayer1Note(noteNumber, velocity, channel, 0);
        bank.noiseOsc()->playWithAdjustment(noteNumber, velocity, 0, 0.0);
        if (!seq.hasHeldNotes()) {
            if (isPlugIn()) {
                // The first key of a sequence on the plug-in's own clock starts it from its first
                // step; the host's transport, while it moves, keeps its place.
                if (!isTransportRunning.load(std::memory_order_relaxed)) {
                    if (platform::isRenderThread()) {
                        if (followsHostTime()) restartOwnClock();
                        else pushRealtimeJob({.kind = RealtimeJob::Kind::restartOwnClock});
                    } else {
                        platform::DispatchQueue::main()->async([weak = weak_from_this()] {
                            if (const auto self = weak.lock()) self->restartOwnClock();
                        });
                    }
                }
            } else if (const auto clock = sequencerAU.load()) {
                clock->setIsPlaying(true);
            }
        }
    }

    const bool inSequencedLayer = (destination == 1 && bank.sampler1Range().contains(noteNumber)) ||
                                  (destination == 2 && bank.sampler2Range().contains(noteNumber));
    if (destination == 0 || (sequencerRuns && inSequencedLayer)) seq.addHeldNote(noteNumber);

    if (graph.crusher->isOn.load(std::memory_order_relaxed)) {
        graph.crusher->setRounding(prevCrushRounding.load());
        noteDirectApply();
    }
}

void Conductor::receivedMIDINoteOff(MIDIByte noteNumber, MIDIByte /*velocity*/, MIDIByte channel,
                                    std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp offset) {
    if (!conductor_midi_input::passesChannel(*this, channel)) return;
    if (holdMode.load(std::memory_order_relaxed)) return;
    HalvorInstrument& graph = *instrument;
    CoreGeneratorBank& bank = *graph.core;
    PirrowSequencer& seq = *graph.seq;
    const bool sequencerRuns = seq.isRunning() > 0;
    const bool transportRuns = isTransportRunning.load(std::memory_order_relaxed);

    if (!sequencerRuns || !transportRuns) stopNote(noteNumber, channel, static_cast<std::uint32_t>(offset));
    if (sequencerRuns || transportRuns) {
        const int destination = PirrowSequencer::sequencerDestinationIndex(seq.destination());
        if (destination == 1) bank.stopLayer2Note(noteNumber, channel, 0);
        if (destination == 2) bank.stopLayer1Note(noteNumber, channel, 0);
        bank.noiseOsc()->stop(noteNumber);
    }
    conductor_midi_input::postKey(AppNotification::keyReleasedViaMIDI, graph.uid, noteNumber);

    seq.removeHeldNote(noteNumber);
    if (seq.hasHeldNotes()) return;
    conductor_midi_input::requestArpShotRetriggers(graph, lfo1Retrigger, lfo2Retrigger, lfo3Retrigger);
    const auto snapsBack = [](const std::atomic<bool>& snapback, const std::atomic<bool>& retrigger) {
        return snapback.load(std::memory_order_relaxed) && retrigger.load(std::memory_order_relaxed);
    };
    if (snapsBack(graph.isLFO1SnapbackEnabled, lfo1Retrigger) || snapsBack(graph.isLFO2SnapbackEnabled, lfo2Retrigger) ||
        snapsBack(graph.isLFO3SnapbackEnabled, lfo3Retrigger))
        snapBackLFODestinations();
    if (sequencerRuns && !isPlugIn()) {
        if (const auto clock = sequencerAU.load(); clock && !clock->isLinkEnabled()) clock->setIsPlaying(false);
    }
    if (graph.crusher->isOn.load(std::memory_order_relaxed)) {
        graph.crusher->setRounding(0);
        noteDirectApply();
    }
}

void Conductor::stopNote(MIDIByte noteNumber, MIDIByte channel, std::uint32_t offset) {
    CoreGeneratorBank& bank = *instrument->core;
    bank.stopLayer1Note(noteNumber, channel, offset);
    bank.stopLayer2Note(noteNumber, channel, offset);
    bank.removeOnNotes(noteNumber);
    bank.noiseOsc()->stop(noteNumber);
}

MIDIByte Conductor::taperedVelocity(MIDIByte velocity) const {
    double taper = velocityTaper.load(std::memory_order_relaxed);
    // A taper that is not finite would make the curve NaN (or a log curve for −∞): it plays linearly.
    if (!std::isfinite(taper)) taper = 1.0;
    const float x = static_cast<float>(velocity) / 127.0f;
    const auto y = static_cast<float>(tw::normalized(x, 0.0, 1.0, taper));
    const float scaled = y * 127.0f;
    // The log curve (taper ≤ 0) is −∞ at 0; NaN fails the first test too.
    if (!(scaled >= 0.0f)) return 0;
    return static_cast<MIDIByte>(std::min(scaled, 127.0f));
}

void Conductor::receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel,
                                       std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {
    if (!conductor_midi_input::passesChannel(*this, channel)) return;
    const auto position = static_cast<float>(tw::normalized(pitchWheelValue, 0.0, 16384.0, 1.0));
    if (platform::isRenderThread()) {
        if (followsHostTime()) applyPitchBendFromMIDI(position);
        else pushRealtimeJob({.kind = RealtimeJob::Kind::pitchBend, .value = position});
        LocalNotificationCenter::shared().postRealtime(
            {.name = AppNotification::pitchBendViaMIDI, .object = &instrument->uid, .pitchBend = position});
        return;
    }
    midiProcessingQueue->async([weak = weak_from_this(), position] {
        if (const auto self = weak.lock()) self->applyPitchBendFromMIDI(position);
    });
    LocalNotificationCenter::shared().center->post(AppNotification::pitchBendViaMIDI, &instrument->uid,
                                                   {{AppUserInfoKey::pitchBend, position}});
}

void Conductor::applyPitchBend(float position) {
    const float range = position >= 0.5f ? pitchBendUpperSemitones.load(std::memory_order_relaxed)
                                         : pitchBendLowerSemitones.load(std::memory_order_relaxed);
    const float bend = (position - 0.5f) * 2.0f * range;
    CoreGeneratorBank& bank = *instrument->core;
    // The bank keeps its previous bend for a value that is not finite (a NaN position or range).
    bank.setGlobalbend(bend);
    bank.updatePitchBend();
}

void Conductor::endAllNotesFromMIDI(bool soundOff) {
    HalvorInstrument& graph = *instrument;
    graph.seq->removeAllHeldNotes();
    if (soundOff) graph.core->silenceAllSound();
    else graph.core->releaseAllNotes();
}

void Conductor::receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                       std::optional<MIDIUniqueID> /*portID*/, MIDITimeStamp /*offset*/) {
    if (!conductor_midi_input::passesChannel(*this, channel)) return;
    // Channel mode messages act within the block they arrive in, not through the MIDI queue.
    if (controller == 120 || controller == 123) endAllNotesFromMIDI(controller == 120);
    if (platform::isRenderThread()) {
        conductor_midi_input::printControllerRealtime(controller, value);
        if (followsHostTime()) {
            // On host time the controller acts in the block it arrives in.
            applyControlChange(controller, value);
            if (controller == 1) {
                applyModWheelFromMIDI(value);
                pushRealtimeJob({.kind = RealtimeJob::Kind::modWheelPost, .second = value});
            } else if (controller == 64) {
                applySustainFromMIDI(value);
            }
            return;
        }
        pushRealtimeJob({.kind = RealtimeJob::Kind::controlChange, .first = controller, .second = value});
        if (controller == 1) {
            pushRealtimeJob({.kind = RealtimeJob::Kind::modWheel, .second = value});
            pushRealtimeJob({.kind = RealtimeJob::Kind::modWheelPost, .second = value});
        } else if (controller == 64) {
            pushRealtimeJob({.kind = RealtimeJob::Kind::sustain, .second = value});
        }
        return;
    }
    consolePrint("Recieved CC: " + std::to_string(controller) + ": " + std::to_string(value));

    const std::weak_ptr<Conductor> weak = weak_from_this();
    midiProcessingQueue->async([weak, controller, value] {
        if (const auto self = weak.lock()) self->applyControlChange(controller, value);
    });
    if (controller == 1) {
        midiProcessingQueue->async([weak, value] {
            if (const auto self = weak.lock()) self->applyModWheelFromMIDI(value);
        });
        platform::DispatchQueue::main()->async([weak, value] {
            if (const auto self = weak.lock()) self->postModWheelChange(value);
        });
        return;
    }
    if (controller == 64) {
        midiProcessingQueue->async([weak, value] {
            if (const auto self = weak.lock()) self->applySustainFromMIDI(value);
        });
    }
}

void Conductor::applyModWheel(MIDIByte value) {
    modValue_.store(value, std::memory_order_relaxed);
    const float m = static_cast<float>(value) / 127.0f;
    CoreGeneratorBank& bank = *instrument->core;
    switch (modwheelDest().value()) {
    case ModwheelDestination::vibrato:
        bank.setVibratoRate(m * 4.0f + 4.0f);
        bank.setVibratoDepth(static_cast<float>(0.6 * tw::denormalized(m, 0.0, 12.0, 3.0)));
        noteDirectApply();
        break;
    case ModwheelDestination::layerMix: layerMixControl.param()->setValue(m); break;
    case ModwheelDestination::cutoff: cutoffControl.param()->setValue(m); break;
    case ModwheelDestination::tremolo:
        tremoloRateControl.param()->setValue(0.9f * m);
        tremoloDepthControl.param()->setValue(m);
        break;
    case ModwheelDestination::lfo1rate: lfo1RateControl.param()->setValue(m); break;
    case ModwheelDestination::lfo1amt: lfo1AmountControl.param()->setValue(m); break;
    case ModwheelDestination::lfo2rate:
    default: lfo2RateControl.param()->setValue(m); break;
    }
}

void Conductor::setSustainPedal(bool down) {
    for (const auto& sampler : instrument->core->samplers()) sampler->sustainPedal(down);
}
