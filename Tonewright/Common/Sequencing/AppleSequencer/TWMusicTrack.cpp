/*
 * Edits and reads one track of a music sequence through its platform handle, `internalMusicTrack`.
 * Edits go straight to that track, and most of those that are refused only leave a log line.
 * Construction also makes a second track, `initMusicTrack`, holding the contents at that moment,
 * which `resetToInit` merges back later. Reading and selective deleting go through one iterator
 * loop, `walkTrack`, whose callback decides whether to advance, while whole ranges are cleared or
 * merged by the platform calls. Positions and lengths are in beats.
 */
#include "Tonewright/Common/Sequencing/AppleSequencer/TWMusicTrack.hpp"

#include <cmath>
#include <cstring>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"

using namespace platform;

namespace {

constexpr const char* kNoTrack = "internalMusicTrack does not exist";

// A missing track counts as length 0, so callers can use the result as a range end without a check
// of their own.
double lengthOf(MusicTrack track) {
    if (!track) return 0;
    double length = 0;
    std::uint32_t size = 0;
    MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length, &size);
    return length;
}

void setLengthOf(MusicTrack track, double length) {
    MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &length, 0);
}

// Copies the bytes out instead of casting the pointer, so the event's alignment does not matter.
// The caller must have checked that `data` holds a whole note message.
MIDINoteMessage noteAt(const void* data) {
    MIDINoteMessage note{};
    std::memcpy(&note, data, sizeof note);
    return note;
}

} // namespace

namespace {

// What the walker wants next. Deleting an event leaves the iterator on the one that followed it,
// so a deletion must answer `stay`; `next` would skip that event.
enum class Step { next, stay, stop };
using Walker = std::function<Step(MusicEventIterator, double, MusicEventType, const void*, std::uint32_t)>;

/// Walks every event of the track; `stay` after deleting the current event, `stop` ends the walk.
void walkTrack(MusicTrack track, const std::string& noIterator, const Walker& walker) {
    MusicEventIterator iterator = nullptr;
    if (NewMusicEventIterator(track, &iterator) != 0 || !iterator) {
        TWLog(std::string(noIterator));
        return;
    }
    bool has = false;
    // Asked afresh on each round, because the walker may have deleted the last event.
    while (MusicEventIteratorHasCurrentEvent(iterator, &has) == 0 && has) {
        double time = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        std::uint32_t size = 0;
        MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
        const Step step = walker(iterator, time, type, data, size);
        if (step == Step::stop) break;
        if (step == Step::next) MusicEventIteratorNextEvent(iterator);
    }
    // Reached by `stop` as well as by the normal end, so the iterator is released on both ways
    // out.
    DisposeMusicEventIterator(iterator);
}

} // namespace

// The handler returns true to move on and false after deleting the current event. False without a
// deletion would show it the same event again, without end.
void iterateMusicTrack(MusicTrack track, const TWMusicEventHandler& midiEventHandler) {
    walkTrack(track, "Unable to create iterator",
              [&](MusicEventIterator iterator, double time, MusicEventType type, const void* data, std::uint32_t size) {
                  return midiEventHandler(iterator, time, type, data, size) ? Step::next : Step::stay;
              });
}

// MARK: Construction

std::shared_ptr<TWMusicTrack> TWMusicTrack::make(const std::string& name) {
    std::shared_ptr<TWMusicTrack> track(new TWMusicTrack);
    track->sequencer = TWAppleSequencer::make();
    track->name = name;
    MusicSequenceNewTrack(track->sequencer->sequence, &track->internalMusicTrack);
    track->trackPointer = track->internalMusicTrack;
    // Taken before the name is written, so the initial contents of a new track are empty and hold
    // no name event.
    track->makeSnapshot(false);
    track->writeNameEvent();
    return track;
}

std::shared_ptr<TWMusicTrack> TWMusicTrack::make(MusicTrack musicTrack, const std::string& name) {
    std::shared_ptr<TWMusicTrack> track(new TWMusicTrack);
    track->sequencer = TWAppleSequencer::make();
    track->name = name;
    track->internalMusicTrack = musicTrack;
    track->trackPointer = musicTrack;
    // Written before the snapshot here, the other way round from the factory above, so that the
    // name can become part of the initial contents.
    track->writeNameEvent();
    track->makeSnapshot(true);
    return track;
}

