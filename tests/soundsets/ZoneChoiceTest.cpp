// The sound-set generator's choice of each zone's take, on synthetic takes: a take that holds no
// sound after its attack or through its loop, or that peaks far from its neighbours once the set
// is levelled, is refused and the zone takes its nearest key with a good take; a zone with no
// good key stops the build, naming the set and the key.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/soundsets/ZoneChoice.hpp"

namespace {

using soundsets::Take;

enum class Shape {
    tone,      // a steady sine, looped over its last 40 %
    pluck,     // a sine falling 30 dB in its first half second, played once
    click,     // 2 ms at full scale, then digital silence
    faint,     // a click, then a sine 70 dB under the take's level
    endsEarly, // a steady sine that stops 0.55 s in, before its loop
    spike,     // a steady sine whose first 10 ms are ten times as loud
    silent,    // nothing: a key the font leaves silent
};

constexpr double kRate = soundsets::kSampleRate;

Take makeTake(Shape shape) {
    const auto frames = static_cast<std::size_t>(1.0 * kRate);
    Take take{soundsets::Samples(frames, 0.0f), soundsets::Loop{static_cast<std::size_t>(0.6 * kRate), frames - 1}};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate, sine = 0.3 * std::sin(2 * std::numbers::pi * 440 * t);
        double v = 0;
        switch (shape) {
        case Shape::tone: v = sine; break;
        case Shape::pluck: v = sine * std::pow(10.0, -30.0 / 20 * t / 0.5); break;
        case Shape::click: v = t < 0.002 ? 1.0 : 0.0; break;
        case Shape::faint: v = t < 0.002 ? 1.0 : sine * 1e-4; break;
        case Shape::endsEarly: v = t < 0.55 ? sine : 0.0; break;
        case Shape::spike: v = t < 0.01 ? 10 * sine : sine; break;
        case Shape::silent: break;
        }
        take.x[i] = static_cast<float>(v);
    }
    if (shape == Shape::pluck) take.loop.reset();
    return take;
}

