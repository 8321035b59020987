// The balancer's kernel and unit: one balance module per channel, the signal passed through
// while stopped, a comparator with fewer channels read only within its buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWBalancerAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"
#include "Tonewright/Native/Kernels/TWBalancerDSPKernel.hpp"
#include "Tonewright/Native/DSP/sp_bal.h"

namespace balancer_test {

// A double, so that phases computed from large frame numbers keep their precision until the final
// narrowing to float.
constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

// The frame argument is the absolute index of the first sample. Passing b * kBlock for block b
// continues the phase across blocks, so no jump at a block edge disturbs the measured power.
void fillSine(std::vector<float>& samples, double hz, float amplitude, std::uint64_t frame) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame + i) / kRate));
    }
}

/// Renders about one second of 440 Hz sines: amplitude 0.5 on every signal channel, the given
/// amplitudes on the comparator channels. Returns each output channel's peak over the last block.
std::vector<float> settle(TWBalancerDSPKernel& kernel, std::uint32_t signalChannels,
                          const std::vector<float>& comparatorAmplitudes) {
    kxtest::Channels signal(signalChannels, kBlock);
    kxtest::Channels comparator(static_cast<std::uint32_t>(comparatorAmplitudes.size()), kBlock);
    kxtest::Channels out(signalChannels, kBlock);
    // The buffers are set once and refilled in place for every block. Both lists are locals of
    // this function, so a caller must set its own buffers before it processes with the kernel
    // again.
    kernel.setBuffers(&signal.list, &out.list);
    kernel.setComparatorBuffer(&comparator.list);
    // 172 blocks of 256 frames are 44032 frames, just under one second at 44100 Hz.
    for (int b = 0; b < 172; ++b) {
        const std::uint64_t frame = static_cast<std::uint64_t>(b) * kBlock;
        for (auto& channel : signal.samples) fillSine(channel, 440, 0.5F, frame);
        for (std::size_t c = 0; c < comparatorAmplitudes.size(); ++c) {
            fillSine(comparator.samples[c], 440, comparatorAmplitudes[c], frame);
        }
        const auto stamp = kxtest::stampAt(static_cast<double>(frame));
        // Declared after the input is filled, so within each pass it covers only the kernel's
        // call.
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kBlock, nullptr);
    }
    std::vector<float> peaks;
    // The output now holds only the last block. One cycle of 440 Hz is about 100 frames, so 256
    // frames span two and a half cycles and the block's peak comes close to the true amplitude.
    for (const auto& channel : out.samples) {
        float peak = 0;
        for (float x : channel) peak = std::max(peak, std::fabs(x));
        peaks.push_back(peak);
    }
    return peaks;
}

// Each channel follows its own comparator channel (one module per channel).
TEST(BalancerKernel, EachChannelSettlesAtItsComparatorsAmplitude) {
    struct Case {
        std::uint32_t signalChannels;
        std::vector<float> comparator;
        std::vector<float> expected;
    };
    // No expected level equals the signal's own amplitude of 0.5, so a kernel that merely passed
    // the signal through would fail every case.
    const Case cases[] = {
        {2, {0.1F, 0.4F}, {0.1F, 0.4F}},
        {2, {0.4F, 0.1F, 0.9F}, {0.4F, 0.1F}}, // more comparator channels: the extra one unread
        {2, {0.2F}, {0.2F, 0.2F}},             // fewer: the last one serves the rest
        {1, {0.25F}, {0.25F}},
    };
    for (const Case& c : cases) {
        // A new kernel for each case keeps the powers gathered in one case out of the next.
        TWBalancerDSPKernel kernel;
        kernel.init(static_cast<int>(c.signalChannels), kRate);
        EXPECT_EQ(kernel.moduleCount(), c.signalChannels);
        const std::vector<float> peaks = settle(kernel, c.signalChannels, c.comparator);
        for (std::size_t ch = 0; ch < peaks.size(); ++ch) {
            // The tolerance is 2 % of the expected level: 0.4 may be off by 0.008, 0.1 by 0.002.
            EXPECT_NEAR(peaks[ch], c.expected[ch], c.expected[ch] * 0.02) << "channel " << ch;
        }
    }
}

