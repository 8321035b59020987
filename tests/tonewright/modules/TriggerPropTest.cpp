// The rhythm-text trigger module: event lengths from multipliers and divisors, tempo changes,
// alternatives and groups, reset, and refused texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_prop.h"

using kxtest::kModuleRate;
using kxtest::nonzeroFrames;
using kxtest::SpContext;

namespace {

// The pattern's position lives in prop, so a second call goes on where the first stopped and two
// renders can be joined into one. The module takes no trigger input, hence the null pointer.
std::vector<float> play(sp_data* sp, sp_prop* prop, std::size_t frames) {
    return kxtest::renderFrames(frames, [&](std::size_t) {
        float v = 0;
        sp_prop_compute(sp, prop, nullptr, &v);
        return v;
    });
}

/// Lengths between successive triggers.
std::vector<std::size_t> intervals(const std::vector<float>& out) {
    const auto frames = nonzeroFrames(out);
    std::vector<std::size_t> gaps;
    // Counting from 1 leaves no gaps when there are no triggers or just one, and the length of the
    // last event is left out because nothing ends it.
    for (std::size_t i = 1; i < frames.size(); ++i) gaps.push_back(frames[i] - frames[i - 1]);
    return gaps;
}

} // namespace

TEST(TriggerProp, PlaysEventsForTheirShareOfTheBeat) {
    SpContext sp;
    // One beat is one second of samples, so the expected frames rest on a default tempo of 60.
    const std::size_t beat = kModuleRate;
    // Texts repeat when they end. In the first, the + and the rest take a beat each and the halves
    // start at 2 and 2.5 beats, so the next round starts at 3. In the last, 2( halves what it
    // holds: the events last 1/2, 1/6 and 1 beat, and the round restarts at 5/3 beats.
    struct Case {
        const char* text;
        std::size_t frames;
        std::vector<std::size_t> triggers;
    } cases[] = {
        {"+ - 2(+ +)", 4 * beat + 1, {0, 2 * beat, 2 * beat + beat / 2, 3 * beat, 5 * beat}},
        {"0(+)", 3 * beat + 1, {0, beat, 2 * beat, 3 * beat}},
        {"3(+++)", beat + 1, {0, beat / 3, 2 * beat / 3, beat}},
        {"2[+]", 4 * beat + 1, {0, 2 * beat, 4 * beat}},
        {"2(+ 3(+) 2[+])", 2 * beat + 1, {0, beat / 2, beat / 2 + beat / 6, beat / 2 + beat / 6 + beat}},
    };
    for (const Case& c : cases) {
        auto prop = KX_OWNED(prop);
        ASSERT_EQ(sp_prop_init(sp, prop, c.text), 1) << c.text;
        const auto out = play(sp, prop, c.frames);
        auto frames = nonzeroFrames(out);
        std::vector<std::size_t> expected;
        // The first case lists the trigger at 5 beats, past the 4 beats rendered, so it is dropped
        // here.
        for (std::size_t f : c.triggers)
            if (f < c.frames) expected.push_back(f);
        EXPECT_EQ(frames, expected) << c.text;
    }
}

TEST(TriggerProp, MaybeEventsPlayAboutHalfTheTime) {
    SpContext sp(1000);
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, "+ - 2(+ +) ?"), 1);
    // One round is four beats; the maybe event is the last beat of each.
    const std::size_t rounds = 400;
    const auto out = play(sp, prop, rounds * 4000);
    int played = 0;
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::size_t base = r * 4000;
        ASSERT_EQ(out[base], 1.0f);
        ASSERT_EQ(out[base + 1000], 0.0f);
        ASSERT_EQ(out[base + 2000], 1.0f);
        ASSERT_EQ(out[base + 2500], 1.0f);
        played += out[base + 3000] != 0.0f;
    }
    // With 400 fair choices the share has a standard deviation of 0.025, so 0.08 leaves a little
    // over three of them.
    EXPECT_NEAR(played / static_cast<double>(rounds), 0.5, 0.08);
}

TEST(TriggerProp, TempoChangesApplyAtTheNextEvent) {
    SpContext sp(1000);
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, "+"), 1);
    auto out = play(sp, prop, 500);
    // Frame 500 is halfway through the first event, which keeps its 1000 frames; later ones last
    // 500.
    prop->bpm = 120;
    const auto rest = play(sp, prop, 2000);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(nonzeroFrames(out), (std::vector<std::size_t>{0, 1000, 1500, 2000}));
}

