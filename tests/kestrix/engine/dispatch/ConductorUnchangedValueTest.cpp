// A value a control's step applied last, with no step run since and the tempo the same, applies
// nothing: through the tree, and on a render thread as the LFOs apply. A node property set behind
// the conductor's back shows whether a setter ran.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace conductor_unchanged_value_test {

constexpr double kPoked = 1234.5; // a cutoff no step computes

class ConductorUnchangedValue : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        conductor = Conductor::make();
    }
    void TearDown() override {
        conductor.reset();
        ManagerTest::TearDown();
    }
    TWSampler& sampler() { return *conductor->instrument->core->sampler1(); }
    void setCutoff(float value) { conductor->cutoffControl.param()->setValue(value); }
    void poke() { sampler().setUserCutoff(kPoked); }

    kxtest::ScopedFolders folders;
    std::shared_ptr<Conductor> conductor;
};

TEST_F(ConductorUnchangedValue, TheSameTreeValueAgainReachesNoSetterUntilSomethingElseApplied) {
    setCutoff(0.3f);
    const double applied = sampler().userCutoff();
    ASSERT_NE(applied, kPoked);

    poke();
    setCutoff(0.3f);
    EXPECT_EQ(sampler().userCutoff(), kPoked) << "an unchanged value ran the step";
    EXPECT_EQ(conductor->cutoffControl.param()->value(), 0.3f);

    setCutoff(0.31f);
    EXPECT_NE(sampler().userCutoff(), kPoked) << "a new value must apply";
    setCutoff(0.3f);
    EXPECT_EQ(sampler().userCutoff(), applied);

    // Whatever ran in between may have changed what the step computes: the same value applies.
    struct Between {
        const char* what;
        std::function<void(Conductor&)> run;
    };
    const Between cases[] = {
        {"another control's step", [](Conductor& c) { c.rezControl.param()->setValue(0.7f); }},
        {"a change made without a step", [](Conductor& c) { c.noteDirectApply(); }},
        {"a new tempo", [](Conductor& c) { c.instrument->seq->setTempo(c.instrument->seq->tempo() + 7); }},
    };
    for (const Between& between : cases) {
        SCOPED_TRACE(between.what);
        poke();
        between.run(*conductor);
        setCutoff(0.3f);
        EXPECT_EQ(sampler().userCutoff(), applied);
    }
}

// A step that reads files or stops notes (a layer's sound, its oscillator mode) runs for every
// value: a sound picked again loads again.
TEST_F(ConductorUnchangedValue, StepsThatReadFilesOrStopNotesRunForTheSameValueToo) {
    CoreGeneratorBank& bank = *conductor->instrument->core;
    platform::Parameter& mode = *conductor->layer1OscModeControl.param();
    EXPECT_TRUE(conductor->applyParameterChange(mode, 1.0f));
    const bool applied = bank.layer1OscMode();
    bank.setLayer1OscMode(!applied);
    EXPECT_TRUE(conductor->applyParameterChange(mode, 1.0f));
    EXPECT_EQ(bank.layer1OscMode(), applied);
}

TEST_F(ConductorUnchangedValue, OnARenderThreadTheSameValueAppliesNothing) {
    platform::Parameter& cutoff = *conductor->cutoffControl.param();
    const kxtest::RenderThread rendering;
    EXPECT_TRUE(conductor->applyParameterChange(cutoff, 0.45f));
    const double applied = sampler().userCutoff();
    poke();
    EXPECT_FALSE(conductor->applyParameterChange(cutoff, 0.45f));
    EXPECT_EQ(sampler().userCutoff(), kPoked);
    EXPECT_TRUE(conductor->applyParameterChange(cutoff, 0.46f));
    EXPECT_TRUE(conductor->applyParameterChange(cutoff, 0.45f));
    EXPECT_EQ(sampler().userCutoff(), applied);
}

} // namespace conductor_unchanged_value_test