// The first samples against the module's formula: powers p := c1 x^2 + c2 p, the gain
// sqrt(pc / ps) formed at one sample scales the next.
TEST(BalancerKernel, FollowsTheBalanceFormulaSampleBySample) {
    TWBalancerDSPKernel kernel;
    kernel.init(1, kRate);
    kxtest::Channels signal(1, 8);
    kxtest::Channels comparator(1, 8);
    kxtest::Channels out(1, 8);
    // Both inputs contain an exact zero, at index 4 here and index 3 in the comparator, so the
    // formula is also checked where a sample adds no power.
    signal.samples[0] = {0.5F, -0.25F, 0.75F, 0.1F, 0.0F, -0.5F, 0.3F, 0.2F};
    comparator.samples[0] = {0.1F, 0.2F, -0.3F, 0.0F, 0.4F, 0.1F, -0.2F, 0.6F};
    kernel.setBuffers(&signal.list, &out.list);
    kernel.setComparatorBuffer(&comparator.list);
    const auto stamp = kxtest::stampAt(0);
    {
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, 8, nullptr);
    }
    // These are the coefficients of a one-pole smoother set to 10 Hz. At 44100 Hz c2 is about
    // 0.99858 and c1 about 0.00142, so the powers follow the input slowly and each sample adds
    // little.
    const double b = 2.0 - std::cos(2 * std::numbers::pi * 10 / kRate);
    const double c2 = b - std::sqrt(b * b - 1);
    const double c1 = 1 - c2;
    double ps = 0;
    double pc = 0;
    // The gain starts at 0, so the first output sample is expected to be 0 whatever the signal is.
    double gain = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const double s = signal.samples[0][i];
        const double k = comparator.samples[0][i];
        ps = c1 * s * s + c2 * ps;
        pc = c1 * k * k + c2 * pc;
        // Compared before the gain is updated, because each sample is scaled by the gain of the
        // one before. At index 0, ps is c1 * 0.25 and pc is c1 * 0.01, so the gain becomes
        // sqrt(0.04) = 0.2, and the output at index 1 is 0.2 * -0.25 = -0.05.
        EXPECT_NEAR(out.samples[0][i], gain * s, 1e-4 * std::max(1.0, std::fabs(gain * s))) << i;
        // While the signal has had no power at all, dividing would fail, so the gain is then the
        // root of the comparator's power alone.
        gain = ps == 0 ? std::sqrt(pc) : std::sqrt(pc / ps);
    }
}

// The kernel renders through the module's block path in chunks: a call longer than a chunk, with
// an out-of-range sample in each input, gives the one-sample compute's bits on every frame.
TEST(BalancerKernel, LongCallsGiveTheOneSampleModulesBits) {
    constexpr std::uint32_t kFrames = 700;
    TWBalancerDSPKernel kernel;
    kernel.init(1, kRate);
    kxtest::Channels signal(1, kFrames);
    kxtest::Channels comparator(1, kFrames);
    kxtest::Channels out(1, kFrames);
    fillSine(signal.samples[0], 440, 0.5F, 0);
    fillSine(comparator.samples[0], 1000, 0.2F, 0);
    // The two bad samples sit far apart, one per input, so each is met on its own and many
    // ordinary frames follow it.
    signal.samples[0][300] = 1e30F;
    comparator.samples[0][520] = std::numeric_limits<float>::quiet_NaN();
    kernel.setBuffers(&signal.list, &out.list);
    kernel.setComparatorBuffer(&comparator.list);
    const auto stamp = kxtest::stampAt(0);
    {
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kFrames, nullptr);
    }
    sp_data* sp = nullptr;
    sp_create(&sp);
    // The rate has to be in place before sp_bal_init, which receives this structure, so that the
    // reference module runs at the kernel's rate.
    sp->sampleRate = static_cast<int>(kRate);
    sp_bal* bal = nullptr;
    sp_bal_create(&bal);
    sp_bal_init(sp, bal);
    // One module runs through all 700 frames without a break. If the kernel lost or repeated state
    // at a chunk's edge, the powers would differ and the later frames would no longer match.
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // The reference input goes through the kernel's own limiting function, so both sides
        // compute from the same values even at the bad samples.
        float s = TWBalancerDSPKernel::limitedSample(signal.samples[0][i]);
        float k = TWBalancerDSPKernel::limitedSample(comparator.samples[0][i]);
        float expected = 0;
        sp_bal_compute(sp, bal, &s, &k, &expected);
        // The kernel is expected to put 0 in place of a non-finite result, so the reference does
        // the same before comparing.
        if (!std::isfinite(expected)) expected = 0;
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and
        // no rounding difference is tolerated.
        ASSERT_EQ(std::memcmp(&out.samples[0][i], &expected, sizeof(float)), 0)
            << i << ": " << out.samples[0][i] << " against " << expected;
    }
    sp_bal_destroy(&bal);
    sp_destroy(&sp);
}

