// The sample buffer's storage and bounds, and the sustain-pedal bookkeeping.

#include <gtest/gtest.h>

#include <cstdint>

#include "Tonewright/Native/Core/SampleBuffer.hpp"

using namespace TonewrightCore;

// Allocation failure is among the cases checked here: under the sanitizers an allocation that
// cannot be made returns null, as the system allocator's does, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

TEST(SampleBufferTest, InitAllocatesAndSetsDefaultPointsAndSetDataStaysInside) {
    SampleBuffer b;
    EXPECT_EQ(b.samples, nullptr);
    ASSERT_TRUE(b.init(48000, 2, 100));
    EXPECT_EQ(b.channelCount, 2);
    EXPECT_EQ(b.sampleCount, 100);
    EXPECT_EQ(b.startPoint, 0);
    EXPECT_EQ(b.loopStartPoint, 0);
    EXPECT_EQ(b.endPoint, 99);
    EXPECT_EQ(b.loopEndPoint, 99);
    b.setData(199, 0.5f);
    EXPECT_EQ(b.samples[199], 0.5f);
    b.setData(200, 1.0f); // one past the end: ignored (ASan would report a write)
    b.setData(SIZE_MAX, 1.0f);

    ASSERT_TRUE(b.init(44100, 1, 10)); // again: the old data is freed (LeakSanitizer checks)
    EXPECT_EQ(b.sampleRate, 44100);
    EXPECT_EQ(b.valueCount(), 10u);
}

TEST(SampleBufferTest, RefusesSizesThatAreNegativeOrCannotBeAllocated) {
    struct Case {
        int channels, frames;
    };
    // Negative; larger than any array; within array limits but far beyond any memory.
    const Case cases[] = {{-1, 10}, {2, -5}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 1 << 29}};
    for (const Case& c : cases) {
        SampleBuffer b;
        EXPECT_FALSE(b.init(44100, c.channels, c.frames)) << c.channels << " x " << c.frames;
        EXPECT_EQ(b.samples, nullptr);
        EXPECT_EQ(b.valueCount(), 0u);
        EXPECT_EQ(b.sampleCount, 0);
        b.setData(0, 1.0f);
    }
    SampleBuffer empty;
    EXPECT_TRUE(empty.init(44100, 2, 0));
    EXPECT_EQ(empty.valueCount(), 0u);
}

TEST(SustainPedal, KeysPedalAndSustainingNotes) {
    SustainPedalLogic p;
    EXPECT_FALSE(p.isAnyKeyDown());
    EXPECT_EQ(p.firstKeyDown(), -1);

    // Key down, pedal down, key up: the note sustains and pedal up lets it go.
    EXPECT_FALSE(p.keyDownAction(60));
    p.pedalDown();
    EXPECT_FALSE(p.keyUpAction(60));
    EXPECT_TRUE(p.isNoteSustaining(60));
    EXPECT_FALSE(p.isAnyKeyDown());

    // Struck again while held under the pedal.
    EXPECT_FALSE(p.keyDownAction(64));
    EXPECT_TRUE(p.keyDownAction(64));
    EXPECT_FALSE(p.isNoteSustaining(64));

    EXPECT_FALSE(p.keyDownAction(62));
    EXPECT_EQ(p.firstKeyDown(), 62);
    p.pedalUp();
    EXPECT_TRUE(p.keyUpAction(62));
    EXPECT_FALSE(p.isNoteSustaining(62));
    EXPECT_EQ(p.firstKeyDown(), 64);
    // A note stopped by the pedal keeps its playing flag until its next key-up with the pedal up.
    EXPECT_TRUE(p.isNoteSustaining(60));
    EXPECT_TRUE(p.keyUpAction(60));
    EXPECT_FALSE(p.isNoteSustaining(60));
}
