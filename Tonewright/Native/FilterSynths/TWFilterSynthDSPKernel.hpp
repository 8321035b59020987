#pragma once
// The kernel shared by the polyphonic filter synths: one note state per MIDI note number (all
// made with their modules when the kernel is constructed), the sounding notes in a doubly linked
// list, 25 standard parameters smoothed one step per render segment, MIDI note and all-notes-off
// handling, and a stereo mix of the sounding notes halved at the end of each segment.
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
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWModuleKernel.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"
#include "Tonewright/Native/DSP/sp_moogladder.h"

struct sp_adsr;
struct sp_moogladder;

template <class Voice>
class TWFilterSynthVoice;

class TWFilterSynthDSPKernel : public TWModuleKernel, public TWOutputBuffered {
public:
    static constexpr int kNoteCount = 128;
    static constexpr std::size_t kStandardParameterCount = 25;
    /// The ceiling of every frequency and cutoff, whatever the sample rate.
    static constexpr float kMaximumFrequency = 22050;
    /// A released note whose amplitude envelope falls below this leaves the list.
    static constexpr double kReleaseEnd = 1e-5;
    /// The longest stretch of a segment that the notes render between two computations of the
    /// shared per-frame LFO values.
    static constexpr std::uint32_t kFrameBlock = 256;

    /// Parameter addresses; 18 belongs to the synth's own oscillator parameter.
    enum Address : std::uint64_t {
        attackDuration = 0, decayDuration, sustainLevel, releaseDuration, pitchBend, vibratoDepth, vibratoRate,
        filterCutoffFrequency, filterResonance, filterAttackDuration, filterDecayDuration, filterSustainLevel,
        filterReleaseDuration, filterEnvelopeStrength, filterKeyTracking, filterVelocity, filterLFODepth,
        filterLFORate, ownParameter, pitchADSRSemitones, pitchAttackDuration, pitchDecayDuration, pitchSustainLevel,
        pitchReleaseDuration, isMonophonic, isLegato,
    };

    struct Range {
        float minimum;
        float maximum;
        /// NaN becomes the minimum.
        float clamp(float value) const noexcept {
            return !(value >= minimum) ? minimum : (value > maximum ? maximum : value);
        }
    };
    /// Addresses 0 … 17 and 19 … 25.
    static bool isStandardAddress(std::uint64_t address) noexcept;
    /// The kernel's clamp range of a standard address.
    static Range range(std::uint64_t address) noexcept;
    /// The value a standard parameter's smoother is constructed with.
    static float initialValue(std::uint64_t address) noexcept;
    /// 440 · 2^((note − 69) / 12), in double precision, as a float.
    static float equalTemperedFrequency(std::uint8_t noteNumber) noexcept;
    /// 0 … kMaximumFrequency; NaN becomes 0.
    static float clampFrequency(float frequency) noexcept {
        return !(frequency >= 0) ? 0 : (frequency > kMaximumFrequency ? kMaximumFrequency : frequency);
    }

    /// A synth's own smoothed parameter: its address, kernel clamp range, smoother and the value
    /// rendered by the last segment.
    class OwnParameter {
    public:
        OwnParameter(std::uint64_t parameterAddress, Range clampRange, float initial) noexcept
            : address(parameterAddress), range(clampRange), ramper(initial), value_(initial) {}

        float current() const noexcept { return value_.load(std::memory_order_relaxed); }

        const std::uint64_t address;
        const Range range;
        ParameterRamper ramper;

    private:
        friend class TWFilterSynthDSPKernel;
        std::atomic<float> value_;
    };

    class NoteState {
    public:
        enum Stage : std::int32_t { stageOff = 0, stageOn = 1, stageRelease = 2 };

        /// Creates the amplitude envelope, ladder filter, filter envelope and pitch envelope.
        NoteState();
        virtual ~NoteState();
        NoteState(const NoteState&) = delete;
        NoteState& operator=(const NoteState&) = delete;

        /// Makes the memory the note's modules allocate at their first init, so that prepare()
        /// allocates nothing on the render thread. Called by the kernel's init, off the render
        /// thread; a note that is playing keeps its state.
        virtual void allocateModules() {}
        /// Initialises the note's modules when it starts from off.
        virtual void prepare() = 0;
        /// Off, with no amplitude or filter envelope value, holding no table; the gate is kept.
        virtual void clear();
        /// Velocity > 0 starts (or retriggers) the note, 0 releases a note that is on.
        virtual void noteOn(int noteNumber, int velocity, float frequency);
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

        NoteState* next = nullptr;
        NoteState* previous = nullptr;
        TWFilterSynthDSPKernel* kernel = nullptr;
        /// Its place in the note table, the note number it plays.
        std::size_t number = 0;
        std::int32_t stage = stageOff;
        float gate = 0;
        float amplitude = 0;
        float filterEnvelopeValue = 0;
        sp_adsr* amplitudeEnvelope = nullptr;
        sp_moogladder* ladderFilter = nullptr;
        sp_adsr* filterEnvelope = nullptr;
        sp_adsr* pitchEnvelope = nullptr;

    protected:
        /// A released note whose amplitude is below the release end is cleared and unlinked.
        void finishSegment() noexcept;
    };

    ~TWFilterSynthDSPKernel() override;

