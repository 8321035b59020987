// The platform delay wrapper: what reaches the delay unit when built and when set (read back from
// the unit, which clamps to its own ranges), switching through the mix, the presets and the
// printout, hostile values, and an impulse moved by the delay time offline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace delay_wrapper_test {

/// The unit's four properties, in the order the node sends them.
struct DelayUnitValues {
    // Tests fill this struct by position, so {2, 100, 22050, 100} means seconds, percent, hertz,
    // percent. Swapping two fields would still compile and would quietly compare the wrong values.
    float delayTime;
    float feedback;
    float lowPassCutoff;
    float wetDryMix;
    // This is exact float equality, with no tolerance. An expected value has to be computed with
    // the same float steps as the sent one.
    bool operator==(const DelayUnitValues&) const = default;
};

// Lets a failed EXPECT_EQ print four readable numbers instead of raw bytes. It sits in the
// struct's own namespace because googletest finds it by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const DelayUnitValues& v) {
    return os << "{" << v.delayTime << ", " << v.feedback << ", " << v.lowPassCutoff << ", " << v.wetDryMix << "}";
}

// Dereferences the node's unit without a check, so it may only be called on a node whose delayAU()
// is not null.
DelayUnitValues unitValues(const TWDelay& node) {
    const auto& unit = *node.delayAU();
    return {unit.delayTime(), unit.feedback(), unit.lowPassCutoff(), unit.wetDryMix()};
}

class DelayWrapper : public kxtest::ManagerTest {};

/// A delay effect whose four parameters (0 … 3, as the delay unit numbers them) take any float,
/// so that it holds exactly what it was sent. Passes its input through.
class UnboundedDelayEffect : public platform::BuiltInEffectUnit {
public:
    // Each row holds the address, the lowest and highest value, and the starting value. The
    // starting values equal what a default TWDelay sends, so reading them back proves no write.
    // RecordingDelay therefore keeps a list of writes as well.
    UnboundedDelayEffect(const platform::ComponentDescription& description, std::uint32_t options)
        : platform::BuiltInEffectUnit(description, options,
                                      {{0, kLowest, kHighest, 1}, {1, kLowest, kHighest, 50},
                                       {2, kLowest, kHighest, 15000}, {3, kLowest, kHighest, 50}}) {}

protected:
    // Nothing to set up: process() keeps no state between blocks.
    void prepare(double, std::uint32_t, std::uint32_t) override {}
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        for (std::uint32_t c = 0; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
    }

private:
    // lowest() is the most negative float. min() would be the smallest positive normal value and
    // would shut out the zero and negative values these tests send, such as a feedback of -40.
    static constexpr float kLowest = std::numeric_limits<float>::lowest();
    static constexpr float kHighest = std::numeric_limits<float>::max();
};

class UnboundedDelayUnit : public platform::AudioUnitDelay {
public:
    // The constructor is private, so std::make_shared could not call it, and plain new inside this
    // member is used instead. The effect is created under the ordinary delay's component
    // description, with the unbounded parameters behind it.
    static std::shared_ptr<UnboundedDelayUnit> make() {
        return std::shared_ptr<UnboundedDelayUnit>(new UnboundedDelayUnit(
            platform::AudioUnit::make<UnboundedDelayEffect>(platform::AudioUnitDelay::componentDescription(), 0)));
    }

private:
    explicit UnboundedDelayUnit(std::shared_ptr<platform::AudioUnit> unit) : platform::AudioUnitDelay(std::move(unit)) {}
};

/// One write to the delay unit: the property and the value the unit holds right after it.
struct DelayWrite {
    std::string property;
    float value;
};

/// A TWDelay over the unbounded unit that lists its writes in order.
class RecordingDelay : public TWDelay {
public:
    // Takes the arguments of a TWDelay without the input and hands build() a null input instead.
    // The sends that are recorded have to come after construction: virtual calls made inside the
    // TWDelay constructor would not reach the overrides below, and the list would miss them.
    static std::shared_ptr<RecordingDelay> make(double time = defaultTime, double feedback = defaultFeedback,
                                                double lowPassCutoff = defaultLowPassCutoff,
                                                double dryWetMix = defaultDryWetMix) {
        return build(std::shared_ptr<RecordingDelay>(
                         new RecordingDelay(UnboundedDelayUnit::make(), time, feedback, lowPassCutoff, dryWetMix)),
                     nullptr);
    }

    // Mutable because the send functions are const and still have to append here.
    mutable std::vector<DelayWrite> writes;

protected:
    using TWDelay::TWDelay;

