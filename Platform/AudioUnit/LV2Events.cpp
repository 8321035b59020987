/*
 * Turns what an LV2 host passes to one run into a linked list of render events and a running
 * estimate of tempo and beat. For each run the caller empties the reader with begin, adds control
 * changes, calls the transport's beginRun, then walks the atom sequence, which appends MIDI and
 * feeds Positions to the transport. Only then are events taken, whole or in parts. The reader
 * writes into storage sized at construction, so its list links point into that array and last
 * until the next begin.
 */
#include "Platform/AudioUnit/LV2Events.hpp"

#include "Platform/AudioUnit/EventScheduler.hpp"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Atoms are read by copying: a host's buffer is not trusted to be aligned.
template <typename T>
T load(const std::uint8_t* bytes) noexcept {
    // The caller must already have checked that sizeof(T) bytes can be read here.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Rounds up to the next multiple of 8, the alignment of atoms in a sequence or object: 5 becomes
// 8, 8 stays 8, 0 stays 0. Widening before the addition keeps a size near the 32-bit limit from
// wrapping where size_t is 64 bits.
constexpr std::size_t padded(std::uint32_t size) noexcept { return (std::size_t{size} + 7) & ~std::size_t{7}; }

std::optional<double> finite(std::optional<double> value) noexcept {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> positive(std::optional<double> value) noexcept {
    return finite(value) && *value > 0 ? value : std::nullopt;
}

} // namespace

LV2URIDs::LV2URIDs(const LV2_URID_Map& map) {
    // The ids only mean something within this host's map, so atoms are comparable with them only
    // when they come from the same host.
    const auto id = [&map](const char* uri) { return map.map(map.handle, uri); };
    atomSequence = id(LV2_ATOM__Sequence);
    atomObject = id(LV2_ATOM__Object);
    atomBlank = id(LV2_ATOM__Blank);
    atomFloat = id(LV2_ATOM__Float);
    atomDouble = id(LV2_ATOM__Double);
    atomInt = id(LV2_ATOM__Int);
    atomLong = id(LV2_ATOM__Long);
    atomBeatTime = id(LV2_ATOM__beatTime);
    midiEvent = id(LV2_MIDI__MidiEvent);
    timePosition = id(LV2_TIME__Position);
    timeBar = id(LV2_TIME__bar);
    timeBarBeat = id(LV2_TIME__barBeat);
    timeBeat = id(LV2_TIME__beat);
    timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
    timeBeatUnit = id(LV2_TIME__beatUnit);
    timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
    timeSpeed = id(LV2_TIME__speed);
}

// MARK: Transport

LV2HostTransport::LV2HostTransport(double sampleRate) noexcept
    : sampleRate_(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 0) {}

void LV2HostTransport::reset() noexcept {
    tempo_.reset();
    beat_.reset();
    beatsPerBar_ = 4;
    beatUnit_ = 4;
    speed_ = 0;
    changed_ = false;
    runFrames_ = 0;
}

// With 120 host beats per minute and a beat unit of 8, this gives 120 * 4 / 8 = 60 quarter notes.
// An unknown tempo gives 0, which also stops the beat from advancing.
double LV2HostTransport::tempo() const noexcept { return tempo_.value_or(0) * 4 / beatUnit_; }

double LV2HostTransport::quarterBeatsPerFrame() const noexcept {
    return sampleRate_ > 0 ? tempo() / 60 / sampleRate_ : 0;
}

// runFrames_ still holds the frames left from the previous run, so the beat must advance before it
// is overwritten. At 120 quarter notes per minute, 48000 Hz and speed 1, a run of 480 frames adds
// 0.02 beats.
void LV2HostTransport::beginRun(std::uint32_t frameCount) noexcept {
    if (beat_) {
        const double next = *beat_ + runFrames_ * quarterBeatsPerFrame() * speed_;
        if (std::isfinite(next)) beat_ = next;
    }
    runFrames_ = frameCount;
    changed_ = false;
}

void LV2HostTransport::advanceWithinRun(std::uint32_t frames) noexcept {
    // Clamping keeps the subtraction from runFrames_ below from wrapping. After a 1024-frame run
    // has advanced by 512, the next beginRun adds just the other 512, so no frame is counted
    // twice.
    frames = std::min(frames, runFrames_);
    if (beat_) {
        const double next = *beat_ + frames * quarterBeatsPerFrame() * speed_;
        if (std::isfinite(next)) beat_ = next;
    }
    runFrames_ -= frames;
    changed_ = false;
}

// Works in two stages: everything is computed and checked in locals first, so an early return
// leaves the transport untouched, and only then are the members written.
void LV2HostTransport::take(const LV2Position& position, std::int64_t frameOffset) noexcept {
    const std::optional<double> bpm = positive(position.beatsPerMinute);
    const double beatsPerBar = positive(position.beatsPerBar).value_or(beatsPerBar_);
    const double beatUnit = positive(position.beatUnit).value_or(beatUnit_);

    std::optional<double> hostBeat = finite(position.beat);
    // Without a direct beat, one is built from bar and beat in bar: bar 2 with 4 beats per bar and
    // bar beat 1.5 gives 9.5. The beats per bar come from this object if valid, else from the last
    // one kept.
    if (!hostBeat && finite(position.bar) && finite(position.barBeat)) {
        hostBeat = *position.bar * beatsPerBar + *position.barBeat;
    }
    if (!bpm && !hostBeat) return;  // a host with no timebase

    // Numbers that overflow once scaled refuse the whole object.
    const double quarterTempo = bpm.value_or(tempo_.value_or(0)) * 4 / beatUnit;
    if (!std::isfinite(quarterTempo)) return;
    std::optional<double> quarterBeat;
    if (hostBeat) {
        // Host beats become quarter notes: beat 12 with a beat unit of 8 is quarter note 6.
        quarterBeat = *hostBeat * 4 / beatUnit;
        if (!std::isfinite(*quarterBeat)) return;
    }

    // Read before the members change, so that the end of this method can tell whether this
    // Position completed the context.
    const bool hadContext = hasMusicalContext();
    // Tempo, beat unit and speed are stored before the beat is handled, because
    // quarterBeatsPerFrame() and the step back to the run's start read the new values.
    if (bpm) tempo_ = bpm;
    beatsPerBar_ = beatsPerBar;
    beatUnit_ = beatUnit;
    if (const std::optional<double> speed = finite(position.speed); speed && *speed != speed_) {
        speed_ = *speed;
        changed_ = true;
    }
    if (quarterBeat) {
        const auto offset = static_cast<double>(std::clamp<std::int64_t>(frameOffset, 0, runFrames_));
        // Beat 10 reported at frame 240, at 120 quarter notes per minute, 48000 Hz and speed 1,
        // puts the run's first frame at 9.99.
        const double atStart = *quarterBeat - offset * quarterBeatsPerFrame() * speed_;
        if (std::isfinite(atStart)) {
            // beat_ holds the extrapolation made by beginRun, so a difference of up to one frame
            // counts as rounding and not as a jump. The host's value replaces it either way, which
            // keeps errors from adding up.
            if (!beat_ || std::abs(atStart - *beat_) > quarterBeatsPerFrame()) changed_ = true;
            beat_ = atStart;
        }
    }
    // Covers a tempo that arrives after the beat was already known, where neither check above need
    // have fired.
    if (!hadContext && hasMusicalContext()) changed_ = true;
}

std::uint32_t LV2HostTransport::transportFlags() const noexcept {
    return (changed_ ? TransportStateFlag::Changed : 0) | (isMoving() ? TransportStateFlag::Moving : 0);
}

MusicalContextBlock LV2HostTransport::musicalContextBlock() {
    return [this](double* currentTempo, double*, std::int64_t*, double* currentBeatPosition, std::int64_t*,
                  double*) noexcept {
        if (!hasMusicalContext()) return false;
        if (currentTempo != nullptr) *currentTempo = tempo();
        if (currentBeatPosition != nullptr) *currentBeatPosition = beatPosition();
        return true;
    };
}

TransportStateBlock LV2HostTransport::transportStateBlock() {
    return [this](std::uint32_t* flags, double*, double*, double*) noexcept {
        if (!hasMusicalContext()) return false;
        if (flags != nullptr) *flags = transportFlags();
        return true;
    };
}

// MARK: Events

// A release is left out while its bit is set; an event that clears bits took one of the
// `capacity` places and clears at most three (a note-on: its key's and the channel's two all-off
// messages). So a run holds at most 16 · 131 + 3 · capacity releases, and they always fit.
LV2EventReader::LV2EventReader(const LV2URIDs& urids, std::size_t capacity)
    : urids_(urids), capacity_(capacity), events_(4 * capacity + 16 * kReleasesPerChannel) {}

// Old entries stay in storage and are overwritten as count_ grows again. The release bits are
// cleared with the list, since they describe only what this run's list holds.
void LV2EventReader::begin(AUEventSampleTime sampleTime, std::uint32_t frames) noexcept {
    count_ = 0;
    others_ = 0;
    taken_ = 0;
    sampleTime_ = sampleTime;
    frames_ = frames;
    eventTime_ = sampleTime;
    releasedKeys_ = {};
    releasedControls_ = {};
}

// Relies on the list being in time order. All reading must be done before the first call: append
// links a new event to the one before it, which would reach into a list already handed out.
RenderEvent* LV2EventReader::takeEventsBefore(AUEventSampleTime end) noexcept {
    const std::size_t first = taken_;
    while (taken_ < count_ && events_[taken_].head.eventSampleTime < end) ++taken_;
    if (taken_ == first) return nullptr;
    RenderEvent& last = events_[taken_ - 1];
    // The list holds just MIDI and parameter events, each with its own next field, so the type
    // decides which one to cut.
    if (last.head.eventType == RenderEventType::MIDI) {
        last.MIDI.next = nullptr;
    } else {
        last.parameter.next = nullptr;
    }
    return &events_[first];
}

// With a run of 64 frames at sample time 1000, frame -5 gives 1000 and frame 70 gives 1064. If the
// previous MIDI event was at 1032, frame 10 gives 1032.
AUEventSampleTime LV2EventReader::timeOfFrame(std::int64_t frame) const noexcept {
    const AUEventSampleTime time = sampleTime_ + std::clamp<std::int64_t>(frame, 0, frames_);
    return std::max(time, eventTime_);
}

// Links the slot and counts it before it is filled, so the caller must write the whole event at
// once, with a null next: the following append reads its type.
RenderEvent* LV2EventReader::append(bool release) noexcept {
    // Releases pass the first test and meet only the size of the storage, which is 4 * 512 + 16 *
    // 131 = 4144 entries at the default capacity.
    if ((!release && others_ == capacity_) || count_ == events_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (!release) ++others_;
    RenderEvent* event = &events_[count_];
    if (count_ > 0) {
        RenderEvent& previous = events_[count_ - 1];
        if (previous.head.eventType == RenderEventType::MIDI) {
            previous.MIDI.next = event;
        } else {
            previous.parameter.next = event;
        }
    }
    ++count_;
    return event;
}

void LV2EventReader::addControlChanges(std::span<const float* const> ports, std::span<float> lastValues,
                                       std::span<const AUParameterAddress> addresses) noexcept {
    const std::size_t count = std::min({ports.size(), lastValues.size(), addresses.size()});
    for (std::size_t i = 0; i < count; ++i) {
        if (ports[i] == nullptr) continue;
        const float value = *ports[i];
        // A NaN compares unequal to everything, itself included, so without the finite test it
        // would make an event in every run.
        if (!std::isfinite(value) || value == lastValues[i]) continue;
        RenderEvent* event = append();
        if (event == nullptr) continue;  // still differs next run
        event->parameter = {nullptr, sampleTime_, RenderEventType::Parameter, {}, 0, addresses[i], value};
        lastValues[i] = value;
    }
}

void LV2EventReader::readMIDI(const std::uint8_t* bytes, std::uint32_t size) noexcept {
    if (size == 0 || bytes[0] == 0xF0 || bytes[0] == 0xF7) return;
    const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 3));
    std::uint8_t padded[3] = {0, 0, 0};
    std::memcpy(padded, bytes, length);
    // Releases branch off before the capacity check, so a full list cannot turn them away.
    if (const int slot = EventScheduler::releaseSlot(length, padded); slot >= 0) {
        readRelease(padded, slot);
        return;
    }
    // Returning here without touching the release bits is sound: coalesce succeeds only if no
    // release of that controller follows the change it replaces.
    if (others_ == capacity_ && coalesce(padded, length)) return;
    const std::size_t before = count_;
    appendMIDI(padded, length);
    // A dropped event must not clear release bits. The storage bound counts on each clearing event
    // having used one of the capacity places.
    if (count_ == before) return;
    // What it undoes: a note-on the key's release, a pedal down the pedal's, any note-on the
    // channel's all-off messages.
    const std::uint8_t status = padded[0] & 0xF0;
    const std::size_t channel = padded[0] & 0x0F;
    if (status == 0x90) {
        // Bit 6 of the key picks the word and the low six bits the position: key 100 is word 1,
        // bit 36. The mask with 1 keeps the index in range for a data byte above 127.
        releasedKeys_[channel][padded[1] >> 6 & 1] &= ~(std::uint64_t{1} << (padded[1] & 63));
        // Keeps bit 0, the pedal's release, and clears the two all-off bits: a new note makes a
        // later all-off meaningful again, but says nothing about the pedal.
        releasedControls_[channel] &= 1;
    } else if (status == 0xB0 && padded[1] == 64) {
        releasedControls_[channel] &= static_cast<std::uint8_t>(~1u);
    }
}

