// The buffered audio-unit bases: buses and sample buffers, the format check, the render block's
// buffer handling, the kernel's parameter tree and bypass, and the engine-rendering unit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/AudioEngineUnit.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"

namespace {

// Each render in these tests covers 64 frames, except where one asks the unit for its maximum; a
// lent channel is then 64 * 4 = 256 bytes, four per float sample.
constexpr std::uint32_t kFrames = 64;

/// Writes frame index + 100 × channel and remembers whether it saw an input list.
class MarkingDSP : public TWDSPBase {
public:
    // Each value depends on the absolute position bufferOffset + i, so the ramp stays continuous
    // even when a cycle reaches the kernel in several pieces. Frame 3 of channel 1 becomes 3 + 100
    // = 103 however the cycle is split.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        sawInput = inBufferList != nullptr;
        for (std::uint32_t c = 0; c < outBufferList->numberBuffers; ++c) {
            for (std::uint32_t i = 0; i < frameCount; ++i) {
                outBufferList->channel(c)[bufferOffset + i] = static_cast<float>(bufferOffset + i + 100 * c);
            }
        }
    }
    // The base still does its own setup; the count is added afterwards, so tests can tell how
    // often the unit initialised its kernel.
    void init(int channels, double rate) override {
        TWDSPBase::init(channels, rate);
        ++inits;
    }
    void deinit() override { ++deinits; }
    void reset() override { ++resets; }
    // Starts as true so that reading false after a render proves both that process ran and that it
    // found no input list.
    bool sawInput = true;
    int inits = 0;
    int deinits = 0;
    int resets = 0;
};

class MarkingGenerator : public TWGeneratorAudioUnitBase {
public:
    using TWGeneratorAudioUnitBase::TWGeneratorAudioUnitBase;
    // The kernel is initialised here before the unit gets it, so its init count is already 1
    // before any render resources are allocated.
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        auto* kernel = new MarkingDSP();
        kernel->init(static_cast<int>(channels), rate);
        return kernel;
    }
    // The downcast is valid only because initDSP above creates nothing but a MarkingDSP.
    MarkingDSP& marking() const { return *static_cast<MarkingDSP*>(kernel()); }
};

class PhaserUnit : public TWAudioUnitBase {
public:
    using TWAudioUnitBase::TWAudioUnitBase;
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        return createPhaserDSP(static_cast<int>(channels), rate);
    }

protected:
    // The tree is set after the base's own setup and holds a single parameter with the range 0 to
    // 1. No starting value is given here; the tests read it from the kernel.
    void initializeUnit() override {
        TWAudioUnitBase::initializeUnit();
        setParameterTree(tw::treeWithChildren(
            {tw::parameterWithIdentifier("depth", "Depth", TWPhaserParameterDepth, 0, 1, platform::ParameterUnit::Generic)}));
    }
};

const platform::ComponentDescription kDescription{};

class AudioUnitBase : public testing::Test {
protected:
    // Units take their bus formats from this global setting when they are made, so it must be set
    // before make. TearDown puts the default back, since the setting would otherwise carry over
    // into later tests.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// A pull block that writes a sine of channel-dependent frequency.
    struct SinePull {
        // The phase comes only from the stamp and the frame index, never from earlier pulls. Two
        // pulls at the same sample time therefore give identical samples, which lets a test call
        // the block directly to obtain a reference.
        platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp,
                                      std::uint32_t frames, platform::AudioNodeBus, platform::AudioBufferList& data) {
            for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) {
                    // Channel c advances 0.01 * (c + 1) radians per frame, so channel 0 moves by
                    // 0.01 and channel 3 by 0.04, and swapped channels would show.
                    data.channel(c)[i] = 0.5f * std::sin(0.01f * static_cast<float>(c + 1) *
                                                         static_cast<float>(stamp.sampleTime + i));
                }
            }
            ++pulls;
            return 0;
        }
        int pulls = 0;
    };

    // A null pull stands for a host that supplies no input block. The sample time defaults to 0,
    // so repeated renders within a test receive the same input.
    static platform::OSStatus render(platform::AudioUnit& unit, platform::AudioBufferList& out, SinePull* pull,
                                     double sampleTime = 0) {
        platform::RenderActionFlags flags = 0;
        const auto stamp = kxtest::stampAt(sampleTime);
        if (pull == nullptr) return unit.render(flags, stamp, kFrames, 0, out, platform::RenderPullInputBlock{});
        return unit.render(flags, stamp, kFrames, 0, out, platform::RenderPullInputBlock(*pull));
    }
};

} // namespace

