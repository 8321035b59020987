// The dry/wet network every platform effect wrapper builds, its mix and switching, and detach,
// checked on all eight wrappers through the engine's own connection queries. The platform unit
// is a logging stand-in, so nothing here depends on how a built-in unit sounds.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "PlatformWrapperTestSupport.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace platform_wrapper_test {

using platformwrappers::destinations;
using platformwrappers::feeds;
using platformwrappers::ScopedLoggingUnit;

using MakeNetworkWrapper = std::function<std::shared_ptr<TWPlatformEffectWrapper>(const std::shared_ptr<TWNode>& input)>;

struct NetworkWrapperCase {
    std::string name;
    platform::ComponentDescription description;
    MakeNetworkWrapper make;
};

template <typename Node>
NetworkWrapperCase networkWrapper(std::string name) {
    return {std::move(name), Node::ComponentDescription,
            [](const std::shared_ptr<TWNode>& input) -> std::shared_ptr<TWPlatformEffectWrapper> {
                return Node::make(input);
            }};
}

std::vector<NetworkWrapperCase> allNetworkWrappers() {
    return {networkWrapper<TWHighPassFilter>("TWHighPassFilter"),       networkWrapper<TWLowPassFilter>("TWLowPassFilter"),
            networkWrapper<TWHighShelfFilter>("TWHighShelfFilter"),     networkWrapper<TWLowShelfFilter>("TWLowShelfFilter"),
            networkWrapper<TWCompressor>("TWCompressor"),               networkWrapper<TWExpander>("TWExpander"),
            networkWrapper<TWDynamicsProcessor>("TWDynamicsProcessor"), networkWrapper<TWPeakLimiter>("TWPeakLimiter")};
}

/// A unit answering the 'dcmp' parameters; enough for every wrapper's sends.
ScopedLoggingUnit loggingUnitFor(const platform::ComponentDescription& description) {
    return ScopedLoggingUnit(description, {0, 1, 2, 3, 4, 5, 6, 1000, 2000, 3000});
}

class PlatformWrapper : public platformwrappers::RegistryKeepingTest {
protected:
    static std::shared_ptr<TWNode> source() { return kxtest::SourceTWNode::make(kxtest::sine(440, 0.5)); }

    static std::vector<std::shared_ptr<platform::AudioNode>> ownNodes(const TWPlatformEffectWrapper& node) {
        return {node.inputMixer()->avAudioNode(), node.inputGain()->avAudioNode(), node.effectGain()->avAudioNode(),
                node.internalEffect(), node.mixer()->avAudioNode()};
    }

    static float volumeOf(const std::shared_ptr<TWMixer>& mixer) { return mixer->mixerAU()->outputVolume(); }

    /// The mix and both gains, as stored and as the mixer nodes render them.
    static void expectMix(const TWPlatformEffectWrapper& node, double mix) {
        EXPECT_DOUBLE_EQ(node.dryWetMix(), mix);
        EXPECT_DOUBLE_EQ(node.inputGain()->volume(), 1 - mix);
        EXPECT_DOUBLE_EQ(node.effectGain()->volume(), mix);
        EXPECT_FLOAT_EQ(volumeOf(node.inputGain()), static_cast<float>(1 - mix));
        EXPECT_FLOAT_EQ(volumeOf(node.effectGain()), static_cast<float>(mix));
    }
};

// A wrapper is made only through its designated initializer (make).
template <typename... Wrappers>
constexpr bool noneConstructibleOutsideMake() {
    return ((!std::is_default_constructible_v<Wrappers> &&
             !std::is_constructible_v<Wrappers, const std::shared_ptr<TWNode>&>)&&...);
}
static_assert(noneConstructibleOutsideMake<TWHighPassFilter, TWLowPassFilter, TWHighShelfFilter, TWLowShelfFilter,
                                           TWCompressor, TWExpander, TWDynamicsProcessor, TWPeakLimiter>());

// The expander accepts a threshold and a head room at build but has neither property.
template <typename Node>
concept HasThresholdOrHeadRoom = requires(Node& node) { node.threshold(); } || requires(Node& node) { node.headRoom(); };
static_assert(!HasThresholdOrHeadRoom<TWExpander>);
static_assert(HasThresholdOrHeadRoom<TWCompressor> && HasThresholdOrHeadRoom<TWDynamicsProcessor>);

} // namespace platform_wrapper_test

