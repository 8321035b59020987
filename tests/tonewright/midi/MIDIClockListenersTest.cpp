// The outside clock's listeners: tempo, watchdog, transport, channel modes and beats. Clocks are
// handed to the tempo listener as the MIDI object would; the watchdog runs on the virtual clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MIDIClockRecorders.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITimeout.hpp"

using Calls = std::vector<std::string>;
using kxtest::BeatRecorder;
using kxtest::TempoRecorder;
using platform::Clock;
using platform::MainQueue;

namespace {

// Clock, start, stop and continue messages go straight into a tempo listener, and the tests
// compare what it measures and what it tells its observers with values worked out here. Two times
// run side by side: the stamps in the messages decide the tempo, while the virtual clock drives
// the watchdog and the timeouts. The clock listener owned by the tempo listener gets the same
// messages and turns them into quarter notes and MIDI beats. Timeouts, transport states and
// channel modes are also tested on objects of their own. Work put on the main queue runs when a
// test calls runPending(), so the tests do that before they move the clock.
constexpr MIDITimeStamp kClockSpacing = 20833333; // 120 beats per minute, in nanoseconds

// The 1:1 timebase makes a stamp a number of nanoseconds, which the expected tempos rely on. The
// recorder is added after the listener is made, so it misses the "enabled" told at that moment and
// its log starts with the first clock's "mode". Both SetUp and TearDown drain the main queue,
// which keeps work left by one test out of the next.
class ClockListeners : public testing::Test {
protected:
    void SetUp() override {
        MainQueue::runPending();
        platform::HostTime::setTimebase(1, 1);
        tempo = TWMIDITempoListener::make(0.98, 1);
        tempoRecorder = std::make_shared<TempoRecorder>();
        tempo->addObserver(tempoRecorder);
    }
    void TearDown() override {
        // Released before the queue is drained, so that what is still queued runs with the
        // listener gone.
        tempo.reset();
        MainQueue::runPending();
    }
    // The default stamp of 0 suits start, stop and continue; a clock stamped 0 gives the next
    // clock nothing to measure from.
    void send(MIDIByte command, MIDITimeStamp time = 0) { tempo->receivedMIDISystemCommand({command}, 7, time); }
    /// `count` clocks from `first`, each `spacing` later, 20 ms apart on the virtual clock.
    void clocks(int count, MIDITimeStamp first = 1000, MIDITimeStamp spacing = kClockSpacing) {
        for (int i = 0; i < count; ++i) {
            send(0xF8, first + static_cast<MIDITimeStamp>(i) * spacing);
            // Queued work runs before time moves on. The 20 ms step is fixed whatever `spacing`
            // is, so a test can change the tempo without bringing the watchdog nearer.
            MainQueue::runPending();
            Clock::advance(0.02);
        }
    }

    // Declared before the listener, so virtual time is in force when SetUp makes it and still is
    // when the members are destroyed.
    platform::VirtualTimeScope virtualTime;
    std::shared_ptr<TWMIDITempoListener> tempo;
    std::shared_ptr<TempoRecorder> tempoRecorder;
};

// Nanoseconds to microseconds, then clocks a second, quarter notes a second (24 clocks each) and
// beats a minute, plus the listener's constant 0.055. For 20,833,333 ns: 48 clocks a second, 2
// quarter notes, 120 bpm, so 120.055.
double rawTempo(double nanoseconds) { return ((1000000 / (nanoseconds / 1000)) / 24) * 60 + 0.055; }

} // namespace

