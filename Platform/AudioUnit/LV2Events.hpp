#pragma once
// The LV2 glue's host events: what one `run` reads from the host and hands to a unit's render
// block.
//
// - LV2URIDs: the URIDs the glue compares against, mapped once at instantiate.
// - LV2HostTransport: the host's transport as told by time:Position objects, kept per instance
//   and extrapolated from run to run; it answers the unit's musical-context and
//   transport-state blocks for the current run.
// - LV2EventReader: turns one run's atom sequence (MIDI atoms, Positions) and the control ports
//   that changed since the last run into a render-event list in storage allocated at
//   construction. A MIDI event carries the sample time of its frame in the run; a control port
//   change that of the run's first frame.
//
// Threads: beginRun, take, the reads and the blocks' calls run on the host's audio thread and
// allocate, lock and throw nothing. Construction, reset() and making the blocks belong to the
// instantiation calls (instantiate, activate, deactivate), which a host never makes while
// `run` runs, so the state needs no atomics.

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"

namespace platform {

struct LV2URIDs {
    /// Maps every URI through the host's map (instantiate; the map may allocate).
    explicit LV2URIDs(const LV2_URID_Map& map);

    LV2_URID atomSequence, atomObject, atomBlank, atomFloat, atomDouble, atomInt, atomLong, atomBeatTime;
    LV2_URID midiEvent;
    LV2_URID timePosition, timeBar, timeBarBeat, timeBeat, timeBeatsPerBar, timeBeatUnit, timeBeatsPerMinute,
        timeSpeed;
};

/// The numbers one time:Position object carries; absent when missing or not a number.
struct LV2Position {
    std::optional<double> beat, bar, barBeat, beatsPerBar, beatUnit, beatsPerMinute, speed;
};

class LV2HostTransport {
public:
    /// A rate that is not finite and positive keeps the beat from advancing.
    explicit LV2HostTransport(double sampleRate) noexcept;

    /// Forgets the position, the tempo and the time signature (deactivate).
    void reset() noexcept;

    /// Starts a run of `frameCount` frames: advances the kept beat by the previous run's frames
    /// at the tempo and speed, and clears the changed flag.
    void beginRun(std::uint32_t frameCount) noexcept;

    /// A run rendered in chunks, after its Positions were taken: the run now starts `frames`
    /// later (the chunk just rendered; at most what is left of the run), so the blocks answer
    /// for the next chunk. Advances the beat by those frames and clears the changed flag; the
    /// next beginRun advances by the frames left.
    void advanceWithinRun(std::uint32_t frames) noexcept;

    /// Takes a Position that describes frame `frameOffset` of this run (clamped to the run); its
    /// beat is moved back to the run's first frame. A Position with neither a tempo nor a beat
    /// (a host with no timebase) takes over nothing. A tempo that is not finite and positive, a
    /// beat unit or beats per bar that is not finite and positive, and any other non-finite
    /// number are ignored; the rest of the object still counts.
    void take(const LV2Position& position, std::int64_t frameOffset = 0) noexcept;

    /// Whether a tempo and a beat are known: without both the blocks answer false.
    bool hasMusicalContext() const noexcept { return tempo_.has_value() && beat_.has_value(); }
    /// Quarter notes per minute (the host's beats per minute × 4 / beat unit).
    double tempo() const noexcept;
    /// Quarter notes from the start of the host's timeline, at the run's first frame.
    double beatPosition() const noexcept { return beat_.value_or(0); }
    bool isMoving() const noexcept { return speed_ != 0; }
    /// TransportStateFlag::Changed when this run's Positions changed the speed or put the beat
    /// more than a frame off the extrapolation (or were the first); Moving while speed ≠ 0.
    std::uint32_t transportFlags() const noexcept;

    /// The unit's host blocks over this transport. They answer the tempo and beat position,
    /// and the flags, and leave the other out-values untouched; false without a musical
    /// context. Each captures only `this` (no allocation when called or copied); the
    /// transport must outlive them.
    MusicalContextBlock musicalContextBlock();
    TransportStateBlock transportStateBlock();

private:
    double quarterBeatsPerFrame() const noexcept;

    double sampleRate_;
    std::optional<double> tempo_;  // host beats per minute
    std::optional<double> beat_;   // quarter notes at the run's first frame
    double beatsPerBar_ = 4;
    double beatUnit_ = 4;
    double speed_ = 0;
    bool changed_ = false;
    std::uint32_t runFrames_ = 0;
};

/// A run's events in a list sized once. Releases (note-offs, pedal up, all sound off, all notes
/// off: EventScheduler::releaseSlot) are never dropped, whatever the run holds: they have room of
/// their own beyond `capacity`, and a release that repeats one already in the list with nothing
/// on its key (or channel) between them is left out, which bounds the distinct releases a run can
/// hold. Other events fill `capacity`; past it a controller, pressure or pitch-bend change
/// replaces the latest such change of its controller in the list, at that change's frame (the run
/// ends on its last value), and the rest are dropped and counted.
class LV2EventReader {
public:
    static constexpr std::size_t DefaultCapacity = 512;

