#pragma once
// The kernel shared by the polyphonic filter synths, on the polyphonic kernel
// (TWPolyphonicKernel.hpp): one note state per MIDI note number (all made with their modules when
// the kernel is constructed), the sounding notes in a doubly linked list, 25 standard parameters
// smoothed one step per render segment, MIDI note and all-notes-off handling, and a stereo mix of
// the sounding notes halved at the end of each segment.
//
// A synth derives a kernel that fills the note table with its own note states and adds its
// oscillator's parameter at address 18.
//
// Threads: process, handleMIDIEvent and startRamp run on the render thread, which alone touches
// the note table and the playing list. Note requests from other threads (requestNote) pass
// through a lock-free queue that the render thread empties before every segment, in call order.
// setParameter, getParameter and setParameterImmediately may run on any thread: they reach the
// render thread only through the smoothers' atomics and whole 32-bit values. init and reset run
// while the unit does not render.

#include <array>
#include <cstddef>
#include <cstdint>

#include "Tonewright/Native/Base/TWPolyphonicKernel.hpp"
#include "Tonewright/Native/DSP/sp_moogladder.h"

struct sp_adsr;
struct sp_moogladder;

template <class Voice>
class TWFilterSynthVoice;
class TWFilterSynthNoteState;

class TWFilterSynthDSPKernel : public TWPolyphonicKernel<TWFilterSynthNoteState> {
public:
    using NoteState = TWFilterSynthNoteState;
    static constexpr std::size_t kStandardParameterCount = 25;

    /// Parameter addresses; 18 belongs to the synth's own oscillator parameter.
    enum Address : std::uint64_t {
        attackDuration = 0, decayDuration, sustainLevel, releaseDuration, pitchBend, vibratoDepth, vibratoRate,
        filterCutoffFrequency, filterResonance, filterAttackDuration, filterDecayDuration, filterSustainLevel,
        filterReleaseDuration, filterEnvelopeStrength, filterKeyTracking, filterVelocity, filterLFODepth,
        filterLFORate, ownParameter, pitchADSRSemitones, pitchAttackDuration, pitchDecayDuration, pitchSustainLevel,
        pitchReleaseDuration, isMonophonic, isLegato,
    };

    /// Addresses 0 … 17 and 19 … 25.
    static bool isStandardAddress(std::uint64_t address) noexcept;
    /// A standard address's slot: 0 … 17, then 19 … 25 as 18 … 24.
    static constexpr std::size_t slotOf(std::uint64_t address) noexcept { return standardSlot(address, ownParameter); }
    /// The kernel's clamp range of a standard address.
    static Range range(std::uint64_t address) noexcept;
    /// The value a standard parameter's smoother is constructed with.
    static float initialValue(std::uint64_t address) noexcept;
    /// 0 … kMaximumFrequency; NaN becomes 0.
    static float clampFrequency(float frequency) noexcept {
        return !(frequency >= 0) ? 0 : (frequency > kMaximumFrequency ? kMaximumFrequency : frequency);
    }

    ~TWFilterSynthDSPKernel() override;

    /// The context's rate and channel count; every smoother's target becomes its value (the
    /// values rendered stay until the next segment); every note's modules made.
    void init(int channelCount, double sampleRate) override;

    /// Any thread: the note's noteOn(note, velocity, frequency) before the next segment. Note
    /// numbers of 128 and above are ignored (true); false when the queue is full (a release is
    /// kept all the same).
    bool requestNote(std::uint8_t noteNumber, std::uint8_t velocity, float frequency) noexcept;

    /// Each note computes the vibrato and filter LFO itself, frame by frame (the reference the
    /// shared per-frame values reproduce bit for bit). Set while the kernel does not render.
    void setLFOsPerNote(bool perNote) noexcept { lfosPerNote_ = perNote; }
    bool lfosPerNote() const noexcept { return lfosPerNote_; }

    /// Renders the common segment.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// Whether some note sounded in a segment since the last call; clears the record. Render
    /// thread.
    bool takeSounded() noexcept {
        const bool sounded = sounded_;
        sounded_ = false;
        return sounded;
    }

protected:
    TWFilterSynthDSPKernel();

    /// The common segment: takes the note requests, steps the standard and own smoothers,
    /// renders the sounding notes, advances the LFO time and halves the segment's samples. With
    /// no note sounding it leaves the samples as they are.
    void renderSegment(std::uint32_t frameCount, std::uint32_t bufferOffset) noexcept;

