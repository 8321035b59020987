// The transport clock's driver: making and starting the clock, its render block (LFOs, then the
// sequencer and arpeggiator and their notes), and the session's start/stop. The plug-in has no
// clock: its sequencer runs in processHostBeat, from the host's render block while the host's
// transport moves and from the LFO timer's own clock while it stands.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_clock {

constexpr const char* kInitialLinkFlag = "initialLinkFlag";

const platform::Log& clockLog() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "general");
    return log;
}

// Stops every sounding sequencer note on both layers (channel 0), in the bank's held notes and on
// the noise sampler, and forgets them; returns how many there were.
int stopSequencerNotes(PirrowSequencer& seq, CoreGeneratorBank& bank) noexcept {
    SequencerEventList offs;
    seq.stopSequencerNotes(offs);
    for (const SequencerNoteEvent& off : offs) {
        bank.stopLayer1Note(off.noteNumber, 0, 0);
        bank.stopLayer2Note(off.noteNumber, 0, 0);
        bank.removeOnNotes(off.noteNumber);
        bank.noiseOsc()->stop(off.noteNumber);
    }
    return offs.size();
}

// A post of the sequencer's notifications: a real-time post on a render thread, else at once.
void postClockNotification(const char* name, const std::string& uid, std::optional<int> step = std::nullopt) {
    auto& notifications = LocalNotificationCenter::shared();
    if (platform::isRenderThread()) {
        notifications.postRealtime({.name = name, .object = &uid, .beatPosition = step});
        return;
    }
    platform::UserInfo info;
    if (step) info[AppUserInfoKey::beatPosition] = *step;
    notifications.center->post(name, &uid, std::move(info));
}

// Plays a buffer's sequencer events on the layers the destination picks and on the noise sampler;
// every note-on re-arms the ArpShot LFOs and, while keys are held, posts "SequencerBeatOn" with the
// step index already advanced. `post(name, step)` delivers the notifications.
template <typename Post>
void playSequencerEvents(Conductor& conductor, const SequencerEventList& events, Post post) noexcept {
    HalvorInstrument& instrument = *conductor.instrument;
    PirrowSequencer& seq = *instrument.seq;
    CoreGeneratorBank& bank = *instrument.core;
    const int layers = PirrowSequencer::sequencerDestinationIndex(seq.destination());
    const bool layer1 = layers != 2;
    const bool layer2 = layers != 1;
    const std::uint8_t channel = conductor.midiChannelIn.load(std::memory_order_relaxed);
    for (const SequencerNoteEvent& event : events) {
        const MIDIByte note = event.noteNumber;
        if (event.isNoteOn) {
            if (seq.hasHeldNotes()) post(AppNotification::sequencerBeatOn, seq.currentStepIndex());
            const MIDIByte velocity = seq.velocity();
            if (layer1) bank.startLayer1Note(note, velocity, channel, 0);
            if (layer2) bank.startLayer2Note(note, velocity, channel, 0);
            bank.noiseOsc()->playWithAdjustment(note, velocity, 0, 0.0);
            if (instrument.lfo1Mode.load() == LFOMode::ArpShot) conductor.lfo1Retrigger.store(false);
            if (instrument.lfo2Mode.load() == LFOMode::ArpShot) conductor.lfo2Retrigger.store(false);
            if (instrument.lfo3Mode.load() == LFOMode::ArpShot) conductor.lfo3Retrigger.store(false);
            conductor.lfoNewNote.store(true);
            if (conductor.isRecordingArmed.exchange(false)) post(AppNotification::recordingNoteStarted, std::nullopt);
        } else {
            if (layer1) bank.stopLayer1Note(note, channel, 0);
            if (layer2) bank.stopLayer2Note(note, channel, 0);
            bank.noiseOsc()->stop(note);
        }
    }
}

// The sequencer's step for one buffer at a finite beat: the notes of released keys stopped
// ("SequencerStopped" when there were any); unless the sequencer runs at a beat of 0 or more, its
// notes stopped and false; else the buffer's events played and, once the keys are gone, the step
// and arpeggio indices reset. `post(name, step)` delivers the notifications.
template <typename Post>
bool stepSequencer(Conductor& conductor, std::uint32_t frameCount, double beatPosition, bool hostTransportRunning,
                   Post post) noexcept {
    PirrowSequencer& seq = *conductor.instrument->seq;
    CoreGeneratorBank& bank = *conductor.instrument->core;
    if (!seq.hasHeldNotes() && stopSequencerNotes(seq, bank) > 0) post(AppNotification::sequencerStopped, std::nullopt);
    if (!(seq.isRunning() > 0) || beatPosition < 0) {
        stopSequencerNotes(seq, bank);
        return false;
    }
    // Frame counts past INT_MAX count as INT_MAX.
    const int frames = static_cast<int>(std::min<std::uint32_t>(frameCount, std::numeric_limits<int>::max()));
    playSequencerEvents(conductor, seq.process(frames, beatPosition, hostTransportRunning), post);
    if (seq.resetSequencerIfNotHoldingNotes() && !seq.hasHeldNotes()) {
        seq.setCurrentStepIndex(0);
        seq.setArpIndex(0);
    }
    return true;
}

} // namespace conductor_clock

