// The music player: a serial queue of its own wakes on the Clock at the next event (at least
// every kMaxStep seconds, so edits and tempo changes are heard) and sends what has come due.
// Events for a MIDI endpoint leave kEndpointLead seconds early with their future host time as
// time stamp, for the MIDI services to deliver at that time; events for an audio unit go to its
// MIDI entry when due, for its next render. A start readies the routes to its endpoints before
// it takes its time origin, and sends its first window before it returns, so the first events
// are queued on time too.

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Music/MusicSequenceData.hpp"

namespace platform {

namespace {

constexpr double kMaxStep = 0.01;
constexpr double kMinStep = 0.0005;
/// Ahead of a loaded machine's hold-ups of the player's thread (tens of milliseconds) and of a
/// large JACK period (2048 frames at 48 kHz: 43 ms), so events reach their frames.
constexpr double kEndpointLead = 0.1;
/// Beats of slack when an event's time is compared with a window's end.
constexpr double kBeatSlack = 1e-9;
/// Loop passes walked per wake at most (a loop far shorter than a wake).
constexpr double kMaxPassesPerWake = 4096;

struct Outgoing {
    double beat = 0;
    std::shared_ptr<AudioUnit> unit;
    MIDIEndpointRef endpoint = 0;
    MIDITimeStamp stamp = 0;
    std::vector<std::uint8_t> bytes;
};

struct PendingOff {
    double beat = 0;
    std::weak_ptr<AudioUnit> unit;
    MIDIEndpointRef endpoint = 0;
    std::array<std::uint8_t, 3> bytes{};
};

std::set<OpaqueMusicPlayer*>& players() {
    static std::set<OpaqueMusicPlayer*> live;
    return live;
}

} // namespace

} // namespace platform

struct OpaqueMusicPlayer {
    OpaqueMusicSequence* sequence = nullptr;
    bool playing = false;
    double anchorBeat = 0;  // player time at anchorClock
    double anchorClock = 0; // Clock seconds
    double rate = 1;
    std::uint64_t hostBase = 0; // host time at clockBase
    double clockBase = 0;
    std::uint64_t epoch = 0; // a wake of another epoch does nothing
    std::map<OpaqueMusicTrack*, double> cursor; // the first player beat not sent yet, per track
    std::vector<platform::PendingOff> offs;
    std::shared_ptr<platform::DispatchQueue> queue; // made at the first start

    // Sending side: held from working out a wake's events to their sending, so a stop's note
    // offs never overtake that wake's note ons.
    std::mutex sendMutex;
    platform::MIDIClientRef client = 0;
    platform::MIDIPortRef port = 0;
};

