// The instrument graph: its settings after construction, its 18 connections as the engine reports
// them, the unconnected nodes, the LFO destinations, the uid, and a note rendered through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Kestrix/Audio/Tunings.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace halvor_instrument_test {

// Builds the complete instrument on an offline engine and examines it from three sides: the values
// its nodes and atomics hold after construction, the connections the engine reports, and the sound
// that comes out. Each test constructs its own instrument once SetUp has installed the format and
// engine. The rendering tests then load a sound, make finalDCBlock the output, start the manager
// and start a note before pulling cycles. The connection tests need no rendering, since they query
// the engine's graph directly.
class InstrumentGraph : public kxtest::ManagerTest {
protected:
    // The instrument's recorder makes its file in the temporary folder.
    kxtest::ScopedFolders folders_;

    // folders_ is a member, so it exists before SetUp runs and outlives the instruments, which are
    // local to the test bodies.
    void SetUp() override {
        ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
        TWManager::setEngine(offlineEngine());
    }

    /// The destinations of the node's output bus 0, as the engine keeps them.
    static std::vector<platform::ConnectionPoint> destinations(const std::shared_ptr<platform::AudioNode>& node) {
        // The order of the returned points matters to the callers, which compare the whole vector
        // with an expected list.
        return engine()->outputConnectionPoints(node, 0);
    }
    // The bus matters where one node takes several inputs: the master limiter is expected on bus 0
    // for the delay and on bus 1 for the reverb path.
    static platform::ConnectionPoint at(const std::shared_ptr<TWInput>& input, platform::AudioNodeBus bus = 0) {
        return {input->inputNode(), bus};
    }
    // A shared_ptr<TWMixer> matches this overload exactly, which beats any pointer conversion to
    // the other one, so a mixer is identified by its avAudioNode().
    static platform::ConnectionPoint at(const std::shared_ptr<TWMixer>& mixer, platform::AudioNodeBus bus = 0) {
        return {mixer->avAudioNode(), bus};
    }

    /// Peak and finiteness of `cycles` 256-frame cycles of the engine's output.
    struct Level {
        float peak = 0;
        // Kept apart from the peak because a NaN leaves no trace there: the comparison inside
        // std::max is false for it.
        bool finite = true;
    };
    // Each call goes on from where the previous one stopped, so a call whose result is ignored
    // serves to let time pass. The manager must have been started with an output; 256 frames are
    // about 5.3 ms at 48 kHz.
    static Level render(int cycles) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        Level level;
        for (int k = 0; k < cycles; ++k) {
            EXPECT_EQ(engine()->renderOffline(256, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (std::uint32_t i = 0; i < 256; ++i) {
                    const float x = buffer->floatChannelData()[c][i];
                    // Once false, the flag stays false for the rest of the call, so one bad sample
                    // in either channel is enough.
                    level.finite = level.finite && std::isfinite(x);
                    // The argument order counts: std::max returns its first argument when the
                    // comparison fails, so a NaN sample keeps the old peak. Swapped, the NaN would
                    // replace it.
                    level.peak = std::max(level.peak, std::fabs(x));
                }
            }
        }
        return level;
    }
};


