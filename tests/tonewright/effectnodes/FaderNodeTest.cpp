// The fader node: read-backs, setters that always reach the unit, automation points in order
// and their sample-accurate, shaped gain ramps, flip and mix-to-mono, bypass, detach and release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "GainNodeTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"

namespace fader_node_test {

using gainnodes::Call;
using gainnodes::RampCall;
using RecordingUnit = gainnodes::GainRecordingUnit<TWFaderAudioUnit>;
using RecordingFader = filternodes::ScopedUnitClass<TWFader, RecordingUnit>;

// Throws std::bad_cast unless the node was built on a RecordingUnit, so a test needs a
// RecordingFader in scope before TWFader::make. The node must also have a unit, since internalAU()
// is dereferenced without a check.
RecordingUnit& unitOf(const TWFader& node) { return dynamic_cast<RecordingUnit&>(*node.internalAU()); }

/// The ramp's value at frame k of `length` from a to b, `offset` frames skipped: with
/// x = (k + offset) / length, (a + (b − a)·x^taper)·(1 − skew) + (a + (b − a)·(1 − |x − 1|^(1/taper)))·skew.
double shapedGain(double a, double b, double k, double length, double offset, double taper, double skew) {
    // The clamp holds the goal once k + offset reaches length, so an offset shortens the ramp as
    // well as starting it partway. With length 4410 and offset 441 the ramp begins at x = 0.1 and
    // is finished at k = 3969.
    const double x = std::min((k + offset) / length, 1.0);
    const double curve = a + (b - a) * std::pow(x, taper);
    // The same curve reflected: 1 − (1 − x)^(1/taper) is the inverse of x^taper mirrored about the
    // other diagonal. At taper 2 and x = 0.5 the plain curve has covered 0.25 of the way and this
    // one about 0.293; at taper 1 both are x, and skew changes nothing. fabs is needed because x −
    // 1 is at most 0 here, and pow of a negative base with a fractional exponent is NaN.
    const double mirror = a + (b - a) * (1 - std::pow(std::fabs(x - 1), 1 / taper));
    return curve * (1 - skew) + mirror * skew;
}

class FaderNode : public kxtest::ManagerTest {
protected:
    // The gain range is static and outlives each node, and one test below widens it to 8.
    // Restoring it here rather than at the end of that test also covers a test that leaves early
    // on a failed ASSERT.
    void TearDown() override {
        TWFader::setGainRange({0.0, 4.0});
        kxtest::ManagerTest::TearDown();
    }
};

} // namespace fader_node_test

using namespace fader_node_test;

