/*
 * Turns one track of a MIDI file into begin and end times for its notes and reads the tempo that
 * goes with them. make picks the track and connects the map to the shared MIDI object; the
 * remaining methods work from the stored file and track. Nothing is cached: note bounds and range
 * each rebuild the note list, so a caller that needs several of them often should keep the
 * results.
 */
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileTrackNoteMap.hpp"

#include <algorithm>
#include <array>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

TWMIDIFileTrackNoteMap::TWMIDIFileTrackNoteMap(std::shared_ptr<const TWMIDIFile> file)
    : midiFile(std::move(file)), midi(TWManager::midi()), tempoListener(TWMIDITempoListener::make(0.98, 1)) {}

std::shared_ptr<TWMIDIFileTrackNoteMap> TWMIDIFileTrackNoteMap::make(TWMIDIFile file, int index) {
    return make(std::make_shared<const TWMIDIFile>(std::move(file)), index);
}

std::shared_ptr<TWMIDIFileTrackNoteMap> TWMIDIFileTrackNoteMap::make(std::shared_ptr<const TWMIDIFile> file,
                                                                     int index) {
    // The constructor is private, which rules out std::make_shared. The map must be owned by a
    // shared pointer before the addObserver calls below, which are handed that pointer.
    std::shared_ptr<TWMIDIFileTrackNoteMap> map(new TWMIDIFileTrackNoteMap(std::move(file)));
    const std::size_t count = map->midiFile ? map->midiFile->trackCount() : 0;
    if (count > 0) {
        // With three tracks, index 7 picks track 2 and index -1 picks track 0. count is above 0
        // here, so count - 1 cannot wrap.
        const std::size_t chosen = index < 0 ? 0 : std::min(static_cast<std::size_t>(index), count - 1);
        map->midiTrack = map->midiFile->track(chosen);
        map->trackNum = static_cast<int>(chosen);
    } else {
        TWLog("No Tracks in the MIDI File");
    }
    map->midi.createVirtualPorts(0, std::nullopt);
    map->midi.openInput(1);
    map->midi.openOutput(1);
    map->midi.addListener(map->tempoListener);
    if (map->tempoListener->clockListener) map->tempoListener->clockListener->addObserver(map);
    map->tempoListener->addObserver(map);
    return map;
}

std::optional<double> TWMIDIFileTrackNoteMap::mapTime(const std::optional<double>& positionInBeats) const {
    const auto ticks = midiFile ? midiFile->ticksPerBeat() : std::nullopt;
    if (!positionInBeats || !ticks) return std::nullopt;
    // The result is not in beats: beat 2 at 480 ticks per beat gives 2 / 480, about 0.0042.
    // Everything compared with a note time must use the same unit.
    return *positionInBeats / *ticks;
}

std::vector<std::shared_ptr<TWMIDINoteDuration>> TWMIDIFileTrackNoteMap::noteList() const {
    std::vector<std::shared_ptr<TWMIDINoteDuration>> notes;
    if (!midiTrack) return notes;
    // 256 entries cover every value of a byte, so a damaged note number above 127 still indexes
    // inside the array.
    std::array<std::optional<double>, 256> started; // start time by note number
    std::optional<MIDIByte> noteOnStatus;
    std::optional<MIDIByte> noteOffStatus;
    const auto end = [&](MIDIByte note, double time) {
        // A note-off without a running note adds nothing, and the reset below keeps a second
        // note-off from adding the note twice.
        if (!started[note]) return;
        notes.push_back(std::make_shared<TWMIDINoteDuration>(*started[note], time, note));
        started[note].reset();
    };
    for (const auto& event : midiTrack->channelEvents()) {
        const MIDIByte status = event.data.front();
        if (!noteOnStatus && (status >> 4) == 0x9) noteOnStatus = status;
        if (!noteOffStatus && (status >> 4) == 0x8) noteOffStatus = status;
        // An optional still empty differs from every status, so this also drops events other than
        // note-on and note-off.
        if (status != noteOnStatus && status != noteOffStatus) continue;
        const auto time = mapTime(event.positionInBeats);
        // Without ticks per beat no time can be mapped, and the list stays empty.
        if (!time || event.data.size() < 2) continue;
        const MIDIByte note = event.data[1];
        if (status == noteOnStatus) {
            // A note-on with velocity 0 ends the note: 90 3C 40 starts note 60 and 90 3C 00 ends
            // it. A message cut off before its velocity counts as a start.
            if (event.data.size() < 3 || event.data[2] != 0)
                started[note] = *time;
            else
                end(note, *time);
        }
        if (status == noteOffStatus) end(note, *time);
    }
    return notes;
}

std::pair<int, int> TWMIDIFileTrackNoteMap::noteBounds() const {
    const auto notes = noteList();
    if (notes.size() < 2) return {0, 0};
    const auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                              [](const auto& a, const auto& b) { return a->noteNum < b->noteNum; });
    return {(*lo)->noteNum, (*hi)->noteNum};
}

int TWMIDIFileTrackNoteMap::loNote() const { return noteBounds().first; }

int TWMIDIFileTrackNoteMap::hiNote() const { return noteBounds().second; }

int TWMIDIFileTrackNoteMap::noteRange() const {
    const auto [lo, hi] = noteBounds();
    // Both ends count, so notes 60 to 72 give 13. With fewer than two notes the bounds are 0 and 0
    // and the range is 1.
    return hi - lo + 1;
}

double TWMIDIFileTrackNoteMap::currentTempo() const {
    std::vector<TWMIDIMetaEvent> meta;
    // When the file has a tempo track, the mapped track's own Set Tempo events are not looked at.
    if (const auto tempoTrack = midiFile ? midiFile->tempoTrack() : std::nullopt)
        meta = tempoTrack->metaEvents();
    else if (midiTrack)
        meta = midiTrack->metaEvents();
    for (const auto& event : meta) {
        if (event.type != TWMIDIMetaEventType::setTempo || event.data.size() < 6) continue;
        // Bytes 3 to 5 are the payload after 0xFF, the type and a one-byte length. 07 A1 20 is
        // 500000 microseconds per beat, which gives 60000000 / 500000 = 120.
        const std::uint32_t microseconds = (std::uint32_t{event.data[3]} << 16) | (std::uint32_t{event.data[4]} << 8) |
                                           event.data[5];
        // 0 microseconds per beat reads as no Set Tempo, as a view divides by the tempo.
        if (microseconds == 0) return 120;
        return 60000000.0 / microseconds;
    }
    return 120;
}

double TWMIDIFileTrackNoteMap::endOfTrack() const {
    if (!midiTrack) return 0;
    std::optional<std::vector<std::shared_ptr<TWMIDINoteDuration>>> notes; // read once, when needed
    for (const auto& event : midiTrack->metaEvents()) {
        if (event.type == TWMIDIMetaEventType::endOfTrack) {
            // An End of Track whose position cannot be mapped is passed over.
            if (const auto time = mapTime(event.positionInBeats)) return *time;
            continue;
        }
        if (!notes) notes = noteList();
        if (!notes->empty()) return notes->back()->noteEndTime;
    }
    return 0;
}
