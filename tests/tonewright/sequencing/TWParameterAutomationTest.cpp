/*
 * Drives a parameter automation against a recording audio unit and checks which events reach it,
 * at which sample and in which order. Most tests add points, start the automation, render offline
 * in blocks of 512 frames and then compare what the unit recorded. The last one does without an
 * engine: it calls the timeline block itself on consecutive stretches and compares the calls with
 * a plain scan of all points at each frame. Point times count samples from the start of the
 * automation, not from the start of the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::AUEventSampleTime;
using platform::AudioTimeStamp;
using platform::kEventSampleTimeImmediate;
using platform::RecordingUnit;
using platform::RenderEventType;

namespace parameter_automation_test {

constexpr double kRate = 48000;

platform::ComponentDescription description() {
    return {platform::ComponentType::Effect, platform::fourCC("auto"), platform::fourCC("KxTs"), 0, 0};
}

// A recording unit whose scheduling block goes straight to the unit's queue (the recording
// unit's own logs each call under a lock, which the render thread must not take).
class DirectRecordingUnit : public RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    platform::ScheduleParameterBlock scheduleParameterBlock() const override {
        return AudioUnit::scheduleParameterBlock();
    }
};

// An engine rendering offline into a recording unit that an automation drives.
struct Rig {
    Rig() {
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, 4096);
        engine->attach(node);
        engine->connect(node, engine->mainMixerNode(), 0, 0, format);
        engine->start();
    }

    void render(std::uint32_t frames) {
        ASSERT_EQ(engine->renderOffline(frames, *buffer), platform::ManualRenderingStatus::Success);
    }

    // Members are built in this order and later ones need earlier ones: the buffer takes the
    // format, the node the unit, the automation both. Teardown runs in reverse, so the automation
    // goes first, while the engine is still there.
    platform::AudioFormat format = platform::AudioFormat::standard(kRate, 2);
    std::shared_ptr<platform::AudioEngine> engine = platform::AudioEngine::make();
    std::shared_ptr<platform::PCMBuffer> buffer = platform::PCMBuffer::make(format, 4096);
    std::shared_ptr<DirectRecordingUnit> unit = platform::AudioUnit::make<DirectRecordingUnit>(
        description(), 0, RecordingUnit::Configuration{.outputChannels = 2, .sampleRate = kRate});
    std::shared_ptr<platform::AudioUnitNode> node = platform::AudioUnitNode::make(unit);
    std::unique_ptr<TWParameterAutomation> automation = TWParameterAutomation::make(unit, node);
};

AudioTimeStamp sampleStamp(double sampleTime) {
    AudioTimeStamp at;
    at.sampleTime = sampleTime;
    at.flags = platform::TimeStampFlag::SampleTimeValid;
    return at;
}

// One expected event. The cycle counts renders from 0, while the sample time runs on across
// cycles: the first frame of the second 512-frame render is cycle 1, sample 512.
struct Landed {
    std::uint64_t cycle;
    AUEventSampleTime sampleTime;
    platform::AUParameterAddress address;
};

// Order counts, also among events on the same frame. The size is asserted first so that events[i]
// stays in range.
void expectLanded(const std::vector<RecordingUnit::RenderedEvent>& events, std::initializer_list<Landed> expected) {
    ASSERT_EQ(events.size(), expected.size());
    std::size_t i = 0;
    for (const auto& e : expected) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].cycle, e.cycle);
        EXPECT_EQ(events[i].sampleTime, e.sampleTime);
        EXPECT_EQ(events[i].address, e.address);
        ++i;
    }
}

TEST(TWParameterAutomationTest, PointsLandAtTheirFrameOfTheRenderedStretch) {
    Rig rig;
    ASSERT_TRUE(rig.automation);
    rig.automation->addPoint(1, 0.5f, 100, 0, 64);
    rig.automation->addPoint(2, 0.25f, 700, 0, 0);
    rig.automation->addPoint(3, 0.75f, 700, 0, 0);
    rig.automation->addPoint(0, 0.125f, kEventSampleTimeImmediate, 0, 0);
    rig.automation->startAutomationAt(std::nullopt, std::nullopt);
    rig.render(512);  // timeline 0 … 511 at samples 0 … 511
    // Timeline 50 was rendered in the first cycle, so this point fires at the start of the next
    // one, sample 512, rather than being lost.
    rig.automation->addPoint(1, 1.0f, 50, 0, 0);  // already past
    rig.render(512);  // timeline 512 … 1023

    const auto events = rig.unit->renderedEvents();
    // Timeline time t lands at frame t - T of the stretch at T; past points at its frame 0.
    expectLanded(events, {{0, 0, 0}, {0, 100, 1}, {1, 512, 1}, {1, 700, 2}, {1, 700, 3}});
    EXPECT_EQ(events[1].type, RenderEventType::ParameterRamp);
    EXPECT_EQ(events[1].rampFrames, 64u);
    EXPECT_EQ(events[1].value, 0.5f);
    EXPECT_EQ(events[2].type, RenderEventType::Parameter);
    EXPECT_EQ(rig.unit->droppedEventCount(), 0u);
}

TEST(TWParameterAutomationTest, AStretchStartingInsideTheBufferOffsetsItsPoints) {
    Rig rig;
    rig.automation->addPoint(1, 0.5f, 5, 0, 0);
    rig.automation->addPoint(2, 0.5f, 211, 0, 0);
    // These points sit at the edge of the first buffer: 300 + 211 = 511 is its last frame, 300 +
    // 212 = 512 the first of the next.
    rig.automation->addPoint(3, 0.5f, 212, 0, 0);
    rig.automation->startAutomationAt(sampleStamp(300), std::nullopt);
    rig.render(512);  // timeline 0 begins at frame 300
    rig.render(512);
    expectLanded(rig.unit->renderedEvents(), {{0, 305, 1}, {0, 511, 2}, {1, 512, 3}});
}

TEST(TWParameterAutomationTest, LateTimesAreValidatedExceptImmediateAndZero) {
    Rig rig;
    rig.automation->addPoint(1, 0.5f, 10, 0, 0);
    rig.automation->addPoint(2, 0.5f, 0, 0, 0);
    rig.automation->addPoint(3, 0.5f, kEventSampleTimeImmediate, 0, 0);
    rig.automation->addPoint(4, 0.5f, 500, 0, 0);
    // The fraction is cut off, so the limit is 100: the point at 10 moves up to 100, the one at
    // 500 stays. Times 0 and immediate are left alone and fire at the start, ahead of the point
    // added first.
    rig.automation->validatePoints(sampleStamp(100.9));
    rig.automation->startAutomationAt(std::nullopt, std::nullopt);
    rig.render(512);
    expectLanded(rig.unit->renderedEvents(), {{0, 0, 2}, {0, 0, 3}, {0, 100, 1}, {0, 500, 4}});
}

TEST(TWParameterAutomationTest, TheTableKeeps2047PointsAndRefusesHostileValues) {
    Rig rig;
    platform::LogCapture log;
    // Fills the table to its last place with times 10 to 2056. The message comes with the first
    // point that doesn't fit, not with the one that fills the table.
    for (std::int64_t i = 0; i < 2047; ++i) rig.automation->addPoint(static_cast<std::uint64_t>(i % 4), 0.5f, 10 + i, 0, 0);
    EXPECT_EQ(rig.automation->pointCount(), 2047u);
    EXPECT_FALSE(log.contains("Max number of points was reached."));
    rig.automation->addPoint(0, 0.5f, 5, 0, 0);
    EXPECT_TRUE(log.contains("Max number of points was reached."));
    EXPECT_EQ(rig.automation->pointCount(), 2047u);

    rig.automation->clear();
    rig.automation->addPoint(0, std::numeric_limits<float>::quiet_NaN(), 5, 0, 0);
    rig.automation->addPoint(0, std::numeric_limits<float>::infinity(), 5, 0, 0);
    EXPECT_EQ(rig.automation->pointCount(), 0u);
    rig.automation->addPoint(1, 0.5f, 6, 0, 0);
    rig.automation->startAutomationAt(std::nullopt, std::nullopt);
    rig.render(512);
    expectLanded(rig.unit->renderedEvents(), {{0, 6, 1}});
}

TEST(TWParameterAutomationTest, ASecondStartIsRefusedAndStopClearsThePoints) {
    Rig rig;
    platform::LogCapture log;
    // Lies beyond the first 512 frames, so it is still waiting when the automation stops. The
    // second render covers 512 to 1023 and would contain it.
    rig.automation->addPoint(1, 0.5f, 600, 0, 0);
    rig.automation->startAutomationAt(std::nullopt, std::nullopt);
    EXPECT_TRUE(log.contains("starting automation at time 0, lastRenderTime 0.000000, duration 0"));
    rig.automation->startAutomationAt(sampleStamp(100), std::nullopt);
    EXPECT_TRUE(log.contains("startAutomationAt() Timeline is already running"));
    rig.render(512);
    rig.automation->stopAutomation();
    EXPECT_EQ(rig.automation->pointCount(), 0u);
    EXPECT_EQ(rig.automation->lastRenderSampleTime(), 0);
    rig.render(512);
    EXPECT_TRUE(rig.unit->renderedEvents().empty());
}

TEST(TWParameterAutomationTest, NonFiniteTimesAreRefused) {
    Rig rig;
    platform::LogCapture log;
    rig.automation->addPoint(1, 0.5f, 10, 0, 0);
    rig.automation->validatePoints(sampleStamp(std::numeric_limits<double>::quiet_NaN()));
    // Finite, but far outside the range of a 64-bit sample time. Neither this call nor the one
    // with NaN may move the point, which still lands at 10.
    rig.automation->validatePoints(sampleStamp(1e300));
    rig.automation->startAutomationAt(sampleStamp(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_TRUE(log.contains("startAutomationAt() refused start time"));
    EXPECT_FALSE(TWTimelineIsStarted(rig.automation->tap()->timeline()));
    // An unusable duration doesn't prevent the start: it becomes 0, which sets no end, as the
    // point at 10 still plays. The refused start before it left the timeline free for this one.
    rig.automation->startAutomationAt(std::nullopt, sampleStamp(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(rig.automation->duration(), 0);
    rig.render(512);
    expectLanded(rig.unit->renderedEvents(), {{0, 10, 1}});
}

// The events and their order match the examination of every point at every frame.
struct Captured {
    // Fixed storage, so that recording a call allocates nothing on the render thread.
    std::array<AUEventSampleTime, 4096> times{};
    std::array<platform::AUParameterAddress, 4096> addresses{};
    std::atomic<std::size_t> count{0};
};

class CapturingUnit : public RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    platform::ScheduleParameterBlock scheduleParameterBlock() const override {
        return [captured = captured](AUEventSampleTime time, std::uint32_t, platform::AUParameterAddress address,
                                     platform::AUValue) {
            // The count goes on past the capacity while storing stops, so surplus calls still show
            // up when the counts are compared.
            const std::size_t i = captured->count.fetch_add(1);
            if (i < captured->times.size()) {
                captured->times[i] = time;
                captured->addresses[i] = address;
            }
        };
    }
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
};

TEST(TWParameterAutomationTest, EventsFollowTheFrameByFrameExaminationInTableOrder) {
    auto unit = platform::AudioUnit::make<CapturingUnit>(description(), 0, RecordingUnit::Configuration{});
    auto automation = TWParameterAutomation::make(unit, nullptr);
    ASSERT_TRUE(automation);
    // The fixed seed repeats the same points on each run. Times go from -40, already past at the
    // start, to 1200, short of the 300 + 435 + 512 = 1247 frames examined, so every point fires
    // exactly once.
    std::mt19937 random(27);
    std::uniform_int_distribution<std::int64_t> times(-40, 1200);
    std::vector<TWAutomationPoint> points;
    for (std::uint64_t i = 0; i < 400; ++i) {
        const std::int64_t t = i % 37 == 0 ? kEventSampleTimeImmediate : times(random);
        points.push_back({i, 0.5f, t, 0, 0, false});
        automation->addPoint(points.back());
    }
    struct Call {
        AUEventSampleTime time;
        std::uint64_t address;
    };
    std::vector<Call> expected;
    // The middle stretch starts inside a buffer and fills the rest of it, 77 + 435 = 512, so its
    // exact hits must carry the offset.
    const std::uint32_t offsets[] = {0, 77, 0};
    const std::uint32_t frames[] = {300, 435, 512};
    std::int64_t start = 0;
    for (int s = 0; s < 3; ++s) {
        // The examination, written out: every frame, every point in table order.
        for (std::int64_t i = 0; i < frames[s]; ++i) {
            for (auto& p : points) {
                if (p.triggered) continue;
                if (p.sampleTime == kEventSampleTimeImmediate || p.sampleTime < start + i) {
                    expected.push_back({kEventSampleTimeImmediate, p.address});
                } else if (p.sampleTime == start + i) {
                    // Immediate plus a frame count addresses that frame of the current buffer. In
                    // the stretch from 300 with offset 77, a point at 310 has i = 10 and gets
                    // immediate + 87. Past points above get the plain immediate time, without the
                    // offset.
                    expected.push_back({kEventSampleTimeImmediate + offsets[s] + i, p.address});
                } else {
                    continue;
                }
                p.triggered = true;
            }
        }
        AudioTimeStamp stretch;
        stretch.sampleTime = static_cast<double>(start);
        stretch.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        {
            // The braces end the guard right after the call, so the growth of the test's own
            // vector stays outside it.
            const kxtest::RenderThread rendering;
            automation->timelineBlock()(nullptr, &stretch, offsets[s], frames[s], nullptr);
        }
        // Only the frames count, not the offset, so the stretches join without a gap at 0, 300 and
        // 735.
        start += frames[s];
    }
    const auto& captured = *unit->captured;
    ASSERT_EQ(captured.count.load(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(captured.times[i], expected[i].time);
        ASSERT_EQ(captured.addresses[i], expected[i].address);
    }
}

} // namespace parameter_automation_test