TEST_F(FaderNode, BuiltItReadsBackItsArgumentsSendsThemInOrderAndHasAnAutomation) {
    const RecordingFader seam;
    // The arguments are gain, taper, skew and offset; the one gain fills both the left and the
    // right side.
    const auto node = TWFader::make(nullptr, 0.5, 2, 0.3, 64);
    EXPECT_EQ(TWFader::ComponentDescription.componentSubType, platform::fourCC("fder"));
    EXPECT_EQ(platform::ComponentRegistry::shared().components(TWFader::ComponentDescription).back().name,
              "Local TWFader");

    EXPECT_EQ(node->gain(), 0.5);
    EXPECT_EQ(node->leftGain(), 0.5);
    EXPECT_EQ(node->rightGain(), 0.5);
    EXPECT_EQ(node->taper(), 2.0);
    // Exact equality holds because the node hands back the double it was given. A value read back
    // through the unit's 32-bit parameter would be 0.3f, which is not equal to 0.3.
    EXPECT_EQ(node->skew(), 0.3);
    EXPECT_EQ(node->offset(), 64.0);
    EXPECT_FALSE(node->flipStereo());
    EXPECT_FALSE(node->mixToMono());
    EXPECT_NE(node->parameterAutomation(), nullptr);
    EXPECT_TRUE(node->isStarted());

    const auto& calls = gainnodes::recorder(*node).calls;
    // Seven parameters sent twice make 14. This has to be an ASSERT, because the slice below
    // starts at begin() + 7 and would be out of range on a shorter list.
    ASSERT_EQ(calls.size(), 14u);
    // The tree's starting values, ramped, then the node's, at once, in address order.
    const std::vector<Call> sent(calls.begin() + 7, calls.end());
    // A Call holds the address, the value and whether it was sent at once (true) or ramped
    // (false). The two switches at addresses 5 and 6 travel as 0 and 1.
    const std::vector<Call> expected{{0, 0.5f, true}, {1, 0.5f, true}, {2, 2.0f, true}, {3, 0.3f, true},
                                     {4, 64.0f, true}, {5, 0.0f, true}, {6, 0.0f, true}};
    EXPECT_EQ(sent, expected);

    // The position in this list is the parameter's address, and the bare numbers in the Call and
    // RampCall lists of the other tests follow the same numbering.
    const std::vector<const char*> identifiers{"leftGain", "rightGain", "taper", "skew",
                                               "offset", "flipStereo", "mixToMono"};
    for (std::size_t a = 0; a < identifiers.size(); ++a) {
        ASSERT_NE(node->parameter(a), nullptr) << a;
        EXPECT_EQ(node->parameter(a)->identifier(), identifiers[a]);
        EXPECT_EQ(node->parameter(a)->address(), a);
    }
    EXPECT_EQ(node->parameter(0)->maxValue(), 4.0f);
    EXPECT_EQ(node->parameter(4)->maxValue(), 1e9f);
    EXPECT_EQ(node->parameter(6)->unit(), platform::ParameterUnit::Boolean);

    // A new gain range reaches faders built later only; a broken one is refused.
    TWFader::setGainRange({0.0, 8.0});
    // Both refused ranges, one with its bounds reversed and one with a NaN bound, must leave the
    // 8.0 set just before in place.
    TWFader::setGainRange({2.0, 1.0});
    TWFader::setGainRange({std::nan(""), 1.0});
    EXPECT_EQ(TWFader::gainRange().upperBound, 8.0);
    EXPECT_EQ(TWFader::make()->parameter(1)->maxValue(), 8.0f);
    EXPECT_EQ(node->parameter(1)->maxValue(), 4.0f);
}

TEST_F(FaderNode, EveryWriteReachesTheUnitAndGainStoresIntoBothSides) {
    const RecordingFader seam;
    const auto node = TWFader::make(nullptr, 0.5, 2, 0.3, 64);
    auto& recorder = gainnodes::recorder(*node);
    // Drops the 14 calls made while the node was built, so that the lists below hold only what the
    // setters send.
    recorder.calls.clear();

    // A setter does not compare with the stored value first: writing the 2 that is already there
    // still produces a call.
    node->setTaper(2);  // its current value
    node->setSkew(0.3);
    node->setFlipStereo(true);
    node->setMixToMono(false);
    // One write gives two calls, address 0 before address 1, which is why the expected list has
    // six entries for five setters.
    node->setGain(0.8);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{2, 2.0f, false}, {3, 0.3f, false}, {5, 1.0f, false},
                                                 {6, 0.0f, false}, {0, 0.8f, false}, {1, 0.8f, false}}));
    EXPECT_TRUE(node->flipStereo());
    EXPECT_EQ(node->gain(), 0.8);
    EXPECT_EQ(node->leftGain(), 0.8);
    EXPECT_EQ(node->rightGain(), 0.8);
    // −20 dB is 10^(−20/20) = 0.1. The comparison allows a rounding error because the value goes
    // through a power and, on the way back, a logarithm.
    node->setDB(-20);
    EXPECT_NEAR(node->leftGain(), 0.1, 1e-15);
    EXPECT_NEAR(node->dB(), -20, 1e-12);

    // With this flag off the same setters send their values at once instead of ramped, so the last
    // field of each expected Call turns from false to true.
    recorder.reportsSetUp = false;
    recorder.calls.clear();
    node->setOffset(10);
    node->setMixToMono(true);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{4, 10.0f, true}, {6, 1.0f, true}}));

    // NaN is refused: nothing sent, the value stays.
    recorder.calls.clear();
    node->setGain(std::nan(""));
    node->setTaper(std::nan(""));
    node->setDB(std::nan(""));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(node->taper(), 2.0);
    // The gain still comes from setDB(-20) above: neither the NaN gain nor the NaN decibel value
    // replaced it.
    EXPECT_NEAR(node->gain(), 0.1, 1e-15);
}