namespace platform {

using namespace music;

namespace {

bool livePlayer(OpaqueMusicPlayer* player) { return player && players().count(player); }

double beatAt(const OpaqueMusicPlayer& p, double clock) {
    const double seconds = secondsForBeats(*p.sequence, p.anchorBeat) + (clock - p.anchorClock) * p.rate;
    return beatsForSeconds(*p.sequence, std::max(0.0, seconds));
}

double clockAt(const OpaqueMusicPlayer& p, double beat) {
    return p.anchorClock +
           (secondsForBeats(*p.sequence, beat) - secondsForBeats(*p.sequence, p.anchorBeat)) / p.rate;
}

double currentBeat(const OpaqueMusicPlayer& p) {
    return p.playing && p.sequence ? beatAt(p, Clock::now()) : p.anchorBeat;
}

/// Calls visit(event, player beat) for the track's events whose player beats lie in [from, to],
/// through the track's loop.
template <typename Visit>
void forEachDue(const OpaqueMusicTrack& track, double from, double to, Visit&& visit) {
    const double length = track.length;
    const double loop = std::min(track.loop.loopDuration, length);
    const bool looping = std::isfinite(loop) && loop > 0 && length > 0;
    if (!looping) {
        for (const auto& event : track.events)
            if (event.time >= from && event.time <= to) visit(event, event.time);
        return;
    }
    for (const auto& event : track.events)
        if (event.time < length && event.time >= from && event.time <= to) visit(event, event.time);
    const double loopStart = length - loop;
    const std::int32_t count = track.loop.numberOfLoops;
    // Pass numbers worked out in doubles and bounded before they become integers.
    const double first = std::max(1.0, std::floor((from - loopStart) / loop));
    double last = std::floor((to - loopStart) / loop);
    if (count > 0) last = std::min(last, static_cast<double>(count - 1));
    last = std::min(last, first + kMaxPassesPerWake);
    if (!(last >= first) || first > 0x1p52) return;
    for (auto pass = static_cast<std::int64_t>(first); pass <= static_cast<std::int64_t>(last); ++pass) {
        const double shift = static_cast<double>(pass) * loop;
        for (const auto& event : track.events) {
            if (event.time < loopStart || event.time >= length) continue;
            const double beat = event.time + shift;
            if (beat >= from && beat <= to) visit(event, beat);
        }
    }
}

MIDITimeStamp stampFor(const OpaqueMusicPlayer& p, double beat) {
    const double seconds = clockAt(p, beat) - p.clockBase;
    const std::uint64_t ticks = seconds > 0 ? HostTime::secondsToTicks(seconds) : 0;
    return std::max<MIDITimeStamp>(p.hostBase + ticks, 1);
}

void schedule(OpaqueMusicPlayer* player, double deadline);

/// Works out the due events under the lock; the caller sends them.
std::vector<Outgoing> collectDue(OpaqueMusicPlayer& p, double& nextWake) {
    std::vector<Outgoing> out;
    const double now = Clock::now();
    const double beatNow = beatAt(p, now);
    p.anchorBeat = beatNow;
    p.anchorClock = now;
    nextWake = now + kMaxStep;
    const double endEndpoint = beatAt(p, now + kEndpointLead) + kBeatSlack;
    const double endUnit = beatNow + kBeatSlack;
    const double horizon = beatAt(p, now + kEndpointLead + kMaxStep);

    for (const auto& owned : p.sequence->tracks) {
        OpaqueMusicTrack& track = *owned;
        auto unit = track.unit.lock();
        const bool toEndpoint = track.endpoint != 0;
        if (!unit && !toEndpoint) {
            p.cursor.erase(&track);
            continue;
        }
        const double end = toEndpoint ? endEndpoint : endUnit;
        const double lead = toEndpoint ? kEndpointLead : 0;
        const double from = p.cursor.try_emplace(&track, beatNow).first->second;
        forEachDue(track, from, end, [&](const Event& event, double beat) {
            Outgoing send{beat, unit, track.endpoint, toEndpoint ? stampFor(p, beat) : 0, {}};
            if (event.type == kMusicEventType_MIDINoteMessage) {
                const auto note = event.as<MIDINoteMessage>();
                const auto channel = static_cast<std::uint8_t>(note.channel & 0x0F);
                send.bytes = {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note.note & 0x7F),
                              static_cast<std::uint8_t>(note.velocity & 0x7F)};
                p.offs.push_back({beat + note.duration, unit, track.endpoint,
                                  {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note.note & 0x7F),
                                   static_cast<std::uint8_t>(note.releaseVelocity & 0x7F)}});
            } else if (event.type == kMusicEventType_MIDIChannelMessage) {
                const auto message = event.as<MIDIChannelMessage>();
                const int high = message.status & 0xF0;
                send.bytes = {message.status, static_cast<std::uint8_t>(message.data1 & 0x7F)};
                if (high != 0xC0 && high != 0xD0) send.bytes.push_back(message.data2 & 0x7F);
            } else if (event.type == kMusicEventType_MIDIRawData && toEndpoint) {
                const auto* raw = event.payload.data() + offsetof(MIDIRawData, data);
                send.bytes.assign(raw, event.payload.data() + event.payload.size());
                if (send.bytes.empty() || send.bytes.size() > 256) return;
            } else {
                return;
            }
            out.push_back(std::move(send));
        });
        const double next = std::nextafter(end, std::numeric_limits<double>::infinity());
        p.cursor[&track] = next;
        bool found = false;
        double first = 0;
        forEachDue(track, next, std::max(next, horizon), [&](const Event&, double beat) {
            if (!found || beat < first) first = beat;
            found = true;
        });
        if (found) nextWake = std::min(nextWake, clockAt(p, first) - lead);
    }

