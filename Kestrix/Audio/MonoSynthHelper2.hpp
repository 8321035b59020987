#pragma once
// Mono and legato play of a polyphonic oscillator synth: the stack of held keys, one sounding
// note, the fall-back to the lowest held key on release, and in legato mode pitch-bend moves
// between notes, optionally gliding in ticks of 0.01 s.
//
// Threads: noteOn, noteOff and the setters are called from the MIDI thread, the main thread and
// the clock's render thread, also at the same time, and allocate, lock and throw nothing. Every
// field is an atomic: the held keys are a 256-bit set of four words, kept sorted and unique by
// construction. A glide is published as one packed word and announced with a signal (a raise,
// render-safe); on the main queue the signal starts a repeating 0.01 s timer that reads the word
// and steps the bend, so a glide started on any thread moves on the main queue (after
// followHostTime, on the owner's render thread instead). The timer stops once no glide runs:
// nothing ticks between glides.
//
// The node passed to noteOn and noteOff must outlive the helper (the generator bank owns both);
// the destructor waits for a glide tick under way on another thread, so none touches the node
// after it. Notes play at tw::midiNoteToFrequency(note, referenceFrequency) on channel 0; bends
// are set only on TWPWMOscillatorFilterSynth and TWMorphingOscillatorFilterSynth.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TWPolyphonicNode;

namespace platform {
class RealtimeSignal;
} // namespace platform

class MonoSynthHelper2 {
public:
    /// Seconds between glide ticks. An interval glide moves ±0.12 / glideTime semitones a tick
    /// (an octave in glideTime); a glide from the base covers its interval in glideTime.
    static constexpr double tickInterval = 0.01;
    /// Glide times at or below this bend at once.
    static constexpr double immediateGlideTime = 0.02;
    /// Glide times are held at or below this (seconds).
    static constexpr double maximumGlideTime = 3600;

    /// Glide ticks run on the main queue, made from any thread.
    MonoSynthHelper2();
    ~MonoSynthHelper2();
    MonoSynthHelper2(const MonoSynthHelper2&) = delete;
    MonoSynthHelper2& operator=(const MonoSynthHelper2&) = delete;

    void noteOn(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node, double referenceFrequency);
    void noteOff(std::uint8_t note, TWPolyphonicNode& node, double referenceFrequency);
    /// On adds the note when absent; off removes it.
    void updateHeldNotes(std::uint8_t note, bool isOn);
    /// Empties the held keys (panic and silence); the sounding note is left to the caller.
    void clearHeldNotes();

    /// The steps of noteOn and noteOff.
    void startLegatoNote(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node, double referenceFrequency);
    void retriggerNote(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node, double referenceFrequency);
    void glide(std::uint8_t from, std::uint8_t to, TWPolyphonicNode& node);
    /// From the base note's bend to `to` in glideTime whatever the interval; a target of 0 sets
    /// the bend at once.
    void glideFromBase(std::uint8_t to, TWPolyphonicNode& node);
    /// One tick of the running glide, as the timer runs it: moves the bend one step and ends the
    /// glide on its target. Nothing while no glide runs.
    void glideTick();
    /// From now on the timer's ticks do nothing: the owner calls glideTick every tickInterval of
    /// the host's render time.
    void followHostTime();

    std::optional<std::uint8_t> baseNote() const;
    std::optional<std::uint8_t> currentNote() const;
    /// The held keys, ascending (allocates: not on the render thread).
    std::vector<std::uint8_t> heldNotes() const;
    int heldNoteCount() const;
    std::optional<std::uint8_t> lowestHeldNote() const;
    std::uint8_t lastPlayedVelocity() const { return lastPlayedVelocity_.load(std::memory_order_relaxed); }
    /// True while a glide moves the bend.
    bool isGliding() const;
    /// True while the main queue's glide timer runs (it runs only while a glide does).
    bool isTicking() const;

    /// The node's bend without glide (semitones); NaN and infinities are refused.
    double basePitchBend() const;
    void setBasePitchBend(double semitones);
    bool isLegato() const { return isLegato_.load(std::memory_order_relaxed); }
    void setIsLegato(bool on) { isLegato_.store(on, std::memory_order_relaxed); }
    /// Seconds; negative counts as 0, NaN is refused, values above maximumGlideTime are held there.
    /// A glide takes the time in force when it starts.
    double glideTime() const { return glideTime_.load(std::memory_order_relaxed); }
    void setGlideTime(double seconds);

private:
    struct GlideState;

    void setBend(TWPolyphonicNode& node, double semitones) const;
    void startGlide(TWPolyphonicNode& node, int fromOffset, int target, bool fromBase, double time);
    void stopGlide();
    double frequencyOf(std::uint8_t note, double referenceFrequency);

    static constexpr int noNote = -1;

    std::atomic<int> baseNote_{noNote};
    std::atomic<int> currentNote_{noNote};
    std::atomic<std::uint64_t> held_[4] = {};
    std::atomic<bool> isLegato_{false};
    std::atomic<double> glideTime_{0};
    std::atomic<std::uint8_t> lastPlayedVelocity_{127};
    /// The last usable reference frequency, used in place of one that is not finite and positive.
    std::atomic<double> referenceFrequency_{440};
    /// The glide and the base bend, shared with the timer's block, which holds them weakly.
    std::shared_ptr<GlideState> glide_;
    std::shared_ptr<void> glideStarts_; // the subscription to the glide state's start signal
};