using namespace platform_wrapper_test;

TEST_F(PlatformWrapper, EveryWrapperBuildsTheSameAttachedNetworkAroundItsUnit) {
    for (const auto& w : allNetworkWrappers()) {
        SCOPED_TRACE(w.name);
        const auto unit = loggingUnitFor(w.description);
        // The input already feeds another node; the wrapper adds one connection to it.
        const auto input = source();
        const auto other = kxtest::EffectNode::make();
        input->connect(std::static_pointer_cast<TWInput>(other));
        ASSERT_EQ(destinations(input->outputNode()).size(), 1u);

        const auto node = w.make(input);

        for (const auto& n : ownNodes(*node)) EXPECT_TRUE(isAttached(n));
        EXPECT_EQ(node->internalEffect()->auAudioUnit()->componentDescription(), w.description);
        EXPECT_EQ(node->au().avAudioUnit, node->internalEffect());

        const auto fromInput = destinations(input->outputNode());
        ASSERT_EQ(fromInput.size(), 2u);
        EXPECT_EQ(fromInput[0].node, other->outputNode());
        EXPECT_EQ(fromInput[1].node, node->inputMixer()->avAudioNode());
        EXPECT_EQ(node->inputNode(), node->inputMixer()->avAudioNode());

        // Input mixer fanned out to the two gains; dry gain straight to the output mixer, wet
        // gain through the unit.
        const auto fromInputMixer = destinations(node->inputMixer()->avAudioNode());
        ASSERT_EQ(fromInputMixer.size(), 2u);
        EXPECT_EQ(fromInputMixer[0].node, node->inputGain()->avAudioNode());
        EXPECT_EQ(fromInputMixer[1].node, node->effectGain()->avAudioNode());
        EXPECT_EQ(destinations(node->inputGain()->avAudioNode()).size(), 1u);
        EXPECT_TRUE(feeds(node->inputGain()->avAudioNode(), node->mixer()->avAudioNode()));
        EXPECT_EQ(destinations(node->effectGain()->avAudioNode()).size(), 1u);
        EXPECT_TRUE(feeds(node->effectGain()->avAudioNode(), node->internalEffect()));
        EXPECT_EQ(destinations(node->internalEffect()).size(), 1u);
        EXPECT_TRUE(feeds(node->internalEffect(), node->mixer()->avAudioNode()));
        EXPECT_EQ(node->mixer()->mixerAU()->numberOfInputs(), 2u);
        EXPECT_TRUE(destinations(node->mixer()->avAudioNode()).empty());

        // The output mixer is the node's output; no unit of the node's own.
        EXPECT_EQ(node->outputNode(), node->mixer()->avAudioNode());
        EXPECT_EQ(node->avAudioUnit(), nullptr);

        // Built started and fully wet.
        EXPECT_TRUE(node->isStarted());
        EXPECT_DOUBLE_EQ(node->lastKnownMix(), 1.0);
        expectMix(*node, 1.0);
    }
}

TEST_F(PlatformWrapper, WithoutAnInputOnlyTheInputMixerIsUnfed) {
    const auto unit = loggingUnitFor(TWHighPassFilter::ComponentDescription);
    const auto node = TWHighPassFilter::make();
    EXPECT_FALSE(engine()->inputConnectionPoint(node->inputMixer()->avAudioNode(), 0).has_value());
    for (const auto& n : ownNodes(*node)) EXPECT_TRUE(isAttached(n));

    // A later connection lands on the input mixer.
    const auto input = source();
    input->connect(std::static_pointer_cast<TWInput>(node));
    EXPECT_TRUE(feeds(input->outputNode(), node->inputMixer()->avAudioNode()));
}

