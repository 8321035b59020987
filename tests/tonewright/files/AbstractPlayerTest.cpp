// The players' base: fade and loop records, gain and its fader, start and end times, and the
// fader automation a play schedules, checked point by point against the sample counts the
// fade times give at 48 kHz; hostile times never reach a conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWAbstractPlayer.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace abstract_player_test {

// The smallest concrete player: it answers the two questions the base leaves open, duration and
// playback rate, from public fields that a test can set. make() also gives it a fader, without
// which gain and fade calls would have nothing to act on.
class FadedPlayer : public TWAbstractPlayer {
public:
    static std::shared_ptr<FadedPlayer> make(double duration) {
        auto player = std::shared_ptr<FadedPlayer>(new FadedPlayer);
        player->length = duration;
        player->setFaderNode(TWFader::make());
        return player;
    }
    double duration() const override { return length; }
    double playbackRate() const override { return rate; }
    double length = 0;
    double rate = 1;
};

// One left-gain automation point. `start`, `anchor`, `ramp` and `offset` are counts of samples,
// not seconds.
struct GainPoint {
    double value;
    std::int64_t start, anchor;
    std::uint32_t ramp;
    double offset; // the offset point added with it, or −1
};

// The left-gain points, each with the offset point added just before it.
std::vector<GainPoint> gainPoints(const TWFader& fader) {
    // Automation points name their parameter by address only, so both addresses are looked up
    // first and points of other parameters are passed over.
    const auto left = fader.parameter(TWFader::leftGainAddress)->address();
    const auto offset = fader.parameter(TWFader::offsetAddress)->address();
    std::vector<GainPoint> found;
    double lastOffset = -1;
    for (const auto& p : fader.parameterAutomation()->points()) {
        if (p.address == offset) lastOffset = p.value;
        if (p.address == left) {
            found.push_back({p.value, p.sampleTime, p.anchorTime, p.rampDuration, lastOffset});
            // Cleared once used, so that an offset belongs to one gain point and the next one
            // without its own reads −1.
            lastOffset = -1;
        }
    }
    return found;
}

class AbstractPlayer : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        // Every expected count rests on this rate: 2 s is 96000 samples.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    }
    void TearDown() override {
        // The taper and minimum gain are static and shared by all fades, and the first test
        // changes the taper. Putting them back here works even when a test ends early on a failed
        // ASSERT.
        TWAbstractPlayer::Fade::audioTaper() = {3, 0.3333};
        TWAbstractPlayer::Fade::minimumGain() = 0;
        kxtest::ManagerTest::TearDown();
    }
};

} // namespace abstract_player_test

using namespace abstract_player_test;

TEST_F(AbstractPlayer, FadeDefaultsFollowTheClassTaperAndOnlyFourFieldsRaiseNeedsUpdate) {
    const TWAbstractPlayer::Fade fresh;
    EXPECT_EQ(fresh.maximumGain, 1);
    EXPECT_EQ(fresh.inTime(), 0);
    EXPECT_EQ(fresh.inTaper(), 3);
    EXPECT_EQ(fresh.inSkew, 0.3333);
    EXPECT_EQ(fresh.outTime(), 0);
    EXPECT_EQ(fresh.outTaper(), 0.3333);
    EXPECT_EQ(fresh.outSkew, 1);
    EXPECT_FALSE(fresh.needsUpdate);
    // audioTaper() hands out the shared value itself, so this assignment changes the defaults of
    // fades built from now on, such as `later`.
    TWAbstractPlayer::Fade::audioTaper() = {2, 0.5};
    const TWAbstractPlayer::Fade later;
    EXPECT_EQ(later.inTaper(), 2);
    EXPECT_EQ(later.outTaper(), 0.5);

    using Fade = TWAbstractPlayer::Fade;
    // Lambdas without captures convert to the plain function pointer. The first row stores the
    // value already held, which must not raise the flag; the last three write plain fields, which
    // have no setter to raise it.
    struct Case {
        const char* name;
        void (*change)(Fade&);
        bool raises;
    } cases[] = {
        {"inTime same", [](Fade& f) { f.setInTime(0); }, false},
        {"inTime", [](Fade& f) { f.setInTime(1); }, true},
        {"inTaper", [](Fade& f) { f.setInTaper(1); }, true},
        {"outTime", [](Fade& f) { f.setOutTime(2); }, true},
        {"outTaper", [](Fade& f) { f.setOutTaper(4); }, true},
        {"inSkew", [](Fade& f) { f.inSkew = 0.9; }, false},
        {"outSkew", [](Fade& f) { f.outSkew = 0.1; }, false},
        {"maximumGain", [](Fade& f) { f.maximumGain = 0.2; }, false},
    };
    for (const auto& c : cases) {
        // A new player for each row, because a flag raised by one row would still be up in the
        // next.
        auto player = FadedPlayer::make(10);
        // This only works while fade() returns a reference; with a copy the change would be lost
        // and the raising rows would fail.
        c.change(player->fade()); // in place through the player
        EXPECT_EQ(player->fade().needsUpdate, c.raises) << c.name;
    }
    TWAbstractPlayer::Loop loop;
    loop.setStart(0);
    EXPECT_FALSE(loop.needsUpdate);
    loop.setEnd(3);
    EXPECT_TRUE(loop.needsUpdate);
}

