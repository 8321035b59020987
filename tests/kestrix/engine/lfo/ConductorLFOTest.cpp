// The conductor's software LFOs driven buffer by buffer on a render thread: values against the
// wave formulas (sawtooth 2J/256 − 1 and its reverse, worked out here), the beat distances that
// advance them, one-shot ends, sample-and-hold draws, retrigger, snapback, destination look-ups
// and hostile settings. Observed through "LFOValueChanged" posts, tree values and the LFO fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_lfo_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
/// The beat of buffer k of `frames` frames at 120 BPM and 44.1 kHz.
double beatOf(int k, int frames) { return k * frames / 44100.0 * 2.0; }

struct Post {
    BaseParameter param = BaseParameter::empty;
    float normalized = 0;
};

/// One conductor for the suite; every test starts from quiet().
class ConductorLFOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    void SetUp() override {
        kxtest::ConductorEnvironment::pump();
        env->notifications.clear();
        const std::string uid = c().instrument->uid;
        token = LocalNotificationCenter::shared().center->addObserver(
            AppNotification::lfoValueChanged, nullptr, [this, uid](const platform::Notification& notification) {
                const auto* object = static_cast<const std::string*>(notification.sender);
                if (object == nullptr || *object != uid) return;
                posts.push_back({std::any_cast<BaseParameter>(notification.userInfo.at(AppUserInfoKey::param)),
                                 std::any_cast<float>(notification.userInfo.at(AppUserInfoKey::normalized))});
            });
        quiet();
    }
    void TearDown() override {
        quiet();
        LocalNotificationCenter::shared().center->removeObserver(token);
        kxtest::ConductorEnvironment::pump();
    }

    static Conductor& c() { return *env->conductor; }
    static HalvorInstrument& in() { return *env->conductor->instrument; }
    static LFOData& data() { return *env->conductor->instrument->lfoData; }

    /// All three LFOs off in Loop mode at rest, destinations none, a loaded preset, no probe.
    void quiet() {
        c().evaluateLFOsProbe = nullptr;
        for (int n = 1; n <= 3; ++n) {
            lfo(n).enabled.store(false);
            lfo(n).mode.store(LFOMode::Loop);
            lfo(n).snapback.store(false);
            lfo(n).retrigger.store(false);
            lfo(n).cycleComplete.store(false);
            lfo(n).phase.store(0);
            lfo(n).time.store(0);
            lfo(n).dest1.store(BaseParameter::empty);
            lfo(n).dest2.store(BaseParameter::empty);
        }
        c().lfoNewNote.store(false);
        c().isLFOArmed.store(false);
        c().lastBeatPosition.store(0);
        c().isMostlyLoaded.store(true);
        c().isPresetLoaded.store(true);
        in().seq->removeAllHeldNotes();
        posts.clear();
    }

    struct LFORefs {
        std::atomic<bool>& enabled;
        std::atomic<float>& rate;
        std::atomic<double>& amount;
        std::atomic<int>& waveform;
        std::atomic<LFOMode>& mode;
        std::atomic<bool>& snapback;
        std::atomic<bool>& retrigger;
        std::atomic<bool>& cycleComplete;
        std::atomic<double>& phase;
        std::atomic<double>& time;
        std::atomic<BaseParameter>& dest1;
        std::atomic<float>& base1;
        std::atomic<BaseParameter>& dest2;
        std::atomic<float>& base2;
    };
    LFORefs lfo(int n) {
        LFOData& d = data();
        HalvorInstrument& i = in();
        Conductor& k = c();
        switch (n) {
        case 1:
            return {d.isLFO1Enabled, d.lfo1Rate, d.lfo1Amount, d.lfo1Waveform, i.lfo1Mode, i.isLFO1SnapbackEnabled,
                    k.lfo1Retrigger, k.isLFO1CycleComplete, k.lfo1Phase, k.currentLFO1Time, i.lfo1Dest1Param,
                    i.lfo1Dest1BaseValue, i.lfo1Dest2Param, i.lfo1Dest2BaseValue};
        case 2:
            return {d.isLFO2Enabled, d.lfo2Rate, d.lfo2Amount, d.lfo2Waveform, i.lfo2Mode, i.isLFO2SnapbackEnabled,
                    k.lfo2Retrigger, k.isLFO2CycleComplete, k.lfo2Phase, k.currentLFO2Time, i.lfo2Dest1Param,
                    i.lfo2Dest1BaseValue, i.lfo2Dest2Param, i.lfo2Dest2BaseValue};
        default:
            return {d.isLFO3Enabled, d.lfo3Rate, d.lfo3Amount, d.lfo3Waveform, i.lfo3Mode, i.isLFO3SnapbackEnabled,
                    k.lfo3Retrigger, k.isLFO3CycleComplete, k.lfo3Phase, k.currentLFO3Time, i.lfo3Dest1Param,
                    i.lfo3Dest1BaseValue, i.lfo3Dest2Param, i.lfo3Dest2BaseValue};
        }
    }
    /// LFO n on, driving `dest` from `base`.
    void setLFO(int n, double rate, double amount, int waveform, LFOMode mode, BaseParameter dest, float base) {
        LFORefs l = lfo(n);
        l.rate.store(static_cast<float>(rate));
        l.amount.store(amount);
        l.waveform.store(waveform);
        l.mode.store(mode);
        l.dest1.store(dest);
        l.base1.store(base);
        l.enabled.store(true);
    }

    /// One buffer of the render block's LFO step on a render thread; then the posts are delivered.
    void render(double beat) {
        {
            const kxtest::RenderThread rendering;
            c().updateLFOs(beat);
        }
        LocalNotificationCenter::shared().deliverRealtimePosts();
    }
    /// The posts of one buffer.
    std::vector<Post> renderPosts(double beat) {
        posts.clear();
        render(beat);
        return posts;
    }

    /// Records the time steps handed to evaluateLFOs without allocating.
    struct StepLog {
        std::array<double, 64> steps{};
        int count = 0;
        std::vector<double> list() const { return {steps.begin(), steps.begin() + count}; }
    };
    void logSteps(StepLog& log) {
        c().evaluateLFOsProbe = [&log](double step) {
            if (log.count < static_cast<int>(log.steps.size())) log.steps[static_cast<std::size_t>(log.count++)] = step;
        };
    }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    platform::ObserverToken token;
    std::vector<Post> posts;
};

