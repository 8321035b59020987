// A render thread feeding the conductor notes, controllers, bends and published values and
// rendering the engine after each round, as a host's render block does, while the main thread
// runs the drain timer: the hand-off queues are shared without a data race, the render side stays
// heap- and lock-free, and every batch's last values are the ones that hold.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TextCount.hpp"

namespace conductor_realtime_concurrency_test {

// Ten batches pass between the two threads in lock step: the render thread sends 40 rounds,
// publishes batchesSent, then spins until batchesDrained catches up. The main thread keeps
// advancing the drain interval while it waits, so drains overlap the sends. It then drains the
// finished batch and releases the next. Totals and final state are asserted only after the render
// thread has joined and one last drain has run.
TEST(ConductorRealtimeConcurrency, ARenderThreadHandsWorkToTheDrainingMainQueue) {
    kxtest::ConductorEnvironment env;
    Conductor& conductor = *env.conductor;
    conductor.isPresetLoaded = true;
    env.notifications.clear();
    platform::Parameter& mono = *conductor.monoEnableControl.param();
    platform::Parameter& cutoff = *conductor.cutoffControl.param();
    TWManager::setOutput(conductor.instrument->finalDCBlock);
    TWManager::start();
    const auto engine = TWManager::engine();
    // Made once before the thread starts, so each round renders into the same 256 frames and
    // allocates no buffer inside the guarded loop.
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 256);
    std::atomic<int> failedRenders{0};
    // The center is shared and its drop count may not start at zero, so the test compares against
    // this baseline.
    const std::uint64_t droppedPostsBefore = LocalNotificationCenter::shared().droppedRealtimePosts();

    constexpr int kBatches = 10;
    constexpr int kPerBatch = 40; // about 4 jobs each: well within the queue between drains
    std::atomic<int> batchesSent{0};
    std::atomic<int> batchesDrained{0};

    const kxtest::ConsoleLines console; // the controller lines
    kxtest::RenderGuard::expectClean();
    std::thread render([&] {
        // Lives for the whole thread body, so it spans the sends, the renders and the wait between
        // batches.
        const kxtest::RenderThread rendering;
        for (int batch = 0; batch < kBatches; ++batch) {
            for (int i = 0; i < kPerBatch; ++i) {
                const auto note = static_cast<MIDIByte>(40 + i % 40);
                conductor.receivedMIDINoteOn(note, 90, 0, std::nullopt, 0);
                conductor.receivedMIDIController(7, static_cast<MIDIByte>(i), 0, std::nullopt, 0);
                conductor.receivedMIDIPitchWheel(static_cast<MIDIWord>(i * 300), 0, std::nullopt, 0);
                conductor.receivedMIDINoteOff(note, 0, 0, std::nullopt, 0);
                mono.setValue(static_cast<float>((batch + i) % 2));
                cutoff.setValue(static_cast<float>(i) / kPerBatch);
                if (engine->renderOffline(256, *buffer) != platform::ManualRenderingStatus::Success) ++failedRenders;
            }
            // The release store pairs with the main thread's acquire load: once it reads batch +
            // 1, everything sent in this batch is visible to it.
            batchesSent.store(batch + 1, std::memory_order_release);
            while (batchesDrained.load(std::memory_order_acquire) <= batch) std::this_thread::yield();
        }
    });
    for (int batch = 0; batch < kBatches; ++batch) {
        while (batchesSent.load(std::memory_order_acquire) <= batch) {
            kxtest::ConductorEnvironment::advance(Conductor::realtimeDrainInterval);
        }
        // The last drain in the wait loop may have run before the batch's final sends, so one more
        // is needed after the counter is seen.
        kxtest::ConductorEnvironment::advance(Conductor::realtimeDrainInterval);
        // The empty block matters only for its wait: sync returns after it has run, behind work
        // queued earlier on a serial queue.
        conductor.midiProcessingQueue->sync([] {});
        batchesDrained.store(batch + 1, std::memory_order_release);
    }
    // Joining before the final drain means nothing new can be queued behind it.
    render.join();
    kxtest::ConductorEnvironment::advance(Conductor::realtimeDrainInterval);
    conductor.midiProcessingQueue->sync([] {});
    kxtest::ConductorEnvironment::pump();
    const std::string printed = console.text();
    kxtest::RenderGuard::expectClean();

    EXPECT_EQ(failedRenders.load(), 0);
    EXPECT_EQ(conductor.droppedRealtimeJobs(), 0u);
    EXPECT_EQ(LocalNotificationCenter::shared().droppedRealtimePosts(), droppedPostsBefore);
    const std::size_t lines = kxtest::occurrences(printed, "Recieved CC: 7: ");
    EXPECT_EQ(lines, static_cast<std::size_t>(kBatches * kPerBatch)) << "every controller line, none dropped";
    // The last batch ended with mono at (9 + 39) % 2 = 0 and the wheel at 39 · 300.
    EXPECT_FALSE(conductor.instrument->core->isMono());
    // Mono repeats its value across batch borders (batch 0 ends on (0 + 39) % 2 = 1, batch 1
    // starts on 1), so 400 notifications require one per set, not one per change.
    EXPECT_EQ(env.notifications.count(BaseParameter(BaseParameter::monoEnable).key()),
              static_cast<std::size_t>(kBatches * kPerBatch));
    EXPECT_EQ(env.notifications.count(AppNotification::keyPressedViaMIDI),
              static_cast<std::size_t>(kBatches * kPerBatch));
    // The last wheel value is 11700: 11700 / 16384 is about 0.7141, less 0.5 is 0.2141, and
    // doubled twice gives about 0.8564.
    EXPECT_NEAR(conductor.instrument->core->globalbend(), (39.0 * 300 / 16384 - 0.5) * 2 * 2, 1e-6);
    mono.setValue(0);
}

} // namespace conductor_realtime_concurrency_test
