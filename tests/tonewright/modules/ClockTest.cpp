// Clock modules: trigger positions by frequency, by period and by tempo, and restarting.

#include <gtest/gtest.h>

#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_trigger.h"

using kxtest::kModuleRate;
using kxtest::nonzeroFrames;
using kxtest::SpContext;

// Three clocks are set to the same pace of two triggers a second: metro and clock by their init
// values, dmetro by its period. All must fire on the same frames, the very first included.
TEST(ClockModules, TriggerPositions) {
    SpContext sp;
    auto metro = KX_OWNED(metro);
    sp_metro_init(sp, metro);
    auto dmetro = KX_OWNED(dmetro);
    sp_dmetro_init(sp, dmetro);
    dmetro->time = 0.5f;
    auto clock = KX_OWNED(clock);
    sp_clock_init(sp, clock);

    // One frame more than a second, so that index 44100, the third trigger, is still rendered.
    const std::size_t frames = 44101;
    float none = 0;
    const auto metroOut = kxtest::renderFrames(frames, [&](std::size_t) {
        float v = 0;
        sp_metro_compute(sp, metro, &none, &v);
        return v;
    });
    const auto dmetroOut = kxtest::renderFrames(frames, [&](std::size_t) {
        float v = 0;
        sp_dmetro_compute(sp, dmetro, &none, &v);
        return v;
    });
    const auto clockOut = kxtest::renderFrames(frames, [&](std::size_t) {
        float v = 0;
        sp_clock_compute(sp, clock, &none, &v);
        return v;
    });
    // Beat k at frame round(k * sr / 2), counted in frames: exactly every sr / 2 samples.
    EXPECT_EQ(nonzeroFrames(metroOut), (std::vector<std::size_t>{0, 22050, 44100}));
    EXPECT_EQ(nonzeroFrames(dmetroOut), (std::vector<std::size_t>{0, 22050, 44100}));
    EXPECT_EQ(nonzeroFrames(clockOut), (std::vector<std::size_t>{0, 22050, 44100}));
    // Finding nonzero frames does not check their height. This pins a trigger to exactly 1.
    for (float v : dmetroOut) ASSERT_TRUE(v == 0.0f || v == 1.0f);
}

TEST(ClockModules, ResetInputRestartsTheTempoClock) {
    SpContext sp;
    auto clock = KX_OWNED(clock);
    sp_clock_init(sp, clock);
    clock->bpm = 60;
    clock->subdiv = 4; // a trigger every quarter second
    const auto out = kxtest::renderFrames(30000, [&](std::size_t i) {
        // At 60 beats a minute and 4 triggers a beat, the spacing is 11025 samples. The reset
        // fires at once and counting starts again from it: 5000 + 11025 = 16025, then 27050.
        // Without it the triggers would fall at 11025 and 22050.
        float reset = i == 5000 ? 1.0f : 0.0f;
        float v = 0;
        sp_clock_compute(sp, clock, &reset, &v);
        return v;
    });
    EXPECT_EQ(nonzeroFrames(out), (std::vector<std::size_t>{0, 5000, 16025, 27050}));
}

TEST(ClockModules, NewPeriodTakesEffectAtTheNextTrigger) {
    SpContext sp;
    auto dmetro = KX_OWNED(dmetro);
    sp_dmetro_init(sp, dmetro);
    dmetro->time = 0.01f; // 441 samples
    float none = 0;
    const auto out = kxtest::renderFrames(2000, [&](std::size_t i) {
        // The change comes inside the first period, which still ends at 441. Only then do the 882
        // samples of the new period count, giving 441 + 882 = 1323; the next trigger, at 2205,
        // lies past the render.
        if (i == 100) dmetro->time = 0.02f;
        float v = 0;
        sp_dmetro_compute(sp, dmetro, &none, &v);
        return v;
    });
    EXPECT_EQ(nonzeroFrames(out), (std::vector<std::size_t>{0, 441, 1323}));
}
