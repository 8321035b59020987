#pragma once
// Music sequences: tracks of timed events in beats with a tempo track, event iterators, range
// edits, the tempo map, standard MIDI file data (files are read by the framework's
// TWMusicSequenceFileLoad, which uses its own reader), and a player that sends the events
// to an audio unit's MIDI entry or to a MIDI endpoint on a thread of its own.
//
// Handles are plain pointers owned by the services: a sequence owns its tracks (disposing the
// sequence disposes them), iterators and players are disposed by their callers. Every call may be
// made on any thread and none throws; a sequence's tracks and its player share one lock per
// sequence, so the player reads edits of a playing sequence safely.
//
// Range edits take the closed range start ≤ time ≤ end. Copy-insert and merge both place the
// copied events without moving the destination's later events. A track's length is the value
// last set, raised by every added event to that event's end (a note's end is its time plus its
// duration). A payload pointer from MusicEventIteratorGetEventInfo stays valid until that event
// is deleted or rewritten, or the track is cleared or disposed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/MIDI/MIDIServices.hpp"

struct OpaqueMusicSequence;
struct OpaqueMusicTrack;
struct OpaqueMusicEventIterator;
struct OpaqueMusicPlayer;

namespace platform {

class AudioUnit;

using MusicTimeStamp = double;
using MusicEventType = std::uint32_t;
using MusicSequence = ::OpaqueMusicSequence*;
using MusicTrack = ::OpaqueMusicTrack*;
using MusicEventIterator = ::OpaqueMusicEventIterator*;
using MusicPlayer = ::OpaqueMusicPlayer*;

enum : MusicEventType {
    kMusicEventType_NULL = 0,
    kMusicEventType_ExtendedTempo = 3,
    kMusicEventType_Meta = 5,
    kMusicEventType_MIDINoteMessage = 6,
    kMusicEventType_MIDIChannelMessage = 7,
    kMusicEventType_MIDIRawData = 8,
};

/// Track properties: loop info (MusicTrackLoopInfo), length (MusicTimeStamp), and, on the tempo
/// track only, the time resolution of loaded files (std::int16_t ticks per quarter note).
enum : std::uint32_t {
    kSequenceTrackProperty_LoopInfo = 0,
    kSequenceTrackProperty_TrackLength = 5,
    kSequenceTrackProperty_TimeResolution = 104,
};

// Status codes.
inline constexpr OSStatus kAudioToolboxErr_InvalidSequenceType = -10846;
inline constexpr OSStatus kAudioToolboxErr_TrackIndexError = -10859;
inline constexpr OSStatus kAudioToolboxErr_TrackNotFound = -10858;
inline constexpr OSStatus kAudioToolboxErr_EndOfTrack = -10857;
inline constexpr OSStatus kAudioToolboxErr_StartOfTrack = -10856;
inline constexpr OSStatus kAudioToolboxErr_IllegalTrackDestination = -10855;
inline constexpr OSStatus kAudioToolboxErr_NoSequence = -10854;
inline constexpr OSStatus kAudioToolboxErr_InvalidEventType = -10853;
inline constexpr OSStatus kAudioToolboxErr_InvalidPlayerState = -10852;
inline constexpr OSStatus kAudioToolboxErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kMusicParamErr = -50;
inline constexpr OSStatus kMusicFileNotFoundErr = -43;

struct ExtendedTempoEvent {
    double bpm;
};
struct MIDINoteMessage {
    std::uint8_t channel;
    std::uint8_t note;
    std::uint8_t velocity;
    std::uint8_t releaseVelocity;
    float duration;
};
struct MIDIChannelMessage {
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t reserved;
};
/// `length` bytes follow from `data` on.
struct MIDIRawData {
    std::uint32_t length;
    std::uint8_t data[1];
};
/// `dataLength` bytes follow from `data` on.
struct MIDIMetaEvent {
    std::uint8_t metaEventType;
    std::uint8_t unused1;
    std::uint8_t unused2;
    std::uint8_t unused3;
    std::uint32_t dataLength;
    std::uint8_t data[1];
};
/// The last `loopDuration` beats of the track (up to its length) repeat `numberOfLoops` times in
/// all, 0 (or less) meaning without end; a duration of 0 (or one that is not finite) plays no loop.
struct MusicTrackLoopInfo {
    MusicTimeStamp loopDuration;
    std::int32_t numberOfLoops;
};
static_assert(sizeof(MusicTrackLoopInfo) == 16);
static_assert(sizeof(MIDINoteMessage) == 8 && sizeof(MIDIChannelMessage) == 4);

inline constexpr std::uint32_t kMusicSequenceFile_MIDIType = 0x6D696469; // 'midi'
inline constexpr std::uint32_t kMusicSequenceFileFlags_EraseFile = 1;

// MARK: Sequences

OSStatus NewMusicSequence(MusicSequence* outSequence);
/// Disposes the tracks too; a player bound to it stops and loses it.
OSStatus DisposeMusicSequence(MusicSequence sequence);
OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack);
/// The tempo track is not disposable.
OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track);
OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, std::uint32_t* outCount);
OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, std::uint32_t index, MusicTrack* outTrack);
OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack);