TEST_F(AudioUnitBase, GeneratorHasNoInputBusAndItsKernelSeesNoInput) {
    auto unit = platform::AudioUnit::make<MarkingGenerator>(kDescription, 0);
    EXPECT_FALSE(unit->inputBusses());
    ASSERT_TRUE(unit->outputBusses());
    EXPECT_EQ((*unit->outputBusses())[0].format().channelCount(), 2u);
    unit->allocateRenderResources();
    EXPECT_FALSE(unit->hasInputBuffer());
    EXPECT_TRUE(unit->hasOutputBuffer());
    EXPECT_EQ(unit->marking().inits, 2) << "the factory's init, then allocation's";
    EXPECT_EQ(unit->marking().resets, 1);

    kxtest::Channels out(2, kFrames);
    EXPECT_EQ(render(*unit, out.list, nullptr), 0);
    EXPECT_FALSE(unit->marking().sawInput);
    // Frame 3 plus 100 for channel 1 gives 103.
    EXPECT_EQ(out.samples[1][3], 103.0f);

    // The second allocation brings the deinit count to 1 and the explicit deallocation below
    // brings it to 2, so each allocation is matched by one deinit.
    unit->allocateRenderResources();
    EXPECT_EQ(unit->marking().deinits, 1) << "allocating again deallocates first";
    unit->deallocateRenderResources();
    EXPECT_EQ(unit->marking().deinits, 2);
    EXPECT_FALSE(unit->hasOutputBuffer());
}

TEST_F(AudioUnitBase, MismatchedInputFormatIsRefusedAndLogged) {
    auto unit = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 1));
    // The capture must exist before the allocation, or the message logged during it would be
    // missed.
    platform::LogCapture capture;
    try {
        unit->allocateRenderResources();
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), -10868);
    }
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_TRUE(capture.contains("PhaserUnit input format must match output format"));
}

// Follows one parameter along both of its routes: the immediate setter, visible without a render,
// and the tree, which takes effect only while the kernel renders.
TEST_F(AudioUnitBase, TreeReachesTheKernelAndShowsTwoDecimals) {
    auto unit = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    auto depth = tree->parameterWithAddress(TWPhaserParameterDepth);
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->stringFromValue(0.5f), "0.50");
    // Nothing has set a value yet, so this 1.0 is the phaser kernel's own starting depth.
    EXPECT_EQ(depth->value(), 1.0f) << "values come from the kernel";

    unit->setParameterImmediatelyWithAddress(TWPhaserParameterDepth, 0.25f);
    EXPECT_EQ(unit->parameterWithAddress(TWPhaserParameterDepth), 0.25f);
    depth->setValue(0.75f);
    EXPECT_EQ(unit->parameterWithAddress(TWPhaserParameterDepth), 0.25f) << "a tree value ramps: seen after a step";
    unit->allocateRenderResources();
    SinePull pull;
    kxtest::Channels out(2, kFrames);
    // This single cycle of 64 frames is enough for the pending 0.75 to reach the kernel; before
    // it, reading back still gave 0.25.
    render(*unit, out.list, &pull);
    EXPECT_EQ(unit->parameterWithAddress(TWPhaserParameterDepth), 0.75f);
}

TEST_F(AudioUnitBase, BypassPassesTheInputThroughAndResumes) {
    auto unit = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    unit->allocateRenderResources();
    SinePull pull;
    kxtest::Channels reference(2, kFrames);
    // The copied list still points at the sample memory of reference, so the pull below fills
    // reference.samples.
    platform::AudioBufferList input = reference.list;
    platform::RenderActionFlags flags = 0;
    pull(flags, kxtest::stampAt(0), kFrames, 0, input);

    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    kxtest::Channels out(2, kFrames);
    ASSERT_EQ(render(*unit, out.list, &pull), 0);
    EXPECT_EQ(out.samples, reference.samples);

    unit->setShouldBypassEffect(false);
    EXPECT_FALSE(unit->shouldBypassEffect());
    // The pull repeats the input of time 0 and out still holds the bypassed copy, so a difference
    // below can come only from the kernel having processed the signal again.
    ASSERT_EQ(render(*unit, out.list, &pull), 0);
    EXPECT_NE(out.samples, reference.samples);
}

TEST_F(AudioUnitBase, RenderBlockBufferHandling) {
    auto unit = platform::AudioUnit::make<MarkingGenerator>(kDescription, 0);
    unit->allocateRenderResources();

    // A host list without memory is pointed at the unit's own buffer, one block per channel.
    platform::AudioBufferList lent;
    lent.numberBuffers = 2;
    // Each entry is one channel of kFrames * 4 bytes with a null data pointer, which asks the unit
    // to lend its memory.
    for (std::uint32_t c = 0; c < 2; ++c) lent.buffers[c] = {1, kFrames * 4, nullptr};
    ASSERT_EQ(render(*unit, lent, nullptr), 0);
    ASSERT_NE(lent.buffers[0].data, nullptr);
    // The lent channels lie back to back, spaced by the frames of this render.
    EXPECT_EQ(lent.channel(1), lent.channel(0) + kFrames);
    EXPECT_EQ(lent.channel(1)[5], 105.0f);

    // Only the first sixteen buffers are rendered; the rest carry silence.
    kxtest::Channels wide(18, kFrames, 9.0f);
    ASSERT_EQ(render(*unit, wide.list, nullptr), 0);
    // Channel 15 is the last one rendered: 1 + 100 * 15 = 1501. The 9.0 prefill shows that the
    // zeros checked next were really written.
    EXPECT_EQ(wide.samples[15][1], 1501.0f);
    EXPECT_EQ(wide.samples[16], std::vector<float>(kFrames, 0.0f));
    EXPECT_EQ(wide.samples[17], std::vector<float>(kFrames, 0.0f));
    // The host's list must come back with its own count, although only sixteen buffers were
    // rendered.
    EXPECT_EQ(wide.list.numberBuffers, 18u);

    // An effect without a pull block has no connection.
    auto effect = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    effect->allocateRenderResources();
    kxtest::Channels out(2, kFrames);
    EXPECT_EQ(render(*effect, out.list, nullptr), -10876);
}