// Waveform 0 rises from the base by J/256 and waveform 1 falls by J/256 (amount 1), J the table
// index of the phase accumulated from half of each buffer's beat distance; clamped to 0…1.
TEST_F(ConductorLFOTest, SawtoothsFollowTheirFormulaFromTheBaseAndTheTreeKeepsTheBase) {
    struct Row {
        int waveform;
        float secondBuffer;
        double sign;
        float extreme;
    };
    for (const Row& row : {Row{0, 0.5078125f, 1.0, 1.0f}, Row{1, 0.4921875f, -1.0, 0.0f}}) {
        SCOPED_TRACE("waveform " + std::to_string(row.waveform));
        quiet();
        setLFO(1, 1.0, 1.0, row.waveform, LFOMode::Loop, BaseParameter::layer1PWM, 0.5f);
        c().layer1PWMControl.param()->setValue(0.5f);
        in().lfo1Dest1BaseValue.store(0.5f);

        EXPECT_TRUE(renderPosts(beatOf(0, 512)).empty()) << "no distance yet";
        double phase = 0;
        float extreme = 0.5f;
        float last = 0.5f;
        for (int k = 1; k < 120; ++k) {
            const std::vector<Post> got = renderPosts(beatOf(k, 512));
            phase += (beatOf(k, 512) - beatOf(k - 1, 512)) * 0.5;
            if (phase >= 1) phase -= 1;
            const double j = std::floor(phase * 256);
            const double saw = 2 * j / 256 - 1;
            const double offset = row.sign > 0 ? (saw + 1) * 0.5 : ((-saw) - 1) * 0.5;
            const float expected = static_cast<float>(std::clamp(0.5 + offset, 0.0, 1.0));
            ASSERT_EQ(got.size(), 1u) << "buffer " << k;
            EXPECT_EQ(got[0].param, BaseParameter::layer1PWM);
            EXPECT_FLOAT_EQ(got[0].normalized, expected) << "buffer " << k;
            if (k == 1) {
                EXPECT_EQ(got[0].normalized, row.secondBuffer);
            }
            extreme = row.sign > 0 ? std::max(extreme, got[0].normalized) : std::min(extreme, got[0].normalized);
            last = got[0].normalized;
        }
        EXPECT_EQ(extreme, row.extreme);
        EXPECT_NE(last, 0.5f);
        EXPECT_EQ(c().layer1PWMControl.param()->value(), 0.5f) << "the tree keeps the base the LFO moves around";
    }
}

