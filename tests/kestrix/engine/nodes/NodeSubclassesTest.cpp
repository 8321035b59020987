// The instrument's effect subclasses (their starting knob positions and on-states, the base's
// arguments reaching the base unchanged, NaN arguments kept out) and the balance mixer (its
// network, the rendered crossfade, clamped and hostile balances, detach).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "Kestrix/Audio/BalanceMixer.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace node_subclasses_test {

// The tests build effect nodes through make and compare their knob fields, stored values and the
// parameters of the unit beneath with the arguments given. Recipe nodes go through
// expectRecipeValues, while BitCrusher and RingMod are read through their own getters and au().
// BalanceMixer is checked first as a network of connections, then by sound: two generated sines
// pass through it as the shared engine's output, and the samples are compared with the same sines
// worked out by formula. Output must be set and the manager started before renderSubclassChannel
// runs.
class InstrumentNodeSubclasses : public kxtest::ManagerTest {
protected:
    /// Every value the recipe node holds, and what its kernel was sent, equals `expected`.
    template <typename Node>
    static void expectRecipeValues(const Node& node, const std::vector<double>& expected) {
        // These fatal checks leave only this helper, not the calling test. They keep the loop from
        // using a null unit or a list of the wrong length, so a short list cannot pass with
        // addresses unchecked.
        ASSERT_NE(node.internalAU(), nullptr);
        ASSERT_EQ(expected.size(), Node::parameterCount);
        for (std::size_t a = 0; a < expected.size(); ++a) {
            EXPECT_EQ(node.value(a), expected[a]) << "address " << a;
            // The kernel side is compared as float: a double 0.3 narrowed to float is no longer
            // equal to 0.3, so the expected value is narrowed the same way.
            EXPECT_EQ(node.internalAU()->parameterWithAddress(a), static_cast<float>(expected[a])) << "address " << a;
        }
    }
};

/// A stereo source: a sine of `frequency` on both channels at that amplitude.
std::shared_ptr<kxtest::SourceTWNode> subclassTestSource(double frequency, double amplitude) {
    // The sample counter lives inside the mutable lambda, so the phase runs on from one render
    // cycle to the next: sample 512 opens the second cycle of 512 where the first left off.
    return kxtest::SourceTWNode::make(platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                    platform::AudioBufferList& output) mutable -> platform::OSStatus {
            // The counter moves once per frame, not per channel, which gives both channels the
            // same value.
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(next) / 44100));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = v;
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat()));
}

/// Channel 0 of the shared engine's output, rendered in cycles of 512 on a guarded render thread.
std::vector<float> renderSubclassChannel(std::uint32_t frames) {
    // The buffer and the result are allocated before the guarded scope opens, and the expectation
    // waits until it has closed, leaving only rendering and copying inside.
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    const auto engine = TWManager::engine();
    std::vector<float> out(frames);
    bool rendered = true;
    {
        const kxtest::RenderThread rendering;
        for (std::uint32_t done = 0; done < frames;) {
            // The last cycle takes what is left: 1000 frames would go as 512 and 488.
            const std::uint32_t n = std::min<std::uint32_t>(512, frames - done);
            // After a failed cycle no more are rendered, but done still advances, so the loop ends
            // and the failure is reported once below.
            rendered = rendered && engine->renderOffline(n, *buffer) == platform::ManualRenderingStatus::Success;
            std::copy_n(buffer->floatChannelData()[0], n, out.begin() + done);
            done += n;
        }
    }
    EXPECT_TRUE(rendered);
    return out;
}

TEST_F(InstrumentNodeSubclasses, StartWithTheirKnobsAtZeroAndOffRingModAtHalf) {
    const auto delay = TempoDelay::make();
    const auto panner = TempoAutoPanner::make();
    const auto tremolo = TempoTremolo::make();
    const auto chorus = TempoChorus::make();
    const auto phaser = TempoPhaser::make();
    const auto flanger = TempoFlanger::make();
    const auto crusher = BitCrusher::make();
    const auto ring = RingMod::make();
    const auto distortion = DistortionAmp::make();

    // Ring modulation is the exception: its knob starts in the middle, while the knobs in the list
    // below start at zero.
    EXPECT_EQ(ring->knobPosition, 0.5F);
    EXPECT_FALSE(ring->isOn);
    for (const float position : {delay->knobPosition.load(), panner->knobPosition.load(), tremolo->knobPosition.load(),
                                 chorus->knobPosition.load(), phaser->knobPosition.load(), flanger->knobPosition.load(),
                                 crusher->knobPosition.load(), distortion->knobPosition.load(),
                                 delay->mixKnobPosition.load(), crusher->mixKnobPosition.load(),
                                 distortion->mixKnobPosition.load()}) {
        EXPECT_EQ(position, 0.0F);
    }
    EXPECT_FALSE(delay->isOn);
    EXPECT_FALSE(crusher->isOn);
    EXPECT_FALSE(distortion->isOn);

    // Built with the base's defaults, each is a working node of its base: a unit, running.
    const std::vector<std::shared_ptr<TWToggleable>> switches{delay, panner, tremolo, chorus, phaser,
                                                              flanger, crusher, ring, distortion};
    // Started and isOn are separate states: the ring modulator, crusher, delay and distortion have
    // isOn false above, yet their units run.
    for (std::size_t i = 0; i < switches.size(); ++i) EXPECT_TRUE(switches[i]->isStarted()) << i;
    // Values stand in address order. These defaults are also what the NaN arguments in the next
    // test fall back to.
    expectRecipeValues(*delay, {0, 0, 0.5, 0});
    expectRecipeValues(*chorus, {1, 0.25, 0, 0.25});
    expectRecipeValues(*flanger, {1, 0.25, 0, 0.5});
    expectRecipeValues(*phaser, {100, 800, 1000, 1.5, 1, 1, 0, 0, 30});
    expectRecipeValues(*distortion, {2, 0.5, 0, 0});
    EXPECT_EQ(crusher->decimation(), 0.5);
    EXPECT_EQ(crusher->mix(), 1.0);
    EXPECT_EQ(ring->frequency1(), 100.0);
    EXPECT_EQ(ring->balance(), 0.5);

    // The fields are the controller's to write.
    ring->knobPosition = 0.8F;
    crusher->isOn = true;
    EXPECT_EQ(ring->knobPosition, 0.8F);
    EXPECT_TRUE(crusher->isOn);
}

