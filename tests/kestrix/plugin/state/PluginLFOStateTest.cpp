// The plug-in's saved state while an LFO moves a parameter: it holds the base value the host or
// the user set, never the moved one the sound has at that moment.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/plugin/state/StateFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace plugin_lfo_state_test {

using namespace kxplugin_state;
using kxplugin::EventList;
using kxplugin::HostOutput;
using kxplugin::PluginEnvironment;
using P = BaseParameter;

double cutoffHz(double v) { return 50 + 19950 * std::pow(v, 4.04); }

class PluginLFOState : public ::testing::Test {
protected:
    void SetUp() override { env.makePlayable(48000); }
    Conductor& conductor() { return *env.unit->conductor; }
    void set(P parameter, float value) {
        conductor().parameterTree->parameterWithAddress(BaseParameter(parameter).address())->setValue(value);
    }
    /// The value the full state saves for the parameter.
    float saved(P parameter) {
        const Json state = jsonOf(env.unit->fullState());
        for (const Json& pair : state.at("appStatePreset").at("parameterValues"))
            if (pair.at("identifier") == identifier(parameter)) return pair.at("value").get<float>();
        ADD_FAILURE() << "not saved: " << identifier(parameter);
        return -1;
    }
    double soundCutoff() { return conductor().instrument->core->sampler1()->userCutoff(); }
    void runLFOs() {
        const kxtest::RenderThread rendering;
        for (int k = 0; k < 3; ++k) conductor().evaluateLFOs(0.07);
    }

    PluginEnvironment env;
};

// LFO 1 (rising sawtooth, depth 0.5) on the cutoff, all set through the tree as a host does; the
// host's own 0.3 arrives as a render event mid-LFO.
TEST_F(PluginLFOState, TheSavedStateHoldsTheBaseWhileTheLFOMovesTheCutoff) {
    set(P::cutoff, 0.5f);
    set(P::lfo1Dest1Param, 1); // the cutoff's place in the destination list
    set(P::lfo1Amount, 0.5f);
    set(P::lfo1Waveform, 0);
    set(P::lfo1Mode, 0);
    set(P::lfo1HzEnable, 1);
    set(P::lfo1Rate, 0.5f);
    set(P::lfo1Enable, 1);
    runLFOs();
    EXPECT_GT(soundCutoff(), cutoffHz(0.5) * 1.1) << "the LFO moves the sound";
    EXPECT_EQ(saved(P::cutoff), 0.5f);
    EXPECT_EQ(saved(P::lfo1Dest1BaseValue), 0.5f);

    EventList events;
    events.parameter(BaseParameter(P::cutoff).address(), 0.3f);
    HostOutput output(256);
    EXPECT_EQ(kxplugin::callRenderBlock(env.unit->internalRenderBlock(), 256, output, events.head()), 0);
    PluginEnvironment::pump();
    runLFOs();
    EXPECT_GT(soundCutoff(), cutoffHz(0.3) * 1.1) << "the LFO moves the sound around the host's value";
    EXPECT_EQ(saved(P::cutoff), 0.3f);
    EXPECT_EQ(saved(P::lfo1Dest1BaseValue), 0.3f);

    set(P::lfo1Enable, 0);
    EXPECT_DOUBLE_EQ(soundCutoff(), cutoffHz(0.3f));
    EXPECT_EQ(saved(P::cutoff), 0.3f);
}

} // namespace plugin_lfo_state_test