    // Tracks disposed since the last wake leave the cursors.
    std::erase_if(p.cursor, [&](const auto& entry) {
        return std::none_of(p.sequence->tracks.begin(), p.sequence->tracks.end(),
                            [&](const auto& track) { return track.get() == entry.first; });
    });

    std::vector<PendingOff> kept;
    for (auto& off : p.offs) {
        const bool toEndpoint = off.endpoint != 0;
        if (off.beat <= (toEndpoint ? endEndpoint : endUnit)) {
            out.push_back({off.beat, off.unit.lock(), off.endpoint, toEndpoint ? stampFor(p, off.beat) : 0,
                           {off.bytes.begin(), off.bytes.end()}});
        } else {
            nextWake = std::min(nextWake, clockAt(p, off.beat) - (toEndpoint ? kEndpointLead : 0));
            kept.push_back(std::move(off));
        }
    }
    p.offs = std::move(kept);
    nextWake = std::max(nextWake, now + kMinStep);
    std::stable_sort(out.begin(), out.end(), [](const Outgoing& a, const Outgoing& b) { return a.beat < b.beat; });
    return out;
}

/// Every pending note off at once (a stop or a jump).
std::vector<Outgoing> takeOffs(OpaqueMusicPlayer& p) {
    std::vector<Outgoing> out;
    for (auto& off : p.offs) out.push_back({off.beat, off.unit.lock(), off.endpoint, 0, {off.bytes.begin(), off.bytes.end()}});
    p.offs.clear();
    return out;
}

/// Under the player's send mutex: the player's own output port, made on first use.
bool outputPort(OpaqueMusicPlayer& p) {
    if (p.client == 0 && MIDIClientCreateWithBlock("Music player", &p.client, nullptr) != 0) return false;
    return p.port != 0 || MIDIOutputPortCreate(p.client, "Music player out", &p.port) == 0;
}

/// Under the music lock: the endpoints the sequence's tracks play to.
std::vector<MIDIEndpointRef> endpointsOf(const OpaqueMusicPlayer& p) {
    std::vector<MIDIEndpointRef> endpoints;
    if (!p.sequence || !validSequence(p.sequence)) return endpoints;
    for (const auto& track : p.sequence->tracks)
        if (track->endpoint != 0 && std::find(endpoints.begin(), endpoints.end(), track->endpoint) == endpoints.end())
            endpoints.push_back(track->endpoint);
    return endpoints;
}

/// Under the player's send mutex, outside the music lock.
void sendAll(OpaqueMusicPlayer& p, const std::vector<Outgoing>& out) {
    for (const auto& send : out) {
        if (send.endpoint != 0) {
            if (!outputPort(p)) continue;
            alignas(4) std::uint8_t buffer[sizeof(MIDIPacketList) + 256];
            auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
            auto* packet = MIDIPacketListInit(list);
            if (MIDIPacketListAdd(list, sizeof buffer, packet, send.stamp, send.bytes.size(), send.bytes.data()))
                MIDISend(p.port, send.endpoint, list);
        } else if (send.unit && !send.bytes.empty()) {
            MusicDeviceMIDIEvent(send.unit.get(), send.bytes[0], send.bytes.size() > 1 ? send.bytes[1] : 0,
                                 send.bytes.size() > 2 ? send.bytes[2] : 0, 0);
        }
    }
}

