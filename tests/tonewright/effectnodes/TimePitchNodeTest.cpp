// The time-pitch node: the platform unit as its audio unit, attached at build (after the engine's
// input node when audio input is on), setters clamping and reaching the unit every time, NaN
// refused, the initializer's values applied, bypass through stop and start, and offline the pitch
// moved at unchanged duration and the duration shortened at unchanged pitch.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "TimePitchNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace time_pitch_node_test {

using time_pitch_node_test_support::dominantFrequency;
using time_pitch_node_test_support::SwitchingTone;

// Shares the offline rendering between cases that differ only in tone, rate and pitch.
class TimePitchNode : public kxtest::ManagerTest {
protected:
    /// Renders `seconds` of source → TWTimePitch(rate, pitch) → output; the first channel.
    static std::vector<float> renderThrough(const SwitchingTone& tone, double rate, double pitch, double seconds) {
        // A new engine for each render keeps the nodes of an earlier case out of the graph.
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(tone.node());
        const auto node = TWTimePitch::make(source, rate, pitch);
        TWManager::setOutput(node);
        TWManager::start();
        // Seconds become whole frames at 44100 Hz, so 2.5 s is 110250 frames; a fraction of a
        // frame is cut off.
        const auto out = filternodes::renderEngine(static_cast<std::uint32_t>(seconds * 44100), 512);
        TWManager::stop();
        return out[0];
    }
};

TEST_F(TimePitchNode, TheUnitIsItsAudioUnitAttachedAtBuildAndFedByItsInput) {
    const auto bare = TWTimePitch::make();
    ASSERT_NE(bare->timePitchAU(), nullptr);
    // The audio unit, the audio node and the output node must all be the same object, so
    // connecting to any of them connects to the time-pitch unit.
    EXPECT_EQ(bare->avAudioUnit(), bare->timePitchAU());
    EXPECT_EQ(bare->avAudioNode(), bare->timePitchAU());
    EXPECT_EQ(bare->outputNode(), bare->timePitchAU());
    EXPECT_TRUE(isAttached(bare->timePitchAU()));
    EXPECT_FALSE(engine()->inputConnectionPoint(bare->timePitchAU(), 0).has_value());
    EXPECT_EQ(bare->rate(), 1.0);
    EXPECT_EQ(bare->pitch(), 0.0);
    EXPECT_EQ(bare->overlap(), 8.0);
    EXPECT_TRUE(bare->isStarted());

    const auto input = kxtest::EffectNode::make();
    const auto fed = TWTimePitch::make(input);
    const auto point = engine()->inputConnectionPoint(fed->timePitchAU(), 0);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->node, input->outputNode());
    // The input feeds this unit and nothing else.
    EXPECT_EQ(engine()->outputConnectionPoints(input->outputNode(), 0).size(), 1u);

    // With audio input on, a fresh engine has its input node before the unit is attached.
    TWManager::setEngine(offlineEngine());
    // Must come before the node is built, since building is what attaches the unit and fixes its
    // place after the input node.
    TWSettings::setAudioInputEnabled(true);
    const auto withInput = TWTimePitch::make();
    EXPECT_TRUE(time_pitch_node_test_support::inputNodeAttachedBefore(withInput->outputNode()));
}

