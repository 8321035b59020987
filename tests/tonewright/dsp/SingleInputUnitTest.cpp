// The single-input unit shape: the channel check at allocation, the pulled input, rendering in
// place and the kernel's event-split render.

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace single_input_unit_test {

// Renders a unit whose kernel doubles its input, so an output sample shows both what the pull
// wrote and that the kernel ran over it once. The fixture sets a two-channel default format and
// then creates the unit; a test allocates render resources before rendering, and a RenderThread
// object lives only around the render call. Samples go from CountingPull into the unit's input
// bus, through DoublingKernel and out to the caller's list. The kernel and the pull keep counters,
// which the tests read once that scope has ended.
constexpr std::uint32_t kFrames = 64;

/// Writes twice its input and counts its calls.
class DoublingKernel : public TWSingleInputKernel {
public:
    // bufferOffset is a frame index into the whole channel, not an offset already applied to the
    // pointers. A call with (44, 20) therefore handles frames 20 to 63. Calls after the fourth are
    // still counted but no longer recorded, which keeps the index inside the array.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        if (processCalls < 4) calls[processCalls] = {frameCount, bufferOffset};
        ++processCalls;
        for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(channels); ++c) {
            const float* in = inputChannel(c);
            float* out = outputChannel(c);
            if (!in || !out) continue;
            // Each sample is read before the same index is written, so the loop also works when in
            // and out are the same memory, as in the in-place test.
            for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) out[f] = 2 * in[f];
        }
    }
    void init(int channelCount, double rate) override {
        // The base runs first because this class never sets the inherited channels itself, and
        // process loops over it.
        TWSingleInputKernel::init(channelCount, rate);
        ++inits;
        initChannels = channelCount;
    }
    void deallocate() override { ++deallocations; }
    void startRamp(std::uint64_t address, float value, std::uint32_t /*duration*/) override {
        ++ramps;
        rampAddress = address;
        rampValue = value;
        // Keeps the number of process calls made before the ramp, which places the event in time:
        // 1 means after the first slice and before the second.
        rampAfterCalls = processCalls;
    }
    /// The first process calls' (frameCount, bufferOffset).
    std::array<std::pair<std::uint32_t, std::uint32_t>, 4> calls{};
    int processCalls = 0;
    int ramps = 0;
    std::uint64_t rampAddress = 0;
    float rampValue = 0;
    int rampAfterCalls = 0;
    int inits = 0;
    int initChannels = 0;
    int deallocations = 0;
};

class DoublingUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;
    DoublingKernel kernel;

protected:
    // The kernel is a member, so it is constructed after the base class, and a virtual call from
    // the base constructor would not reach this override. The init seen right after creation must
    // therefore come once construction is complete.
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
};

/// Writes frame + 10 × channel + 1, or returns its status.
struct CountingPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) {
        // Counted before the status check, so a failing pull still shows up as one call, although
        // it writes no samples.
        ++pulls;
        if (status != 0) return status;
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            // Frame 3 gives 4 in channel 0 and 14 in channel 1, so swapped channels are noticed.
            // The added 1 keeps the very first sample from being zero, which would look like
            // silence.
            for (std::uint32_t f = 0; f < frames; ++f) data.channel(c)[f] = static_cast<float>(f + 10 * c + 1);
        }
        return 0;
    }
    platform::OSStatus status = 0;
    int pulls = 0;
};

class SingleInputUnit : public testing::Test {
protected:
    void SetUp() override {
        // The format must be set before the unit is made, because the tests expect its busses to
        // start with these two channels.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<DoublingUnit>(platform::ComponentDescription{}, 0);
    }
    // The setting is static and outlives the fixture, so it is put back for tests that run later
    // in the same process.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    platform::OSStatus render(platform::AudioBufferList& out, CountingPull* pull, std::uint32_t frames = kFrames) {
        platform::RenderActionFlags flags = 0;
        const auto stamp = kxtest::stampAt(0);
        // A null pull stands for a host without any input: the unit receives an empty block, not
        // one that fails.
        if (pull == nullptr) return unit->render(flags, stamp, frames, 0, out, platform::RenderPullInputBlock{});
        return unit->render(flags, stamp, frames, 0, out, platform::RenderPullInputBlock(*pull));
    }

    std::shared_ptr<DoublingUnit> unit;
};

TEST_F(SingleInputUnit, HasOneInputBusInTheDefaultFormatAndInitsTheKernelTwice) {
    ASSERT_TRUE(unit->inputBusses());
    ASSERT_EQ(unit->inputBusses()->count(), 1u);
    EXPECT_EQ((*unit->inputBusses())[0].format().channelCount(), 2u);
    EXPECT_EQ((*unit->inputBusses())[0].maximumChannelCount(), 8u);
    // Creation accounts for one init and allocation for the next, so a kernel's init must cope
    // with being run again.
    EXPECT_EQ(unit->kernel.inits, 1);
    unit->allocateRenderResources();
    EXPECT_EQ(unit->kernel.inits, 2);
    EXPECT_EQ(unit->kernel.initChannels, 2);
    EXPECT_TRUE(unit->inputBus().pcmBuffer);

    unit->deallocateRenderResources();
    EXPECT_EQ(unit->kernel.deallocations, 1);
    EXPECT_FALSE(unit->inputBus().pcmBuffer);
    EXPECT_EQ(unit->inputBus().mutableBufferList, nullptr);
}

