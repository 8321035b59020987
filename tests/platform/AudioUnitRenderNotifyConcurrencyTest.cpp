#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "AudioUnitTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"

using kxtest::Buffers;

namespace audio_unit_render_notify_concurrency_test {

// Lives on the heap and is freed as soon as its notification is removed: a render still
// calling it afterwards reads freed memory.
struct Counter {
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
    ASSERT_EQ(unit->addRenderNotify(&Counter::notify, &staying), 0);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> renders{0};
    std::thread renderer([&] {
        Buffers out(2, 64);
        for (double time = 0; !done.load(std::memory_order_acquire); time += 64) {
            EXPECT_EQ(kxtest::renderUnit(*unit, time, 64, out), 0);
            renders.fetch_add(1, std::memory_order_release);
        }
    });

    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        auto counter = std::make_unique<Counter>();
        ASSERT_EQ(unit->addRenderNotify(&Counter::notify, counter.get()), 0);
        // Wait for one whole render with it, sometimes.
        if (i % 10 == 0) {
            const std::uint64_t seen = renders.load(std::memory_order_acquire);
            while (renders.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
            EXPECT_GE(counter->post.load(), 1u);
        }
        ASSERT_EQ(unit->removeRenderNotify(&Counter::notify, counter.get()), 0);
        // Once removed, no render is still inside it: every pre-render call had its post-render.
        EXPECT_EQ(counter->pre.load(), counter->post.load());
    }
    done.store(true, std::memory_order_release);
    renderer.join();
    EXPECT_EQ(staying.pre.load(), renders.load());
    EXPECT_EQ(staying.post.load(), renders.load());
}

} // namespace audio_unit_render_notify_concurrency_test
