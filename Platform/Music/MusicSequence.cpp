/*
 * Implements a C-style API that stores and edits sequences of timed music events behind opaque
 * handles. Live sequence and iterator handles are kept in two sets guarded by one mutex; a public
 * call checks its arguments, takes the mutex, looks the handle up and only then touches the data.
 * Adding or copying events goes through one insert helper that keeps each track ordered by time
 * and lengthens the track as needed. A sequence's tempo track is held apart from its numbered
 * tracks and drives the conversion between beats and seconds. Iterators are positions in a track's
 * event list, clamped again on each use.
 */
#include "Platform/Music/MusicSequence.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "Platform/Music/MusicSequenceData.hpp"

namespace platform {

namespace music {

// One mutex covers the handle sets and the contents of sequences, tracks and iterators. It is not
// recursive, so a function holding it must not call another that takes it; the validation and
// conversion helpers below expect the caller to hold it already. Being a function-local static, it
// is constructed on first use, which avoids trouble with initialization order.
std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// Handles created and not yet disposed. The set holds plain pointers and frees nothing; disposal
// has to erase the entry as well as delete the object.
std::set<OpaqueMusicSequence*>& sequences() {
    static std::set<OpaqueMusicSequence*> live;
    return live;
}
std::set<OpaqueMusicEventIterator*>& iterators() {
    static std::set<OpaqueMusicEventIterator*> live;
    return live;
}

} // namespace

// Looks the pointer up by address without dereferencing it, so null or an already erased handle
// simply gives false.
bool validSequence(OpaqueMusicSequence* sequence) { return sequence && sequences().count(sequence); }

// A track has no registry of its own. It is found through its sequence: the sequence must be
// registered, and the track must be its tempo track or one of its numbered tracks. The cost is
// linear in the number of tracks.
bool validTrack(OpaqueMusicTrack* track) {
    if (!track || !validSequence(track->sequence)) return false;
    if (track->sequence->tempo.get() == track) return true;
    for (const auto& each : track->sequence->tracks)
        if (each.get() == track) return true;
    return false;
}

// Number of bytes to copy for an event of this type. Fixed messages use their struct size; raw and
// meta events end in variable data, so their size is the offset of that data plus the stored
// length. A meta event with dataLength 3 takes offsetof(MIDIMetaEvent, data) + 3 bytes. The
// pointer must not be null for those two types, because the length is read from it.
std::size_t payloadSize(MusicEventType type, const void* data) {
    switch (type) {
    case kMusicEventType_ExtendedTempo: return sizeof(ExtendedTempoEvent);
    case kMusicEventType_MIDINoteMessage: return sizeof(MIDINoteMessage);
    case kMusicEventType_MIDIChannelMessage: return sizeof(MIDIChannelMessage);
    case kMusicEventType_MIDIRawData: {
        std::uint32_t length = 0;
        // The length is the leading field of the struct. Copying it out with memcpy avoids relying
        // on the caller's buffer being aligned.
        std::memcpy(&length, data, sizeof length);
        return offsetof(MIDIRawData, data) + length;
    }
    case kMusicEventType_Meta: {
        std::uint32_t length = 0;
        std::memcpy(&length, static_cast<const std::uint8_t*>(data) + offsetof(MIDIMetaEvent, dataLength), sizeof length);
        return offsetof(MIDIMetaEvent, data) + length;
    }
    // Other types carry no payload here and yield an empty one.
    default: return 0;
    }
}

// Beat at which an event stops mattering for track length. Only notes last; a duration that is not
// finite or not positive counts as zero, so it can never shorten the track or make its length
// infinite.
double eventEnd(const Event& event) {
    if (event.type != kMusicEventType_MIDINoteMessage) return event.time;
    const auto note = event.as<MIDINoteMessage>();
    const double duration = std::isfinite(note.duration) && note.duration > 0 ? note.duration : 0.0;
    return event.time + duration;
}

// Keeps the event list sorted by time, which seeking and the tempo map depend on. The length only
// grows here: a note at beat 3 lasting 2 beats raises a length of 4 to 5, but leaves a length of 8
// alone.
void insert(OpaqueMusicTrack& track, Event event) {
    const double end = eventEnd(event);
    if (end > track.length) track.length = end;
    // upper_bound places the new event after existing ones with the same time, so simultaneous
    // events stay in the order they were added.
    const auto at = std::upper_bound(track.events.begin(), track.events.end(), event.time,
                                     [](double time, const Event& e) { return time < e.time; });
    track.events.insert(at, std::move(event));
}

/// The tempo changes of the tempo track in time order, positive tempos only.
std::vector<std::pair<double, double>> tempoMap(const OpaqueMusicSequence& sequence) {
    std::vector<std::pair<double, double>> map;
    for (const auto& event : sequence.tempo->events)
        if (event.type == kMusicEventType_ExtendedTempo) map.emplace_back(event.time, event.as<ExtendedTempoEvent>().bpm);
    return map;
}

// Adds up the stretches of constant tempo before the given beat, then the remainder at the last
// tempo reached. The tempo is 120 until the first change. With a change to 60 at beat 4, beat 6
// gives 4 * 60 / 120 = 2 seconds plus 2 * 60 / 60 = 2 seconds, so 4.
double secondsForBeats(const OpaqueMusicSequence& sequence, double beats) {
    double seconds = 0, at = 0, bpm = 120;
    for (const auto& [time, tempo] : tempoMap(sequence)) {
        if (time > beats) break;
        // The stretch up to this change is charged at the old tempo, so bpm must be replaced after
        // this sum. A change at beat 0 adds nothing and just replaces the default.
        seconds += (time - at) * 60.0 / bpm;
        at = time;
        bpm = tempo;
    }
    return seconds + (beats - at) * 60.0 / bpm;
}

// Inverse of secondsForBeats, walking the same map but stopping at the stretch that contains the
// given second. With a change to 60 at beat 4, 4 seconds uses up the first 2-second stretch and
// gives 4 + (4 - 2) * 60 / 60 = beat 6.
double beatsForSeconds(const OpaqueMusicSequence& sequence, double seconds) {
    double elapsed = 0, at = 0, bpm = 120;
    for (const auto& [time, tempo] : tempoMap(sequence)) {
        const double segment = (time - at) * 60.0 / bpm;
        if (elapsed + segment > seconds) break;
        elapsed += segment;
        at = time;
        bpm = tempo;
    }
    return at + (seconds - elapsed) * bpm / 60.0;
}

} // namespace music

