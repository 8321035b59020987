#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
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
            EXPECT_NE(dynamic_cast<TWStereoDelayAudioUnit*>(unit->auAudioUnit().get()), nullptr);
        }
    }
}

TEST_F(InternalEffect, PlatformWrappersYieldTheirUnitAloneWithTheTablesValues) {
    struct Case {
        const char* name;
        const char* subtype;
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
    const auto attached = engine()->attachedNodes().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unit = TWAudioUnitManager::createInternalEffect(c.name);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->auAudioUnit()->componentDescription().componentSubType, platform::fourCC(c.subtype));
        for (const auto& [id, expected] : c.values) {
            float value = NAN;
            ASSERT_EQ(platform::AudioUnitParameters::get(*unit->auAudioUnit(), id, 0, 0, value), 0);
            EXPECT_FLOAT_EQ(value, expected) << "parameter " << id;
        }
        // No mixer network is made or left on the engine.
        EXPECT_EQ(engine()->attachedNodes().size(), attached);
        EXPECT_EQ(unit->engine(), nullptr);
    }
}

TEST_F(InternalEffect, TheListHoldsFiftyThreeNamesAndEachMakesAWorkingUnit) {
    const auto names = TWAudioUnitManager::internalAudioUnits();
    EXPECT_EQ(names.size(), 53u);
    EXPECT_NE(std::find(names.begin(), names.end(), "TWPeakLimiter"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "TWCompressor"), names.end());

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        restore();
        TWManager::setEngine(offlineEngine());
        const auto attachedBefore = engine()->attachedNodes().size();
        auto unit = TWAudioUnitManager::createInternalEffect(name);
        ASSERT_NE(unit, nullptr);
        // Nothing the caller does not hold stays on the engine.
        EXPECT_EQ(engine()->attachedNodes().size(), attachedBefore);

        // A sine through the unit renders finite samples, and not silence throughout.
        auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
        auto effect = TWNode::make(unit, true);
        TWManager::connect(source->avAudioUnitOrNode(), unit, 0, 0, TWSettings::audioFormat());
        TWManager::setOutput(effect);
        TWManager::start();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 4096);
        double energy = 0;
        bool finite = true;
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(engine()->renderOffline(4096, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c)
                for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
                    const float s = buffer->floatChannelData()[c][i];
                    finite = finite && std::isfinite(s);
                    energy += double(s) * s;
                }
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0);
        TWManager::stop();
    }
}

} // namespace
