// The conductor's tree callbacks: the value provider reads the sound engine's state and the
// string-from-value callback writes the plain value. Expected answers are computed here from
// the parameters' ranges and tapers: (plain − lo) / (hi − lo) raised to 1 / taper.

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/CommaLocale.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TestPaths.hpp"

namespace conductor_tree_values_test {

using P = BaseParameter;

/// The position of a plain value in lo…hi under a power taper.
double norm(double plain, double lo, double hi, double taper = 1) {
    // With taper 1 this is the plain fraction. A taper above 1 lifts the lower part of the range:
    // norm(0.125, 0, 1, 1.5) is 0.125^(2/3) = 0.25. A plain value below lo under a fractional
    // exponent gives NaN, so a case of that kind needs its expected answer written out as a
    // number.
    return std::pow((plain - lo) / (hi - lo), 1.0 / taper);
}

/// One piece of engine state set directly and the answer the provider must give for it.
struct Case {
    P parameter;
    // Usually writes to the engine object and not to the control, so a right answer has to come
    // from the engine's state and not from a value the parameter kept.
    std::function<void(Conductor&)> set;
    // A position in 0…1 where the control has a range, the bare number where it has none, such as
    // 7 for a pad destination.
    double expected;
};

// One conductor serves the whole suite, so whatever a test leaves in the engine is still there for
// the next one. A test therefore sets the state it expects exact answers for, and puts back what
// could disturb the others, such as a running sequencer or values that are not finite.
class ConductorTreeValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        // The pointer is cleared after the delete, so nothing dangles and a repeated run of the
        // suite starts from a new environment.
        delete env_;
        env_ = nullptr;
    }

    static Conductor& conductor() { return *env_->conductor; }
    static HalvorInstrument& graph() { return *conductor().instrument; }
    static CoreGeneratorBank& bank() { return *graph().core; }
    // The lookup can give null for a parameter without a control, and the result is dereferenced
    // here unchecked. Use this only for parameters known to have a control; a walk over all cases
    // has to call conductor().control and test the pointer.
    static InstrumentParameter& control(P parameter) { return *conductor().control(parameter); }

    /// The answer a reader gets: through the tree for a published parameter, else from the
    /// provider directly (a parameter in no tree has no provider).
    static float read(P parameter) {
        const auto& param = control(parameter).param();
        // Finding something at the address is not enough: the tree must hold this very object,
        // since only then does value() ask the tree's provider. Otherwise the provider is called
        // by hand, so both kinds of parameter can stand in one table.
        if (conductor().parameterTree->parameterWithAddress(param->address()) == param) return param->value();
        return conductor().treeValue(*param);
    }

    static void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            c.set(conductor());
            // Rows run in order on the same conductor and see what earlier rows left. Two rows for
            // one parameter, such as monoEnable true and then false, show that the answer follows
            // the state both ways. A NaN or infinite answer fails here as well, because its
            // difference from the expected number is never within 1e-5.
            EXPECT_NEAR(read(c.parameter), c.expected, 1e-5) << P(c.parameter).key();
        }
    }

    static inline kxtest::ConductorEnvironment* env_ = nullptr;
};

