// The frequency tracker's kernel and unit: the input passes unchanged, one tracker sees the mean
// of each frame's channels, a refused hop leaves no tracker and reports 0.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWFrequencyTrackerAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

namespace frequency_tracker_test {

// Rate and block size give the block counts below their meaning: 172 blocks are 44032 frames, just
// under a second, and a hop of 4096 frames spans 16 blocks.
constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

/// A sine of `hz` and amplitude `amplitude` continuing from `frame`.
void fillSine(std::vector<float>& samples, double hz, float amplitude, std::uint64_t frame) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The phase comes from the absolute frame number, so consecutive blocks join without a
        // jump. SinePull evaluates the same expression in the same order, which is what lets the
        // unit tests compare samples exactly.
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame + i) / kRate));
    }
}

/// Renders `blocks` blocks of `hz` (per channel; 0 is silence) through the kernel, in place.
void renderSines(TWFrequencyTrackerDSPKernel& kernel, const std::vector<double>& hz, int blocks) {
    kxtest::Channels io(static_cast<std::uint32_t>(hz.size()), kBlock);
    // The kernel goes on pointing at this local's buffers after the return, so a caller must set
    // buffers of its own before it processes again.
    kernel.setBuffers(&io.list, &io.list);
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t c = 0; c < hz.size(); ++c) {
            // Each call starts again at frame 0, in phase as well as in time stamp. Within a call,
            // block 1 starts at frame 256, block 2 at 512.
            fillSine(io.samples[c], hz[c], hz[c] > 0 ? 0.5F : 0.0F, static_cast<std::uint64_t>(b) * kBlock);
        }
        const auto stamp = kxtest::stampAt(static_cast<double>(b) * kBlock);
        // The guard is made after the block is filled and ends with the loop body, so only the
        // kernel call runs under it.
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kBlock, nullptr);
    }
}

TEST(FrequencyTrackerKernel, PassesTheInputUnchanged) {
    TWFrequencyTrackerDSPKernel kernel;
    kernel.init(2, kRate);
    kxtest::Channels in(2, kBlock);
    kxtest::Channels out(2, kBlock);
    // The channels differ in pitch and level, so swapping or mixing them would break the
    // comparison.
    fillSine(in.samples[0], 440, 0.5F, 0);
    fillSine(in.samples[1], 1000, 0.25F, 0);
    kernel.setBuffers(&in.list, &out.list);
    const auto stamp = kxtest::stampAt(0);
    {
        // The inner braces end the guard before the expectations run.
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kBlock, nullptr);
    }
    EXPECT_EQ(out.samples, in.samples);
}

// The tracker takes one value per frame: a stereo tone reads its own pitch, not half of it.
TEST(FrequencyTrackerKernel, ReadsAStereoToneAtItsPitch) {
    struct Case {
        std::vector<double> hz;
        double expected;
    };
    // Two samples per frame would stretch a 440 Hz stereo tone to twice its length, and it would
    // read 220. With one silent channel the mean only halves the level, 0.5 to 0.25, and the pitch
    // stays 440.
    const Case cases[] = {{{440}, 440}, {{440, 440}, 440}, {{440, 0}, 440}, {{660, 660}, 660}};
    for (const Case& c : cases) {
        TWFrequencyTrackerDSPKernel kernel;
        kernel.init(static_cast<int>(c.hz.size()), kRate);
        renderSines(kernel, c.hz, 172); // about 1 s
        EXPECT_NEAR(kernel.frequency(), c.expected, c.expected * 0.01) << c.hz.size() << " channels";
        EXPECT_GT(kernel.amplitude(), 0.0F);
    }
}