using namespace music;

namespace {

// Accepts zero and rejects negative values, infinities and NaN. A NaN time would break the
// ordering that the binary searches need.
bool finiteTime(double time) { return std::isfinite(time) && time >= 0; }

// Common path for the functions that add an event. The payload is copied, so the caller may reuse
// its buffer afterwards. It takes the lock itself and must be called without it.
OSStatus addEvent(MusicTrack track, MusicTimeStamp time, MusicEventType type, const void* data) {
    if (!data || !finiteTime(time)) return kMusicParamErr;
    // Reads only the caller's data, so it can run before the lock is taken.
    const std::size_t size = payloadSize(type, data);
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    Event event{time, type, std::vector<std::uint8_t>(size)};
    std::memcpy(event.payload.data(), data, size);
    insert(*track, std::move(event));
    return 0;
}

/// Events of `source` in the closed range, shifted to start at `insertTime`.
OSStatus copyRange(MusicTrack source, MusicTimeStamp start, MusicTimeStamp end, MusicTrack destination,
                   MusicTimeStamp insertTime) {
    // The end needs no sign check of its own: it may not lie before start, which is already known
    // to be non-negative.
    if (!finiteTime(start) || !finiteTime(insertTime) || !std::isfinite(end) || end < start) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validTrack(source) || !validTrack(destination)) return kAudioToolboxErr_TrackNotFound;
    // Matches are gathered first because source and destination may be the same track, and
    // inserting while looping over its events would invalidate the loop. Events already in the
    // destination keep their times.
    std::vector<Event> copies;
    for (const auto& event : source->events)
        if (event.time >= start && event.time <= end) {
            copies.push_back(event);
            // Keeps the spacing within the range: with start 4 and insertTime 10, an event at beat
            // 5 lands on beat 11.
            copies.back().time = event.time - start + insertTime;
        }
    for (auto& event : copies) insert(*destination, std::move(event));
    return 0;
}