// Plain values go in and positions come out. A step offset of 12 reads 0.75 and −24 reads 0, which
// is 36 / 48 and 0 / 48 on a −24…24 range; steps are indexed from 0, so seqStep5Offset sets index
// 4. Seven steps read 0.4, or (7 − 1) / 15. The phaserNotch row runs backwards: 1000 gives 1 − 900
// / 2900, about 0.69, so a wider notch has a lower position.
TEST_F(ConductorTreeValues, NormalisedAnswersReadThePlainValueThroughTheControlsRange) {
    expectCases({
        {P::mainVolume, [](Conductor& c) { c.instrument->masterAttenuator->setVolume(0.9); }, 0.6},
        {P::layer2Volume, [](Conductor& c) { c.instrument->core->layer2Mixer()->setVolume(0.3); }, 0.2},
        {P::noiseVolume, [](Conductor& c) { c.instrument->core->noiseOsc()->setMasterVolume(0.125); },
         norm(0.125, 0, 1, 1.5)},
        {P::layerMix, [](Conductor& c) { c.instrument->core->oscBalancer()->setBalance(0.25); }, 0.25},
        {P::filterCutoff, [](Conductor& c) { c.instrument->core->sampler1()->setFilterCutoff(2.5); }, 0.25},
        {P::filterRez, [](Conductor& c) { c.instrument->core->sampler1()->setFilterResonance(5); },
         norm(5, 0, 20, 1.5)},
        {P::filterSustain, [](Conductor& c) { c.instrument->core->sampler1()->setFilterSustainLevel(0.3); },
         norm(0.3, 0, 1, 3.33)},
        {P::filterVelocity,
         [](Conductor& c) { c.instrument->core->sampler1()->setFilterEnvelopeVelocityScaling(0.6); }, 0.4},
        {P::verbEnable, [](Conductor& c) { c.instrument->reverbInputBypass->setVolume(1); }, 1},
        {P::verbSize, [](Conductor& c) { c.instrument->reverb->setFeedback(0.8); }, 0.75},
        {P::verbLoCut, [](Conductor& c) { c.instrument->reverbHiPass->setCutoffFrequency(200); }, 0.25},
        {P::crushAmount, [](Conductor& c) { c.instrument->crusher->setDecimation(0.035); }, 0.5},
        {P::ringModDepth, [](Conductor& c) { c.instrument->core->ringModulator()->setFrequency2(1000); },
         norm(1000, 0.1, 7000, 2)},
        {P::unisonDetune, [](Conductor& c) { c.instrument->core->unisonEffect()->detuneCents = 0.1; },
         norm(0.1, 0, 0.5, 3.03)},
        {P::unisonType, [](Conductor& c) { c.instrument->core->unisonEffect()->unisonType = UnisonType::three; },
         0.25},
        {P::arpInterval, [](Conductor& c) { c.instrument->seq->setArpInterval(7); }, 7.0 / 12},
        {P::fmDestination, [](Conductor& c) { c.instrument->core->setFmDestination(2); }, 1},
        {P::phaserEnable, [](Conductor& c) { c.instrument->phaserMixer->setBalance(0.6); }, 0.6},
        {P::phaserFeedback, [](Conductor& c) { c.instrument->phaser->setFeedback(0.2); }, 0.25},
        {P::modwheelDestination, [](Conductor& c) { c.setModwheelDest(ModwheelDestination::cutoff); }, 2.0 / 6},
        {P::voiceVibratoDepth, [](Conductor& c) { c.instrument->core->setVibratoDepth(1.5f); }, norm(1.5, 0, 12, 3)},
        {P::limiterAmount, [](Conductor& c) { c.instrument->limiter->limiter->setPreGain(0); }, 0.75},
        {P::monoEnable, [](Conductor& c) { c.instrument->core->sampler1()->setIsMonophonic(true); }, 1},
        {P::monoEnable, [](Conductor& c) { c.instrument->core->sampler1()->setIsMonophonic(false); }, 0},
        {P::legatoEnable, [](Conductor& c) { c.instrument->core->sampler1()->setIsLegato(true); }, 1},
        {P::glideTime, [](Conductor& c) { c.instrument->core->sampler1()->setGlideRate(0.25); }, 0.5},
        {P::adsrFilterLinkEnable, [](Conductor& c) { c.instrument->isADSRFilterLinkEnabled = 1; }, 1},
        {P::attack, [](Conductor& c) { c.instrument->core->sampler1()->setAttackDuration(2); },
         norm(2, 0.005, 8, 3.33)},
        {P::sustain2, [](Conductor& c) { c.instrument->core->sampler2()->setSustainLevel(0.7); }, 0.7},
        {P::release2, [](Conductor& c) { c.instrument->core->setLayer2TempRelease(1.5); }, norm(1.5, 0.01, 8, 2.02)},
        {P::layer1Detune, [](Conductor& c) { c.instrument->core->setSampler1Detune(0.25); }, 0.75},
        {P::layer2Semi, [](Conductor& c) { c.instrument->core->setSampler2SemitoneOffset(-12); }, 0.25},
        {P::layer1Pan, [](Conductor& c) { c.instrument->core->layer1Mixer()->setPan(0.5); }, 0.75},
        {P::layer2PWM, [](Conductor& c) { c.instrument->core->twPWMOsc2()->setPulseWidth(0.745); }, 0.5},
        {P::layer2Waveform, [](Conductor& c) { c.instrument->core->setOsc2Wave(OSCWaveforms::saw); }, 0.75},
        {P::chorusMix, [](Conductor& c) { c.instrument->chorus->setDryWetMix(0.3); }, 0.3},
        {P::flangerEnable, [](Conductor& c) { c.instrument->flanger->setDryWetMix(0.8); }, 0.8},
        {P::seqTotalSteps, [](Conductor& c) { c.instrument->seq->setSteps(7); }, 0.4},
        {P::seqStep5Offset, [](Conductor& c) { c.instrument->seq->setStepOffset(4, 12); }, 0.75},
        {P::seqStep16Offset, [](Conductor& c) { c.instrument->seq->setStepOffset(15, -24); }, 0},
        {P::seqStep9Toggle, [](Conductor& c) { c.instrument->seq->setIsStepOn(8, 0); }, 0},
        {P::lfo2Waveform, [](Conductor& c) { c.instrument->lfoData->lfo2Waveform = 3; }, 0.75},
        {P::lfo3Dest2BaseValue, [](Conductor& c) { c.instrument->lfo3Dest2BaseValue = 0.35f; }, 0.35},
        {P::lfo3Mode, [](Conductor& c) { c.instrument->lfo3Mode = LFOMode::Oneshot; }, 2.0 / 3},
        {P::globalBend, [](Conductor& c) { c.instrument->core->setGlobalBendTuning(12); }, 0.75},
        {P::phaserNotch, [](Conductor& c) { c.instrument->phaser->setNotchWidth(1000); }, 1 - 900.0 / 2900},
    });
}

