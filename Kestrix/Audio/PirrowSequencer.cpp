/*
 * Turns held keys and pattern settings into note-on and note-off events along a beat timeline. The
 * work centres on process(): it ends notes whose gate has run out, restarts the pattern if the
 * beat has jumped, plays at most one step and then moves the step and gate positions on. Keys and
 * settings arrive through atomics that other threads may write meanwhile, while the positions and
 * the list of sounding notes carry the pattern from one buffer to the next. encode() and decode()
 * take that state to JSON and back.
 */
#include "Kestrix/Audio/PirrowSequencer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>

#include "Kestrix/Audio/MusicalDivision.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

// Relaxed order keeps a single field whole but promises nothing about the order in which another
// thread sees two fields. Code that reads several of them must cope with a mix of old and new
// values.
constexpr std::memory_order kPirrowRelaxed = std::memory_order_relaxed;
constexpr int kPirrowHighestNote = 127;

// The numbers are the integer part of arpType, which encode() writes out, so renumbering would
// change what stored patterns play.
enum class PirrowOrder { up = 0, down = 1, upDown = 2, upDown2 = 3, random = 4 };

// Stores a finite value limited to lower…upper; anything else leaves the field as it was.
void pirrowStoreLimited(std::atomic<double>& field, double value, double lower, double upper) {
    // NaN has to be caught first because std::clamp compares with it in vain and hands it back. An
    // infinity passes this test and is stored as the nearer limit.
    if (std::isnan(value)) return;
    field.store(std::clamp(value, lower, upper), kPirrowRelaxed);
}

// Integer part of a setting already limited to a small range.
int pirrowWhole(double value) { return static_cast<int>(value); }

// The state advances by an odd constant with 64-bit wraparound, and two xor-shift and multiply
// rounds scatter it. There is no lock or allocation, so the render thread can call it, and a zero
// seed works like any other.
std::uint64_t pirrowNextRandom(std::uint64_t& state) {
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Being noreturn lets the checks in decode() carry on after a failed test without a return of
// their own, for instance before dereferencing a key that was not found.
[[noreturn]] void pirrowDecodingFailure(std::int64_t code, const std::string& key, const std::string& why) {
    throw platform::Error("NSCocoaErrorDomain", code,
                          {{platform::kLocalizedDescriptionKey, std::string("The value for key \"") + key + "\" " + why}});
}

constexpr std::int64_t kPirrowValueNotFound = 4865;
constexpr std::int64_t kPirrowTypeMismatch = 4864;

} // namespace

TWMIDIEvent SequencerNoteEvent::midiEvent() const {
    return isNoteOn ? TWMIDIEvent::noteOn(noteNumber, velocity, channel)
                    : TWMIDIEvent::noteOff(noteNumber, velocity, channel);
}