TEST(BalancerKernel, StoppedTheOutputIsTheSignal) {
    TWBalancerDSPKernel kernel;
    kernel.init(2, kRate);
    kernel.stop();
    EXPECT_FALSE(kernel.isPlaying());
    kxtest::Channels signal(2, kBlock);
    // A constant comparator of 0.9 would change the level if any balancing took place while
    // stopped.
    kxtest::Channels comparator(2, kBlock, 0.9F);
    kxtest::Channels out(2, kBlock);
    // The channels differ in frequency and amplitude, so exchanged channels would fail the exact
    // comparison below.
    fillSine(signal.samples[0], 440, 0.5F, 0);
    fillSine(signal.samples[1], 300, 0.7F, 0);
    kernel.setBuffers(&signal.list, &out.list);
    kernel.setComparatorBuffer(&comparator.list);
    const auto stamp = kxtest::stampAt(0);
    {
        const kxtest::RenderThread rendering;
        kernel.processWithEvents(&stamp, kBlock, nullptr);
    }
    EXPECT_EQ(out.samples, signal.samples);
    kernel.start();
    EXPECT_TRUE(kernel.isPlaying());
}

// Without comparator buffers the comparator is silence: the output falls to 0.
TEST(BalancerKernel, NoComparatorChannelsActAsSilence) {
    TWBalancerDSPKernel kernel;
    kernel.init(2, kRate);
    // An empty amplitude list makes a comparator with no channels. Its power stays 0, so sqrt(pc /
    // ps) is 0 and the output is exactly 0 rather than merely small.
    EXPECT_EQ(settle(kernel, 2, {}), (std::vector<float>{0, 0}));
}

// Buffers without memory: a signal or output channel is skipped (the other still balances), a
// comparator channel is silence.
TEST(BalancerKernel, BuffersWithoutMemoryAreSkippedOrSilence) {
    enum class Missing { Signal, Output, Comparator };
    struct Case {
        Missing missing;
        float expectedPeak0; // channel 0's settled peak
        float expectedPeak1;
    };
    // An expected 7.0 means that the output channel was never written and keeps its prefill.
    // Without comparator memory on channel 0, that channel falls to 0 while channel 1 still
    // settles at 0.25.
    const Case cases[] = {{Missing::Output, 0.25F, 7.0F}, {Missing::Signal, 7.0F, 0.25F}, {Missing::Comparator, 0, 0.25F}};
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.missing));
        TWBalancerDSPKernel kernel;
        kernel.init(2, kRate);
        kxtest::Channels signal(2, kBlock);
        kxtest::Channels comparator(2, kBlock);
        // 7.0 lies far above either input's amplitude, so it marks untouched samples without
        // doubt.
        kxtest::Channels out(2, kBlock, 7.0F);
        // Only the pointer in the list is cleared. The sample vectors stay alive, so the loop can
        // go on filling them and the peaks can still be read from them.
        if (test.missing == Missing::Output) out.list.buffers[1].data = nullptr;
        if (test.missing == Missing::Signal) signal.list.buffers[0].data = nullptr;
        if (test.missing == Missing::Comparator) comparator.list.buffers[0].data = nullptr;
        kernel.setBuffers(&signal.list, &out.list);
        kernel.setComparatorBuffer(&comparator.list);
        for (int b = 0; b < 172; ++b) {
            const std::uint64_t frame = static_cast<std::uint64_t>(b) * kBlock;
            for (auto& channel : signal.samples) fillSine(channel, 440, 0.5F, frame);
            for (auto& channel : comparator.samples) fillSine(channel, 440, 0.25F, frame);
            const auto stamp = kxtest::stampAt(static_cast<double>(frame));
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, kBlock, nullptr);
        }
        const float expected[] = {test.expectedPeak0, test.expectedPeak1};
        for (std::size_t c = 0; c < 2; ++c) {
            float peak = 0;
            for (const float x : out.samples[c]) peak = std::max(peak, std::fabs(x));
            EXPECT_NEAR(peak, expected[c], 0.01F) << c;
        }
    }
}