// No range is applied in these rows: index 17 comes back as 17 and a knob position as it was
// stored. Switches read 1 or 0, but the oscillator modes are reversed, so true for layer 1 reads 0
// and false for layer 2 reads 1. The last three rows write nonzero values through the controls
// themselves, which shows that their 0 does not depend on what was set.
TEST_F(ConductorTreeValues, StoredAndSwitchAnswersAreTheNumbersThemselves) {
    expectCases({
        {P::layer1RetroMode, [](Conductor& c) { c.instrument->layer1RetroMode = 0.3f; }, 0.3},
        {P::layer2HighNote, [](Conductor& c) { c.instrument->core->setLayer2HighNote(0.7); }, 0.7},
        {P::cutoff, [](Conductor& c) { c.instrument->core->setCutoffKnobPosition(0.42f); }, 0.42},
        {P::filterTracking, [](Conductor& c) { c.instrument->core->setFilterKeyTrackKnobPosition(0.66f); }, 0.66},
        {P::crushMix, [](Conductor& c) { c.instrument->crusher->mixKnobPosition = 0.777f; }, 0.777},
        {P::distortionAmount, [](Conductor& c) { c.instrument->distortion->knobPosition = 0.15f; }, 0.15},
        {P::fmPitch, [](Conductor& c) { c.instrument->core->setFmPitchKnobPosition(0.6f); }, 0.6},
        {P::delayMix, [](Conductor& c) { c.instrument->delay->mixKnobPosition = 0.55f; }, 0.55},
        {P::glideEnable, [](Conductor& c) { c.instrument->core->setIsGlideOn(1); }, 1},
        {P::lfo2Amount, [](Conductor& c) { c.instrument->lfoData->lfo2Amount = 0.9; }, 0.9},
        {P::lfo2Dest1Param, [](Conductor& c) { c.instrument->lfo2Dest1Index = 17; }, 17},
        {P::pad1Destination, [](Conductor& c) { c.pad1Type = PadType::reverb; }, 7},
        {P::layer1OscMode, [](Conductor& c) { c.instrument->core->setLayer1OscMode(true); }, 0},
        {P::layer2OscMode, [](Conductor& c) { c.instrument->core->setLayer2OscMode(false); }, 1},
        {P::filterEnable, [](Conductor& c) { c.instrument->core->setIsSamplerFilterOn(false); }, 0},
        {P::crushEnable, [](Conductor& c) { c.instrument->crusher->isOn = true; }, 1},
        {P::unisonEnable, [](Conductor& c) { c.instrument->core->unisonEffect()->isOn = true; }, 1},
        {P::chorusEnable, [](Conductor& c) { c.instrument->chorus->start(); }, 1},
        {P::chorusEnable, [](Conductor& c) { c.instrument->chorus->stop(); }, 0},
        {P::seqEnable, [](Conductor& c) { c.instrument->seq->setIsSeqModeOn(true); }, 1},
        {P::lfo3HzEnable, [](Conductor& c) { c.instrument->isLFO3HertzEnabled = true; }, 1},
        {P::lfo2SnapbackEnable, [](Conductor& c) { c.instrument->isLFO2SnapbackEnabled = true; }, 1},
        {P::lfo1Enable, [](Conductor& c) { c.instrument->lfoData->isLFO1Enabled = true; }, 1},
        // Always 0, whatever the widener or the second filter hold.
        {P::stereoWiden, [](Conductor& c) { c.stereoWidenEnableControl.param()->setValue(1); }, 0},
        {P::cutoff2, [](Conductor& c) { c.cutoff2Control.param()->setValue(0.5f); }, 0},
        {P::resonance2, [](Conductor& c) { c.rez2Control.param()->setValue(0.5f); }, 0},
    });
}