TEST_F(SingleInputUnit, DifferingChannelCountsAreRefusedWithFormatNotSupported) {
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 1));
    try {
        unit->allocateRenderResources();
        // FAIL leaves the test at once, so the checks below run only after a refusal. They show
        // that it came before the input buffer was made and before the kernel's second init.
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), -10875);
    }
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->inputBus().pcmBuffer);
    EXPECT_EQ(unit->kernel.inits, 1) << "only the creation's init";
}

TEST_F(SingleInputUnit, PullFailuresReturnTheirStatusAndRunNoKernel) {
    unit->allocateRenderResources();
    // The output is filled with 7 beforehand, so the last check can tell an untouched buffer from
    // one that was cleared or rendered.
    kxtest::Channels out(2, kFrames, 7.0f);
    {
        const kxtest::RenderThread rendering;
        EXPECT_EQ(render(out.list, nullptr), -10876);
    }
    CountingPull failing;
    failing.status = -10863;
    {
        const kxtest::RenderThread rendering;
        EXPECT_EQ(render(out.list, &failing), -10863);
    }
    // The count is read from the caller's object, so the block has to refer to that object instead
    // of holding its own copy.
    EXPECT_EQ(failing.pulls, 1);
    EXPECT_EQ(unit->kernel.processCalls, 0);
    EXPECT_EQ(out.samples[0][0], 7.0f);
}

TEST_F(SingleInputUnit, OutputWithMemoryReceivesTheKernelsOutput) {
    unit->allocateRenderResources();
    CountingPull pull;
    kxtest::Channels out(2, kFrames);
    {
        const kxtest::RenderThread rendering;
        ASSERT_EQ(render(out.list, &pull), 0);
    }
    EXPECT_EQ(unit->kernel.processCalls, 1);
    // Frame 3 was pulled as 3 + 0 + 1 = 4 in channel 0 and 3 + 10 + 1 = 14 in channel 1, giving 8
    // and 28 after doubling.
    EXPECT_EQ(out.samples[0][3], 2.0f * 4);
    EXPECT_EQ(out.samples[1][3], 2.0f * 14);
}

TEST_F(SingleInputUnit, OutputListWithoutMemoryRendersInPlace) {
    unit->allocateRenderResources();
    CountingPull pull;
    platform::AudioBufferList lent;
    lent.numberBuffers = 2;
    // Each buffer states one channel and 64 × 4 = 256 bytes but has a null pointer, which asks the
    // unit to supply the memory.
    for (std::uint32_t c = 0; c < 2; ++c) lent.buffers[c] = {1, kFrames * 4, nullptr};
    {
        const kxtest::RenderThread rendering;
        ASSERT_EQ(render(lent, &pull), 0);
    }
    const platform::AudioBufferList* own = unit->inputBus().sourceBufferList;
    ASSERT_NE(own, nullptr);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // The unit lends its own input buffers, so the kernel has read and written the same
        // memory. Frame 5 of channel 1 was pulled as 16 and is now 32.
        EXPECT_EQ(lent.buffers[c].data, own->buffers[c].data) << c;
        EXPECT_EQ(lent.buffers[c].dataByteSize, kFrames * 4);
    }
    EXPECT_EQ(lent.channel(1)[5], 2.0f * 16);
}

// The render block hands its events to the kernel's event-split render: a parameter event at
// frame 20 splits the buffer there and reaches startRamp between the two process calls.
TEST_F(SingleInputUnit, RenderEventsSplitTheBufferAtTheirFrames) {
    unit->allocateRenderResources();
    CountingPull pull;
    kxtest::Channels out(2, kFrames);
    kxtest::EventList events;
    events.parameter(20, 7, 0.25f);
    // The block is called directly because the fixture's render helper has no way to pass events.
    // The stamp is at sample 0, so event time 20 is also frame 20 of the buffer.
    const platform::InternalRenderBlock block = unit->internalRenderBlock();
    platform::RenderActionFlags flags = 0;
    {
        const kxtest::RenderThread rendering;
        ASSERT_EQ(block(flags, kxtest::stampAt(0), kFrames, 0, out.list, events.head(),
                        platform::RenderPullInputBlock(pull)),
                  0);
    }
    ASSERT_EQ(unit->kernel.processCalls, 2);
    EXPECT_EQ(unit->kernel.calls[0], (std::pair<std::uint32_t, std::uint32_t>{20, 0}));
    // The second slice has 64 - 20 = 44 frames and starts at 20, so the two slices meet without a
    // gap or an overlap.
    EXPECT_EQ(unit->kernel.calls[1], (std::pair<std::uint32_t, std::uint32_t>{kFrames - 20, 20}));
    EXPECT_EQ(unit->kernel.ramps, 1);
    EXPECT_EQ(unit->kernel.rampAddress, 7u);
    EXPECT_EQ(unit->kernel.rampValue, 0.25f);
    EXPECT_EQ(unit->kernel.rampAfterCalls, 1);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            // Checking all frames catches errors at the split: a skipped frame would not hold
            // twice its input, and one processed twice in place would hold four times.
            ASSERT_EQ(out.samples[c][f], 2.0f * static_cast<float>(f + 10 * c + 1)) << c << ", " << f;
        }
    }
}

TEST_F(SingleInputUnit, ZeroFramesRunNoProcessCall) {
    unit->allocateRenderResources();
    CountingPull pull;
    kxtest::Channels out(2, kFrames);
    {
        const kxtest::RenderThread rendering;
        // Zero frames count as success, not as an error. Whether the input is pulled in this case
        // is left open, since only the kernel's calls are checked.
        ASSERT_EQ(render(out.list, &pull, 0), 0);
    }
    EXPECT_EQ(unit->kernel.processCalls, 0);
}

} // namespace single_input_unit_test