    /// Clamps and stores the value as its smoother's target; other addresses are ignored.
    virtual void setParameter(std::uint64_t address, float value);
    /// The smoother's target; 0 for other addresses.
    virtual float getParameter(std::uint64_t address) const;
    /// Clamps, then ramps the smoother over `duration` segments; other addresses are ignored.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Clamps, stores the value and sets its smoother there at once: heard from the next segment.
    virtual void setParameterImmediately(std::uint64_t address, float value);
    /// The value rendered by the last segment (the initial value before any).
    virtual float parameterValue(std::uint64_t address) const;

    /// Note on (0x90), note off (0x80) and all notes off (controller 123); others are ignored.
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;
    /// The context's rate and channel count; every smoother's target becomes its value.
    void init(int channelCount, double sampleRate) override;
    /// Every note off, the list emptied, set up, and the smoothers' change counters reset.
    virtual void reset();

    /// Any thread: the note's noteOn(note, velocity, frequency) before the next segment. Note
    /// numbers of 128 and above are ignored (true); false when the queue is full (a release is
    /// kept all the same).
    bool requestNote(std::uint8_t noteNumber, std::uint8_t velocity, float frequency) noexcept;
    /// Any thread: every note off, without a release tail, before the next segment, in call
    /// order with the note requests (as controller 123 does on the render thread). A full queue
    /// keeps it all the same: always true.
    bool requestAllNotesOff() noexcept;
    /// Any thread: set up at once, every note off before the next segment (requestAllNotesOff);
    /// the smoothers are left to the render thread.
    bool requestReset() noexcept;
    std::uint64_t droppedNoteRequestCount() const noexcept { return noteRequests_.droppedCount(); }

    bool resetted() const noexcept { return resetted_.load(std::memory_order_relaxed); }
    std::int32_t playingNotesCount() const noexcept { return playingNotesCount_.load(std::memory_order_relaxed); }
    /// Frames rendered since construction: the LFOs' time.
    std::uint64_t currentRunningIndex() const noexcept { return currentRunningIndex_; }
    /// Render thread (or while not rendering).
    NoteState* noteState(int noteNumber) const noexcept { return noteStates[static_cast<std::size_t>(noteNumber)].get(); }
    NoteState* playingNotes() const noexcept { return playingNotes_; }

    /// Each note computes the vibrato and filter LFO itself, frame by frame (the reference the
    /// shared per-frame values reproduce bit for bit). Set while the kernel does not render.
    void setLFOsPerNote(bool perNote) noexcept { lfosPerNote_ = perNote; }
    bool lfosPerNote() const noexcept { return lfosPerNote_; }

    /// Steps the synth's own smoothers and renders the common segment.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// Whether some note sounded in a segment since the last call; clears the record. Render
    /// thread.
    bool takeSounded() noexcept {
        const bool sounded = sounded_;
        sounded_ = false;
        return sounded;
    }

    /// The module context (made by the first init; null before).
    sp_data* moduleContext() const noexcept { return sp; }

protected:
    TWFilterSynthDSPKernel();

    /// The synth's own parameters, answered at their addresses before the standard ones; their
    /// smoothers are stepped after the standard ones in every segment, made current by init and
    /// their change counters reset by reset. Set once in the synth's constructor.
    void setOwnParameters(OwnParameter* parameters, std::size_t count) noexcept {
        ownParameters_ = parameters;
        ownParameterCount_ = count;
    }

    /// The common segment: takes the note requests, steps the standard smoothers, renders the
    /// sounding notes, advances the LFO time and halves the segment's samples. With no note
    /// sounding it leaves the samples as they are.
    void renderSegment(std::uint32_t frameCount, std::uint32_t bufferOffset) noexcept;

    /// The value of a standard parameter in the segment being rendered.
    float value(Address address) const noexcept { return segmentValues_[slot(address)]; }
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
    /// The note numbered `note` reads none of the wave tables it took any more (it was cleared).
    virtual void releaseTables(std::size_t /*note*/) noexcept {}

    void resetStandardRampers() noexcept;
    void unlink(NoteState* note) noexcept;
    void link(NoteState* note) noexcept;

    std::array<std::unique_ptr<NoteState>, kNoteCount> noteStates;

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

    OwnParameter* findOwnParameter(std::uint64_t address) const noexcept;

    static std::size_t slot(std::uint64_t address) noexcept { return address < ownParameter ? address : address - 1; }
    ParameterRamper& ramper(std::uint64_t address) noexcept { return *rampers_[slot(address)]; }
    const ParameterRamper& ramper(std::uint64_t address) const noexcept { return *rampers_[slot(address)]; }
    void allNotesOff() noexcept;
    /// The shared LFO values of frames firstFrame … firstFrame + count − 1 of the segment.
    void computeFrameLFOs(std::uint32_t firstFrame, std::uint32_t count) noexcept;

    std::array<std::atomic<float>, kStandardParameterCount> parameterValues_;
    std::array<float, kStandardParameterCount> segmentValues_{};
    std::uint64_t currentRunningIndex_ = 0;
    NoteState* playingNotes_ = nullptr;
    std::atomic<std::int32_t> playingNotesCount_{0};
    std::atomic<bool> resetted_{false};
    bool lfosPerNote_ = false;
    bool sounded_ = false;
    std::array<float, kFrameBlock> vibratoFactors_{};
    bool vibratoFlat_ = true;
    std::array<float, kFrameBlock> lfoCutoffs_{};
    bool lfoCutoffsFlat_ = true;
    std::array<std::unique_ptr<ParameterRamper>, kStandardParameterCount> rampers_;
    TWNoteRequestQueue noteRequests_;
    OwnParameter* ownParameters_ = nullptr;
    std::size_t ownParameterCount_ = 0;
};
