#pragma once
// The instrument's arpeggiator and 16-step sequencer: held keys and settings in, timed note-on
// and note-off events out, once per render buffer on the transport's beat timeline (a beat is a
// quarter note).
//
// Threads: `process` runs on the render thread and allocates, locks and throws nothing. Every
// field is an atomic, so the note path (addHeldNote, removeHeldNote, setVelocity) and the
// parameter observer (the setters) write while it renders without a lock it could wait on. Held
// keys are one press stamp per note number: the render thread reads them in press order. The
// events of a buffer go into a fixed-capacity list the sequencer owns, valid until the next
// `process`: plain values rather than TWMIDIEvent, whose bytes live on the heap.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

/// One note event of a buffer: channel 0, applying at the start of the buffer.
struct SequencerNoteEvent {
    bool isNoteOn = false;
    MIDIByte noteNumber = 0;
    MIDIByte velocity = 0;
    MIDIByte channel = 0;

    /// The event as a MIDI message (allocates: not on the render thread).
    TWMIDIEvent midiEvent() const;
    friend bool operator==(const SequencerNoteEvent&, const SequencerNoteEvent&) = default;
};

/// A fixed-capacity list of note events; pushing past the capacity is refused.
class SequencerEventList {
public:
    static constexpr int capacity = 512;

    int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const SequencerNoteEvent& operator[](int index) const { return events_[static_cast<std::size_t>(index)]; }
    const SequencerNoteEvent* begin() const { return events_.data(); }
    const SequencerNoteEvent* end() const { return events_.data() + size_; }
    void clear() { size_ = 0; }
    bool push(const SequencerNoteEvent& event) {
        if (size_ >= capacity) return false;
        events_[static_cast<std::size_t>(size_++)] = event;
        return true;
    }

private:
    std::array<SequencerNoteEvent, capacity> events_{};
    int size_ = 0;
};

class PirrowSequencer {
public:
    static constexpr int stepCount = 16;
    /// Sounding sequencer notes tracked at once; a note-on past it is not played.
    static constexpr int sequencerNoteCapacity = 256;

    /// The defaults; the sample rate is TWSettings' at construction.
    PirrowSequencer();
    PirrowSequencer(const PirrowSequencer&) = delete;
    PirrowSequencer& operator=(const PirrowSequencer&) = delete;

    /// The events of the buffer starting at `beatPosition`: note-offs first, then at most one
    /// step's note-ons. A beat that is not a finite number gives no events and changes nothing;
    /// a negative frame count counts as 0. Render thread.
    ///
    /// `hostTransportRunning`: a host drives the sequencer (the plug-in) and its transport moves.
    /// Then a beat that has reached the next step from behind it restarts the pattern at that
    /// beat, ends the sounding notes and prints a line, whether or not the transport changed;
    /// otherwise that restart waits for a transport change.
    const SequencerEventList& process(int frameCount, double beatPosition, bool hostTransportRunning = false) noexcept;
    /// The length of one step in beats.
    double stepLength() const noexcept;
    /// Appends a note-off (velocity 0, channel 0) for every sounding sequencer note, in start
    /// order, and forgets them.
    void stopSequencerNotes(SequencerEventList& events) noexcept;
    /// [a, b] gives [a, a, b, b].
    static std::vector<MIDIByte> doubledNotes(const std::vector<MIDIByte>& notes);
    /// 0 both layers, 1 layer 1, 2 layer 2: the integer part of a value in 0…2, else 0.
    static int sequencerDestinationIndex(double value) noexcept;

    /// The 25 fields as a JSON object, keys in field order.
    std::string encode() const;
    /// Throws platform::Error (NSCocoaErrorDomain; 4865 for a missing key, 4864 for a mistyped,
    /// out-of-range or unreadable value) naming the key.
    static std::shared_ptr<PirrowSequencer> decode(std::string_view json);

    // Settings. Setters refuse a value that is not a number (the previous one stays) and limit the
    // others to the field's range.
    bool isArpModeOn() const { return isArpModeOn_.load(std::memory_order_relaxed); }
    void setIsArpModeOn(bool on) { isArpModeOn_.store(on, std::memory_order_relaxed); }
    bool isSeqModeOn() const { return isSeqModeOn_.load(std::memory_order_relaxed); }
    void setIsSeqModeOn(bool on) { isSeqModeOn_.store(on, std::memory_order_relaxed); }
    /// 0…4; the order is its integer part.
    double arpType() const { return arpType_.load(std::memory_order_relaxed); }
    void setArpType(double value);
    /// 0…3.
    double arpOctave() const { return arpOctave_.load(std::memory_order_relaxed); }
    void setArpOctave(double value);
    /// 0…12 semitones.
    double arpInterval() const { return arpInterval_.load(std::memory_order_relaxed); }
    void setArpInterval(double value);
    /// 0…999 BPM (infinity refused too).
    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    void setTempo(double bpm);
    double isRunning() const { return isRunning_.load(std::memory_order_relaxed); }
    void setIsRunning(double value);
    /// Whole numbers 1…16.
    double steps() const { return steps_.load(std::memory_order_relaxed); }
    void setSteps(double value);
    /// 0…1.
    double gate() const { return gate_.load(std::memory_order_relaxed); }
    void setGate(double value);
    /// Any finite value; stepLength() maps it.
    double division() const { return division_.load(std::memory_order_relaxed); }
    void setDivision(double value);
    double destination() const { return destination_.load(std::memory_order_relaxed); }
    void setDestination(double value);
    MIDIByte velocity() const { return velocity_.load(std::memory_order_relaxed); }
    /// Limited to 127.
    void setVelocity(MIDIByte value);
    /// Index 0…15 (others read 0 and are ignored when set).
    double isStepOn(int index) const;
    void setIsStepOn(int index, double value);
    /// Whole semitones −24…24.
    double stepOffset(int index) const;
    void setStepOffset(int index, double value);
    bool resetSequencerIfNotHoldingNotes() const { return resetIfNotHolding_.load(std::memory_order_relaxed); }
    void setResetSequencerIfNotHoldingNotes(bool on) { resetIfNotHolding_.store(on, std::memory_order_relaxed); }
    int arpDirection() const { return arpDirection_.load(std::memory_order_relaxed); }
    void setArpDirection(int value) { arpDirection_.store(value, std::memory_order_relaxed); }
    bool didTransportChange() const { return didTransportChange_.load(std::memory_order_relaxed); }
    void setDidTransportChange(bool changed) { didTransportChange_.store(changed, std::memory_order_relaxed); }
    /// The rate `process` converts frames with; rates outside 1 Hz … 10 MHz are refused.
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    void setSampleRate(double rate);