// Waveforms 2 and 3 against the framework's triangle (4m/256 − 1 up to the middle, 3 − 4m/256
// after) read at m = J + 64 and its square (−1, then +1 from the middle) at m = J + 128, offset
// amount × v / 2 from the base. A finished one-shot holds base + amount for waveform 0, base −
// amount for 1 and the base for the others, once.
TEST_F(ConductorLFOTest, TriangleAndSquareFollowTheirShapesAndFinishedOneShotsHoldTheirEnds) {
    const auto shape = [](int waveform, double phase) {
        const int j = static_cast<int>(std::floor(phase * 256)) % 256;
        if (waveform == 2) {
            const int m = (j + 64) % 256;
            return m < 128 ? 4.0 * m / 256 - 1 : 3 - 4.0 * m / 256;
        }
        return (j + 128) % 256 < 128 ? -1.0 : 1.0;
    };
    for (const int waveform : {2, 3}) {
        SCOPED_TRACE("waveform " + std::to_string(waveform));
        quiet();
        setLFO(1, 1.0, 1.0, waveform, LFOMode::Loop, BaseParameter::layer1PWM, 0.5f);
        double phase = 0;
        for (int k = 0; k < 100; ++k) {
            posts.clear();
            {
                const kxtest::RenderThread rendering;
                c().evaluateLFOs(0.013);
            }
            LocalNotificationCenter::shared().deliverRealtimePosts();
            phase += 0.013;
            if (phase >= 1) phase -= 1;
            ASSERT_EQ(posts.size(), 1u) << k;
            EXPECT_FLOAT_EQ(posts[0].normalized, static_cast<float>(0.5 + shape(waveform, phase) * 0.5)) << k;
        }
    }

    struct End {
        int waveform;
        float held;
    };
    for (const LFOMode mode : {LFOMode::Oneshot, LFOMode::ArpShot}) {
        for (const End row : {End{0, 0.8f}, End{1, 0.2f}, End{2, 0.5f}, End{3, 0.5f}, End{4, 0.5f}}) {
            SCOPED_TRACE("waveform " + std::to_string(row.waveform));
            quiet();
            setLFO(1, 1.0, 0.3, row.waveform, mode, BaseParameter::layer1PWM, 0.5f);
            c().isLFOArmed.store(true);
            lfo(1).phase.store(0.3);
            lfo(1).time.store(1.5);
            std::vector<float> held;
            for (int k = 0; k < 3; ++k) {
                posts.clear();
                {
                    const kxtest::RenderThread rendering;
                    c().evaluateLFOs(0.01);
                }
                LocalNotificationCenter::shared().deliverRealtimePosts();
                for (const Post& post : posts) held.push_back(post.normalized);
            }
            ASSERT_EQ(held.size(), 1u) << "applied once, then still";
            EXPECT_FLOAT_EQ(held[0], row.held);
            EXPECT_TRUE(lfo(1).cycleComplete.load());
        }
    }
}