    /// The value of a standard parameter in the segment being rendered.
    float value(Address address) const noexcept { return segmentValueAt(slotOf(address)); }
    float sampleRateValue() const noexcept { return sampleRate; }
    /// sin(2π · rate · t / sampleRate) at frame i of the segment, t counting frames since
    /// construction; the argument is reduced to one turn in double precision.
    float lfoSine(float rate, std::uint32_t frame) const noexcept;
    /// For frame i of the stretch being rendered: 2^((vibratoDepth / 12) · vibrato sine), the
    /// factor on a note's bent frequency.
    const float* frameVibratoFactors() const noexcept { return vibratoFactors_.data(); }
    /// Every vibrato factor of the stretch is exactly 1 (no vibrato depth or rate).
    bool frameVibratoIsFlat() const noexcept { return vibratoFlat_; }
    /// For frame i of the stretch being rendered: filterCutoffFrequency · 2^(filterLFODepth ·
    /// filter LFO sine), clamped to 0 … kMaximumFrequency.
    const float* frameLFOCutoffs() const noexcept { return lfoCutoffs_.data(); }
    /// Every LFO-moved cutoff of the stretch is the first (no filter LFO depth or rate).
    bool frameLFOCutoffsAreFlat() const noexcept { return lfoCutoffsFlat_; }

    /// Renders one stretch of the playing notes, each note's renderFrames in list order. A synth
    /// may render notes together so long as every sample sums the notes in list order.
    virtual void renderNotes(int frameCount, float* left, float* right) noexcept;

    /// The most notes whose ladder filters run side by side.
    static constexpr int kLadderLanes = 32;
    /// A group's notes are filled up to a multiple of this many lanes with silent filters.
    static constexpr int kLadderLaneStep = 8;
    /// The stretch buffers of the notes whose ladder filters run side by side, one row per note;
    /// the filter writes its output over its input.
    struct GroupBuffers {
        std::array<std::array<float, kFrameBlock>, kLadderLanes> signal;
        std::array<std::array<float, kFrameBlock>, kLadderLanes> cutoffs;
        std::array<std::array<float, kFrameBlock>, kLadderLanes> amplitudes;
    };
    GroupBuffers groupBuffers{};
    /// The filters that fill a group's last lanes: silent, their input 0.
    std::array<sp_moogladder, kLadderLaneStep - 1> fillFilters{};

private:
    template <class Voice>
    friend class TWFilterSynthVoice;

    /// The shared LFO values of frames firstFrame … firstFrame + count − 1 of the segment.
    void computeFrameLFOs(std::uint32_t firstFrame, std::uint32_t count) noexcept;

    bool lfosPerNote_ = false;
    bool sounded_ = false;
    std::array<float, kFrameBlock> vibratoFactors_{};
    bool vibratoFlat_ = true;
    std::array<float, kFrameBlock> lfoCutoffs_{};
    bool lfoCutoffsFlat_ = true;
};

/// A note of a filter synth: amplitude envelope, ladder filter, filter envelope and pitch
/// envelope over the synth's oscillator.
class TWFilterSynthNoteState : public TWPolyphonicNote<TWFilterSynthNoteState, TWFilterSynthDSPKernel> {
public:
    /// Creates the amplitude envelope, ladder filter, filter envelope and pitch envelope.
    TWFilterSynthNoteState();
    ~TWFilterSynthNoteState() override;

    /// Makes the memory the note's modules allocate at their first init, so that prepare()
    /// allocates nothing on the render thread. Called by the kernel's init, off the render
    /// thread; a note that is playing keeps its state.
    virtual void allocateModules() {}
    /// Off, with no amplitude or filter envelope value, holding no table; the gate is kept.
    void clear() override;
    /// Adds frameCount samples into both channels (right may be null) and leaves the list
    /// once its release has faded, computing the vibrato and filter LFO itself every frame.
    virtual void render(int frameCount, float* left, float* right) = 0;

    /// The same segment rendered with the kernel's shared per-frame LFO values, in three
    /// steps: beginSegment once, renderFrames for each consecutive stretch (at most
    /// kFrameBlock frames, the kernel's values computed for it), endSegment once, which
    /// may leave the list.
    virtual void beginSegment() = 0;
    virtual void renderFrames(int frameCount, float* left, float* right) = 0;
    virtual void endSegment() = 0;

    float filterEnvelopeValue = 0;
    sp_adsr* amplitudeEnvelope = nullptr;
    sp_moogladder* ladderFilter = nullptr;
    sp_adsr* filterEnvelope = nullptr;
    sp_adsr* pitchEnvelope = nullptr;
};