    // Held keys, in press order; a key pressed while held keeps its first place.
    void addHeldNote(MIDIByte noteNumber);
    void removeHeldNote(MIDIByte noteNumber);
    void removeAllHeldNotes();
    std::vector<MIDIByte> heldNotes() const;
    /// Render thread too.
    bool hasHeldNotes() const noexcept;

    // Pattern state (written by `process`; the render block rewinds the two indexes).
    int currentStepIndex() const { return currentStepIndex_.load(std::memory_order_relaxed); }
    void setCurrentStepIndex(int index);
    int arpIndex() const { return arpIndex_.load(std::memory_order_relaxed); }
    void setArpIndex(int index);
    double nextStepPosition() const { return nextStepPosition_.load(std::memory_order_relaxed); }
    double nextGateEndPosition() const { return nextGateEndPosition_.load(std::memory_order_relaxed); }
    double previousStepPosition() const { return previousStepPosition_.load(std::memory_order_relaxed); }
    double previousBeatPosition() const { return previousBeatPosition_.load(std::memory_order_relaxed); }
    /// The plug-in's transport reset: the next-step, gate-end, previous-step and previous-beat
    /// positions all become `beat`; a beat that is not finite changes nothing. Render thread too.
    void setPositions(double beat) noexcept {
        if (!std::isfinite(beat)) return;
        nextStepPosition_.store(beat, std::memory_order_relaxed);
        nextGateEndPosition_.store(beat, std::memory_order_relaxed);
        previousStepPosition_.store(beat, std::memory_order_relaxed);
        previousBeatPosition_.store(beat, std::memory_order_relaxed);
    }
    /// Single positions; a value that is not finite changes nothing. Render thread too.
    void setNextStepPosition(double beat) noexcept { storeFinite(nextStepPosition_, beat); }
    void setNextGateEndPosition(double beat) noexcept { storeFinite(nextGateEndPosition_, beat); }
    void setPreviousStepPosition(double beat) noexcept { storeFinite(previousStepPosition_, beat); }
    void setPreviousBeatPosition(double beat) noexcept { storeFinite(previousBeatPosition_, beat); }
    std::vector<MIDIByte> sequencerNotes() const;
    /// The line `process` prints when a running transport restarts the pattern.
    static constexpr std::string_view hostRepositionLine = "**!!!! *!!! **!!! beatPosition >= nextStepPosition";

private:
    static void storeFinite(std::atomic<double>& field, double value) noexcept {
        if (std::isfinite(value)) field.store(value, std::memory_order_relaxed);
    }
    void restartAt(double beat, SequencerEventList& events) noexcept;
    void playArpeggio(const std::array<MIDIByte, 128>& held, int heldCount, SequencerEventList& events) noexcept;
    void playStep(const std::array<MIDIByte, 128>& held, int heldCount, SequencerEventList& events) noexcept;
    void startNote(int note, SequencerEventList& events) noexcept;
    int collectHeldNotes(std::array<MIDIByte, 128>& held) const noexcept;

    std::atomic<bool> isArpModeOn_{true};
    std::atomic<bool> isSeqModeOn_{false};
    std::atomic<double> arpType_{0};
    std::atomic<double> arpOctave_{1};
    std::atomic<double> arpInterval_{12};
    std::atomic<double> tempo_{120};
    std::atomic<double> isRunning_{0};
    std::atomic<double> steps_{16};
    std::atomic<double> gate_{0.99};
    std::atomic<double> division_{0.5};
    std::atomic<double> destination_{0};
    std::atomic<MIDIByte> velocity_{90};
    std::array<std::atomic<double>, stepCount> isStepOn_;
    std::array<std::atomic<double>, stepCount> stepOffset_;
    std::atomic<int> currentStepIndex_{0};
    std::atomic<double> nextStepPosition_{0};
    std::atomic<double> nextGateEndPosition_{0};
    std::atomic<double> previousStepPosition_{0};
    std::atomic<double> previousBeatPosition_{0};
    // Press stamp per note number, 0 when not held.
    std::array<std::atomic<std::uint64_t>, 128> pressStamp_;
    std::atomic<std::uint64_t> nextPressStamp_{1};
    std::array<std::atomic<MIDIByte>, sequencerNoteCapacity> sequencerNotes_;
    std::atomic<int> sequencerNoteCount_{0};
    std::atomic<bool> resetIfNotHolding_{true};
    std::atomic<int> arpIndex_{0};
    std::atomic<int> arpDirection_{1};
    std::atomic<bool> didTransportChange_{true};
    std::atomic<double> sampleRate_{44100};

    // Render-thread scratch.
    SequencerEventList events_;
    std::array<int, 4 * 4 * 128> arpList_{};
    std::array<int, 4 * 128> arpSorted_{};
    std::uint64_t randomState_;
};
