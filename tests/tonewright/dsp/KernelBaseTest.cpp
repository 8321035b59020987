// Event-split rendering of both kernel families, the module kernel's pass-through and the
// factory convention.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "KernelEventSupport.hpp"

namespace {

using kxtest::EventList;

/// What reached a kernel, in order: "P<frames>@<offset>", "R<address>=<value>/<ramp>", "M<status>".
using Log = std::vector<std::string>;

// The value is cut to an int to keep log entries short, so expected logs need whole-number values:
// address 3, value 7, duration 0 gives "R3=7/0".
std::string ramp(std::uint64_t address, float value, std::uint32_t duration) {
    return "R" + std::to_string(address) + "=" + std::to_string(static_cast<int>(value)) + "/" +
           std::to_string(duration);
}

// Writes each callback into one log, so the relative order of rendered segments and delivered
// events can be compared with a plain list of strings.
class RecordingDSP : public TWDSPBase {
public:
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        log.push_back("P" + std::to_string(frameCount) + "@" + std::to_string(bufferOffset));
        // Sampled inside the call, because now moves on between segments; read afterwards it would
        // give just the last segment's time.
        nowAtProcess.push_back(now);
    }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        log.push_back(ramp(address, value, duration));
    }
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override {
        // The status byte alone is logged, in decimal: a note-on sent as 0x90 appears as "M144".
        log.push_back("M" + std::to_string(midiEvent.data[0]));
    }
    Log log;
    std::vector<std::int64_t> nowAtProcess;
};

// Produces the same log format as RecordingDSP from the other base class, which lets one table of
// expected logs serve both kernel families.
class RecordingKernel : public DSPKernel {
public:
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        log.push_back("P" + std::to_string(frameCount) + "@" + std::to_string(bufferOffset));
    }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        log.push_back(ramp(address, value, duration));
    }
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override {
        log.push_back("M" + std::to_string(midiEvent.data[0]));
    }
    Log log;
};

struct SplitCase {
    const char* name;
    std::uint32_t frames;
    // Held by value: a copied case carries its own events, and head() relinks them before use, so
    // no pointer leads back into the case it was copied from.
    EventList events;
    Log expected;
};

// Buffers start at sample time 1000.
std::vector<SplitCase> splitCases() {
    // An event at 1100 lies 100 frames into the buffer: 100 frames are rendered, the event is
    // delivered, then the other 412 follow from offset 100. Events at or before the start come
    // before any frame, without an empty segment. One past the end comes after the last frame.
    // SysEx still splits the buffer though nothing is logged for it, and with zero frames not even
    // the events are delivered.
    return {
        {"NoEvents", 512, EventList{}, {"P512@0"}},
        {"MidBuffer", 512, EventList{}.parameter(1100, 3, 7), {"P100@0", "R3=7/0", "P412@100"}},
        {"RampEvent", 512, EventList{}.parameter(1100, 1, 2, 64), {"P100@0", "R1=2/64", "P412@100"}},
        {"AtStart", 512, EventList{}.parameter(1000, 0, 1), {"R0=1/0", "P512@0"}},
        {"SameTimeInListOrder", 512, EventList{}.parameter(1100, 0, 1).parameter(1100, 0, 2).parameter(1100, 5, 3),
         {"P100@0", "R0=1/0", "R0=2/0", "R5=3/0", "P412@100"}},
        {"InThePast", 512, EventList{}.parameter(900, 0, 1).parameter(990, 0, 2),
         {"R0=1/0", "R0=2/0", "P512@0"}},
        {"LastFrame", 512, EventList{}.parameter(1511, 0, 1), {"P511@0", "R0=1/0", "P1@511"}},
        {"PastTheEndIsClamped", 512, EventList{}.parameter(1100, 0, 1).parameter(5000, 0, 2),
         {"P100@0", "R0=1/0", "P412@100", "R0=2/0"}},
        {"ThreeSegments", 256, EventList{}.parameter(1010, 0, 1).midi(1200, 0x90, 60, 100),
         {"P10@0", "R0=1/0", "P190@10", "M144", "P56@200"}},
        {"SysExIgnored", 512, EventList{}.sysEx(1100), {"P100@0", "P412@100"}},
        {"ZeroFrames", 0, EventList{}.parameter(1000, 0, 1), {}},
    };
}

class EventSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(EventSplit, KernelBaseSplitsAtEvents) {
    const SplitCase& c = GetParam();
    RecordingDSP kernel;
    const auto stamp = kxtest::stampAt(1000);
    // The event pointers lead into the case's own list, which has to stay alive and unchanged
    // until the call returns.
    kernel.processWithEvents(&stamp, c.frames, c.events.head());
    EXPECT_EQ(kernel.log, c.expected);
}

TEST_P(EventSplit, OlderKernelSplitsAtEvents) {
    const SplitCase& c = GetParam();
    RecordingKernel kernel;
    const auto stamp = kxtest::stampAt(1000);
    kernel.processWithEvents(&stamp, c.frames, c.events.head());
    EXPECT_EQ(kernel.log, c.expected);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EventSplit, testing::ValuesIn(splitCases()),
                         [](const testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

TEST(KernelBase, NowFollowsSegmentsAndIsTakenFromTheStamp) {
    RecordingDSP kernel;
    EventList events;
    events.parameter(1100, 0, 1).parameter(1300, 0, 2);
    // The fraction is there to show that it is dropped: 1000.75 gives a first segment at 1000, and
    // the later segments start at the event times 1100 and 1300.
    const auto stamp = kxtest::stampAt(1000.75);
    kernel.processWithEvents(&stamp, 512, events.head());
    EXPECT_EQ(kernel.nowAtProcess, (std::vector<std::int64_t>{1000, 1100, 1300}));
    // The last segment does not advance the time.
    EXPECT_EQ(kernel.now, 1300);

    // With no frames and no events there is no segment to render, yet the kernel still takes its
    // time from the stamp.
    const auto empty = kxtest::stampAt(4096);
    kernel.processWithEvents(&empty, 0, nullptr);
    EXPECT_EQ(kernel.now, 4096);
}

// Overrides process and nothing else, so the other calls in the test below reach the base class's
// own behaviour.
class Defaults : public TWDSPBase {
public:
    void process(std::uint32_t, std::uint32_t) override {}
};

TEST(KernelBase, FactoryInitialisesAndDefaultsDoNothing) {
    // The factory returns a raw pointer, and the caller owns the kernel; it arrives set up and
    // playing, with no separate init call.
    std::unique_ptr<TWDSPBase> kernel(tw::createDSP<Defaults>(2, 48000.0));
    EXPECT_EQ(kernel->channelCount, 2);
    EXPECT_EQ(kernel->sampleRate, 48000.0);
    EXPECT_TRUE(kernel->isSetUp());
    EXPECT_TRUE(kernel->isPlaying());
    // The base class stores no parameters: after setting 5, address 0 still reads 0.
    kernel->setParameter(0, 5, true);
    EXPECT_EQ(kernel->getParameter(0), 0.0f);
    EXPECT_FALSE(kernel->isLooping());
    EXPECT_EQ(kernel->auxiliaryValue(), 0.0);
    kernel->stop();
    EXPECT_FALSE(kernel->isPlaying());
    kernel->start();
    EXPECT_TRUE(kernel->isPlaying());

    // Parameter and MIDI events reach a kernel that takes up neither, and change nothing.
    EventList events;
    // All three times fall inside the 64 frames, so each event is due during this one render.
    events.parameter(10, 0, 1).midi(20, 0x90, 60, 1).sysEx(30);
    const auto stamp = kxtest::stampAt(0);
    kernel->processWithEvents(&stamp, 64, events.head());
    EXPECT_EQ(kernel->getParameter(0), 0.0f);
}

/// Doubles every sample; a parameter event to address 0 stops it (value 0) or starts it.
class Doubler : public TWModuleDSPBase {
public:
    // Called once per channel and frame while the kernel runs; the recorded channel numbers reveal
    // the loop order and how many calls were made.
    void processSample(std::int32_t channel, float* in, float* out) override {
        order.push_back(channel);
        *out = *in * 2;
    }
    void startRamp(std::uint64_t, float value, std::uint32_t) override {
        // Address and duration play no part here: a value of 0 stops the kernel and another value
        // starts it, which lets a timed event switch it in mid-buffer.
        if (value == 0) {
            stop();
        } else {
            start();
        }
    }
    std::vector<std::int32_t> order;
};

TEST(ModuleKernel, StoppedCopiesInputAndStartResumesAtTheNextFrame) {
    std::unique_ptr<TWDSPBase> base(tw::createDSP<Doubler>(2, 44100.0));
    auto& kernel = static_cast<Doubler&>(*base);
    kxtest::Channels in(2, 8);
    // Output starts at -1, a value neither copying nor doubling gives here, so a frame left
    // unwritten would show.
    kxtest::Channels out(2, 8, -1);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Channel 0 holds 1 to 8 and channel 1 holds 11 to 18, so swapped channels or shifted
        // frames change the result.
        for (std::uint32_t i = 0; i < 8; ++i) in.samples[c][i] = static_cast<float>(10 * c + i + 1);
    }
    kernel.setBuffers(&in.list, &out.list);
    EventList events;
    // Stops at frame 2 and starts at frame 5: frames 0 and 1 are doubled, 2 to 4 are copied, and 5
    // to 7 are doubled again.
    events.parameter(2, 0, 0).parameter(5, 0, 1);
    const auto stamp = kxtest::stampAt(0);
    kernel.processWithEvents(&stamp, 8, events.head());
    EXPECT_EQ(out.samples[0], (std::vector<float>{2, 4, 3, 4, 5, 12, 14, 16}));
    EXPECT_EQ(out.samples[1], (std::vector<float>{22, 24, 13, 14, 15, 32, 34, 36}));
    // Frame-major: both channels of a frame before the next frame.
    EXPECT_EQ(kernel.order, (std::vector<std::int32_t>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST(ModuleKernel, BaseSampleCopiesAndGeneratorsReadSilence) {
    class Plain : public TWModuleDSPBase {};
    std::unique_ptr<TWDSPBase> kernel(tw::createDSP<Plain>(1, 44100.0));
    kxtest::Channels in(1, 4, 0.5f);
    kxtest::Channels out(1, 4, -1);
    kernel->setBuffers(&in.list, &out.list);
    // Three frames from offset 1: frame 0 lies before the segment and must keep its -1.
    kernel->process(3, 1);
    EXPECT_EQ(out.samples[0], (std::vector<float>{-1, 0.5f, 0.5f, 0.5f}));

    // Without an input list the kernel reads zeros, so the 0.5 left in the output by the first
    // render must be overwritten.
    kernel->setBuffers(nullptr, &out.list);
    kernel->process(4, 0);
    EXPECT_EQ(out.samples[0], (std::vector<float>{0, 0, 0, 0}));
}

TEST(ModuleKernel, InitMakesAFreshContextInTheKernelsFormat) {
    class Plain : public TWModuleDSPBase {};
    Plain kernel;
    EXPECT_EQ(kernel.sp, nullptr);
    // The context keeps its rate as an integer, and the fraction is cut off, not rounded: 48000.9
    // becomes 48000.
    kernel.init(2, 48000.9);
    ASSERT_NE(kernel.sp, nullptr);
    EXPECT_EQ(kernel.sp->sampleRate, 48000);
    EXPECT_EQ(kernel.sp->channelCount, 2);
    // A second init on the same kernel has to replace both rate and channel count, leaving nothing
    // of the first format.
    kernel.init(1, 22050);
    ASSERT_NE(kernel.sp, nullptr);
    EXPECT_EQ(kernel.sp->sampleRate, 22050);
    EXPECT_EQ(kernel.sp->channelCount, 1);
    // Rates an integer context cannot hold saturate instead of converting out of range.
    const struct {
        double rate;
        std::int32_t expected;
    } hostile[] = {{std::nan(""), 1}, {-48000, 1}, {0.5, 1}, {1e30, 2147483647}, {HUGE_VAL, 2147483647}};
    // NaN, negative rates and 0.5 end at 1, the lowest rate held; 1e30 and infinity end at
    // 2147483647, the largest 32-bit integer.
    for (const auto& c : hostile) {
        kernel.init(1, c.rate);
        EXPECT_EQ(kernel.sp->sampleRate, c.expected) << c.rate;
    }
}

} // namespace

namespace ramp_step_through_test {

/// Every field of a ramp, bit for bit.
std::vector<std::int64_t> fields(const TWLinearParameterRamp& r) {
    // Comparing bit patterns is stricter than comparing floats: 0 and -0 count as different, and a
    // NaN matches an identical NaN.
    const auto bits = [](float x) { return static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(x)); };
    return {bits(r.target.load()), bits(r.activeTarget.load()), bits(r.value.load()), bits(r.startValue.load()),
            r.duration.load(),     r.startTime.load()};
}

// A stopped kernel steps its ramps once at the first and once at the last step time of a
// segment; that leaves them as stepping at every frame does: segments that start and end off the
// step grid, that hold one step frame or none, targets set between segments, ramps that end
// inside a segment and ramps far longer than one.
TEST(RampedParameters, SteppingThroughASegmentLeavesTheRampsAsEveryStepDoes) {
    // The ten lengths add up to 573 frames, so 60 segments cover 3438: time runs from -1003 to
    // 2435, and the segment from -80 to 120 crosses zero.
    const std::uint32_t lengths[] = {256, 3, 13, 8, 1, 64, 5, 200, 7, 16};
    const float targets[] = {440, -3, 440, 1e6f, 0.5f};
    for (const std::int64_t duration : {4, 100, 10000}) {
        const std::array<TWParameterSpec, 2> specs{{{1, -1e9f, 1e9f}, {0, -1e9f, 1e9f}}};
        TWRampedParameters<2> everyStep(specs), through(specs);
        for (TWRampedParameters<2>* p : {&everyStep, &through}) {
            // Stored straight into each ramp, so that both sets start with the same duration;
            // 10000 is longer than the whole 3438-frame run.
            for (std::size_t a = 0; a < 2; ++a) p->ramp(a).duration.store(duration);
        }
        // From before sample time 0 to after it: negative times step on the same grid.
        std::int64_t now = -1003;
        for (int segment = 0; segment < 60; ++segment) {
            SCOPED_TRACE(testing::Message() << "duration " << duration << ", segment " << segment);
            // New targets come at every fourth segment and, for ramp 1, every eighth, so ramps are
            // sometimes cut off by a new target and sometimes left to run on.
            if (segment % 4 == 0) {
                for (TWRampedParameters<2>* p : {&everyStep, &through}) {
                    p->set(0, targets[(segment / 4) % 5], false, 44100);
                    if (segment % 8 == 0) p->set(1, static_cast<float>(segment), false, 44100);
                }
            }
            const std::uint32_t frames = lengths[segment % 10];
            // The reference is offered every frame time in turn, while the set under test gets the
            // whole segment in a single call.
            for (std::uint32_t i = 0; i < frames; ++i) everyStep.stepDue(now + i);
            through.stepThrough(frames, now);
            // Checked after each segment, so a difference is reported where it first arises and
            // not after later segments have built on it.
            for (std::size_t a = 0; a < 2; ++a) ASSERT_EQ(fields(through.ramp(a)), fields(everyStep.ramp(a))) << a;
            now += frames;
        }
    }
}

} // namespace ramp_step_through_test
