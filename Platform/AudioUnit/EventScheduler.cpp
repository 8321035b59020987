/*
 * Carries events from scheduling threads to the render thread through two lock-free queues and a
 * sorted pending array. The schedule calls number an event, push it and set posted_ last;
 * beginCycle drains the queues into pending_ and builds a linked list from its head. endCycle then
 * removes that head and frees its SysEx slots, so each beginCycle needs its endCycle, or the same
 * events would be handed out again. A release that the full queue refuses travels through an
 * atomic slot instead, which takeReleases turns back into pending events.
 */
#include "Platform/AudioUnit/EventScheduler.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

static_assert(EventScheduler::kSysExCapacity <= 32, "SysEx slots are tracked in a 32-bit mask");
// SysEx::length has 16 bits, so the cast in scheduleMIDI must not cut a permitted length.
static_assert(EventScheduler::kMaxSysExBytes <= UINT16_MAX);

// A set bit marks a free slot: 16 slots give 0xFFFF. A capacity of 32 is handled apart because
// shifting a 32-bit value by 32 is undefined. cycleEvents_ is as long as pending_, since one cycle
// may deliver all of it.
EventScheduler::EventScheduler()
    : pending_(std::make_unique<Scheduled[]>(kPendingCapacity)),
      sysExSlots_(std::make_unique<SysEx[]>(kSysExCapacity)),
      freeSysExSlots_(kSysExCapacity == 32 ? ~0u : (1u << kSysExCapacity) - 1),
      cycleEvents_(std::make_unique<RenderEvent[]>(kPendingCapacity)) {}

bool EventScheduler::refuse() noexcept {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool EventScheduler::scheduleParameter(AUEventSampleTime time, std::uint32_t rampDurationSampleFrames,
                                       AUParameterAddress address, AUValue value) noexcept {
    Scheduled event{};
    event.time = time;
    // Numbered before the push, so threads may enter the queue out of number order; insertPending
    // restores it for equal times. A refused event just leaves a gap.
    event.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
    event.address = address;
    event.value = value;
    event.rampFrames = rampDurationSampleFrames;
    event.type = rampDurationSampleFrames > 0 ? RenderEventType::ParameterRamp : RenderEventType::Parameter;
    if (!events_.push(event)) return refuse();
    // Set after the push: set earlier, a cycle could clear the flag, find the queue still empty
    // and leave the event unnoticed.
    posted_.store(true, std::memory_order_release);
    return true;
}

bool EventScheduler::scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                  const std::uint8_t* bytes) noexcept {
    if (length == 0 || bytes == nullptr) return refuse();
    if (bytes[0] == 0xF0) {
        // Checked before the copy, since message.bytes has a fixed size.
        if (length > kMaxSysExBytes) return refuse();
        SysEx message;
        message.time = time;
        message.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
        message.length = static_cast<std::uint16_t>(length);
        message.cable = cable;
        std::memcpy(message.bytes, bytes, length);
        if (!sysEx_.push(message)) return refuse();
        posted_.store(true, std::memory_order_release);
        return true;
    }
    if (length > 3) return refuse();
    Scheduled event{};
    event.time = time;
    event.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
    event.type = RenderEventType::MIDI;
    event.cable = cable;
    event.length = static_cast<std::uint8_t>(length);
    std::memcpy(event.bytes, bytes, length);
    if (events_.push(event)) {
        posted_.store(true, std::memory_order_release);
        return true;
    }
    // The queue is full. Only the slot, channel and number of a release are kept; its time and
    // cable are not, and takeReleases works out a new time.
    const int slot = releaseSlot(length, bytes);
    if (slot < 0) return refuse();
    keptReleases_.fetch_add(1, std::memory_order_relaxed);
    // The low status bits select the channel bit: status 0x82 gives 1 << 2 = 4.
    return keepRelease(slot, static_cast<std::uint16_t>(1u << (bytes[0] & 0x0F)), event.sequence);
}

int EventScheduler::releaseSlot(std::size_t length, const std::uint8_t* bytes) noexcept {
    if (length != 3) return -1;
    const std::uint8_t status = bytes[0] & 0xF0;
    // The mask keeps a note within slots 0 to 127, whatever the byte holds.
    const std::uint8_t data1 = bytes[1] & 0x7F;
    if (status == 0x80 || (status == 0x90 && (bytes[2] & 0x7F) == 0)) return data1;
    if (status != 0xB0) return -1;
    // Pedal values 0 to 63 count as up: 63 gives slot 128, 64 gives -1.
    if (data1 == 64 && (bytes[2] & 0x7F) < 64) return 128;
    if (data1 == 120) return 129;
    if (data1 == 123) return 130;
    return -1;
}