TEST(BalancerKernel, InitReplacesTheModulesOfAnEarlierInit) {
    TWBalancerDSPKernel kernel;
    kernel.init(2, kRate);
    // The count becomes 4, not 2 + 4, and the next init shows that it can shrink as well.
    kernel.init(4, kRate);
    EXPECT_EQ(kernel.moduleCount(), 4u);
    kernel.init(1, kRate);
    EXPECT_EQ(kernel.moduleCount(), 1u);
    kernel.destroyModules();
    EXPECT_EQ(kernel.moduleCount(), 0u);
    // A negative channel count is treated as none.
    kernel.init(-3, kRate);
    EXPECT_EQ(kernel.moduleCount(), 0u);
}

// A rate the module library cannot take makes no modules: the signal passes unchanged.
TEST(BalancerKernel, HostileRatesMakeNoModulesAndPassTheSignal) {
    for (const double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
        TWBalancerDSPKernel kernel;
        // A valid init comes first, so the second one must also remove the two existing modules
        // and not just decline to make new ones.
        kernel.init(2, kRate);
        kernel.init(2, rate);
        EXPECT_EQ(kernel.moduleCount(), 0u) << rate;
        kxtest::Channels signal(2, kBlock);
        kxtest::Channels comparator(2, kBlock, 0.3F);
        kxtest::Channels out(2, kBlock);
        fillSine(signal.samples[0], 440, 0.5F, 0);
        kernel.setBuffers(&signal.list, &out.list);
        kernel.setComparatorBuffer(&comparator.list);
        const auto stamp = kxtest::stampAt(0);
        {
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, kBlock, nullptr);
        }
        // The kernel was not stopped here; having no modules is enough for the signal to pass
        // through unaltered.
        EXPECT_EQ(out.samples, signal.samples) << rate;
    }
}

