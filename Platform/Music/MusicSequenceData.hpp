#pragma once
// The records behind the music-sequence handles, shared by the sequence, player and file code.
// Everything here is guarded by music::lock().

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Music/MusicSequence.hpp"

namespace platform {

namespace music {

struct Event {
    MusicTimeStamp time = 0;
    MusicEventType type = kMusicEventType_NULL;
    std::vector<std::uint8_t> payload;

    template <typename T>
    T as() const {
        T value{};
        std::memcpy(&value, payload.data(), std::min(sizeof value, payload.size()));
        return value;
    }
};

} // namespace music

} // namespace platform

struct OpaqueMusicPlayer;

struct OpaqueMusicTrack {
    OpaqueMusicSequence* sequence = nullptr;
    std::vector<platform::music::Event> events; // in time order; equal times in insertion order
    platform::MusicTimeStamp length = 0;
    platform::MusicTrackLoopInfo loop{0, 0};
    std::int16_t resolution = 480;
    std::weak_ptr<platform::AudioUnit> unit;
    platform::MIDIEndpointRef endpoint = 0;
};

struct OpaqueMusicSequence {
    std::unique_ptr<OpaqueMusicTrack> tempo;
    std::vector<std::unique_ptr<OpaqueMusicTrack>> tracks;
    OpaqueMusicPlayer* player = nullptr;
};

struct OpaqueMusicEventIterator {
    OpaqueMusicTrack* track = nullptr;
    std::size_t index = 0;
};

namespace platform::music {

std::mutex& lock();
bool validSequence(OpaqueMusicSequence* sequence);
bool validTrack(OpaqueMusicTrack* track);
/// The payload size of an event of that type whose record starts at `data`.
std::size_t payloadSize(MusicEventType type, const void* data);
/// A note's time plus its duration; any other event's time.
double eventEnd(const Event& event);
/// Places the event after those at its time, raising the track's length to its end.
void insert(OpaqueMusicTrack& track, Event event);
/// Through the tempo track: 120 beats per minute before its first tempo event.
double secondsForBeats(const OpaqueMusicSequence& sequence, double beats);
double beatsForSeconds(const OpaqueMusicSequence& sequence, double seconds);
/// Readies the route to a MIDI destination (an empty list through MIDISend) with an output port
/// of the music services' own, so that the first event a player sends there is not held up
/// while the route is made. Called without the lock.
void prepareRoute(MIDIEndpointRef endpoint);

} // namespace platform::music
