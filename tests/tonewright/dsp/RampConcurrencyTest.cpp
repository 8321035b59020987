// Parameter values written on one thread while the render thread steps the ramps: every value
// stays inside the range written, and the last value written is reached.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWParameterRamp.hpp"

namespace {

// Each test pits a second thread, which changes a ramp or a kernel, against a render loop on the
// test's own thread that runs until an atomic flag is set. The loops check only bounds, since the
// interleaving differs from run to run. The exact value is checked after the join, when no more
// writes can come.
constexpr int kWrites = 20000;

TEST(RampConcurrency, LinearRampStepsWhileTargetsChange) {
    TWLinearParameterRamp ramp;
    ramp.duration = 64;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) ramp.target = static_cast<float>(i % 2);
        ramp.target = 1;
        done = true;
    });
    std::int64_t time = 0;
    while (!done.load()) {
        // With 8 samples a call, a ramp of 64 spans eight calls, so targets also change in
        // mid-ramp.
        const float v = ramp.advanceTo(time += 8);
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    writer.join();
    ramp.advanceTo(time + 8);  // takes up the last target, if it is new
    // 992 samples after the previous call, far beyond the 64 of a ramp begun there.
    EXPECT_EQ(ramp.advanceTo(time + 1000), 1.0f);
}

TEST(RampConcurrency, RamperTakesUpChangesMadeOnAnotherThread) {
    ParameterRamper ramper(0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) ramper.setUIValue(static_cast<float>(i % 2));
        // Differs from the alternating 0 and 1, so a leftover earlier value cannot pass the final
        // check.
        ramper.setUIValue(0.5f);
        done = true;
    });
    while (!done.load()) {
        ramper.dezipperCheck(16);
        for (int i = 0; i < 16; ++i) {
            const float v = ramper.getAndStep();
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    }
    writer.join();
    ramper.dezipperCheck(16);
    for (int i = 0; i < 16; ++i) ramper.getAndStep();
    EXPECT_EQ(ramper.getAndStep(), 0.5f);
}

class Passthrough : public TWModuleDSPBase {
public:
    // The sign tells the paths apart: an input of 1 gives -1 when processed and 1 when copied.
    void processSample(std::int32_t, float* in, float* out) override { *out = -*in; }
};

TEST(RampConcurrency, StartAndStopWhileRendering) {
    Passthrough kernel;
    kernel.init(1, 44100);
    float in[64];
    float out[64];
    for (float& s : in) s = 1;
    platform::AudioBufferList inList;
    platform::AudioBufferList outList;
    inList.numberBuffers = outList.numberBuffers = 1;
    inList.buffers[0] = {1, sizeof in, in};
    outList.buffers[0] = {1, sizeof out, out};
    kernel.setBuffers(&inList, &outList);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (int i = 0; i < kWrites; ++i) i % 2 ? kernel.start() : kernel.stop();
        kernel.start();
        done = true;
    });
    platform::AudioTimeStamp stamp;
    while (!done.load()) {
        kernel.processWithEvents(&stamp, 64, nullptr);
        for (float s : out) ASSERT_TRUE(s == 1 || s == -1);
        stamp.sampleTime += 64;
    }
    driver.join();
    kernel.processWithEvents(&stamp, 64, nullptr);
    // Only the last frame is checked, which leaves open how early in the buffer the start takes
    // effect.
    EXPECT_EQ(out[63], -1.0f);
}

} // namespace