TEST_F(AbstractPlayer, GainStartsOrBypassesTheFaderAndTimesAreClampedOrRefused) {
    auto player = FadedPlayer::make(10);
    auto fader = player->faderNode();
    // Started by hand so that the next line has a running fader to bypass.
    fader->start();
    player->setGain(1);
    EXPECT_FALSE(fader->isStarted());
    player->setGain(0.5);
    EXPECT_TRUE(fader->isStarted());
    EXPECT_EQ(fader->gain(), 0.5);
    EXPECT_EQ(player->gain(), 0.5);

    // A negative start is clamped to 0. An end of 0 stands for the whole length, and an end past
    // the duration is cut to it, so both give 10.
    player->setStartTime(-2);
    EXPECT_EQ(player->startTime(), 0);
    player->setEndTime(0);
    EXPECT_EQ(player->endTime(), 10);
    player->setEndTime(15);
    EXPECT_EQ(player->endTime(), 10);
    player->setEndTime(4);
    player->loop().setEnd(7);
    player->setLooping(true);
    // While looping, the loop's end is answered in place of the player's own. The 4 set above is
    // kept underneath and comes back when looping is switched off, as the last checks show.
    EXPECT_EQ(player->endTime(), 7);
    player->setLooping(false);
    EXPECT_FALSE(player->isFaded());
    player->fade().setOutTime(0.1);
    EXPECT_TRUE(player->isFaded());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For these three setters a negative time is refused like NaN, not clamped as it is for the
    // start time: the end stays 4 and the offset 0.
    for (double bad : {nan, -1.0}) {
        player->setEndTime(bad);
        player->setOffsetTime(bad);
        player->setStopEnvelopeTime(bad);
    }
    player->setStartTime(nan);
    player->setGain(nan);
    EXPECT_EQ(player->endTime(), 4);
    EXPECT_EQ(player->offsetTime(), 0);
    EXPECT_EQ(player->startTime(), 0);
    EXPECT_EQ(player->gain(), 0.5);
}