void Conductor::startSequencerAU() {
    if (isPlugIn()) return;
    using conductor_clock::clockLog;
    using conductor_clock::kInitialLinkFlag;
    if (const auto running = sequencerAU.load(); running && running->isLinkEnabled()) {
        platform::Defaults& defaults = platform::Defaults::standard();
        if (!defaults.boolForKey(kInitialLinkFlag)) {
            defaults.setBool(kInitialLinkFlag, true);
            defaults.synchronize();
            return;
        }
    }

    // The clock is a member: it stops rendering and calling back before the rest of the conductor
    // goes, so its blocks can hold the conductor by address.
    std::shared_ptr<SequencerAU> clock;
    // The pattern counts the clock's frames at the clock's rate, which follows its device's.
    auto ticking = std::make_shared<std::atomic<const SequencerAU*>>(nullptr);
    try {
        clock = std::make_shared<SequencerAU>(instrument->seq->tempo(),
                                              [this, ticking](std::uint32_t frames, double beat) {
                                                  if (const SequencerAU* self = ticking->load(std::memory_order_acquire))
                                                      instrument->seq->setSampleRate(self->sampleRate());
                                                  renderSequencer(frames, beat);
                                              });
        ticking->store(clock.get(), std::memory_order_release);
    } catch (const std::exception& error) {
        clockLog().write(platform::LogType::Error, std::string("Couldn't make the transport clock: ") + error.what());
        return;
    }
    clock->setLinkTempoChangedBlock([this](double bpm) { instrument->seq->setTempo(bpm); });
    clock->setLinkStartStopStateChangedBlock([this](bool isPlaying) { sessionPlayStateChanged(isPlaying); });
    clock->setLinkIsEnabledCallbackBlock([](bool isEnabled) {
        clockLog().write(platform::LogType::Default,
                         std::string("Tempo sync is ") + (isEnabled ? "enabled" : "disabled"));
    });
    sequencerAU.store(clock);

    LocalNotificationCenter::shared().center->post(AppNotification::sequencerReboot);
    clock->start();
    isTransportRunning.store(true);
    postTransportState();
}

void Conductor::renderSequencer(std::uint32_t frameCount, double beatPosition) noexcept {
    using conductor_clock::stopSequencerNotes;
    if (renderSequencerProbe) renderSequencerProbe(frameCount, beatPosition);
    PirrowSequencer& seq = *instrument->seq;
    CoreGeneratorBank& bank = *instrument->core;
    auto& notifications = LocalNotificationCenter::shared();

    // A beat that is no number would stall the LFOs and the pattern; the notes end as before a start.
    if (!std::isfinite(beatPosition)) {
        stopSequencerNotes(seq, bank);
        return;
    }

    updateLFOs(beatPosition);
    conductor_clock::stepSequencer(*this, frameCount, beatPosition, false,
                                   [&notifications, this](const char* name, std::optional<int> step) {
                                       notifications.postRealtime(
                                           {.name = name, .object = &instrument->uid, .beatPosition = step});
                                   });
}

void Conductor::sessionPlayStateChanged(bool isPlaying) {
    const auto clock = sequencerAU.load();
    if (!clock || !clock->isLinkEnabled()) return;
    const float value = isPlaying ? 1.0f : 0.0f;
    if (instrument->seq->isSeqModeOn()) {
        applySeqEnable(BaseParameter::seqEnable, value);
    } else {
        applyArpEnable(BaseParameter::arpEnable, value);
    }
}

void Conductor::updateFromLink() {}

void Conductor::processHostBeat(std::uint32_t frameCount, double beatPosition) noexcept {
    // The render block and the timer overlap where the transport starts and stops: the one that
    // comes second skips its buffer or tick rather than wait.
    const HostBeatTurn turn(*this);
    if (turn) processHostBeatHeld(frameCount, beatPosition);
}

void Conductor::processHostBeatHeld(std::uint32_t frameCount, double beatPosition) noexcept {
    using conductor_clock::postClockNotification;
    using conductor_clock::stopSequencerNotes;
    if (processHostBeatProbe) processHostBeatProbe(frameCount, beatPosition);
    PirrowSequencer& seq = *instrument->seq;
    CoreGeneratorBank& bank = *instrument->core;
    const bool transportRunning = isTransportRunning.load();

    if (!std::isfinite(beatPosition)) {
        stopSequencerNotes(seq, bank);
        return;
    }

    if (transportRunning && isAUv3RenderingOffline.load()) updateLFOs(beatPosition);
    const bool ran = conductor_clock::stepSequencer(
        *this, frameCount, beatPosition, transportRunning,
        [this](const char* name, std::optional<int> step) { postClockNotification(name, instrument->uid, step); });
    if (!ran) return;

    if (instrument->needsToResetSeq.load() && !transportRunning) {
        const double p = seq.previousStepPosition();
        seq.setCurrentStepIndex(0);
        seq.setArpIndex(0);
        seq.setPositions(0);
        // Down to a whole bar of 4 beats; a negative remainder leaves 0.
        seq.setPreviousStepPosition(std::max(p - std::fmod(p, 4.0), 0.0));
        instrument->needsToResetSeq.store(false);
    }
}
