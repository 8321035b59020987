#pragma once
// The kernel shared by the oscillator banks: one note state per MIDI note number (all made with
// their modules when the member kernel is constructed), the sounding notes in a doubly linked list
// (newest first), eight standard parameters smoothed one step per render segment, MIDI note and
// all-notes-off handling, and a stereo mix of the sounding notes halved at the end of each segment.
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
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWModuleKernel.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"

struct sp_adsr;

class TWBankDSPKernel : public TWModuleKernel, public TWOutputBuffered {
public:
    static constexpr int kNoteCount = 128;
    static constexpr std::size_t kStandardParameterCount = 8;
    static constexpr float kMaximumFrequency = 22050;
    /// A released note whose amplitude envelope ends a segment below this leaves the list.
    static constexpr double kReleaseEnd = 1e-5;
    /// The longest stretch the notes render between two computations of the vibrato factors.
    static constexpr std::uint32_t kFrameBlock = 256;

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

    struct Range {
        float minimum;
        float maximum;
        /// NaN becomes the minimum.
        float clamp(float value) const noexcept {
            return !(value >= minimum) ? minimum : (value > maximum ? maximum : value);
        }
    };
    static bool isStandardAddress(std::uint64_t address) noexcept { return address < kStandardParameterCount; }
    /// The kernel's clamp range of a standard address.
    static Range range(std::uint64_t address) noexcept;
    /// The value a standard parameter starts with.
    static float initialValue(std::uint64_t address) noexcept;
    /// 440 · 2^((note − 69) / 12), in double precision, as a float.
    static float equalTemperedFrequency(std::uint8_t noteNumber) noexcept;
    /// (velocity / 127)², in double precision, as a float.
    static float squaredVelocityAmplitude(int velocity) noexcept;

    /// A member's own smoothed parameter: address, clamp, smoother and the value in force.
    class OwnParameter {
    public:
        OwnParameter(std::uint64_t parameterAddress, Range clampRange, float initial) noexcept
            : address(parameterAddress), range(clampRange), ramper(initial), value_(initial) {}

        float current() const noexcept { return value_.load(std::memory_order_relaxed); }

        const std::uint64_t address;
        const Range range;
        ParameterRamper ramper;

    private:
        friend class TWBankDSPKernel;
        std::atomic<float> value_;
    };

    class NoteState {
    public:
        enum Stage : std::int32_t { stageOff = 0, stageOn = 1, stageRelease = 2 };

        /// Creates the amplitude envelope.
        NoteState();
        virtual ~NoteState();
        NoteState(const NoteState&) = delete;
        NoteState& operator=(const NoteState&) = delete;

        /// Initialises the note's modules when it starts from off.
        virtual void prepare() = 0;
        /// Off with no amplitude, holding no table; the gate and modules are kept.
        virtual void clear();
        /// The equal-tempered frequency of the note number.
        void noteOn(int noteNumber, int velocity);
        /// Velocity > 0 starts the note (set up and listed only from off; a note in release returns
        /// to on), then the member stores frequency and velocity amplitude; 0 releases a note that
        /// is on.
        virtual void noteOn(int noteNumber, int velocity, float frequency);
        /// Adds frameCount samples into both channels (right may be null); frame i of the segment's
        /// stretch uses the kernel's vibrato factor i.
        virtual void render(int frameCount, float* left, float* right) = 0;

        NoteState* next = nullptr;
        NoteState* previous = nullptr;
        TWBankDSPKernel* kernel = nullptr;
        /// Its place in the note table.
        std::size_t number = 0;
        std::int32_t stage = stageOff;
        float gate = 0;
        float amplitude = 0;
        sp_adsr* amplitudeEnvelope = nullptr;

    protected:
        /// The kernel's envelope values into the note's envelope.
        void loadEnvelope() noexcept;
    };

    ~TWBankDSPKernel() override;

    /// Clamps and stores the value as its smoother's target; other addresses are ignored.
    void setParameter(std::uint64_t address, float value);
    /// The smoother's target; 0 for other addresses.
    float getParameter(std::uint64_t address) const;
    /// Clamps, then ramps the smoother over `duration` segments; other addresses are ignored.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Clamps and sets the value and its smoother at once: in force from the next segment.
    void setParameterImmediately(std::uint64_t address, float value);
    /// The value in force (rendered by the last segment, or set at once since).
    float parameterValue(std::uint64_t address) const;

