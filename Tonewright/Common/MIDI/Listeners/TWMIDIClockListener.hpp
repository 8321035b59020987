#pragma once
// Musical positions from an outside MIDI clock: clock ticks, quarter-note beats in a bar of four
// and MIDI beats (six ticks), told to beat observers on every tick, beat and transport change.
// Ticks advance the beat counters only while the real-time listener plays; a song position
// pointer moves them to its position.
//
// Ticks and transport changes arrive one at a time on the MIDI receive thread; the observer list
// may change on any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/MIDI/Listeners/TWMIDISystemRealTimeListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWObserverList.hpp"

class TWMIDIClockListener : public TWMIDIBeatObserver,
                            public TWMIDITempoObserver,
                            public TWMIDISystemRealTimeObserver,
                            public std::enable_shared_from_this<TWMIDIClockListener> {
public:
    /// Registers itself with the real-time listener and the tempo listener.
    static std::shared_ptr<TWMIDIClockListener> make(std::shared_ptr<TWMIDISystemRealTimeListener> srtListener,
                                                     std::uint8_t quantumsPerQuarterNote,
                                                     const std::shared_ptr<TWMIDITempoListener>& tempoListener);
    /// Leaves the real-time and tempo listeners' lists and empties its own.
    ~TWMIDIClockListener() override;

    const std::uint8_t quantumsPerQuarterNote;
    /// 1 on the tick that starts a quarter note, up to quantumsPerQuarterNote − 1, then 0.
    std::atomic<std::uint8_t> quarterNoteQuantumCounter{0};
    /// Every tick received, playing or not.
    std::atomic<std::uint64_t> quantumCounter{0};
    /// MIDI beats since the last start.
    std::atomic<std::uint64_t> sppMIDIBeatCounter{0};
    /// 1 … 6 within the MIDI beat.
    std::atomic<std::uint8_t> sppMIDIBeatQuantumCounter{0};
    /// 1 … 4 within the bar; 0 until the first beat after a start.
    std::atomic<std::uint8_t> fourCount{0};

    /// Appends (duplicates allowed) and logs "[TWMIDIClockListener:addObserver] (n observers)".
    void addObserver(const std::shared_ptr<TWMIDIBeatObserver>& observer);
    /// Removes every entry that is the same object and logs the count left.
    void removeObserver(const TWMIDIBeatObserver& observer);
    void removeAllObservers() { observers_.removeAll(); }
    std::vector<std::shared_ptr<TWMIDIBeatObserver>> observers() const { return observers_.observers(); }

    /// One clock tick.
    void midiClockBeat(MIDITimeStamp time);
    /// A song position pointer: the position in MIDI beats (sixteenth notes, six ticks each)
    /// from the song's start. The counters become those of a start followed by 6 × midiBeats
    /// ticks played, so the ticks after a continue report what they would have had the song
    /// played from its start: the next is tick 6 × midiBeats + 1, the first of MIDI beat
    /// midiBeats, with its quarter note and bar beat. A start still starts from 0. No observer
    /// is called.
    void locate(std::uint64_t midiBeats);

    void startSRT(TWMIDISystemRealTimeListener& listener) override;
    void continueSRT(TWMIDISystemRealTimeListener& listener) override;
    void stopSRT(TWMIDISystemRealTimeListener& listener) override;
    using TWMIDIBeatObserver::stopSRT;

    /// Logs "MIDI Clock Leader Enabled".
    void midiClockLeaderEnabled() override;
    void midiClockMasterEnabled() { midiClockLeaderEnabled(); }
    /// Logs "MIDI Clock Follower".
    void midiClockFollowerMode();
    void midiClockSlaveMode() { midiClockFollowerMode(); }

private:
    TWMIDIClockListener(std::shared_ptr<TWMIDISystemRealTimeListener> srtListener, std::uint8_t quantumsPerQuarterNote,
                        std::weak_ptr<TWMIDITempoListener> tempoListener);

    std::atomic<bool> sendStart_{false};
    std::atomic<bool> sendContinue_{false};
    const std::shared_ptr<TWMIDISystemRealTimeListener> srtListener_;
    const std::weak_ptr<TWMIDITempoListener> tempoListener_; // the owner
    TWObserverList<TWMIDIBeatObserver> observers_;
};