TEST_F(PlatformWrapper, DryWetMixIsClampedAndSetsBothGains) {
    const auto unit = loggingUnitFor(TWLowShelfFilter::ComponentDescription);
    const auto node = TWLowShelfFilter::make(source());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double set;
        double mix;
    };
    // Each case starts from the previous one's mix.
    const Case cases[] = {{1.7, 1}, {0.25, 0.25}, {0, 0}, {0.5, 0.5}, {-0.5, 0},  {1, 1},
                          {0.3, 0.3}, {nan, 0.3},  {inf, 1}, {-inf, 0}, {1e30, 1}, {0.75, 0.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        node->setDryWetMix(c.set);
        expectMix(*node, c.mix);
        EXPECT_TRUE(node->isStarted());
    }
}

TEST_F(PlatformWrapper, StopRemembersTheMixAndStartRestoresIt) {
    const auto unit = loggingUnitFor(TWCompressor::ComponentDescription);
    const auto node = TWCompressor::make(source());
    node->setDryWetMix(0.4);

    node->stop();
    EXPECT_FALSE(node->isStarted());
    EXPECT_TRUE(node->isBypassed());
    EXPECT_DOUBLE_EQ(node->lastKnownMix(), 0.4);
    expectMix(*node, 0);  // dry at unity, the unit's output muted

    node->stop();  // already stopped: nothing changes
    EXPECT_DOUBLE_EQ(node->lastKnownMix(), 0.4);
    expectMix(*node, 0);

    // A mix set while stopped is heard at once but does not start the node, and start() goes
    // back to the remembered mix.
    node->setDryWetMix(0.7);
    EXPECT_FALSE(node->isStarted());
    expectMix(*node, 0.7);

    node->start();
    EXPECT_TRUE(node->isStarted());
    expectMix(*node, 0.4);

    node->start();  // already started
    expectMix(*node, 0.4);

    // The toggle forms.
    node->bypass();
    EXPECT_TRUE(node->isStopped());
    node->play();
    EXPECT_TRUE(node->isPlaying());
    expectMix(*node, 0.4);
}

TEST_F(PlatformWrapper, SettingIsStartedAloneChangesNothingElse) {
    const auto unit = loggingUnitFor(TWPeakLimiter::ComponentDescription);
    const auto node = TWPeakLimiter::make(source());
    node->setDryWetMix(0.6);
    node->setIsStarted(false);
    EXPECT_FALSE(node->isStarted());
    expectMix(*node, 0.6);
    EXPECT_DOUBLE_EQ(node->lastKnownMix(), 1.0);
    // start() now restores the remembered mix.
    node->start();
    EXPECT_TRUE(node->isStarted());
    expectMix(*node, 1.0);
}

TEST_F(PlatformWrapper, DetachRemovesEveryNodeOfEveryWrapperAndStopsIt) {
    for (const auto& w : allNetworkWrappers()) {
        SCOPED_TRACE(w.name);
        const auto unit = loggingUnitFor(w.description);
        const auto input = source();
        const auto node = w.make(input);
        node->setDryWetMix(0.8);
        const auto nodes = ownNodes(*node);

        node->detach();

        // The input mixer goes too: nothing of the wrapper stays attached or fed by the input.
        for (const auto& n : nodes) EXPECT_FALSE(isAttached(n));
        EXPECT_TRUE(isAttached(input->outputNode()));
        EXPECT_TRUE(destinations(input->outputNode()).empty());
        EXPECT_FALSE(node->isStarted());
        EXPECT_DOUBLE_EQ(node->dryWetMix(), 0.0);
        EXPECT_DOUBLE_EQ(node->lastKnownMix(), 0.8);

        node->detach();  // a second detach finds nothing to do
        for (const auto& n : nodes) EXPECT_FALSE(isAttached(n));
    }
}

TEST_F(PlatformWrapper, AMissingUnitFailsTheBuildBeforeAnythingIsAttached) {
    // A description nothing answers stands for a platform without the unit.
    struct MissingUnitWrapper : TWPlatformEffectWrapper {
        explicit MissingUnitWrapper(const std::shared_ptr<TWNode>& input)
            : TWPlatformEffectWrapper(input, platform::ComponentDescription{platform::ComponentType::Effect,
                                                                            platform::fourCC("none"),
                                                                            platform::fourCC("appl"), 0, 0}) {}
    };
    const auto input = source();
    const auto before = engine()->attachedNodes().size();
    EXPECT_THROW(MissingUnitWrapper{input}, platform::Error);
    EXPECT_EQ(engine()->attachedNodes().size(), before);
    EXPECT_TRUE(destinations(input->outputNode()).empty());
}