// A channel without memory on either side is skipped: the other passes and is tracked alone.
TEST(FrequencyTrackerKernel, ChannelsWithoutMemoryAreSkipped) {
    for (const bool inputMissing : {false, true}) {
        SCOPED_TRACE(inputMissing ? "input channel 0 without memory" : "output channel 1 without memory");
        TWFrequencyTrackerDSPKernel kernel;
        kernel.init(2, kRate);
        kxtest::Channels in(2, kBlock);
        // The output starts at 7.0, a value the sines never reach, so a channel the kernel did not
        // write can be told from one it filled with silence or signal.
        kxtest::Channels out(2, kBlock, 7.0F);
        // A missing input takes away channel 0 and a missing output channel 1, so the channel that
        // stays is once the second and once the first.
        const std::uint32_t missing = inputMissing ? 0 : 1;
        const std::uint32_t kept = 1 - missing;
        (inputMissing ? in : out).list.buffers[missing].data = nullptr;
        kernel.setBuffers(&in.list, &out.list);
        for (int b = 0; b < 172; ++b) {
            const std::uint64_t frame = static_cast<std::uint64_t>(b) * kBlock;
            fillSine(in.samples[kept], 440, 0.5F, frame);
            // When only the output is missing, this 1000 Hz tone is still readable at the input.
            // The 440 reading below then shows that a skipped channel is kept out of the mean too.
            fillSine(in.samples[missing], 1000, 0.5F, frame);
            const auto stamp = kxtest::stampAt(static_cast<double>(frame));
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, kBlock, nullptr);
        }
        EXPECT_EQ(out.samples[kept], in.samples[kept]);
        EXPECT_EQ(out.samples[missing], std::vector<float>(kBlock, 7.0F)) << "left alone";
        EXPECT_NEAR(kernel.frequency(), 440, 440 * 0.01);
    }
}

TEST(FrequencyTrackerKernel, HopSizesTheTrackerRefusesLeaveNoTrackerAndReportZero) {
    struct Case {
        std::uint32_t hop;
        std::uint32_t peaks;
        bool accepted;
    };
    // The accepted hops are powers of two from 64 to 4096: 3000 lies in that range but is no power
    // of two, while 32 and 8192 are powers of two outside it. The last row shows that a huge peak
    // count does not cause a refusal.
    const Case cases[] = {{4096, 20, true},    {512, 20, true},         {64, 1, true},
                          {3000, 20, false},   {8192, 20, false},        {0, 20, false},
                          {32, 20, false},     {0xFFFFFFFFu, 20, false}, {4096, 0xFFFFFFFFu, true}};
    for (const Case& c : cases) {
        TWFrequencyTrackerDSPKernel kernel;
        // Hop and peak count are set before init, because init is where the tracker is built from
        // them.
        kernel.setHopSize(c.hop);
        kernel.setPeakCount(c.peaks);
        kernel.init(2, kRate);
        EXPECT_EQ(kernel.hasTracker(), c.accepted) << c.hop << " / " << c.peaks;
        EXPECT_EQ(TWFrequencyTrackerDSPKernel::tracksWithHopSize(c.hop), c.accepted) << c.hop;
        // Refused hops are rendered as well, so processing has to work without a tracker. The 40
        // blocks are 10240 frames, two and a half of the longest accepted hop.
        renderSines(kernel, {440, 440}, 40);
        if (!c.accepted) {
            EXPECT_EQ(kernel.frequency(), 0.0F) << c.hop;
            EXPECT_EQ(kernel.amplitude(), 0.0F) << c.hop;
        }
    }
}

TEST(FrequencyTrackerKernel, StoppedItPassesTheInputAndReportsZeroAfterOneBlock) {
    TWFrequencyTrackerDSPKernel kernel;
    kernel.init(2, kRate);
    renderSines(kernel, {440, 440}, 100);
    // Without a reading above zero here, the zeros after the stop would prove nothing.
    ASSERT_GT(kernel.frequency(), 0.0F);
    kernel.stop();
    EXPECT_FALSE(kernel.isPlaying());
    kxtest::Channels in(2, kBlock);
    kxtest::Channels out(2, kBlock);
    fillSine(in.samples[0], 440, 0.5F, 0);
    fillSine(in.samples[1], 440, 0.5F, 0);
    // This also replaces the pointers to the buffers of renderSines, which no longer exist.
    kernel.setBuffers(&in.list, &out.list);
    const auto stamp = kxtest::stampAt(0);
    {
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kBlock, nullptr);
    }
    EXPECT_EQ(out.samples, in.samples);
    EXPECT_EQ(kernel.frequency(), 0.0F);
    EXPECT_EQ(kernel.amplitude(), 0.0F);
}

