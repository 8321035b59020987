#pragma once
// What the polyphonic kernels (the oscillator banks and the filter synths) share: one note state
// per MIDI note number, the sounding notes in a doubly linked list (newest first), note requests
// from other threads through a lock-free queue that the render thread empties before every
// segment, MIDI note and all-notes-off handling, and the smoothed parameters: the kernel's
// standard ones in a table by slot and a synth's own ones beside them.
//
// Threads: the render thread alone touches the note table and the playing list. Note requests
// from other threads pass through the queue in call order; a release is never dropped. The
// parameter calls may run on any thread: they reach the render thread only through the
// smoothers' atomics and whole 32-bit values. init and reset run while the unit does not render.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWModuleKernel.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"

template <class Note, class Kernel>
class TWPolyphonicNote;

/// The parts that do not depend on the kernel's note type.
class TWPolyphonicKernelBase : public TWModuleKernel, public TWOutputBuffered {
public:
    static constexpr int kNoteCount = 128;
    /// The ceiling of every frequency, whatever the sample rate.
    static constexpr float kMaximumFrequency = 22050;
    /// A released note whose amplitude envelope ends a segment below this leaves the list.
    static constexpr double kReleaseEnd = 1e-5;
    /// The longest stretch of a segment that the notes render between two computations of the
    /// kernel's shared per-frame values.
    static constexpr std::uint32_t kFrameBlock = 256;

    struct Range {
        float minimum;
        float maximum;
        /// NaN becomes the minimum.
        float clamp(float value) const noexcept {
            return !(value >= minimum) ? minimum : (value > maximum ? maximum : value);
        }
    };
    /// A standard parameter's clamp range and the value its smoother starts with.
    struct StandardParameter {
        Range range;
        float initial;
    };

    /// 440 · 2^((note − 69) / 12), in double precision, as a float.
    static float equalTemperedFrequency(std::uint8_t noteNumber) noexcept;
    /// The slot of a standard address, the slots skipping `ownAddress` (the synth's own
    /// parameter's address inside the standard range; UINT64_MAX: none).
    static constexpr std::size_t standardSlot(std::uint64_t address, std::uint64_t ownAddress) noexcept {
        return static_cast<std::size_t>(address < ownAddress ? address : address - 1);
    }

    /// A synth's own smoothed parameter: its address, clamp range, smoother and the value in
    /// force (rendered by the last segment, or set at once since).
    class OwnParameter {
    public:
        OwnParameter(std::uint64_t parameterAddress, Range clampRange, float initial) noexcept
            : address(parameterAddress), range(clampRange), ramper(initial), value_(initial) {}

        float current() const noexcept { return value_.load(std::memory_order_relaxed); }

        const std::uint64_t address;
        const Range range;
        ParameterRamper ramper;

    private:
        friend class TWPolyphonicKernelBase;
        std::atomic<float> value_;
    };

    ~TWPolyphonicKernelBase() override;

    /// Clamps and stores the value as its smoother's target; other addresses are ignored.
    virtual void setParameter(std::uint64_t address, float value);
    /// The smoother's target; 0 for other addresses.
    virtual float getParameter(std::uint64_t address) const;
    /// Clamps, then ramps the smoother over `duration` segments; other addresses are ignored.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Clamps and sets the value and its smoother at once: in force from the next segment.
    virtual void setParameterImmediately(std::uint64_t address, float value);
    /// The value in force; 0 for other addresses.
    virtual float parameterValue(std::uint64_t address) const;

    /// While the unit does not render: every note off, the list emptied, set up, every
    /// smoother's change counter reset.
    virtual void reset() = 0;

    /// The most standard parameters a kernel may have.
    static constexpr std::size_t kMaximumStandardCount = 32;

    /// Any thread: set up at once; every note off, without release, before the next segment, in
    /// call order with the note requests. A full queue keeps it all the same: always true.
    bool requestReset() noexcept;
    /// Any thread: every note off, without a release tail, before the next segment (as
    /// controller 123 does on the render thread). Always true, as requestReset.
    bool requestAllNotesOff() noexcept;
    std::uint64_t droppedNoteRequestCount() const noexcept { return noteRequests_.droppedCount(); }

