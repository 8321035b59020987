/*
 * Turns MIDI events and notes held in beats into messages for a target unit, while its own output
 * stays silent. Edits run under editMutex_ and reach the render side through lists_; a render call
 * runs beginRender, process, endRender in that order, and process sends nothing without the list
 * beginRender takes up. process converts beats to samples with the current tempo and rate, sends
 * what falls in a look-ahead window, and records started notes in playingNotes_ so that their note
 * offs can follow in later blocks. The playhead follows seeks, while clock_ only counts played
 * frames and times the note offs.
 */
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

// The lowest 32-bit signed value and the first value above the highest one. Both are exact as
// doubles, so the comparisons against them do not round.
constexpr double kLowestSample = -2147483648.0;
constexpr double kBeyondSample = 2147483648.0;

// Tests whether truncation toward zero gives a valid 32-bit value, hence the extra 1 at the lower
// end: -2147483648.5 truncates to -2147483648 and fits. Converting a double outside this range to
// an integer would be undefined behaviour.
bool fits(double samples) { return std::isfinite(samples) && samples > kLowestSample - 1 && samples < kBeyondSample; }

// At tempo 120 and 44100 Hz, beat 4 lies at 4 / 120 * 60 * 44100 = 88200 samples. Tempo 0 gives an
// infinity or NaN here, which fits() turns away.
double samplesOf(double beat, double tempo, double rate) { return beat / tempo * 60.0 * rate; }

// For the editing side only; the render path converts with renderSamples, which saturates and does
// not log.
void logRefused(const char* what, double value) {
    TWLog("Error: sequencer", what, value, "has no sample position that fits; kept the previous value",
          TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
}

} // namespace

// One snapshot of the sequence. The vectors are resized to their full capacity up front and the
// counts tell how much is in use, so an append never moves storage that the render thread may be
// reading.
struct TWSequencerEngineDSPKernel::Lists {
    // Records below each count are never written again; appends write at the count, then raise it.
    std::vector<TWSequencerEventRecord> events;
    // Raised with release order after the record is written; process loads it with acquire order,
    // so a record below the count is complete when it is read.
    std::atomic<std::size_t> eventCount{0};
    std::vector<TWSequencerNoteRecord> notes;
    std::atomic<std::size_t> noteCount{0};
    /// Room for the playing notes; the render thread swaps it with its own when larger.
    std::vector<PlayingNote> playingRoom;
};

// Publishes an empty list at once because beginRender uses the acquired list without a null test.
// The minimum room already covers twice the 16 note slots, so the list needs no playingRoom of its
// own.
TWSequencerEngineDSPKernel::TWSequencerEngineDSPKernel()
    : sampleRate_(static_cast<float>(TWSettings::sampleRate())) {
    playingNotes_.reserve(kMinimumPlayingRoom);
    reservedRoom_ = kMinimumPlayingRoom;
    lists_.publish(makeLists(16, 16));
}

// Defined here, where Lists is a complete type; the header only declares it, and destroying lists_
// may need its definition.
TWSequencerEngineDSPKernel::~TWSequencerEngineDSPKernel() = default;

// Records hold beats, so they follow a new rate at their next conversion. The playhead is a sample
// count and is left as it is.
void TWSequencerEngineDSPKernel::init(int /*channelCount*/, double sampleRate) {
    sampleRate_.store(static_cast<float>(sampleRate), std::memory_order_relaxed);
}

// Capacities become vector sizes, so slots can be assigned by index; both counts start at 0.
std::unique_ptr<TWSequencerEngineDSPKernel::Lists> TWSequencerEngineDSPKernel::makeLists(std::size_t eventCapacity,
                                                                                        std::size_t noteCapacity) const {
    auto lists = std::make_unique<Lists>();
    lists->events.resize(eventCapacity);
    lists->notes.resize(noteCapacity);
    return lists;
}

// MARK: Conversions

std::optional<std::int32_t> TWSequencerEngineDSPKernel::samplesFor(double beat, double tempo) const {
    const double samples = samplesOf(beat, tempo, sampleRate_.load(std::memory_order_relaxed));
    if (!fits(samples)) return std::nullopt;
    return static_cast<std::int32_t>(samples);
}