// Merges a release into its slot without a lock. Number 5 for channel bit 2 on top of number 3 for
// channel bit 1 becomes number 5 with channel bits 3. A failed exchange reloads old, so a merge
// made meanwhile by another thread is kept. The channel mask must not be 0, because a slot word of
// 0 means empty.
bool EventScheduler::keepRelease(int slot, std::uint16_t channels, std::uint64_t sequence) noexcept {
    std::atomic<std::uint64_t>& kept = releases_[static_cast<std::size_t>(slot)];
    std::uint64_t old = kept.load(std::memory_order_relaxed);
    for (;;) {
        // A thread with a lower number may get here later, so the larger one is kept.
        const std::uint64_t latest = std::max(old >> 16, sequence);
        const std::uint64_t merged = latest << 16 | (old & 0xFFFF) | channels;
        if (kept.compare_exchange_weak(old, merged, std::memory_order_release, std::memory_order_relaxed)) break;
    }
    releasesWaiting_.store(true, std::memory_order_release);
    posted_.store(true, std::memory_order_release);
    return true;
}

// Each waiting release goes after the pending MIDI events scheduled before it, at the latest of
// their times; one that finds no room waits for the next cycle.
void EventScheduler::takeReleases(AUEventSampleTime cycleStart) noexcept {
    // The plain load spares most calls the exchange. The flag is cleared before the slots are
    // read, so a release kept during the sweep sets it again for the next cycle.
    if (!releasesWaiting_.load(std::memory_order_relaxed) || !releasesWaiting_.exchange(false, std::memory_order_acquire)) {
        return;
    }
    static constexpr std::uint8_t kControllers[3] = {64, 120, 123};
    bool left = false;
    for (std::size_t slot = 0; slot < kReleaseSlots; ++slot) {
        std::atomic<std::uint64_t>& kept = releases_[slot];
        if (kept.load(std::memory_order_relaxed) == 0) continue;
        // Takes number and channels in one step; a concurrent keepRelease lands either in this
        // value or in the emptied slot.
        const std::uint64_t taken = kept.exchange(0, std::memory_order_acquire);
        auto channels = static_cast<std::uint16_t>(taken & 0xFFFF);
        const std::uint64_t sequence = taken >> 16;
        // Each waiting channel needs its own pending entry, and a slot is taken whole or put back
        // whole.
        if (pendingCount_ + static_cast<std::size_t>(std::popcount(channels)) > kPendingCapacity) {
            keepRelease(static_cast<int>(slot), channels, sequence);
            left = true;
            continue;
        }
        AUEventSampleTime time = cycleStart;
        // With cycleStart 1000 and an earlier-numbered note-on pending at 1500, the release gets
        // time 1500, and its higher number sorts it after the note-on.
        for (std::size_t i = 0; i < pendingCount_; ++i) {
            const Scheduled& before = pending_[i];
            if (before.type == RenderEventType::MIDI && before.sequence < sequence) time = std::max(time, before.time);
        }
        // Each pass clears the lowest set bit: 0b0110, then 0b0100, then 0.
        for (; channels != 0; channels &= static_cast<std::uint16_t>(channels - 1)) {
            const auto channel = static_cast<std::uint8_t>(std::countr_zero(channels));
            Scheduled release{};
            release.time = time;
            release.sequence = sequence;
            release.type = RenderEventType::MIDI;
            release.length = 3;
            release.bytes[0] = static_cast<std::uint8_t>((slot < 128 ? 0x80 : 0xB0) | channel);
            // The third byte stays 0, which is the pedal's up value. Slot 129 takes
            // kControllers[1], controller 120.
            release.bytes[1] = slot < 128 ? static_cast<std::uint8_t>(slot) : kControllers[slot - 128];
            insertPending(release);
        }
    }
    if (left) {
        releasesWaiting_.store(true, std::memory_order_release);
        posted_.store(true, std::memory_order_relaxed);
    }
}

// Keeps pending_ sorted by (time, sequence). Events mostly arrive in order, so the search
// from the back usually stops at once.
void EventScheduler::insertPending(const Scheduled& event) noexcept {
    std::size_t at = pendingCount_;
    while (at > 0) {
        const Scheduled& before = pending_[at - 1];
        // Equal numbers (one kept release on several channels) keep the order they are added in.
        if (before.time < event.time || (before.time == event.time && before.sequence <= event.sequence)) break;
        --at;
    }
    // Moves the tail up one place, from its end so that nothing is overwritten before it is
    // copied. Callers must have checked that pending_ has room.
    std::copy_backward(pending_.get() + at, pending_.get() + pendingCount_, pending_.get() + pendingCount_ + 1);
    pending_[at] = event;
    ++pendingCount_;
}

