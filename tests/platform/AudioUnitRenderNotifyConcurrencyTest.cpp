/*
 * Adds and removes render notifications on one thread while another thread renders the same unit.
 * Two guarantees are put under load: once removeRenderNotify returns to the managing thread, no
 * render is still using that notification, so its user data may be freed; and a notification may
 * remove itself from inside a render without deadlocking against a thread that is adding one. The
 * first test relies on many rounds, the second on a handshake of atomic flags that steers both
 * threads into the critical overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

using kxtest::Buffers;

namespace audio_unit_render_notify_concurrency_test {

// Lives on the heap and is freed as soon as its notification is removed: a render still
// calling it afterwards reads freed memory.
struct Counter {
    // Atomic because the managing thread reads the counts while renders may still be adding to
    // them.
    std::atomic<std::uint64_t> pre{0};
    std::atomic<std::uint64_t> post{0};

    static platform::OSStatus notify(void* userData, platform::RenderActionFlags& flags,
                                     const platform::AudioTimeStamp&, platform::AudioNodeBus, std::uint32_t,
                                     platform::AudioBufferList*) {
        auto& self = *static_cast<Counter*>(userData);
        if (flags & platform::RenderAction::PreRender) self.pre.fetch_add(1, std::memory_order_relaxed);
        if (flags & platform::RenderAction::PostRender) self.post.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

TEST(AudioUnitRenderNotifyConcurrencyTest, NotificationsAddedAndRemovedWhileTheUnitRenders) {
    auto unit = kxtest::recordingUnit();
    unit->allocateRenderResources();
    Counter staying;
    // Added before the render thread exists, so its counts must match the number of renders
    // exactly at the end.
    ASSERT_EQ(unit->addRenderNotify(&Counter::notify, &staying), 0);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> renders{0};
    std::thread renderer([&] {
        Buffers out(2, 64);
        for (double time = 0; !done.load(std::memory_order_acquire); time += 64) {
            EXPECT_EQ(kxtest::renderUnit(*unit, time, 64, out), 0);
            // Counted only after the render has returned. The release pairs with the acquire loads
            // below, so whoever sees the new count also sees what that render did.
            renders.fetch_add(1, std::memory_order_release);
        }
    });

    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        auto counter = std::make_unique<Counter>();
        ASSERT_EQ(unit->addRenderNotify(&Counter::notify, counter.get()), 0);
        // Wait for one whole render with it, sometimes.
        if (i % 10 == 0) {
            // One more render is not enough: a render already under way when the notification was
            // added may finish without calling it. If seen is 10, the one that makes it 11 may
            // have started too early, but the one that makes it 12 started afterwards.
            const std::uint64_t seen = renders.load(std::memory_order_acquire);
            while (renders.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
            EXPECT_GE(counter->post.load(), 1u);
        }
        // This must come before the end of the round, where the unique_ptr frees the counter.
        ASSERT_EQ(unit->removeRenderNotify(&Counter::notify, counter.get()), 0);
        // Once removed, no render is still inside it: every pre-render call had its post-render.
        EXPECT_EQ(counter->pre.load(), counter->post.load());
    }
    done.store(true, std::memory_order_release);
    renderer.join();
    // The join comes first so that both totals are final. Each render then accounts for one
    // pre-render and one post-render call.
    EXPECT_EQ(staying.pre.load(), renders.load());
    EXPECT_EQ(staying.post.load(), renders.load());
}

// Removes itself in the pre-render call once the managing thread has begun adding another
// notification, which then waits for this render to end.
struct RemoverDuringAdd {
    platform::AudioUnit* unit = nullptr;
    // The two flags form a handshake: inRender tells the managing thread that the render is inside
    // the notification, and adding tells the notification that the other thread is about to add.
    std::atomic<bool> inRender{false};
    std::atomic<bool> adding{false};

    static platform::OSStatus notify(void* userData, platform::RenderActionFlags& flags,
                                     const platform::AudioTimeStamp&, platform::AudioNodeBus, std::uint32_t,
                                     platform::AudioBufferList*) {
        auto& self = *static_cast<RemoverDuringAdd*>(userData);
        if (!(flags & platform::RenderAction::PreRender)) return 0;
        self.inRender.store(true, std::memory_order_release);
        while (!self.adding.load(std::memory_order_acquire)) std::this_thread::yield();
        // Give the adding thread time to take the list over before removing.
        for (int i = 0; i < 200; ++i) std::this_thread::yield();
        const kxtest::RenderGuardPause removingOnPurpose;
        EXPECT_EQ(self.unit->removeRenderNotify(&RemoverDuringAdd::notify, &self), 0);
        return 0;
    }
};

TEST(AudioUnitRenderNotifyConcurrencyTest, ANotificationRemovedInTheRenderWhileAnotherThreadAddsDoesNotDeadlock) {
    auto unit = kxtest::recordingUnit();
    unit->allocateRenderResources();
    // Yielding makes the overlap likely but can't force it, hence the repeated rounds.
    for (int round = 0; round < 30; ++round) {
        RemoverDuringAdd remover;
        remover.unit = unit.get();
        ASSERT_EQ(unit->addRenderNotify(&RemoverDuringAdd::notify, &remover), 0);
        std::thread renderer([&] {
            Buffers out(2, 64);
            EXPECT_EQ(kxtest::renderUnit(*unit, 64.0 * round, 64, out), 0);
        });
        while (!remover.inRender.load(std::memory_order_acquire)) std::this_thread::yield();
        Counter other;
        // Set before the add, not after it: the add may wait for the render to end, and the render
        // is waiting for this flag.
        remover.adding.store(true, std::memory_order_release);
        EXPECT_EQ(unit->addRenderNotify(&Counter::notify, &other), 0);
        // The render still uses remover and may call other, both locals of this round, so it has
        // to end before they go out of scope.
        renderer.join();
        EXPECT_EQ(unit->removeRenderNotify(&Counter::notify, &other), 0);
        // The notification already removed itself, and the add that ran alongside must not have
        // put it back.
        EXPECT_EQ(unit->removeRenderNotify(&RemoverDuringAdd::notify, &remover), platform::AudioUnitStatus::ParamError);
    }
}

} // namespace audio_unit_render_notify_concurrency_test