void LV2EventReader::appendMIDI(const std::uint8_t* bytes, std::uint16_t length, bool release) noexcept {
    RenderEvent* event = append(release);
    if (event == nullptr) return;
    // The assignment also resets next, left over from an earlier run; length is at most 3, the
    // size of the data copied in below.
    event->MIDI = {nullptr, eventTime_, RenderEventType::MIDI, 0, length, 0, {0, 0, 0}};
    std::memcpy(event->MIDI.data, bytes, length);
}

void LV2EventReader::readRelease(const std::uint8_t* bytes, int slot) noexcept {
    const std::size_t channel = bytes[0] & 0x0F;
    std::uint64_t* word = nullptr;
    std::uint64_t bit = 0;
    // Slots below kPedalUpSlot are keys, split over two words as in readMIDI; the rest map to the
    // low bits of the channel's control byte.
    if (slot < EventScheduler::kPedalUpSlot) {
        word = &releasedKeys_[channel][static_cast<std::size_t>(slot) >> 6];
        bit = std::uint64_t{1} << (slot & 63);
    } else {
        bit = std::uint64_t{1} << (slot - EventScheduler::kPedalUpSlot);
    }
    const bool repeated = word != nullptr ? (*word & bit) != 0 : (releasedControls_[channel] & bit) != 0;
    // Left out without counting as dropped, because the list already holds the same release.
    if (repeated) return;
    // Passing 3 is valid even for a shorter message, since readMIDI hands over its zero-padded
    // copy.
    appendMIDI(bytes, 3, true);
    if (word != nullptr) {
        *word |= bit;
    } else {
        releasedControls_[channel] |= static_cast<std::uint8_t>(bit);
    }
}