TEST_F(ClockListeners, TempoOfEvenClocks) {
    EXPECT_EQ(tempo->tempo(), 0.0);
    EXPECT_EQ(tempo->tempoString(), "");
    clocks(30);
    // Thirty clocks enclose 29 intervals; the first clock has nothing before it to be measured
    // from.
    ASSERT_EQ(tempo->bpmStats().bpmHistory.size(), 29u);
    EXPECT_DOUBLE_EQ(tempo->bpmStats().bpmHistory[0], rawTempo(kClockSpacing));
    EXPECT_NEAR(tempo->bpmStats().bpmHistory[0], 120.055, 1e-5);
    // One report: the text never changes after the first.
    EXPECT_EQ(tempoRecorder->calls(), (Calls{"mode", "tempo 120.06"}));
    EXPECT_DOUBLE_EQ(tempoRecorder->lastBpm, rawTempo(kClockSpacing));
    EXPECT_EQ(tempo->tempoString(), "120.06");
    // A measured interval drops its older stamp and keeps the newer one as the start of the next.
    EXPECT_EQ(tempo->clockEvents().size(), 1u);
}

TEST_F(ClockListeners, ClocksThatCannotBeMeasuredAndTheHeldStamps) {
    send(0xF8, 5000);
    send(0xF8, 5000); // not later than the one before: nothing, and both stay held
    EXPECT_TRUE(tempo->bpmStats().bpmHistory.empty());
    EXPECT_EQ(tempo->clockEvents(), (std::vector<MIDITimeStamp>{5000, 5000}));
    // Measured from the newer of the two held stamps, after which one stamp is held again.
    send(0xF8, 5000 + kClockSpacing);
    EXPECT_EQ(tempo->bpmStats().bpmHistory.size(), 1u);

    // Start keeps the newest of two held stamps, stop forgets both.
    send(0xF8, 5000 + kClockSpacing);
    // The repeated stamp gives no interval, which is how the test gets two held stamps for the
    // start to reduce.
    ASSERT_EQ(tempo->clockEvents().size(), 2u);
    send(0xFA);
    EXPECT_EQ(tempo->clockEvents(), (std::vector<MIDITimeStamp>{5000 + kClockSpacing}));
    send(0xF8, 5000 + kClockSpacing);
    send(0xFC);
    EXPECT_TRUE(tempo->clockEvents().empty());
    send(0xFB); // continue changes nothing here
    EXPECT_TRUE(tempo->clockEvents().empty());

    // A clock after one stamped 0 is not measured; an empty message is ignored.
    send(0xF8, 0);
    send(0xF8, kClockSpacing);
    tempo->receivedMIDISystemCommand({}, 7, 0);
    // Still the one measurement made before the start and the stop: neither empties the history.
    EXPECT_EQ(tempo->bpmStats().bpmHistory.size(), 1u);
}