TEST_F(AbstractPlayer, ScheduledFadesCarryTheirSampleCounts) {
    const auto at = platform::AudioTime::fromSampleTime(1000, 48000);
    {   // Playback from 0.5 s inside a 2 s fade-in.
        // The first point puts the gain at 0 and the second ramps to 1. The ramp keeps its full
        // 96000 samples, and the 0.5 s already played is given as an offset of 24000 instead of
        // shortening it.
        auto player = FadedPlayer::make(10);
        player->setEndTime(10);
        player->fade().setInTime(2);
        player->setOffsetTime(0.5);
        player->scheduleFader(at, 512);
        const auto points = gainPoints(*player->faderNode());
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].value, 0);
        EXPECT_EQ(points[0].start, 0);
        EXPECT_EQ(points[0].ramp, 0u);
        EXPECT_EQ(points[1].value, 1);
        EXPECT_EQ(points[1].start, 512);
        EXPECT_EQ(points[1].anchor, 1000);
        EXPECT_EQ(points[1].ramp, 96000u);
        EXPECT_EQ(points[1].offset, 24000);
        EXPECT_EQ(player->faderNode()->gain(), 0);
    }
    {   // Past the fade-in: only the jump to the maximum.
        auto player = FadedPlayer::make(10);
        player->fade().setInTime(2);
        // 3 s lies beyond the 2 s fade-in, so there is nothing left to ramp.
        player->setOffsetTime(3);
        player->scheduleFader(at, 512);
        const auto points = gainPoints(*player->faderNode());
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].value, 1);
        EXPECT_EQ(points[0].start, platform::kEventSampleTimeImmediate);
    }
    {   // A 2 s fade-out ending at 10 s; at rate 2 it comes twice as soon and lasts half as long.
        for (double rate : {1.0, 2.0}) {
            auto player = FadedPlayer::make(10);
            player->rate = rate;
            player->setEndTime(10);
            player->fade().setOutTime(2);
            player->scheduleFader(at, 512);
            const auto points = gainPoints(*player->faderNode());
            ASSERT_EQ(points.size(), 2u);
            EXPECT_EQ(points[1].value, 0);
            // The fade begins at 10 − 2 = 8 s of the file. At rate 1 that is 512 + 384000 with a
            // ramp of 96000; at rate 2 it is 512 + 192000 with a ramp of 48000.
            EXPECT_EQ(points[1].start, 512 + static_cast<std::int64_t>(8 / rate * 48000)) << rate;
            EXPECT_EQ(points[1].ramp, static_cast<std::uint32_t>(2 / rate * 48000)) << rate;
        }
    }
    {   // Starting inside the fade-out: the ramp begins part-way through.
        auto player = FadedPlayer::make(10);
        // The fade-out runs from 8 s to 10 s, so a start at 9 s is 1 s into it: an offset of
        // 48000, with the ramp beginning at 0 and not at a later sample.
        player->setStartTime(9);
        player->setEndTime(10);
        player->fade().setOutTime(2);
        player->setOffsetTime(0.5);
        player->scheduleFader(at, 512);
        const auto points = gainPoints(*player->faderNode());
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[1].start, 0);
        EXPECT_EQ(points[1].offset, 48000);
    }
}

TEST_F(AbstractPlayer, HostileFadeTimesAreLoggedNotConverted) {
    const auto at = platform::AudioTime::fromSampleTime(0, 48000);
    // Converting a double that is NaN or out of range to an integer is undefined behaviour in C++,
    // so such times have to be stopped before they become sample counts. 1e30 s is finite but fits
    // no sample count.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e30, -5.0, std::numeric_limits<double>::infinity()}) {
        auto player = FadedPlayer::make(10);
        player->setEndTime(10);
        player->fade().setInTime(bad);
        player->fade().setOutTime(bad);
        player->scheduleFader(at, 512);
        // fadeOut takes its length as an argument, a second way in besides the fade record.
        player->fadeOut(bad);
        // The jump to the maximum stands; no ramp of an unconvertible length was added.
        for (const auto& p : gainPoints(*player->faderNode())) EXPECT_LT(p.ramp, 1u << 31) << bad;
    }
    EXPECT_GT(logCount("Invalid"), 0u);
}

TEST_F(AbstractPlayer, FadeOutUsesTheGivenTaperOrTheFadesAndDetachDropsTheFader) {
    auto player = FadedPlayer::make(10);
    const auto taperAddress = player->faderNode()->parameter(TWFader::taperAddress)->address();
    // With no taper given, the fade's own outTaper of 0.3333 applies; a given 2 takes its place.
    for (auto [taper, expected] : {std::pair{std::optional<double>{}, 0.3333}, std::pair{std::optional<double>{2.0}, 2.0}}) {
        player->fadeOut(1, taper);
        const auto points = player->faderNode()->parameterAutomation()->points();
        ASSERT_FALSE(points.empty());
        // The taper point has to come ahead of the ramp it shapes.
        EXPECT_EQ(points.front().address, taperAddress);
        EXPECT_FLOAT_EQ(points.front().value, static_cast<float>(expected));
        EXPECT_EQ(points.back().rampDuration, 48000u);
        EXPECT_EQ(points.back().value, 0.0f);
        // Stopped between the rounds, since front() must be the taper point of the current fade.
        player->faderNode()->stopAutomation();
    }
    player->detach();
    EXPECT_EQ(player->faderNode(), nullptr);
    // These two calls pass simply by returning: with the fader gone they must not reach through
    // the null pointer.
    player->startFader(); // nothing without a fader
    player->scheduleFader(platform::AudioTime::fromSampleTime(0, 48000), 0);
}