// The rate can change after an edit was accepted, so a stored beat may no longer fit here. NaN is
// tested first because it fails both comparisons below and would reach the cast.
std::int32_t TWSequencerEngineDSPKernel::renderSamples(double beat, double tempo, double rate) const noexcept {
    const double samples = samplesOf(beat, tempo, rate);
    if (std::isnan(samples)) return 0;
    if (samples <= kLowestSample) return std::numeric_limits<std::int32_t>::min();
    if (samples >= kBeyondSample) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(samples);
}

// The caller holds editMutex_, which keeps the latest list and its counts still during the scan.
// Every held beat is tried because a slower tempo moves all positions further out: halving the
// tempo doubles each sample position.
bool TWSequencerEngineDSPKernel::fitsEverywhere(double tempo, double length) const {
    // The current position is tried too, since setTempo converts it with the new tempo.
    if (!samplesFor(length, tempo) || !samplesFor(currentPosition(), tempo)) return false;
    const Lists* lists = lists_.latest(std::memory_order_relaxed);
    const std::size_t events = lists->eventCount.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < events; ++i) {
        if (!samplesFor(lists->events[i].beat, tempo)) return false;
    }
    const std::size_t notes = lists->noteCount.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < notes; ++i) {
        if (!samplesFor(lists->notes[i].noteOn.beat, tempo) || !samplesFor(lists->notes[i].noteOff.beat, tempo)) {
            return false;
        }
    }
    return true;
}

// MARK: Settings

bool TWSequencerEngineDSPKernel::setTempo(double tempo) {
    std::lock_guard lock(editMutex_);
    // Written as !(tempo > 0) together with isfinite, this refuses zero, negative, infinite and
    // NaN tempos before the lists are scanned.
    if (!std::isfinite(tempo) || !(tempo > 0) || !fitsEverywhere(tempo, length())) {
        logRefused("tempo", tempo);
        return false;
    }
    // Must be read before tempo_ is stored, because currentPosition converts with the stored
    // tempo. With a four-beat loop at 120 and 44100 Hz, playhead 44100 is beat 2; at tempo 240 the
    // same beat puts the playhead at 22050.
    const double beat = currentPosition();
    tempo_.store(tempo, std::memory_order_relaxed);
    playhead_.store(*samplesFor(beat, tempo), std::memory_order_relaxed);
    return true;
}

bool TWSequencerEngineDSPKernel::setLength(double length) {
    // The lock keeps the tempo fixed between the check and the store, as setTempo checks the
    // length against its new tempo under the same lock.
    std::lock_guard lock(editMutex_);
    // NaN fails length >= 0 and is refused with the negatives. Length 0 is accepted, so code that
    // divides by the loop length has to handle it.
    if (!(length >= 0) || !samplesFor(length, tempo())) {
        logRefused("length", length);
        return false;
    }
    length_.store(length, std::memory_order_relaxed);
    return true;
}

bool TWSequencerEngineDSPKernel::setMaximumPlayCount(double count) {
    if (!fits(count)) {
        logRefused("maximum play count", count);
        return false;
    }
    // The fraction is dropped toward zero: 2.7 is stored as 2 and -1.5 as -1.
    maximumPlayCount_.store(static_cast<double>(static_cast<std::int32_t>(count)), std::memory_order_relaxed);
    return true;
}

bool TWSequencerEngineDSPKernel::seekTo(double beat) {
    const auto samples = samplesFor(beat, tempo());
    if (!samples) {
        logRefused("position", beat);
        return false;
    }
    // The beat is not folded into the loop. In a four-beat loop at 120 and 44100 Hz, beat 5 stores
    // 110250, which currentPosition and process reduce to 22050, beat 1. With looping off it lies
    // past the end, and the next process call stops playback.
    playhead_.store(*samples, std::memory_order_relaxed);
    return true;
}