    /// Room for `capacity` events per run besides releases, allocated here.
    explicit LV2EventReader(const LV2URIDs& urids, std::size_t capacity = DefaultCapacity);
    LV2EventReader(const LV2EventReader&) = delete;
    LV2EventReader& operator=(const LV2EventReader&) = delete;

    /// Empties the list for a run of `frames` frames whose first frame is at `sampleTime`.
    void begin(AUEventSampleTime sampleTime = 0,
               std::uint32_t frames = std::numeric_limits<std::uint32_t>::max()) noexcept;

    /// A parameter event at the run's first frame for each control port whose value differs from
    /// `lastValues`, which then takes it. Ports pair with values and addresses by index (the
    /// shortest span sets the count); a null port and a non-finite value are passed over and keep
    /// their last value. Called before readSequence, so the list stays in time order.
    void addControlChanges(std::span<const float* const> ports, std::span<float> lastValues,
                           std::span<const AUParameterAddress> addresses) noexcept;

    /// Walks an atom sequence: a MIDI atom becomes a MIDI event of its first three bytes (a
    /// shorter one padded with zeros) at its frame, SysEx is skipped, a time:Position object goes
    /// to `transport`, other atoms are ignored. A frame is held to the run (before its start: the
    /// first frame; at or past its end: the end) and to the order of the list (before the frame of
    /// the event before it: that frame); a sequence timed in beats puts every event at the first
    /// frame. The walk stops at an event that runs past the sequence's end. A null sequence or
    /// another atom type reads nothing.
    void readSequence(const LV2_Atom_Sequence* sequence, LV2HostTransport& transport) noexcept;

    /// The run's events in the order added (which is time order); null when there are none.
    /// Valid until begin() or takeEventsBefore().
    const RenderEvent* events() const noexcept { return count_ == 0 ? nullptr : &events_[0]; }
    /// The events not taken yet that fall before `end`, cut from the rest as a list of their own
    /// (null when none), for a caller that renders the run in parts and links each part's list
    /// ahead of another (AudioUnit::render's host events). The next call goes on after them.
    RenderEvent* takeEventsBefore(AUEventSampleTime end) noexcept;
    std::size_t eventCount() const noexcept { return count_; }
    std::size_t capacity() const noexcept { return capacity_; }
    /// Events refused because the run's list was full, since construction.
    std::uint64_t droppedEventCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    /// The numbers of a Position object's body (`size` bytes from `body`), read without going
    /// past it.
    LV2Position readPosition(const std::uint8_t* body, std::uint32_t size) const noexcept;
    void readMIDI(const std::uint8_t* bytes, std::uint32_t size) noexcept;
    /// A release: appended unless it repeats one already in the list.
    void readRelease(const std::uint8_t* bytes, int slot) noexcept;
    /// Past the capacity: true when the change took the place of an earlier one of its kind.
    bool coalesce(const std::uint8_t* bytes, std::uint16_t length) noexcept;
    /// Room for the next event (a release beyond the capacity), else null and counted.
    RenderEvent* append(bool release = false) noexcept;
    void appendMIDI(const std::uint8_t* bytes, std::uint16_t length, bool release = false) noexcept;
    /// The sample time of a sequence event at `frame` of the run, held as readSequence says.
    AUEventSampleTime timeOfFrame(std::int64_t frame) const noexcept;

    /// Distinct releases one channel can hold between the events that undo them.
    static constexpr std::size_t kReleasesPerChannel = 128 + 3;

    LV2URIDs urids_;
    std::size_t capacity_;
    std::vector<RenderEvent> events_;
    std::size_t count_ = 0;
    std::size_t others_ = 0; // events in the list that are not releases
    // Per channel: the keys whose last event in the list is a note-off (two words), and the
    // pedal-up, all-sound-off and all-notes-off releases not undone since (bits 0–2).
    std::array<std::array<std::uint64_t, 2>, 16> releasedKeys_{};
    std::array<std::uint8_t, 16> releasedControls_{};
    AUEventSampleTime sampleTime_ = 0;
    std::uint32_t frames_ = 0;
    // The time the next MIDI event of the sequence gets (readMIDI) and the events handed out.
    AUEventSampleTime eventTime_ = 0;
    std::size_t taken_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace platform
