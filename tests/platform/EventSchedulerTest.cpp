/*
 * Drives the scheduler the way a render loop would: events are scheduled first, then beginCycle
 * hands back a linked list of those due in a span of frames, and endCycle closes the cycle. The
 * tests pin down how times become frames, the order of delivery, what is refused and counted as
 * dropped, and how events survive when storage is full. The cycle helper flattens a delivered list
 * into comparable values, while tests that need the raw MIDI bytes walk the list themselves. Each
 * test starts with its own scheduler, so counts of drops and kept releases begin afresh.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/AudioUnit/EventScheduler.hpp"

using platform::AUEventSampleTime;
using platform::EventScheduler;
using platform::kEventSampleTimeImmediate;
using platform::RenderEvent;
using platform::RenderEventType;

namespace {

// One delivered event, reduced to what the tests compare.
struct Seen {
    AUEventSampleTime time;
    RenderEventType type;
    std::uint64_t id;  // parameter address, or the first data byte after the status of MIDI

    // Memberwise equality lets whole vectors of delivered events be compared in one EXPECT_EQ,
    // order included.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Runs one complete render cycle and returns what it delivered. The values are copied out during
// the walk because the list is read only between beginCycle and endCycle.
std::vector<Seen> cycle(EventScheduler& scheduler, AUEventSampleTime start, std::uint32_t frames) {
    std::vector<Seen> seen;
    for (const RenderEvent* e = scheduler.beginCycle(start, frames); e != nullptr; e = e->head.next) {
        // The event's type decides which payload may be read. The switch has no default, so an
        // event of a type not named here would be left out of the result.
        switch (e->head.eventType) {
        case RenderEventType::Parameter:
        case RenderEventType::ParameterRamp:
            seen.push_back({e->head.eventSampleTime, e->head.eventType, e->parameter.parameterAddress});
            break;
        case RenderEventType::MIDI: seen.push_back({e->head.eventSampleTime, e->head.eventType, e->MIDI.data[1]}); break;
        case RenderEventType::MIDISysEx:
            seen.push_back({e->head.eventSampleTime, e->head.eventType, e->sysEx.data[1]});
            break;
        }
    }
    scheduler.endCycle();
    return seen;
}

// Sends a note-on for channel 0 with velocity 100, on cable 0. The result is the scheduler's own:
// false means the message was refused.
bool midi(EventScheduler& scheduler, AUEventSampleTime time, std::uint8_t note) {
    const std::uint8_t bytes[] = {0x90, note, 100};
    return scheduler.scheduleMIDI(time, 0, 3, bytes);
}

TEST(EventSchedulerTest, EventsReachTheCycleTheyFallInInTimeThenSchedulingOrder) {
    EventScheduler scheduler;
    constexpr auto P = RenderEventType::Parameter;
    constexpr auto R = RenderEventType::ParameterRamp;
    constexpr auto M = RenderEventType::MIDI;
    // Scheduled before the first cycle, which starts at 1024 and is 512 frames long.
    scheduler.scheduleParameter(1024 + 700, 0, 1, 0.5f);                 // next cycle
    // The ramp length of 64 makes this arrive as ParameterRamp, where a length of 0 gives
    // Parameter. The offset counts from the start of the next cycle, so it falls on 1024 + 100 =
    // 1124.
    scheduler.scheduleParameter(kEventSampleTimeImmediate + 100, 64, 2, 0.5f);  // 100 frames in
    midi(scheduler, 1024 + 100, 60);                                      // same time, scheduled later
    scheduler.scheduleParameter(kEventSampleTimeImmediate, 0, 3, 0.5f);  // first frame
    scheduler.scheduleParameter(10, 0, 4, 0.5f);                         // long past
    // Resolves to 1024 + 600 = 1624, past this cycle's last frame, 1535. It must keep that time
    // while it waits; resolved again at the next cycle it would become 1536 + 600 = 2136.
    scheduler.scheduleParameter(kEventSampleTimeImmediate + 600, 0, 5, 0.5f);  // beyond this cycle
    midi(scheduler, 1024 + 511, 61);                                      // last frame

    // The late event comes first and still reports its own time, 10, not the cycle's start. At
    // 1124 the ramp precedes the note because it was scheduled first, and 1535 shows that the last
    // frame belongs to the cycle.
    EXPECT_EQ(cycle(scheduler, 1024, 512),
              (std::vector<Seen>{{10, P, 4}, {1024, P, 3}, {1124, R, 2}, {1124, M, 60}, {1535, M, 61}}));
    // An event scheduled during the gap with an offset lands in the next cycle's frames.
    midi(scheduler, kEventSampleTimeImmediate + 5, 62);
    EXPECT_EQ(cycle(scheduler, 1536, 512), (std::vector<Seen>{{1536 + 5, M, 62}, {1624, P, 5}, {1724, P, 1}}));
    EXPECT_TRUE(cycle(scheduler, 2048, 512).empty());
    EXPECT_EQ(scheduler.droppedEventCount(), 0u);
}

TEST(EventSchedulerTest, SysExTravelsWholeAndMalformedMessagesAreRefused) {
    EventScheduler scheduler;
    // The largest message that fits, framed by 0xF0 and 0xF7, so the comparison of contents below
    // covers the full length.
    std::vector<std::uint8_t> sysEx(EventScheduler::kMaxSysExBytes, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    EXPECT_TRUE(scheduler.scheduleMIDI(kEventSampleTimeImmediate + 3, 2, sysEx.size(), sysEx.data()));

    std::vector<std::uint8_t> tooLong(EventScheduler::kMaxSysExBytes + 1, 0x11);
    tooLong.front() = 0xF0;
    const std::uint8_t fourBytes[] = {0x90, 60, 100, 0};
    const std::uint8_t one[] = {0xF8};
    // Four refusals follow, one cause each: a message one byte over the limit, four bytes that
    // don't begin with 0xF0, a length of zero, and a null pointer. Together they make the drop
    // count of 4; the accepted single byte adds nothing.
    EXPECT_FALSE(scheduler.scheduleMIDI(0, 0, tooLong.size(), tooLong.data()));
    EXPECT_FALSE(scheduler.scheduleMIDI(0, 0, 4, fourBytes));
    EXPECT_FALSE(scheduler.scheduleMIDI(0, 0, 0, fourBytes));
    EXPECT_FALSE(scheduler.scheduleMIDI(0, 0, 1, nullptr));
    EXPECT_TRUE(scheduler.scheduleMIDI(0, 0, 1, one));
    EXPECT_EQ(scheduler.droppedEventCount(), 4u);

    // The single byte at time 0 leads although it was scheduled after the SysEx, whose offset puts
    // it at 0 + 3 = 3. The list is walked by hand since length, cable and full contents are
    // checked, which the cycle helper doesn't return.
    const RenderEvent* events = scheduler.beginCycle(0, 64);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->head.eventType, RenderEventType::MIDI);
    EXPECT_EQ(events->MIDI.length, 1);
    EXPECT_EQ(events->MIDI.data[0], 0xF8);
    const RenderEvent* message = events->head.next;
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->head.eventType, RenderEventType::MIDISysEx);
    EXPECT_EQ(message->head.eventSampleTime, 3);
    EXPECT_EQ(message->sysEx.cable, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(message->sysEx.data, message->sysEx.data + message->sysEx.length), sysEx);
    EXPECT_EQ(message->head.next, nullptr);
    scheduler.endCycle();
}

TEST(EventSchedulerTest, AFullQueueRefusesAndCountsThenAcceptsAfterACycle) {
    EventScheduler scheduler;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < EventScheduler::kEventCapacity + 10; ++i) {
        accepted += scheduler.scheduleParameter(kEventSampleTimeImmediate, 0, i, 0) ? 1 : 0;
    }
    EXPECT_EQ(accepted, EventScheduler::kEventCapacity);
    // Of the kEventCapacity + 10 attempts, the last 10 find no room, and each one counts as a
    // drop.
    EXPECT_EQ(scheduler.droppedEventCount(), 10u);
    EXPECT_EQ(cycle(scheduler, 0, 512).size(), EventScheduler::kEventCapacity);
    EXPECT_TRUE(scheduler.scheduleParameter(kEventSampleTimeImmediate, 0, 0, 0));

    std::vector<std::uint8_t> sysEx{0xF0, 0x01, 0xF7};
    std::size_t sysExAccepted = 0;
    // SysEx messages have a limit of their own: one attempt more than kSysExCapacity is made, and
    // exactly that one must fail.
    for (std::size_t i = 0; i < EventScheduler::kSysExCapacity + 1; ++i) {
        sysExAccepted += scheduler.scheduleMIDI(0, 0, sysEx.size(), sysEx.data()) ? 1 : 0;
    }
    EXPECT_EQ(sysExAccepted, EventScheduler::kSysExCapacity);
}

// A full queue refuses note-ons and other controllers, but keeps releases aside: note-offs (and
// note-ons of velocity 0), pedal up, all sound off and all notes off arrive after every event
// scheduled before them, at the latest of their times, once per note or controller and channel.
TEST(EventSchedulerTest, AFullQueueKeepsReleasesAndDeliversThemAfterTheEventsBeforeThem) {
    EventScheduler scheduler;
    const auto send = [&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2, AUEventSampleTime offset = 0) {
        const std::uint8_t bytes[] = {status, data1, data2};
        return scheduler.scheduleMIDI(kEventSampleTimeImmediate + offset, 0, 3, bytes);
    };
    // Note-ons 0…127 over and over, the last ones 300 frames into the cycle.
    for (std::size_t i = 0; i < EventScheduler::kEventCapacity; ++i) {
        // The data byte must stay within 0 to 127, hence the modulo. The first 1000 events fall on
        // frame 0 and the rest on frame 300, which gives the kept releases a latest time to be
        // held to.
        ASSERT_TRUE(send(0x90, static_cast<std::uint8_t>(i % 128), 100, i < 1000 ? 0 : 300));
    }
    EXPECT_FALSE(send(0x90, 5, 100)) << "a note-on is refused";
    EXPECT_FALSE(send(0xB0, 7, 100)) << "a volume controller is refused";
    EXPECT_FALSE(send(0xB0, 64, 64)) << "pedal down is refused";
    EXPECT_TRUE(send(0x80, 60, 0));
    EXPECT_TRUE(send(0x83, 60, 0));
    EXPECT_TRUE(send(0x80, 60, 0));  // collapses with the first
    EXPECT_TRUE(send(0x92, 61, 0));
    EXPECT_TRUE(send(0xB1, 64, 0));
    EXPECT_TRUE(send(0xB0, 120, 0));
    EXPECT_TRUE(send(0xBF, 123, 0));
    // The three refused messages count as drops. The kept count is 7, one for each accepted send,
    // so it includes the repeated note-off even though only six releases are delivered.
    EXPECT_EQ(scheduler.droppedEventCount(), 3u);
    EXPECT_EQ(scheduler.keptReleaseCount(), 7u);

    std::vector<std::vector<int>> releases;
    std::size_t noteOns = 0;
    AUEventSampleTime latestOn = 0;
    for (const RenderEvent* e = scheduler.beginCycle(0, 512); e != nullptr; e = e->head.next) {
        ASSERT_EQ(e->head.eventType, RenderEventType::MIDI);
        // Status 0x90 with velocity 100 singles out the events that filled the queue; whatever
        // else arrives is taken for a kept release.
        if (e->MIDI.data[0] == 0x90 && e->MIDI.data[2] == 100) {
            ASSERT_TRUE(releases.empty()) << "a note-on after a release scheduled after it";
            ++noteOns;
            latestOn = e->head.eventSampleTime;
            continue;
        }
        // The releases were sent with offset 0 but must arrive at frame 300, the time of the last
        // note-on, or they would overtake notes scheduled before them.
        EXPECT_EQ(e->head.eventSampleTime, latestOn);
        EXPECT_EQ(e->MIDI.length, 3);
        releases.push_back({e->MIDI.data[0], e->MIDI.data[1], e->MIDI.data[2]});
    }
    scheduler.endCycle();
    EXPECT_EQ(noteOns, EventScheduler::kEventCapacity);
    EXPECT_EQ(latestOn, 300);
    // In scheduling order, the repeated note-off at its latest place.
    EXPECT_EQ(releases, (std::vector<std::vector<int>>{
                            {0x80, 60, 0}, {0x83, 60, 0}, {0x82, 61, 0}, {0xB1, 64, 0}, {0xB0, 120, 0}, {0xBF, 123, 0}}));
    EXPECT_TRUE(cycle(scheduler, 512, 512).empty()) << "each release arrives once";

    // A note played again after its kept release sounds after it.
    for (std::size_t i = 0; i < EventScheduler::kEventCapacity; ++i) ASSERT_TRUE(send(0xB0, 7, 1));
    EXPECT_TRUE(send(0x80, 60, 0));
    // The queue was filled with controller 7, so an id of 60 at the back can only be the note-off
    // that was kept aside.
    const auto seen = cycle(scheduler, 1024, 512);
    ASSERT_EQ(seen.size(), EventScheduler::kEventCapacity + 1);
    EXPECT_EQ(seen.back().id, 60u);
    EXPECT_TRUE(send(0x90, 60, 100));
    // A size of 1 shows that the new note-on arrives alone: the kept release was used up by the
    // cycle before and doesn't follow the note to silence it.
    EXPECT_EQ(cycle(scheduler, 1536, 512).size(), 1u);
}

TEST(EventSchedulerTest, FutureEventsBeyondThePendingRoomWaitInTheQueueAndAllArriveInOrder) {
    EventScheduler scheduler;
    constexpr std::size_t kTotal = 2 * EventScheduler::kEventCapacity;
    std::size_t scheduled = 0;
    std::uint64_t refused = 0;
    // Far-future events, two per 512-frame cycle from frame 100000, pushed as room allows.
    std::vector<std::uint64_t> delivered;
    AUEventSampleTime start = 0;
    while (delivered.size() < kTotal) {
        while (scheduled < kTotal) {
            // A refused event isn't skipped: scheduled stays as it is, so the same id is tried
            // again after the next cycle. One event can therefore add several refusals to the drop
            // count.
            if (!scheduler.scheduleParameter(100000 + static_cast<AUEventSampleTime>(scheduled) * 256, 0, scheduled, 0)) {
                ++refused;
                break;
            }
            ++scheduled;
        }
        for (const auto& seen : cycle(scheduler, start, 512)) {
            EXPECT_EQ(seen.time, 100000 + static_cast<AUEventSampleTime>(seen.id) * 256);
            // Waiting in the queue must not make an event late: its time may not lie before the
            // cycle that delivers it.
            EXPECT_GE(seen.time, start);
            delivered.push_back(seen.id);
        }
        start += 512;
        // Ends the loop if events go missing. The last event lies at 100000 + 256 * (kTotal - 1),
        // so this bound leaves about twice the needed span.
        ASSERT_LT(start, 100000 + 512 * static_cast<AUEventSampleTime>(kTotal)) << "events were lost";
    }
    for (std::size_t i = 0; i < kTotal; ++i) ASSERT_EQ(delivered[i], i);
    EXPECT_EQ(scheduler.droppedEventCount(), refused);
}

// Events left in the queue behind a full pending list arrive once the list has emptied, though
// nothing is scheduled after them.
TEST(EventSchedulerTest, EventsLeftQueuedArriveWithNothingScheduledAfterThem) {
    EventScheduler scheduler;
    constexpr AUEventSampleTime kDue = 4096;
    std::size_t scheduled = 0;
    for (; scheduled < EventScheduler::kEventCapacity; ++scheduled) {
        ASSERT_TRUE(scheduler.scheduleParameter(kDue, 0, scheduled, 0));
    }
    // Nothing is due yet, but this cycle moves the first batch out of the queue, which makes room
    // for a second batch of the same size.
    EXPECT_TRUE(cycle(scheduler, 0, 512).empty());
    for (; scheduled < 2 * EventScheduler::kEventCapacity; ++scheduled) {
        ASSERT_TRUE(scheduler.scheduleParameter(kDue, 0, scheduled, 0));
    }
    std::vector<std::uint64_t> delivered;
    // The due time is the start of a cycle, 8 * 512 = 4096. Cycles run through the one starting at
    // 5632, so the second batch has three further cycles to arrive in after the first is due.
    for (AUEventSampleTime start = 512; start < kDue + 4 * 512; start += 512) {
        for (const auto& seen : cycle(scheduler, start, 512)) delivered.push_back(seen.id);
    }
    ASSERT_EQ(delivered.size(), scheduled);
    for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], i);
}

} // namespace
