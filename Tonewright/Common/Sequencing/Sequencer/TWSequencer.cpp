/*
 * Fans each transport, setting and clearing call out over the track list, one track after another,
 * and keeps no copy of tempo, length or position here. Constructors and addTrack build that list;
 * loading a MIDI file only fills tracks already in it, pairing them with file tracks by index, so
 * tracks have to exist before a load. Notes and events added by index pass a range check first,
 * then go to the track itself.
 */
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencer.hpp"

#include <algorithm>
#include <limits>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"

// An absent list is logged, while an empty list quietly gives no tracks. A null node still gets a
// track, whose engine target is then null.
TWSequencer::TWSequencer(const std::optional<std::vector<std::shared_ptr<TWNode>>>& targetNodes) {
    if (!targetNodes) {
        TWLog("no nodes connected to sequencer at init - be sure to connect some via addTrack");
        return;
    }
    for (const auto& node : *targetNodes) {
        auto track = TWSequencerTrack::make();
        track->setTargetNode(node);
        if (const auto& engine = track->internalAU()) {
            const auto unitNode = node ? node->avAudioUnit() : nullptr;
            engine->setTarget(unitNode ? unitNode->auAudioUnit().get() : nullptr);
        }
        tracks.push_back(std::move(track));
    }
}

TWSequencer::TWSequencer(const std::shared_ptr<TWNode>& targetNode)
    : TWSequencer(std::optional<std::vector<std::shared_ptr<TWNode>>>{std::vector{targetNode}}) {}

TWSequencer::TWSequencer(const std::string& midiFilePath, const std::vector<std::shared_ptr<TWNode>>& targetNodes)
    : TWSequencer(std::optional<std::vector<std::shared_ptr<TWNode>>>{targetNodes}) {
    // The delegated constructor has already built the tracks that this fills. During construction
    // the call resolves to this class's load, so a derived override does not run here.
    load(midiFilePath);
}

double TWSequencer::tempo() const {
    if (tracks.empty() || !tracks.front()->internalAU()) return 0;
    return tracks.front()->internalAU()->tempo();
}

void TWSequencer::setTempo(double tempo) {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->setTempo(tempo);
    }
}

double TWSequencer::length() const {
    if (tracks.empty()) return 0;
    // Infinity is the neutral start for a minimum: lengths 16, 8 and 12 give 8. The early return
    // above keeps it from being returned when there are no tracks.
    double shortest = std::numeric_limits<double>::infinity();
    for (const auto& track : tracks) {
        const auto& engine = track->internalAU();
        shortest = std::min(shortest, engine ? engine->length() : 0.0);
    }
    return shortest;
}

void TWSequencer::setLength(double length) {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->setLength(length);
    }
}

bool TWSequencer::loopEnabled() const {
    return !tracks.empty() && tracks.front()->internalAU() && tracks.front()->internalAU()->loopEnabled();
}

void TWSequencer::setLoopEnabled(bool enabled) {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->setLoopEnabled(enabled);
    }
}

bool TWSequencer::isPlaying() const {
    return !tracks.empty() && tracks.front()->internalAU() && tracks.front()->internalAU()->isPlaying();
}

void TWSequencer::play() {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->start();
    }
}

void TWSequencer::playFromStart() {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) {
            // The seek comes before the start so that this engine does not begin at its old
            // position.
            engine->seekTo(0);
            engine->start();
        }
    }
}

void TWSequencer::playAfterDelay(double beats) {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) {
            // A delay is a negative start position: 4 beats seeks to -4, which puts position 0
            // four beats ahead.
            engine->seekTo(-beats);
            engine->start();
        }
    }
}

void TWSequencer::stop() {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->stop();
    }
}

// Goes through the virtual stop(), so an override of stop() changes pausing as well.
void TWSequencer::pause() { stop(); }

void TWSequencer::rewind() {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->rewind();
    }
}

void TWSequencer::seek(double position) {
    for (const auto& track : tracks) {
        if (const auto& engine = track->internalAU()) engine->seekTo(position);
    }
}

void TWSequencer::clear() {
    for (const auto& track : tracks) track->clear();
}

void TWSequencer::load(const std::string& midiFilePath) { load(TWMIDIFile(midiFilePath)); }

void TWSequencer::load(const TWMIDIFile& midiFile) {
    const auto fileTracks = midiFile.tracks();
    const std::size_t n = fileTracks.size();
    const std::size_t m = tracks.size();
    if (m < n) {
        TWLog("Error: Track count and file track count do not match, dropped " + std::to_string(n - m) + " tracks");
    }
    if (n < m) {
        TWLog("Error: Track count less than file track count, ignoring " + std::to_string(m - n) + " nodes");
    }
    // Only indices present on both sides are handled. With 3 file tracks and 2 sequencer tracks,
    // the third file track is skipped; in the reverse case the extra sequencer track keeps its old
    // contents.
    for (std::size_t i = 0; i < std::min(n, m); ++i) {
        const auto& track = tracks[i];
        track->clear();
        for (const TWMIDIEvent& event : fileTracks[i].channelEvents()) {
            // Events without a beat position are left out, since there is no place to put them.
            if (event.positionInBeats) track->add(event, *event.positionInBeats);
        }
        const auto metaEvents = fileTracks[i].metaEvents();
        // The file track's length is the position of its last meta event, for example 16 if that
        // lies at beat 16. It is 0 when there are no meta events or the last one has no position.
        const double fileLength =
            metaEvents.empty() ? 0.0 : metaEvents.back().positionInBeats.value_or(0.0);
        if (const auto& engine = track->internalAU()) engine->setLength(fileLength);
    }
    // Runs after the loop because the minimum needs every new length. It spans all tracks, so one
    // the file did not fill also counts with the length it already had.
    setLength(length());
}

// With 3 tracks, indices 0 to 2 pass; -1 and 3 are logged and refused, and the add methods then
// drop the note or event.
bool TWSequencer::validTrack(int trackIndex) const {
    if (trackIndex >= 0 && static_cast<std::size_t>(trackIndex) < tracks.size()) return true;
    TWLog("Track index " + std::to_string(trackIndex) + " out of range (sequencer has " +
          std::to_string(tracks.size()) + " tracks)");
    return false;
}

void TWSequencer::add(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel, double position,
                      double duration, int trackIndex) {
    if (validTrack(trackIndex)) tracks[static_cast<std::size_t>(trackIndex)]->add(noteNumber, velocity, channel, position, duration);
}

void TWSequencer::add(const TWMIDIEvent& event, double position, int trackIndex) {
    if (validTrack(trackIndex)) tracks[static_cast<std::size_t>(trackIndex)]->add(event, position);
}

// Compares node pointers, not contents, and the first match wins when several tracks share a node.
std::shared_ptr<TWSequencerTrack> TWSequencer::getTrackFor(const std::shared_ptr<TWNode>& node) const {
    for (const auto& track : tracks) {
        if (track->targetNode() == node) return track;
    }
    return nullptr;
}

// The new track is not given the other tracks' tempo, length or loop setting here; later setter
// calls reach it. Its length counts in length() from now on.
std::shared_ptr<TWSequencerTrack> TWSequencer::addTrack(const std::shared_ptr<TWNode>& node) {
    auto track = TWSequencerTrack::make();
    track->setTarget(node);
    tracks.push_back(track);
    return track;
}