TEST(ZoneChoice, ATakeHoldsSoundWhenItSoundsAfterItsAttackAndThroughItsLoop) {
    struct Case {
        Shape shape;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {Shape::tone, std::nullopt},
        {Shape::pluck, std::nullopt},
        {Shape::spike, std::nullopt},
        {Shape::click, "is silent after its attack"},
        {Shape::faint, "is silent after its attack"},
        {Shape::endsEarly, "is shorter than its loop"},
        {Shape::silent, "is silent after its attack"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(soundsets::soundRefusal(makeTake(c.shape)), c.refusal) << static_cast<int>(c.shape);
    }
}

/// Five zones of four keys from key 28, each rooted on its second key.
std::vector<soundsets::Zone> fixtureZones() {
    std::vector<soundsets::Zone> zones;
    for (int low = 28; low <= 44; low += 4) zones.push_back({low, low + 3, low + 1});
    return zones;
}

TEST(ZoneChoice, ARefusedOrSilentRootGivesWayToTheNearestKeyOfItsZoneWithAGoodTake) {
    struct Expected {
        int low, high, root;
    };
    struct Case {
        const char* what;
        std::map<int, Shape> keys;  // the rest are steady tones
        std::vector<Expected> zones;
        std::vector<std::string> replaced;
    };
    const Case cases[] = {
        {"a click before silence", {{37, Shape::click}},
         {{0, 31, 29}, {32, 35, 33}, {36, 39, 36}, {40, 43, 41}, {44, 127, 45}},
         {"37 is silent after its attack: 36"}},
        {"a note shorter than its loop, the key below silent", {{37, Shape::endsEarly}, {36, Shape::silent}},
         {{0, 31, 29}, {32, 35, 33}, {36, 39, 38}, {40, 43, 41}, {44, 127, 45}},
         {"37 is shorter than its loop: 38"}},
        {"a take far above its neighbours once levelled", {{33, Shape::spike}},
         {{0, 31, 29}, {32, 35, 32}, {36, 39, 37}, {40, 43, 41}, {44, 127, 45}},
         {"33 peaks 15.2 dB above its neighbours once levelled: 32"}},
        {"a silent root", {{29, Shape::silent}},
         {{0, 31, 28}, {32, 35, 33}, {36, 39, 37}, {40, 43, 41}, {44, 127, 45}},
         {"29 is silent: 28"}},
        {"a silent top zone", {{44, Shape::silent}, {45, Shape::silent}, {46, Shape::silent}, {47, Shape::silent}},
         {{0, 31, 29}, {32, 35, 33}, {36, 39, 37}, {40, 127, 41}},
         {"45 is silent: none"}},
        {"a silent zone inside", {{32, Shape::silent}, {33, Shape::silent}, {34, Shape::silent}, {35, Shape::silent}},
         {{0, 31, 29}, {32, 39, 37}, {40, 43, 41}, {44, 127, 45}},
         {"33 is silent: none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<soundsets::Replacement> replacements;
        const auto chosen = soundsets::chooseTakes(
            "Fixture", fixtureZones(),
            [&](int key) { return makeTake(c.keys.contains(key) ? c.keys.at(key) : Shape::tone); }, replacements);
        ASSERT_EQ(chosen.size(), c.zones.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            EXPECT_EQ(chosen[i].zone.low, c.zones[i].low) << i;
            EXPECT_EQ(chosen[i].zone.high, c.zones[i].high) << i;
            EXPECT_EQ(chosen[i].zone.root, c.zones[i].root) << i;
            // The take is the chosen key's: a steady tone (none of the refused shapes).
            EXPECT_FALSE(soundsets::soundRefusal(chosen[i].take)) << i;
        }
        std::vector<std::string> replaced;
        for (const auto& r : replacements)
            replaced.push_back(std::to_string(r.key) + " " + r.why + ": " + (r.taken ? std::to_string(*r.taken) : "none"));
        EXPECT_EQ(replaced, c.replaced);
    }
}

TEST(ZoneChoice, AZoneWithoutAGoodKeyStopsTheBuildNamingTheSetAndTheKey) {
    struct Case {
        const char* what;
        std::map<int, Shape> keys;
        std::string message;
    };
    const Case cases[] = {
        {"every key of the zone a click", {{36, Shape::click}, {37, Shape::click}, {38, Shape::click}, {39, Shape::click}},
         "Fixture: key 37 is silent after its attack, and no key from 36 to 39 gives a good take"},
        {"the root silent, the others too short for their loop",
         {{36, Shape::endsEarly}, {37, Shape::silent}, {38, Shape::endsEarly}, {39, Shape::endsEarly}},
         "Fixture: key 36 is shorter than its loop, and no key from 36 to 39 gives a good take"},
        {"every key of the zone far above its neighbours",
         {{32, Shape::spike}, {33, Shape::spike}, {34, Shape::spike}, {35, Shape::spike}},
         "Fixture: key 33 peaks 15.2 dB above its neighbours once levelled, and no key from 32 to 35 gives a good take"},
        {"every key silent",
         {{28, Shape::silent}, {29, Shape::silent}, {30, Shape::silent}, {31, Shape::silent}, {32, Shape::silent},
          {33, Shape::silent}, {34, Shape::silent}, {35, Shape::silent}, {36, Shape::silent}, {37, Shape::silent},
          {38, Shape::silent}, {39, Shape::silent}, {40, Shape::silent}, {41, Shape::silent}, {42, Shape::silent},
          {43, Shape::silent}, {44, Shape::silent}, {45, Shape::silent}, {46, Shape::silent}, {47, Shape::silent}},
         "Fixture: every key is silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<soundsets::Replacement> replacements;
        try {
            soundsets::chooseTakes(
                "Fixture", fixtureZones(),
                [&](int key) { return makeTake(c.keys.contains(key) ? c.keys.at(key) : Shape::tone); }, replacements);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

} // namespace