void wake(OpaqueMusicPlayer* player, std::uint64_t epoch) {
    std::lock_guard sending(player->sendMutex);
    std::vector<Outgoing> out;
    {
        std::lock_guard guard(lock());
        if (player->epoch != epoch || !player->playing || !validSequence(player->sequence)) return;
        double next = 0;
        out = collectDue(*player, next);
        schedule(player, next);
    }
    sendAll(*player, out);
}

/// Under the music lock.
void schedule(OpaqueMusicPlayer* player, double deadline) {
    const std::uint64_t epoch = player->epoch;
    player->queue->asyncAt(deadline, [player, epoch] { wake(player, epoch); });
}

/// Under both locks: stops a playing player at its current beat and hands back its note offs.
std::vector<Outgoing> halt(OpaqueMusicPlayer& p) {
    if (!p.playing) return {};
    p.anchorBeat = currentBeat(p);
    p.playing = false;
    ++p.epoch;
    return takeOffs(p);
}

} // namespace

void music::prepareRoute(MIDIEndpointRef endpoint) {
    struct Route {
        std::mutex mutex;
        MIDIClientRef client = 0;
        MIDIPortRef port = 0;
    };
    static Route& route = *new Route; // lives to the end of the process
    std::lock_guard guard(route.mutex);
    if (route.client == 0 && MIDIClientCreateWithBlock("Music sequences", &route.client, nullptr) != 0) return;
    if (route.port == 0 && MIDIOutputPortCreate(route.client, "Music sequences out", &route.port) != 0) return;
    const MIDIPacketList empty{};
    MIDISend(route.port, endpoint, &empty);
}

OSStatus NewMusicPlayer(MusicPlayer* outPlayer) {
    if (!outPlayer) return kMusicParamErr;
    auto* player = new OpaqueMusicPlayer;
    std::lock_guard guard(lock());
    players().insert(player);
    *outPlayer = player;
    return 0;
}

/// Runs `change` on a live player under its send mutex and the music lock, then sends the
/// events it hands back (note offs, a start's first window). With `ready`, the routes to the
/// sequence's endpoints are readied first, outside both.
template <typename Change>
OSStatus withPlayer(MusicPlayer player, Change&& change, bool ready = false) {
    std::vector<MIDIEndpointRef> endpoints;
    {
        std::lock_guard guard(lock());
        if (!livePlayer(player)) return kMusicParamErr;
        if (ready) endpoints = endpointsOf(*player);
    }
    for (const MIDIEndpointRef endpoint : endpoints) prepareRoute(endpoint);
    std::lock_guard sending(player->sendMutex);
    std::vector<Outgoing> offs;
    OSStatus status = 0;
    {
        std::lock_guard guard(lock());
        status = change(*player, offs);
    }
    sendAll(*player, offs);
    return status;
}

OSStatus DisposeMusicPlayer(MusicPlayer player) {
    const OSStatus status = withPlayer(player, [](OpaqueMusicPlayer& p, std::vector<Outgoing>& offs) {
        offs = halt(p);
        if (p.sequence && validSequence(p.sequence) && p.sequence->player == &p) p.sequence->player = nullptr;
        p.sequence = nullptr;
        ++p.epoch;
        players().erase(&p);
        return OSStatus{0};
    });
    if (status != 0) return status;
    player->queue.reset(); // lets queued wakes run (they find the epoch changed) and joins
    if (player->client != 0) MIDIClientDispose(player->client);
    delete player;
    return 0;
}

OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence) {
    return withPlayer(player, [sequence](OpaqueMusicPlayer& p, std::vector<Outgoing>& offs) {
        if (sequence && !validSequence(sequence)) return kAudioToolboxErr_NoSequence;
        offs = halt(p);
        if (p.sequence && validSequence(p.sequence) && p.sequence->player == &p) p.sequence->player = nullptr;
        if (sequence && sequence->player && sequence->player != &p) {
            std::vector<Outgoing> ignored = halt(*sequence->player);
            offs.insert(offs.end(), ignored.begin(), ignored.end());
            sequence->player->sequence = nullptr;
        }
        p.sequence = sequence;
        if (sequence) sequence->player = &p;
        p.anchorBeat = 0;
        p.cursor.clear();
        return OSStatus{0};
    });
}

OSStatus MusicPlayerPreroll(MusicPlayer player) {
    return withPlayer(
        player,
        [](OpaqueMusicPlayer& p, std::vector<Outgoing>&) { return p.sequence ? OSStatus{0} : kAudioToolboxErr_NoSequence; },
        true);
}

/// Under the music lock: the events due from the player's new position (a start or a jump) are
/// worked out at once, for the caller to send, and the next wake scheduled.
void restart(OpaqueMusicPlayer& p, std::vector<Outgoing>& out) {
    double next = 0;
    std::vector<Outgoing> due = collectDue(p, next);
    out.insert(out.end(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    schedule(&p, next);
}

OSStatus MusicPlayerStart(MusicPlayer player) {
    return withPlayer(
        player,
        [](OpaqueMusicPlayer& p, std::vector<Outgoing>& out) {
            if (!p.sequence) return kAudioToolboxErr_NoSequence;
            if (p.playing) return OSStatus{0};
            if (!p.queue) p.queue = DispatchQueue::makeSerial("music player");
            p.playing = true;
            ++p.epoch;
            p.anchorClock = p.clockBase = Clock::now();
            p.hostBase = HostTime::now();
            p.cursor.clear();
            for (const auto& track : p.sequence->tracks) p.cursor[track.get()] = p.anchorBeat;
            restart(p, out);
            return OSStatus{0};
        },
        true);
}

OSStatus MusicPlayerStop(MusicPlayer player) {
    return withPlayer(player, [](OpaqueMusicPlayer& p, std::vector<Outgoing>& offs) {
        offs = halt(p);
        return OSStatus{0};
    });
}

OSStatus MusicPlayerIsPlaying(MusicPlayer player, bool* outIsPlaying) {
    if (!outIsPlaying) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!livePlayer(player)) return kMusicParamErr;
    *outIsPlaying = player->playing;
    return 0;
}

OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time) {
    if (!(std::isfinite(time) && time >= 0)) return kMusicParamErr;
    return withPlayer(player, [time](OpaqueMusicPlayer& p, std::vector<Outgoing>& offs) {
        offs = takeOffs(p);
        p.anchorBeat = time;
        p.anchorClock = Clock::now();
        p.cursor.clear();
        if (p.playing && p.sequence) {
            ++p.epoch;
            for (const auto& track : p.sequence->tracks) p.cursor[track.get()] = time;
            restart(p, offs);
        }
        return OSStatus{0};
    });
}

OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime) {
    if (!outTime) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!livePlayer(player)) return kMusicParamErr;
    *outTime = currentBeat(*player);
    return 0;
}

OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer player, double scaleRate) {
    if (!(std::isfinite(scaleRate) && scaleRate > 0)) return kMusicParamErr;
    return withPlayer(player, [scaleRate](OpaqueMusicPlayer& p, std::vector<Outgoing>&) {
        if (p.playing && p.sequence) {
            p.anchorBeat = currentBeat(p);
            p.anchorClock = Clock::now();
            p.rate = scaleRate;
            ++p.epoch;
            schedule(&p, p.anchorClock);
        } else {
            p.rate = scaleRate;
        }
        return OSStatus{0};
    });
}

OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer player, double* outScaleRate) {
    if (!outScaleRate) return kMusicParamErr;
    std::lock_guard guard(lock());
    if (!livePlayer(player)) return kMusicParamErr;
    *outScaleRate = player->rate;
    return 0;
}

} // namespace platform