    void sendTime() const override {
        // The base sends first and the read-back follows. In the opposite order each entry would
        // show the previous value: setTime(7) after setTime(-1) would be listed as 0.
        TWDelay::sendTime();
        writes.push_back({"delayTime", delayAU()->delayTime()});
    }
    void sendFeedback() const override {
        TWDelay::sendFeedback();
        writes.push_back({"feedback", delayAU()->feedback()});
    }
    void sendLowPassCutoff() const override {
        TWDelay::sendLowPassCutoff();
        writes.push_back({"lowPassCutoff", delayAU()->lowPassCutoff()});
    }
    void sendDryWetMix() const override {
        // The unit under this node clamps nothing, so a mix of 1.5 listed as 100 was clamped by
        // the node itself.
        TWDelay::sendDryWetMix();
        writes.push_back({"wetDryMix", delayAU()->wetDryMix()});
    }
};

/// Stereo: 1 at frame `at`, else 0.
std::shared_ptr<platform::AudioNode> delayImpulse(std::int64_t at) {
    return platform::SourceNode::make(
        [at, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                     platform::AudioBufferList& output) mutable -> platform::OSStatus {
            // `next` lives in the mutable lambda and runs on from block to block, so the impulse
            // lands on an absolute frame however the engine slices its requests. It advances once
            // per frame, outside the channel loop, which keeps the channels aligned.
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = next == at ? 1.0f : 0.0f;
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

} // namespace delay_wrapper_test

using namespace delay_wrapper_test;

TEST_F(DelayWrapper, BuiltWithTheDefaultsItIsItsUnitAttachedWithoutAnInput) {
    const auto node = TWDelay::make();
    ASSERT_NE(node->delayAU(), nullptr);
    // One object plays all these parts, so pointer equality is checked, not just a matching type.
    EXPECT_EQ(node->avAudioUnit(), node->delayAU());
    EXPECT_EQ(node->avAudioNode(), node->delayAU());
    EXPECT_EQ(node->outputNode(), node->delayAU());
    EXPECT_TRUE(isAttached(node->delayAU()));
    EXPECT_TRUE(node->isStarted());
    // The last known mix already has a usable value before the first stop().
    EXPECT_EQ(node->lastKnownMix(), 0.5);
    EXPECT_EQ(node->time(), 1.0);
    EXPECT_EQ(node->feedback(), 0.5);
    EXPECT_EQ(node->lowPassCutoff(), 15000.0);
    EXPECT_EQ(node->dryWetMix(), 0.5);
    // The extra parentheses are needed: braces do not shield commas from the preprocessor, and
    // EXPECT_EQ would otherwise see too many arguments.
    EXPECT_EQ(unitValues(*node), (DelayUnitValues{1, 50, 15000, 50}));

    // Other arguments reach the unit as percent where the unit takes percent.
    const auto other = TWDelay::make(nullptr, 0.25, 0.3, 4000, 0.8);
    // The expected percentages are multiplied as floats on purpose. 0.3f * 100.0f gives about
    // 30.000002, not 30, and the comparison is exact, so writing 30 here would fail.
    EXPECT_EQ(unitValues(*other), (DelayUnitValues{0.25f, 0.3f * 100.0f, 4000, 0.8f * 100.0f}));
}

TEST_F(DelayWrapper, AnInputGainsOneConnectionToBusZero) {
    const auto input = kxtest::EffectNode::make();
    const auto earlier = kxtest::EffectNode::make();
    // The input already feeds another node before the delay is built. That is how the test tells
    // adding a connection from replacing the existing one.
    input->connect(std::static_pointer_cast<TWInput>(earlier), 0);
    const auto node = TWDelay::make(input);
    const auto points = input->connectionPoints();
    // ASSERT, not EXPECT, because the next checks index the second element.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, earlier->outputNode());
    EXPECT_EQ(points[1].node, node->delayAU());
    EXPECT_EQ(points[1].bus, 0u);
}

TEST_F(DelayWrapper, TheInitializerClampsOnlyTheMix) {
    // Feedback 1.3 is kept and sent as 130 (the unit holds it at its own limit, 100); the mix is
    // clamped before it is sent, the field keeps it.
    const auto node = TWDelay::make(nullptr, 5, 1.3, 30000, 1.5);
    EXPECT_EQ(node->time(), 5.0);
    EXPECT_EQ(node->feedback(), 1.3);
    EXPECT_EQ(node->lowPassCutoff(), 30000.0);
    EXPECT_EQ(node->dryWetMix(), 1.5);
    // Three of these limits are the unit's: 5 s becomes 2, 130 % becomes 100 and 30000 Hz becomes
    // 22050. The mix is limited by the node, from 1.5 to 1, and then sent as 100.
    EXPECT_EQ(unitValues(*node), (DelayUnitValues{2, 100, 22050, 100}));

    const auto negative = TWDelay::make(nullptr, -1, -0.4, -10, -0.5);
    EXPECT_EQ(negative->time(), -1.0);
    EXPECT_EQ(negative->feedback(), -0.4);
    // The lower ends differ by parameter: time -1 is held at 0 and cutoff -10 at 10, while
    // feedback -40 lies inside the unit's range. The mix of -0.5 is raised to 0 before it is sent.
    EXPECT_EQ(unitValues(*negative), (DelayUnitValues{0, -40, 10, 0})) << "negative feedback -40 % passes unclamped";
}

TEST_F(DelayWrapper, WritesReachTheUnitInOrderAndUnclampedWhereTheRulesSay) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<RecordingDelay>()> make;
        // Takes the base type, so a step can use the public setters, presets and switches but
        // cannot touch the list of writes.
        std::function<void(TWDelay&)> then;  // none: the writes of building
        std::vector<DelayWrite> expected;
    };
    // An empty std::function converts to false, which the loop uses to skip the second step.
    // Calling it would throw std::bad_function_call.
    const std::function<void(TWDelay&)> building;
    const std::vector<Case> cases{
        {"the defaults", [] { return RecordingDelay::make(); }, building,
         {{"delayTime", 1}, {"feedback", 50}, {"lowPassCutoff", 15000}, {"wetDryMix", 50}}},
        // Only the mix is clamped when building; feedback 1.3 goes out as 130.
        {"built out of range", [] { return RecordingDelay::make(5, 1.3, 30000, 1.5); }, building,
         {{"delayTime", 5}, {"feedback", 130}, {"lowPassCutoff", 30000}, {"wetDryMix", 100}}},
        {"built below range", [] { return RecordingDelay::make(-1, -0.4, -10, -0.5); }, building,
         {{"delayTime", -1}, {"feedback", -40}, {"lowPassCutoff", -10}, {"wetDryMix", 0}}},
        {"dense long preset", [] { return RecordingDelay::make(); }, [](TWDelay& n) { n.presetDenseLongDelay(); },
         {{"delayTime", 0.795f}, {"feedback", 90}, {"lowPassCutoff", 5453.823f}, {"wetDryMix", 92.4f}}},
        {"short preset", [] { return RecordingDelay::make(); }, [](TWDelay& n) { n.presetShortDelay(); },
         {{"delayTime", 0.125f}, {"feedback", 20.4f}, {"lowPassCutoff", 5077.644f}, {"wetDryMix", 10}}},
        // Setters: feedback clamped to 0 … 1, time and cutoff floored at 0 without a ceiling.
        {"setters", [] { return RecordingDelay::make(); },
         [](TWDelay& n) {
             // The calls are deliberately out of the build order, and time is set twice. The
             // expected list can match only if each setter sends just its own property, at once.
             n.setFeedback(1.3);
             n.setTime(-1);
             n.setLowPassCutoff(40000);
             n.setDryWetMix(1.5);
             n.setTime(7);
         },
         {{"feedback", 100}, {"delayTime", 0}, {"lowPassCutoff", 40000}, {"wetDryMix", 100}, {"delayTime", 7}}},
        {"stop and start", [] { return RecordingDelay::make(1, 0.5, 15000, 0.7); },
         [](TWDelay& n) {
             // Three calls, two expected writes: the first stop() sends 0, the second sends
             // nothing, and start() sends the remembered 0.7 as 70.
             n.stop();
             n.stop();
             n.start();
         },
         {{"wetDryMix", 0}, {"wetDryMix", 70}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto node = c.make();
        if (c.then) {
            // Building has already filled the list with four entries. They are dropped so that the
            // comparison covers the step under test alone.
            node->writes.clear();
            c.then(*node);
        }
        // A failed ASSERT leaves the whole test, so the indexing below stays in range, at the
        // price of skipping the remaining cases.
        ASSERT_EQ(node->writes.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(node->writes[i].property, c.expected[i].property) << "write " << i;
            // A few units in the last place are allowed here, because a percentage such as 92.4f
            // need not match the product 0.924 times 100 bit for bit.
            EXPECT_FLOAT_EQ(node->writes[i].value, c.expected[i].value) << c.expected[i].property;
        }
    }
}

TEST_F(DelayWrapper, SettersStoreAndSendAsTheirRulesSay) {
    struct Case {
        const char* what;
        std::function<void(TWDelay&, double)> set;
        // The stored double and the float held by the unit are checked apart because they can
        // differ. Time 7 stays 7 in the node while the unit holds 2, and a mix of 1.5 stays 1.5
        // while the unit holds 100.
        std::function<double(const TWDelay&)> stored;
        std::function<float(const TWDelay&)> sent;
        double value;
        double expectStored;
        float expectSent;
    };
    const auto time = [](TWDelay& n, double v) { n.setTime(v); };
    const auto feedback = [](TWDelay& n, double v) { n.setFeedback(v); };
    const auto cutoff = [](TWDelay& n, double v) { n.setLowPassCutoff(v); };
    const auto mix = [](TWDelay& n, double v) { n.setDryWetMix(v); };
    const auto getTime = [](const TWDelay& n) { return n.time(); };
    const auto getFeedback = [](const TWDelay& n) { return n.feedback(); };
    const auto getCutoff = [](const TWDelay& n) { return n.lowPassCutoff(); };
    const auto getMix = [](const TWDelay& n) { return n.dryWetMix(); };
    const auto unitTime = [](const TWDelay& n) { return n.delayAU()->delayTime(); };
    const auto unitFeedback = [](const TWDelay& n) { return n.delayAU()->feedback(); };
    const auto unitCutoff = [](const TWDelay& n) { return n.delayAU()->lowPassCutoff(); };
    const auto unitMix = [](const TWDelay& n) { return n.delayAU()->wetDryMix(); };
    const std::vector<Case> cases{
        {"feedback above 1", feedback, getFeedback, unitFeedback, 1.3, 1, 100},
        {"feedback below 0", feedback, getFeedback, unitFeedback, -0.2, 0, 0},
        {"feedback 0.25", feedback, getFeedback, unitFeedback, 0.25, 0.25, 25},
        {"time below 0", time, getTime, unitTime, -1, 0, 0},
        {"time 0.3", time, getTime, unitTime, 0.3, 0.3, 0.3f},
        {"time without upper bound", time, getTime, unitTime, 7, 7, 2},
        {"cutoff below 0", cutoff, getCutoff, unitCutoff, -5, 0, 10},
        {"cutoff without upper bound", cutoff, getCutoff, unitCutoff, 1e30, 1e30, 22050},
        {"cutoff 800", cutoff, getCutoff, unitCutoff, 800, 800, 800},
        {"mix stored unclamped", mix, getMix, unitMix, 1.5, 1.5, 100},
        {"mix below 0", mix, getMix, unitMix, -0.5, -0.5, 0},
        {"mix 0.35", mix, getMix, unitMix, 0.35, 0.35, 0.35f * 100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The starting values differ from the expected result of each row, both stored and sent,
        // so a setter that did nothing would fail its case.
        const auto node = TWDelay::make(nullptr, 0.5, 0.5, 5000, 0.5);
        c.set(*node, c.value);
        EXPECT_EQ(c.stored(*node), c.expectStored);
        EXPECT_EQ(c.sent(*node), c.expectSent);
    }
}

TEST_F(DelayWrapper, ANegativeZeroBecomesZeroAndPrintsAsZero) {
    const auto node = TWDelay::make(nullptr, 0.5, 0.5, 5000, 0.5);
    node->setTime(-0.0);
    node->setFeedback(-0.0);
    node->setLowPassCutoff(-0.0);
    // The sign bit has to be read directly, since -0.0 == 0.0 is true and EXPECT_EQ would pass
    // either way. For the same reason a floor written as "if less than 0" lets -0.0 through.
    EXPECT_FALSE(std::signbit(node->time()));
    EXPECT_FALSE(std::signbit(node->feedback()));
    EXPECT_FALSE(std::signbit(node->lowPassCutoff()));
    testing::internal::CaptureStdout();
    node->printCurrentValuesAsPreset();
    const std::string printed = testing::internal::GetCapturedStdout();
    // With three decimals a kept sign would print as "-0.000". The search covers the whole text
    // rather than one property.
    EXPECT_EQ(printed.find("-0.000"), std::string::npos) << printed;
}

TEST_F(DelayWrapper, NaNKeepsThePreviousValueAndTheDefaultWhenBuilding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each NaN argument falls back to its own default, so the node equals one made without
    // arguments.
    const auto node = TWDelay::make(nullptr, nan, nan, nan, nan);
    EXPECT_EQ(node->time(), 1.0);
    EXPECT_EQ(node->feedback(), 0.5);
    EXPECT_EQ(node->lowPassCutoff(), 15000.0);
    EXPECT_EQ(node->dryWetMix(), 0.5);
    EXPECT_EQ(unitValues(*node), (DelayUnitValues{1, 50, 15000, 50}));

    // Values other than the defaults are set first. Otherwise keeping the previous value could not
    // be told from falling back to the default.
    node->setTime(0.2);
    node->setFeedback(0.1);
    node->setLowPassCutoff(900);
    node->setDryWetMix(0.3);
    node->setTime(nan);
    node->setFeedback(nan);
    node->setLowPassCutoff(nan);
    node->setDryWetMix(nan);
    EXPECT_EQ(node->time(), 0.2);
    EXPECT_EQ(node->feedback(), 0.1);
    EXPECT_EQ(node->lowPassCutoff(), 900.0);
    EXPECT_EQ(node->dryWetMix(), 0.3);
    // The unit is checked too: a NaN refused by the field but still sent would show up here.
    EXPECT_EQ(unitValues(*node), (DelayUnitValues{0.2f, 0.1f * 100.0f, 900, 0.3f * 100.0f}));
}

TEST_F(DelayWrapper, StopAndStartGoThroughTheMix) {
    const auto node = TWDelay::make(nullptr, 1, 0.5, 15000, 0.7);
    node->stop();
    EXPECT_EQ(node->dryWetMix(), 0.0);
    // stop() puts the current mix aside before setting it to 0. The other order would remember 0,
    // and start() would bring back silence.
    EXPECT_EQ(node->lastKnownMix(), 0.7);
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(node->delayAU()->wetDryMix(), 0.0f);
    EXPECT_TRUE(isAttached(node->delayAU())) << "the delay stays in the graph";

    node->setDryWetMix(0.4);  // heard at once, the flag stays
    EXPECT_FALSE(node->isStarted());
    EXPECT_EQ(node->delayAU()->wetDryMix(), 0.4f * 100.0f);
    node->stop();
    // If the second stop() ran in full, it would overwrite the remembered 0.7 with the 0.4 set in
    // between.
    EXPECT_EQ(node->lastKnownMix(), 0.7) << "a second stop() does nothing";
    EXPECT_EQ(node->dryWetMix(), 0.4);

    node->start();
    EXPECT_TRUE(node->isStarted());
    // The 0.4 set while stopped is discarded: start() restores what the first stop() remembered.
    EXPECT_EQ(node->dryWetMix(), 0.7);
    EXPECT_EQ(node->delayAU()->wetDryMix(), 0.7f * 100.0f);
    node->start();
    EXPECT_EQ(node->dryWetMix(), 0.7);

    // A mix above 1 is remembered as it was and sent clamped again.
    node->setDryWetMix(1.5);
    node->stop();
    EXPECT_EQ(node->lastKnownMix(), 1.5);
    node->start();
    EXPECT_EQ(node->dryWetMix(), 1.5);
    EXPECT_EQ(node->delayAU()->wetDryMix(), 100.0f);
}

TEST_F(DelayWrapper, PresetsSetTheirFourValuesAndThePrintoutGoesToStandardOutput) {
    struct Case {
        const char* what;
        // A pointer to member lets one loop run all three presets on a fresh node each time.
        void (TWDelay::*preset)();
        double time, feedback, cutoff, mix;
    };
    const std::vector<Case> cases{
        {"short", &TWDelay::presetShortDelay, 0.125, 0.204, 5077.644, 0.1},
        {"dense long", &TWDelay::presetDenseLongDelay, 0.795, 0.9, 5453.823, 0.924},
        {"electric circuits", &TWDelay::presetElectricCircuitsDelay, 0.025, 0.797, 13960.832, 0.747},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // None of these starting values appears in the same place in a preset, so a preset that
        // skipped a property would be noticed.
        const auto node = TWDelay::make(nullptr, 1.5, 0.1, 300, 0.2);
        (node.get()->*c.preset)();
        // The fields are compared exactly, since a preset value within range is stored as written.
        // The sent values below get a float tolerance because scaling to percent rounds.
        EXPECT_EQ(node->time(), c.time);
        EXPECT_EQ(node->feedback(), c.feedback);
        EXPECT_EQ(node->lowPassCutoff(), c.cutoff);
        EXPECT_EQ(node->dryWetMix(), c.mix);
        const auto sent = unitValues(*node);
        EXPECT_FLOAT_EQ(sent.delayTime, static_cast<float>(c.time));
        EXPECT_FLOAT_EQ(sent.feedback, static_cast<float>(c.feedback * 100));
        EXPECT_FLOAT_EQ(sent.lowPassCutoff, static_cast<float>(c.cutoff));
        EXPECT_FLOAT_EQ(sent.wetDryMix, static_cast<float>(c.mix * 100));
    }

    const auto node = TWDelay::make();
    node->presetDenseLongDelay();
    // Emptied after the preset and before the printout, so the check at the end concerns the
    // printout alone.
    capture.clear();
    testing::internal::CaptureStdout();
    node->printCurrentValuesAsPreset();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "public func presetSomeNewDelay() {\n"
              "    time = 0.795\n"
              "    feedback = 0.900\n"
              "    lowPassCutoff = 5453.823\n"
              "    dryWetMix = 0.924\n"
              "}\n\n");
    EXPECT_TRUE(capture.messages().empty()) << "nothing goes to the log";
}

// MARK: - Heard through the real unit

TEST_F(DelayWrapper, AnImpulseComesOutOneDelayTimeLater) {
    // Starting at frame 100 rather than 0 leaves frames before the impulse, where early output
    // would be seen.
    constexpr std::int64_t at = 100;
    const auto source = kxtest::SourceTWNode::make(delayImpulse(at));
    // Fully wet with no feedback, so the dry impulse is absent and a single echo is expected at
    // 100 + 4410 = frame 4510.
    const auto node = TWDelay::make(source, 0.1, 0, 15000, 1);
    TWManager::setOutput(node);
    TWManager::start();
    // 8192 frames reach well past the echo at 4510 and leave a tail to check for silence.
    const auto out = filternodes::renderEngine(8192);
    TWManager::stop();
    for (const auto& channel : out) {
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < channel.size(); ++i) {
            ASSERT_TRUE(std::isfinite(channel[i]));
            // The strict comparison keeps the first of equally loud frames.
            if (std::fabs(channel[i]) > std::fabs(channel[loudest])) loudest = i;
        }
        EXPECT_EQ(loudest, std::size_t(at + 4410)) << "0.1 s at 44.1 kHz";
        EXPECT_GT(channel[loudest], 0.5f);
        // The loop's low-pass may spread the echo over a few frames, at unity gain.
        double echo = 0;
        // Adds the ten frames 4510 to 4519. A low-pass with unity gain at zero frequency spreads
        // an impulse but keeps its sum, so the total stays near 1 even though the peak alone is
        // lower.
        for (std::size_t i = at + 4410; i < std::size_t(at + 4420); ++i) echo += channel[i];
        EXPECT_NEAR(echo, 1.0, 1e-3);
        // Stops at frame 4500, ten frames short of the echo, so the edge of the echo is not held
        // to the tight limit.
        for (std::size_t i = 0; i < std::size_t(at + 4400); ++i) {
            ASSERT_LT(std::fabs(channel[i]), 1e-6f) << "frame " << i << ": fully wet, nothing before the echo";
        }
        for (std::size_t i = at + 4420; i < channel.size(); ++i) {
            ASSERT_LT(std::fabs(channel[i]), 1e-3f) << "frame " << i << ": no feedback, one echo";
        }
    }
}

TEST_F(DelayWrapper, HostileValuesRenderFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.9));
    // Covers both infinities and huge finite values, which also become infinite when narrowed to
    // float: 1e30 fits a float, but 1e30 * 100 is near its limit and 1e300 is far beyond it.
    const auto node = TWDelay::make(source, inf, 1e30, -inf, 1e30);
    TWManager::setOutput(node);
    TWManager::start();
    auto out = filternodes::renderEngine(4096);
    // The second set of values arrives while the engine is running, so the setters are tried on a
    // unit that already holds audio from the first block.
    node->setTime(1e300);
    node->setFeedback(-inf);
    node->setLowPassCutoff(inf);
    node->setDryWetMix(-1e300);
    const auto more = filternodes::renderEngine(4096);
    TWManager::stop();
    for (std::size_t c = 0; c < out.size(); ++c) {
        // The second block is appended to the first so that one loop checks both. This relies on
        // both renders returning the same number of channels.
        out[c].insert(out[c].end(), more[c].begin(), more[c].end());
        for (const float sample : out[c]) ASSERT_TRUE(std::isfinite(sample));
    }
}