// The atomic arrays have no initialiser in the class, so they get their start values here: all
// steps on, no offsets, no key held.
PirrowSequencer::PirrowSequencer() {
    for (auto& on : isStepOn_) on.store(1.0, kPirrowRelaxed);
    for (auto& offset : stepOffset_) offset.store(0.0, kPirrowRelaxed);
    for (auto& stamp : pressStamp_) stamp.store(0, kPirrowRelaxed);
    for (auto& note : sequencerNotes_) note.store(0, kPirrowRelaxed);
    setSampleRate(TWSettings::sampleRate());
    // A draw yields 32 bits, so two are joined into the 64-bit seed, the first as the upper half.
    std::random_device device;
    randomState_ = (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// MARK: Settings

void PirrowSequencer::setArpType(double value) { pirrowStoreLimited(arpType_, value, 0, 4); }
void PirrowSequencer::setArpOctave(double value) { pirrowStoreLimited(arpOctave_, value, 0, 3); }
void PirrowSequencer::setArpInterval(double value) { pirrowStoreLimited(arpInterval_, value, 0, 12); }
// There is no range here; process() counts a value above 0 as running.
void PirrowSequencer::setIsRunning(double value) {
    if (!std::isnan(value)) isRunning_.store(value, kPirrowRelaxed);
}
// Tempo 0 is accepted and makes a buffer span no beats, since process() multiplies by tempo / 60.
void PirrowSequencer::setTempo(double bpm) {
    if (std::isfinite(bpm)) tempo_.store(std::clamp(bpm, 0.0, 999.0), kPirrowRelaxed);
}
void PirrowSequencer::setSteps(double value) {
    if (!std::isnan(value)) steps_.store(std::round(std::clamp(value, 1.0, 16.0)), kPirrowRelaxed);
}
void PirrowSequencer::setGate(double value) { pirrowStoreLimited(gate_, value, 0, 1); }
void PirrowSequencer::setDivision(double value) {
    if (std::isfinite(value)) division_.store(value, kPirrowRelaxed);
}
void PirrowSequencer::setDestination(double value) {
    if (!std::isnan(value)) destination_.store(value, kPirrowRelaxed);
}
void PirrowSequencer::setVelocity(MIDIByte value) {
    velocity_.store(std::min<MIDIByte>(value, kPirrowHighestNote), kPirrowRelaxed);
}
double PirrowSequencer::isStepOn(int index) const {
    return index >= 0 && index < stepCount ? isStepOn_[static_cast<std::size_t>(index)].load(kPirrowRelaxed) : 0.0;
}
void PirrowSequencer::setIsStepOn(int index, double value) {
    if (index >= 0 && index < stepCount && !std::isnan(value))
        isStepOn_[static_cast<std::size_t>(index)].store(value, kPirrowRelaxed);
}
double PirrowSequencer::stepOffset(int index) const {
    return index >= 0 && index < stepCount ? stepOffset_[static_cast<std::size_t>(index)].load(kPirrowRelaxed) : 0.0;
}
void PirrowSequencer::setStepOffset(int index, double value) {
    if (index >= 0 && index < stepCount && !std::isnan(value))
        stepOffset_[static_cast<std::size_t>(index)].store(std::round(std::clamp(value, -24.0, 24.0)), kPirrowRelaxed);
}
// NaN fails both comparisons and is refused with the rest. The lower bound also keeps the division
// by the rate in process() away from zero.
void PirrowSequencer::setSampleRate(double rate) {
    if (rate >= 1 && rate <= 1e7) sampleRate_.store(rate, kPirrowRelaxed);
}
void PirrowSequencer::setCurrentStepIndex(int index) {
    currentStepIndex_.store(std::clamp(index, 0, stepCount - 1), kPirrowRelaxed);
}
// A negative index would survive the modulo in playArpeggio() and read before the start of the
// list.
void PirrowSequencer::setArpIndex(int index) { arpIndex_.store(std::max(index, 0), kPirrowRelaxed); }

// MARK: Held keys

void PirrowSequencer::addHeldNote(MIDIByte noteNumber) {
    if (noteNumber > kPirrowHighestNote) return;
    // The exchange succeeds only while the stamp is 0, so pressing a held key again keeps its
    // first place. The refused press still uses up a number; such gaps do no harm because only the
    // order of stamps counts.
    std::uint64_t expected = 0;
    pressStamp_[noteNumber].compare_exchange_strong(expected, nextPressStamp_.fetch_add(1, kPirrowRelaxed),
                                                    kPirrowRelaxed);
}

void PirrowSequencer::removeHeldNote(MIDIByte noteNumber) {
    if (noteNumber <= kPirrowHighestNote) pressStamp_[noteNumber].store(0, kPirrowRelaxed);
}

void PirrowSequencer::removeAllHeldNotes() {
    for (auto& stamp : pressStamp_) stamp.store(0, kPirrowRelaxed);
}

// Scans by note number and sorts by stamp as it goes, without allocating. With 64 pressed first
// (stamp 1) and 60 second (stamp 2), the scan meets 60, then 64 moves it one place right, giving
// [64, 60]. Entries from the returned count onwards are left unset.
int PirrowSequencer::collectHeldNotes(std::array<MIDIByte, 128>& held) const noexcept {
    std::array<std::uint64_t, 128> stamps;
    int count = 0;
    for (int note = 0; note <= kPirrowHighestNote; ++note) {
        // The stamp is loaded once so that the value tested and the value sorted by are the same,
        // even if the key is released or pressed during the scan.
        const std::uint64_t stamp = pressStamp_[static_cast<std::size_t>(note)].load(kPirrowRelaxed);
        if (stamp == 0) continue;
        // Insertion by press stamp keeps press order.
        int at = count++;
        while (at > 0 && stamps[static_cast<std::size_t>(at - 1)] > stamp) {
            stamps[static_cast<std::size_t>(at)] = stamps[static_cast<std::size_t>(at - 1)];
            held[static_cast<std::size_t>(at)] = held[static_cast<std::size_t>(at - 1)];
            --at;
        }
        stamps[static_cast<std::size_t>(at)] = stamp;
        held[static_cast<std::size_t>(at)] = static_cast<MIDIByte>(note);
    }
    return count;
}

std::vector<MIDIByte> PirrowSequencer::heldNotes() const {
    std::array<MIDIByte, 128> held;
    const int count = collectHeldNotes(held);
    return {held.begin(), held.begin() + count};
}

bool PirrowSequencer::hasHeldNotes() const noexcept {
    for (const auto& stamp : pressStamp_)
        if (stamp.load(kPirrowRelaxed) != 0) return true;
    return false;
}

std::vector<MIDIByte> PirrowSequencer::sequencerNotes() const {
    std::vector<MIDIByte> notes;
    const int count = sequencerNoteCount_.load(kPirrowRelaxed);
    for (int i = 0; i < count; ++i) notes.push_back(sequencerNotes_[static_cast<std::size_t>(i)].load(kPirrowRelaxed));
    return notes;
}

// MARK: Rendering

double PirrowSequencer::stepLength() const noexcept {
    // The scale runs backwards: 0 gives index 16 (8 bars, 32 beats), 0.5 gives index 8 (a quarter,
    // 1 beat) and 1 gives index 0 (1/64, 0.0625 beats).
    const double index = std::round((1 - division()) * (MusicalDivision::caseCount - 1));
    // The range is tested as a double because casting a huge value to an integer is undefined.
    // Values that round to an index outside the table fall through to half a beat.
    if (index >= 0 && index <= MusicalDivision::caseCount - 1) {
        if (const auto division = MusicalDivision::fromRawValue(static_cast<std::int64_t>(index)))
            return division->stepLength();
    }
    return 0.5;
}

std::vector<MIDIByte> PirrowSequencer::doubledNotes(const std::vector<MIDIByte>& notes) {
    std::vector<MIDIByte> doubled;
    doubled.reserve(notes.size() * 2);
    for (const MIDIByte note : notes) doubled.insert(doubled.end(), {note, note});
    return doubled;
}

int PirrowSequencer::sequencerDestinationIndex(double value) noexcept {
    // NaN fails the comparison and gives 0; 1.9 is cut to 1, and 2.1 gives 0.
    return value >= 0 && value <= 2 ? static_cast<int>(value) : 0;
}

// Clearing the count makes a second call in the same buffer add nothing. One process() call
// therefore yields at most 256 note-offs and then 256 note-ons, which exactly fills the 512 places
// of the event list.
void PirrowSequencer::stopSequencerNotes(SequencerEventList& events) noexcept {
    const int count = sequencerNoteCount_.load(kPirrowRelaxed);
    for (int i = 0; i < count; ++i)
        events.push({false, sequencerNotes_[static_cast<std::size_t>(i)].load(kPirrowRelaxed), 0, 0});
    sequencerNoteCount_.store(0, kPirrowRelaxed);
}

void PirrowSequencer::startNote(int note, SequencerEventList& events) noexcept {
    // Computed notes stay within 0…127, so the event and the list name the same note.
    const auto noteNumber = static_cast<MIDIByte>(std::clamp(note, 0, kPirrowHighestNote));
    const int count = sequencerNoteCount_.load(kPirrowRelaxed);
    if (count >= sequencerNoteCapacity) return;
    // The note is remembered only once its event is accepted; otherwise stopSequencerNotes() would
    // later send a note-off for a note that did not start.
    if (!events.push({true, noteNumber, velocity(), 0})) return;
    sequencerNotes_[static_cast<std::size_t>(count)].store(noteNumber, kPirrowRelaxed);
    sequencerNoteCount_.store(count + 1, kPirrowRelaxed);
}

// Setting the next step to the current beat makes the step test further down in process() succeed
// in the same call, so a running pattern plays its first step at once. The notes still sounding
// are ended here, ahead of the new note-ons.
void PirrowSequencer::restartAt(double beat, SequencerEventList& events) noexcept {
    currentStepIndex_.store(0, kPirrowRelaxed);
    arpIndex_.store(0, kPirrowRelaxed);
    nextStepPosition_.store(beat, kPirrowRelaxed);
    nextGateEndPosition_.store(beat, kPirrowRelaxed);
    previousStepPosition_.store(beat, kPirrowRelaxed);
    previousBeatPosition_.store(beat, kPirrowRelaxed);
    stopSequencerNotes(events);
}

// Rebuilds the whole note list on each call and plays the one note arpIndex points at, so key and
// setting changes take effect at the next step. 128 keys with 4 copies each fill the 512 places of
// arpSorted_; the longest order, upDown2, needs 2 × 512 + 2 × 510 = 2044 of the 2048 in arpList_.
void PirrowSequencer::playArpeggio(const std::array<MIDIByte, 128>& held, int heldCount,
                                   SequencerEventList& events) noexcept {
    const int octaves = pirrowWhole(arpOctave());
    const int interval = pirrowWhole(arpInterval());
    int sortedCount = 0;
    // Keys 60 and 64 with octave 1 and interval 12 give 60, 72, 64, 76, sorted to 60, 64, 72, 76.
    // Octave counts the extra copies, so 0 leaves just the keys.
    for (int h = 0; h < heldCount; ++h)
        for (int i = 0; i <= octaves; ++i)
            arpSorted_[static_cast<std::size_t>(sortedCount++)] = held[static_cast<std::size_t>(h)] + i * interval;
    std::sort(arpSorted_.begin(), arpSorted_.begin() + sortedCount);

    int count = 0;
    auto append = [this, &count](int note) { arpList_[static_cast<std::size_t>(count++)] = note; };
    const auto sorted = [this](int index) { return arpSorted_[static_cast<std::size_t>(index)]; };
    switch (static_cast<PirrowOrder>(pirrowWhole(arpType()))) {
    case PirrowOrder::down:
        for (int i = sortedCount - 1; i >= 0; --i) append(sorted(i));
        break;
    case PirrowOrder::upDown:
        for (int i = 0; i < sortedCount; ++i) append(sorted(i));
        // The way down leaves out both ends, so neither sounds twice at the turn or when the list
        // starts over: 60, 64, 67 becomes 60, 64, 67, 64.
        for (int i = sortedCount - 2; i >= 1; --i) append(sorted(i));
        break;
    case PirrowOrder::upDown2:
        // The same path with each note doubled: 60, 64, 67 becomes 60, 60, 64, 64, 67, 67, 64, 64.
        for (int i = 0; i < sortedCount; ++i) append(sorted(i)), append(sorted(i));
        for (int i = sortedCount - 2; i >= 1; --i) append(sorted(i)), append(sorted(i));
        break;
    case PirrowOrder::random:
        for (int i = 0; i < sortedCount; ++i) append(sorted(i));
        // A Fisher–Yates shuffle, drawn afresh for each step. Since the index then reads from a
        // new order, a note can come again before the others have had their turn.
        for (int i = count - 1; i > 0; --i) {
            // Multiplying the upper 32 random bits by i + 1 and dropping 32 bits gives 0…i without
            // a modulo: for i = 3 and bits 2^31, 2^31 × 4 / 2^32 = 2.
            const auto j = static_cast<int>((pirrowNextRandom(randomState_) >> 32) * static_cast<std::uint64_t>(i + 1) >> 32);
            std::swap(arpList_[static_cast<std::size_t>(i)], arpList_[static_cast<std::size_t>(j)]);
        }
        break;
    default:
        for (int i = 0; i < sortedCount; ++i) append(sorted(i));
        break;
    }
    if (count == 0) return;
    int index = arpIndex();
    // The stored index can lie past the end once keys are released or settings change: index 5
    // with 4 notes plays entry 1, and the next index is then 0.
    startNote(arpList_[static_cast<std::size_t>(index % count)], events);
    if (++index >= count) index = 0;
    arpIndex_.store(index, kPirrowRelaxed);
}

// Plays all held keys together, shifted by the step's offset. Without held keys the step is
// silent.
void PirrowSequencer::playStep(const std::array<MIDIByte, 128>& held, int heldCount,
                               SequencerEventList& events) noexcept {
    const int step = currentStepIndex();
    // Anything below 1 is a rest, so 0.5 counts as off.
    if (isStepOn(step) < 1) return;
    const int offset = pirrowWhole(stepOffset(step));
    for (int h = 0; h < heldCount; ++h) startNote(held[static_cast<std::size_t>(h)] + offset, events);
}

const SequencerEventList& PirrowSequencer::process(int frameCount, double beatPosition,
                                                   bool hostTransportRunning) noexcept {
    events_.clear();
    const double x = beatPosition;
    if (!std::isfinite(x)) return events_;
    // The beat at the end of the buffer: 512 frames at 44100 Hz and 120 BPM add 512 / 44100 × 2,
    // about 0.023 beats.
    const double endBeat = std::max(frameCount, 0) / sampleRate() * (tempo() / 60) + x;

    // This comes before the isRunning test so that notes still end after the sequencer is stopped,
    // and before the step so that note-offs precede note-ons.
    if (nextGateEndPosition() <= endBeat) stopSequencerNotes(events_);

    // Steady play takes a step in the buffer whose end reaches it, which usually moves the next
    // step beyond x. A beat found at or past that step thus tends to mean a forward jump, a fresh
    // start or a stopped sequencer.
    if (nextStepPosition() <= x && previousBeatPosition() <= nextStepPosition()) {
        if (hostTransportRunning) {
            restartAt(x, events_);
            if (platform::isRenderThread()) {
                printRealtime(hostRepositionLine);
            } else {
                consolePrint(hostRepositionLine);
            }
        } else if (didTransportChange()) {
            restartAt(x, events_);
            setDidTransportChange(false);
        }
    } else if (x < previousBeatPosition()) {
        restartAt(x, events_);
    }

    // Leaving here skips the store at the end, so previousBeatPosition_ keeps the beat of the last
    // running buffer or restart, and the tests above compare with that.
    if (isRunning() <= 0) return events_;

    // An if rather than a loop: one buffer plays at most one step, even when it spans several.
    if (endBeat >= nextStepPosition()) {
        std::array<MIDIByte, 128> held;
        const int heldCount = collectHeldNotes(held);
        // Arpeggio mode without keys takes the other branch, which starts nothing, but the
        // positions and the step index below still move on.
        if (isArpModeOn() && heldCount > 0)
            playArpeggio(held, heldCount, events_);
        else
            playStep(held, heldCount, events_);

        const double length = stepLength();
        // The new positions grow from the planned step, not from x, so buffer sizes cause no
        // drift. From position 2 with length 1 and gate 0.99, the next step is at 3 and the gate
        // ends at 2.99.
        const double position = nextStepPosition();
        nextStepPosition_.store(position + length, kPirrowRelaxed);
        nextGateEndPosition_.store(position + length * gate(), kPirrowRelaxed);
        previousStepPosition_.store(position, kPirrowRelaxed);
        int step = currentStepIndex() + 1;
        // With 16 steps, index 16 exceeds 15 and returns to 0. If the count drops to 4 while step
        // 10 plays, the next index 11 exceeds 3 and also becomes 0.
        if (step > pirrowWhole(steps() - 1)) step = 0;
        currentStepIndex_.store(step, kPirrowRelaxed);
    }
    // Stored last because the jump tests above need the beat of the previous buffer.
    previousBeatPosition_.store(x, kPirrowRelaxed);
    return events_;
}

// MARK: Coding

std::string PirrowSequencer::encode() const {
    nlohmann::ordered_json json;
    json["isArpModeOn"] = isArpModeOn();
    json["isSeqModeOn"] = isSeqModeOn();
    json["arpType"] = arpType();
    json["arpOctave"] = arpOctave();
    json["arpInterval"] = arpInterval();
    json["tempo"] = tempo();
    json["isRunning"] = isRunning();
    json["steps"] = steps();
    json["gate"] = gate();
    json["division"] = division();
    json["destination"] = destination();
    json["velocity"] = velocity();
    auto& stepsOn = json["isStepOn"] = nlohmann::ordered_json::array();
    auto& offsets = json["stepOffset"] = nlohmann::ordered_json::array();
    for (int i = 0; i < stepCount; ++i) {
        stepsOn.push_back(isStepOn(i));
        offsets.push_back(stepOffset(i));
    }
    json["currentStepIndex"] = currentStepIndex();
    json["nextStepPosition"] = nextStepPosition();
    json["nextGateEndPosition"] = nextGateEndPosition();
    json["previousStepPosition"] = previousStepPosition();
    json["previousBeatPosition"] = previousBeatPosition();
    json["heldNotes"] = heldNotes();
    json["sequencerNotes"] = sequencerNotes();
    json["resetSequencerIfNotHoldingNotes"] = resetSequencerIfNotHoldingNotes();
    json["arpIndex"] = arpIndex();
    json["arpDirection"] = arpDirection();
    json["didTransportChange"] = didTransportChange();
    return json.dump();
}

std::shared_ptr<PirrowSequencer> PirrowSequencer::decode(std::string_view text) {
    // Parsing with exceptions off returns a discarded value for malformed text, which lets the
    // failure leave as the same platform::Error type as the checks below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw platform::Error("NSCocoaErrorDomain", kPirrowTypeMismatch,
                              {{platform::kLocalizedDescriptionKey, std::string("The data is not a keyed container.")}});
    auto value = [&json](const char* key) -> const nlohmann::json& {
        const auto found = json.find(key);
        if (found == json.end()) pirrowDecodingFailure(kPirrowValueNotFound, key, "is missing.");
        return *found;
    };
    auto boolean = [&](const char* key) {
        const auto& v = value(key);
        if (!v.is_boolean()) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not a Bool.");
        return v.get<bool>();
    };
    auto number = [&](const char* key) {
        const auto& v = value(key);
        if (!v.is_number()) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not a number.");
        return v.get<double>();
    };
    // Checking the range before returning keeps the callers' casts to int and MIDIByte from
    // cutting off bits. A number written as 3.0 counts as floating point and is refused.
    auto integer = [&](const char* key, std::int64_t lower, std::int64_t upper) {
        const auto& v = value(key);
        if (!v.is_number_integer()) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not an integer.");
        const auto result = v.get<std::int64_t>();
        if (result < lower || result > upper) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is out of range.");
        return result;
    };
    // The length must match stepCount exactly, since the loop that fills the steps indexes all 16
    // entries.
    auto numbers = [&](const char* key) {
        const auto& v = value(key);
        if (!v.is_array() || v.size() != stepCount) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not 16 numbers.");
        std::vector<double> result;
        for (const auto& entry : v) {
            if (!entry.is_number()) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not 16 numbers.");
            result.push_back(entry.get<double>());
        }
        return result;
    };
    auto notes = [&](const char* key, std::size_t capacity) {
        const auto& v = value(key);
        if (!v.is_array() || v.size() > capacity) pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not a list of notes.");
        std::vector<MIDIByte> result;
        for (const auto& entry : v) {
            if (!entry.is_number_integer() || entry.get<std::int64_t>() < 0 || entry.get<std::int64_t>() > 255)
                pirrowDecodingFailure(kPirrowTypeMismatch, key, "is not a list of notes.");
            result.push_back(static_cast<MIDIByte>(entry.get<std::int64_t>()));
        }
        return result;
    };

    // Values go into a new object, so a failed check leaves nothing half-filled with the caller.
    auto sequencer = std::make_shared<PirrowSequencer>();
    PirrowSequencer& s = *sequencer;
    s.setIsArpModeOn(boolean("isArpModeOn"));
    s.setIsSeqModeOn(boolean("isSeqModeOn"));
    // Numbers pass through the setters, so an out-of-range one is limited instead of refused: an
    // arpType of 20 becomes 4.
    s.setArpType(number("arpType"));
    s.setArpOctave(number("arpOctave"));
    s.setArpInterval(number("arpInterval"));
    s.setTempo(number("tempo"));
    s.setIsRunning(number("isRunning"));
    s.setSteps(number("steps"));
    s.setGate(number("gate"));
    s.setDivision(number("division"));
    s.setDestination(number("destination"));
    s.setVelocity(static_cast<MIDIByte>(integer("velocity", 0, 255)));
    const auto stepsOn = numbers("isStepOn");
    const auto offsets = numbers("stepOffset");
    for (int i = 0; i < stepCount; ++i) {
        s.setIsStepOn(i, stepsOn[static_cast<std::size_t>(i)]);
        s.setStepOffset(i, offsets[static_cast<std::size_t>(i)]);
    }
    s.setCurrentStepIndex(static_cast<int>(integer("currentStepIndex", 0, stepCount - 1)));
    // The four positions are restored singly because setPositions() would make them all equal.
    s.nextStepPosition_.store(number("nextStepPosition"), kPirrowRelaxed);
    s.nextGateEndPosition_.store(number("nextGateEndPosition"), kPirrowRelaxed);
    s.previousStepPosition_.store(number("previousStepPosition"), kPirrowRelaxed);
    s.previousBeatPosition_.store(number("previousBeatPosition"), kPirrowRelaxed);
    // Adding the keys in listed order hands out rising stamps, which restores the press order.
    // Numbers above 127 are dropped and repeats ignored.
    for (const MIDIByte note : notes("heldNotes", 1024)) s.addHeldNote(note);
    const auto sounding = notes("sequencerNotes", sequencerNoteCapacity);
    // Restoring the sounding notes lets the next stopSequencerNotes() send their note-offs. The
    // capacity check in notes() keeps this loop inside the array.
    for (std::size_t i = 0; i < sounding.size(); ++i)
        s.sequencerNotes_[i].store(std::min<MIDIByte>(sounding[i], kPirrowHighestNote), kPirrowRelaxed);
    s.sequencerNoteCount_.store(static_cast<int>(sounding.size()), kPirrowRelaxed);
    s.setResetSequencerIfNotHoldingNotes(boolean("resetSequencerIfNotHoldingNotes"));
    s.setArpIndex(static_cast<int>(integer("arpIndex", 0, INT32_MAX)));
    s.setArpDirection(static_cast<int>(integer("arpDirection", INT32_MIN, INT32_MAX)));
    s.setDidTransportChange(boolean("didTransportChange"));
    return sequencer;
}
