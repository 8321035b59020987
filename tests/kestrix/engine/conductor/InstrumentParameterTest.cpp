// The instrument parameter: its platform parameter's identifier, range, unit, flags and value, and
// the learned MIDI controllers.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"

namespace instrument_parameter_test {

TEST(InstrumentParameterRecord, PlatformParameterProperties) {
    struct Row {
        BaseParameter parameter;
        float value;
        // Spelled out in full because it does not always follow the enumerator: cutoff gives
        // zindlecutoffLayer1 and filter303Enable gives zindlefilterRezBoostEnable.
        const char* identifier;
        std::uint64_t address;
        float maximum;
        platform::ParameterUnit unit;
    };
    const Row rows[] = {
        {BaseParameter::mainVolume, 0.5f, "zindlevolumeControl", 0, 1, platform::ParameterUnit::Generic},
        {BaseParameter::layer1Sound, 1, "zindlelayer1Sound", 5, 10000, platform::ParameterUnit::Indexed},
        {BaseParameter::layer2Sound, 12, "zindlelayer2Sound", 6, 10000, platform::ParameterUnit::Indexed},
        {BaseParameter::pad1Destination, 4, "zindlepad1Destination", 185, 10000, platform::ParameterUnit::Indexed},
        {BaseParameter::pad2Destination, 2, "zindlepad2Destination", 186, 10000, platform::ParameterUnit::Indexed},
        // Positions in the 72-entry LFO destination list.
        {BaseParameter::lfo2Dest1Param, 2, "zindlelfo2Dest1Param", 168, 71, platform::ParameterUnit::Indexed},
        {BaseParameter::lfo3Dest2Param, 0, "zindlelfo3Dest2Param", 174, 71, platform::ParameterUnit::Indexed},
        {BaseParameter::filter303Enable, 0, "zindlefilterRezBoostEnable", 114, 1, platform::ParameterUnit::Generic},
        {BaseParameter::cutoff, 1, "zindlecutoffLayer1", 7, 1, platform::ParameterUnit::Generic},
        {BaseParameter::noiseVolume, 0, "zindlenoiseVolume", 184, 1, platform::ParameterUnit::Generic},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        const InstrumentParameter control(row.parameter, row.value);
        const platform::Parameter& param = *control.param();
        EXPECT_EQ(control.identifier(), row.identifier);
        EXPECT_EQ(param.identifier(), row.identifier);
        EXPECT_EQ(param.displayName(), row.parameter.displayName());
        EXPECT_EQ(param.address(), row.address);
        EXPECT_EQ(param.minValue(), 0.0f);
        EXPECT_EQ(param.maxValue(), row.maximum);
        EXPECT_EQ(param.unit(), row.unit);
        // The whole flag word is compared, so an extra flag fails just as a missing one does.
        EXPECT_EQ(param.flags(), 0xC2000000U); // readable, writable, rampable
        EXPECT_FALSE(param.unitName().has_value());
        EXPECT_TRUE(param.valueStrings().empty());
        EXPECT_TRUE(param.dependentParameters().empty());
        EXPECT_EQ(param.value(), row.value);
        EXPECT_EQ(control.baseParameter(), row.parameter);
        EXPECT_TRUE(control.instrumentID().empty());
        EXPECT_FALSE(control.defaultOverride().has_value());
        EXPECT_TRUE(control.midiControllers().empty());
    }
}

TEST(InstrumentParameterRecord, ValuesAreNotClampedAndDefaultsComeFromTheParameter) {
    // The range is only declared, not enforced, on construction: cutoff has maximum 1 and keeps
    // 1.5, layer2Sound has maximum 10000 and keeps 20000. Code that reads value() cannot count on
    // it lying between minValue() and maxValue().
    EXPECT_EQ(InstrumentParameter(BaseParameter::cutoff, 1.5f).param()->value(), 1.5f);
    EXPECT_EQ(InstrumentParameter(BaseParameter::layer2Sound, 20000).param()->value(), 20000.0f);
    const BaseParameter seqGate = BaseParameter::seqGate;
    // Without a second argument the constructor takes the value from the BaseParameter's own
    // defaultValue().
    EXPECT_EQ(InstrumentParameter(seqGate).param()->value(), seqGate.defaultValue());

    // Equal identifiers for the same parameter: presets and maps keep the identifier, not the object.
    const InstrumentParameter a(BaseParameter::delayMix, 0.1f);
    const InstrumentParameter b(BaseParameter::delayMix, 0.9f);
    EXPECT_EQ(a.identifier(), b.identifier());
    // Two controls for one parameter never share the platform object, so a value set through one
    // does not show in the other.
    EXPECT_NE(a.param(), b.param());
}

TEST(InstrumentParameterRecord, MakeParameterReplacesThePlatformParameter) {
    InstrumentParameter control(BaseParameter::verbMix, 0.4f);
    // Fetched before the replacement to show that makeParameter() builds a new object and leaves
    // the earlier one at 0.4. Code that keeps the result of param() goes on reading the old value
    // and has to fetch it again.
    const auto old = control.param();
    control.makeParameter(0.7f);
    EXPECT_NE(control.param(), old);
    EXPECT_EQ(control.param()->value(), 0.7f);
    EXPECT_EQ(control.param()->identifier(), "zindleverbMix");
    EXPECT_EQ(old->value(), 0.4f);
}

TEST(InstrumentParameterRecord, LearnedControllersKeepOrderAndAnswerLookUps) {
    InstrumentParameter control(BaseParameter::cutoff, 1);
    control.addMidiController(74);
    control.addMidiController(0);
    // 0 and 255 are the ends of the 8-bit range, and 63 and 64 lie on either side of a multiple of
    // 64. The mixed order also shows that the list is kept as learned, not sorted.
    control.addMidiController(255);
    control.addMidiController(63);
    control.addMidiController(64);
    EXPECT_EQ(control.midiControllers(), (std::vector<std::uint8_t>{74, 0, 255, 63, 64}));
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end. Going through all 256 numbers also catches a look-up that answers true for a
    // controller nobody learned.
    for (int cc = 0; cc < 256; ++cc) {
        const bool learned = cc == 74 || cc == 0 || cc == 255 || cc == 63 || cc == 64;
        EXPECT_EQ(control.hasMidiController(static_cast<std::uint8_t>(cc)), learned) << cc;
    }

    // The list and the look-up have to change together: the old five must vanish from both, and 7
    // and 128 must appear in both.
    control.setMidiControllers({7, 128});
    EXPECT_EQ(control.midiControllers(), (std::vector<std::uint8_t>{7, 128}));
    EXPECT_TRUE(control.hasMidiController(7));
    EXPECT_TRUE(control.hasMidiController(128));
    EXPECT_FALSE(control.hasMidiController(74)); // replaced, not added
    EXPECT_FALSE(control.hasMidiController(255));

    // Removal is checked through the look-up as well, since an empty list alone would not show
    // that 7 and 128 are no longer answered.
    control.removeAllMidiControllers();
    EXPECT_TRUE(control.midiControllers().empty());
    EXPECT_FALSE(control.hasMidiController(7));
    EXPECT_FALSE(control.hasMidiController(128));
}

} // namespace instrument_parameter_test