bool LV2EventReader::coalesce(const std::uint8_t* bytes, std::uint16_t length) noexcept {
    const std::uint8_t status = bytes[0] & 0xF0;
    // Controllers and polyphonic pressure by their number, pitch bend and channel pressure by
    // their channel.
    const bool numbered = status == 0xB0 || status == 0xA0;
    if (!numbered && status != 0xE0 && status != 0xD0) return false;
    // Searches from the newest event back, so the change replaces the latest match and the run
    // still ends on its last value.
    for (std::size_t i = count_; i-- > 0;) {
        RenderEvent& event = events_[i];
        if (event.head.eventType != RenderEventType::MIDI) continue;
        const std::uint8_t* data = event.MIDI.data;
        // The first byte holds both kind and channel, so changes on different channels never
        // replace each other.
        if (data[0] != bytes[0] || (numbered && data[1] != bytes[1])) continue;
        // The same controller's release (the pedal's) stands between: the change cannot move
        // ahead of it.
        if (EventScheduler::releaseSlot(event.MIDI.length, data) >= 0) return false;
        // Only the bytes change and the sample time stays, which keeps the list in time order.
        // With the list full, controller 7 at 50 on frame 100 followed by 90 on frame 300 leaves
        // 90 at frame 100.
        std::memcpy(event.MIDI.data, bytes, length);
        event.MIDI.length = length;
        return true;
    }
    return false;
}