    bool resetted() const noexcept { return resetted_.load(std::memory_order_relaxed); }
    std::int32_t playingNotesCount() const noexcept { return playingNotesCount_.load(std::memory_order_relaxed); }
    /// Frames rendered since construction: the LFOs' time.
    std::uint64_t currentRunningIndex() const noexcept { return currentRunningIndex_; }
    /// The module context (made by the first init; null before).
    sp_data* moduleContext() const noexcept { return sp; }

protected:
    /// The standard parameters by slot (at most kMaximumStandardCount); `ownAddress` is the one
    /// address inside their range that belongs to the synth's own parameter (the slots skip it),
    /// or none.
    TWPolyphonicKernelBase(const StandardParameter* standard, std::size_t standardCount,
                           std::uint64_t ownAddress = UINT64_MAX);

    /// The synth's own parameters, answered at their addresses before the standard ones; their
    /// smoothers made current by init, stepped in every segment, change counters reset by reset.
    /// Set once by the constructor.
    void setOwnParameters(OwnParameter* parameters, std::size_t count) noexcept {
        ownParameters_ = parameters;
        ownParameterCount_ = count;
    }

    /// Whether the address is one of the standard parameters.
    bool isStandard(std::uint64_t address) const noexcept {
        return address != ownAddress_ && slot(address) < standardCount_;
    }
    /// The value of the standard parameter in `slot` in the segment being rendered.
    float segmentValueAt(std::size_t slot) const noexcept { return segmentValues_[slot]; }

    /// Every smoother's target becomes its value; with `publish` the values in force too.
    void initParameters(bool publish) noexcept;
    /// Every smoother's change counter reset.
    void resetParameters() noexcept;
    /// Render thread: each smoother one step, the segment's values stored and published.
    void stepParameters() noexcept;

    /// Any thread: queues a note request (a note number below kNoteCount, or kAllNotesOff); a
    /// refused release is kept all the same.
    bool pushNoteRequest(std::uint8_t noteNumber, std::uint8_t velocity, float frequency) noexcept {
        return noteRequests_.pushKeepingRelease({noteNumber, velocity, frequency});
    }
    /// The segment's stretch of the output channels from `bufferOffset` (null where absent).
    void segmentChannels(std::uint32_t bufferOffset, float*& left, float*& right) const noexcept;
    /// Halves frameCount samples of each channel that is there: the notes' mix level.
    static void halve(float* left, float* right, std::uint32_t frameCount) noexcept;

    /// The note numbered `note` reads none of the tables it took any more (it was cleared).
    virtual void releaseTables(std::size_t /*note*/) noexcept {}

    /// The request that silences every note; no note request carries this number.
    static constexpr std::uint8_t kAllNotesOff = 0xFF;

    std::atomic<std::int32_t> playingNotesCount_{0};
    std::atomic<bool> resetted_{false};
    std::uint64_t currentRunningIndex_ = 0;
    TWNoteRequestQueue noteRequests_;

private:
    template <class, class>
    friend class TWPolyphonicNote;

    std::size_t slot(std::uint64_t address) const noexcept { return standardSlot(address, ownAddress_); }
    OwnParameter* findOwnParameter(std::uint64_t address) const noexcept;

    const StandardParameter* standard_;
    std::size_t standardCount_;
    std::uint64_t ownAddress_;
    std::array<std::atomic<float>, kMaximumStandardCount> parameterValues_;
    std::array<float, kMaximumStandardCount> segmentValues_{};
    std::array<std::unique_ptr<ParameterRamper>, kMaximumStandardCount> rampers_;
    OwnParameter* ownParameters_ = nullptr;
    std::size_t ownParameterCount_ = 0;
};

/// The note table and the playing list over the kernel's note type.
template <class Note>
class TWPolyphonicKernel : public TWPolyphonicKernelBase {
public:
    /// Note on (0x9n) and note off (0x8n) at the equal-tempered frequency, all notes off
    /// (controller 123); others are ignored.
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override {
        if (midiEvent.length != 3) return;
        const std::uint8_t status = midiEvent.data[0] & 0xF0;
        const std::uint8_t note = midiEvent.data[1];
        const std::uint8_t data2 = midiEvent.data[2];
        if (status == 0x90) {
            if (note < kNoteCount && data2 < 128) noteStates[note]->noteOn(note, data2, equalTemperedFrequency(note));
        } else if (status == 0x80) {
            if (note < kNoteCount) noteStates[note]->noteOn(note, 0, equalTemperedFrequency(note));
        } else if (status == 0xB0 && note == 123) {
            allNotesOff();
        }
    }