TEST_F(PlatformWrapper, TheBuiltInUnitsHoldWhatTheWrappersSend) {
    const auto held = [](const TWPlatformEffectWrapper& node, std::uint32_t parameter) {
        float value = -12345;
        EXPECT_EQ(platform::AudioUnitParameters::get(node.au().audioUnit(), parameter,
                                                     platform::AudioUnitScopeID::Global, 0, value),
                  platform::AudioUnitStatus::NoErr);
        return value;
    };

    // An initializer's value below the unit's range is limited by the unit itself.
    const auto highPass = TWHighPassFilter::make(nullptr, -5, 3);
    EXPECT_EQ(highPass->cutoffFrequency(), -5);
    EXPECT_EQ(held(*highPass, 0), 0.0f);
    EXPECT_EQ(held(*highPass, 1), 3.0f);
    highPass->setCutoffFrequency(1234);
    EXPECT_EQ(held(*highPass, 0), 1234.0f);

    const auto lowShelf = TWLowShelfFilter::make();
    lowShelf->setCutoffFrequency(500);
    EXPECT_EQ(held(*lowShelf, 0), 200.0f);

    const auto compressor = TWCompressor::make();
    compressor->setThreshold(-60);
    EXPECT_EQ(held(*compressor, 0), -40.0f);
    // The dynamics processor answers its three read-outs.
    for (const std::uint32_t readOut : {1000u, 2000u, 3000u}) EXPECT_TRUE(std::isfinite(held(*compressor, readOut)));

    const auto limiter = TWPeakLimiter::make();
    limiter->setAttackDuration(0.1);
    limiter->setDecayDuration(0);
    EXPECT_FLOAT_EQ(held(*limiter, 0), 0.03f);
    EXPECT_FLOAT_EQ(held(*limiter, 1), 0.001f);
}

TEST_F(PlatformWrapper, LoggingUnitScopesNestAndLeaveTheRegistryAsTheyFoundIt) {
    const auto before = platformwrappers::registrations();
    {
        const ScopedLoggingUnit outer(TWHighPassFilter::ComponentDescription, {0, 1});
        {
            const ScopedLoggingUnit inner(TWLowPassFilter::ComponentDescription, {0, 1});
        }
        // The inner scope's end gives back what it replaced, not the built-in units.
        const auto node = TWHighPassFilter::make();
        EXPECT_EQ(outer.log->sets.size(), 2u);
    }
    EXPECT_EQ(platformwrappers::registrations(), before);

    // A scope left by a failure (an exception here) restores it too.
    try {
        const ScopedLoggingUnit unit(TWPeakLimiter::ComponentDescription, {0, 1, 2});
        throw std::runtime_error("left early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(platformwrappers::registrations(), before);
    const auto limiter = TWPeakLimiter::make();
    EXPECT_NE(dynamic_cast<platform::BuiltInEffectUnit*>(&limiter->au().audioUnit()), nullptr);
}

TEST_F(PlatformWrapper, InitializerValuesBeyondTheFloatRangeReachTheUnitSaturated) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr float highest = std::numeric_limits<float>::max();
    constexpr float lowest = std::numeric_limits<float>::lowest();
    const auto unit = loggingUnitFor(TWCompressor::ComponentDescription);
    // 1e39 is just past the largest float (about 3.4e38); the fields keep the doubles as given.
    const auto node = TWCompressor::make(nullptr, -1e300, 1e300, inf, -inf, 1e39);
    EXPECT_EQ(unit.log->sets, (std::vector<platformwrappers::ParameterCall>{
                                  {0, lowest}, {1, highest}, {4, highest}, {5, lowest}, {6, highest}}));
    EXPECT_EQ(node->threshold(), -1e300);
    EXPECT_EQ(node->masterGain(), 1e39);
    // A value the float range holds passes exactly.
    const auto exact = TWCompressor::make(nullptr, -3.0e38);
    EXPECT_EQ(unit.log->sets.at(5), (platformwrappers::ParameterCall{0, -3.0e38f}));
}