// Resolves an iterator handle, or gives null if it is unknown or its track is not valid. Call it
// with the lock held.
OpaqueMusicEventIterator* liveIterator(MusicEventIterator iterator) {
    if (!iterator || !music::iterators().count(iterator) || !validTrack(iterator->track)) return nullptr;
    // Events may have been removed through the track or another iterator since the last call. An
    // index of 7 in a track now holding 3 events becomes 3, which means past the end. The clamped
    // value is stored back.
    iterator->index = std::min(iterator->index, iterator->track->events.size());
    return iterator;
}

} // namespace

// MARK: Sequences

OSStatus NewMusicSequence(MusicSequence* outSequence) {
    // The result pointer is checked before anything is allocated, so a failed call leaves nothing
    // behind.
    if (!outSequence) return kMusicParamErr;
    auto* sequence = new OpaqueMusicSequence;
    sequence->tempo = std::make_unique<OpaqueMusicTrack>();
    // The back pointer is what lets validTrack accept the tempo track. That track is not in the
    // numbered list, so track counts and indices leave it out.
    sequence->tempo->sequence = sequence;
    std::lock_guard guard(lock());
    sequences().insert(sequence);
    *outSequence = sequence;
    return 0;
}

// Detaches the sequence from its player, then destroys it together with its tracks. Track handles
// of the sequence must not be used afterwards.
OSStatus DisposeMusicSequence(MusicSequence sequence) {
    OpaqueMusicPlayer* player = nullptr;
    {
        std::lock_guard guard(lock());
        if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
        player = sequence->player;
    }
    // Called with the lock released, since the mutex is not recursive and this leaves the other
    // function free to take it.
    if (player) MusicPlayerSetSequence(player, nullptr);
    std::lock_guard guard(lock());
    // The lock was dropped in between, so another thread may have disposed the sequence meanwhile;
    // without this second check it could be deleted twice.
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    sequences().erase(sequence);
    delete sequence;
    return 0;
}

OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack) {
    if (!outTrack) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    auto track = std::make_unique<OpaqueMusicTrack>();
    track->sequence = sequence;
    *outTrack = track.get();
    // Moving the unique_ptr into the vector does not move the track itself, so the pointer handed
    // out stays good even when the vector reallocates.
    sequence->tracks.push_back(std::move(track));
    return 0;
}

OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track) {
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    auto& tracks = sequence->tracks;
    // Compares addresses without dereferencing the argument. The tempo track is not in this list
    // and is therefore refused as not found.
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const auto& each) { return each.get() == track; });
    if (it == tracks.end()) return kAudioToolboxErr_TrackNotFound;
    // Destroys the track and its events. Later tracks move down one index, while their handles
    // stay the same.
    tracks.erase(it);
    return 0;
}

OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, std::uint32_t* outCount) {
    if (!outCount) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    *outCount = static_cast<std::uint32_t>(sequence->tracks.size());
    return 0;
}

// The index counts numbered tracks from zero in creation order, so with 2 tracks the valid values
// are 0 and 1. The tempo track has its own getter.
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, std::uint32_t index, MusicTrack* outTrack) {
    if (!outTrack) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    if (index >= sequence->tracks.size()) return kAudioToolboxErr_TrackIndexError;
    *outTrack = sequence->tracks[index].get();
    return 0;
}

OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack) {
    if (!outTrack) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    *outTrack = sequence->tempo.get();
    return 0;
}

OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, double* outSeconds) {
    if (!outSeconds || !finiteTime(beats)) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    *outSeconds = secondsForBeats(*sequence, beats);
    return 0;
}

OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, double seconds, MusicTimeStamp* outBeats) {
    if (!outBeats || !finiteTime(seconds)) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return kAudioToolboxErr_NoSequence;
    *outBeats = beatsForSeconds(*sequence, seconds);
    return 0;
}