// Non-finite or huge samples on either input never make the output NaN, and the balance
// recovers once the input is ordinary again.
// A signal that goes quiet leaves its power to decay below float's normal range; with
// denormals kept or flushed, and a comparator well above 1, the output stays finite.
TEST(BalancerKernel, ASignalGoneSilentNeverGivesANonFiniteOutput) {
    // A sine's mean power is half its squared amplitude: 0.125, 8 and 5000 here. Once the signal's
    // power has sunk to float's smallest normal value, about 1.18e-38, a ratio over 0.125 still
    // fits a float, but over 8 it is about 6.8e38, beyond the float maximum of 3.4e38.
    for (const float comparatorAmplitude : {0.5F, 4.0F, 100.0F}) {
        for (const bool flush : {false, true}) {
            SCOPED_TRACE(testing::Message() << "comparator " << comparatorAmplitude << (flush ? ", flushed" : ""));
            TWBalancerDSPKernel kernel;
            kernel.init(1, kRate);
            kxtest::Channels signal(1, kBlock);
            kxtest::Channels comparator(1, kBlock);
            kxtest::Channels out(1, kBlock);
            kernel.setBuffers(&signal.list, &out.list);
            kernel.setComparatorBuffer(&comparator.list);
            std::uint64_t nonFinite = 0;
            // Held in an optional outside the block loop, so that flushing, when chosen, stays in
            // force for all blocks of this combination and ends before the next one.
            std::optional<platform::DenormalScope> flushing;
            if (flush) flushing.emplace();
            // By the smoother's formula the power shrinks by a factor of about 0.99858 per frame,
            // so it leaves float's normal range after roughly 60000 silent frames, about 1.4
            // seconds. Three seconds therefore go well past that point.
            for (int b = 0; b < 4 * 172; ++b) { // 1 s of sine, then 3 s of silence
                const std::uint64_t frame = static_cast<std::uint64_t>(b) * kBlock;
                fillSine(signal.samples[0], 440, b < 172 ? 0.5F : 0.0F, frame);
                fillSine(comparator.samples[0], 440, comparatorAmplitude, frame);
                const auto stamp = kxtest::stampAt(static_cast<double>(frame));
                {
                    const kxtest::RenderThread rendering;
                    kernel.processWithEvents(&stamp, kBlock, nullptr);
                }
                // Counting instead of asserting on each sample gives a single failure that shows
                // how many samples were affected.
                for (const float x : out.samples[0]) nonFinite += std::isfinite(x) ? 0 : 1;
            }
            EXPECT_EQ(nonFinite, 0U);
        }
    }
}

TEST(BalancerKernel, HostileSamplesNeverReachTheOutputAsNaN) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30F,
                             -std::numeric_limits<float>::max()};
    for (const float value : hostile) {
        for (const bool onComparator : {false, true}) {
            TWBalancerDSPKernel kernel;
            kernel.init(1, kRate);
            // One input holds the hostile value on every frame and the other a plain 0.5, so each
            // input is tried on its own.
            kxtest::Channels signal(1, kBlock, onComparator ? 0.5F : value);
            kxtest::Channels comparator(1, kBlock, onComparator ? value : 0.5F);
            kxtest::Channels out(1, kBlock);
            kernel.setBuffers(&signal.list, &out.list);
            kernel.setComparatorBuffer(&comparator.list);
            const auto stamp = kxtest::stampAt(0);
            {
                const kxtest::RenderThread rendering;
                kernel.processWithEvents(&stamp, kBlock, nullptr);
            }
            for (float x : out.samples[0]) ASSERT_FALSE(std::isnan(x)) << value << " " << onComparator;
            // The same kernel goes on with ordinary sines. A NaN in a smoothed power would never
            // leave it, since each new power contains the old one, so settling at 0.3 proves that
            // the module's state stayed usable.
            const std::vector<float> peaks = settle(kernel, 1, {0.3F});
            EXPECT_NEAR(peaks[0], 0.3F, 0.006F) << value << " " << onComparator;
        }
    }
}

/// Input 0: 440 Hz sines of 0.5; input 1: 440 Hz sines of the comparator amplitudes (channels
/// beyond them get the last). A bus's status, when set, is returned instead. Counts the pulls.
struct BusPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                                  std::uint32_t frames, platform::AudioNodeBus bus, platform::AudioBufferList& data) {
        // Counted before the status is looked at, so a pull that fails is counted too. The mask
        // keeps the index within the two-element arrays.
        ++pulls[bus & 1];
        if (status[bus & 1] != 0) return status[bus & 1];
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            const float amplitude =
                bus == 0 ? 0.5F : comparator[std::min<std::size_t>(c, comparator.size() - 1)];
            for (std::uint32_t f = 0; f < frames; ++f) {
                data.channel(c)[f] = amplitude * static_cast<float>(std::sin(
                                                     2 * std::numbers::pi * 440 * (timestamp.sampleTime + f) / kRate));
            }
        }
        return 0;
    }
    std::vector<float> comparator{0.1F, 0.4F};
    platform::OSStatus status[2] = {0, 0};
    int pulls[2] = {0, 0};
};