TEST_F(ConductorTreeValues, ControlsSetThroughTheTreeReportTheEngineState) {
    // Layer 1 in oscillator mode reads 0; the cutoff reads its knob position, not the frequency.
    control(P::layer1OscMode).param()->setValue(0);
    // Checks the write direction on its own: 0 has to switch the mode on in the bank. Without
    // this, the 0 read back next could be just the number that was written.
    EXPECT_TRUE(bank().layer1OscMode());
    EXPECT_EQ(control(P::layer1OscMode).param()->value(), 0.0f);
    control(P::layer1OscMode).param()->setValue(1);
    EXPECT_EQ(control(P::layer1OscMode).param()->value(), 1.0f);

    control(P::cutoff).param()->setValue(0.3f);
    // Agreement with the bank would also hold if the write had never arrived, so the next line
    // pins the same answer to the 0.3 that was set.
    EXPECT_FLOAT_EQ(control(P::cutoff).param()->value(), bank().cutoffKnobPosition());
    EXPECT_FLOAT_EQ(control(P::cutoff).param()->value(), 0.3f);
}

TEST_F(ConductorTreeValues, ReleaseReportsTheStoredReleaseWhileTheSequencerGatesTheVoices) {
    // Chosen well above the bottom of the range: under taper 2.02 the position 0.6 stands for
    // about 0.01 + 7.99 × 0.6^2.02, or 2.86, far from the 0.01 that the gated voices use.
    control(P::release).param()->setValue(0.6f);
    // Taken before the sequencer starts, so the expected answer cannot come from the gated state.
    const double stored = bank().layer1TempRelease();
    conductor().instrument->seq->setGate(0.5);
    conductor().setSequencerRunning(true);

    EXPECT_DOUBLE_EQ(bank().sampler1()->releaseDuration(), 0.01); // the voices' gated release
    EXPECT_NEAR(control(P::release).param()->value(), norm(stored, 0.01, 8, 2.02), 1e-5);
    // A provider that read the sampler would answer norm(0.01, 0.01, 8, 2.02) = 0. This bound
    // rejects that even if the stored release had been 0.01 from the start, when the check above
    // would accept 0.
    EXPECT_GT(control(P::release).param()->value(), 0.5f);
    // The conductor is shared, so later tests would otherwise run with the sequencer still on.
    conductor().setSequencerRunning(false);
}

TEST_F(ConductorTreeValues, SoundControlsReportTheLoadedSoundSetsIdentifier) {
    SFZDefinition definition;
    definition.id = 256;
    definition.name = "Square Wave";
    definition.url = kxtest::testDataDir() / "sfz" / "Square Wave (sound set).sfz";
    bank().loadLayer1Sound(definition);
    // The identifier comes back unscaled, as 256 and not as a position. The text callback goes the
    // other way for the same control: it takes the position 0.0256 and writes 256.00.
    EXPECT_EQ(control(P::layer1Sound).param()->value(), 256.0f);
}

