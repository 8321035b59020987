#pragma once
// Events scheduled for a unit from any thread, handed to its render block as the event list of
// the cycle they fall in.
//
// Producers push fixed-size records into bounded lock-free queues (parameter and MIDI events in
// one, SysEx messages of at most kMaxSysExBytes bytes in another). At the start of each render
// cycle the render thread drains both queues into a pending list kept in time order (ties in
// scheduling order), resolves "immediate" times against the cycle's start, and links the pending
// events that fall before the cycle's end into that cycle's list; later events wait for their
// cycle. Events in the past are delivered in the next cycle with their own times, ahead of the
// others. Nothing is dropped while the unit is not rendering: events scheduled before render
// resources exist are delivered by the first render.
//
// Every buffer is sized at construction. A full queue refuses the event, which is then counted
// as dropped; a full pending list leaves events in the queues until a cycle makes room.
//
// Releases are never refused: a note-off (or note-on of velocity 0), sustain pedal up, all
// sound off (controller 120) or all notes off (controller 123) that finds the queue full is
// kept in a slot of its note or controller, with the channels waiting and the latest scheduling
// number. Once a cycle has emptied the queue it takes the slots up as three-byte messages on
// cable 0, after every event scheduled before them and no earlier than the latest MIDI one, so
// a note started before its release never sounds after it. Repeats of one release collapse into
// one message per channel.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/EventQueue.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"

namespace platform {

class EventScheduler {
public:
    static constexpr std::size_t kEventCapacity = 1024;
    static constexpr std::size_t kSysExCapacity = 16;
    static constexpr std::size_t kMaxSysExBytes = 256;

    EventScheduler();
    EventScheduler(const EventScheduler&) = delete;
    EventScheduler& operator=(const EventScheduler&) = delete;

    // Any thread. False (and counted as dropped) when the event cannot be queued.

    /// A ramp event when rampDurationSampleFrames > 0, else a parameter event.
    bool scheduleParameter(AUEventSampleTime time, std::uint32_t rampDurationSampleFrames, AUParameterAddress address,
                           AUValue value) noexcept;
    /// One to three bytes make a MIDI event; a message starting with 0xF0 a SysEx event (at most
    /// kMaxSysExBytes bytes). Other messages are refused.
    bool scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length, const std::uint8_t* bytes) noexcept;

    std::uint64_t droppedEventCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    /// A note-off (or note-on of velocity 0) gives its note (0–127), pedal up 128, all sound off
    /// 129, all notes off 130; any other message (or one not of three bytes) -1.
    static int releaseSlot(std::size_t length, const std::uint8_t* bytes) noexcept;
    static constexpr int kPedalUpSlot = 128;
    /// Releases that found the queue full and were kept aside (delivered, not dropped).
    std::uint64_t keptReleaseCount() const noexcept { return keptReleases_.load(std::memory_order_relaxed); }

    // The render thread (one at a time).

    /// The events falling before cycleStart + frames, linked in time order; null when none.
    /// Valid until endCycle().
    const RenderEvent* beginCycle(AUEventSampleTime cycleStart, std::uint32_t frames) noexcept;
    /// Releases the events the last beginCycle() handed out.
    void endCycle() noexcept;

private:
    struct Scheduled {
        AUEventSampleTime time;
        std::uint64_t sequence;
        AUParameterAddress address;  // a SysEx event's slot while pending
        AUValue value;
        std::uint32_t rampFrames;
        RenderEventType type;
        std::uint8_t cable;
        std::uint8_t length;
        std::uint8_t bytes[3];
    };
    struct SysEx {
        AUEventSampleTime time;
        std::uint64_t sequence;
        std::uint16_t length;
        std::uint8_t cable;
        std::uint8_t bytes[kMaxSysExBytes];
    };
    static constexpr std::size_t kPendingCapacity = kEventCapacity + kSysExCapacity;
    /// A slot per note for note-offs, then the pedal, all sound off and all notes off.
    static constexpr std::size_t kReleaseSlots = 128 + 3;

    bool refuse() noexcept;
    bool keepRelease(int slot, std::uint16_t channels, std::uint64_t sequence) noexcept;
    void takeReleases(AUEventSampleTime cycleStart) noexcept;
    void insertPending(const Scheduled& event) noexcept;

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> dropped_{0};
    EventQueue<Scheduled> events_{kEventCapacity};
    EventQueue<SysEx> sysEx_{kSysExCapacity};
    /// Per slot: the latest scheduling number above 16 bits, the channels waiting below.
    std::array<std::atomic<std::uint64_t>, kReleaseSlots> releases_{};
    std::atomic<bool> releasesWaiting_{false};
    /// Set after each push, kept release, and by a cycle that left something queued: a cycle with
    /// nothing pending and this unset drains nothing.
    std::atomic<bool> posted_{false};
    std::atomic<std::uint64_t> keptReleases_{0};

    // Render thread only.
    std::unique_ptr<Scheduled[]> pending_;
    std::size_t pendingCount_ = 0;
    std::unique_ptr<SysEx[]> sysExSlots_;
    std::uint32_t freeSysExSlots_;  // one bit per slot
    std::unique_ptr<RenderEvent[]> cycleEvents_;
    std::size_t delivered_ = 0;
};

} // namespace platform