// Which buffers evaluate and with what time step: more than 0.02 beat since the last update,
// half the distance, at most 0.025 beat while a retrigger is armed, and a jump back counts from 0.
TEST_F(ConductorLFOTest, BufferBeatDistancesDecideWhenAndHowFarTheLFOsMove) {
    struct Row {
        const char* name;
        std::vector<double> beats;
        bool retrigger;
        bool enabled;
        bool presetLoaded;
        std::vector<double> steps;
    };
    std::vector<double> beats256;
    for (int k = 0; k <= 8; ++k) beats256.push_back(beatOf(k, 256));
    const double step256 = (beatOf(2, 256) - beatOf(0, 256)) * 0.5;
    const std::vector<Row> rows{
        {"256-frame buffers move every second buffer", beats256, false, true, true,
         {step256, step256, step256, step256}},
        {"jump back to 0.5 counts from 0", {0, 1.0, 0.5}, false, true, true, {0.5, 0.25}},
        {"jump back within 0.02 waits, then counts from 0", {0, 1.0, 0.01, 0.03}, false, true, true, {0.5, 0.015}},
        {"an armed retrigger limits the distance", {0, 1.0}, true, true, true, {0.0125}},
        {"no LFO enabled", {0, 1.0}, false, false, true, {}},
        {"no preset loaded", {0, 1.0}, false, true, false, {}},
        {"beats that are not numbers", {0, kNaN, kInfinity, -kInfinity}, false, true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quiet();
        setLFO(2, 1.0, 0.5, 0, row.retrigger ? LFOMode::Retrigger : LFOMode::Loop, BaseParameter::layer2PWM, 0.5f);
        lfo(2).retrigger.store(row.retrigger);
        lfo(2).enabled.store(row.enabled);
        c().isPresetLoaded.store(row.presetLoaded);
        StepLog log;
        logSteps(log);
        for (const double beat : row.beats) render(beat);
        const std::vector<double> got = log.list();
        ASSERT_EQ(got.size(), row.steps.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.steps[i], 1e-12) << i;
        c().evaluateLFOsProbe = nullptr;
    }
}

// A one-shot LFO restarts at the note and, once its time reaches 1 / rate (two beats at rate 1),
// applies base + amount once and then stays still. Unarmed, it applies nothing.
TEST_F(ConductorLFOTest, OneShotReachesBasePlusAmountAfterTwoBeatsAndHolds) {
    setLFO(1, 1.0, 0.3, 0, LFOMode::Oneshot, BaseParameter::layer1PWM, 0.5f);
    lfo(1).retrigger.store(true);
    lfo(1).time.store(5);
    lfo(1).phase.store(0.7);

    // Not armed: nothing.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(renderPosts(beatOf(k, 512)).empty());

    quiet();
    setLFO(1, 1.0, 0.3, 0, LFOMode::Oneshot, BaseParameter::layer1PWM, 0.5f);
    lfo(1).retrigger.store(true);
    lfo(1).time.store(5);
    lfo(1).phase.store(0.7);
    render(beatOf(0, 512));
    c().isLFOArmed.store(true);
    c().lfoNewNote.store(true);
    const std::vector<Post> atNote = renderPosts(beatOf(1, 512));
    ASSERT_EQ(atNote.size(), 1u);
    EXPECT_EQ(atNote[0].normalized, 0.5f) << "restarted at phase 0";

    // The buffer at which the LFO time first reaches 1, from the distances (limited to 0.025 beat
    // while the retrigger is armed).
    int expectedEnd = -1;
    double time = 0;
    double last = beatOf(0, 512);
    for (int k = 2; expectedEnd < 0; ++k) {
        time += std::min(beatOf(k, 512) - last, 0.025) * 0.5;
        last = beatOf(k, 512);
        if (time >= 1) expectedEnd = k;
    }
    EXPECT_EQ(expectedEnd - 1, 87) << "the 87th buffer after the note";

    for (int k = 2; k < expectedEnd + 20; ++k) {
        const std::vector<Post> got = renderPosts(beatOf(k, 512));
        if (k < expectedEnd) {
            ASSERT_EQ(got.size(), 1u) << k;
            EXPECT_LT(got[0].normalized, 0.8f) << k;
        } else if (k == expectedEnd) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_FLOAT_EQ(got[0].normalized, 0.8f);
            EXPECT_TRUE(lfo(1).cycleComplete.load());
        } else {
            EXPECT_TRUE(got.empty()) << "holds still after its cycle, buffer " << k;
        }
    }
}