TEST_F(ConductorTreeValues, ParametersAreRecognisedByIdentityOrForEightControlsByIdentifier) {
    // Makes a new object on each call, never the one a control holds, so a comparison by pointer
    // cannot match and recognition rests on the address and identifier alone.
    const auto foreign = [](P parameter, const std::string& identifier) {
        return platform::ParameterTree::createParameter(identifier, "foreign", parameter.address(), 0, 1,
                                                        platform::ParameterUnit::Generic, std::nullopt, 0, {}, {});
    };
    // The state is nonzero throughout, so a 0 below means the parameter was not recognised and not
    // that the engine happened to hold 0. Arp type 3 has the position 0.75.
    conductor().instrument->seq->setArpType(3);
    conductor().instrument->core->setFmDropKnobPosition(0.45f);
    conductor().instrument->core->setRezKnobPosition(0.2f);

    // Same address and identifier, another object.
    EXPECT_FLOAT_EQ(conductor().treeValue(*foreign(P::arpType, "zindlearpType")), 0.75f);
    EXPECT_FLOAT_EQ(conductor().treeValue(*foreign(P::fmDropTime, "zindlefmModTime")), 0.45f);
    // Resonance goes by identity alone: the right address and identifier are not enough, and the
    // 0.2 set above is not reported.
    EXPECT_EQ(conductor().treeValue(*foreign(P::resonance, "zindleresonanceLayer1")), 0.0f);
    // Same address, another identifier.
    EXPECT_EQ(conductor().treeValue(*foreign(P::arpType, "zindlearpOctave")), 0.0f);
    // No control at the address.
    EXPECT_EQ(conductor().treeValue(*foreign(P::highPassRez, "zindlehighPassRez")), 0.0f);
    // Here neither the address nor the identifier belongs to a control, and the provider still has
    // to answer with a number.
    EXPECT_EQ(conductor().treeValue(*platform::ParameterTree::createParameter(
                  "zindleother", "other", 500, 0, 1, platform::ParameterUnit::Generic, std::nullopt, 0, {}, {})),
              0.0f);
}

TEST_F(ConductorTreeValues, StateThatIsNotFiniteAnswersZero) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The state reaches a non-finite answer in different ways. Some rows store NaN or infinity
    // directly; 1e300 is a finite double but lies far beyond the largest float, about 3.4e38; and
    // the attack row turns into NaN only in the taper, where a negative fraction is raised to a
    // fractional power.
    expectCases({
        {P::lfo1Dest1BaseValue, [](Conductor& c) { c.instrument->lfo1Dest1BaseValue = nan; }, 0},
        {P::adsrLinkEnable, [](Conductor& c) { c.instrument->isADSRLinkEnabled = -inf; }, 0},
        {P::lfo3Amount, [](Conductor& c) { c.instrument->lfoData->lfo3Amount = 1e300; }, 0},
        {P::layer2RetroMode, [](Conductor& c) { c.instrument->layer2RetroMode = inf; }, 0},
        {P::lfo1Dest2Param, [](Conductor& c) { c.instrument->lfo1Dest2Index = nan; }, 0},
        // A plain value below the range of a curved taper has no position.
        {P::attack2, [](Conductor& c) { c.instrument->core->sampler2()->setAttackDuration(0); }, 0},
    });
    // Finite values go back in because the conductor outlives this test; otherwise the NaN and
    // infinities would stay in the engine for the tests that follow.
    conductor().instrument->lfo1Dest1BaseValue = 0.5f;
    conductor().instrument->isADSRLinkEnabled = 1;
    conductor().instrument->lfoData->lfo3Amount = 0.5;
    conductor().instrument->layer2RetroMode = 1;
    conductor().instrument->lfo1Dest2Index = 0;
}