TEST_F(InstrumentNodeSubclasses, ForwardTheirArgumentsToTheBaseUnchanged) {
    const auto input = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    const auto table = std::make_shared<TWTable>(TWTableType::triangle, 0.0F, 256);

    // The 1.5 is not among the recipe values; the four after it are, with true stored as 1.
    const auto delay = TempoDelay::make(input, 1.5, 0.3, 0.4, 0.7, true);
    expectRecipeValues(*delay, {0.3, 0.4, 0.7, 1});
    EXPECT_TRUE(delay->pingPong());
    EXPECT_EQ(engine()->inputConnectionPoint(delay->outputNode(), 0)->node, input->avAudioNode());

    const auto panner = TempoAutoPanner::make(nullptr, 3, 0.6, table);
    expectRecipeValues(*panner, {3, 0.6});
    // The same table object must come back, not an equal copy.
    EXPECT_EQ(panner->waveform(), table);

    const auto tremolo = TempoTremolo::make(nullptr, 7, 0.9, table);
    expectRecipeValues(*tremolo, {7, 0.9});

    const auto chorus = TempoChorus::make(nullptr, 2, 0.5, 0.3, 0.75, 3);
    expectRecipeValues(*chorus, {2, 0.5, 0.3, 0.75});
    // The mode lies outside the four recipe values, so it is checked on its own, both in the node
    // and at its kernel address.
    EXPECT_EQ(chorus->chorusMode(), 3);
    ASSERT_NE(chorus->chorusModeParameter(), nullptr);
    EXPECT_EQ(chorus->internalAU()->parameterWithAddress(TWChorusTraits::chorusModeAddress), 3.0F);

    // Each of the nine arguments differs from its default, so one dropped or swapped on the way
    // would show.
    const auto phaser = TempoPhaser::make(nullptr, 200, 1500, 900, 2, 0, 0.7, 0.4, 1, 60);
    expectRecipeValues(*phaser, {200, 1500, 900, 2, 0, 0.7, 0.4, 1, 60});

    const auto flanger = TempoFlanger::make(nullptr, 0.5, 0.8, 0.2, 0.3);
    expectRecipeValues(*flanger, {0.5, 0.8, 0.2, 0.3});

    const auto distortion = DistortionAmp::make(nullptr, 4, 0.25, 0.1, -0.2);
    expectRecipeValues(*distortion, {4, 0.25, 0.1, -0.2});

    // The platform wrappers store the arguments and send them, fractions as percent.
    const auto crusher = BitCrusher::make(nullptr, 0.25, 0.75, 0.4);
    EXPECT_EQ(crusher->decimation(), 0.25);
    EXPECT_EQ(crusher->rounding(), 0.75);
    EXPECT_EQ(crusher->mix(), 0.4);
    // 0.25 and 0.75 are exact in binary and can be compared exactly as 25 and 75. 0.4 is not,
    // hence the tolerance on the mix.
    EXPECT_EQ(crusher->au().parameter(3), 25.0);
    EXPECT_EQ(crusher->au().parameter(4), 75.0);
    EXPECT_NEAR(crusher->au().parameter(15), 40.0, 1e-5);
    const auto ring = RingMod::make(nullptr, 440, 660, 0.25, 0.6);
    EXPECT_EQ(ring->frequency1(), 440.0);
    EXPECT_EQ(ring->frequency2(), 660.0);
    EXPECT_EQ(ring->balance(), 0.25);
    EXPECT_EQ(ring->mix(), 0.6);
    // Frequencies are sent as they are; only the fractions are scaled by 100.
    EXPECT_EQ(ring->au().parameter(10), 440.0);
    EXPECT_EQ(ring->au().parameter(11), 660.0);
    EXPECT_EQ(ring->au().parameter(12), 25.0);
    EXPECT_NEAR(ring->au().parameter(15), 60.0, 1e-5);

    // A NaN argument keeps the base's default, as the base's own initializer does.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN feedthrough is per argument: the second value falls back to 0 and the fourth to 0.5,
    // while the valid 0.4 between them is kept.
    expectRecipeValues(*TempoDelay::make(nullptr, 2, nan, 0.4, nan), {0, 0.4, 0.5, 0});
    expectRecipeValues(*TempoTremolo::make(nullptr, nan, 0.5), {10, 0.5});
    EXPECT_EQ(RingMod::make(nullptr, nan)->frequency1(), 100.0);
}