TEST_F(AudioUnitBase, EngineUnitRendersItsEngineAndFallsBackToPassThrough) {
    auto unit = platform::AudioUnit::make<AudioEngineUnit>(kDescription, 0);
    const auto& engine = unit->audioEngine();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->isInManualRenderingMode());
    EXPECT_EQ(engine->manualRenderingFormat(), platform::AudioFormat::standard(44100, 2));

    // The engine's input node reads the unit's input; a half-gain mixer shows the engine rendered.
    auto mixer = platform::MixerNode::make();
    // The graph is built before allocateRenderResources, because that call also starts the engine.
    engine->attach(mixer);
    engine->connect(engine->inputNode(), mixer, std::nullopt);
    engine->connect(mixer, engine->mainMixerNode(), std::nullopt);
    mixer->setOutputVolume(0.5f);
    unit->allocateRenderResources();
    EXPECT_TRUE(engine->isRunning());

    SinePull pull;
    kxtest::Channels reference(2, kFrames);
    platform::AudioBufferList input = reference.list;
    platform::RenderActionFlags flags = 0;
    pull(flags, kxtest::stampAt(0), kFrames, 0, input);
    kxtest::Channels out(2, kFrames);
    ASSERT_EQ(render(*unit, out.list, &pull), 0);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            // Exactly half the input on every frame shows that the signal went through the mixer;
            // the pass-through path would give full level.
            ASSERT_FLOAT_EQ(out.samples[c][i], 0.5f * reference.samples[c][i]) << c << " " << i;
        }
    }

    // A stopped engine cannot render: the input passes through.
    engine->pause();
    // The resources are still allocated here, only the engine is paused. Full level instead of
    // half tells the fallback apart from an engine render.
    ASSERT_EQ(render(*unit, out.list, &pull), 0);
    EXPECT_EQ(out.samples, reference.samples);
    unit->deallocateRenderResources();
    EXPECT_FALSE(engine->isRunning());
}

// A host may bring more buffers than the format has channels, and a full-length cycle: the unit's
// own buffers hold every channel it renders.
TEST_F(AudioUnitBase, MoreHostBuffersThanFormatChannelsStayInsideTheUnitsBuffers) {
    // Overrides the stereo format of SetUp and has to come before make, so that the unit is built
    // with one channel.
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 1));
    auto unit = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    // With bypass on, the output is the pulled input, so each lent channel can be predicted from
    // the sine alone.
    unit->setShouldBypassEffect(true);
    unit->allocateRenderResources();
    const std::uint32_t frames = unit->maximumFramesToRender();
    platform::AudioBufferList lent;
    lent.numberBuffers = 4;
    for (std::uint32_t c = 0; c < 4; ++c) lent.buffers[c] = {1, frames * 4, nullptr};
    SinePull pull;
    platform::RenderActionFlags flags = 0;
    const auto stamp = kxtest::stampAt(0);
    ASSERT_EQ(unit->render(flags, stamp, frames, 0, lent, platform::RenderPullInputBlock(pull)), 0);
    // The last frame of the last channel lies furthest into the unit's memory. Channel 3 moves
    // 0.01 * 4 = 0.04 radians per frame.
    EXPECT_FLOAT_EQ(lent.channel(3)[frames - 1], 0.5f * std::sin(0.04f * static_cast<float>(frames - 1)));
}

TEST_F(AudioUnitBase, EngineUnitKeepsRunningWhenItsFormatChanges) {
    auto unit = platform::AudioUnit::make<AudioEngineUnit>(kDescription, 0);
    unit->allocateRenderResources();
    ASSERT_TRUE(unit->audioEngine()->isRunning());
    // The format changes while resources are allocated; the engine must take over the new rate and
    // be running afterwards without another allocation call.
    unit->setIOFormat(platform::AudioFormat::standard(48000, 2));
    EXPECT_TRUE(unit->audioEngine()->isRunning());
    EXPECT_EQ(unit->audioEngine()->manualRenderingFormat().sampleRate(), 48000);
    unit->deallocateRenderResources();
}

TEST_F(AudioUnitBase, AKernelThatKeepsNoTableFreesTheOneItIsHanded) {
    // The leak checker fails this test if the table is kept by nobody.
    auto unit = platform::AudioUnit::make<PhaserUnit>(kDescription, 0);
    ASSERT_NE(unit->kernel(), nullptr);
    // Ownership of the table passes to the unit with the call below, so this test neither frees
    // nor touches it afterwards.
    auto* table = static_cast<float*>(std::malloc(64 * sizeof(float)));
    ASSERT_NE(table, nullptr);
    unit->setupAudioFileTable(table, 64);
}