// Reads back what the constructor leaves behind without rendering anything. Exact comparison is
// used for values that are expected to come back unrounded; the settings that need a tolerance are
// in the next test.
TEST_F(InstrumentGraph, SettingsAfterConstruction) {
    const HalvorInstrument instrument;
    EXPECT_EQ(instrument.crusher->rounding(), 0);
    EXPECT_EQ(instrument.crusher->decimation(), 0);
    EXPECT_EQ(instrument.crusher->mix(), 0);
    EXPECT_EQ(instrument.crusherBooster->gain(), 2);
    EXPECT_EQ(instrument.distortionMixer->balance(), 0);
    EXPECT_EQ(instrument.autopan->depth(), 0);
    EXPECT_EQ(instrument.autopan->frequency(), 0.25);
    // Fatal, because the next lines go through this pointer; a missing waveform would otherwise
    // crash the run instead of failing the test.
    ASSERT_TRUE(instrument.autopan->waveform());
    EXPECT_EQ(instrument.autopan->waveform()->type(), TWTableType::positiveSine);
    EXPECT_EQ(instrument.autopan->waveform()->count(), 4096);
    EXPECT_EQ(instrument.flanger->dryWetMix(), 0);
    EXPECT_EQ(instrument.delay->dryWetMix(), 0);
    EXPECT_EQ(instrument.delay->feedback(), 0.5);
    EXPECT_EQ(instrument.delay->time(), 0.3);
    EXPECT_TRUE(instrument.delay->pingPong());
    EXPECT_FALSE(instrument.chorus->isStarted());
    EXPECT_EQ(instrument.phaser->notchFrequency(), 1.1);
    EXPECT_EQ(instrument.phaser->depth(), 1);
    EXPECT_EQ(instrument.reverbHiPass->cutoffFrequency(), 6900);
    EXPECT_EQ(instrument.reverbHiPass->resonance(), 0);
    EXPECT_EQ(instrument.verbLimiter->attackDuration(), 0.001);
    EXPECT_EQ(instrument.verbLimiter->decayDuration(), 0.01);
    EXPECT_EQ(instrument.verbLimiter->preGain(), 3);
    const auto& master = instrument.limiter->limiter;
    EXPECT_EQ(master->attackDuration(), 0.001);
    EXPECT_EQ(master->preGain(), -10);
    EXPECT_EQ(master->decayDuration(), 0.002);
    // The normalized amount may be negative: the starting pre-gain of -10 lies just below the
    // point that maps to 0.
    EXPECT_FLOAT_EQ(instrument.limiter->normalizedPreGain(), -1.0f / 12);
    EXPECT_EQ(instrument.masterAmplifier->gain(), 1);
    EXPECT_TRUE(instrument.ampTracker->isStarted());
    ASSERT_TRUE(instrument.audioRecorder);
    ASSERT_TRUE(instrument.audioRecorder->nodeRecorder());
    // The recorder listens to the last node of the chain, the same one the rendering tests make
    // the engine's output, so a recording includes the master limiter and attenuator.
    EXPECT_EQ(instrument.audioRecorder->nodeRecorder()->node(), instrument.finalDCBlock);

    const auto& bank = *instrument.core;
    for (const auto& sampler : {bank.sampler1(), bank.oscSampler1(), bank.oscSampler2(), bank.sampler2()}) {
        EXPECT_EQ(sampler->masterVolume(), 0.75);
    }
    // This loop covers whatever samplers() returns, so a sampler added to that list must be given
    // the same voice settings or it fails here.
    for (const auto& sampler : bank.samplers()) {
        EXPECT_TRUE(sampler->filterEnable());
        EXPECT_TRUE(sampler->isLegato());
        EXPECT_FALSE(sampler->isMonophonic());
        EXPECT_TRUE(sampler->isVintageFilterADSR());
        EXPECT_TRUE(sampler->isGlideOn());
        EXPECT_EQ(sampler->pitchAttackDuration(), 0);
        EXPECT_EQ(sampler->pitchSustainLevel(), 0);
    }
    EXPECT_TRUE(bank.oscSampler1()->isOSC());
    EXPECT_TRUE(bank.oscSampler2()->isOSC());
    // The noise oscillator shares the filter and glide settings of the samplers but differs in
    // legato, which is why it is checked outside the loop.
    EXPECT_FALSE(bank.noiseOsc()->isLegato());
    EXPECT_TRUE(bank.noiseOsc()->filterEnable());
    EXPECT_TRUE(bank.noiseOsc()->isVintageFilterADSR());
    EXPECT_TRUE(bank.noiseOsc()->isGlideOn());
    EXPECT_EQ(bank.tremolo()->frequency(), 3);
    EXPECT_EQ(bank.tremolo()->depth(), 0);

    EXPECT_EQ(instrument.lfo1Dest1Param.load(), BaseParameter::cutoff);
    EXPECT_EQ(instrument.lfo2Dest1Param.load(), BaseParameter::resonance);
    EXPECT_EQ(instrument.lfo3Dest1Param.load(), BaseParameter::resonance);
    // The atomics are loaded into plain values first, since an atomic cannot be copied into the
    // list that the loop walks.
    for (BaseParameter rest : {instrument.lfo1Dest2Param.load(), instrument.lfo2Dest2Param.load(),
                               instrument.lfo3Dest2Param.load()}) {
        EXPECT_EQ(rest, BaseParameter::empty);
    }
    // The base values do not follow the destinations: LFO 1's second destination is empty and
    // still starts at 0.5, while those of LFOs 2 and 3 start at 0.
    for (float base : {instrument.lfo1Dest1BaseValue.load(), instrument.lfo1Dest2BaseValue.load(),
                       instrument.lfo2Dest1BaseValue.load(), instrument.lfo3Dest1BaseValue.load()}) {
        EXPECT_EQ(base, 0.5f);
    }
    EXPECT_EQ(instrument.lfo2Dest2BaseValue.load(), 0.0f);
    EXPECT_EQ(instrument.lfo3Dest2BaseValue.load(), 0.0f);
    EXPECT_EQ(instrument.isADSRLinkEnabled.load(), 1);
    EXPECT_EQ(instrument.isADSRFilterLinkEnabled.load(), 0);
    EXPECT_EQ(instrument.isFilterLinkEnabled.load(), 1);
    EXPECT_EQ(instrument.vibratoSemitones.load(), 0.25);
    EXPECT_FALSE(instrument.lfoData->isLFO1Enabled.load());
    for (LFOMode mode : {instrument.lfo1Mode.load(), instrument.lfo2Mode.load(), instrument.lfo3Mode.load()}) {
        EXPECT_EQ(mode, LFOMode::Loop);
    }
    ASSERT_TRUE(instrument.tunings);
    EXPECT_EQ(instrument.tunings->redirectFriendlyName, "Qualmar");
    // The conductor is held weakly and nothing is attached yet, so code that uses it has to allow
    // for its absence.
    EXPECT_TRUE(instrument.tunings->conductor.expired());
    EXPECT_TRUE(instrument.tunings->tuningMasterSet.empty());

    // The 72 LFO destinations: spot values of the list, and no parameter twice.
    ASSERT_EQ(instrument.lfoDestinations.size(), 72u);
    const struct {
        std::size_t index;
        BaseParameter parameter;
    } spots[] = {{0, BaseParameter::empty},        {1, BaseParameter::cutoff},
                 {34, BaseParameter::highPassRez}, {53, BaseParameter::limiterAmount},
                 {71, BaseParameter::voiceVibratoRate}};
    // Checking positions as well as membership matters because an index into this list selects a
    // parameter: an entry inserted in the middle would shift all those behind it. The fatal size
    // check above keeps index 71 in range.
    for (const auto& s : spots) EXPECT_EQ(instrument.lfoDestinations[s.index], s.parameter) << s.index;
    // insert() reports false in second when the value is already present, so a repeated parameter
    // fails at its second occurrence and its raw value is printed.
    std::set<int> seen;
    for (const auto p : instrument.lfoDestinations) EXPECT_TRUE(seen.insert(p.rawValue()).second) << p.rawValue();

    // A fresh version-4 UUID, upper case.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(instrument.uid, uuid)) << instrument.uid;
    // Built while the first instrument is still alive on the same engine, which shows that the uid
    // is made per instance and that two instruments can exist together.
    const HalvorInstrument second;
    EXPECT_NE(second.uid, instrument.uid);
}