TEST_F(ClockListeners, RegressionFromTheFortyNinthMeasurement) {
    // Spacings that wander, so the line and the average differ from the raw tempo.
    std::vector<MIDITimeStamp> stamps{1000};
    // Each spacing adds up to 0.9 ms in a cycle of seven and a drift of 20 µs a clock, at most 2
    // ms in all (i = 55). That is under a tenth of the interval, so no clock is refused as an
    // outlier and the count `n` below stays equal to the history's length.
    for (int i = 0; i < 60; ++i)
        stamps.push_back(stamps.back() + kClockSpacing + static_cast<MIDITimeStamp>((i % 7) * 150000 + i * 20000));
    std::vector<double> raws;
    // raws[k] is the interval that ends at stamps[k + 1], so the two arrays are read one index
    // apart from here on.
    for (std::size_t i = 1; i < stamps.size(); ++i) raws.push_back(rawTempo(double(stamps[i] - stamps[i - 1])));

    std::vector<double> values; // what the average is taken of
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        send(0xF8, stamps[i]);
        if (i == 0) continue;
        const std::size_t n = i; // measurements so far
        const auto& stats = tempo->bpmStats();
        // With 48 measurements there is no line yet; the 49th brings the first.
        ASSERT_EQ(stats.lineFn.has_value(), n > 48) << n;
        double value = raws[n - 1];
        if (n > 48) {
            // The least-squares line over the history, through the means of the newest 48 values,
            // read 80 % of the way through the newest 96 times.
            double tm = 0, bm = 0;
            // The means cover the newest 48 measurements, k = n - 48 to n - 1; at n = 49 that
            // leaves out the oldest one.
            for (std::size_t k = n - 48; k < n; ++k) {
                tm += double(stamps[k + 1]);
                bm += raws[k];
            }
            tm /= 48;
            bm /= 48;
            double sxy = 0, sxx = 0;
            // These sums run over the whole history but take deviations from the means of the
            // newest 48, so this is not the textbook regression. Means over all n would give
            // another slope.
            for (std::size_t k = 0; k < n; ++k) {
                sxy += (double(stamps[k + 1]) - tm) * (raws[k] - bm);
                sxx += (double(stamps[k + 1]) - tm) * (double(stamps[k + 1]) - tm);
            }
            const double slope = sxy / sxx;
            // The time of the oldest measurement. At most 60 exist here, so the window of 96 never
            // drops one and its start stays at stamps[1].
            const double first = double(stamps[1]);
            // The float 0.8f widened to double is slightly more than 0.8: a plain 0.8 would move
            // this point by about 12 ns for each second of history.
            const double at = first + (double(stamps[n]) - first) * double(0.8f);
            // The line passes through (tm, bm), so its intercept is bm - tm * slope. It is read at
            // a whole nanosecond, hence the trunc.
            const double estimate = bm - tm * slope + slope * std::trunc(at);
            ASSERT_GT(estimate, 0);
            EXPECT_NEAR(estimate, stats.lineFn->ct + stats.lineFn->slope * double(stats.predictionTime()), 1e-6);
            value = estimate;
        }
        values.push_back(value);
        // The mean of the last two values, or the first value alone. At n = 49 it mixes the raw
        // tempo of measurement 48 with the first estimate from the line.
        const double average = values.size() > 1 ? (values[values.size() - 2] + values.back()) / 2 : value;
        ASSERT_NEAR(tempo->tempo(), average, 1e-6) << n;
        char text[32];
        std::snprintf(text, sizeof text, "%3.2f", average);
        ASSERT_EQ(tempo->tempoString(), text) << n;
    }
}

TEST_F(ClockListeners, WatchdogOfTheClock) {
    // The clock listener heard "enabled" when the tempo listener was made.
    platform::LogCapture capture;
    // A second listener, because the fixture's own was made before the log capture began.
    auto other = TWMIDITempoListener::make(0.98, 1);
    EXPECT_TRUE(capture.contains("MIDI Clock Leader Enabled"));
    other.reset();

    clocks(100); // 2 s of clocks every 20 ms
    EXPECT_TRUE(tempo->incomingClockActive());
    EXPECT_EQ(tempoRecorder->calls(), (Calls{"mode", "tempo 120.06"}));
    // The last clock is already 20 ms old, so this checks 1.52 s of silence; the next step makes
    // it 1.72 s, past the limit.
    Clock::advance(1.5);
    EXPECT_TRUE(tempo->incomingClockActive());
    Clock::advance(0.2);
    EXPECT_FALSE(tempo->incomingClockActive());
    Clock::advance(5);
    // The five further seconds add nothing: the watchdog reports a silence once.
    EXPECT_EQ(tempoRecorder->calls(), (Calls{"mode", "tempo 120.06", "enabled"}));
    // Stamped one spacing after the hundredth clock, so the text stays 120.06 and no new tempo is
    // reported, although more than six seconds passed on the virtual clock.
    clocks(1, 1000 + 100 * kClockSpacing);
    EXPECT_EQ(tempoRecorder->calls(), (Calls{"mode", "tempo 120.06", "enabled", "mode"}));
    EXPECT_TRUE(tempo->incomingClockActive());

    // A released listener's pending timeout calls nothing.
    tempo.reset();
    Clock::advance(5);
    EXPECT_EQ(tempoRecorder->calls().size(), 4u);
}