TEST_F(TimePitchNode, SettersClampStoreAndReachTheUnitEveryTime) {
    // Each row carries its own setter and two readers, so one loop covers rate, pitch and overlap.
    // The expected value applies to the node as a double and to the unit as a float.
    struct Case {
        const char* name;
        std::function<void(TWTimePitch&, double)> set;
        std::function<double(const TWTimePitch&)> stored;
        std::function<float(const platform::AudioUnitTimePitch&)> inUnit;
        double value;
        double expected;
    };
    const auto setRate = [](TWTimePitch& n, double v) { n.setRate(v); };
    const auto rate = [](const TWTimePitch& n) { return n.rate(); };
    const auto unitRate = [](const platform::AudioUnitTimePitch& u) { return u.rate(); };
    const auto setPitch = [](TWTimePitch& n, double v) { n.setPitch(v); };
    const auto pitch = [](const TWTimePitch& n) { return n.pitch(); };
    const auto unitPitch = [](const platform::AudioUnitTimePitch& u) { return u.pitch(); };
    const auto setOverlap = [](TWTimePitch& n, double v) { n.setOverlap(v); };
    const auto overlap = [](const TWTimePitch& n) { return n.overlap(); };
    const auto unitOverlap = [](const platform::AudioUnitTimePitch& u) { return u.overlap(); };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rate is held to 0.03125 (1/32) through 32, pitch to -2400 through 2400 cents, and overlap to
    // 3 through 32. The rows take values outside, on and inside these limits, and infinities end
    // at the nearest limit as other large values do.
    const Case cases[] = {
        {"rate 0.01", setRate, rate, unitRate, 0.01, 0.03125},
        {"rate 40", setRate, rate, unitRate, 40, 32},
        {"rate 0.03125", setRate, rate, unitRate, 0.03125, 0.03125},
        {"rate 1.5", setRate, rate, unitRate, 1.5, 1.5},
        {"rate -inf", setRate, rate, unitRate, -inf, 0.03125},
        {"rate 1e30", setRate, rate, unitRate, 1e30, 32},
        {"pitch -3000", setPitch, pitch, unitPitch, -3000, -2400},
        {"pitch 2400", setPitch, pitch, unitPitch, 2400, 2400},
        {"pitch 700", setPitch, pitch, unitPitch, 700, 700},
        {"pitch inf", setPitch, pitch, unitPitch, inf, 2400},
        {"overlap 2", setOverlap, overlap, unitOverlap, 2, 3},
        {"overlap 3", setOverlap, overlap, unitOverlap, 3, 3},
        {"overlap 33", setOverlap, overlap, unitOverlap, 33, 32},
    };
    // One node serves all the rows, so each starts from what the previous row left: rate 0.03125
    // follows 32, for example, and has to replace it.
    const auto node = TWTimePitch::make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*node, c.value);
        EXPECT_EQ(c.stored(*node), c.expected);
        EXPECT_EQ(c.inUnit(*node->timePitchAU()), static_cast<float>(c.expected));
        // NaN keeps the value on node and unit.
        c.set(*node, nan);
        EXPECT_EQ(c.stored(*node), c.expected);
        EXPECT_EQ(c.inUnit(*node->timePitchAU()), static_cast<float>(c.expected));
    }

    // An equal value still reaches the unit: it overwrites what the unit was given behind the node.
    node->setRate(2);
    node->setPitch(100);
    node->setOverlap(4);
    // Now the unit holds 3, -5 and 9 while the node still stores 2, 100 and 4. A setter that
    // returned early on an equal value would leave the unit as it is here.
    node->timePitchAU()->setRate(3);
    node->timePitchAU()->setPitch(-5);
    node->timePitchAU()->setOverlap(9);
    node->setRate(2);
    node->setPitch(100);
    node->setOverlap(4);
    EXPECT_EQ(node->timePitchAU()->rate(), 2.0F);
    EXPECT_EQ(node->timePitchAU()->pitch(), 100.0F);
    EXPECT_EQ(node->timePitchAU()->overlap(), 4.0F);
}