double TWSequencerEngineDSPKernel::currentPosition() const {
    const double rate = sampleRate_.load(std::memory_order_relaxed);
    const double tempo = tempo_.load(std::memory_order_relaxed);
    const std::int64_t playhead = playhead_.load(std::memory_order_relaxed);
    const std::int64_t loopLength = renderSamples(length(), tempo, rate);
    std::int64_t position = playhead;
    // The zero length case must come before the remainder, which would otherwise divide by zero. A
    // negative playhead skips both branches and is reported as a negative beat.
    if (playhead == 0 || loopLength == 0) {
        position = 0;
    } else if (playhead > 0) {
        position = playhead % loopLength;
    }
    return (tempo / 60.0) * (static_cast<double>(position) / rate);
}

// started_ is what isPlaying reports and playing_ is what process obeys. The playhead is not
// touched, so playback resumes where it stood; call rewind() to begin at beat 0.
void TWSequencerEngineDSPKernel::start() {
    started_.store(true, std::memory_order_relaxed);
    playing_.store(true, std::memory_order_relaxed);
}

void TWSequencerEngineDSPKernel::stop() {
    started_.store(false, std::memory_order_relaxed);
    playing_.store(false, std::memory_order_relaxed);
}

// Bypass drives the same two flags as start() and stop(), so switching it off has the effect of
// start().
void TWSequencerEngineDSPKernel::setShouldBypassEffect(bool bypass) {
    started_.store(!bypass, std::memory_order_relaxed);
    playing_.store(!bypass, std::memory_order_relaxed);
}

void TWSequencerEngineDSPKernel::setStartPoint(float value) {
    startPointRamper_.setUIValue(std::clamp(value, 0.0f, 10.0f));
}

// A counter rather than a flag: the render thread compares it with the last value it handled and
// never has to reset it, so a request made meanwhile is not lost. Several requests before one
// render are answered together.
void TWSequencerEngineDSPKernel::stopPlayingNotes() { stopRequests_.fetch_add(1, std::memory_order_release); }

// MARK: Editing

void TWSequencerEngineDSPKernel::publish(std::unique_ptr<Lists> lists) {
    // Room for every note playing twice over, reserved here rather than on the render thread.
    const std::size_t room = std::max(kMinimumPlayingRoom, 2 * lists->notes.size());
    // reservedRoom_ holds the largest room asked for so far and never goes down. A list of 128
    // note slots still fits the minimum of 256; one of 256 slots is the first to reserve more,
    // 512.
    if (room > reservedRoom_) {
        lists->playingRoom.reserve(room);
        reservedRoom_ = room;
    }
    lists_.publish(std::move(lists));
}