TEST_F(ClockListeners, Timeout) {
    int successes = 0;
    int timeouts = 0;
    auto timeout = std::make_unique<TWMIDITimeout>(1.6, true, [&] { ++successes; }, [&] { ++timeouts; });
    bool ran = false;
    // The block runs inside perform() itself, as `ran` is checked before the main queue gets a
    // turn.
    timeout->perform([&] { ran = true; });
    EXPECT_TRUE(ran);
    MainQueue::runPending();
    Clock::advance(1.59);
    EXPECT_EQ(timeouts, 0);
    // 1.59 s and 0.02 s make 1.61 s, just past the 1.6 s limit.
    Clock::advance(0.02);
    EXPECT_EQ(timeouts, 1);

    // Success with its callback turned off cancels without calling it.
    timeout->setDisableSuccess(true);
    timeout->perform(nullptr);
    timeout->succeed();
    MainQueue::runPending();
    Clock::advance(3);
    // Still 1 after three seconds: succeed() cancelled the pending timeout even with its callback
    // turned off.
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(successes, 0);
    timeout->setDisableSuccess(false);
    // Nothing is armed at this point, yet the success callback is called.
    timeout->succeed();
    MainQueue::runPending();
    EXPECT_EQ(successes, 1);

    // Two arms without a success fire twice.
    timeout->perform(nullptr);
    timeout->perform(nullptr);
    MainQueue::runPending();
    Clock::advance(2);
    // One from the first part and two from here: a second perform() does not replace the pending
    // timeout of the first.
    EXPECT_EQ(timeouts, 3);

    // With failure turned off a timeout calls nothing; released, a pending one calls nothing.
    timeout->setDisableFailure(true);
    timeout->perform(nullptr);
    MainQueue::runPending();
    Clock::advance(2);
    EXPECT_EQ(timeouts, 3);
    timeout->setDisableFailure(false);
    timeout->perform(nullptr);
    MainQueue::runPending();
    // Released while armed. The callbacks refer to this test's local counters, so a late call
    // would show up in the count.
    timeout.reset();
    Clock::advance(2);
    EXPECT_EQ(timeouts, 3);
}

namespace {

// Notes the listener's state at the moment of the call, so the log also shows that the state
// changes before the observers are told.
class SRTRecorder : public TWMIDISystemRealTimeObserver, public kxtest::CallLog {
public:
    void startSRT(TWMIDISystemRealTimeListener& listener) override { add("start " + name(listener)); }
    void stopSRT(TWMIDISystemRealTimeListener& listener) override { add("stop " + name(listener)); }
    void continueSRT(TWMIDISystemRealTimeListener& listener) override { add("continue " + name(listener)); }

private:
    static std::string name(const TWMIDISystemRealTimeListener& listener) {
        switch (listener.state()) {
        case TWMIDISystemRealTimeListener::SRTState::stopped: return "stopped";
        case TWMIDISystemRealTimeListener::SRTState::playing: return "playing";
        case TWMIDISystemRealTimeListener::SRTState::paused: return "paused";
        }
        return "?";
    }
};

// Counts calls of the hook, so that a repeated mode message can be told from a real change.
class OmniCounter : public TWMIDIOMNIListener {
public:
    using TWMIDIOMNIListener::TWMIDIOMNIListener;
    void omniStateChange() override { ++changes; }
    int changes = 0;
};

class MonoCounter : public TWMIDIMonoPolyListener {
public:
    using TWMIDIMonoPolyListener::TWMIDIMonoPolyListener;
    void monoPolyChange() override { ++changes; }
    int changes = 0;
};

} // namespace