class BalancerUnit : public testing::Test {
protected:
    // The format is set first because the unit takes its bus formats from it when made.
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
        unit = platform::AudioUnit::make<TWBalancerAudioUnit>(platform::ComponentDescription{}, 0);
    }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    // Stops at the first block that fails and returns that status. The frame counter is a member
    // and keeps counting between calls, so a second render continues the sines where the first one
    // ended.
    platform::OSStatus render(kxtest::Channels& out, BusPull& source, int blocks) {
        const platform::RenderPullInputBlock pull(source);
        platform::OSStatus status = 0;
        for (int b = 0; b < blocks && status == 0; ++b) {
            platform::RenderActionFlags flags = 0;
            const auto stamp = kxtest::stampAt(static_cast<double>(frame));
            const kxtest::RenderThread rendering;
            status = unit->render(flags, stamp, kBlock, 0, out.list, pull);
            frame += kBlock;
        }
        return status;
    }

    // Reads through the list's pointers and not through out.samples, so it also works when the
    // unit has pointed an empty list at its own memory.
    static std::vector<float> peaks(const kxtest::Channels& out) {
        std::vector<float> result;
        for (std::uint32_t c = 0; c < out.list.numberBuffers; ++c) {
            float peak = 0;
            for (std::uint32_t f = 0; f < kBlock; ++f) peak = std::max(peak, std::fabs(out.list.channel(c)[f]));
            result.push_back(peak);
        }
        return result;
    }

    std::uint64_t frame = 0;
    std::shared_ptr<TWBalancerAudioUnit> unit;
};

TEST_F(BalancerUnit, TheSignalIsInputZeroAndTheComparatorInputOne) {
    ASSERT_EQ(unit->inputBusses()->count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*unit->inputBusses())[i].format().channelCount(), 2u);
        // The buses start with 2 channels but accept up to 8, which leaves room for the
        // four-channel comparator tried further down.
        EXPECT_EQ((*unit->inputBusses())[i].maximumChannelCount(), 8u);
    }
    // Compares addresses: the comparator bus must be the same object the host sees as input 1, or
    // a format set there would not reach it.
    EXPECT_EQ(&(*unit->inputBusses())[1], unit->comparatorBus().bus.get());
    unit->allocateRenderResources();
    // The comparator's buffer exists only between allocation and deallocation; afterwards the list
    // pointer has to be null too, so that it does not refer to freed memory.
    EXPECT_TRUE(unit->comparatorBus().pcmBuffer);
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->comparatorBus().pcmBuffer);
    EXPECT_EQ(unit->comparatorBus().mutableBufferList, nullptr);
}

// The settling case, also rendered in place (an output list without memory).
TEST_F(BalancerUnit, EachChannelSettlesAtItsComparatorsAmplitude) {
    unit->allocateRenderResources();
    BusPull source;
    kxtest::Channels out(2, kBlock);
    ASSERT_EQ(render(out, source, 172), 0);
    const std::vector<float> settled = peaks(out);
    EXPECT_NEAR(settled[0], 0.1F, 0.002F);
    EXPECT_NEAR(settled[1], 0.4F, 0.008F);

    kxtest::Channels inPlace(2, kBlock);
    // Clearing both pointers makes the unit supply the memory. One block is enough, because the
    // balance has already settled and the sines continue without a jump.
    inPlace.list.buffers[0].data = nullptr;
    inPlace.list.buffers[1].data = nullptr;
    ASSERT_EQ(render(inPlace, source, 1), 0);
    const std::vector<float> inPlacePeaks = peaks(inPlace);
    EXPECT_NEAR(inPlacePeaks[0], 0.1F, 0.002F);
    EXPECT_NEAR(inPlacePeaks[1], 0.4F, 0.008F);
}