TEST_F(ConductorTreeValues, TheProviderRunsOnTheRenderThreadWithoutAllocatingOrLocking) {
    std::vector<float> answers;
    // Room for every answer is made before the render scope opens, since a push_back that had to
    // grow the vector would allocate inside it and be counted against the provider.
    answers.reserve(P::caseCount);
    {
        // Marks this thread as rendering until the block closes. The checks come after the block,
        // so anything they allocate is not counted.
        kxtest::RenderThread rendering;
        for (const P parameter : P::allCases()) {
            const InstrumentParameter* c = conductor().control(parameter);
            // Some parameters have no control, so the pointer is tested here; they add a 0, which
            // passes the finite check below.
            answers.push_back(c != nullptr ? conductor().treeValue(*c->param()) : 0.0f);
        }
    }
    kxtest::RenderGuard::expectClean();
    for (const float answer : answers) EXPECT_TRUE(std::isfinite(answer));
}

TEST_F(ConductorTreeValues, TextsWriteThePlainValueForTheInstrumentsAddresses) {
    // Address 188 lies outside the instrument's controls, so its text is the given value with
    // three decimals, where the instrument's own parameters write the plain value with two.
    const auto other = platform::ParameterTree::createParameter("zindleother", "other", 188, 0, 1,
                                                                platform::ParameterUnit::Generic, std::nullopt, 0,
                                                                {}, {});
    const auto text = [](P parameter, std::optional<float> value) {
        return control(parameter).param()->stringFromValue(value);
    };
    // The process id keeps test processes running at the same time from sharing, and then
    // deleting, one another's locale folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kx-tree-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const locale_t comma = kxtest::commaLocale(folder);
    // Under a decimal comma, formatting that follows the locale would write "20000,00", so the
    // expected points show that the texts ignore it. uselocale changes this thread only. If no
    // such locale could be made, the same checks run under the current one.
    const locale_t previous = comma != static_cast<locale_t>(0) ? uselocale(comma) : static_cast<locale_t>(0);

    EXPECT_EQ(text(P::cutoff, 1.0f), "20000.00");
    EXPECT_EQ(text(P::cutoff, 0.0f), "50.00");
    EXPECT_EQ(text(P::delayTime, 0.3f), "0.60");
    EXPECT_EQ(text(P::layer1Semi, 0.26f), "-12.00"); // −11.52 on a stepped parameter
    EXPECT_EQ(text(P::layer1Sound, 0.0256f), "256.00");
    // With no value there is nothing to scale, so even an instrument parameter gets the
    // three-decimal zero and not "50.00", its text for position 0.
    EXPECT_EQ(text(P::cutoff, std::nullopt), "0.000");
    EXPECT_EQ(conductor().treeValueText(*other, 0.5f), "0.500");
    EXPECT_EQ(conductor().treeValueText(*other, -1234.5678f), "-1234.568");
    EXPECT_EQ(conductor().treeValueText(*other, std::nullopt), "0.000");

    if (comma != static_cast<locale_t>(0)) {
        // The previous locale has to be back in use before the comma locale is freed, because
        // freeing one that a thread still uses is undefined.
        uselocale(previous);
        freelocale(comma);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(ConductorTreeValues, CallbacksAnswerZeroAndNoTextOnceTheConductorIsGone) {
    // A conductor of its own, since the test destroys it and the shared one is still needed by the
    // rest of the suite.
    std::shared_ptr<Conductor> other = Conductor::make();
    // The tree and the parameter are held past the conductor's end, as a host might hold them, so
    // their callbacks can still be called after it.
    const std::shared_ptr<platform::ParameterTree> tree = other->parameterTree;
    const std::shared_ptr<platform::Parameter> cutoff = other->cutoffControl.param();
    // Gives the parameter a nonzero answer and a real text first, so the 0 and the empty text
    // after the reset are a change and not the starting state.
    other->instrument->core->setCutoffKnobPosition(0.4f);
    EXPECT_FLOAT_EQ(cutoff->value(), 0.4f);
    EXPECT_EQ(cutoff->stringFromValue(1.0f), "20000.00");

    // This has to drop the last owner. If the tree or its callbacks kept the conductor alive, the
    // answers below would still be 0.4 and "20000.00".
    other.reset();
    EXPECT_EQ(cutoff->value(), 0.0f);
    EXPECT_EQ(cutoff->stringFromValue(1.0f), "");
    // A living conductor answers "0.000" to a missing value, so the empty text also tells the two
    // states apart.
    EXPECT_EQ(cutoff->stringFromValue(std::nullopt), "");
    kxtest::ConductorEnvironment::pump();
}

} // namespace conductor_tree_values_test
