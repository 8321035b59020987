/*
 * Runs control calls against a live render thread and checks that what comes out stays well
 * formed. One test changes a timeline's loop, time and running state while another thread renders
 * it and its callback counts bad stretches. The other adds, validates and clears automation points
 * from two threads while an offline engine renders, then inspects the events the unit recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Taps/TWTimeline.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::AudioTimeStamp;
using platform::RecordingUnit;

namespace timeline_automation_concurrency_test {

constexpr std::uint32_t kFrames = 256;

struct Checks {
    std::atomic<std::uint64_t> stretches{0};
    std::atomic<std::uint64_t> faults{0};
};

// Counts faults instead of asserting on the render thread. A stretch must lie inside the buffer:
// offset 200 with 56 frames just fits 256, 57 would not. Relaxed order is enough for independent
// counters.
void checkStretch(void* reference, const AudioTimeStamp* stamp, std::uint32_t frames, std::uint32_t offset,
                  platform::AudioBufferList*) {
    auto& checks = *static_cast<Checks*>(reference);
    checks.stretches.fetch_add(1, std::memory_order_relaxed);
    if (frames == 0 || offset + frames > kFrames || !std::isfinite(stamp->sampleTime) || stamp->sampleTime < 0) {
        checks.faults.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(TWTimelineConcurrencyTest, StateChangesWhileTheRenderThreadAdvances) {
    Checks checks;
    auto timeline = std::make_unique<TWTimeline>();
    platform::StreamDescription format;
    format.sampleRate = 48000;
    TWTimelineInit(timeline.get(), format, &checkStretch, &checks);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        const kxtest::RenderThread rendering;
        // Sample time advances one buffer per pass, as fast as the loop runs, while host time
        // follows the real clock.
        for (double time = 0; !done.load(std::memory_order_acquire); time += kFrames) {
            AudioTimeStamp stamp;
            stamp.sampleTime = time;
            stamp.hostTime = platform::HostTime::now();
            stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
            TWTimelineRender(timeline.get(), &stamp, kFrames, nullptr);
        }
    });
    // Far more changes than the snapshot ring holds, so the full-ring path runs too.
    for (int i = 0; i < 3000; ++i) {
        // Starts run from 0 to 600 and durations from 300 to 500, so no loop is empty: i = 13
        // gives 600 + 450, ending at 1050.
        TWTimelineSetLoop(timeline.get(), (i % 7) * 100, 300 + (i % 5) * 50);
        if (i % 3 == 0) TWTimelineSetTime(timeline.get(), i);
        if (i % 11 == 0) TWTimelineStop(timeline.get());
        // Restarts five passes after each stop, so loop and time changes also reach a stopped
        // timeline. The start succeeds because the other thread keeps rendering.
        if (i % 11 == 5) {
            ASSERT_TRUE(TWTimelineStart(timeline.get()));
        }
        TWTimelineTimeAtTime(timeline.get(), nullptr);
    }
    ASSERT_TRUE(TWTimelineStart(timeline.get()));
    // Eight more stretches must arrive after the last change, which shows that the timeline still
    // plays.
    const std::uint64_t before = checks.stretches.load();
    while (checks.stretches.load() < before + 8) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    renderer.join();
    EXPECT_EQ(checks.faults.load(), 0u);
}

// The qualified call takes AudioUnit's own scheduling block, whatever RecordingUnit would supply.
class DirectRecordingUnit : public RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    platform::ScheduleParameterBlock scheduleParameterBlock() const override {
        return AudioUnit::scheduleParameterBlock();
    }
};

TEST(TWParameterAutomationConcurrencyTest, PointsAddedValidatedAndClearedDuringTheRender) {
    const auto format = platform::AudioFormat::standard(48000, 2);
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, 4096);
    auto unit = platform::AudioUnit::make<DirectRecordingUnit>(
        platform::ComponentDescription{platform::ComponentType::Effect, platform::fourCC("auto"),
                                       platform::fourCC("KxTs"), 0, 0},
        0, RecordingUnit::Configuration{.outputChannels = 2, .sampleRate = 48000});
    auto node = platform::AudioUnitNode::make(unit);
    engine->attach(node);
    engine->connect(node, engine->mainMixerNode(), 0, 0, format);
    engine->start();
    auto automation = TWParameterAutomation::make(unit, node);
    ASSERT_TRUE(automation);
    automation->startAutomationAt(std::nullopt, std::nullopt);

    std::atomic<bool> done{false};
    std::thread renderer([&] {
        auto buffer = platform::PCMBuffer::make(format, kFrames);
        while (!done.load(std::memory_order_acquire)) {
            EXPECT_EQ(engine->renderOffline(kFrames, *buffer), platform::ManualRenderingStatus::Success);
        }
    });
    std::thread adder([&] {
        for (int i = 0; i < 20000; ++i) {
            // Times run from 500 frames before the current position to 1499 after it, so points
            // arrive both late and ahead of the render. The addresses cycle through 0 to 3.
            const auto now = engine->manualRenderingSampleTime();
            automation->addPoint(static_cast<std::uint64_t>(i % 4), 0.5f, now + (i % 2000) - 500, 0, 16);
        }
    });
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) automation->clear();
        AudioTimeStamp at;
        at.sampleTime = static_cast<double>(engine->manualRenderingSampleTime());
        at.flags = platform::TimeStampFlag::SampleTimeValid;
        automation->validatePoints(at);
    }
    // The renderer outlives the adder, so the last points are still added during rendering.
    adder.join();
    done.store(true, std::memory_order_release);
    renderer.join();

    // Read after the join, when no render can append events. Their number depends on timing, so
    // only the contents are checked against what the adder wrote.
    for (const auto& event : unit->renderedEvents()) {
        ASSERT_EQ(event.value, 0.5f);
        ASSERT_LT(event.address, 4u);
    }
}

} // namespace timeline_automation_concurrency_test