TEST_F(FaderNode, StartAndStopGoThroughTheUnitsBypass) {
    const RecordingFader seam;
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    const auto node = TWFader::make(source, 0.25);
    node->stop();
    EXPECT_EQ(unitOf(*node).bypassWrites, (std::vector<bool>{true}));
    EXPECT_FALSE(node->isStarted());
    EXPECT_TRUE(node->isBypassed());

    TWManager::setOutput(node);
    TWManager::start();
    // Rendered while bypassed, so the source must come through bit for bit; hence the exact
    // comparison below, although the gain is 0.25.
    const auto stopped = filternodes::renderEngine(1024);
    node->play();
    // Gains set from outside glide in over the kernel's first 1024 started frames.
    filternodes::renderEngine(1024);
    const auto started = filternodes::renderEngine(1024);
    TWManager::stop();
    // One write per stop() or play(): starting and stopping the engine in between added none.
    EXPECT_EQ(unitOf(*node).bypassWrites, (std::vector<bool>{true, false}));
    EXPECT_TRUE(node->isStarted());
    for (std::size_t n = 0; n < 1024; ++n) {
        ASSERT_EQ(stopped[0][n], gainnodes::distinctStereo(0, std::int64_t(n))) << n;
        ASSERT_EQ(stopped[1][n], gainnodes::distinctStereo(1, std::int64_t(n))) << n;
        // Two renders of 1024 frames came before this one, so the source has reached frame 2048.
        // The gain multiplies here, so equality is only up to float rounding.
        ASSERT_FLOAT_EQ(started[1][n], 0.25f * gainnodes::distinctStereo(1, std::int64_t(2048 + n))) << n;
    }
}

TEST_F(FaderNode, AnAutomationPointAddsShapeFirstThenBothGainsAllAtItsTime) {
    const RecordingFader seam;
    const auto source = kxtest::SourceTWNode::make(gainnodes::constantSource(0.5f));
    const auto node = TWFader::make(source, 1);
    auto* automation = node->parameterAutomation();
    ASSERT_NE(automation, nullptr);

    // The arguments are value, time, anchor time, ramp length and then the optional taper, skew
    // and offset. Only the shape values that are given become points: taper plus the two gains
    // make 3 here, and all three shape values plus the two gains add 5 below, for 8.
    node->addAutomationPoint(0, 700, 0, 4410, 3.0);
    EXPECT_EQ(automation->pointCount(), 3u);
    node->addAutomationPoint(0.5, 1500, 0, 100, 2.0, 0.25, 32);
    EXPECT_EQ(automation->pointCount(), 8u);

    TWManager::setOutput(node);
    TWManager::start();
    node->startAutomation(std::nullopt, std::nullopt);
    filternodes::renderEngine(2048);
    TWManager::stop();
    // Each lands at its frame: the shaping values first, then left and right.
    const std::vector<RampCall> expected{{2, 3.0f, 4410, 700}, {0, 0.0f, 4410, 700}, {1, 0.0f, 4410, 700},
                                         {2, 2.0f, 100, 1500}, {3, 0.25f, 100, 1500}, {4, 32.0f, 100, 1500},
                                         {0, 0.5f, 100, 1500}, {1, 0.5f, 100, 1500}};
    // A RampCall holds address, goal, ramp length and frame. The order within one frame is part of
    // what is checked, so that a gain ramp finds its own point's shape already set.
    EXPECT_EQ(gainnodes::recorder(*node).ramps(), expected);

    // Stopping drops what is left; a later start plays only new points.
    node->addAutomationPoint(1, 5000, 0, 0);
    node->stopAutomation();
    EXPECT_EQ(automation->pointCount(), 0u);
}