TEST_F(InstrumentNodeSubclasses, BalanceMixerNetworkAndDefaults) {
    const auto bare = BalanceMixer::make();
    EXPECT_EQ(bare->balance(), 0.5);
    EXPECT_TRUE(bare->isStarted());
    // The crossfade is linear: the two volumes add up to 1, so the middle gives 0.5 each.
    EXPECT_EQ(bare->input1Attenuator()->volume(), 0.5);
    EXPECT_EQ(bare->input2Attentuator()->volume(), 0.5);
    EXPECT_EQ(bare->outputNode(), bare->mixer()->avAudioNode());
    // The node's own input leads to the first attenuator only; the second source has to be
    // connected to the second attenuator.
    EXPECT_EQ(bare->inputNode(), bare->input1Attenuator()->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(bare->mixer()->avAudioNode(), 0)->node,
              bare->input1Attenuator()->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(bare->mixer()->avAudioNode(), 1)->node,
              bare->input2Attentuator()->avAudioNode());

    const auto a = subclassTestSource(440, 0.5);
    const auto b = subclassTestSource(660, 0.5);
    const auto node = BalanceMixer::make(a, b, 0.2);
    EXPECT_EQ(node->balance(), 0.2);
    EXPECT_EQ(engine()->inputConnectionPoint(node->input1Attenuator()->avAudioNode(), 0)->node, a->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(node->input2Attentuator()->avAudioNode(), 0)->node, b->avAudioNode());
    // Absent inputs are left unconnected.
    const auto half = BalanceMixer::make(nullptr, b, 0.7);
    EXPECT_FALSE(engine()->inputConnectionPoint(half->input1Attenuator()->avAudioNode(), 0).has_value());
    // The volume follows the balance even though the first input is absent.
    EXPECT_EQ(half->input2Attentuator()->volume(), 0.7);

    // Both mixers share source b, so this also shows that detaching one leaves the other's mixer
    // attached.
    node->detach();
    for (const auto& m : {node->mixer(), node->input1Attenuator(), node->input2Attentuator()})
        EXPECT_FALSE(isAttached(m->avAudioNode()));
    EXPECT_TRUE(isAttached(half->mixer()->avAudioNode())) << "only its own mixers";
}

TEST_F(InstrumentNodeSubclasses, BalanceMixerRendersTheCrossfadeAndClampsTheBalance) {
    // balance 0.2: 0.8 · a + 0.2 · b, a and b sines of their own.
    const auto a = subclassTestSource(440, 0.5);
    const auto b = subclassTestSource(660, 0.5);
    const auto node = BalanceMixer::make(a, b, 0.2);
    TWManager::setOutput(node);
    TWManager::start();
    // Four cycles of 512, so a break in phase or gain at a cycle boundary would be caught too.
    constexpr std::uint32_t frames = 2048;
    const auto out = renderSubclassChannel(frames);
    TWManager::stop();
    double worst = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The formula starts at sample 0 like the source's counter, so any delay or fade-in
        // through the mixer would show as an error.
        const double x = 0.5 * std::sin(2 * std::numbers::pi * 440 * i / 44100);
        const double y = 0.5 * std::sin(2 * std::numbers::pi * 660 * i / 44100);
        // Keeps only the largest error, giving one result instead of up to 2048 failures.
        worst = std::max(worst, std::abs(out[i] - (0.8 * x + 0.2 * y)));
    }
    // Leaves room for single-precision rounding and little else.
    EXPECT_LT(worst, 1e-6);

    struct Case {
        double set;
        double stored;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row order matters, because one node takes them in turn: NaN comes right after 0.3 and must
    // leave 0.3 in place, and the final 0 follows a 1, so it has to be a real change.
    const Case cases[] = {{1.5, 1},   {-1, 0},  {0.3, 0.3},  {nan, 0.3},
                          {1e30, 1},  {-INFINITY, 0}, {INFINITY, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "balance " << c.set);
        node->setBalance(c.set);
        EXPECT_EQ(node->balance(), c.stored);
        // Both volumes must follow the stored balance, not the one passed in: 1.5 is stored as 1
        // and gives 0 and 1, never a negative gain.
        EXPECT_EQ(node->input1Attenuator()->volume(), 1 - c.stored);
        EXPECT_EQ(node->input2Attentuator()->volume(), c.stored);
    }
}

} // namespace node_subclasses_test
