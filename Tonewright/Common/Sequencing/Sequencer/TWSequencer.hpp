#pragma once
// Several sequencer tracks played as one sequence: one track per target node, all given the same
// tempo, length and loop setting, started, stopped and moved together. Loads standard MIDI
// files one file track per sequencer track. Playing state lives in the tracks' engines and is
// read from the first track; tracks without engine are skipped on writes.
//
// Threads: the caller's; no lock. The engines render on the audio thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

class TWMIDIFile;
class TWNode;
class TWSequencerTrack;

class TWSequencer {
public:
    /// A track per node, targeting it. Without a list: a log line and no tracks.
    explicit TWSequencer(const std::optional<std::vector<std::shared_ptr<TWNode>>>& targetNodes);
    explicit TWSequencer(const std::shared_ptr<TWNode>& targetNode);
    TWSequencer(const std::string& midiFilePath, const std::vector<std::shared_ptr<TWNode>>& targetNodes);
    virtual ~TWSequencer() = default;

    std::vector<std::shared_ptr<TWSequencerTrack>> tracks;

    /// The first track's; 0 without a track or engine.
    virtual double tempo() const;
    virtual void setTempo(double tempo);
    /// The shortest track's (a track without engine counts 0); 0 without tracks.
    virtual double length() const;
    virtual void setLength(double length);
    virtual bool loopEnabled() const;
    virtual void setLoopEnabled(bool enabled);
    virtual bool isPlaying() const;

    virtual void play();
    virtual void playFromStart();
    virtual void playAfterDelay(double beats);
    virtual void stop();
    virtual void rewind();
    /// Loads the file read from the path (failures are the reader's).
    virtual void load(const std::string& midiFilePath);
    /// Fills track i from file track i (channel events at their own positions), sets each filled
    /// track's length to its file track's, then every length to the shortest.
    virtual void load(const TWMIDIFile& midiFile);
    virtual void add(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, double position,
                     double duration, int trackIndex = 0);
    virtual void add(const TWMIDIEvent& event, double position, int trackIndex = 0);
    virtual void clear();
    virtual void seek(double position);
    /// As stop(): positions stay.
    virtual void pause();
    virtual std::shared_ptr<TWSequencerTrack> getTrackFor(const std::shared_ptr<TWNode>& node) const;
    virtual std::shared_ptr<TWSequencerTrack> addTrack(const std::shared_ptr<TWNode>& node);

private:
    bool validTrack(int trackIndex) const;
};