std::shared_ptr<TWMusicTrack> TWMusicTrack::make(MusicTrack musicTrack, std::shared_ptr<TWAppleSequencer> sequencer) {
    std::shared_ptr<TWMusicTrack> track(new TWMusicTrack);
    // A null sequencer is replaced by a fresh one, since the snapshot needs a sequence to live in.
    // This factory writes no name event.
    track->sequencer = sequencer ? std::move(sequencer) : TWAppleSequencer::make();
    track->internalMusicTrack = musicTrack;
    track->trackPointer = musicTrack;
    track->makeSnapshot(true);
    return track;
}

// The snapshot is a further track in the sequencer's own sequence, so `sequencer` must be set
// before this is called. With `copyContents` false it stays empty.
void TWMusicTrack::makeSnapshot(bool copyContents) {
    MusicSequenceNewTrack(sequencer->sequence, &initMusicTrack);
    initTrackPointer = initMusicTrack;
    if (copyContents && internalMusicTrack && initMusicTrack)
        MusicTrackMerge(internalMusicTrack, 0, length(), initMusicTrack, 0);
}

void TWMusicTrack::writeNameEvent() {
    // The record ends in a variable-length array, so it is built in a buffer sized for the name,
    // with at least one data byte even when the name is empty.
    std::vector<std::uint8_t> record(offsetof(MIDIMetaEvent, data) + std::max<std::size_t>(name.size(), 1));
    auto* meta = reinterpret_cast<MIDIMetaEvent*>(record.data());
    meta->metaEventType = 3;
    meta->dataLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(record.data() + offsetof(MIDIMetaEvent, data), name.data(), name.size());
    if (MusicTrackNewMetaEvent(internalMusicTrack, 0, meta) != 0) TWLog("Unable to name Track");
}

// MARK: Properties

double TWMusicTrack::length() const { return lengthOf(internalMusicTrack); }
double TWMusicTrack::initLength() const { return lengthOf(initMusicTrack); }

// A missing track or a failed iterator is reported as empty. Events of every type count, so a
// track holding just its name event is not empty.
bool TWMusicTrack::isEmpty() const {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return true;
    }
    MusicEventIterator iterator = nullptr;
    if (NewMusicEventIterator(internalMusicTrack, &iterator) != 0 || !iterator) {
        TWLog("Unable to create iterator in isEmpty");
        return true;
    }
    bool has = false;
    MusicEventIteratorHasCurrentEvent(iterator, &has);
    DisposeMusicEventIterator(iterator);
    return !has;
}

// MARK: Output, loop and length

void TWMusicTrack::setNodeOutput(const std::shared_ptr<TWNode>& node) {
    if (!internalMusicTrack) return;
    // A null node, or one without an audio unit, passes a null unit on to the track.
    const auto unitNode = node ? node->avAudioUnit() : nullptr;
    MusicTrackSetDestAudioUnit(internalMusicTrack, unitNode ? unitNode->auAudioUnit() : nullptr);
}

void TWMusicTrack::setMIDIOutput(MIDIEndpointRef endpoint) {
    if (internalMusicTrack) MusicTrackSetDestMIDIEndpoint(internalMusicTrack, endpoint);
}

void TWMusicTrack::setLoopInfo(TWDuration duration, int numberOfLoops) {
    if (!internalMusicTrack) return;
    // The loop duration goes to the platform unchecked; a refusal shows up only as the log line
    // below.
    const MusicTrackLoopInfo loop{duration.beats, numberOfLoops};
    if (MusicTrackSetProperty(internalMusicTrack, kSequenceTrackProperty_LoopInfo, &loop, sizeof loop) != 0)
        TWLog("Refused loop duration", duration.beats);
}