LV2Position LV2EventReader::readPosition(const std::uint8_t* body, std::uint32_t size) const noexcept {
    LV2Position position;
    const auto number = [this](const LV2_Atom& atom, const std::uint8_t* value) -> std::optional<double> {
        // The size is checked before each load, so an atom that claims a type but is too short
        // counts as no number.
        if (atom.type == urids_.atomFloat && atom.size >= sizeof(float)) return load<float>(value);
        if (atom.type == urids_.atomDouble && atom.size >= sizeof(double)) return load<double>(value);
        if (atom.type == urids_.atomInt && atom.size >= sizeof(std::int32_t)) return load<std::int32_t>(value);
        if (atom.type == urids_.atomLong && atom.size >= sizeof(std::int64_t)) {
            return static_cast<double>(load<std::int64_t>(value));
        }
        return std::nullopt;
    };
    std::size_t at = sizeof(LV2_Atom_Object_Body);
    // The first test guards the subtraction: padding after the last value can carry at past size,
    // and size - at would then wrap to a huge number.
    while (at < size && size - at >= sizeof(LV2_Atom_Property_Body)) {
        const auto property = load<LV2_Atom_Property_Body>(body + at);
        const std::size_t valueAt = at + sizeof(LV2_Atom_Property_Body);
        // A value that runs past the body ends the walk; numbers read before it are kept.
        if (property.value.size > size - valueAt) break;
        const std::optional<double> value = number(property.value, body + valueAt);
        const LV2_URID key = property.key;
        // If a key occurs twice the later one wins, even when its value is not a number and so
        // clears the earlier one.
        if (key == urids_.timeBeat) position.beat = value;
        else if (key == urids_.timeBar) position.bar = value;
        else if (key == urids_.timeBarBeat) position.barBeat = value;
        else if (key == urids_.timeBeatsPerBar) position.beatsPerBar = value;
        else if (key == urids_.timeBeatUnit) position.beatUnit = value;
        else if (key == urids_.timeBeatsPerMinute) position.beatsPerMinute = value;
        else if (key == urids_.timeSpeed) position.speed = value;
        at = valueAt + padded(property.value.size);
    }
    return position;
}