// A second init replaces the tracker (the leak checker sees the first one freed) and takes the
// hop size set since; a refused hop at the second init removes the working tracker.
TEST(FrequencyTrackerKernel, InitReplacesTheEarlierTracker) {
    TWFrequencyTrackerDSPKernel kernel;
    kernel.init(2, kRate);
    ASSERT_TRUE(kernel.hasTracker());
    kernel.setHopSize(512);
    kernel.init(2, kRate);
    EXPECT_TRUE(kernel.hasTracker());
    // 40 blocks hold 20 hops of 512 frames, enough for the new tracker to settle within 1 %.
    renderSines(kernel, {440, 440}, 40);
    EXPECT_NEAR(kernel.frequency(), 440, 4.4);
    kernel.setHopSize(3000);
    kernel.init(2, kRate);
    EXPECT_FALSE(kernel.hasTracker());
    // The last reading was near 440, so the zero after these blocks shows that the old value does
    // not outlive its tracker.
    renderSines(kernel, {440, 440}, 4);
    EXPECT_EQ(kernel.frequency(), 0.0F);
}

// A rate the module library cannot take makes no tracker: the input passes, 0 is reported.
TEST(FrequencyTrackerKernel, HostileRatesLeaveNoTracker) {
    for (const double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
        TWFrequencyTrackerDSPKernel kernel;
        // A valid init comes first, so the refused rate has a working tracker to remove.
        kernel.init(2, kRate);
        ASSERT_TRUE(kernel.hasTracker());
        kernel.init(2, rate);
        EXPECT_FALSE(kernel.hasTracker()) << rate;
        kxtest::Channels in(2, kBlock);
        kxtest::Channels out(2, kBlock);
        fillSine(in.samples[0], 440, 0.5F, 0);
        kernel.setBuffers(&in.list, &out.list);
        const auto stamp = kxtest::stampAt(0);
        {
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, kBlock, nullptr);
        }
        EXPECT_EQ(out.samples, in.samples) << rate;
        EXPECT_EQ(kernel.frequency(), 0.0F) << rate;
    }
}

// Non-finite and huge input passes through as it is but never reaches the published values.
TEST(FrequencyTrackerKernel, HostileInputKeepsTheTrackedValuesFinite) {
    // The last two values are finite but overflow float in simple arithmetic: 1e30 when squared,
    // the negative maximum when two channels are added.
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30F,
                             -std::numeric_limits<float>::max()};
    for (const float value : hostile) {
        TWFrequencyTrackerDSPKernel kernel;
        // A hop of 512 frames is two blocks, so the 8 hostile blocks below fill four hops and do
        // reach the analysis.
        kernel.setHopSize(512);
        kernel.init(2, kRate);
        // Rendering is in place and the input passes unchanged, so the value stays in the buffers
        // for all 8 blocks without refilling.
        kxtest::Channels io(2, kBlock, value);
        kernel.setBuffers(&io.list, &io.list);
        for (int b = 0; b < 8; ++b) {
            const auto stamp = kxtest::stampAt(b * kBlock);
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, kBlock, nullptr);
        }
        EXPECT_TRUE(std::isfinite(kernel.frequency())) << value;
        EXPECT_TRUE(std::isfinite(kernel.amplitude())) << value;
        // A clean tone must read correctly again on the same kernel, which fails if a NaN or
        // infinity stays behind in the tracker's state.
        renderSines(kernel, {440, 440}, 60);
        EXPECT_NEAR(kernel.frequency(), 440, 4.4) << value;
    }
}

/// Writes a 0.5 sine of `hz` on every channel, continuing from block to block.
struct SinePull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                data.channel(c)[f] = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * hz *
                                                                         static_cast<double>(*frame + f) / kRate));
            }
        }
        *frame += frames;
        return 0;
    }
    double hz;
    // The position is held by pointer, so it carries on from one render call to the next and any
    // copy of the callable advances the same count.
    std::uint64_t* frame;
};