// Changes the length property alone. Notes that reach past the new end are not shortened here, as
// they are in `setLength`.
void TWMusicTrack::setLengthSoft(TWDuration duration) {
    if (internalMusicTrack) setLengthOf(internalMusicTrack, duration.beats);
}

// Sets the length and cuts notes that would sound past it. The events from 0 to the new length are
// parked in a scratch track, the track is cleared, they are copied back, and then each note
// crossing the end is shortened.
void TWMusicTrack::setLength(TWDuration duration) {
    const double newLength = duration.beats;
    if (!(std::isfinite(newLength) && newLength >= 0)) {
        TWLog("Refused track length", newLength);
        return;
    }
    // A separate sequence holds the scratch track, so the sequencer's own sequence never gains one
    // during the edit.
    MusicSequence temporary = nullptr;
    if (NewMusicSequence(&temporary) != 0 || !temporary) {
        TWLog("Unable to create temp sequence in setLength");
        return;
    }
    MusicTrack copy = nullptr;
    MusicSequenceNewTrack(temporary, &copy);
    // Each return from here on must call this, or the scratch sequence leaks. The track goes
    // before the sequence that contains it.
    auto dispose = [&] {
        if (copy) MusicSequenceDisposeTrack(temporary, copy);
        DisposeMusicSequence(temporary);
    };
    if (!copy || !internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        dispose();
        return;
    }
    setLengthOf(internalMusicTrack, newLength);
    // An empty track has nothing to park or trim, so setting its length is all there is to do.
    if (!isNotEmpty()) {
        setLengthOf(internalMusicTrack, newLength);
        dispose();
        return;
    }
    // This copy has to be made before `clear()`, because afterwards it is the only source for the
    // events that go back in.
    MusicTrackCopyInsert(internalMusicTrack, 0, newLength, copy, 0);
    clear();
    setLengthOf(internalMusicTrack, newLength);
    MusicTrackCopyInsert(copy, 0, newLength, internalMusicTrack, 0);

    walkTrack(internalMusicTrack, "Unable to create iterator in setLength",
              [&](MusicEventIterator iterator, double time, MusicEventType type, const void* data, std::uint32_t size) {
                  if (type != kMusicEventType_MIDINoteMessage) return Step::next;
                  // Ends the walk but not the method: notes already shortened stay so, and the
                  // length and the clean-up below still follow.
                  if (!data || size < sizeof(MIDINoteMessage)) {
                      TWLog("Problem with raw midi note message");
                      return Step::stop;
                  }
                  // A local copy; changes to it reach the track only through the set call below.
                  MIDINoteMessage note = noteAt(data);
                  // Notes starting at or after the end are not cut to a negative length.
                  if (time < newLength && newLength < time + note.duration) {
                      note.releaseVelocity = 0;
                      // With a new length of 4, a note at beat 3 lasting 2 ends up lasting 1. A
                      // note that stops exactly at 4 is left as it is.
                      note.duration = static_cast<float>(newLength - time);
                      MusicEventIteratorSetEventInfo(iterator, kMusicEventType_MIDINoteMessage, &note);
                  }
                  return Step::next;
              });
    // Trimming lowered no note's end below the new length, which the edits above may have raised.
    setLengthOf(internalMusicTrack, newLength);
    dispose();
}

// MARK: Clearing

void TWMusicTrack::clear() {
    // Meta events are deleted one by one first. If nothing else was in the track it is empty by
    // now, and the range clear is skipped.
    clearMetaEvents();
    if (internalMusicTrack && isNotEmpty()) MusicTrackClear(internalMusicTrack, 0, length());
}

void TWMusicTrack::clearMetaEvents() { clearHelper(kMusicEventType_Meta, "clearMetaEvents"); }
void TWMusicTrack::clearSysExEvents() { clearHelper(kMusicEventType_MIDIRawData, "clearSysExEvents"); }

// Deletes the events of one type and leaves the others in place. `functionName` serves only the
// log line when no iterator can be made.
void TWMusicTrack::clearHelper(std::uint32_t eventType, const std::string& functionName) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    walkTrack(internalMusicTrack, "Unable to create iterator in " + functionName,
              [&](MusicEventIterator iterator, double, MusicEventType type, const void*, std::uint32_t) {
                  if (type != eventType) return Step::next;
                  MusicEventIteratorDeleteEvent(iterator);
                  return Step::stay;
              });
}