TEST(MIDITransport, RealTimeListenerStates) {
    platform::LogCapture capture;
    TWMIDISystemRealTimeListener listener;
    auto recorder = std::make_shared<SRTRecorder>();
    listener.addObserver(recorder);
    // Neither a clock nor an active sensing byte is a transport command, so the observers hear
    // nothing and the state stays stopped.
    for (const MIDIByte command : {0xF8, 0xFE}) listener.receivedMIDISystemCommand({command}, 0);
    listener.receivedMIDISystemCommand({}, 0);
    EXPECT_TRUE(recorder->calls().empty());
    EXPECT_EQ(listener.state(), TWMIDISystemRealTimeListener::SRTState::stopped);
    // A stop while playing pauses; a second stop, while paused, stops; continue then plays from
    // the stopped state.
    for (const MIDIByte command : {0xFA, 0xFC, 0xFC, 0xFB}) listener.receivedMIDISystemCommand({command}, 0);
    // Observers read the new state.
    EXPECT_EQ(recorder->calls(), (Calls{"start playing", "stop paused", "stop stopped", "continue playing"}));
    EXPECT_TRUE(capture.contains("Incoming MMC [Start]"));
    EXPECT_TRUE(capture.contains("Incoming MMC [Continue]"));
    listener.addObserver(recorder);
    // The recorder is on the list twice by now and one removal takes off both entries, so the stop
    // that follows adds no fifth call.
    listener.removeObserver(*recorder);
    listener.receivedMIDISystemCommand({0xFC}, 0);
    EXPECT_EQ(recorder->calls().size(), 4u);
}

TEST(MIDITransport, ChannelModeHooksFireOncePerChange) {
    OmniCounter omni(true);
    // Starting with omni on: 125 changes nothing, 124 turns it off (1), the second 124 and
    // controller 7 change nothing, and 125 turns it on again (2).
    for (const MIDIByte controller : {125, 124, 124, 7, 125})
        omni.receivedMIDIController(controller, 0, 0, MIDITimeStamp{0});
    EXPECT_EQ(omni.changes, 2);
    EXPECT_TRUE(omni.omniMode());
    MonoCounter mono(false);
    // Starting in poly: 127 changes nothing, 126 turns mono on (1), its repeat changes nothing,
    // and 127 turns it off (2).
    for (const MIDIByte controller : {127, 126, 126, 127})
        mono.receivedMIDIController(controller, 99, 3, MIDITimeStamp{0});
    EXPECT_EQ(mono.changes, 2);
    EXPECT_FALSE(mono.monoMode());
}

TEST_F(ClockListeners, QuarterNotesAndBeatsAfterAStart) {
    auto beats = std::make_shared<BeatRecorder>();
    tempo->clockListener->addObserver(beats);
    send(0xFA);
    MIDITimeStamp time = 1000;
    std::vector<std::string> quarters;
    std::vector<std::string> beatEvents;
    // Four quarter notes of 24 ticks and one tick more, so that the last tick shows the count
    // going from 4 back to 1.
    for (int tick = 1; tick <= 97; ++tick) {
        // Cleared before each tick, so that whatever is recorded belongs to the tick number put in
        // front of it.
        beats->clear();
        send(0xF8, time += kClockSpacing);
        for (const auto& call : beats->calls()) {
            if (call.starts_with("quarter") || call.starts_with("first"))
                quarters.push_back(std::to_string(tick) + " " + call);
            if (call.starts_with("beat") && tick <= 13) beatEvents.push_back(std::to_string(tick) + " " + call);
        }
    }
    EXPECT_EQ(quarters, (Calls{"1 first 0", "1 quarter 1", "25 quarter 2", "49 quarter 3", "73 quarter 4",
                               "97 quarter 1"}));
    // A MIDI beat lasts six ticks and is told on its first: ticks 1, 7 and 13.
    EXPECT_EQ(beatEvents, (Calls{"1 beat 0", "7 beat 1", "13 beat 2"}));
}