// Rate 4: a new value every 0.25 time units, so every 22nd 512-frame buffer; between draws the
// value holds. The draws themselves: uniform in −1…1 with 53-bit steps.
TEST_F(ConductorLFOTest, SampleAndHoldDrawsEveryQuarterTimeUnitUniformlyInMinusOneToOne) {
    setLFO(3, 4.0, 1.0, 4, LFOMode::Loop, BaseParameter::delayMix, 0.5f);
    render(beatOf(0, 512));
    std::vector<int> changes;
    float previous = 0.5f;
    for (int k = 1; k <= 100; ++k) {
        const std::vector<Post> got = renderPosts(beatOf(k, 512));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_GE(got[0].normalized, 0.0f);
        EXPECT_LE(got[0].normalized, 1.0f);
        if (got[0].normalized != previous) changes.push_back(k);
        previous = got[0].normalized;
    }
    EXPECT_EQ(changes, (std::vector<int>{22, 44, 66, 88}));

    std::atomic<double> accumulator{0};
    std::atomic<double> value{0};
    c().updateSampleAndHold(accumulator, value, 3, 1.0, 5.0);
    EXPECT_EQ(value.load(), 0.0) << "only waveform 4 draws";
    c().updateSampleAndHold(accumulator, value, 4, 0.0, 5.0);
    EXPECT_EQ(value.load(), 0.0) << "rate 0 never draws";

    constexpr int draws = 20000;
    double sum = 0;
    double lowest = 1;
    double highest = -1;
    int belowSinglePrecision = 0;
    for (int i = 0; i < draws; ++i) {
        c().updateSampleAndHold(accumulator, value, 4, 1.0, 1.0);
        const double v = value.load();
        ASSERT_GE(v, -1.0);
        ASSERT_LT(v, 1.0);
        EXPECT_EQ(accumulator.load(), 0.0);
        const double steps = (v + 1) * 0x1.0p52; // a whole number for 53-bit values in −1…1
        ASSERT_EQ(steps, std::floor(steps));
        if (std::fmod(steps, 0x1.0p29) != 0) ++belowSinglePrecision;
        sum += v;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(std::fabs(sum / draws), 0.02);
    EXPECT_LT(lowest, -0.99);
    EXPECT_GT(highest, 0.99);
    EXPECT_GT(belowSinglePrecision, draws * 9 / 10) << "more than 24 bits of resolution";
}

// A new note restarts the first retrigger-armed LFO and the later armed ones; an earlier LFO
// runs on. With all three snapbacks on and no key held the LFOs stand still.
TEST_F(ConductorLFOTest, NewNoteRestartsArmedLFOsAndSnapbacksHoldThemWithoutKeys) {
    struct Restart {
        bool lfo3Armed;
    };
    for (const Restart row : {Restart{true}, Restart{false}}) {
        SCOPED_TRACE(row.lfo3Armed ? "LFO 3 armed" : "LFO 3 not armed");
        quiet();
        for (int n = 1; n <= 3; ++n) {
            setLFO(n, 1.0, 0.5, 0, LFOMode::Loop, BaseParameter::empty, 0.5f);
            lfo(n).phase.store(0.3);
            lfo(n).time.store(0.4);
        }
        lfo(2).retrigger.store(true);
        lfo(3).retrigger.store(row.lfo3Armed);
        c().lfoNewNote.store(true);
        StepLog log;
        logSteps(log);
        render(7.0);
        EXPECT_EQ(log.list(), (std::vector<double>{0.0}));
        EXPECT_FALSE(c().lfoNewNote.load());
        EXPECT_EQ(lfo(1).phase.load(), 0.3);
        EXPECT_EQ(lfo(1).time.load(), 0.4);
        EXPECT_EQ(lfo(2).phase.load(), 0.0);
        EXPECT_EQ(lfo(2).time.load(), 0.0);
        EXPECT_EQ(lfo(3).phase.load(), row.lfo3Armed ? 0.0 : 0.3);
        EXPECT_EQ(lfo(3).time.load(), row.lfo3Armed ? 0.0 : 0.4);
        c().evaluateLFOsProbe = nullptr;
    }

    struct Hold {
        const char* name;
        bool lastSnapback;
        bool keyHeld;
        bool moves;
    };
    for (const Hold& row : {Hold{"all snapbacks, no key", true, false, false},
                            Hold{"all snapbacks, a key held", true, true, true},
                            Hold{"two snapbacks, no key", false, false, true}}) {
        SCOPED_TRACE(row.name);
        quiet();
        setLFO(1, 1.0, 0.5, 0, LFOMode::Retrigger, BaseParameter::layer1PWM, 0.5f);
        lfo(1).retrigger.store(true);
        lfo(1).snapback.store(true);
        lfo(2).snapback.store(true);
        lfo(3).snapback.store(row.lastSnapback);
        if (row.keyHeld) in().seq->addHeldNote(60);
        render(0);
        render(0.5);
        EXPECT_EQ(lfo(1).phase.load() > 0, row.moves);
        EXPECT_EQ(!posts.empty(), row.moves);
    }
}

// Snapback returns the destinations of each enabled, retrigger-armed LFO with snapback on to
// their bases and stops that LFO until it restarts; other LFOs are left alone.
TEST_F(ConductorLFOTest, SnapbackReturnsArmedDestinationsToTheirBasesAndStopsThoseLFOs) {
    setLFO(1, 1.0, 1.0, 0, LFOMode::Retrigger, BaseParameter::layer1PWM, 0.3f);
    lfo(1).dest2.store(BaseParameter::layer2PWM);
    lfo(1).base2.store(0.6f);
    lfo(1).retrigger.store(true);
    lfo(1).snapback.store(true);
    setLFO(2, 1.0, 1.0, 0, LFOMode::Retrigger, BaseParameter::layer1Volume, 0.2f);
    lfo(2).retrigger.store(true);
    setLFO(3, 1.0, 1.0, 0, LFOMode::Retrigger, BaseParameter::delayMix, 0.1f);
    lfo(3).retrigger.store(true);
    lfo(3).snapback.store(true);
    lfo(3).enabled.store(false);

    {
        const kxtest::RenderThread rendering;
        c().snapBackLFODestinations();
    }
    LocalNotificationCenter::shared().deliverRealtimePosts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].param, BaseParameter::layer1PWM);
    EXPECT_EQ(posts[0].normalized, 0.3f);
    EXPECT_EQ(posts[1].param, BaseParameter::layer2PWM);
    EXPECT_EQ(posts[1].normalized, 0.6f);
    EXPECT_TRUE(lfo(1).cycleComplete.load());
    EXPECT_FALSE(lfo(2).cycleComplete.load());
    EXPECT_FALSE(lfo(3).cycleComplete.load());

    // The snapped LFO stays still; LFO 2 keeps moving its destination.
    posts.clear();
    {
        const kxtest::RenderThread rendering;
        c().evaluateLFOs(0.1);
    }
    LocalNotificationCenter::shared().deliverRealtimePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].param, BaseParameter::layer1Volume);
}