bool TWSequencerEngineDSPKernel::addMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                              double beat) {
    std::lock_guard lock(editMutex_);
    // The check is made under the lock, so setTempo cannot change the tempo before the record is
    // in the list.
    if (!samplesFor(beat, tempo())) {
        logRefused("event at beat", beat);
        return false;
    }
    Lists* lists = lists_.latest(std::memory_order_relaxed);
    const std::size_t count = lists->eventCount.load(std::memory_order_relaxed);
    if (count >= kMaximumEvents) {
        // One line is logged per full period, shared by events and notes; a removal or clear()
        // arms it again.
        if (!refusalLogged_) {
            TWLog("Error: sequencer holds", kMaximumEvents, "events; further events are refused",
                  TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
            refusalLogged_ = true;
        }
        return false;
    }
    const TWSequencerEventRecord record{status, data1, data2, beat};
    // The render thread ignores slots at or above the count, so the free slot can be written in
    // place. The record must be complete before the release store makes it visible.
    if (count < lists->events.size()) {
        lists->events[count] = record;
        lists->eventCount.store(count + 1, std::memory_order_release);
        return true;
    }
    const std::size_t noteCount = lists->noteCount.load(std::memory_order_relaxed);
    // Full: a larger list is built aside, because resizing this one would move records under the
    // render thread. Slots double, 16 to 32 and so on, up to the maximum. The notes are copied
    // along since a published list replaces both kinds.
    auto grown = makeLists(std::min(kMaximumEvents, 2 * lists->events.size()), lists->notes.size());
    std::copy_n(lists->events.begin(), count, grown->events.begin());
    grown->events[count] = record;
    // Relaxed order is enough here, as the new list stays private until publish() hands it over.
    grown->eventCount.store(count + 1, std::memory_order_relaxed);
    std::copy_n(lists->notes.begin(), noteCount, grown->notes.begin());
    grown->noteCount.store(noteCount, std::memory_order_relaxed);
    publish(std::move(grown));
    return true;
}

bool TWSequencerEngineDSPKernel::addMIDINote(std::uint8_t note, std::uint8_t velocity, double beat, double duration) {
    std::lock_guard lock(editMutex_);
    // Both ends must fit, since startNote converts both. A negative duration passes this test;
    // startNote treats it as length 0.
    if (!samplesFor(beat, tempo()) || !samplesFor(beat + duration, tempo())) {
        logRefused("note at beat", beat);
        return false;
    }
    Lists* lists = lists_.latest(std::memory_order_relaxed);
    const std::size_t count = lists->noteCount.load(std::memory_order_relaxed);
    if (count >= kMaximumNotes) {
        if (!refusalLogged_) {
            TWLog("Error: sequencer holds", kMaximumNotes, "notes; further notes are refused",
                  TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
            refusalLogged_ = true;
        }
        return false;
    }
    // Both messages use the first MIDI channel, the low four bits of the status being 0.
    const TWSequencerNoteRecord record{{0x90, note, velocity, beat}, {0x80, note, velocity, beat + duration}};
    if (count < lists->notes.size()) {
        lists->notes[count] = record;
        lists->noteCount.store(count + 1, std::memory_order_release);
        return true;
    }
    const std::size_t eventCount = lists->eventCount.load(std::memory_order_relaxed);
    auto grown = makeLists(lists->events.size(), std::min(kMaximumNotes, 2 * lists->notes.size()));
    std::copy_n(lists->events.begin(), eventCount, grown->events.begin());
    grown->eventCount.store(eventCount, std::memory_order_relaxed);
    std::copy_n(lists->notes.begin(), count, grown->notes.begin());
    grown->notes[count] = record;
    grown->noteCount.store(count + 1, std::memory_order_relaxed);
    publish(std::move(grown));
    return true;
}

// Drops every event whose beat equals the argument exactly, so the caller has to pass the same
// double that was added. The survivors go into a new list because closing the gap in place would
// rewrite records the render thread may be reading.
void TWSequencerEngineDSPKernel::removeEvent(double beat) {
    std::lock_guard lock(editMutex_);
    const Lists* lists = lists_.latest(std::memory_order_relaxed);
    const std::size_t events = lists->eventCount.load(std::memory_order_relaxed);
    const std::size_t notes = lists->noteCount.load(std::memory_order_relaxed);
    // Keeping the old capacities guarantees that the survivors fit, however many there are.
    auto next = makeLists(lists->events.size(), lists->notes.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events; ++i) {
        if (lists->events[i].beat != beat) next->events[kept++] = lists->events[i];
    }
    next->eventCount.store(kept, std::memory_order_relaxed);
    std::copy_n(lists->notes.begin(), notes, next->notes.begin());
    next->noteCount.store(notes, std::memory_order_relaxed);
    refusalLogged_ = false;
    publish(std::move(next));
}

// Matches the note on's beat exactly, not the note off's. A note already sounding keeps its own
// copy in playingNotes_, so its note off still goes out after the note is removed here.
void TWSequencerEngineDSPKernel::removeNote(double beat) {
    std::lock_guard lock(editMutex_);
    const Lists* lists = lists_.latest(std::memory_order_relaxed);
    const std::size_t events = lists->eventCount.load(std::memory_order_relaxed);
    const std::size_t notes = lists->noteCount.load(std::memory_order_relaxed);
    auto next = makeLists(lists->events.size(), lists->notes.size());
    std::copy_n(lists->events.begin(), events, next->events.begin());
    next->eventCount.store(events, std::memory_order_relaxed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notes; ++i) {
        if (lists->notes[i].noteOn.beat != beat) next->notes[kept++] = lists->notes[i];
    }
    next->noteCount.store(kept, std::memory_order_relaxed);
    refusalLogged_ = false;
    publish(std::move(next));
}

void TWSequencerEngineDSPKernel::clear() {
    // Sounding notes are not cut off; stopPlayingNotes() does that.
    std::lock_guard lock(editMutex_);
    refusalLogged_ = false;
    publish(makeLists(16, 16));
}

// Returns a copy made under the lock, which keeps the list from being replaced and freed during
// the copy. Only records below the count are included.
std::vector<TWSequencerEventRecord> TWSequencerEngineDSPKernel::events() const {
    std::lock_guard lock(editMutex_);
    const Lists* lists = lists_.latest(std::memory_order_relaxed);
    const auto count = static_cast<std::ptrdiff_t>(lists->eventCount.load(std::memory_order_relaxed));
    return {lists->events.begin(), lists->events.begin() + count};
}

std::vector<TWSequencerNoteRecord> TWSequencerEngineDSPKernel::notes() const {
    std::lock_guard lock(editMutex_);
    const Lists* lists = lists_.latest(std::memory_order_relaxed);
    const auto count = static_cast<std::ptrdiff_t>(lists->noteCount.load(std::memory_order_relaxed));
    return {lists->notes.begin(), lists->notes.begin() + count};
}

// MARK: Render thread

void TWSequencerEngineDSPKernel::beginRender() noexcept {
    Lists* lists = lists_.acquire();
    current_ = lists;
    // Grows the render thread's storage without allocating: the sounding notes are copied into the
    // larger vector and the buffers are swapped. The smaller buffer stays with the list and is
    // freed along with it, and its lower capacity keeps the swap from happening again for the same
    // list.
    if (lists->playingRoom.capacity() > playingNotes_.capacity()) {
        lists->playingRoom.assign(playingNotes_.begin(), playingNotes_.end()); // within the reserved room
        playingNotes_.swap(lists->playingRoom);
    }
    const std::uint64_t stops = stopRequests_.load(std::memory_order_acquire);
    if (stops != stopsHandled_) {
        stopsHandled_ = stops;
        while (!playingNotes_.empty()) endPlayingNote(0, 0);
    }
}

void TWSequencerEngineDSPKernel::endRender() noexcept {
    // Cleared before the release, because the editing side may free the list once it has been let
    // go.
    current_ = nullptr;
    lists_.release();
}

void TWSequencerEngineDSPKernel::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                      std::int64_t offset) noexcept {
    // Dropping messages at this single point lets the playhead and the playing notes run on while
    // sending is disabled.
    if (!seqEnabled_.load(std::memory_order_relaxed)) return;
    // Offsets can be negative when a note off was due before the current window; these are sent at
    // 0.
    platform::MusicDeviceMIDIEvent(target_.load(std::memory_order_acquire), status, data1, data2,
                                   static_cast<std::uint32_t>(std::clamp<std::int64_t>(offset, 0, UINT32_MAX)));
}

void TWSequencerEngineDSPKernel::startNote(const TWSequencerNoteRecord& note, std::int64_t offset,
                                           std::int64_t windowStart) noexcept {
    // In MIDI a note on with velocity 0 means note off, so the explicit note off is sent and
    // nothing is recorded as playing.
    if (note.noteOn.data2 == 0) {
        send(note.noteOff.status, note.noteOff.data1, note.noteOff.data2, offset);
        return;
    }
    // Full room (a note restarted over and over before its end): the oldest ends first.
    if (playingNotes_.size() == playingNotes_.capacity() && !playingNotes_.empty()) endPlayingNote(0, offset);
    send(note.noteOn.status, note.noteOn.data1, note.noteOn.data2, offset);
    // push_back below capacity cannot allocate, which the render thread relies on.
    if (playingNotes_.size() < playingNotes_.capacity()) {
        // The note off's frame counts from the note on's, so a note ending past the loop end
        // ends that far into the next pass.
        const double rate = sampleRate_.load(std::memory_order_relaxed);
        const double tempo = tempo_.load(std::memory_order_relaxed);
        // Widened to 64 bits first, as the difference of two 32-bit positions can overflow. One
        // beat from beat 0 at tempo 120 and 44100 Hz is 22050 frames; started at offset 100 in a
        // window beginning at frame 1512, it is due at 23662.
        const std::int64_t length = std::int64_t{renderSamples(note.noteOff.beat, tempo, rate)} -
                                    renderSamples(note.noteOn.beat, tempo, rate);
        playingNotes_.push_back({note, windowStart + offset + std::max<std::int64_t>(length, 0)});
    }
}

// The message is sent before the erase because off refers into the vector. erase keeps the order
// of the rest, so index 0 remains the oldest note.
void TWSequencerEngineDSPKernel::endPlayingNote(std::size_t index, std::int64_t offset) noexcept {
    const TWSequencerEventRecord& off = playingNotes_[index].note.noteOff;
    send(off.status, off.data1, off.data2, offset);
    playingNotes_.erase(playingNotes_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TWSequencerEngineDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    // Other addresses are ignored; the clamp matches the one in setStartPoint.
    if (address == 0) startPointRamper_.startRamp(std::clamp(value, 0.0f, 10.0f), duration);
}

void TWSequencerEngineDSPKernel::process(std::uint32_t frameCount, std::uint32_t /*bufferOffset*/) {
    const bool playing = playing_.load(std::memory_order_relaxed);
    if (playing && current_ != nullptr) {
        const double rate = sampleRate_.load(std::memory_order_relaxed);
        const double tempo = tempo_.load(std::memory_order_relaxed);
        const bool loop = loopEnabled_.load(std::memory_order_relaxed);
        const std::int64_t F = frameCount;
        const std::int64_t L = renderSamples(length(), tempo, rate);
        const std::int64_t playhead = playhead_.load(std::memory_order_relaxed);
        // Without looping, reaching the end clears both flags, so isPlaying() turns false with no
        // call to stop(). The playhead stays at the end.
        if (playhead >= L && !loop) {
            started_.store(false, std::memory_order_relaxed);
            playing_.store(false, std::memory_order_relaxed);
            return;
        }
        // P is the place in the loop: the stored playhead keeps growing across passes and is
        // reduced only here. A negative playhead is kept, so it counts up to 0 first, and L == 0
        // is caught before the remainder.
        const std::int64_t P = (playhead == 0 || L == 0) ? 0 : playhead < 0 ? playhead : playhead % L;
        const std::int64_t E = P + F;
        const std::int64_t we = P + 2 * F;
        // Each count is loaded once, so records appended during this block wait for the next one.
        const std::size_t eventCount = current_->eventCount.load(std::memory_order_acquire);
        const std::size_t noteCount = current_->noteCount.load(std::memory_order_acquire);
        // Normally the window is the buffer after this one, [E, we), since the block before
        // covered up to E. The first playing block has no such predecessor, so with events held
        // its window starts at P and spans two buffers.
        const std::int64_t ws = (wasPlaying_ != playing && eventCount != 0) ? P : E;
        // A window that ends exactly at L wraps too: the next one starts at L, past every event.
        const bool wrapping = we >= L && E < L && loop;
        // The wrap: the loop's start, due in this look-ahead window after L.
        const auto wraps = [&](std::int64_t t) {
            // With F = 512, L = 88200 and P = 87376, ws is 87888 and 312 frames remain before L,
            // so loop positions 0 to 711 are due. The next window lies wholly past L and the one
            // after starts at 712, so nothing is sent twice. A negative t becomes a huge unsigned
            // number and does not match.
            return wrapping && static_cast<std::uint32_t>(t) < static_cast<std::uint32_t>(2 * F - (L - ws));
        };

        for (std::size_t i = 0; i < eventCount; ++i) {
            const TWSequencerEventRecord& event = current_->events[i];
            const std::int64_t t = renderSamples(event.beat, tempo, rate);
            // Positions in the window count from ws; a wrapped event adds the frames left before
            // L, so beat 0 in the example above goes out at offset 312.
            if (t >= ws && t < we) {
                send(event.status, event.data1, event.data2, t - ws);
            } else if (wraps(t)) {
                send(event.status, event.data1, event.data2, (L - ws) + t);
            }
        }
        // The window's start on the scale of clock_, which due frames are measured on. ws - P is 0
        // when the window starts at P and F otherwise.
        const std::int64_t windowStart = clock_ + (ws - P);
        for (std::size_t i = 0; i < noteCount; ++i) {
            const TWSequencerNoteRecord& note = current_->notes[i];
            const std::int64_t t = renderSamples(note.noteOn.beat, tempo, rate);
            if (t >= ws && t < we) {
                startNote(note, t - ws, windowStart);
            } else if (wraps(t)) {
                startNote(note, (L - ws) + t, windowStart);
            }
        }
        // After the starts, so a note ending in the window it starts in ends there too.
        for (std::size_t i = 0; i < playingNotes_.size();) {
            const std::int64_t offset = playingNotes_[i].due - windowStart;
            if (offset < we - ws) {
                endPlayingNote(i, offset);
            } else {
                ++i;
            }
        }
        clock_ += F;
        // Added atomically rather than stored from the local copy, so a seek or rewind made during
        // this block is kept and merely advanced by F.
        playhead_.fetch_add(F, std::memory_order_relaxed);
    }
    // Read again instead of reusing playing, so a stop() made during this block makes the next
    // start count as a first block.
    wasPlaying_ = playing_.load(std::memory_order_relaxed);
}

// MARK: The unit

void TWSequencerEngine::createParameters() {
    setRampDuration(TWSettings::rampDuration());
    setDefaultFormat(platform::AudioFormat::standard(TWSettings::sampleRate(), TWSettings::channelCount()));
    const platform::AudioFormat format = defaultFormat();
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    outputBuffer_.setUp(format, 2);
    auto startPoint = tw::makeParameter("startPoint", "startPoint", 0, tw::ClosedRange<double>{0, 1},
                                        platform::ParameterUnit::Generic, AudioUnitParameterOptions::defaultOptions);
    startPoint->setValue(0);
    auto tree = platform::ParameterTree::createTree(std::vector<std::shared_ptr<platform::ParameterNode>>{startPoint});
    // The tree's two functions hold this plain pointer into the unit, so they must not be called
    // once the unit is destroyed.
    TWSequencerEngineDSPKernel* kernel = &kernel_;
    tree->setImplementorValueObserver([kernel](platform::Parameter& parameter, platform::AUValue value) {
        if (parameter.address() == 0) kernel->setStartPoint(value);
    });
    tree->setImplementorValueProvider([kernel](const platform::Parameter& parameter) -> platform::AUValue {
        return parameter.address() == 0 ? kernel->startPoint() : 0;
    });
    setParameterTree(std::move(tree));
}

void TWSequencerEngine::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = outputBus()->format();
    // The output format may have changed since createParameters, so the buffer is set up again on
    // a difference, and the kernel takes the rate of the actual bus below.
    if (!outputBuffer_.bus || outputBuffer_.bus->format() != format) outputBuffer_.setUp(format, 2);
    outputBuffer_.allocateBuffer(maximumFramesToRender());
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    kernel_.setSetUp(true);
    kernel_.resetRamper();
}

void TWSequencerEngine::deallocateRenderResources() {
    outputBuffer_.deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWSequencerEngine::internalRenderBlock() const {
    // The block captures plain pointers, so the unit must outlive it, and the render thread
    // touches no reference counts. The const_cast is needed because this method is const while
    // rendering changes the kernel.
    return [bus = &outputBuffer_, kernel = const_cast<TWSequencerEngineDSPKernel*>(&kernel_)](
               platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock&) -> platform::OSStatus {
        bus->prepareOutputBufferList(output, frameCount, true);
        // beginRender and endRender must enclose the processing: process needs current_, and the
        // list may be freed after endRender.
        kernel->beginRender();
        kernel->processWithEvents(&timestamp, frameCount, events);
        kernel->endRender();
        // process writes no audio, so the output can be flagged as silent.
        flags |= platform::RenderAction::OutputIsSilence;
        return platform::AudioUnitStatus::NoErr;
    };
}

void TWSequencerEngine::setShouldBypassEffect(bool bypass) {
    TWAudioUnit::setShouldBypassEffect(bypass);
    kernel_.setShouldBypassEffect(bypass);
}

void TWSequencerEngine::setLoopCallback(LoopCallback callback) {
    // A std::function cannot be assigned on one thread while another copies it, hence the mutex in
    // both accessors.
    std::lock_guard lock(callbackMutex_);
    loopCallback_ = std::move(callback);
}

TWSequencerEngine::LoopCallback TWSequencerEngine::loopCallback() const {
    std::lock_guard lock(callbackMutex_);
    // Returns a copy, so the caller runs the callback without holding the lock and the callback
    // may itself call setLoopCallback.
    return loopCallback_;
}
