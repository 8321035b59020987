/*
 * Turns tempo and beat callbacks into text lines, so a test can compare what happened, and in what
 * order, with a list of strings. Each recorder overrides its observer's callbacks and hands a
 * formatted line to the log it inherits. One mutex guards that log, so callbacks may add lines on
 * one thread while the test reads or clears them on another.
 */
#pragma once
// Tempo, beat and transport observers that write each call as one line.

#include <mutex>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"

namespace kxtest {

class CallLog {
public:
    // Copies the lines under the lock, so the caller can walk the result while more are added.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

protected:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// "mode", "enabled", "tempo 120.06".
class TempoRecorder : public TWMIDITempoObserver, public CallLog {
public:
    void midiClockLeaderMode() override { add("mode"); }
    void midiClockLeaderEnabled() override { add("enabled"); }
    void receivedTempo(double bpm, const std::string& label) override {
        lastBpm = bpm;
        add("tempo " + label);
    }
    // Stays 0 until the first tempo arrives; clear() empties only the lines and leaves this value.
    double lastBpm = 0;
};

/// "prepare 0", "first 1", "stop", "beat 2", "quarter 3"; quanta only when asked.
class BeatRecorder : public TWMIDIBeatObserver, public CallLog {
public:
    explicit BeatRecorder(bool quanta = false) : quanta_(quanta) {}
    // std::to_string promotes the bool to int, so true is written as 1.
    void preparePlay(bool continued) override { add("prepare " + std::to_string(continued)); }
    void startFirstBeat(bool continued) override { add("first " + std::to_string(continued)); }
    void stopSRT() override { add("stop"); }
    void receivedBeatEvent(std::uint64_t beat) override { add("beat " + std::to_string(beat)); }
    void receivedQuantum(MIDITimeStamp time, std::uint8_t quarterNote, std::uint64_t beat,
                         std::uint64_t quantum) override {
        if (quanta_)
            add("quantum " + std::to_string(time) + " " + std::to_string(quarterNote) + " " + std::to_string(beat) +
                " " + std::to_string(quantum));
    }
    void receivedQuarterNoteBeat(std::uint8_t quarterNote) override { add("quarter " + std::to_string(quarterNote)); }

private:
    bool quanta_;
};

} // namespace kxtest
