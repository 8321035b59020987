// The plug-in's two sequencer drivers at once: a render thread starting and stopping the host's
// transport through the unit's render block while the main thread runs the LFO timer's own clock.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/kestrix/plugin/hostbeat/HostBeatFixture.hpp"

namespace host_beat_concurrency_test {

using kxplugin::PluginEnvironment;
/// Short buffers: the race is in the transport's start and stop, not in the audio.
constexpr std::uint32_t kBufferFrames = 64;

class HostBeatConcurrency : public hostbeat::HostBeatSuite {};

// 1,000 starts and stops, an arpeggio of two keys playing throughout: every start is matched by a
// stop (a buffer that meets the timer's step leaves its start or stop to the next buffer), and
// once the keys are let go and the host stands, no sequencer note is left sounding.
TEST_F(HostBeatConcurrency, TransportStartsAndStopsWhileTheTimerTicks) {
    seq().setIsRunning(1);
    seq().setDivision(1.0);
    seq().addHeldNote(60);
    seq().addHeldNote(64);
    const platform::InternalRenderBlock block = unit().internalRenderBlock();
    const std::uint64_t dropped = LocalNotificationCenter::shared().droppedRealtimePosts();
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0};
    std::thread renderer([&] {
        kxplugin::HostOutput rendered(kBufferFrames);
        for (int cycle = 0; cycle < 1000; ++cycle) {
            for (const bool moving : {true, false}) {
                host = {120, cycle * 0.25, moving};
                kxplugin::callRenderBlock(block, kBufferFrames, rendered, nullptr);
            }
            // Every 100 cycles the main thread delivers the posts before more are made.
            if (cycle % 100 == 99) {
                const int seen = ticks.load();
                while (ticks.load() < seen + 2) std::this_thread::yield();
            }
        }
        done.store(true);
    });
    while (!done.load()) {
        PluginEnvironment::advance(Conductor::lfoTimerInterval);
        ticks.fetch_add(1);
    }
    renderer.join();
    // A buffer that met the timer's step left its start or stop to the next one: one more stop.
    host = {120, 0, false};
    {
        kxplugin::HostOutput rendered(hostbeat::kFrames);
        kxplugin::callRenderBlock(block, hostbeat::kFrames, rendered, nullptr);
    }
    PluginEnvironment::pump();
    conductor().drainRealtimeWork();
    PluginEnvironment::pump();

    EXPECT_GT(ticks.load(), 0);
    ASSERT_EQ(LocalNotificationCenter::shared().droppedRealtimePosts(), dropped);
    EXPECT_FALSE(conductor().isTransportRunning.load());
    const std::size_t starts = env->notifications.count(AppNotification::transportStarted);
    EXPECT_GT(starts, 0u);
    EXPECT_LE(starts, 1000u);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStopped), starts);
    seq().removeAllHeldNotes();
    conductor().fireLFOTimer();
    EXPECT_TRUE(seq().sequencerNotes().empty());
}

} // namespace host_beat_concurrency_test