TEST_F(FaderNode, AnImmediatePointTakesEffectAtTheNextCyclesFirstFrame) {
    // The way a player fades: points at the platform's immediate time while the timeline runs.
    const auto source = kxtest::SourceTWNode::make(gainnodes::constantSource(0.5f));
    const auto node = TWFader::make(source, 1);
    TWManager::setOutput(node);
    TWManager::start();
    node->startAutomation(std::nullopt, std::nullopt);
    filternodes::renderEngine(512);
    // A ramp length of 0 is a jump: 0.5 · 0.25 = 0.125 from the first frame of the next render.
    // These values are exact in binary, so the check can be exact too.
    node->addAutomationPoint(0.25, platform::kEventSampleTimeImmediate, 0, 0);
    const auto jumped = filternodes::renderEngine(512);
    node->addAutomationPoint(1, platform::kEventSampleTimeImmediate, 0, 400);
    const auto faded = filternodes::renderEngine(512);
    TWManager::stop();
    for (std::size_t n = 0; n < 512; ++n) ASSERT_EQ(jumped[0][n], 0.125f) << n;
    // A linear 400-frame ramp from 0.25 to 1 from the cycle's first frame.
    for (std::size_t n = 0; n < 512; ++n) {
        // At n = 200 the gain is 0.25 + 0.75 · 0.5 = 0.625, an output of 0.3125. The ramp starts
        // from 0.25 because the jump before it left the gain there.
        const double gain = n < 400 ? 0.25 + 0.75 * double(n) / 400 : 1.0;
        ASSERT_NEAR(faded[1][n], 0.5 * gain, 1e-6) << n;
    }
}

TEST_F(FaderNode, FadesPlayedTheWayAPlayerDoesRampFromTheNextCycleAndTheStalePointsAreGone) {
    // A player's fade: stop the automation, add points at the immediate time, start it again.
    const auto source = kxtest::SourceTWNode::make(gainnodes::constantSource(0.5f));
    const auto node = TWFader::make(source, 1);
    TWManager::setOutput(node);
    TWManager::start();
    node->startAutomation(std::nullopt, std::nullopt);
    // Due after the restart below if stopping kept it: a jump to 0.75 in the faded-out tail.
    node->addAutomationPoint(0.75, 1200, 0, 0);
    filternodes::renderEngine(512);

    // The order matters: stopAutomation discards the points that are waiting, so a point added
    // before it would be lost with the stale one.
    const auto fade = [&](double value, std::uint32_t length, std::optional<double> taper) {
        node->stopAutomation();
        node->addAutomationPoint(value, platform::kEventSampleTimeImmediate, 0, length, taper);
        node->startAutomation(std::nullopt, std::nullopt);
    };
    fade(0, 1000, std::nullopt);
    // Long enough to go past the 1000-frame fade and past frame 1200 counted from the restart,
    // where a surviving stale point would lift the silence.
    const auto out = filternodes::renderEngine(1536);
    fade(1, 300, 2.0);
    const auto in = filternodes::renderEngine(512);
    TWManager::stop();
    for (std::size_t n = 0; n < 1536; ++n) {
        const double gain = n < 1000 ? 1 - double(n) / 1000 : 0;
        ASSERT_NEAR(out[0][n], 0.5 * gain, 1e-6) << n;
        ASSERT_NEAR(out[1][n], 0.5 * gain, 1e-6) << n;
    }
    // From 0 to 1 along x^2 (taper 2).
    for (std::size_t n = 0; n < 512; ++n) {
        // At n = 150, x is 0.5 and the gain 0.25, an output of 0.125; from n = 300 on the gain
        // stays at 1. The fade starts from 0 because the one before it ended there.
        const double x = std::min(double(n) / 300, 1.0);
        ASSERT_NEAR(in[0][n], 0.5 * x * x, 1e-6) << n;
        ASSERT_NEAR(in[1][n], 0.5 * x * x, 1e-6) << n;
    }
}

