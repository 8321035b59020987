/*
 * Checks when a unit calls its render notifications, with which flags, and what a notification may
 * do from inside the call. Notifications are static functions that reach their state through the
 * user data pointer, and they write into storage that the test owns and reads after the render.
 * Successful renders, failed renders and refused ones are told apart by the calls they produce.
 * Further tests schedule parameters from a notification and let one remove itself while the render
 * is running.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "tests/support/RenderGuard.hpp"

using kxtest::Buffers;
using kxtest::recordingUnit;
using kxtest::renderUnit;
using platform::AudioBufferList;
using platform::AudioNodeBus;
using platform::AudioTimeStamp;
using platform::OSStatus;
using platform::RenderActionFlags;
namespace RenderAction = platform::RenderAction;

namespace audio_unit_render_notify_test {

// The flags are stored as they were on entry. The data pointer is kept only to check that there
// was one and is not followed later.
struct Heard {
    int tag;
    RenderActionFlags flags;
    double sampleTime;
    AudioNodeBus bus;
    std::uint32_t frames;
    const AudioBufferList* data;
};

// A notification target that records its calls in fixed storage (nothing allocates on the
// render thread).
struct Listener {
    // Listeners share one log and one count, so the log shows the order of calls across them.
    // Calls beyond its 64 entries are dropped.
    int tag = 0;
    std::array<Heard, 64>* log = nullptr;
    std::size_t* count = nullptr;

    static OSStatus notify(void* userData, RenderActionFlags& flags, const AudioTimeStamp& timestamp, AudioNodeBus bus,
                           std::uint32_t frames, AudioBufferList* data) {
        auto& self = *static_cast<Listener*>(userData);
        if (*self.count < self.log->size()) (*self.log)[(*self.count)++] = {self.tag, flags, timestamp.sampleTime, bus, frames, data};
        flags |= RenderAction::OutputIsSilence;  // a notification's own copy: the render never sees it
        return 0;
    }
};

// The listeners hold pointers into this same object, so a copy of a Fixture would still write to
// the log of the original.
struct Fixture {
    std::array<Heard, 64> log{};
    std::size_t count = 0;
    Listener first{1, &log, &count};
    Listener second{2, &log, &count};
};

TEST(AudioUnitRenderNotifyTest, PreAndPostRenderInOrderOfAddingUntilRemoved) {
    auto unit = recordingUnit({.inputChannels = 2, .outputChannels = 2});
    unit->allocateRenderResources();
    Fixture f;
    ASSERT_EQ(unit->addRenderNotify(&Listener::notify, &f.first), 0);
    ASSERT_EQ(unit->addRenderNotify(&Listener::notify, &f.second), 0);

    Buffers out(2, 128);
    kxtest::ConstantInput input(0.5f);
    RenderActionFlags flags = 0;
    ASSERT_EQ(unit->render(flags, kxtest::stampAt(1000), 128, 0, out.list(), input), 0);
    // Both listeners set this flag in all their calls, yet it must not reach the caller's flags.
    EXPECT_EQ(flags & RenderAction::OutputIsSilence, 0u);
    ASSERT_EQ(f.count, 4u);
    // Both phases run in the order of adding. The post-render calls are not reversed, which would
    // give 1, 2, 2, 1.
    const int tags[] = {1, 2, 1, 2};
    const RenderActionFlags expected[] = {RenderAction::PreRender, RenderAction::PreRender, RenderAction::PostRender,
                                          RenderAction::PostRender};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.log[i].tag, tags[i]);
        EXPECT_EQ(f.log[i].flags, expected[i]);
        EXPECT_EQ(f.log[i].sampleTime, 1000.0);
        EXPECT_EQ(f.log[i].frames, 128u);
        EXPECT_EQ(f.log[i].bus, 0u);
        EXPECT_NE(f.log[i].data, nullptr);
    }
    // The post-render notification sees the rendered output.
    EXPECT_EQ(out.samples[1][127], 0.5f);

    EXPECT_EQ(unit->removeRenderNotify(&Listener::notify, &f.first), 0);
    // The pair of function and user data was removed just above, so there is nothing left to
    // match.
    EXPECT_EQ(unit->removeRenderNotify(&Listener::notify, &f.first), platform::AudioUnitStatus::ParamError);
    EXPECT_EQ(unit->addRenderNotify(nullptr, &f.first), platform::AudioUnitStatus::ParamError);
    // Resetting the count is enough, because new entries overwrite the log from index 0.
    f.count = 0;
    ASSERT_EQ(renderUnit(*unit, 1128, 128, out, input), 0);
    ASSERT_EQ(f.count, 2u);
    EXPECT_EQ(f.log[0].tag, 2);
    EXPECT_EQ(f.log[1].tag, 2);

    // A failed render: pre-render, then post-render with the error flag.
    f.count = 0;
    // The unit has an input but gets no pull block here. That counts as a failure during the
    // render, not a refusal before it, so both phases are still called.
    EXPECT_EQ(renderUnit(*unit, 1256, 128, out), platform::AudioUnitStatus::NoConnection);
    ASSERT_EQ(f.count, 2u);
    EXPECT_EQ(f.log[1].flags, RenderAction::PostRender | RenderAction::PostRenderError);

    // No notification for a render refused before it starts.
    f.count = 0;
    EXPECT_EQ(renderUnit(*unit, 0, unit->maximumFramesToRender() + 1, out, input),
              platform::AudioUnitStatus::TooManyFramesToProcess);
    unit->deallocateRenderResources();
    EXPECT_EQ(renderUnit(*unit, 0, 64, out, input), platform::AudioUnitStatus::Uninitialized);
    EXPECT_EQ(f.count, 0u);
    // Succeeds because deallocating the render resources doesn't drop the registrations.
    EXPECT_EQ(unit->removeRenderNotify(&Listener::notify, &f.second), 0);
}

// An event scheduled from the pre-render notification at "immediate + n" lands n frames into the
// same cycle; one scheduled post-render waits for the next cycle.
struct Scheduler {
    platform::ScheduleParameterBlock schedule;
    std::uint32_t offset;

    static OSStatus notify(void* userData, RenderActionFlags& flags, const AudioTimeStamp&, AudioNodeBus,
                           std::uint32_t, AudioBufferList*) {
        auto& self = *static_cast<Scheduler*>(userData);
        // Address and value tell the two phases apart in the unit's log: 1 with 0.25 from the
        // pre-render call, 2 with 0.75 from the post-render call.
        const bool pre = (flags & RenderAction::PreRender) != 0;
        self.schedule(platform::kEventSampleTimeImmediate + self.offset, 0, pre ? 1 : 2, pre ? 0.25f : 0.75f);
        return 0;
    }
};

TEST(AudioUnitRenderNotifyTest, AParameterScheduledBeforeTheRenderLandsInTheSameCycle) {
    auto unit = recordingUnit();
    unit->allocateRenderResources();
    // The qualified call takes the block of the AudioUnit base class, bypassing any override in
    // RecordingUnit.
    Scheduler scheduler{unit->AudioUnit::scheduleParameterBlock(), 37};
    ASSERT_EQ(unit->addRenderNotify(&Scheduler::notify, &scheduler), 0);
    Buffers out(2, 256);
    ASSERT_EQ(renderUnit(*unit, 5120, 256, out), 0);
    // Removed between the renders so that the second one schedules nothing itself. Its only event
    // is the one left by the first render's post-render call.
    ASSERT_EQ(unit->removeRenderNotify(&Scheduler::notify, &scheduler), 0);
    ASSERT_EQ(renderUnit(*unit, 5376, 256, out), 0);

    const auto events = unit->renderedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].cycle, 0u);
    EXPECT_EQ(events[0].address, 1u);
    EXPECT_EQ(events[0].sampleTime, 5120 + 37);
    EXPECT_EQ(events[1].cycle, 1u);
    EXPECT_EQ(events[1].address, 2u);
    // The offset counts from the cycle that delivers the event, not the one that scheduled it, so
    // the post-render event lands at 5413 and not at 5157.
    EXPECT_EQ(events[1].sampleTime, 5376 + 37);
}

// A notification that removes itself before the render: that render still makes its post-render
// call (pre and post come in pairs), later renders none.
struct SelfRemover {
    platform::AudioUnit* unit;
    int calls = 0;

    static OSStatus notify(void* userData, RenderActionFlags& flags, const AudioTimeStamp&, AudioNodeBus,
                           std::uint32_t, AudioBufferList*) {
        auto& self = *static_cast<SelfRemover*>(userData);
        // Counted before the phase is looked at, so the pre-render and post-render calls both add
        // to it.
        ++self.calls;
        if (!(flags & RenderAction::PreRender)) return 0;
        const kxtest::RenderGuardPause removingOnPurpose;
        EXPECT_EQ(self.unit->removeRenderNotify(&SelfRemover::notify, &self), 0);
        return 0;
    }
};

TEST(AudioUnitRenderNotifyTest, ANotificationRemovingItselfDuringTheRenderIsNotCalledAgain) {
    auto unit = recordingUnit();
    unit->allocateRenderResources();
    Fixture f;
    SelfRemover remover{unit.get()};
    // The remover goes in ahead of the listener, so the removal happens while a later entry is
    // still to be called and must not be skipped.
    ASSERT_EQ(unit->addRenderNotify(&SelfRemover::notify, &remover), 0);
    ASSERT_EQ(unit->addRenderNotify(&Listener::notify, &f.first), 0);
    Buffers out(2, 64);
    ASSERT_EQ(renderUnit(*unit, 0, 64, out), 0);
    ASSERT_EQ(renderUnit(*unit, 64, 64, out), 0);
    // One pre-render and one post-render call, both from the first render.
    EXPECT_EQ(remover.calls, 2);
    // The listener stays registered and gets two calls in each of the two renders.
    EXPECT_EQ(f.count, 4u);
}

} // namespace audio_unit_render_notify_test