// Covers values that no later construction step changes, so a changed default in the framework
// shows up here even if the instrument's own code stays the same.
TEST_F(InstrumentGraph, NodesKeepTheArgumentsTheyWereCreatedWith) {
    // The settings that construction leaves as the nodes were made: the initializers' arguments
    // and the framework's defaults behind them (single-precision constants, hence the tolerance).
    const HalvorInstrument i;
    const struct {
        const char* what;
        // Everything is widened to double so one table can hold floats, flags and counts; flags
        // read as 0 or 1.
        double actual;
        double expected;
    } cases[] = {
        {"distortion pregain", i.distortion->pregain(), 2},
        {"distortion postgain", i.distortion->postgain(), 0.5},
        {"distortion positive shape", i.distortion->positiveShapeParameter(), 0},
        {"distortion negative shape", i.distortion->negativeShapeParameter(), 0},
        {"phaser notch minimum", i.phaser->notchMinimumFrequency(), 100},
        {"phaser notch maximum", i.phaser->notchMaximumFrequency(), 800},
        {"phaser notch width", i.phaser->notchWidth(), 1000},
        {"phaser vibrato mode", i.phaser->vibratoMode(), 1},
        {"phaser feedback", i.phaser->feedback(), 0},
        {"phaser inverted", i.phaser->inverted(), 0},
        {"phaser LFO tempo", i.phaser->lfoBPM(), 30},
        {"reverb feedback", i.reverb->feedback(), 0.6},
        {"reverb cutoff", i.reverb->cutoffFrequency(), 4000},
        {"chorus frequency", i.chorus->frequency(), 1},
        {"chorus depth", i.chorus->depth(), 0.25},
        {"chorus feedback", i.chorus->feedback(), 0},
        {"chorus mix", i.chorus->dryWetMix(), 0.25},
        {"flanger frequency", i.flanger->frequency(), 1},
        {"flanger depth", i.flanger->depth(), 0.25},
        {"flanger feedback", i.flanger->feedback(), 0},
        {"amplitude tracker threshold", i.ampTracker->threshold(), 1},
        {"autopan table phase", i.autopan->waveform()->phase(), 0},
    };
    // The tolerance is absolute up to 1 and relative above it: 0.6 may be off by 0.000001, 4000 by
    // 0.004. A float 0.6 widened to double is already off by about 0.00000002, so an exact
    // comparison would fail.
    for (const auto& c : cases) EXPECT_NEAR(c.actual, c.expected, 1e-6 * std::max(1.0, std::fabs(c.expected))) << c.what;

    // The app's own fields on the effect subclasses start at rest.
    for (bool on : {i.crusher->isOn.load(), i.distortion->isOn.load(), i.delay->isOn.load()}) EXPECT_FALSE(on);
    // The phaser is included although it is in no connection: its knob field exists and starts at
    // 0 like the others.
    for (float knob : {i.crusher->knobPosition.load(), i.autopan->knobPosition.load(), i.distortion->knobPosition.load(),
                       i.phaser->knobPosition.load(), i.chorus->knobPosition.load(), i.flanger->knobPosition.load(),
                       i.delay->knobPosition.load()}) {
        EXPECT_EQ(knob, 0.0f);
    }
}

