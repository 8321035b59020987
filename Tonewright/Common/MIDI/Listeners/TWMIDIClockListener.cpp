/*
 * Turns clock ticks into quarter notes, bar beats and MIDI beats, and passes them to beat
 * observers. The tempo listener delivers ticks to midiClockBeat and song positions to locate,
 * while the real-time listener reports start, continue and stop and holds the playing state that
 * each tick checks. Start and continue only leave a mark; the tick that next opens a quarter note
 * turns it into startFirstBeat. Within one tick the calls run in a fixed order: startFirstBeat,
 * quarter note, quantum, MIDI beat.
 */
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"

#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {
const TWLogOptions kClockLog{.log = &OSLog::midi()};
}

TWMIDIClockListener::TWMIDIClockListener(std::shared_ptr<TWMIDISystemRealTimeListener> srtListener,
                                         std::uint8_t quantums, std::weak_ptr<TWMIDITempoListener> tempoListener)
    : quantumsPerQuarterNote(quantums), srtListener_(std::move(srtListener)), tempoListener_(std::move(tempoListener)) {}

std::shared_ptr<TWMIDIClockListener> TWMIDIClockListener::make(std::shared_ptr<TWMIDISystemRealTimeListener> srtListener,
                                                               std::uint8_t quantumsPerQuarterNote,
                                                               const std::shared_ptr<TWMIDITempoListener>& tempoListener) {
    // The constructor is private, so make_shared could not reach it. Registration has to wait
    // until a shared_ptr exists, because the lists take one.
    std::shared_ptr<TWMIDIClockListener> listener(
        new TWMIDIClockListener(std::move(srtListener), quantumsPerQuarterNote, tempoListener));
    // Goes through the member because the parameter was moved from above.
    if (listener->srtListener_) listener->srtListener_->addObserver(listener);
    if (tempoListener) tempoListener->addObserver(listener);
    return listener;
}

TWMIDIClockListener::~TWMIDIClockListener() {
    if (srtListener_) srtListener_->removeObserver(*this);
    // While the tempo listener is itself being destroyed, lock gives null and its list is left
    // alone.
    if (const auto tempo = tempoListener_.lock()) tempo->removeObserver(*this);
    observers_.removeAll();
}

void TWMIDIClockListener::addObserver(const std::shared_ptr<TWMIDIBeatObserver>& observer) {
    const auto count = observers_.add(observer);
    TWLog("[TWMIDIClockListener:addObserver] (" + std::to_string(count) + " observers)", kClockLog);
}

void TWMIDIClockListener::removeObserver(const TWMIDIBeatObserver& observer) {
    const auto count = observers_.remove(&observer);
    TWLog("[TWMIDIClockListener:removeObserver] (" + std::to_string(count) + " observers)", kClockLog);
}

void TWMIDIClockListener::midiClockBeat(MIDITimeStamp time) {
    const std::uint64_t quantum = ++quantumCounter;
    const bool playing = srtListener_ && srtListener_->state() == TWMIDISystemRealTimeListener::SRTState::playing;
    if (playing) {
        const std::uint8_t position = ++quarterNoteQuantumCounter;
        // With 24 ticks to a quarter note, tick 1 after a start opens beat 1, tick 24 sets the
        // counter back to 0 and tick 25 opens beat 2. After beat 4 comes beat 1 again.
        if (position == 1) {
            const std::uint8_t beat = fourCount >= 4 ? 1 : fourCount + 1;
            fourCount = beat;
            TWLog(std::string(beat, ' ') + " " + std::to_string(beat), kClockLog);
            if (sendStart_ || sendContinue_) {
                // When both marks are pending, the report says continued. Both are cleared after
                // the observers were told, so startFirstBeat comes once for each run.
                const bool continued = sendContinue_;
                observers_.forEach([&](TWMIDIBeatObserver& observer) { observer.startFirstBeat(continued); });
                sendStart_ = false;
                sendContinue_ = false;
            }
            observers_.forEach([&](TWMIDIBeatObserver& observer) { observer.receivedQuarterNoteBeat(beat); });
        } else if (position == quantumsPerQuarterNote) {
            quarterNoteQuantumCounter = 0;
        }
    }
    // These values are taken before the MIDI beat counter moves on below. From fresh counters,
    // tick 7 reports MIDI beat 0 here and then sends receivedBeatEvent with 1.
    const std::uint8_t quarterNote = fourCount;
    const std::uint64_t midiBeat = sppMIDIBeatCounter;
    observers_.forEach(
        [&](TWMIDIBeatObserver& observer) { observer.receivedQuantum(time, quarterNote, midiBeat, quantum); });
    if (!playing) return;
    // The counter rests at 6 until the next tick, which rolls it over and opens the next MIDI
    // beat; locate relies on this by setting 6.
    if (sppMIDIBeatQuantumCounter == 6) {
        sppMIDIBeatQuantumCounter = 0;
        ++sppMIDIBeatCounter;
    }
    if (++sppMIDIBeatQuantumCounter == 1) {
        const std::uint64_t beat = sppMIDIBeatCounter;
        observers_.forEach([&](TWMIDIBeatObserver& observer) { observer.receivedBeatEvent(beat); });
        TWLog("       " + std::to_string(beat % 16 + 1), kClockLog);
    }
}