TEST_F(BalancerUnit, StoppedTheOutputIsInputZeroWhileInputOneIsStillPulled) {
    unit->allocateRenderResources();
    unit->stop();
    EXPECT_FALSE(unit->isPlaying());
    BusPull source;
    kxtest::Channels out(2, kBlock);
    ASSERT_EQ(render(out, source, 3), 0);
    // Three blocks mean three pulls of each input, although the comparator has no influence on the
    // output while stopped.
    EXPECT_EQ(source.pulls[0], 3);
    EXPECT_EQ(source.pulls[1], 3);
    for (std::uint32_t f = 0; f < kBlock; ++f) {
        // The output holds the third block only, which begins at frame 2 * 256 = 512. The
        // expression uses the same steps as BusPull, so the samples can be compared for exact
        // equality.
        const float x = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * (2.0 * kBlock + f) / kRate));
        ASSERT_EQ(out.samples[0][f], x) << f;
        ASSERT_EQ(out.samples[1][f], x) << f;
    }
}

// Either pull's failure is the render's status and no kernel runs (the output keeps its values).
TEST_F(BalancerUnit, AFailingPullOfEitherInputFailsTheRender) {
    unit->allocateRenderResources();
    for (const int bus : {0, 1}) {
        BusPull source;
        source.status[bus] = -10876;
        kxtest::Channels out(2, kBlock, 7.0F);
        EXPECT_EQ(render(out, source, 1), -10876) << bus;
        EXPECT_EQ(out.samples[0][0], 7.0F);
        // The expected count equals the bus number: if input 0 fails, input 1 is pulled 0 times;
        // if input 1 fails, it has been pulled once.
        EXPECT_EQ(source.pulls[1], bus) << "input 1 is pulled after input 0 succeeds";
    }
    kxtest::Channels out(2, kBlock);
    platform::RenderActionFlags flags = 0;
    const auto stamp = kxtest::stampAt(0);
    const kxtest::RenderThread rendering;
    // Called on the unit directly, because the render helper always builds a pull block. A missing
    // block gives the same status as the failing pulls above.
    EXPECT_EQ(unit->render(flags, stamp, kBlock, 0, out.list, platform::RenderPullInputBlock{}), -10876);
}

// The comparator's channel count is not checked: more channels leave the extra ones unread,
// fewer lend the last one to the rest and no channel outside its buffers is read.
TEST_F(BalancerUnit, AcceptsComparatorsWithMoreOrFewerChannels) {
    struct Case {
        std::uint32_t channels;
        std::vector<float> comparator;
        std::vector<float> expected;
    };
    // The first case gives the unread channels 0.9, so mixing them in would push the result well
    // away from 0.3 and 0.2. In the second, one channel serves both signal channels.
    const Case cases[] = {{4, {0.3F, 0.2F, 0.9F, 0.9F}, {0.3F, 0.2F}}, {1, {0.25F}, {0.25F, 0.25F}}};
    for (const Case& c : cases) {
        // Called again by hand to get a new stereo unit for each case, with unused balance state
        // and no resources allocated. The frame counter is not reset, which only shifts the phase
        // of the sines.
        SetUp();
        (*unit->inputBusses())[1].setFormat(platform::AudioFormat::standard(kRate, c.channels));
        // Changing the comparator's format comes before allocation, and allocation must accept it,
        // in contrast to a mismatch on input 0.
        ASSERT_NO_THROW(unit->allocateRenderResources()) << c.channels;
        BusPull source;
        source.comparator = c.comparator;
        kxtest::Channels out(2, kBlock);
        ASSERT_EQ(render(out, source, 172), 0);
        const std::vector<float> settled = peaks(out);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(settled[ch], c.expected[ch], c.expected[ch] * 0.02F) << c.channels << " / " << ch;
        }
    }
}

TEST_F(BalancerUnit, ASignalWithOtherChannelsThanTheOutputIsRefused) {
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 1));
    try {
        // Input 0 now has one channel and the output still has two from SetUp.
        unit->allocateRenderResources();
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), -10875);
    }
    EXPECT_FALSE(unit->renderResourcesAllocated());
    // The refusal must not leave the comparator's buffer behind, so the unit is as unallocated as
    // before the call.
    EXPECT_FALSE(unit->comparatorBus().pcmBuffer);
}

} // namespace balancer_test
