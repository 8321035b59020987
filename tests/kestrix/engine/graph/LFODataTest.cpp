// The LFO settings record, the LFO modes and the musical note lengths.

#include <gtest/gtest.h>

#include <string>

#include "Kestrix/Audio/LFOData.hpp"

TEST(LFORecords, NewRecordModesAndRates) {
    const LFOData data;
    EXPECT_FALSE(data.isLFO1Enabled || data.isLFO2Enabled || data.isLFO3Enabled);
    for (double amount : {data.lfo1Amount.load(), data.lfo2Amount.load(), data.lfo3Amount.load()}) {
        EXPECT_EQ(amount, 0.5);
    }
    for (float value : {data.lfo1Rate.load(), data.lfo2Rate.load(), data.lfo3Rate.load(),
                        data.lfo1RateKnobPosition.load(), data.lfo2RateKnobPosition.load(),
                        data.lfo3RateKnobPosition.load()}) {
        EXPECT_EQ(value, 0.0f);
    }
    for (int waveform : {data.lfo1Waveform.load(), data.lfo2Waveform.load(), data.lfo3Waveform.load()}) {
        EXPECT_EQ(waveform, 0);
    }

    // The position in this list is the raw value, so raw 2 must give Oneshot, both from
    // fromRawValue and as the entry at index 2 of allCases.
    const LFOMode::Value modes[] = {LFOMode::Loop, LFOMode::Retrigger, LFOMode::Oneshot, LFOMode::ArpShot};
    for (int raw = 0; raw < 4; ++raw) {
        ASSERT_TRUE(LFOMode::fromRawValue(raw)) << raw;
        EXPECT_EQ(LFOMode::fromRawValue(raw)->value(), modes[raw]);
        EXPECT_EQ(LFOMode::allCases()[static_cast<std::size_t>(raw)], modes[raw]);
    }
    // 4 is the first value past the last mode. The low 32 bits of 1 << 40 are zero, so a
    // conversion that narrowed it to int would take it for 0 and return Loop.
    for (long long raw : {4LL, 7LL, -1LL, 1LL << 40}) EXPECT_FALSE(LFOMode::fromRawValue(raw)) << raw;

    // Indexed by raw value, longest length first. A half-note triplet lasts a third of a whole
    // note and so stands before the quarter note: raw 6 is "1/2 triplet", raw 7 is "1/4 note".
    const char* texts[] = {"8 bars",      "4 bars",   "3 bars",      "2 bars",    "1 bar",
                           "1/2 note",    "1/2 triplet", "1/4 note", "1/4 triplet", "1/8 note",
                           "1/8 triplet", "1/16 note", "1/16 triplet", "1/32 note", "1/64 note"};
    for (int raw = 0; raw < 15; ++raw) {
        const auto rate = Rate::fromRawValue(raw);
        // An empty result has to end the test here, since the next lines dereference it.
        ASSERT_TRUE(rate) << raw;
        EXPECT_EQ(rate->rawValue(), raw);
        EXPECT_EQ(std::string(rate->description()), texts[raw]);
    }
    EXPECT_EQ(Rate::fromRawValue(14)->value(), Rate::sixtyFourth);
    for (long long raw : {15LL, -1LL, 1LL << 40}) EXPECT_FALSE(Rate::fromRawValue(raw)) << raw;
}