    void reset() override {
        clearNotes();
        resetParameters();
    }

    /// Render thread (or while not rendering).
    Note* noteState(int noteNumber) const noexcept { return noteStates[static_cast<std::size_t>(noteNumber)].get(); }
    Note* playingNotes() const noexcept { return playingNotes_; }

protected:
    using TWPolyphonicKernelBase::TWPolyphonicKernelBase;

    /// Every note off, the list emptied, set up.
    void clearNotes() noexcept {
        for (auto& note : noteStates)
            if (note) note->clear();
        playingNotes_ = nullptr;
        playingNotesCount_.store(0, std::memory_order_relaxed);
        resetted_.store(true, std::memory_order_relaxed);
    }
    /// Render thread: the queued requests, in call order.
    void takeNoteRequests() noexcept {
        noteRequests_.drain([this](const TWNoteRequest& request) {
            if (request.noteNumber >= kNoteCount) {
                allNotesOff();
                return;
            }
            noteStates[request.noteNumber]->noteOn(request.noteNumber, request.velocity, request.frequency);
        });
    }
    /// Every playing note cleared and the list emptied.
    void allNotesOff() noexcept {
        for (Note* note = playingNotes_; note != nullptr; note = note->next) note->clear();
        playingNotes_ = nullptr;
        playingNotesCount_.store(0, std::memory_order_relaxed);
    }
    void link(Note* note) noexcept {
        note->next = playingNotes_;
        note->previous = nullptr;
        if (playingNotes_) playingNotes_->previous = note;
        playingNotes_ = note;
        playingNotesCount_.fetch_add(1, std::memory_order_relaxed);
    }
    void unlink(Note* note) noexcept {
        // The note's own links stay, so a walk of the list goes on from it.
        if (note->previous) note->previous->next = note->next;
        else playingNotes_ = note->next;
        if (note->next) note->next->previous = note->previous;
        playingNotesCount_.fetch_sub(1, std::memory_order_relaxed);
    }

    std::array<std::unique_ptr<Note>, kNoteCount> noteStates;
    Note* playingNotes_ = nullptr;

private:
    template <class, class>
    friend class TWPolyphonicNote;
};

/// A note of the table: its links in the playing list, its stage, gate and amplitude. `Note` is
/// the kernel's note type deriving from this, `Kernel` the kernel it points back to.
template <class Note, class Kernel>
class TWPolyphonicNote {
public:
    enum Stage : std::int32_t { stageOff = 0, stageOn = 1, stageRelease = 2 };

    TWPolyphonicNote() = default;
    virtual ~TWPolyphonicNote() = default;
    TWPolyphonicNote(const TWPolyphonicNote&) = delete;
    TWPolyphonicNote& operator=(const TWPolyphonicNote&) = delete;

    /// Initialises the note's modules when it starts from off.
    virtual void prepare() = 0;
    /// Off with no amplitude, holding no table; the gate and modules are kept.
    virtual void clear() {
        stage = stageOff;
        amplitude = 0;
        static_cast<TWPolyphonicKernelBase*>(kernel)->releaseTables(number);
    }
    /// Velocity > 0 starts the note (set up and listed only from off; a note in release returns
    /// to on), then a synth stores frequency and velocity; 0 releases a note that is on.
    virtual void noteOn(int /*noteNumber*/, int velocity, float /*frequency*/) {
        if (velocity != 0) {
            if (stage == stageOff) {
                prepare();
                kernel->link(static_cast<Note*>(this));
            }
            stage = stageOn;
            gate = 1;
        } else if (stage == stageOn) {
            stage = stageRelease;
            gate = 0;
        }
    }

    /// Render thread: a released note whose amplitude is below the release end is cleared and
    /// leaves the list.
    void finishIfFaded() noexcept {
        if (stage == stageRelease && static_cast<double>(amplitude) < TWPolyphonicKernelBase::kReleaseEnd) {
            clear();
            kernel->unlink(static_cast<Note*>(this));
        }
    }

    Note* next = nullptr;
    Note* previous = nullptr;
    Kernel* kernel = nullptr;
    /// Its place in the note table, the note number it plays.
    std::size_t number = 0;
    std::int32_t stage = stageOff;
    float gate = 0;
    float amplitude = 0;
};
