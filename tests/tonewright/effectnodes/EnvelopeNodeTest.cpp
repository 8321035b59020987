// The amplitude envelope node: silent when built, started to the sustain over the attack and
// decay, stopped to silence over the release (isStarted true, true, false), its arguments sent
// at once, the ramp duration's address and unclamped values.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"

namespace envelope_node_test {

using Call = filternodes::SetParameterCall;
using RecordingEnvelope =
    filternodes::ScopedUnitClass<TWAmplitudeEnvelope, filternodes::RecordingUnit<TWAmplitudeEnvelopeAudioUnit>>;

class EnvelopeNode : public kxtest::ManagerTest {};

TEST_F(EnvelopeNode, SilentWhenBuiltRisesToTheSustainAfterStartAndFadesAfterStop) {
    // A constant input of 0.8; attack 0.05 s (time constant 0.03 s), decay 0.05 s, sustain 0.5,
    // release 0.05 s.
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(100, 0, 0.8));
    const auto node = TWAmplitudeEnvelope::make(source, 0.05, 0.05, 0.5, 0.05);
    TWManager::setOutput(node);
    TWManager::start();
    EXPECT_TRUE(node->isStarted());
    const auto closed = filternodes::renderEngine(4410);
    for (const float y : closed[0]) ASSERT_EQ(y, 0.0F);

    node->start();
    EXPECT_TRUE(node->isStarted());
    const auto open = filternodes::renderEngine(44100);
    // One attack time constant in, the level is about 0.8 × (1 − e^-1); it peaks near 0.8 and
    // settles at 0.8 × 0.5.
    EXPECT_NEAR(open[0][1323], 0.8 * (1 - std::exp(-1.0)), 0.02);
    EXPECT_GT(*std::max_element(open[0].begin(), open[0].end()), 0.78F);
    EXPECT_NEAR(open[0].back(), 0.4, 0.001);
    EXPECT_NEAR(open[1].back(), 0.4, 0.001);

    node->stop();
    EXPECT_FALSE(node->isStarted());
    const auto released = filternodes::renderEngine(44100);
    EXPECT_GT(released[0][10], 0.35F) << "the release fades instead of cutting";
    EXPECT_NEAR(released[0][2205], 0.4 * std::exp(-1.0), 0.01);
    EXPECT_LT(std::abs(released[0].back()), 1e-4F);
    TWManager::stop();
}

TEST_F(EnvelopeNode, ArgumentsGoAtOnceAndValuesAreForwardedUnclamped) {
    const RecordingEnvelope seam;
    const auto node = TWAmplitudeEnvelope::make(kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5)), 0.2, 0.3, 0.4, 0.5);
    auto& recorder = filternodes::recorder(*node);
    EXPECT_EQ(modulation_nodes::immediateCalls(recorder.calls),
              (std::vector<Call>{{0, 0.2F, true}, {1, 0.3F, true}, {2, 0.4F, true}, {3, 0.5F, true}}));
    recorder.calls.clear();
    node->setRampDuration(0.01);
    node->setSustainLevel(2);
    node->setReleaseDuration(120);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{4, 0.01F, false}, {2, 2, false}, {3, 120, false}}));
    EXPECT_EQ(node->sustainLevel(), 2.0);
    // The kernel takes ramped values up at its next render cycle.
    TWManager::setOutput(node);
    TWManager::start();
    filternodes::renderEngine(64);
    TWManager::stop();
    EXPECT_EQ(recorder.inner().getParameter(2), 2.0F);
    EXPECT_EQ(recorder.inner().getParameter(3), 120.0F);

    const auto tree = node->internalAU()->parameterTree()->allParameters();
    ASSERT_EQ(tree.size(), 4u);
    for (const auto& p : tree) {
        EXPECT_EQ(p->minValue(), 0.0F);
        EXPECT_EQ(p->maxValue(), 99.0F);
    }
    EXPECT_EQ(tree[0]->displayName(), "Attack time");
    EXPECT_EQ(tree[2]->unit(), platform::ParameterUnit::Generic);
    EXPECT_EQ(tree[3]->unit(), platform::ParameterUnit::Seconds);
}

} // namespace envelope_node_test