void LV2EventReader::readSequence(const LV2_Atom_Sequence* sequence, LV2HostTransport& transport) noexcept {
    if (sequence == nullptr) return;
    const auto* base = reinterpret_cast<const std::uint8_t*>(sequence);
    const auto header = load<LV2_Atom>(base);
    if (header.type != urids_.atomSequence || header.size < sizeof(LV2_Atom_Sequence_Body)) return;
    // Any unit other than beats is read as frames, so a sequence that leaves its unit at 0 is
    // frame-timed.
    const bool framesTimed = load<LV2_Atom_Sequence_Body>(base + sizeof(LV2_Atom)).unit != urids_.atomBeatTime;

    // An atom's size leaves out its own header, so the header is added to get the end measured
    // from base.
    const std::size_t end = sizeof(LV2_Atom) + std::size_t{header.size};
    std::size_t at = sizeof(LV2_Atom_Sequence);
    while (at < end && end - at >= sizeof(LV2_Atom_Event)) {
        const auto event = load<LV2_Atom_Event>(base + at);
        const std::size_t bodyAt = at + sizeof(LV2_Atom_Event);
        if (event.body.size > end - bodyAt) break;
        const std::uint8_t* body = base + bodyAt;
        if (event.body.type == urids_.midiEvent) {
            // Becomes the lower limit for the next MIDI event through timeOfFrame. Positions do
            // not move it.
            eventTime_ = timeOfFrame(framesTimed ? event.time.frames : 0);
            readMIDI(body, event.body.size);
        } else if ((event.body.type == urids_.atomObject || event.body.type == urids_.atomBlank) &&
                   event.body.size >= sizeof(LV2_Atom_Object_Body) &&
                   load<LV2_Atom_Object_Body>(body).otype == urids_.timePosition) {
            // Needs beginRun to have been called for this run, since take clamps the offset to the
            // run's length and compares with the extrapolated beat.
            transport.take(readPosition(body, event.body.size), framesTimed ? event.time.frames : 0);
        }
        at = bodyAt + padded(event.body.size);
    }
}

} // namespace platform
