/*
 * Drives the sequencer clock by calling its render function at chosen host times, so beats can be
 * checked without waiting for real audio. Setters leave requests in shared engine data; a render
 * takes them over, commits them to the tempo session and passes the resulting beat to a callback,
 * which the fixture records. The tests cover start and stop, tempo, latency, sample rate changes
 * and refused session calls. The session also answers on a thread of its own, so some checks must
 * wait or accept two outcomes. The audio session and the host timebase are shared by the whole
 * process and are reset around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kestrix/Audio/SequencerAU.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/RenderGuard.hpp"

using platform::HostTime;

namespace sequencer_clock_test {

// Two float channels of 256 frames, filled with NaN so a missed zero shows.
struct Output {
    std::vector<float> left = std::vector<float>(256, std::nanf(""));
    std::vector<float> right = std::vector<float>(256, std::nanf(""));
    // The list points into the two vectors above, so an Output must stay where it was built; a
    // copy would still point at the original's samples.
    platform::AudioBufferList list;
    Output() {
        list.numberBuffers = 2;
        list.buffers[0] = {1, static_cast<std::uint32_t>(left.size() * sizeof(float)), left.data()};
        list.buffers[1] = {1, static_cast<std::uint32_t>(right.size() * sizeof(float)), right.data()};
    }
};

class SequencerClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AudioSession::sharedInstance().reset();
        // With a 1/1 timebase one tick is one nanosecond, which makes the tick counts in these
        // tests easy to read.
        HostTime::setTimebase(1, 1);
    }
    // Undoes latencies, refusals and timebases set by a test, which would otherwise carry over
    // into the next one.
    void TearDown() override {
        platform::AudioSession::sharedInstance().reset();
        HostTime::setTimebase(1, 1);
    }

    // The opener replaces real hardware with a null device and notes the requested rate. Both
    // lambdas capture the fixture, so a clock must not outlive it.
    std::unique_ptr<SequencerAU> makeClock(double tempo = 120) {
        return std::make_unique<SequencerAU>(
            tempo, [this](std::uint32_t frames, double beat) { heard(frames, beat); }, nullptr,
            [this](double rate) {
                openedRates.push_back(rate);
                return platform::AudioDevice::openNull(rate, 256, 2, 0);
            });
    }

    // The render function on a guarded render thread at a chosen host time; returns the beat.
    double render(SequencerAU& clock, std::uint64_t hostTime, std::uint32_t frames = 256) {
        Output output;
        {
            // The inner scope ends the guard before the checks below, leaving just the render call
            // under it.
            const kxtest::RenderThread rendering;
            clock.renderFunction(frames, output.list, hostTime);
        }
        // The clock itself is silent. The whole buffer must be cleared whatever frame count is
        // passed, since one test renders 0 frames and still comes through here.
        for (std::size_t i = 0; i < output.left.size(); ++i) {
            EXPECT_EQ(output.left[i], 0.0f);
            EXPECT_EQ(output.right[i], 0.0f);
        }
        // Relies on the callback having run inside renderFunction. If it did not, this is the
        // previous beat, or NaN before the first one, which fails a near comparison.
        return lastBeat.load();
    }

    // Reads the tempo the session has committed, as opposed to proposeBpm, which is still waiting
    // for a render.
    static double audioTempo(SequencerAU& clock) {
        return platform_tempo_sync_tempo(platform_tempo_sync_capture_audio_state(clock.linkRef()));
    }

    void heard(std::uint32_t frames, double beat) {
        lastFrames.store(frames);
        lastBeat.store(beat);
        calls.fetch_add(1);
    }

    // Atomic because the callback runs on whichever thread renders, and one test renders from a
    // second thread.
    std::atomic<std::uint32_t> lastFrames{0};
    std::atomic<double> lastBeat{std::nan("")};
    std::atomic<int> calls{0};
    std::vector<double> openedRates;
};

} // namespace sequencer_clock_test

using namespace sequencer_clock_test;

TEST_F(SequencerClockTest, StartsWithInvalidMarkersQuantumFourAndTheHostTimebase)
{
    EXPECT_EQ(SequencerAU::invalidMarker, 2.2250738585072014e-308);
    // For doubles, min() is the smallest positive normal number and not the most negative one, so
    // 0 does not count as the marker.
    EXPECT_EQ(SequencerAU::invalidMarker, std::numeric_limits<double>::min());
    auto clock = makeClock(97);
    const auto shared = clock->sharedEngineData();
    EXPECT_EQ(shared.proposeBpm, SequencerAU::invalidMarker);
    EXPECT_EQ(shared.resetToBeatTime, SequencerAU::invalidMarker);
    EXPECT_FALSE(shared.requestStart);
    EXPECT_FALSE(shared.requestStop);
    EXPECT_EQ(shared.quantum, 4);
    EXPECT_EQ(shared.outputLatency, 0u);
    EXPECT_EQ(clock->quantum(), 4);
    EXPECT_EQ(clock->bpm(), 97);
    EXPECT_FALSE(clock->isPlaying());
    EXPECT_FALSE(clock->isLinkEnabled());
    EXPECT_EQ(clock->secondsToHostTime(), 1e9);
    EXPECT_EQ(clock->sampleRate(), platform::AudioSession::sharedInstance().sampleRate());
    // The device is opened once, during construction and at the session's rate, before anyone
    // calls start.
    EXPECT_EQ(openedRates, std::vector<double>{clock->sampleRate()});
    EXPECT_EQ(platform::AudioSession::sharedInstance().category(), platform::SessionCategory::Playback);
    EXPECT_EQ(platform::AudioSession::sharedInstance().categoryOptions(), platform::SessionOption::MixWithOthers);
    // The first clock goes before the timebase changes, so no clock lives through two different
    // tick lengths.
    clock.reset();

    HostTime::setTimebase(125, 3); // 125/3 ns per tick: 24 million ticks per second
    EXPECT_EQ(makeClock()->secondsToHostTime(), 24e6);
}

TEST_F(SequencerClockTest, StartAtAHostTimePutsBeatZeroThereAndTempoAppliesAtTheNextRender)
{
    auto clock = makeClock();
    const std::uint64_t t = HostTime::now();
    clock->setIsPlaying(true);
    EXPECT_TRUE(clock->sharedEngineData().requestStart);
    EXPECT_NEAR(render(*clock, t), 0.0, 1e-5);
    // The request is cleared by the render that carried it out, so a later render does not start
    // the beat over.
    EXPECT_FALSE(clock->sharedEngineData().requestStart);
    EXPECT_EQ(lastFrames.load(), 256u);
    // One second at 120 BPM is two beats.
    EXPECT_NEAR(render(*clock, t + HostTime::secondsToTicks(1.0)), 2.0, 1e-5);

    // A proposal waits while another thread holds the lock, and the getter keeps the old tempo.
    clock->setBpm(90);
    EXPECT_EQ(clock->bpm(), 120);
    {
        // The render runs on another thread because a thread may not try a std::mutex it already
        // holds. Joining inside this scope also shows that render never waits for the lock: if it
        // did, the test would hang here.
        const std::lock_guard<std::mutex> hold(SequencerAU::engineDataLock());
        std::thread renderer([&] { render(*clock, t + HostTime::secondsToTicks(1.5)); });
        renderer.join();
    }
    EXPECT_EQ(audioTempo(*clock), 120);
    // The skipped proposal must still be there, so that the next render able to take the lock can
    // apply it.
    EXPECT_EQ(clock->sharedEngineData().proposeBpm, 90);
    // Taken at t + 2 s (beat 4): from there 90 BPM gives 1.5 beats per second.
    render(*clock, t + HostTime::secondsToTicks(2.0));
    EXPECT_EQ(audioTempo(*clock), 90);
    // The session reports the committed 90 on its own thread, whenever it gets to it, and the tempo
    // callback proposes it back: the proposal is either taken or that same tempo again.
    const auto nothingElseProposed = [&] {
        const double proposal = clock->sharedEngineData().proposeBpm;
        return proposal == SequencerAU::invalidMarker || proposal == 90;
    };
    EXPECT_TRUE(nothingElseProposed()) << clock->sharedEngineData().proposeBpm;
    EXPECT_NEAR(render(*clock, t + HostTime::secondsToTicks(3.0)), 4.0 + 1.5, 1e-4);

    // Hostile values are refused; the beat stays a number at any host time.
    clock->setBpm(std::nan(""));
    // Each refused value leaves the quantum of 4 in place.
    for (const double q : {std::nan(""), -1.0, 1e300}) clock->setQuantum(q);
    EXPECT_EQ(clock->quantum(), 4);
    EXPECT_TRUE(nothingElseProposed()) << clock->sharedEngineData().proposeBpm;
    // The largest host time there is, to catch an overflow or a NaN in the conversion to beats.
    EXPECT_TRUE(std::isfinite(render(*clock, std::numeric_limits<std::uint64_t>::max(), 0)));
}

TEST_F(SequencerClockTest, StartThenStopInOnePeriodApplyAtOneHostTime)
{
    auto clock = makeClock();
    const std::uint64_t t = HostTime::now();
    clock->setIsPlaying(true);
    clock->toggleAudioUnitPlayPause(); // not yet playing: requests a start again
    clock->setIsPlaying(false);
    // Both requests can be pending at once. The single render below applies start and then stop at
    // the same host time, which leaves the session stopped.
    const auto shared = clock->sharedEngineData();
    EXPECT_TRUE(shared.requestStart);
    EXPECT_TRUE(shared.requestStop);
    render(*clock, t);
    platform_tempo_sync_state* state = platform_tempo_sync_capture_audio_state(clock->linkRef());
    EXPECT_FALSE(platform_tempo_sync_is_playing(state));
    const std::uint64_t at = platform_tempo_sync_time_for_is_playing(state);
    // Ticks are unsigned, so the smaller is taken from the larger to avoid wrapping. The tolerance
    // is one microsecond, 1000 ticks here, plus one for rounding.
    EXPECT_LE(at > t ? at - t : t - at, HostTime::secondsToTicks(1e-6) + 1);

    // Starting twice: the second request finds the session playing and changes nothing.
    clock->setIsPlaying(true);
    render(*clock, t + HostTime::secondsToTicks(0.5));
    // The session hands an audio commit on through its own thread; until it has, a capture on the
    // audio side can still answer from before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline turns a session that never answers into a failure at the check below instead of
    // an endless loop.
    while (!clock->isPlaying() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(clock->isPlaying());
    clock->setIsPlaying(true);
    // The clock started at t + 0.5 s, so half a second later it is at beat 1. A second start that
    // took effect would have put beat 0 here.
    EXPECT_NEAR(render(*clock, t + HostTime::secondsToTicks(1.0)), 1.0, 1e-5);
}

TEST_F(SequencerClockTest, TheTempoCallbackProposesTheTempoBack)
{
    // The session also reports tempo changes committed here, on its own thread.
    std::mutex toldMutex;
    // Declared before the clock, along with the mutex, so that the clock is destroyed first and
    // its callback cannot reach a dead vector.
    std::vector<double> told;
    auto clock = makeClock();
    clock->setLinkTempoChangedBlock([&](double bpm) {
        const std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(bpm);
    });
    clock->tempoChanged(133);
    {
        // Checked before the render, because committing the tempo may make the session report it
        // again and add another entry.
        const std::lock_guard<std::mutex> lock(toldMutex);
        EXPECT_EQ(told, std::vector<double>{133});
    }
    // The reported tempo becomes a proposal, which the next render commits like one set by hand.
    EXPECT_EQ(clock->sharedEngineData().proposeBpm, 133);
    render(*clock, HostTime::now());
    EXPECT_EQ(audioTempo(*clock), 133);
}

TEST_F(SequencerClockTest, ASampleRateChangeRebuildsAndRestartsTheDevice)
{
    auto clock = makeClock();
    clock->start();
    // Holding the old device keeps it alive after the clock replaces it, so its stopped state can
    // still be checked.
    const auto first = clock->device();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isRunning());
    const double rate = clock->sampleRate();

    // The same rate again must keep the running device; a rebuild would interrupt it for nothing.
    clock->outputFormatChanged(rate);
    EXPECT_EQ(clock->device(), first);
    // Picks a rate that is sure to differ from the session's current one.
    const double other = rate == 48000 ? 44100 : 48000;
    clock->outputFormatChanged(other);
    const auto second = clock->device();
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->isRunning());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(second->sampleRate(), other);
    EXPECT_EQ(clock->sampleRate(), other);
    // Two opens in total: one at construction and one for the new rate, none for the repeated
    // rate.
    EXPECT_EQ(openedRates, (std::vector<double>{rate, other}));
    clock.reset(); // destroying a running clock stops its device first
    EXPECT_FALSE(second->isRunning());
}

TEST_F(SequencerClockTest, ARouteChangeAddsTheNewOutputLatencyToTheBeat)
{
    auto& session = platform::AudioSession::sharedInstance();
    auto clock = makeClock();
    const std::uint64_t t = HostTime::now();
    clock->setIsPlaying(true);
    render(*clock, t);
    EXPECT_NEAR(render(*clock, t + HostTime::secondsToTicks(1.0)), 2.0, 1e-5);

    session.setOutputLatency(0.010);
    platform::NotificationCenter::defaultCenter()->post(platform::kSessionRouteChangeNotification, &session);
    // Read right after the post, so the observer must have run during it. 0.010 s is 10 million
    // ticks at one nanosecond each.
    EXPECT_EQ(clock->sharedEngineData().outputLatency, 10'000'000u);
    // Heard 10 ms later: 0.02 beat further at 120 BPM.
    EXPECT_NEAR(render(*clock, t + HostTime::secondsToTicks(1.0)), 2.02, 1e-5);
    // The render copied the shared latency into the clock's local data, which is why the beat
    // above already includes it.
    EXPECT_EQ(clock->localEngineData().outputLatency, 10'000'000u);

    for (const double hostile : {std::nan(""), -0.001, 3601.0, 1e30, std::numeric_limits<double>::infinity()}) {
        session.setOutputLatency(hostile);
        // A refused latency leaves the last accepted one in place.
        EXPECT_EQ(session.outputLatency(), 0.010) << hostile;
    }
}

TEST_F(SequencerClockTest, RefusedActivationIsLoggedWithTheErrorAndTheClockStillRuns)
{
    auto& session = platform::AudioSession::sharedInstance();
    const platform::Error busy("NSOSStatusErrorDomain", 560030580,
                               {{platform::kLocalizedDescriptionKey, std::string("The session is busy.")}});
    // Set up before the clock exists, because the constructor already sets the category and logs
    // its failure.
    session.refuse(platform::SessionCall::SetActive, busy);
    session.refuse(platform::SessionCall::SetCategory, busy);
    platform::LogCapture log;
    auto clock = makeClock();
    EXPECT_TRUE(log.contains("Error setting category Audio Session: The session is busy."));
    clock->start();
    EXPECT_TRUE(log.contains("Couldn't activate audio session: The session is busy."));
    // A refused activation is logged but does not stop the device from starting.
    EXPECT_TRUE(clock->isRunning());
    clock->stop();
    // Deactivation goes through the same SetActive call, so the one refusal above covers both
    // start and stop.
    EXPECT_TRUE(log.contains("Couldn't deactivate audio session: The session is busy."));
    EXPECT_FALSE(clock->isRunning());
}