namespace {

// Sets the link through the event's active member.
void link(RenderEvent& event, const RenderEvent* next) {
    switch (event.head.eventType) {
    case RenderEventType::Parameter:
    case RenderEventType::ParameterRamp: event.parameter.next = next; break;
    case RenderEventType::MIDI: event.MIDI.next = next; break;
    case RenderEventType::MIDISysEx: event.sysEx.next = next; break;
    }
}

} // namespace

const RenderEvent* EventScheduler::beginCycle(AUEventSampleTime cycleStart, std::uint32_t frames) noexcept {
    // An immediate time may carry an offset: kEventSampleTimeImmediate + 10 in a cycle starting at
    // 1000 becomes 1010. It is resolved once, on leaving the queue, so an event that waits longer
    // keeps that time.
    const auto resolve = [cycleStart](AUEventSampleTime time) {
        return isRelativeSampleTime(time) ? cycleStart + (time - kEventSampleTimeImmediate) : time;
    };

    // Nothing pending and nothing posted since the last drain: the queues are not touched. The
    // flag is cleared by a locked exchange, so a post racing with the drain leaves it set.
    if (pendingCount_ == 0 && !posted_.load(std::memory_order_relaxed)) return nullptr;
    posted_.exchange(false, std::memory_order_acq_rel);

    Scheduled event;
    bool emptied = false;
    while (pendingCount_ < kPendingCapacity) {
        if (!events_.pop(event)) {
            emptied = true;
            break;
        }
        event.time = resolve(event.time);
        insertPending(event);
    }
    // Kept releases follow the events scheduled before them, so they wait until those are in.
    if (emptied) {
        takeReleases(cycleStart);
    } else {
        posted_.store(true, std::memory_order_relaxed); // events left queued
    }
    for (;;) {
        // Both a pending place and a free slot are needed before the pop, because a popped message
        // cannot go back.
        if (pendingCount_ >= kPendingCapacity || freeSysExSlots_ == 0) {
            posted_.store(true, std::memory_order_relaxed); // messages may be left queued
            break;
        }
        const auto slot = static_cast<std::uint32_t>(std::countr_zero(freeSysExSlots_));
        SysEx& message = sysExSlots_[slot];
        if (!sysEx_.pop(message)) break;
        // Marked as used only after a successful pop, so an empty queue costs no slot.
        freeSysExSlots_ &= ~(1u << slot);
        Scheduled entry{};
        entry.time = resolve(message.time);
        entry.sequence = message.sequence;
        entry.type = RenderEventType::MIDISysEx;
        entry.address = slot;
        insertPending(entry);
    }

    // The end is exclusive: a start of 1000 with 512 frames takes time 1511 and leaves 1512. As
    // pending_ is sorted, the loop can stop at the first later event.
    const AUEventSampleTime cycleEnd = cycleStart + frames;
    std::size_t count = 0;
    while (count < pendingCount_ && pending_[count].time < cycleEnd) {
        const Scheduled& due = pending_[count];
        RenderEvent& out = cycleEvents_[count];
        switch (due.type) {
        case RenderEventType::Parameter:
        case RenderEventType::ParameterRamp:
            out.parameter = RenderParameterEvent{nullptr, due.time, due.type, {}, due.rampFrames, due.address, due.value};
            break;
        case RenderEventType::MIDI:
            out.MIDI = RenderMIDIEvent{nullptr, due.time, due.type, 0, due.length, due.cable, {}};
            std::memcpy(out.MIDI.data, due.bytes, sizeof due.bytes);
            break;
        case RenderEventType::MIDISysEx: {
            const SysEx& message = sysExSlots_[due.address];
            // Points into the slot instead of copying the bytes, which is why the slot stays taken
            // until endCycle.
            out.sysEx = RenderSysExEvent{nullptr, due.time, due.type, 0, message.length, message.cable, message.bytes};
            break;
        }
        }
        if (count > 0) link(cycleEvents_[count - 1], &out);
        ++count;
    }
    delivered_ = count;
    return count > 0 ? &cycleEvents_[0] : nullptr;
}

void EventScheduler::endCycle() noexcept {
    // Slots are freed before the entries move down, since the move overwrites the slot numbers
    // held in address.
    for (std::size_t i = 0; i < delivered_; ++i) {
        if (pending_[i].type == RenderEventType::MIDISysEx) freeSysExSlots_ |= 1u << pending_[i].address;
    }
    std::copy(pending_.get() + delivered_, pending_.get() + pendingCount_, pending_.get());
    pendingCount_ -= delivered_;
    delivered_ = 0;
}

} // namespace platform
