/*
 * Effects are made by name through TWAudioUnitManager::createInternalEffect, and the units that
 * come back are checked for type, starting values, sound and what they leave on the engine. The
 * first two tests take names from their own small tables; the last two walk the list from
 * internalAudioUnits, once rendering a sine through each unit and once comparing its parameters
 * with tables of expected values. The rendering test gives each name a fresh offline engine, so
 * its node counts and its sound belong to that name alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"

namespace {

class InternalEffect : public kxtest::ManagerTest {};

TEST_F(InternalEffect, NamesAreReadExactlyWithLocalTWAsTW) {
    struct Case {
        const char* name;
        bool yields;
    };
    // One leading "Local TW" counts as "TW", so "Local TWStereoDelay" is looked up as
    // "TWStereoDelay". With the prefix doubled, shortening one or both leaves "TWLocal
    // TWStereoDelay" or "TWTWStereoDelay", and neither names an effect. Case and leading spaces
    // matter, and a name that is not found gives null.
    const Case cases[] = {
        {"TWStereoDelay", true},
        {"Local TWStereoDelay", true},
        {"twstereodelay", false},
        {" TWStereoDelay", false},
        {"Local TWLocal TWStereoDelay", false},
        {"TWNoSuchEffect", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unit = TWAudioUnitManager::createInternalEffect(c.name);
        ASSERT_EQ(unit != nullptr, c.yields);
        if (unit) {
            // A non-null result alone would also pass for some other effect, so the concrete unit
            // type is checked as well.
            EXPECT_NE(dynamic_cast<TWStereoDelayAudioUnit*>(unit->auAudioUnit().get()), nullptr);
        }
    }
}

TEST_F(InternalEffect, PlatformWrappersYieldTheirUnitAloneWithTheTablesValues) {
    struct Case {
        const char* name;
        const char* subtype;
        // Pairs of parameter id and expected value. The ids need not be consecutive: the
        // compressor's go from 1 to 4.
        std::vector<std::pair<std::uint32_t, float>> values;
    };
    const Case cases[] = {
        {"TWLowShelfFilter", "lshf", {{0, 80}, {1, 0}}},
        {"TWLowPassFilter", "lpas", {{0, 6900}, {1, 0}}},
        {"TWHighShelfFilter", "hshf", {{0, 10000}, {1, 0}}},
        {"TWHighPassFilter", "hpas", {{0, 6900}, {1, 0}}},
        {"TWCompressor", "dcmp", {{0, -20}, {1, 5}, {4, 0.001f}, {5, 0.05f}, {6, 0}}},
        {"TWPeakLimiter", "lmtr", {{0, 0.012f}, {1, 0.024f}, {2, 0}}},
    };
    // Counted once before the loop, so a node left behind by one case also fails the cases after
    // it.
    const auto attached = engine()->attachedNodes().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unit = TWAudioUnitManager::createInternalEffect(c.name);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->auAudioUnit()->componentDescription().componentSubType, platform::fourCC(c.subtype));
        for (const auto& [id, expected] : c.values) {
            // NaN equals nothing, so a get that reports success without writing the value still
            // fails the comparison below.
            float value = NAN;
            ASSERT_EQ(platform::AudioUnitParameters::get(*unit->auAudioUnit(), id, 0, 0, value), 0);
            EXPECT_FLOAT_EQ(value, expected) << "parameter " << id;
        }
        // No mixer network is made or left on the engine.
        EXPECT_EQ(engine()->attachedNodes().size(), attached);
        // The returned unit is not attached either; the node count above would not tell a unit
        // attached in exchange for another node from one left alone.
        EXPECT_EQ(unit->engine(), nullptr);
    }
}

TEST_F(InternalEffect, TheListHoldsFiftyThreeNamesAndEachMakesAWorkingUnit) {
    const auto names = TWAudioUnitManager::internalAudioUnits();
    EXPECT_EQ(names.size(), 53u);
    EXPECT_NE(std::find(names.begin(), names.end(), "TWPeakLimiter"), names.end());
    // TWCompressor can be made by name, as the test above shows, yet it is not listed. The list is
    // therefore not the full set of names createInternalEffect accepts.
    EXPECT_EQ(std::find(names.begin(), names.end(), "TWCompressor"), names.end());

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The manager's state is shared between names. Restoring it and setting a new engine keeps
        // the previous name's output and connections out of this one's render.
        restore();
        TWManager::setEngine(offlineEngine());
        // Taken after the engine is replaced, since a count from the previous engine would mean
        // nothing here.
        const auto attachedBefore = engine()->attachedNodes().size();
        auto unit = TWAudioUnitManager::createInternalEffect(name);
        ASSERT_NE(unit, nullptr);
        // Nothing the caller does not hold stays on the engine.
        EXPECT_EQ(engine()->attachedNodes().size(), attachedBefore);

        // A sine through the unit renders finite samples, and not silence throughout.
        auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
        auto effect = TWNode::make(unit, true);
        // The source feeds the unit directly, from bus 0 to bus 0, and the node wrapping the same
        // unit becomes the output. The whole chain is in place before start.
        TWManager::connect(source->avAudioUnitOrNode(), unit, 0, 0, TWSettings::audioFormat());
        TWManager::setOutput(effect);
        TWManager::start();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 4096);
        // Energy is summed over all channels and all four blocks, 16384 frames in total, so a unit
        // that is silent at first still passes if sound comes later.
        double energy = 0;
        bool finite = true;
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(engine()->renderOffline(4096, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c)
                for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
                    const float s = buffer->floatChannelData()[c][i];
                    // Once false, this stays false. The separate flag is needed because an
                    // infinite sample would make the energy infinite, which still counts as
                    // greater than zero.
                    finite = finite && std::isfinite(s);
                    energy += double(s) * s;
                }
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0);
        TWManager::stop();
    }
}

// Every listed name's unit holds the arguments its node is made with: tree parameters by
// identifier, the platform distortion unit's by id in its
// own scale (percent for mixes), the delay, time-pitch and varispeed units through their
// properties. Units without parameters have an empty row.
TEST_F(InternalEffect, EveryListedNameMakesItsUnitWithTheTablesArguments) {
    using Values = std::vector<std::pair<std::string, float>>;
    // Keyed by effect name, with each parameter looked up by its identifier, so the order within a
    // row does not matter. An empty row still requires that the unit can be made, but checks no
    // parameter. The 42 rows here, the 3 distortion rows, the 3 units checked through properties
    // and the 5 wrappers add up to the 53 listed names.
    const std::map<std::string, Values> tree{
        {"TWAmplitudeEnvelope", {{"attackDuration", 0.1f}, {"decayDuration", 0.1f}, {"sustainLevel", 1}, {"releaseDuration", 0.1f}}},
        {"TWAutoWah", {{"wah", 0}, {"mix", 1}, {"amplitude", 0.1f}}},
        {"TWBandPassButterworthFilter", {{"centerFrequency", 2000}, {"bandwidth", 100}}},
        {"TWBandRejectButterworthFilter", {{"centerFrequency", 3000}, {"bandwidth", 2000}}},
        {"TWBitCrusher", {{"bitDepth", 8}, {"sampleRate", 10000}}},
        {"TWBooster", {{"leftGain", 1}, {"rightGain", 1}}},
        {"TWChorus", {{"frequency", 1}, {"depth", 0.25f}, {"feedback", 0}, {"dryWetMix", 0.25f}, {"chorusMode", 0}}},
        {"TWChowningReverb", {}},
        {"TWClipper", {{"limit", 1}}},
        {"TWCombFilterReverb", {{"reverbDuration", 1}}},
        {"TWCostelloReverb", {{"feedback", 0.6f}, {"cutoffFrequency", 4000}}},
        {"TWDCBlock", {}},
        {"TWDynamicRangeCompressor", {{"ratio", 1}, {"threshold", 0}, {"attackDuration", 0.1f}, {"releaseDuration", 0.1f}}},
        // The durations' 0.1 is held within 20 … 500 by the unit's setters, which the node sets them through.
        {"TWTempestorCompressor",
         {{"ratio", 1}, {"threshold", 0}, {"attackDuration", 20}, {"releaseDuration", 20}, {"rage", 0.1f}}},
        {"TWEqualizerFilter", {{"centerFrequency", 1000}, {"bandwidth", 100}, {"gain", 10}}},
        {"TWFader", {{"leftGain", 1}, {"rightGain", 1}, {"taper", 1}, {"skew", 0}, {"offset", 0}}},
        {"TWFlanger", {{"frequency", 1}, {"depth", 0.25f}, {"feedback", 0}, {"dryWetMix", 0.5f}}},
        {"TWFlatFrequencyResponseReverb", {{"reverbDuration", 0.5f}}},
        {"TWFormantFilter", {{"centerFrequency", 1000}, {"attackDuration", 0.007f}, {"decayDuration", 0.04f}}},
        {"TWHighPassButterworthFilter", {{"cutoffFrequency", 500}}},
        {"TWHighShelfParametricEqualizerFilter", {{"centerFrequency", 1000}, {"gain", 1}, {"q", 0.707f}}},
        {"TWKolvexGuitarProcessor",
         {{"preGain", 5}, {"postGain", 0.7f}, {"lowGain", 0}, {"midGain", 0}, {"highGain", 0}, {"distortion", 1}}},
        {"TWKorgLowPassFilter", {{"cutoffFrequency", 1000}, {"resonance", 1}, {"saturation", 0}}},
        {"TWLowPassButterworthFilter", {{"cutoffFrequency", 1000}}},
        {"TWLowShelfParametricEqualizerFilter", {{"cornerFrequency", 1000}, {"gain", 1}, {"q", 0.707f}}},
        {"TWModalResonanceFilter", {{"frequency", 500}, {"qualityFactor", 50}}},
        {"TWMoogLadder", {{"cutoffFrequency", 1000}, {"resonance", 0.5f}}},
        {"TWPanner", {{"pan", 0}}},
        {"TWPeakingParametricEqualizerFilter", {{"centerFrequency", 1000}, {"gain", 1}, {"q", 0.707f}}},
        {"TWPhaser",
         {{"notchMinimumFrequency", 100}, {"notchMaximumFrequency", 800}, {"notchWidth", 1000}, {"notchFrequency", 1.5f},
          {"vibratoMode", 1}, {"depth", 1}, {"feedback", 0}, {"inverted", 0}, {"lfoBPM", 30}}},
        {"TWPitchShifter", {{"shift", 0}, {"windowSize", 1024}, {"crossfade", 512}}},
        {"TWResonantFilter", {{"frequency", 4000}, {"bandwidth", 1000}}},
        {"TWRolandTB303Filter", {{"cutoffFrequency", 500}, {"resonance", 0.5f}, {"distortion", 2}, {"resonanceAsymmetry", 0.5f}}},
        {"TWStereoDelay", {{"time", 0}, {"feedback", 0}, {"dryWetMix", 0.5f}, {"pingPong", 0}}},
        {"TWStringResonator", {{"fundamentalFrequency", 100}, {"feedback", 0.95f}}},
        {"TWTanhDistortion",
         {{"pregain", 2}, {"postgain", 0.5f}, {"positiveShapeParameter", 0}, {"negativeShapeParameter", 0}}},
        {"TWThreePoleLowpassFilter", {{"distortion", 0.5f}, {"cutoffFrequency", 1500}, {"resonance", 0.5f}}},
        {"TWToneComplementFilter", {{"halfPowerPoint", 1000}}},
        {"TWToneFilter", {{"halfPowerPoint", 1000}}},
        {"TWTremolo", {{"frequency", 10}, {"depth", 1}}},
        {"TWVariableDelay", {{"time", 0}, {"feedback", 0}}},
        {"TWZitaReverb",
         {{"predelay", 60}, {"crossoverFrequency", 200}, {"lowReleaseTime", 3}, {"midReleaseTime", 2},
          {"dampingFrequency", 6000}, {"equalizerFrequency1", 315}, {"equalizerLevel1", 0},
          {"equalizerFrequency2", 1500}, {"equalizerLevel2", 0}, {"dryWetMix", 1}}},
    };
    // The distortion unit's ids; mixes and fractions in percent.
    const std::map<std::string, std::vector<std::pair<std::uint32_t, float>>> distortion{
        {"TWDecimator", {{3, 50}, {4, 0}, {15, 100}}},
        {"TWRingModulator", {{10, 100}, {11, 100}, {12, 50}, {15, 100}}},
        {"TWDistortion", {{0, 0.1f}, {1, 1}, {2, 50}, {3, 50}, {4, 0}, {5, 50}, {6, 50}, {7, 50}, {8, 50}, {9, 50},
                          {10, 100}, {11, 100}, {12, 50}, {13, 0}, {14, -6}, {15, 50}}},
    };
    // Checked by the platform-wrapper test above.
    const std::vector<std::string> wrappers{"TWLowShelfFilter", "TWLowPassFilter", "TWHighShelfFilter",
                                            "TWHighPassFilter", "TWPeakLimiter"};

    const auto names = TWAudioUnitManager::internalAudioUnits();
    // Each pass through the loop adds one, whichever branch it takes, so the final count follows
    // the length of the list. A name without a row is caught by the last branch's expectation, not
    // by this count.
    std::size_t covered = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto unit = TWAudioUnitManager::createInternalEffect(name);
        ASSERT_NE(unit, nullptr);
        // The tables are searched by name first, and only names found in neither are told apart by
        // the type of their unit. A new effect with tree parameters therefore needs a row in the
        // tree table, or it ends in the last branch and fails there.
        if (const auto row = tree.find(name); row != tree.end()) {
            ++covered;
            const auto parameters = unit->auAudioUnit()->parameterTree();
            for (const auto& [identifier, value] : row->second) {
                // Asserted inside the loop, so a unit with an empty row may have no parameter tree
                // at all.
                ASSERT_TRUE(parameters);
                const auto all = parameters->allParameters();
                const auto p = std::find_if(all.begin(), all.end(), [&](const auto& q) { return q->identifier() == identifier; });
                // This has to stop the test, because the next line dereferences the iterator.
                ASSERT_NE(p, all.end()) << identifier;
                EXPECT_FLOAT_EQ((*p)->value(), value) << identifier;
            }
        } else if (const auto ids = distortion.find(name); ids != distortion.end()) {
            ++covered;
            for (const auto& [id, expected] : ids->second) {
                // Starts as NaN so that a value which is never written cannot match.
                float value = NAN;
                ASSERT_EQ(platform::AudioUnitParameters::get(*unit->auAudioUnit(), id, 0, 0, value), 0);
                EXPECT_FLOAT_EQ(value, expected) << "parameter " << id;
            }
        } else if (const auto delay = std::dynamic_pointer_cast<platform::AudioUnitDelay>(unit)) {
            ++covered;
            // This branch is chosen by type, so the name is checked too: another listed name that
            // wrongly produced a delay unit would otherwise be taken for TWDelay.
            EXPECT_EQ(name, "TWDelay");
            EXPECT_FLOAT_EQ(delay->delayTime(), 1);
            EXPECT_FLOAT_EQ(delay->feedback(), 50);
            EXPECT_FLOAT_EQ(delay->lowPassCutoff(), 15000);
            EXPECT_FLOAT_EQ(delay->wetDryMix(), 50);
        } else if (const auto timePitch = std::dynamic_pointer_cast<platform::AudioUnitTimePitch>(unit)) {
            ++covered;
            EXPECT_EQ(name, "TWTimePitch");
            EXPECT_FLOAT_EQ(timePitch->rate(), 1);
            EXPECT_FLOAT_EQ(timePitch->pitch(), 0);
            EXPECT_FLOAT_EQ(timePitch->overlap(), 8);
        } else if (const auto varispeed = std::dynamic_pointer_cast<platform::AudioUnitVarispeed>(unit)) {
            ++covered;
            EXPECT_EQ(name, "TWVariSpeed");
            EXPECT_FLOAT_EQ(varispeed->rate(), 1);
        } else {
            // What remains must be a wrapper whose values the earlier test compares. Any other
            // name fails here, and the message points to the missing row.
            EXPECT_NE(std::find(wrappers.begin(), wrappers.end(), name), wrappers.end()) << "no row for it";
            ++covered;
        }
    }
    EXPECT_EQ(covered, 53u);
}

} // namespace