/// Through the tempo map: the tempo track's tempo events, 120 beats per minute before the first.
/// Negative or non-finite inputs are refused (-50).
OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats, double* outSeconds);
OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, double seconds, MusicTimeStamp* outBeats);

/// A format-1 standard MIDI file: the tempo track first, then every track; `resolution` ticks per
/// quarter note (480 when 0).
OSStatus MusicSequenceFileCreateData(MusicSequence sequence, std::uint32_t fileType, std::uint32_t flags,
                                     std::int16_t resolution, std::vector<std::uint8_t>* outData);

/// Text dump of the sequence: its tracks, their properties and events.
std::string CAShow(MusicSequence sequence);

// MARK: Tracks

OSStatus MusicTrackNewMIDINoteEvent(MusicTrack track, MusicTimeStamp time, const MIDINoteMessage* message);
OSStatus MusicTrackNewMIDIChannelEvent(MusicTrack track, MusicTimeStamp time, const MIDIChannelMessage* message);
OSStatus MusicTrackNewMIDIRawDataEvent(MusicTrack track, MusicTimeStamp time, const MIDIRawData* data);
OSStatus MusicTrackNewMetaEvent(MusicTrack track, MusicTimeStamp time, const MIDIMetaEvent* event);
inline constexpr double kMinimumTempo = 0.001;
inline constexpr double kMaximumTempo = 1e6;
/// Tempo events belong to the tempo track; a tempo outside kMinimumTempo … kMaximumTempo beats
/// per minute is refused.
OSStatus MusicTrackNewExtendedTempoEvent(MusicTrack track, MusicTimeStamp time, double bpm);

/// `ioLength` is in/out: the size given (0 is taken as the property's size) and the size written.
OSStatus MusicTrackGetProperty(MusicTrack track, std::uint32_t propertyID, void* outData, std::uint32_t* ioLength);
/// A size of 0 is taken as the property's size; a length that is not finite or is negative is
/// refused.
OSStatus MusicTrackSetProperty(MusicTrack track, std::uint32_t propertyID, const void* data, std::uint32_t length);

OSStatus MusicTrackClear(MusicTrack track, MusicTimeStamp startTime, MusicTimeStamp endTime);
OSStatus MusicTrackCopyInsert(MusicTrack source, MusicTimeStamp startTime, MusicTimeStamp endTime,
                              MusicTrack destination, MusicTimeStamp destInsertTime);
OSStatus MusicTrackMerge(MusicTrack source, MusicTimeStamp startTime, MusicTimeStamp endTime, MusicTrack destination,
                         MusicTimeStamp destInsertTime);

/// Playback destinations (the latest set wins): an audio unit's instrument MIDI entry, kept
/// weakly, or a MIDI destination endpoint (0: none).
OSStatus MusicTrackSetDestAudioUnit(MusicTrack track, const std::shared_ptr<AudioUnit>& unit);
OSStatus MusicTrackSetDestMIDIEndpoint(MusicTrack track, MIDIEndpointRef endpoint);

// MARK: Iterators

/// Stands on the track's first event.
OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator iterator);
/// Stands on the first event at or after `time` (past the end when none).
OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time);
OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTime, MusicEventType* outType,
                                        const void** outData, std::uint32_t* outDataSize);
/// Rewrites the current event's payload with one of the same type.
OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator iterator, MusicEventType type, const void* data);
/// The iterator then stands on the following event.
OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator);
OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, bool* outHas);
OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, bool* outHas);
OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, bool* outHas);

// MARK: Player

/// The player's time is beats of the sequence; it runs on the Clock (virtual in tests) at the
/// tempo map's pace times the rate, from a serial queue of its own.
OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
OSStatus DisposeMusicPlayer(MusicPlayer player);
OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);
OSStatus MusicPlayerPreroll(MusicPlayer player);
OSStatus MusicPlayerStart(MusicPlayer player);
/// Sends note offs for the notes still sounding.
OSStatus MusicPlayerStop(MusicPlayer player);
OSStatus MusicPlayerIsPlaying(MusicPlayer player, bool* outIsPlaying);
/// Negative or non-finite times are refused.
OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
/// A rate that is not finite and positive is refused (-50).
OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer player, double scaleRate);
OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer player, double* outScaleRate);

} // namespace platform
