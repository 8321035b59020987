/*
 * Pins down how small instrument enums turn into integers and back, along with one shared input
 * record. For the enums, the tests walk a hand-written order of cases and compare it with the case
 * list, so a reordered or inserted case fails here. Numbers outside the cases must yield an empty
 * optional, including 64-bit ones whose low 32 bits would match a case. The MIDI input differs: it
 * is held through a shared pointer and cannot be copied.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/Audio/MIDISettings.hpp"

TEST(InstrumentValueTypes, WaveShapesAndFilterTypesFromRawValues) {
    const auto shapes = OSCWaveforms::allCases();
    // Stops the test on a wrong count, because the loop below indexes shapes by raw value and
    // would read past the end of a shorter list.
    ASSERT_EQ(shapes.size(), 5u);
    const OSCWaveforms::Value shapeOrder[] = {OSCWaveforms::sine, OSCWaveforms::triangle, OSCWaveforms::square,
                                              OSCWaveforms::saw, OSCWaveforms::pwm};
    for (int raw = 0; raw < 5; ++raw) {
        EXPECT_EQ(shapes[static_cast<std::size_t>(raw)], OSCWaveforms(shapeOrder[raw]));
        ASSERT_TRUE(OSCWaveforms::fromRawValue(raw).has_value());
        EXPECT_EQ(OSCWaveforms::fromRawValue(raw)->rawValue(), raw);
    }
    const auto types = FilterWaveforms::allCases();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], FilterWaveforms(FilterWaveforms::lowpass));
    EXPECT_EQ(types[1], FilterWaveforms(FilterWaveforms::highpass));
    EXPECT_EQ(types[2], FilterWaveforms(FilterWaveforms::bandpass));
    EXPECT_EQ(FilterWaveforms::fromRawValue(2)->rawValue(), 2);

    // 5 is the first value past the end. 2^32 + 1 cut down to 32 bits would be 1, triangle, so the
    // range check has to happen before any narrowing.
    for (std::int64_t raw : {std::int64_t{5}, std::int64_t{-1}, (std::int64_t{1} << 32) + 1}) {
        EXPECT_FALSE(OSCWaveforms::fromRawValue(raw).has_value()) << raw;
    }
    for (std::int64_t raw : {std::int64_t{3}, std::int64_t{-1}, (std::int64_t{1} << 32)}) {
        EXPECT_FALSE(FilterWaveforms::fromRawValue(raw).has_value()) << raw;
    }

    // Compared and hashed by case.
    std::unordered_set<OSCWaveforms> shapeSet(shapes.begin(), shapes.end());
    // saw is already in the set from the case list, so the size stays 5 only if equal cases also
    // hash equally.
    shapeSet.insert(OSCWaveforms::saw);
    EXPECT_EQ(shapeSet.size(), 5u);
    std::unordered_set<FilterWaveforms> typeSet{FilterWaveforms::highpass, FilterWaveforms::highpass};
    EXPECT_EQ(typeSet.size(), 1u);
    EXPECT_NE(OSCWaveforms(OSCWaveforms::sine), OSCWaveforms(OSCWaveforms::pwm));
}

TEST(InstrumentValueTypes, MIDIInputIsSharedByReference) {
    const auto input = std::make_shared<MIDIInput>("Keys Port 1", true);
    const std::shared_ptr<MIDIInput> listed = input; // the list and a pop-up row hold the same record
    listed->isOpen = false;
    listed->name = "Keys Port 2";
    EXPECT_FALSE(input->isOpen);
    EXPECT_EQ(input->name, "Keys Port 2");
    // A copy would split the record in two, and a change made through one holder would no longer
    // reach the other. The check happens at compile time.
    static_assert(!std::is_copy_constructible_v<MIDIInput>);
}

TEST(InstrumentValueTypes, VelocityTaperExponents) {
    const auto all = VelocityTaper::allCases();
    ASSERT_EQ(all.size(), 3u);
    const struct {
        VelocityTaper::Value value;
        int raw;
        double exponent;
    } cases[] = {{VelocityTaper::soft, 0, 0.4}, {VelocityTaper::normal, 1, 1.0}, {VelocityTaper::hard, 2, 4.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(all[static_cast<std::size_t>(c.raw)], VelocityTaper(c.value));
        EXPECT_EQ(VelocityTaper(c.value).rawValue(), c.raw);
        EXPECT_EQ(VelocityTaper(c.value).exponent(), c.exponent);
        EXPECT_EQ(VelocityTaper::exponent(c.raw), c.exponent);
    }
    // An unknown selection has no case but still gets a usable exponent. 2^40 has 32 zero low
    // bits, so narrowing it would pick soft and return 0.4 instead of 1.0.
    for (std::int64_t selection : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        EXPECT_FALSE(VelocityTaper::fromRawValue(selection).has_value()) << selection;
        EXPECT_EQ(VelocityTaper::exponent(selection), 1.0) << selection; // counts as normal
    }
}

TEST(InstrumentValueTypes, ModwheelDestinationOrderAndCoding) {
    // The position in this array is the raw value and also the JSON text: cutoff is third, so it
    // is 2 and encodes as "2". Moving a case would change what existing JSON decodes to.
    const ModwheelDestination::Value order[] = {ModwheelDestination::vibrato,  ModwheelDestination::layerMix,
                                                ModwheelDestination::cutoff,   ModwheelDestination::tremolo,
                                                ModwheelDestination::lfo1rate, ModwheelDestination::lfo1amt,
                                                ModwheelDestination::lfo2rate};
    const auto all = ModwheelDestination::allCases();
    ASSERT_EQ(all.size(), 7u);
    for (int raw = 0; raw < 7; ++raw) {
        const ModwheelDestination destination(order[raw]);
        EXPECT_EQ(all[static_cast<std::size_t>(raw)], destination);
        EXPECT_EQ(destination.toJSON(), std::to_string(raw));
        ASSERT_TRUE(ModwheelDestination::fromJSON(std::to_string(raw)).has_value());
        EXPECT_EQ(*ModwheelDestination::fromJSON(std::to_string(raw)), destination);
        EXPECT_EQ(*ModwheelDestination::fromRawValue(raw), destination);
    }
    EXPECT_FALSE(ModwheelDestination::fromRawValue(7).has_value());
    EXPECT_FALSE(ModwheelDestination::fromRawValue(-1).has_value());
    // 4294967298 is 2^32 + 2 and would narrow to cutoff; 18446744073709551615 is 2^64 - 1 and
    // would wrap to -1 as a signed number. "2 3" begins with a valid number, so the decoder must
    // also reject what follows it.
    for (const char* json : {"7", "-1", "4294967298", "18446744073709551615", "2.5", "\"cutoff\"", "[2]", "", "2 3", "null"}) {
        EXPECT_FALSE(ModwheelDestination::fromJSON(json).has_value()) << json;
    }
}