// Builds a text dump of the tempo track and then each numbered track, one line per event. The lock
// is held throughout, so the text shows one consistent state.
std::string CAShow(MusicSequence sequence) {
    std::lock_guard guard(lock());
    if (!validSequence(sequence)) return "Sequence: none\n";
    std::ostringstream out;
    out << "Sequence: " << sequence->tracks.size() << " tracks\n";
    auto show = [&](const OpaqueMusicTrack& track, const std::string& title) {
        out << title << ": length " << track.length << ", loop " << track.loop.loopDuration << " x "
            << track.loop.numberOfLoops << ", " << track.events.size() << " events\n";
        for (const auto& event : track.events) {
            out << "  " << event.time << " ";
            switch (event.type) {
            case kMusicEventType_ExtendedTempo: out << "tempo " << event.as<ExtendedTempoEvent>().bpm; break;
            case kMusicEventType_MIDINoteMessage: {
                const auto note = event.as<MIDINoteMessage>();
                // The int conversions make byte-sized fields print as numbers; a stream would
                // otherwise write them as characters.
                out << "note ch " << int(note.channel) << " key " << int(note.note) << " vel " << int(note.velocity)
                    << " dur " << note.duration;
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                const auto message = event.as<MIDIChannelMessage>();
                out << "channel " << int(message.status) << " " << int(message.data1) << " " << int(message.data2);
                break;
            }
            case kMusicEventType_Meta: out << "meta " << int(event.payload[0]); break;
            // The stored payload includes the header before the data, so its offset is subtracted
            // to show the data bytes alone.
            case kMusicEventType_MIDIRawData: out << "raw " << event.payload.size() - offsetof(MIDIRawData, data) << " bytes"; break;
            default: out << "type " << event.type;
            }
            out << "\n";
        }
    };
    show(*sequence->tempo, "Tempo track");
    for (std::size_t i = 0; i < sequence->tracks.size(); ++i) show(*sequence->tracks[i], "Track " + std::to_string(i));
    return out.str();
}

// MARK: Tracks

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time, const MIDINoteMessage* message) {
    // A null message skips this test and is rejected by addEvent. Writing the condition as a
    // negated acceptance also turns away NaN.
    if (message && !(std::isfinite(message->duration) && message->duration >= 0)) return kMusicParamErr;
    return addEvent(track, time, kMusicEventType_MIDINoteMessage, message);
}

OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time, const MIDIChannelMessage* message) {
    // MIDI status bytes have their top bit set; a value below 0x80 would be a data byte.
    if (message && message->status < 0x80) return kMusicParamErr;
    return addEvent(track, time, kMusicEventType_MIDIChannelMessage, message);
}

OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time, const MIDIRawData* data) {
    return addEvent(track, time, kMusicEventType_MIDIRawData, data);
}

OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent* event) {
    return addEvent(track, time, kMusicEventType_Meta, event);
}

// Tempo changes are accepted on a sequence's tempo track only, since tempoMap reads nothing else.
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, double bpm) {
    // Comparisons with NaN are false, so this negated form rejects NaN as well as values outside
    // the limits.
    if (!(bpm >= kMinimumTempo && bpm <= kMaximumTempo)) return kMusicParamErr;
    {
        // The guard ends with this block because addEvent takes the same mutex and would otherwise
        // deadlock. An invalid track passes through here and is reported by addEvent as not found.
        std::lock_guard guard(lock());
        if (validTrack(track) && track->sequence->tempo.get() != track) return kAudioToolboxErr_InvalidEventType;
    }
    const ExtendedTempoEvent event{bpm};
    return addEvent(track, time, kMusicEventType_ExtendedTempo, &event);
}

OSStatus MusicTrackGetProperty(MusicTrack track, std::uint32_t propertyID, void* outData, std::uint32_t* ioLength) {
    if (!outData || !ioLength) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    // Copies a property out and reports its size. An ioLength of 0 means the caller gives no size,
    // so the full value is written and the buffer must be large enough; a nonzero size that is too
    // small fails with nothing written.
    auto give = [&](const void* value, std::uint32_t size) {
        if (*ioLength != 0 && *ioLength < size) return kMusicParamErr;
        std::memcpy(outData, value, size);
        *ioLength = size;
        // The explicit type matches the other return, as a lambda with a deduced return type
        // requires.
        return OSStatus{0};
    };
    switch (propertyID) {
    case kSequenceTrackProperty_LoopInfo: return give(&track->loop, sizeof track->loop);
    case kSequenceTrackProperty_TrackLength: return give(&track->length, sizeof track->length);
    case kSequenceTrackProperty_TimeResolution:
        // Resolution is readable and writable on the tempo track only.
        if (track->sequence->tempo.get() != track) return kMusicParamErr;
        return give(&track->resolution, sizeof track->resolution);
    default: return kMusicParamErr;
    }
}

