#pragma once
// The kernel shared by the oscillator banks, on the polyphonic kernel (TWPolyphonicKernel.hpp):
// one note state per MIDI note number (all made with their modules when the member kernel is
// constructed), the sounding notes in a doubly linked list (newest first), eight standard
// parameters smoothed one step per render segment, MIDI note and all-notes-off handling, and a
// stereo mix of the sounding notes halved at the end of each segment.
//
// A note sounds an envelope (sp_adsr) over the member's oscillator at its frequency bent by the
// pitch bend (clamped to 0 … 22050 Hz) and swept by the vibrato, 2^((depth / 12) · sin φ) with φ =
// 2π · rate · t / sampleRate, t counting frames since construction.
//
// Threads: process, handleMIDIEvent and startRamp run on the render thread, which alone touches the
// note table and the playing list. Note requests from other threads (startNote, stopNote,
// requestReset) pass through a lock-free queue that the render thread empties before every segment,
// in call order; a release is never dropped. setParameter, getParameter and setParameterImmediately
// may run on any thread: they reach the render thread only through the smoothers' atomics. init and
// reset run while the unit does not render.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWPolyphonicKernel.hpp"

struct sp_adsr;

class TWBankNoteState;

class TWBankDSPKernel : public TWPolyphonicKernel<TWBankNoteState> {
public:
    using NoteState = TWBankNoteState;
    static constexpr std::size_t kStandardParameterCount = 8;

    enum Address : std::uint64_t {
        attackDuration = 0,
        decayDuration,
        sustainLevel,
        releaseDuration,
        pitchBend,
        vibratoDepth,
        vibratoRate,
        detuningOffset,
    };

    static bool isStandardAddress(std::uint64_t address) noexcept { return address < kStandardParameterCount; }
    /// The kernel's clamp range of a standard address.
    static Range range(std::uint64_t address) noexcept;
    /// The value a standard parameter starts with.
    static float initialValue(std::uint64_t address) noexcept;
    /// (velocity / 127)², in double precision, as a float.
    static float squaredVelocityAmplitude(int velocity) noexcept;

    ~TWBankDSPKernel() override;

    /// The context's rate and channel count; every smoother's target becomes its value.
    void init(int channelCount, double sampleRate) override;

    /// Any thread: the note's noteOn before the next segment; note numbers of 128 and above are
    /// ignored. False when the queue is full (a release is kept all the same).
    bool startNote(int noteNumber, int velocity);
    bool startNote(int noteNumber, int velocity, float frequency);
    bool stopNote(int noteNumber);

    /// Takes the note requests, steps the smoothers, renders the sounding notes, advances the
    /// vibrato time and halves the segment's samples.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// The value of a standard parameter in the segment being rendered.
    float value(Address address) const noexcept { return segmentValueAt(address); }
    /// For frame i of the stretch being rendered: the vibrato factor.
    const float* vibratoFactors() const noexcept { return vibratoFactors_.data(); }
    /// Every vibrato factor of the stretch is exactly 1 (no vibrato depth or rate).
    bool vibratoIsFlat() const noexcept { return vibratoFlat_; }

protected:
    TWBankDSPKernel();

    template <class Note>
    void makeNoteStates() {
        for (std::size_t n = 0; n < kNoteCount; ++n) {
            auto note = std::make_unique<Note>();
            note->kernel = this;
            note->number = n;
            noteStates[n] = std::move(note);
        }
    }

private:
    void computeVibrato(std::uint32_t firstFrame, std::uint32_t count) noexcept;

    std::array<float, kFrameBlock> vibratoFactors_{};
    bool vibratoFlat_ = true;
};

/// A note of a bank: its amplitude envelope over the member's oscillator.
class TWBankNoteState : public TWPolyphonicNote<TWBankNoteState, TWBankDSPKernel> {
public:
    /// Creates the amplitude envelope.
    TWBankNoteState();
    ~TWBankNoteState() override;

    /// Adds frameCount samples into both channels (right may be null); frame i of the segment's
    /// stretch uses the kernel's vibrato factor i.
    virtual void render(int frameCount, float* left, float* right) = 0;

    sp_adsr* amplitudeEnvelope = nullptr;

protected:
    /// The kernel's envelope values into the note's envelope.
    void loadEnvelope() noexcept;
};

/// The note frame of every member: Member gives frequency(), setFrequency(f), beginBlock() (its
/// per-segment module values) and sample() (one oscillator sample, velocity weight included).
template <class Member>
class TWBankNote : public TWBankDSPKernel::NoteState {
public:
    void render(int frameCount, float* left, float* right) final;
};