    /// Note on (0x9n), note off (0x8n) and all notes off (controller 123); others are ignored.
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;
    /// The context's rate and channel count; every smoother's target becomes its value.
    void init(int channelCount, double sampleRate) override;
    /// Every note off, the list emptied, set up, the smoothers' change counters reset.
    virtual void reset();

    /// Any thread: the note's noteOn before the next segment; note numbers of 128 and above are
    /// ignored. False when the queue is full (a release is kept all the same).
    bool startNote(int noteNumber, int velocity);
    bool startNote(int noteNumber, int velocity, float frequency);
    bool stopNote(int noteNumber);
    /// Any thread: set up at once; every note off, without release, before the next segment. A
    /// full queue keeps the notes' end all the same: always true.
    bool requestReset() noexcept;
    std::uint64_t droppedNoteRequestCount() const noexcept { return noteRequests_.droppedCount(); }

    bool resetted() const noexcept { return resetted_.load(std::memory_order_relaxed); }
    std::int32_t playingNotesCount() const noexcept { return playingNotesCount_.load(std::memory_order_relaxed); }
    std::uint64_t currentRunningIndex() const noexcept { return currentRunningIndex_; }
    /// Render thread (or while not rendering).
    NoteState* noteState(int noteNumber) const noexcept {
        return noteStates[static_cast<std::size_t>(noteNumber)].get();
    }
    NoteState* playingNotes() const noexcept { return playingNotes_; }
    sp_data* moduleContext() const noexcept { return sp; }

    /// Takes the note requests, steps the smoothers, renders the sounding notes, advances the
    /// vibrato time and halves the segment's samples.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// The value of a standard parameter in the segment being rendered.
    float value(Address address) const noexcept { return segmentValues_[address]; }
    /// For frame i of the stretch being rendered: the vibrato factor.
    const float* vibratoFactors() const noexcept { return vibratoFactors_.data(); }
    /// Every vibrato factor of the stretch is exactly 1 (no vibrato depth or rate).
    bool vibratoIsFlat() const noexcept { return vibratoFlat_; }

protected:
    TWBankDSPKernel();

    /// The member's own parameters, answered at their addresses; stepped before the standard ones,
    /// made current by init, change counters reset by reset. Set once by the constructor.
    void setOwnParameters(OwnParameter* parameters, std::size_t count) noexcept {
        ownParameters_ = parameters;
        ownParameterCount_ = count;
    }
    /// The note numbered `note` reads no table any more (it was cleared).
    virtual void releaseTables(std::size_t /*note*/) noexcept {}

    template <class Note>
    void makeNoteStates() {
        for (std::size_t n = 0; n < kNoteCount; ++n) {
            auto note = std::make_unique<Note>();
            note->kernel = this;
            note->number = n;
            noteStates[n] = std::move(note);
        }
    }

    std::array<std::unique_ptr<NoteState>, kNoteCount> noteStates;

private:
    friend class NoteState;

    OwnParameter* findOwnParameter(std::uint64_t address) const noexcept;
    void allNotesOff() noexcept;
    void link(NoteState* note) noexcept;
    void unlink(NoteState* note) noexcept;
    void computeVibrato(std::uint32_t firstFrame, std::uint32_t count) noexcept;

    std::array<std::atomic<float>, kStandardParameterCount> parameterValues_;
    std::array<float, kStandardParameterCount> segmentValues_{};
    std::array<std::unique_ptr<ParameterRamper>, kStandardParameterCount> rampers_;
    std::uint64_t currentRunningIndex_ = 0;
    NoteState* playingNotes_ = nullptr;
    std::atomic<std::int32_t> playingNotesCount_{0};
    std::atomic<bool> resetted_{false};
    std::array<float, kFrameBlock> vibratoFactors_{};
    bool vibratoFlat_ = true;
    TWNoteRequestQueue noteRequests_;
    OwnParameter* ownParameters_ = nullptr;
    std::size_t ownParameterCount_ = 0;
};

/// The note frame of every member: Member gives frequency(), setFrequency(f), beginBlock() (its
/// per-segment module values) and sample() (one oscillator sample, velocity weight included).
template <class Member>
class TWBankNote : public TWBankDSPKernel::NoteState {
public:
    void render(int frameCount, float* left, float* right) final;
};