TEST_F(FaderNode, AGainRampStartsExactlyAtItsFrameAndFollowsTheShapedCurve) {
    // Cycle lengths that put the point inside a cycle, on a boundary and inside a short one.
    struct Case {
        std::uint32_t cycle;
        double taper;
        double skew;
        std::uint32_t offset;
    };
    // The point at frame 1000 falls 488 frames into the second 512-frame cycle, on the first frame
    // of the second 1000-frame cycle, and 40 frames into the sixteenth 64-frame cycle. The last
    // case also starts a tenth of the way along its ramp.
    const Case cases[] = {{512, 0.5, 0.3, 0}, {1000, 3.0, 0.0, 0}, {64, 2.0, 0.8, 441}};
    constexpr double start = 1.0, goal = 0.2, level = 0.5, length = 4410;
    constexpr std::int64_t at = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cycle " << c.cycle << " taper " << c.taper << " skew " << c.skew);
        // A new engine for each case, so that frame 1000 is counted from the start of that case's
        // own render.
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(gainnodes::constantSource(float(level)));
        const auto node = TWFader::make(source, start);
        node->addAutomationPoint(goal, at, 0, std::uint32_t(length), c.taper, c.skew, c.offset);
        TWManager::setOutput(node);
        TWManager::start();
        node->startAutomation(std::nullopt, std::nullopt);
        // The ramp ends by frame 1000 + 4410 = 5410, which leaves 590 frames to show that the goal
        // is held.
        const auto out = filternodes::renderEngine(6000, c.cycle);
        TWManager::stop();
        for (std::int64_t n = 0; n < 6000; ++n) {
            const double gain =
                n < at ? start : shapedGain(start, goal, double(n - at), length, c.offset, c.taper, c.skew);
            ASSERT_NEAR(out[0][std::size_t(n)], level * gain, 2e-6) << "frame " << n;
            ASSERT_NEAR(out[1][std::size_t(n)], level * gain, 2e-6) << "frame " << n;
        }
        // The first frame of the ramp is still the start; the next one has moved (no offset).
        if (c.offset == 0 && c.taper < 1) {
            EXPECT_EQ(out[0][at], float(level * start));
            // With taper 0.5 and skew 0.3 the first step already brings the gain from 1 to about
            // 0.9915, a drop of roughly 0.004 in the output. With taper 3 the first step is near
            // 1e-11, too small to show in a float, so that case is left out.
            EXPECT_LT(out[0][at + 1], float(level * start) - 1e-3);
        }
    }
}

TEST_F(FaderNode, MixToMonoSumsBothWeightedSidesWhateverFlipSays) {
    struct Case {
        bool flip;
        bool mono;
    };
    // Unequal gains, so that a gain applied to the wrong side shows up in the output.
    constexpr double gl = 0.5, gr = 1.5;
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "flip " << c.flip << " mono " << c.mono);
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
        const auto node = TWFader::make(source, 1);
        node->setLeftGain(gl);
        node->setRightGain(gr);
        node->setFlipStereo(c.flip);
        node->setMixToMono(c.mono);
        TWManager::setOutput(node);
        TWManager::start();
        const auto out = filternodes::renderEngine(2048);
        TWManager::stop();
        // From 1024 on: the kernel glides gains set from outside in over its first 1024 frames.
        for (std::size_t n = 1024; n < 2048; ++n) {
            const double l = gainnodes::distinctStereo(0, std::int64_t(n));
            const double r = gainnodes::distinctStereo(1, std::int64_t(n));
            double left = l * gl, right = r * gr;
            if (c.mono) {
                // Each side keeps its own gain before the two are averaged. Flip must not act
                // first: that would give (r · gl + l · gr) / 2, a different sum when the gains
                // differ.
                left = right = (l * gl + r * gr) * 0.5;
            } else if (c.flip) {
                // Flip exchanges the inputs, while the gains stay with the outputs: the left
                // output is the right input times the left gain.
                left = r * gl;
                right = l * gr;
            }
            ASSERT_NEAR(out[0][n], left, 1e-6) << n;
            ASSERT_NEAR(out[1][n], right, 1e-6) << n;
        }
    }
}

TEST_F(FaderNode, AfterDetachThereIsNoAutomationAndPointsAddAndLogNothing) {
    const auto source = kxtest::SourceTWNode::make(gainnodes::constantSource(0.5f));
    const auto node = TWFader::make(source);
    EXPECT_TRUE(isAttached(node->avAudioUnit()));
    node->detach();
    EXPECT_FALSE(isAttached(node->avAudioUnit()));
    EXPECT_EQ(node->parameterAutomation(), nullptr);
    EXPECT_NE(node->parameter(0), nullptr) << "the gain parameters are still there";

    capture.clear();
    // Detached, the node ignores points silently. A node that never got its unit logs a line
    // instead, as the test without the unit class shows.
    node->addAutomationPoint(0, 100, 0, 4410, 3.0, 0.5, 10);
    node->startAutomation(std::nullopt, std::nullopt);
    node->stopAutomation();
    EXPECT_TRUE(capture.messages().empty());
    node->detach();  // again: harmless
}

