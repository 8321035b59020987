#pragma once
// A music sequence with its tempo track and tracks, played by a music player: standard MIDI file
// load and export, transport, rate, tempo and time signatures, looping, length, conversion
// between beats and seconds, quantised positions and MIDI output routing.
//
// Durations built here carry the framework's sample rate and tempo 60, except `length`, which
// carries the current tempo. Values that are not numbers (tempos, positions, rates, lengths) are
// refused with a log line, keeping what was there. No lock of its own: the player plays on its
// own thread and reads the sequence that is edited here; the music services keep that safe.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Music/MusicSequence.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWMusicTrack.hpp"
#include "Tonewright/Common/Sequencing/TWDuration.hpp"

class TWAppleSequencer : public std::enable_shared_from_this<TWAppleSequencer> {
public:
    static std::shared_ptr<TWAppleSequencer> make();
    /// Loads the resource "<filename>.mid" from the resources folder.
    static std::shared_ptr<TWAppleSequencer> make(const std::string& filename);
    static std::shared_ptr<TWAppleSequencer> makeFromURL(const std::filesystem::path& fileURL);
    ~TWAppleSequencer();
    TWAppleSequencer(const TWAppleSequencer&) = delete;
    TWAppleSequencer& operator=(const TWAppleSequencer&) = delete;

    platform::MusicSequence sequence = nullptr;
    void* sequencePointer = nullptr;
    std::vector<std::shared_ptr<TWMusicTrack>> tracks;

    bool loopEnabled() const { return loopEnabled_; }

    void preroll();
    void toggleLoop();
    void enableLooping();
    void enableLooping(TWDuration loopLength);
    void disableLooping();
    void setLoopInfo(TWDuration duration, int numberOfLoops);
    void setLength(TWDuration length);
    TWDuration length() const;
    void setRate(double rate);
    double rate() const;

    /// Replaces every tempo with one at beat 0, clamped to 10 … 280.
    void setTempo(double bpm);
    void addTempoEventAt(double tempo, TWDuration position);
    /// The tempo of the last tempo event before the player's time; 120 without one.
    double tempo() const;
    std::vector<std::pair<double, double>> allTempoEvents() const;
    double getTempo(double at) const;

    std::vector<std::pair<double, TWTimeSignature>> allTimeSignatureEvents() const;
    TWTimeSignature getTimeSignature(double at) const;
    void addTimeSignatureEvent(double at, TWTimeSignature timeSignature, std::uint8_t ticksPerMetronomeClick = 24,
                               std::uint8_t thirtySecondNotesPerQuarter = 8, bool clearExistingEvents = true);

    TWDuration duration(double seconds) const;
    double seconds(TWDuration duration) const;

    void play();
    void stop();
    void rewind();
    bool isPlaying() const;
    TWDuration currentPosition() const;
    /// The position within `length`; the position itself while the length is 0.
    TWDuration currentRelativePosition() const;
    int trackCount() const;
    int timeResolution() const;

    /// A resource name: "<filename>.mid" in the resources folder (names that would leave it are
    /// refused as not found).
    void loadMIDIFile(const std::string& filename);
    void loadMIDIFile(const std::filesystem::path& fileURL);
    void addMIDIFileTracks(const std::string& filename, bool useExistingSequencerLength = true);
    void addMIDIFileTracks(const std::filesystem::path& fileURL, bool useExistingSequencerLength = true);
    void addMusicTrackNoteData(const TWAppleSequencer& from, bool useExistingSequencerLength = true);
    void collectSequenceTracks();
    void clearSequenceContents();
    std::shared_ptr<TWMusicTrack> newTrack(const std::string& name = "Unnamed");
    void deleteTrack(int trackIndex);
    void clearRange(TWDuration start, TWDuration duration);
    void setTime(double time);
    /// Format 1 at 480 ticks per quarter note.
    std::optional<std::vector<std::uint8_t>> genData() const;
    /// Logs a text dump of the sequence.
    void debug() const;
    void setGlobalMIDIOutput(platform::MIDIEndpointRef midiEndpoint);

    /// Quantisations that are not finite and positive leave the position as it is.
    TWDuration nearestQuantizedPosition(double quantizationInBeats) const;
    TWDuration previousQuantizedPosition(double quantizationInBeats) const;
    TWDuration nextQuantizedPosition(double quantizationInBeats) const;
    std::array<TWDuration, 2> quantizedNeighbours(double quantizationInBeats) const;

private:
    TWAppleSequencer();
    platform::MusicTrack tempoTrack() const;
    void deleteTempoTrackEvents(std::uint32_t type, std::optional<std::uint8_t> metaType);

    platform::MusicPlayer musicPlayer_ = nullptr;
    bool loopEnabled_ = false;
};