// Walks the signal path from the tremolo to the DC block. It splits twice and joins again:
// crusherBooster feeds the distortion and, directly, the first side of distortionMixer; the delay
// feeds the master limiter directly and also the reverb branch, which returns on the limiter's
// second input.
TEST_F(InstrumentGraph, TheChainsConnectionsAsTheEngineReportsThem) {
    const HalvorInstrument i;
    const auto& master = i.limiter->limiter;
    const struct {
        const char* from;
        std::shared_ptr<platform::AudioNode> node;
        // Expected order is part of the check. Swapping the two connections made from the delay or
        // from crusherBooster fails here even if the sound stays the same.
        std::vector<platform::ConnectionPoint> to;  // in the order they were made
    } chain[] = {
        {"tremolo", i.core->tremolo()->outputNode(), {at(i.crusher)}},
        {"crusher", i.crusher->outputNode(), {at(i.crusherBooster)}},
        {"crusherBooster", i.crusherBooster->outputNode(), {at(i.distortion), at(i.distortionMixer->input1Attenuator())}},
        {"distortion", i.distortion->outputNode(), {at(i.distortionMixer->input2Attentuator())}},
        {"distortionMixer", i.distortionMixer->outputNode(), {at(i.autopan)}},
        {"autopan", i.autopan->outputNode(), {at(i.chorus)}},
        {"chorus", i.chorus->outputNode(), {at(i.flanger)}},
        {"flanger", i.flanger->outputNode(), {at(i.delay)}},
        {"delay", i.delay->outputNode(), {at(i.reverbInputBypass), at(master, 0)}},
        {"reverbInputBypass", i.reverbInputBypass->outputNode(), {at(i.reverbHiPass)}},
        {"reverbHiPass", i.reverbHiPass->outputNode(), {at(i.reverb)}},
        {"reverb", i.reverb->outputNode(), {at(i.verbLimiter)}},
        {"verbLimiter", i.verbLimiter->outputNode(), {at(i.reverbOutputAmplifier)}},
        {"reverbOutputAmplifier", i.reverbOutputAmplifier->outputNode(), {at(master, 1)}},
        {"master limiter", master->outputNode(), {at(i.masterAttenuator)}},
        {"masterAttenuator", i.masterAttenuator->outputNode(), {at(i.ampTracker)}},
        {"ampTracker", i.ampTracker->outputNode(), {at(i.finalDCBlock)}},
        {"finalDCBlock", i.finalDCBlock->outputNode(), {}},
    };
    // Whole lists are compared, so an extra destination fails as well as a missing one. The DC
    // block's list is empty because this test does not set an output.
    for (const auto& link : chain) EXPECT_EQ(destinations(link.node), link.to) << link.from;
    // The master limiter takes the dry path on its first input and the reverb path on its second.
    EXPECT_EQ(engine()->inputConnectionPoint(master->inputNode(), 0)->node, i.delay->outputNode());
    // Asks from the receiving end, which confirms that each path occupies its own input instead of
    // one having replaced the other.
    EXPECT_EQ(engine()->inputConnectionPoint(master->inputNode(), 1)->node, i.reverbOutputAmplifier->outputNode());

    // Built, but in no connection.
    const struct {
        // A node can have several entries: a dry/wet mixer takes its signals through two
        // attenuators, and both must be free.
        const char* name;
        std::shared_ptr<platform::AudioNode> output;
        std::vector<std::shared_ptr<platform::AudioNode>> inputs;
    } loose[] = {
        {"phaser", i.phaser->outputNode(), {i.phaser->inputNode()}},
        {"phaserMixer", i.phaserMixer->outputNode(),
         {i.phaserMixer->input1Attenuator()->avAudioNode(), i.phaserMixer->input2Attentuator()->avAudioNode()}},
        {"reverbMixer", i.reverbMixer->outputNode(), {i.reverbMixer->avAudioNode()}},
        {"masterAmplifier", i.masterAmplifier->outputNode(), {i.masterAmplifier->inputNode()}},
    };
    // Both directions are checked, since a node with no destination could still be fed by
    // something, and the reverse.
    for (const auto& node : loose) {
        EXPECT_TRUE(destinations(node.output).empty()) << node.name;
        for (const auto& input : node.inputs) EXPECT_FALSE(engine()->inputConnectionPoint(input, 0)) << node.name;
    }
}