void TWMIDIClockListener::startSRT(TWMIDISystemRealTimeListener&) {
    TWLog("Beat: [Start]", kClockLog);
    sppMIDIBeatCounter = 0;
    quarterNoteQuantumCounter = 0;
    fourCount = 0;
    // Observers get preparePlay at once, but startFirstBeat waits for the first tick of a quarter
    // note.
    sendStart_ = true;
    observers_.forEach([](TWMIDIBeatObserver& observer) { observer.preparePlay(false); });
}

void TWMIDIClockListener::locate(std::uint64_t midiBeats) {
    TWLog("Beat: [Song Position " + std::to_string(midiBeats) + "]", kClockLog);
    // For 5 MIDI beats and 24 ticks to a quarter note: 30 ticks, quarter-note counter 6, 2 quarter
    // notes begun, bar beat 2, beat counter 4 with its ticks at 6. The next tick then opens MIDI
    // beat 5.
    const std::uint64_t ticks = 6 * midiBeats;
    const std::uint64_t perQuarter = quantumsPerQuarterNote > 0 ? quantumsPerQuarterNote : 1;
    // After n ticks played from a start: the quarter-note counter is n mod q, ceil(n / q) quarter
    // notes have begun (the bar's beat is the last of them), and the MIDI beat counters stand on
    // the last tick of beat n / 6 − 1 (nothing counted yet at the song's start).
    quarterNoteQuantumCounter = static_cast<std::uint8_t>(ticks % perQuarter);
    const std::uint64_t quarters = (ticks + perQuarter - 1) / perQuarter;
    fourCount = static_cast<std::uint8_t>(quarters == 0 ? 0 : (quarters - 1) % 4 + 1);
    sppMIDIBeatCounter = midiBeats == 0 ? 0 : midiBeats - 1;
    sppMIDIBeatQuantumCounter = midiBeats == 0 ? 0 : 6;
}

void TWMIDIClockListener::continueSRT(TWMIDISystemRealTimeListener&) {
    TWLog("Beat: [Continue]", kClockLog);
    // The counters are left as they stand, so playing resumes from the stopping point or from the
    // last locate. Resuming inside a quarter note delays startFirstBeat until the next one opens.
    sendContinue_ = true;
    observers_.forEach([](TWMIDIBeatObserver& observer) { observer.preparePlay(true); });
}

void TWMIDIClockListener::stopSRT(TWMIDISystemRealTimeListener&) {
    TWLog("Beat: [Stop]", kClockLog);
    observers_.forEach([](TWMIDIBeatObserver& observer) { observer.stopSRT(); });
}

void TWMIDIClockListener::midiClockLeaderEnabled() { TWLog("MIDI Clock Leader Enabled", kClockLog); }

void TWMIDIClockListener::midiClockFollowerMode() { TWLog("MIDI Clock Follower", kClockLog); }