class FrequencyTrackerUnit : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
        unit = platform::AudioUnit::make<TWFrequencyTrackerAudioUnit>(platform::ComponentDescription{}, 0);
    }
    // The audio format is a global setting, so it is put back to the default for the tests that
    // run afterwards.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// Renders `blocks` blocks of a 440 Hz sine into `out` (whose memory may be null: in place).
    void render(kxtest::Channels& out, int blocks) {
        SinePull sine{440, &frame};
        const platform::RenderPullInputBlock pull(sine);
        for (int b = 0; b < blocks; ++b) {
            platform::RenderActionFlags flags = 0;
            // The stamp is read before the pull advances `frame`, so it names the first frame of
            // the block about to be rendered.
            const auto stamp = kxtest::stampAt(static_cast<double>(frame));
            const kxtest::RenderThread rendering;
            // A failed ASSERT leaves only this helper; the calling test carries on with its next
            // statement.
            ASSERT_EQ(unit->render(flags, stamp, kBlock, 0, out.list, pull), 0);
        }
    }

    // After render this is the frame just past the last block, so that block starts at frame -
    // kBlock: after 172 blocks, 44032 - 256 = 43776.
    std::uint64_t frame = 0;
    std::shared_ptr<TWFrequencyTrackerAudioUnit> unit;
};

TEST_F(FrequencyTrackerUnit, PassesTheInputAndReadsAStereoToneAtItsPitch) {
    unit->allocateRenderResources();
    kxtest::Channels out(2, kBlock);
    render(out, 172);
    EXPECT_NEAR(unit->frequency(), 440, 4.4);
    EXPECT_GT(unit->amplitude(), 0.0F);
    std::vector<float> expected(kBlock);
    fillSine(expected, 440, 0.5F, frame - kBlock);
    EXPECT_EQ(out.samples[0], expected);
    EXPECT_EQ(out.samples[1], expected);

    kxtest::Channels inPlace(2, kBlock);
    // With null data pointers the unit has to supply the memory itself and store its address in
    // the list.
    inPlace.list.buffers[0].data = nullptr;
    inPlace.list.buffers[1].data = nullptr;
    render(inPlace, 1);
    fillSine(expected, 440, 0.5F, frame - kBlock);
    ASSERT_NE(inPlace.list.buffers[0].data, nullptr);
    // The samples are read through the list, because its pointers no longer lead to
    // inPlace.samples.
    EXPECT_EQ(std::vector<float>(inPlace.list.channel(1), inPlace.list.channel(1) + kBlock), expected);
}

TEST_F(FrequencyTrackerUnit, StoppedItReadsZeroAfterItsFirstBlock) {
    unit->allocateRenderResources();
    kxtest::Channels out(2, kBlock);
    render(out, 100);
    ASSERT_GT(unit->frequency(), 0.0F);
    unit->stop();
    EXPECT_FALSE(unit->isPlaying());
    // The zeros are expected only after a block has been rendered, not straight after stop().
    render(out, 1);
    EXPECT_EQ(unit->frequency(), 0.0F);
    EXPECT_EQ(unit->amplitude(), 0.0F);
    std::vector<float> expected(kBlock);
    fillSine(expected, 440, 0.5F, frame - kBlock);
    EXPECT_EQ(out.samples[0], expected);
    unit->start();
    EXPECT_TRUE(unit->isPlaying());
}

// The hop size is read at allocation: a refused one set after allocation changes nothing until
// the next allocation, which then leaves the tracker out.
TEST_F(FrequencyTrackerUnit, AHopSizeTakesEffectAtTheNextAllocation) {
    unit->allocateRenderResources();
    unit->setHopSize(3000);
    kxtest::Channels out(2, kBlock);
    render(out, 172);
    EXPECT_NEAR(unit->frequency(), 440, 4.4);
    // Allocating again makes the unit take up the refused 3000, which until now had left the
    // running tracker alone.
    unit->deallocateRenderResources();
    unit->allocateRenderResources();
    render(out, 40);
    EXPECT_EQ(unit->frequency(), 0.0F);
    EXPECT_EQ(unit->amplitude(), 0.0F);
    // An accepted hop brings tracking back on the same unit, again only once resources are
    // reallocated.
    unit->setHopSize(512);
    unit->setPeakCount(20);
    unit->deallocateRenderResources();
    unit->allocateRenderResources();
    render(out, 172);
    EXPECT_NEAR(unit->frequency(), 440, 4.4);
}

} // namespace frequency_tracker_test