// The destination is looked up at every evaluation: a changed destination is followed, and a
// destination without a published control (unpublished, no control at all, none) is skipped.
TEST_F(ConductorLFOTest, DestinationLookupFollowsChangesAndSkipsUnpublishedOnes) {
    setLFO(1, 1.0, 0.5, 2, LFOMode::Loop, BaseParameter::layer1PWM, 0.5f);
    struct Row {
        BaseParameter destination;
        bool posted;
    };
    for (const Row& row : {Row{BaseParameter::layer1PWM, true}, Row{BaseParameter::layer2PWM, true},
                           Row{BaseParameter::crushMix, false}, Row{BaseParameter::bandPassWidth, false},
                           Row{BaseParameter::empty, false}, Row{BaseParameter::layer2Pan, true}}) {
        SCOPED_TRACE(std::string(row.destination.key()));
        lfo(1).dest2.store(row.destination);
        EXPECT_EQ(c().lfoDestParameter(1, 2) != nullptr, row.posted);
        posts.clear();
        {
            const kxtest::RenderThread rendering;
            c().evaluateLFOs(0.05);
        }
        LocalNotificationCenter::shared().deliverRealtimePosts();
        ASSERT_EQ(posts.size(), row.posted ? 2u : 1u);
        EXPECT_EQ(posts[0].param, BaseParameter::layer1PWM);
        if (row.posted) {
            EXPECT_EQ(posts[1].param, row.destination);
        }
    }
    EXPECT_EQ(c().lfoDestParameter(1, 1), &c().layer1PWMControl);
    EXPECT_EQ(c().lfoDestParameter(0, 1), nullptr);
    EXPECT_EQ(c().lfoDestParameter(1, 3), nullptr);
}