TEST_F(TimePitchNode, TheInitializerAppliesItsValuesClampedToTheUnit) {
    struct Case {
        double rate, pitch, overlap;
        double expectedRate, expectedPitch, expectedOverlap;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first case is within the limits. In the second each value is below its lower limit and
    // ends there: 0.03125, -2400 and 3. In the third NaN is refused, which leaves the defaults 1,
    // 0 and 8.
    for (const Case c : {Case{2, 1200, 16, 2, 1200, 16}, Case{0.001, -9999, 1, 0.03125, -2400, 3},
                         Case{nan, nan, nan, 1, 0, 8}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.pitch << " " << c.overlap);
        const auto node = TWTimePitch::make(nullptr, c.rate, c.pitch, c.overlap);
        EXPECT_EQ(node->rate(), c.expectedRate);
        EXPECT_EQ(node->pitch(), c.expectedPitch);
        EXPECT_EQ(node->overlap(), c.expectedOverlap);
        EXPECT_EQ(node->timePitchAU()->rate(), static_cast<float>(c.expectedRate));
        EXPECT_EQ(node->timePitchAU()->pitch(), static_cast<float>(c.expectedPitch));
        EXPECT_EQ(node->timePitchAU()->overlap(), static_cast<float>(c.expectedOverlap));
    }
}

TEST_F(TimePitchNode, StopBypassesTheUnitAndKeepsTheValues) {
    const auto node = TWTimePitch::make(nullptr, 2, -300, 5);
    node->stop();
    EXPECT_FALSE(node->isStarted());
    // isBypassed is the opposite of isStarted, and the unit's own flag has to agree with both.
    EXPECT_TRUE(node->isBypassed());
    EXPECT_TRUE(node->timePitchAU()->bypass());
    EXPECT_EQ(node->rate(), 2.0);
    EXPECT_EQ(node->pitch(), -300.0);
    EXPECT_EQ(node->overlap(), 5.0);
    // Bypass must not be imitated by setting the rate to 1; the unit keeps 2 and can resume with
    // it.
    EXPECT_EQ(node->timePitchAU()->rate(), 2.0F);
    node->start();
    EXPECT_TRUE(node->isStarted());
    EXPECT_FALSE(node->timePitchAU()->bypass());
    EXPECT_EQ(node->pitch(), -300.0);
    // bypass and play act as stop and start do, seen here through isPlaying.
    node->bypass();
    EXPECT_FALSE(node->isPlaying());
    node->play();
    EXPECT_TRUE(node->isPlaying());
}

TEST_F(TimePitchNode, OfflinePitchMovesAtUnchangedDurationAndRateShortensAtUnchangedPitch) {
    // The tone changes from 440 to 660 Hz after 2 s of input; the change lands in the output at
    // 2 s ÷ rate, with every frequency times 2^(cents ÷ 1200).
    struct Case {
        double rate, cents;
    };
    constexpr double sampleRate = 44100;
    constexpr std::size_t n = 4096;
    // Pitch alone, rate alone, then both together, so an effect of one on the other would show.
    for (const Case c : {Case{1, 1200}, Case{2, 0}, Case{1.5, 700}}) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " pitch " << c.cents);
        const SwitchingTone tone{.before = 440, .after = 660, .switchFrame = 88200};
        // At rate 1.5 the 2 s of input take about 1.33 s of output, so the change is expected
        // there.
        const double switchAt = 2.0 / c.rate;
        // The extra half second holds the later window, which starts 0.1 s after the change and
        // lasts 4096 frames, about 0.09 s.
        const auto out = renderThrough(tone, c.rate, c.cents, switchAt + 0.5);
        // 1200 cents double the frequency, 0 leave it alone, and 700 multiply it by about 1.498.
        const double factor = std::pow(2.0, c.cents / 1200);
        // The window ends 0.1 s before the change, so a transition blurred by the processing stays
        // out of the measurement. At rate 2 the change is at 1 s and the window starts near frame
        // 35594.
        const auto before = std::size_t((switchAt - 0.1) * sampleRate) - n;
        const auto after = std::size_t((switchAt + 0.1) * sampleRate);
        EXPECT_NEAR(dominantFrequency(out, before, n, sampleRate), 440 * factor, 440 * factor * 0.01);
        EXPECT_NEAR(dominantFrequency(out, after, n, sampleRate), 660 * factor, 660 * factor * 0.01);
        // A third window at 0.3 s shows the pitch is already right early on. Even at rate 2, where
        // the change comes at 1 s, it lies wholly before it.
        EXPECT_NEAR(dominantFrequency(out, std::size_t(0.3 * sampleRate), n, sampleRate), 440 * factor,
                    440 * factor * 0.01);
    }
}

TEST_F(TimePitchNode, StoppedItPassesTheToneThroughFrameForFrame) {
    const SwitchingTone tone{.before = 440, .after = 660, .switchFrame = 22050};
    TWManager::setEngine(offlineEngine());
    const auto source = kxtest::SourceTWNode::make(tone.node());
    // If active, these values would double the frequencies and bring the change forward from 0.5 s
    // to 0.25 s; stopped, the node must do neither.
    const auto node = TWTimePitch::make(source, 2, 1200);
    node->stop();
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(44100, 512);
    TWManager::stop();
    // The source should deliver one frame for each frame rendered, give or take one block of 512.
    // At an active rate of 2 it would be about twice as many.
    EXPECT_NEAR(*tone.delivered, 44100, 512);
    // The windows lie on either side of the change at frame 22050: this one covers 4096 to 8191,
    // the next 26000 to 30095. The tolerances are one percent of the untouched frequencies.
    EXPECT_NEAR(dominantFrequency(out[0], 4096, 4096, 44100), 440, 4.4);
    EXPECT_NEAR(dominantFrequency(out[0], 26000, 4096, 44100), 660, 6.6);
}

} // namespace time_pitch_node_test
