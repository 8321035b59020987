/*
 * Checks how TWMixer passes its volume and pan on to the platform mixer node behind it, and how it
 * gives its inputs their buses. Whether the mixer counts as started follows from the volume, zero
 * meaning stopped, so setVolume, stop, bypass and start all act on the same state. The state tests
 * read the mixer's own getters next to those of mixerAU(), while one test renders offline through
 * the shared engine and compares samples. The remaining tests look at connection points and at
 * leaving the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

using kxtest::EffectNode;
using kxtest::ManagerTest;
using Points = TWOutput::Points;

namespace {

class Mixer : public ManagerTest {};

} // namespace

// make() attaches the mixer to the engine by itself, before anything is connected to it. Input and
// output are the same node, so connecting to either end reaches the one platform mixer.
TEST_F(Mixer, NewMixerIsStartedAtUnityAndCentreAndAttached) {
    const auto mixer = TWMixer::make();
    EXPECT_EQ(mixer->volume(), 1.0);
    EXPECT_EQ(mixer->pan(), 0.0);
    EXPECT_TRUE(mixer->isStarted());
    EXPECT_EQ(mixer->mixerAU()->outputVolume(), 1.0f);
    EXPECT_EQ(mixer->mixerAU()->pan(), 0.0f);
    EXPECT_EQ(mixer->avAudioNode(), mixer->mixerAU());
    EXPECT_EQ(mixer->inputNode(), mixer->outputNode());
    EXPECT_TRUE(isAttached(mixer->mixerAU()));
}

TEST_F(Mixer, VolumeIsNeverNegativeAndHasNoUpperLimit) {
    struct Case {
        double set;
        double stored;
        bool started;
    };
    // Below zero the stored volume becomes 0, so -0.3 leaves a stopped mixer just as 0 does, while
    // 1.5 passes unchanged.
    for (const Case& c : {Case{-0.3, 0, false}, Case{0, 0, false}, Case{1.5, 1.5, true}, Case{0.25, 0.25, true}}) {
        SCOPED_TRACE(c.set);
        const auto mixer = TWMixer::make();
        mixer->setVolume(c.set);
        EXPECT_EQ(mixer->volume(), c.stored);
        EXPECT_EQ(mixer->mixerAU()->outputVolume(), static_cast<float>(c.stored));
        EXPECT_EQ(mixer->isStarted(), c.started);
        EXPECT_EQ(mixer->isStopped(), !c.started);
    }
}

TEST_F(Mixer, PanIsClampedToItsRange) {
    struct Case {
        double set;
        double stored;
    };
    // 2 is cut to 1 and -3 to -1; -1 is the boundary itself and 0.5 lies inside, so both stay as
    // set.
    for (const Case& c : {Case{2, 1}, Case{-3, -1}, Case{-1, -1}, Case{0.5, 0.5}}) {
        SCOPED_TRACE(c.set);
        const auto mixer = TWMixer::make();
        mixer->setPan(c.set);
        EXPECT_EQ(mixer->pan(), c.stored);
        EXPECT_EQ(mixer->mixerAU()->pan(), static_cast<float>(c.stored));
    }
}

TEST_F(Mixer, NaNVolumeAndPanAreIgnoredAndInfinityStaysFiniteInTheOutput) {
    // A mono 0.5 at source volume 0.5 and pan 0.25 into a mixer at volume 0.8 and pan −0.5, into
    // the final mixer: left 0.5 × 0.5 × 0.8 × 0.75, right 0.5 × 0.5 × 0.8 × 0.5.
    auto constant = platform::SourceNode::make(
        [](bool&, const platform::AudioTimeStamp&, std::uint32_t frames, platform::AudioBufferList& output) {
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::fill_n(output.channel(c), frames, 0.5f);
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(TWSettings::sampleRate(), 1));
    constant->setVolume(0.5f);
    // A positive pan scales the left channel by 1 − pan, here 0.75, and leaves the right alone.
    // The mixer's −0.5 does the mirror image, leaving the left alone and halving the right.
    constant->setPan(0.25f);
    const auto source = kxtest::SourceTWNode::make(constant);
    const auto mixer = TWMixer::make({source});
    mixer->setVolume(0.8);
    mixer->setPan(-0.5);
    TWManager::setOutput(TWMixer::make({mixer})); // the final mixer applies this mixer's pan
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 128);
    const auto render = [&] {
        EXPECT_EQ(engine()->renderOffline(128, *buffer), platform::ManualRenderingStatus::Success);
        // The samples are copied out because the next render overwrites the buffer, and earlier
        // results are compared with later ones.
        std::vector<std::vector<float>> channels;
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float* data = buffer->floatChannelData()[c];
            channels.emplace_back(data, data + 128);
        }
        return channels;
    };
    const auto before = render();
    EXPECT_NEAR(before[0][0], 0.15f, 1e-7);
    EXPECT_NEAR(before[1][0], 0.1f, 1e-7);

    const double nan = std::nan("");
    mixer->setVolume(nan);
    mixer->setPan(nan);
    constant->setVolume(static_cast<float>(nan));
    constant->setPan(static_cast<float>(nan));
    EXPECT_EQ(mixer->volume(), 0.8);
    EXPECT_EQ(mixer->pan(), -0.5);
    EXPECT_EQ(mixer->mixerAU()->outputVolume(), 0.8f);
    EXPECT_EQ(mixer->mixerAU()->pan(), -0.5f);
    // The input is constant, so a later block must equal the first one exactly. A NaN in any
    // sample would fail this, since NaN equals nothing.
    EXPECT_EQ(render(), before);

    // No upper limit on the stored volume; the platform mixer renders it at its gain limit.
    mixer->setVolume(HUGE_VAL);
    EXPECT_EQ(mixer->volume(), HUGE_VAL);
    EXPECT_EQ(mixer->mixerAU()->outputVolume(), HUGE_VALF);
    EXPECT_TRUE(mixer->isStarted());
    const auto loud = render();
    const float gain = platform::MixerNode::kMaxGain;
    // kMaxGain takes the place of the 0.8, and the source volume and pan factors stay as before.
    // The product is finite, so the whole block can be compared exactly.
    EXPECT_EQ(loud[0], std::vector<float>(128, 0.5f * 0.5f * gain * 0.75f));
    EXPECT_EQ(loud[1], std::vector<float>(128, 0.5f * 0.5f * gain * 0.5f));
    // stop() has to remember the infinity itself, not the limited gain, for start() to bring it
    // back.
    mixer->stop();
    mixer->start();
    EXPECT_EQ(mixer->volume(), HUGE_VAL) << "stop and start keep an infinite volume";
    TWManager::stop();
}

TEST_F(Mixer, StopRemembersTheVolumeThatStartRestores) {
    const auto mixer = TWMixer::make();
    mixer->setVolume(0.7);
    mixer->stop();
    EXPECT_EQ(mixer->volume(), 0.0);
    EXPECT_TRUE(mixer->isBypassed());
    // A nonzero volume starts the stopped mixer again, so the next stop() saves 0.4 over the
    // earlier 0.7.
    mixer->setVolume(0.4);
    mixer->stop(); // saves 0.4
    // If this call saved as well, it would record 0 and play() would restore silence.
    mixer->stop(); // already stopped: keeps it
    mixer->play();
    EXPECT_EQ(mixer->volume(), 0.4);
    EXPECT_EQ(mixer->mixerAU()->outputVolume(), 0.4f);

    const auto fresh = TWMixer::make();
    // A volume of 0 set directly reads as stopped but saves nothing, so start() has no earlier
    // level to return to.
    fresh->setVolume(0);
    fresh->start();
    EXPECT_EQ(fresh->volume(), 1.0); // never stopped: 1.0

    const auto other = TWMixer::make();
    other->setVolume(0.7);
    // bypass() saves the volume in the same way as stop().
    other->bypass();
    other->start();
    EXPECT_EQ(other->volume(), 0.7);
    EXPECT_TRUE(other->isPlaying());
}

TEST_F(Mixer, InputsTakeBusesInOrderAndAbsentOnesTakeNone) {
    const auto a = EffectNode::make();
    const auto b = EffectNode::make();
    const auto c = EffectNode::make();
    // The null entry is skipped without using up a bus, so b gets bus 1 and not 2.
    const auto mixer = TWMixer::make({a, nullptr, b, c});
    const auto node = mixer->avAudioNode();
    EXPECT_EQ(a->connectionPoints(), (Points{{node, 0}}));
    EXPECT_EQ(b->connectionPoints(), (Points{{node, 1}}));
    EXPECT_EQ(c->connectionPoints(), (Points{{node, 2}}));

    mixer->connectInput(nullptr);
    mixer->connectInput(nullptr, std::nullopt);
    mixer->connectInput(nullptr, 7u);
    // The null connections above reserved nothing, not even the one naming bus 7, so the next free
    // bus is still the one after c.
    EXPECT_EQ(mixer->nextInput().bus(), 3u);

    const auto d = EffectNode::make();
    // An explicit bus is taken as given, although 3 and 4 are still free.
    mixer->connectInput(d, std::optional<platform::AudioNodeBus>{5});
    EXPECT_EQ(d->connectionPoints(), (Points{{node, 5}}));
}

TEST_F(Mixer, AnInputKeepsItsOtherConnections) {
    const auto a = EffectNode::make();
    const auto effect = EffectNode::make();
    a->connect(effect);
    const auto mixer = TWMixer::make();
    // connectInput adds a destination to a instead of replacing the one to effect, and the new
    // point comes after the old one.
    mixer->connectInput(a);
    EXPECT_EQ(a->connectionPoints(), (Points{{effect->avAudioNode(), 0}, {mixer->avAudioNode(), 0}}));
}

// The mixer keeps its platform node after detaching, so mixerAU() can still be queried.
TEST_F(Mixer, DetachLeavesTheEngine) {
    const auto mixer = TWMixer::make();
    mixer->detach();
    EXPECT_EQ(mixer->mixerAU()->engine(), nullptr);
    mixer->detach(); // not attached: nothing
    EXPECT_EQ(mixer->mixerAU()->engine(), nullptr);
}