// Settings from presets, MIDI or a host that are not sensible numbers never put a value outside
// 0…1 (or not a number) on a destination, and the phases stay in 0…1.
TEST_F(ConductorLFOTest, HostileSettingsKeepDestinationValuesFiniteAndInRange) {
    struct Row {
        const char* name;
        double rate;
        double amount;
        int waveform;
        float base;
    };
    for (const Row& row : {Row{"rate NaN", kNaN, 1, 0, 0.5f}, Row{"rate infinite", kInfinity, 1, 2, 0.5f},
                           Row{"rate 1e30", 1e30, 1, 3, 0.5f}, Row{"rate negative", -3, 1, 1, 0.5f},
                           Row{"amount NaN", 1, kNaN, 0, 0.5f}, Row{"amount 1e30", 1, 1e30, 2, 0.5f},
                           Row{"amount -1e30", 1, -1e30, 0, 0.5f}, Row{"amount infinite", 1, kInfinity, 1, 0.5f},
                           Row{"base NaN", 1, 1, 0, std::numeric_limits<float>::quiet_NaN()},
                           Row{"base 1e30", 1, 1, 0, 1e30f}, Row{"waveform 9", 1, 1, 9, 0.5f},
                           Row{"waveform -1", 1, 1, -1, 0.5f}, Row{"sample-and-hold rate -1", -1, 1, 4, 0.5f}}) {
        SCOPED_TRACE(row.name);
        quiet();
        for (int n = 1; n <= 3; ++n) setLFO(n, row.rate, row.amount, row.waveform, LFOMode::Oneshot,
                                            n == 1 ? BaseParameter::layer1PWM : BaseParameter::empty, row.base);
        lfo(1).mode.store(LFOMode::Loop);
        lfo(2).mode.store(LFOMode::Oneshot);
        c().isLFOArmed.store(true);
        for (int k = 0; k < 20; ++k) render(beatOf(k, 512) * 3);
        for (const Post& post : posts) {
            EXPECT_TRUE(post.normalized >= 0.0f && post.normalized <= 1.0f) << post.normalized;
        }
        for (int n = 1; n <= 3; ++n) {
            const double phase = lfo(n).phase.load();
            EXPECT_TRUE(phase >= 0 && phase < 1) << "LFO " << n << " phase " << phase;
        }
    }
}

} // namespace conductor_lfo_test