// Follows one note through loud, silent and hostile phases in a single run. The phases depend on
// their order, as the engine's state carries on from one to the next.
TEST_F(InstrumentGraph, ANoteOfTheSoundSetReachesTheOutput) {
    const HalvorInstrument instrument;
    SFZDefinition piano;
    piano.url = kxtest::testDataDir() / "sfz" / "Piano 1 (sound set).sfz";
    instrument.core->loadLayer1Sound(piano);
    // The engine's output is attached to the end of the chain, so what is measured has passed the
    // master limiter and the attenuator that is turned down later.
    TWManager::setOutput(instrument.finalDCBlock);
    TWManager::start();
    instrument.core->startLayer1Note(60, 100, 0, 0);
    // 80 cycles are 20480 frames, about 0.43 s, which leaves the note time to rise above the
    // threshold.
    const auto sounding = render(80);
    EXPECT_TRUE(sounding.finite);
    EXPECT_GT(sounding.peak, 1e-3f);

    // The master attenuator silences it; the DC block's memory decays within the first cycles.
    instrument.masterAttenuator->setVolume(0);
    // The result is dropped on purpose: these 40 cycles, about 0.21 s, let the remainder in the DC
    // block fade before the next call measures.
    render(40);
    const auto silenced = render(20);
    EXPECT_TRUE(silenced.finite);
    // A small bound instead of zero, because a decaying filter approaches zero without having to
    // reach it. No note-off has been sent, so the silence comes from the attenuator.
    EXPECT_LT(silenced.peak, 1e-6f);

    // Hostile settings of the chain's nodes keep the output finite.
    instrument.masterAttenuator->setVolume(1);
    // The instrument is not rebuilt between values. A NaN that got into the delay line or a
    // filter's memory on the first round could therefore also spoil the later ones.
    for (double hostile : {std::nan(""), 1e30, -1e30}) {
        // The instrument is const, but that covers its pointers and not the nodes they point to,
        // so the setters may still be called.
        instrument.crusher->setDecimation(hostile);
        instrument.crusherBooster->setGain(hostile);
        instrument.distortionMixer->setBalance(hostile);
        instrument.delay->setTime(hostile);
        instrument.delay->setFeedback(hostile);
        instrument.limiter->limiter->setPreGain(hostile);
        // The settings are applied together and then rendered for 8 cycles, 2048 frames. A failure
        // names the value but not which setter let it through.
        EXPECT_TRUE(render(8).finite) << hostile;
    }
    TWManager::stop();
}

