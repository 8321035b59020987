#pragma once
// Reads everything a standard MIDI file offers: chunks, track events, meta events, names, the
// tempo track and a note map of every track. Shared by the hostile-file tests and the fuzz target.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileTrackNoteMap.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace kxtest {

/// What was read, so that nothing is optimised away; positions and note times are finite and the track counts agree (`sound`).
struct MIDIFileSummary {
    std::size_t chunks = 0, tracks = 0, events = 0, metaEvents = 0, notes = 0;
    bool sound = true;
};

/// Everything of the file; note maps of at most `mapLimit` tracks (each adds a listener to the
/// shared MIDI object, which is taken off again).
inline MIDIFileSummary exerciseMIDIFile(std::span<const std::uint8_t> bytes, std::size_t mapLimit = 4) {
    MIDIFileSummary summary;
    const auto shared = std::make_shared<const TWMIDIFile>("fuzz.mid", bytes);
    const TWMIDIFile& file = *shared;
    summary.chunks = file.chunks.size();
    (void)file.format(), (void)file.numberOfTracks(), (void)file.framesPerSecond(), (void)file.ticksPerFrame();
    const auto check = [&](double value) { summary.sound = summary.sound && std::isfinite(value); };
    const auto tracks = file.tracks();
    summary.tracks = tracks.size();
    if (file.trackCount() != tracks.size()) summary.sound = false;
    for (const auto& track : tracks) {
        for (const auto& event : track.events()) {
            (void)event.description();
            if (event.positionInBeats) check(*event.positionInBeats);
            ++summary.events;
        }
        for (const auto& meta : track.metaEvents()) {
            (void)meta.description(), (void)meta.name();
            ++summary.metaEvents;
        }
        (void)track.channelEvents(), (void)track.name();
        check(track.length());
    }
    if (const auto tempoTrack = file.tempoTrack()) check(tempoTrack->tempo());
    auto& midi = TWManager::midi();
    for (std::size_t i = 0; i < std::min(mapLimit, std::max<std::size_t>(tracks.size(), 1)); ++i) {
        const auto map = TWMIDIFileTrackNoteMap::make(shared, static_cast<int>(i));
        for (const auto& note : map->noteList()) {
            check(note->noteBeginningTime), check(note->noteEndTime);
            ++summary.notes;
        }
        check(map->currentTempo());
        check(map->endOfTrack());
        (void)map->noteRange();
        midi.removeListener(*map->tempoListener);
    }
    return summary;
}

} // namespace kxtest