// Deletes the notes of this number on whatever channel they are, over the whole track.
void TWMusicTrack::clearNote(MIDIByte note) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    walkTrack(internalMusicTrack, "Unable to create iterator in clearNote",
              [&](MusicEventIterator iterator, double, MusicEventType type, const void* data, std::uint32_t size) {
                  // The null and size tests must come before `noteAt`, which reads a full message.
                  // Events that fail them are kept.
                  if (type != kMusicEventType_MIDINoteMessage || !data || size < sizeof(MIDINoteMessage) ||
                      noteAt(data).note != note)
                      return Step::next;
                  MusicEventIteratorDeleteEvent(iterator);
                  return Step::stay;
              });
}

void TWMusicTrack::clearRange(TWDuration start, TWDuration duration) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    // The platform call takes a start and an end, not a duration: start 4 with duration 2 clears
    // from beat 4 to beat 6.
    if (isNotEmpty()) MusicTrackClear(internalMusicTrack, start.beats, start.beats + duration.beats);
}

// MARK: Adding

void TWMusicTrack::add(MIDIByte noteNumber, MIDIByte velocity, TWDuration position, TWDuration duration,
                       MIDIByte channel) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    // The message puts the channel first, unlike the parameters of this method. The release
    // velocity is 0, and the duration is narrowed from double to float.
    const MIDINoteMessage note{channel, noteNumber, velocity, 0, static_cast<float>(duration.beats)};
    if (MusicTrackNewMIDINoteEvent(internalMusicTrack, position.beats, &note) != 0)
        TWLog("Refused note at", position.beats, "lasting", duration.beats);
}

void TWMusicTrack::add(const TWMIDINoteData& midiNoteData) {
    add(midiNoteData.noteNumber, midiNoteData.velocity, midiNoteData.position, midiNoteData.duration,
        midiNoteData.channel);
}

// Clears the whole length before adding, so controllers and other events in that range go along
// with the notes. An empty list leaves the track cleared.
void TWMusicTrack::replaceMIDINoteData(const std::vector<TWMIDINoteData>& noteData) {
    clearRange(TWDuration(0), TWDuration(length()));
    for (const auto& note : noteData) add(note);
}

// Common path for controllers, aftertouch and pitch bend. `status` must already carry both the
// message kind and the channel, as nothing is masked or checked here.
void TWMusicTrack::addChannelMessage(MIDIByte status, MIDIByte data1, MIDIByte data2, TWDuration position) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    const MIDIChannelMessage message{status, data1, data2, 0};
    if (MusicTrackNewMIDIChannelEvent(internalMusicTrack, position.beats, &message) != 0)
        TWLog("Refused event at", position.beats);
}

void TWMusicTrack::addController(MIDIByte controller, MIDIByte value, TWDuration position, MIDIByte channel) {
    // Only the low four bits of the channel are used, so it cannot spill into the message kind:
    // channel 18 becomes 2 and the status 0xB2.
    addChannelMessage(static_cast<MIDIByte>(0xB0 + (channel & 0x0F)), controller, value, position);
}

void TWMusicTrack::addAftertouch(MIDIByte noteNumber, MIDIByte pressure, TWDuration position, MIDIByte channel) {
    addChannelMessage(static_cast<MIDIByte>(0xA0 + (channel & 0x0F)), noteNumber, pressure, position);
}

void TWMusicTrack::addChannelAftertouch(MIDIByte pressure, TWDuration position, MIDIByte channel) {
    // Channel pressure has a single data byte, so the second is sent as 0.
    addChannelMessage(static_cast<MIDIByte>(0xD0 + (channel & 0x0F)), pressure, 0, position);
}