TEST_F(InstrumentGraph, TheLooseNodesSettingsAreNotHeard) {
    // The same note through two fresh instruments, the second with its unconnected nodes set far
    // from their defaults: the outputs are the same to the bit.
    const auto play = [this](bool changeLooseNodes) {
        // Replaces the engine from SetUp, so both runs begin with an empty graph and neither
        // inherits the other's nodes or state.
        TWManager::setEngine(offlineEngine());
        const HalvorInstrument instrument;
        SFZDefinition piano;
        piano.url = kxtest::testDataDir() / "sfz" / "Piano 1 (sound set).sfz";
        instrument.core->loadLayer1Sound(piano);
        // Changed before the start, so the settings hold from the first rendered frame. Zero
        // volume on reverbMixer or zero gain on masterAmplifier would mute a path they were part
        // of, which makes an accidental connection easy to notice.
        if (changeLooseNodes) {
            instrument.phaser->setDepth(0.2);
            instrument.phaser->setFeedback(0.9);
            instrument.phaserMixer->setBalance(1);
            instrument.reverbMixer->setVolume(0);
            instrument.masterAmplifier->setGain(0);
        }
        TWManager::setOutput(instrument.finalDCBlock);
        TWManager::start();
        instrument.core->startLayer1Note(60, 100, 0, 0);
        // The fixture's render() keeps just a peak and a flag; here the samples themselves are
        // needed for the comparison.
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        std::vector<float> out;
        for (int k = 0; k < 40; ++k) {
            EXPECT_EQ(engine()->renderOffline(256, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t c = 0; c < 2; ++c) {
                // Stored in blocks, 256 frames of the left channel and then 256 of the right, in
                // the same layout for both runs. 40 cycles give 20480 values.
                out.insert(out.end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + 256);
            }
        }
        // The engine is stopped while the instrument still exists; it goes out of scope when the
        // lambda returns.
        TWManager::stop();
        return out;
    };
    const auto plain = play(false);
    const auto changed = play(true);
    // Equality would mean nothing if both runs were silent, so the plain run has to contain an
    // audible note first.
    EXPECT_GT(*std::max_element(plain.begin(), plain.end()), 1e-3f);
    // Bit equality works because the same input renders the same way twice. A node on this path
    // that used unseeded randomness or the clock would break it without any loose node being
    // involved.
    EXPECT_EQ(changed, plain);
}

} // namespace halvor_instrument_test