// Validates a property value before storing it, so a rejected call leaves the track unchanged. A
// length of 0 skips the size test, and the full size of the property is still read from data. A
// larger length is accepted and the extra bytes are ignored.
OSStatus MusicTrackSetProperty(MusicTrack track, std::uint32_t propertyID, const void* data, std::uint32_t length) {
    if (!data) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    switch (propertyID) {
    case kSequenceTrackProperty_LoopInfo: {
        if (length != 0 && length < sizeof(MusicTrackLoopInfo)) return kMusicParamErr;
        MusicTrackLoopInfo loop{};
        std::memcpy(&loop, data, sizeof loop);
        if (!std::isfinite(loop.loopDuration) || loop.loopDuration < 0) return kMusicParamErr;
        track->loop = loop;
        return 0;
    }
    case kSequenceTrackProperty_TrackLength: {
        if (length != 0 && length < sizeof(MusicTimeStamp)) return kMusicParamErr;
        MusicTimeStamp value = 0;
        std::memcpy(&value, data, sizeof value);
        if (!finiteTime(value)) return kMusicParamErr;
        // The length may be set below the last event, and no events are removed. Later insertions
        // can raise it again: set to 4, it becomes 5 when a channel message is added at beat 5.
        track->length = value;
        return 0;
    }
    case kSequenceTrackProperty_TimeResolution: {
        if (track->sequence->tempo.get() != track || (length != 0 && length < sizeof(std::int16_t))) return kMusicParamErr;
        std::int16_t value = 0;
        std::memcpy(&value, data, sizeof value);
        if (value <= 0) return kMusicParamErr;
        track->resolution = value;
        return 0;
    }
    default: return kMusicParamErr;
    }
}

OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime) {
    // Infinite bounds are allowed, so minus to plus infinity empties the track. NaN is refused
    // because it would match no event.
    if (std::isnan(startTime) || std::isnan(endTime) || endTime < startTime) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    // Both ends are inclusive: clearing 2 to 4 also removes an event exactly at 4. A note is
    // judged by its start, not by how long it sounds. The track length is left as it was.
    std::erase_if(track->events, [&](const Event& e) { return e.time >= startTime && e.time <= endTime; });
    return 0;
}

OSStatus MusicTrackCopyInsert(MusicTrack source, MusicTimeStamp startTime, MusicTimeStamp endTime,
                              MusicTrack destination, MusicTimeStamp destInsertTime) {
    return copyRange(source, startTime, endTime, destination, destInsertTime);
}

OSStatus MusicTrackMerge(MusicTrack source, MusicTimeStamp startTime, MusicTimeStamp endTime, MusicTrack destination,
                         MusicTimeStamp destInsertTime) {
    return copyRange(source, startTime, endTime, destination, destInsertTime);
}

// A track has one destination at a time, so choosing a unit clears the endpoint and choosing an
// endpoint clears the unit. The tempo track cannot have either.
OSStatus MusicTrackSetDestAudioUnit(MusicTrack track, const std::shared_ptr<AudioUnit>& unit) {
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    if (track->sequence->tempo.get() == track) return kAudioToolboxErr_IllegalTrackDestination;
    track->unit = unit;
    track->endpoint = 0;
    return 0;
}

OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack track, MIDIEndpointRef endpoint) {
    {
        std::lock_guard guard(lock());
        if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
        if (track->sequence->tempo.get() == track) return kAudioToolboxErr_IllegalTrackDestination;
        track->endpoint = endpoint;
        track->unit.reset();
    }
    // Runs after the guarded block, so the mutex is not held during route setup. Endpoint 0 means
    // no destination and needs no route.
    if (endpoint != 0) prepareRoute(endpoint);
    return 0;
}

// MARK: Iterators

OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator) {
    if (!outIterator) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!validTrack(track)) return kAudioToolboxErr_TrackNotFound;
    // Starts at the first event; on an empty track that is already the end position. The caller
    // owns the handle and must dispose it.
    auto* iterator = new OpaqueMusicEventIterator{track, 0};
    music::iterators().insert(iterator);
    *outIterator = iterator;
    return 0;
}