// Splits a 14-bit value into two 7-bit bytes, low one first: 8192 becomes 0 and 64. Higher bits
// are lost, so values should stay within 0 to 16383; 16384 would come out as 0.
void TWMusicTrack::addPitchBend(int value, TWDuration position, MIDIByte channel) {
    addChannelMessage(static_cast<MIDIByte>(0xE0 + (channel & 0x0F)), static_cast<MIDIByte>(value & 0x7F),
                      static_cast<MIDIByte>((value >> 7) & 0x7F), position);
}

// 8192 is the middle of the 14-bit range, which means no bend.
void TWMusicTrack::resetPitchBend(TWDuration position, MIDIByte channel) { addPitchBend(8192, position, channel); }

// The bytes are stored as given: no F0 or F7 is added around them.
void TWMusicTrack::addSysEx(const std::vector<MIDIByte>& data, TWDuration position) {
    if (!internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    // At least one data byte is reserved, so the record is never shorter than its header plus one,
    // even for empty data.
    std::vector<std::uint8_t> record(offsetof(MIDIRawData, data) + std::max<std::size_t>(data.size(), 1));
    auto* raw = reinterpret_cast<MIDIRawData*>(record.data());
    raw->length = static_cast<std::uint32_t>(data.size());
    std::memcpy(record.data() + offsetof(MIDIRawData, data), data.data(), data.size());
    if (MusicTrackNewMIDIRawDataEvent(internalMusicTrack, position.beats, raw) != 0)
        TWLog("Unable to insert raw midi data");
}

// MARK: Reading, copying

std::vector<TWMIDINoteData> TWMusicTrack::getMIDINoteData() const {
    std::vector<TWMIDINoteData> notes;
    // A missing track gives an empty list without a log line, so the caller cannot tell it from a
    // track without notes.
    if (!internalMusicTrack) return notes;
    iterateMusicTrack(internalMusicTrack, [&](MusicEventIterator, double time, std::uint32_t type, const void* data,
                                              std::uint32_t size) {
        if (type != kMusicEventType_MIDINoteMessage) return true;
        if (!data || size < sizeof(MIDINoteMessage)) {
            TWLog("Problem with raw midi note message");
            // A malformed note is logged and passed over; true here just means advance, and the
            // rest is still read.
            return true;
        }
        const MIDINoteMessage note = noteAt(data);
        notes.push_back({note.note, note.velocity, note.channel, TWDuration(note.duration), TWDuration(time)});
        return true;
    });
    return notes;
}

// Adds this track's events to those already in the target, which keeps its own. The target is a
// const reference, yet its events change, because only its handle is const.
void TWMusicTrack::copyAndMergeTo(const TWMusicTrack& musicTrack) const {
    if (!internalMusicTrack || !musicTrack.internalMusicTrack) {
        TWLog(std::string(kNoTrack));
        return;
    }
    MusicTrackMerge(internalMusicTrack, 0, length(), musicTrack.internalMusicTrack, 0);
}

std::shared_ptr<TWMusicTrack> TWMusicTrack::copyOf() const {
    // The new track gets its own sequencer, and its snapshot is taken before the merge below.
    // Resetting the copy therefore goes back to an empty track, not to the copied contents.
    auto copy = make("Unnamed");
    if (internalMusicTrack && copy->internalMusicTrack)
        MusicTrackMerge(internalMusicTrack, 0, length(), copy->internalMusicTrack, 0);
    return copy;
}

void TWMusicTrack::resetToInit() {
    const double initial = initLength();
    // Merging adds to what is there, so the current events must go first or they would be mixed
    // with the restored ones. Without a snapshot the track simply stays cleared.
    clear();
    if (!initMusicTrack) return;
    // The merge below takes its range from `length()`, so the snapshot's length has to be in place
    // before it runs.
    setLength(TWDuration(initial));
    if (!internalMusicTrack) return;
    MusicTrackMerge(initMusicTrack, 0, length(), internalMusicTrack, 0);
}

// MARK: Raw views

std::optional<std::vector<AppleMIDIEvent>> TWMusicTrack::getRawEventData(std::optional<std::uint32_t> type) const {
    if (!internalMusicTrack) {
        TWLog("debug failed - track doesn't exist");
        return std::nullopt;
    }
    // `iterateMusicTrack` only logs when it gets no iterator. This trial run lets the caller tell
    // failure, nullopt, from a track without matching events, an empty list.
    MusicEventIterator probe = nullptr;
    if (NewMusicEventIterator(internalMusicTrack, &probe) != 0 || !probe) return std::nullopt;
    DisposeMusicEventIterator(probe);
    std::vector<AppleMIDIEvent> events;
    iterateMusicTrack(internalMusicTrack, [&](MusicEventIterator, double time, std::uint32_t eventType,
                                              const void* data, std::uint32_t size) {
        // Without a type every event that has data is taken. The entries keep the iterator's data
        // pointers, not copies, so use them before the track is edited.
        if ((!type || *type == eventType) && data) events.push_back({time, eventType, data, size});
        return true;
    });
    return events;
}

std::vector<MIDIProgramChangeEvent> TWMusicTrack::programChangeEvents() const {
    std::vector<MIDIProgramChangeEvent> result;
    // A failed read is treated as no events, so the result is then an empty list.
    for (const auto& event : eventData().value_or(std::vector<AppleMIDIEvent>{})) {
        if (event.type != kMusicEventType_MIDIChannelMessage || event.dataSize < sizeof(MIDIChannelMessage)) continue;
        MIDIChannelMessage message{};
        std::memcpy(&message, event.data, sizeof message);
        // The high half of the status is the message kind and the low half the channel: 0xC3 is a
        // program change on channel 3, with the program in `data1`.
        if ((message.status & 0xF0) == 0xC0)
            result.push_back({event.time, static_cast<std::uint8_t>(message.status & 0x0F), message.data1});
    }
    return result;
}

void TWMusicTrack::debug() const {
    const auto events = eventData();
    if (!events) return;
    for (const auto& event : *events) {
        const std::string time = platform::numberText(event.time);
        const auto* bytes = static_cast<const std::uint8_t*>(event.data);
        switch (event.type) {
        case kMusicEventType_Meta: {
            // Here and in the cases below, a record too short for its type is skipped without
            // output, since the reads that follow would run past its end.
            if (event.dataSize < offsetof(MIDIMetaEvent, data)) break;
            std::uint32_t length = 0;
            std::memcpy(&length, bytes + offsetof(MIDIMetaEvent, dataLength), sizeof length);
            // Only the first data byte is shown, and 0 stands in when the event carries none.
            const int first = length > 0 ? bytes[offsetof(MIDIMetaEvent, data)] : 0;
            TWLog("MIDI Meta @ " + time + " - size: " + std::to_string(length) + " - type: " +
                  std::to_string(bytes[0]) + " - data: " + std::to_string(first));
            break;
        }
        case kMusicEventType_MIDIChannelMessage: {
            if (event.dataSize < sizeof(MIDIChannelMessage)) break;
            MIDIChannelMessage message{};
            std::memcpy(&message, bytes, sizeof message);
            // Handled apart from other channel messages because `data1` is the program and there
            // is no second data byte to show.
            if ((message.status & 0xF0) == 0xC0) {
                TWLog("MIDI Program Change @ " + time + " - program: " + std::to_string(message.data1) +
                      " - channel: " + std::to_string(message.status & 0x0F));
            } else if (const auto statusType = TWMIDIStatusType::from(message.status)) {
                TWLog("MIDI Channel Message @ " + time + " - data1: " + std::to_string(message.data1) +
                      " - data2: " + std::to_string(message.data2) + " - status: " + statusType->description());
            }
            break;
        }
        case kMusicEventType_MIDINoteMessage: {
            if (event.dataSize < sizeof(MIDINoteMessage)) break;
            const MIDINoteMessage note = noteAt(bytes);
            TWLog("MIDI Note @: " + time + " - note: " + std::to_string(note.note) + " - velocity: " +
                  std::to_string(note.velocity) + " - duration: " + platform::numberText(note.duration) +
                  " - channel: " + std::to_string(note.channel));
            break;
        }
        // Other event types, such as tempo events, are logged with their time alone.
        default: TWLog("MIDI Event @ " + time);
        }
    }
}