TEST_F(ClockListeners, StopFreezesTheCountersAndContinueResumes) {
    auto beats = std::make_shared<BeatRecorder>(true);
    auto& clock = *tempo->clockListener;
    clock.addObserver(beats);
    MIDITimeStamp time = 1000;
    const auto tick = [&] { send(0xF8, time += kClockSpacing); };
    // Before any start ticks only count.
    tick();
    // The fields are time stamp, quarter note, MIDI beat and running tick count; before a start
    // the last alone moves.
    EXPECT_EQ(beats->calls(), (Calls{"quantum " + std::to_string(time) + " 0 0 1"}));

    // Start, 10 ticks, stop, start: the MIDI-beat position carries over, so the first beat event
    // after the second start comes on its third tick, with beat 1.
    send(0xFA);
    for (int i = 0; i < 10; ++i) tick();
    send(0xFC);
    beats->clear();
    tick();
    tick();
    // While stopped, quarter note and beat stay at 1 and 1, but the running count goes on: 1 tick
    // before the start, 10 after it, then the 12th and 13th.
    EXPECT_EQ(beats->calls(), (Calls{"quantum " + std::to_string(time - kClockSpacing) + " 1 1 12",
                                     "quantum " + std::to_string(time) + " 1 1 13"}));
    EXPECT_EQ(clock.quantumCounter, 13u);
    send(0xFA);
    beats->clear();
    std::vector<std::string> beatEvents;
    for (int i = 1; i <= 3; ++i) {
        tick();
        for (const auto& call : beats->calls())
            if (call.starts_with("beat")) beatEvents.push_back(std::to_string(i) + " " + call);
        beats->clear();
    }
    // Ten ticks leave the position at 4 of 6 (10 mod 6); two more fill that MIDI beat and the
    // third opens the next.
    EXPECT_EQ(beatEvents, (Calls{"3 beat 1"}));

    // A bar stopped on beat 2 resumes on beat 3 after a continue, which the first beat tells.
    for (int i = 0; i < 22; ++i) tick(); // tick 25 of this start: beat 2
    EXPECT_EQ(clock.fourCount, 2);
    send(0xFC);
    tick();
    EXPECT_EQ(clock.fourCount, 2);
    beats = std::make_shared<BeatRecorder>();
    // The recorder that logs quanta is swapped for one that does not, which keeps the expected
    // list below to beats and quarters.
    clock.removeAllObservers();
    clock.addObserver(beats);
    send(0xFB);
    for (int i = 0; i < 24; ++i) tick();
    // The tick while stopped does not move the position, so these are ticks 26 to 49 of the start.
    // MIDI beats open at 27, 33, 39 and 45, and tick 49 = 2 * 24 + 1 opens quarter 3.
    EXPECT_EQ(beats->calls(), (Calls{"prepare 1", "beat 5", "beat 6", "beat 7", "beat 8", "first 1", "quarter 3"}));
}

TEST_F(ClockListeners, AStartThenAContinueGiveOneFirstBeat) {
    auto beats = std::make_shared<BeatRecorder>();
    tempo->clockListener->addObserver(beats);
    send(0xFA);
    send(0xFB);
    send(0xF8, 1000);
    // Both messages are announced at once, but the first beat waits for a clock and is told once,
    // with the flag of the later message.
    EXPECT_EQ(beats->calls(), (Calls{"prepare 0", "prepare 1", "first 1", "quarter 1", "beat 0"}));
}

TEST_F(ClockListeners, DuplicateObservers) {
    platform::LogCapture capture;
    auto beats = std::make_shared<BeatRecorder>();
    auto& clock = *tempo->clockListener;
    clock.addObserver(beats);
    clock.addObserver(beats);
    EXPECT_TRUE(capture.contains("[TWMIDIClockListener:addObserver] (2 observers)"));
    EXPECT_EQ(clock.observers().size(), 2u);
    // One call removes both entries, so code that adds an observer twice cannot balance that with
    // two removals.
    clock.removeObserver(*beats);
    EXPECT_TRUE(capture.contains("[TWMIDIClockListener:removeObserver] (0 observers)"));
    send(0xFA);
    send(0xF8, 1000);
    EXPECT_TRUE(beats->calls().empty());

    // An observer that is gone is skipped.
    auto gone = std::make_shared<BeatRecorder>();
    clock.addObserver(gone);
    gone.reset();
    // The list does not keep its observers alive: this clock comes while the destroyed one has not
    // been removed, and afterwards the list reads empty.
    send(0xF8, 2000);
    EXPECT_TRUE(clock.observers().empty());
}