OSStatus DisposeMusicEventIterator(MusicEventIterator iterator) {
    std::lock_guard guard(lock());
    // Erasing by address gives 0 for a null, unknown or already disposed handle, so the delete
    // below runs once per iterator. The track is not consulted, so this also works after the track
    // is gone.
    if (!music::iterators().erase(iterator)) return kMusicParamErr;
    delete iterator;
    return 0;
}

// Moves to the first event at or after the given time. With events at 0, 2, 2 and 5, seeking 2
// gives index 1, seeking 3 gives index 3, and seeking 9 gives index 4, the end position, which
// still counts as success.
OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time) {
    if (std::isnan(time)) return kMusicParamErr;
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    const auto& events = it->track->events;
    it->index = static_cast<std::size_t>(
        std::lower_bound(events.begin(), events.end(), time, [](const Event& e, double t) { return e.time < t; }) -
        events.begin());
    return 0;
}

OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator) {
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    // Stepping from the last event to the end position succeeds; the error comes on the next
    // attempt.
    if (it->index >= it->track->events.size()) return kAudioToolboxErr_EndOfTrack;
    ++it->index;
    return 0;
}

OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator) {
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    if (it->index == 0) return kAudioToolboxErr_StartOfTrack;
    // From the end position this lands on the last event, so seeking past the end and stepping
    // back walks a track in reverse.
    --it->index;
    return 0;
}

OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTime, MusicEventType* outType,
                                        const void** outData, std::uint32_t* outDataSize) {
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    if (it->index >= it->track->events.size()) return kAudioToolboxErr_EndOfTrack;
    const Event& event = it->track->events[it->index];
    if (outTime) *outTime = event.time;
    if (outType) *outType = event.type;
    // Points into the stored payload rather than at a copy. The caller must stop using it once the
    // event is removed, its payload is replaced or its track is destroyed.
    if (outData) *outData = event.payload.data();
    if (outDataSize) *outDataSize = static_cast<std::uint32_t>(event.payload.size());
    return 0;
}

// Replaces the payload of the current event. Its time and position do not change, and the new type
// must equal the stored one.
OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator iterator, MusicEventType type, const void* data) {
    if (!data) return kMusicParamErr;
    if (type == kMusicEventType_MIDINoteMessage) {
        // Copied into a local so the duration can be checked without assuming that the caller's
        // buffer is aligned.
        MIDINoteMessage note{};
        std::memcpy(&note, data, sizeof note);
        if (!(std::isfinite(note.duration) && note.duration >= 0)) return kMusicParamErr;
    }
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    if (it->index >= it->track->events.size()) return kAudioToolboxErr_EndOfTrack;
    Event& event = it->track->events[it->index];
    if (event.type != type) return kAudioToolboxErr_InvalidEventType;
    const std::size_t size = payloadSize(type, data);
    if (size == event.payload.size()) {
        // An equal size is overwritten in place, so the payload buffer keeps its address.
        std::memcpy(event.payload.data(), data, size);
    } else {
        // Raw and meta events can change size. The new buffer is filled before the old one is
        // released, so data may point into the old payload.
        std::vector<std::uint8_t> payload(size);
        std::memcpy(payload.data(), data, size);
        event.payload = std::move(payload);
    }
    return 0;
}

OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator) {
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    auto& events = it->track->events;
    if (it->index >= events.size()) return kAudioToolboxErr_EndOfTrack;
    // The index stays put and now names the event that followed: deleting index 1 of 3 leaves the
    // iterator on the former index 2. Deleting the last event leaves it at the end position.
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(it->index));
    return 0;
}

OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, bool* outHas) {
    if (!outHas) return kMusicParamErr;
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    *outHas = it->index > 0 && !it->track->events.empty();
    return 0;
}

// Tells whether another event follows the current one, not whether a step forward would succeed.
// With 3 events it is true at index 1 and false at index 2, although stepping from index 2 to the
// end still works.
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, bool* outHas) {
    if (!outHas) return kMusicParamErr;
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    *outHas = it->index + 1 < it->track->events.size();
    return 0;
}

// False at the end position and on an empty track, the two cases where reading, changing or
// deleting the event returns the end-of-track error.
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, bool* outHas) {
    if (!outHas) return kMusicParamErr;
    std::lock_guard guard(lock());
    auto* it = liveIterator(iterator);
    if (!it) return kMusicParamErr;
    *outHas = it->index < it->track->events.size();
    return 0;
}

} // namespace platform