TEST(TriggerProp, AlternativesAtTheTopAreEvenAndInAGroupSplitAgain) {
    // The alternatives differ in length: 1, 1/2 and 1/3 beat, told apart by the interval that
    // follows each choice.
    SpContext sp(1200);
    struct Case {
        const char* text;
        double shares[3];
    } cases[] = {{"+|2(+)|3(+)", {1 / 3.0, 1 / 3.0, 1 / 3.0}}, {"{+|2(+)|3(+)}", {0.5, 0.25, 0.25}}};
    for (const Case& c : cases) {
        auto prop = KX_OWNED(prop);
        ASSERT_EQ(sp_prop_init(sp, prop, c.text), 1) << c.text;
        // 1.8 million frames give over 2000 choices per text, as each choice plays one event. In
        // the group the first alternative gets a half and the other two share the rest, a quarter
        // each.
        const auto gaps = intervals(play(sp, prop, 3000 * 1200 / 2));
        std::map<std::size_t, int> counts;
        for (std::size_t g : gaps) counts[g] += 1;
        ASSERT_EQ(counts.size(), 3u) << c.text;
        const std::size_t lengths[] = {1200, 600, 400};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(counts[lengths[k]] / static_cast<double>(gaps.size()), c.shares[k], 0.04)
                << c.text << " length " << lengths[k];
    }
}

TEST(TriggerProp, GroupsContinueWithWhatFollowsThem) {
    SpContext sp(1000);
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, "{+ 2(+)} - +"), 1);
    // The group lasts 1000 + 500 frames, the rest fills 1500 to 2500, and the last + starts there.
    EXPECT_EQ(nonzeroFrames(play(sp, prop, 3001)), (std::vector<std::size_t>{0, 1000, 2500}));
}

TEST(TriggerProp, ResetRestartsThePattern) {
    SpContext sp(1000);
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, "+ - -"), 1);
    play(sp, prop, 1500);
    // Frame 1500 lies in the first rest; without the reset the next trigger would come at 3000.
    sp_prop_reset(sp, prop);
    const auto out = play(sp, prop, 1);
    EXPECT_EQ(out[0], 1.0f);
}

TEST(TriggerProp, RefusesTextsOutsideTheSyntaxOrBeyondItsLimits) {
    SpContext sp;
    std::string nested16;
    std::string nested17;
    // Sixteen open multipliers are accepted below, even unclosed at the end of the text, and a
    // seventeenth is refused, also with two divisors in between. Divisors have the same limit of
    // sixteen.
    for (int i = 0; i < 16; ++i) nested16 += "1(";
    nested17 = nested16 + "1[1[" + "1(";
    const std::string cases[] = {"+ x", "(+)", "[+]", "2(+) (+)", nested17, nested16 + "1(", "+;"};
    for (const std::string& text : cases) {
        auto prop = KX_OWNED(prop);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sp_prop_init(sp, prop, text.c_str()), 0) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "There was an error parsing the string.\n") << text;
        float v = 1;
        sp_prop_compute(sp, prop, nullptr, &v); // a refused pattern stays silent
        EXPECT_EQ(v, 0.0f);
    }
    auto prop = KX_OWNED(prop);
    EXPECT_EQ(sp_prop_init(sp, prop, (nested16 + "+").c_str()), 1);
    std::string divided16;
    for (int i = 0; i < 16; ++i) divided16 += "1[";
    EXPECT_EQ(sp_prop_init(sp, prop, (divided16 + "+").c_str()), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_prop_init(sp, prop, (divided16 + "1[+").c_str()), 0);
    testing::internal::GetCapturedStderr();
}

TEST(TriggerProp, PatternsWithoutEventsStaySilentWithoutStalling) {
    SpContext sp(1000);
    // None of these texts holds an event that takes up time, so a search for the next event must
    // give up by itself.
    for (const char* text : {"", "{}", "{} | {}", "2( )"}) {
        auto prop = KX_OWNED(prop);
        ASSERT_EQ(sp_prop_init(sp, prop, text), 1) << text;
        for (float v : play(sp, prop, 5000)) ASSERT_EQ(v, 0.0f) << text;
    }
    // An empty alternative beside a real one: the walk ends at the real one.
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, "{}|+"), 1);
    EXPECT_FALSE(nonzeroFrames(play(sp, prop, 20000)).empty());
}

TEST(TriggerProp, DeeplyNestedGroupsPlayAndFree) {
    SpContext sp(1000);
    // At this depth, one stack frame per brace in parsing, playing or freeing could exhaust the
    // stack.
    const std::string text = std::string(200000, '{') + "+ -" + std::string(200000, '}');
    auto prop = KX_OWNED(prop);
    ASSERT_EQ(sp_prop_init(sp, prop, text.c_str()), 1);
    EXPECT_EQ(nonzeroFrames(play(sp, prop, 2001)), (std::vector<std::size_t>{0, 2000}));
}