TEST_F(FaderNode, EachReleaseLogsItsDeinitLine) {
    const std::string line = gainnodes::logEntry("TWFader.cpp", "deinit", 208, "* { TWFader }");
    auto first = TWFader::make();
    auto second = TWFader::make(nullptr, 0.5);
    // Discards whatever building the two nodes logged, so that the comparisons see only the
    // release lines.
    capture.clear();
    // This is the sole owner, so the node is destroyed here and its line must be present as soon
    // as reset() returns.
    first.reset();
    EXPECT_EQ(capture.messages(), std::vector<std::string>{line});
    second.reset();
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{line, line}));
}

TEST_F(FaderNode, WithoutItsUnitClassThereIsNoAutomationAndPointsAreRefusedWithALogLine) {
    // Puts another effect's unit class in place of the fader's, so the node is built but finds no
    // unit of its own type and internalAU() stays null.
    const filternodes::ScopedUnitClass<TWFader, TWMoogLadderAudioUnit> otherClass;
    const auto node = TWFader::make(nullptr, 0.5, 2);
    EXPECT_EQ(capture.messages().back(), gainnodes::logEntry("TWFader.cpp", "init(_:gain:taper:skew:offset:)", 178,
                                                             "Parameter Tree Failed"));
    EXPECT_EQ(node->internalAU(), nullptr);
    EXPECT_EQ(node->parameterAutomation(), nullptr);
    EXPECT_EQ(node->taper(), 2.0);
    // The setter still stores its value without a unit to send it to, whereas start() below does
    // not make the node count as started.
    node->setGain(0.25);
    node->start();
    node->stop();
    node->startAutomation(std::nullopt, std::nullopt);
    node->stopAutomation();
    EXPECT_EQ(node->leftGain(), 0.25);
    EXPECT_FALSE(node->isStarted());

    capture.clear();
    node->addAutomationPoint(0, 10, 0, 100);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{gainnodes::logEntry(
                  "TWFader.cpp", "addAutomationPoint(value:at:anchorTime:rampDuration:taper:skew:offset:)", 245,
                  "Param addresses aren't valid")});
}

TEST_F(FaderNode, HostileValuesNeverReachTheAudioAsNaN) {
    const auto source = kxtest::SourceTWNode::make(gainnodes::stereoSource(gainnodes::distinctStereo));
    // Each NaN argument gives way to a default: gain 1, taper 1 and offset 0.
    const auto node = TWFader::make(source, std::nan(""), std::nan(""), std::nan(""), std::nan(""));
    EXPECT_EQ(node->gain(), 1.0);
    EXPECT_EQ(node->taper(), 1.0);
    EXPECT_EQ(node->offset(), 0.0);

    constexpr double inf = std::numeric_limits<double>::infinity();
    node->addAutomationPoint(std::nan(""), 10, 0, 100);
    // Every shape value is extreme here: an infinite taper, a negative skew and an offset far
    // longer than the 300-frame ramp. The next point's taper of 1e-30 tests the other end, since
    // its reciprocal, which the mirrored curve uses as an exponent, is 1e30.
    node->addAutomationPoint(1e30, 200, 0, 300, inf, -5.0, std::numeric_limits<std::uint32_t>::max());
    node->addAutomationPoint(-inf, 600, 0, std::numeric_limits<std::uint32_t>::max(), 1e-30, 1e30);
    node->setTaper(-3);
    node->setOffset(1e30);
    TWManager::setOutput(node);
    TWManager::start();
    node->startAutomation(std::nullopt, std::nullopt);
    // 8192 frames pass all three point times, and the last ramp, 4294967295 frames long, is still
    // running at the end. Only finiteness is checked, not which gain the extreme values lead to.
    for (const auto& channel : filternodes::renderEngine(8192)) {
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
    TWManager::stop();
}
