// Render-side cost of the timeline and of parameter automation (no peer does this work).
//
// BM_TimelineRender: one TWTimelineRender call for a 512-frame buffer of a running timeline,
// without a loop and with a loop wrapping inside every buffer (two callbacks), at 48 kHz.
//
// BM_AutomationStretch / BM_ScanStretch: one 512-frame stretch with 2047 pending points, by the
// automation's index of the next due point and by the examination of every point at every frame
// (frames × points), on the same points, both scheduling into the same counting block. Cases:
// "none due" (all later than the stretch) and "all due" (spread over the stretch, in random
// table order, so each stretch schedules 2047 events). The all-due stretch needs the points
// again each time: ours takes them up from its command queue inside the timed call (render-side
// work), the points' refill and the scan's triggered flags are reset outside the timing.
// Compare with the 10.7 ms period of a 512-frame buffer at 48 kHz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Taps/TWTimeline.hpp"

namespace {

using platform::AudioTimeStamp;
using platform::kEventSampleTimeImmediate;

constexpr std::uint32_t kFrames = 512;
constexpr std::int64_t kStart = 1 << 20;
constexpr std::size_t kPoints = TWParameterAutomation::kMaximumPoints;

std::uint64_t gScheduled = 0;

class CountingUnit : public platform::RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    platform::ScheduleParameterBlock scheduleParameterBlock() const override {
        return [](platform::AUEventSampleTime time, std::uint32_t, platform::AUParameterAddress address,
                  platform::AUValue) { gScheduled += static_cast<std::uint64_t>(time) ^ address; };
    }
};

void noStretch(void* reference, const AudioTimeStamp* stamp, std::uint32_t frames, std::uint32_t offset,
               platform::AudioBufferList*) {
    *static_cast<double*>(reference) += stamp->sampleTime + frames + offset;
}

void BM_TimelineRender(benchmark::State& state) {
    const bool looping = state.range(0) != 0;
    auto timeline = std::make_unique<TWTimeline>();
    platform::StreamDescription format;
    format.sampleRate = 48000;
    double sink = 0;
    TWTimelineInit(timeline.get(), format, &noStretch, &sink);
    // A loop of 1000 frames: every 512-frame buffer after the first pass meets one wrap or none.
    if (looping) TWTimelineSetLoop(timeline.get(), 0, 767);
    AudioTimeStamp anchor;
    anchor.flags = platform::TimeStampFlag::SampleTimeValid;
    TWTimelineSetTimeAtTime(timeline.get(), 0, &anchor);
    AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
    stamp.hostTime = 1'000'000'000;
    for (auto _ : state) {
        TWTimelineRender(timeline.get(), &stamp, kFrames, nullptr);
        stamp.sampleTime += kFrames;
        stamp.hostTime += 10'666'667;
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_TimelineRender)->ArgName("loop")->Arg(0)->Arg(1);

// The points of a case: all later than the stretch, or spread over it in random order.
std::vector<TWAutomationPoint> casePoints(bool allDue) {
    std::vector<TWAutomationPoint> points;
    std::mt19937 random(7);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const std::int64_t time = allDue ? kStart + static_cast<std::int64_t>(i % kFrames)
                                         : kStart + kFrames + static_cast<std::int64_t>(i);
        points.push_back({i % 8, 0.5f, time, 0, 0, false});
    }
    if (allDue) std::shuffle(points.begin(), points.end(), random);
    return points;
}

void BM_AutomationStretch(benchmark::State& state) {
    const bool allDue = state.range(0) != 0;
    const auto points = casePoints(allDue);
    auto unit = platform::AudioUnit::make<CountingUnit>(
        platform::ComponentDescription{platform::ComponentType::Effect, platform::fourCC("auto"),
                                       platform::fourCC("KxBn"), 0, 0},
        0, platform::RecordingUnit::Configuration{});
    auto automation = TWParameterAutomation::make(unit, nullptr);
    AudioTimeStamp stretch;
    stretch.sampleTime = static_cast<double>(kStart);
    stretch.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
    for (const auto& point : points) automation->addPoint(point);
    automation->renderStretch(&stretch, 0, 0);  // takes the points up
    for (auto _ : state) {
        automation->renderStretch(&stretch, 0, kFrames);
        if (allDue) {
            state.PauseTiming();
            automation->clear();
            for (const auto& point : points) automation->addPoint(point);
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(gScheduled);
}
BENCHMARK(BM_AutomationStretch)->ArgName("all_due")->Arg(0)->Arg(1);

void BM_ScanStretch(benchmark::State& state) {
    const bool allDue = state.range(0) != 0;
    auto points = casePoints(allDue);
    const platform::ScheduleParameterBlock schedule = [](platform::AUEventSampleTime time, std::uint32_t,
                                                         platform::AUParameterAddress address, platform::AUValue) {
        gScheduled += static_cast<std::uint64_t>(time) ^ address;
    };
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kFrames; ++i) {
            for (auto& p : points) {
                if (p.triggered) continue;
                if (p.sampleTime == kEventSampleTimeImmediate || p.sampleTime < kStart + i) {
                    schedule(kEventSampleTimeImmediate, p.rampDuration, p.address, p.value);
                } else if (p.sampleTime == kStart + i) {
                    schedule(kEventSampleTimeImmediate + i, p.rampDuration, p.address, p.value);
                } else {
                    continue;
                }
                p.triggered = true;
            }
        }
        if (allDue) {
            state.PauseTiming();
            for (auto& p : points) p.triggered = false;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(gScheduled);
}
BENCHMARK(BM_ScanStretch)->ArgName("all_due")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
