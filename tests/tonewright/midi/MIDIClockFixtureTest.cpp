// The tempo listener against a recorded clock: a table of clock time stamps built here as a loaded
// machine delivers them (a steady 120 bpm with a clock bunched 3 µs after the one before, one held
// back until 3 µs before the next, one missing; then jitter of up to ±0.5 ms on every clock; then a
// change to 100 bpm with another bunched clock). The tempo stays within 1 bpm of the clock's own
// throughout, whatever one clock does; the odd intervals are not measured. And a song position
// pointer: a continue after a locate counts on from the new position.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MIDIClockRecorders.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"

namespace midi_clock_fixture_test {

/// One clock of the recording: its time stamp in nanoseconds (a 1:1 host clock) and the tempo the
/// sending clock had when it sent it.
struct RecordedClock {
    MIDITimeStamp time;
    double bpm;
    std::string what; // the section of the recording
};

/// ±0.5 ms, the same every run.
class Jitter {
public:
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (double((state_ >> 11) & 0xFFFFF) / double(0xFFFFF) - 0.5) * 1e6;
    }

private:
    std::uint64_t state_ = 12345;
};

/// The recording: 60 s, 2,719 clocks.
std::vector<RecordedClock> bunchedClockRecording() {
    std::vector<RecordedClock> clocks;
    double due = 1e6; // the sender's own time of the next clock, in ns
    Jitter jitter;
    const auto send = [&](double bpm, const std::string& what, double offset = 0) {
        clocks.push_back({static_cast<MIDITimeStamp>(std::llround(due + offset)), bpm, what});
        due += 60e9 / (bpm * 24);
    };
    // 20 s at 120 bpm (960 clocks), three of them odd.
    for (int i = 0; i < 960; ++i) {
        if (i == 480) {
            // Bunched: 3 µs after the one before.
            clocks.push_back({clocks.back().time + 3000, 120, "bunched after"});
            due += 60e9 / (120 * 24);
        } else if (i == 600) {
            // Held back until 3 µs before the next.
            const double period = 60e9 / (120 * 24);
            clocks.push_back({static_cast<MIDITimeStamp>(std::llround(due + period)) - 3000, 120, "bunched before"});
            due += period;
        } else if (i == 720) {
            due += 60e9 / (120 * 24); // missing
        } else {
            send(120, i < 480 ? "steady" : "after the odd clocks");
        }
    }
    // 20 s at 120 bpm with every clock up to 0.5 ms early or late.
    for (int i = 0; i < 960; ++i) send(120, "jitter", jitter.next());
    // 20 s at 100 bpm (800 clocks), one bunched 10 s in.
    for (int i = 0; i < 800; ++i) {
        if (i == 400) {
            clocks.push_back({clocks.back().time + 3000, 100, "bunched at 100"});
            due += 60e9 / (100 * 24);
        } else {
            send(100, "100 bpm");
        }
    }
    return clocks;
}

class ClockRecording : public testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::runPending();
        platform::HostTime::setTimebase(1, 1);
        // As the MIDI file note map makes it.
        tempo = TWMIDITempoListener::make(0.98, 1);
    }
    void TearDown() override {
        tempo.reset();
        platform::MainQueue::runPending();
    }
    void send(std::vector<MIDIByte> bytes, MIDITimeStamp time = 0) {
        tempo->receivedMIDISystemCommand(bytes, 7, time);
    }

    platform::VirtualTimeScope virtualTime;
    std::shared_ptr<TWMIDITempoListener> tempo;
};

} // namespace midi_clock_fixture_test

using namespace midi_clock_fixture_test;

TEST_F(ClockRecording, TheTempoStaysWithinOneBpmWhateverOneClockDoes) {
    const auto recording = bunchedClockRecording();
    ASSERT_EQ(recording.size(), 2719u);
    // The listener's tempo is the clock's plus the 0.055 of its formula.
    double worst = 0;
    std::string worstAt;
    // The 100 bpm clock is taken up as the regression line over the last 48 measurements turns
    // (about 1.2 s) and is then under it by up to 0.55 bpm until the older ones have left the
    // history: allowed 2 s.
    const MIDITimeStamp changeAt = 40'000'000'000ULL;
    MIDITimeStamp previous = 0;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        const RecordedClock& clock = recording[i];
        send({0xF8}, clock.time);
        if (clock.time > previous) platform::Clock::advance(double(clock.time - previous) * 1e-9);
        previous = clock.time;
        if (i < 2) continue; // a tempo from the second clock on
        if (clock.bpm == 100 && clock.time < changeAt + 2'000'000'000ULL) continue;
        const double off = std::fabs(tempo->tempo() - clock.bpm);
        if (off > worst) {
            worst = off;
            worstAt = "clock " + std::to_string(i) + " (" + clock.what + "): " + std::to_string(tempo->tempo());
        }
    }
    EXPECT_LT(worst, 1.0) << worstAt;
    // Two intervals of each bunched clock and the one over the missing clock were not measured;
    // no interval of the jitter or of the change of tempo (a fifth slower) was refused.
    EXPECT_EQ(tempo->refusedIntervals(), 2u + 2u + 1u + 2u);
}

TEST_F(ClockRecording, AnExtraClockThreeMicrosecondsAfterAnotherIsNotMeasured) {
    // Measured, its 3 µs would be 833,333 bpm.
    EXPECT_GT(((1000000 / 3.0) / 24) * 60 + 0.055, 800000);
    for (MIDITimeStamp t = 1'000'000; t < 1'000'000 + 100 * 20'833'333ULL; t += 20'833'333) send({0xF8}, t);
    const std::string steady = tempo->tempoString();
    const auto measured = tempo->bpmStats().bpmHistory.size();
    const MIDITimeStamp last = tempo->clockEvents().back();
    send({0xF8}, last + 3000);
    EXPECT_EQ(tempo->tempoString(), steady);
    EXPECT_EQ(tempo->bpmStats().bpmHistory.size(), measured);
    // The next clock, on time, is measured from the extra one: 3 µs short of the steady interval.
    send({0xF8}, last + 20'833'333);
    send({0xF8}, last + 2 * 20'833'333);
    EXPECT_EQ(tempo->tempoString(), steady);
    EXPECT_EQ(tempo->refusedIntervals(), 1u);
}

TEST_F(ClockRecording, AGapLongerThanTheWatchdogIsNotMeasuredAndANewTempoIsNoOutlier) {
    MIDITimeStamp t = 1'000'000;
    for (int i = 0; i < 100; ++i) send({0xF8}, t += 20'833'333); // 120 bpm
    t += 3'000'000'000ULL;
    // Three seconds later at 60 bpm: neither the gap is measured nor the new intervals refused
    // as outliers of the old tempo's.
    const auto before = tempo->bpmStats().bpmHistory.size();
    for (int i = 0; i < 30; ++i) send({0xF8}, t += 41'666'667);
    EXPECT_EQ(tempo->refusedIntervals(), 1u);
    EXPECT_EQ(tempo->bpmStats().bpmHistory.size(), before + 29);
    EXPECT_NEAR(tempo->bpmStats().bpmHistory.back(), 60.055, 1e-3);
}

namespace midi_clock_fixture_test {

/// The positions the beat observer hears: "quantum <quarter note> <MIDI beat>", "beat n",
/// "quarter n", "first c", "prepare c" (time stamps and the running tick count left out).
class PositionRecorder : public TWMIDIBeatObserver, public kxtest::CallLog {
public:
    void preparePlay(bool continued) override { add("prepare " + std::to_string(continued)); }
    void startFirstBeat(bool continued) override { add("first " + std::to_string(continued)); }
    void receivedBeatEvent(std::uint64_t beat) override { add("beat " + std::to_string(beat)); }
    void receivedQuantum(MIDITimeStamp, std::uint8_t quarterNote, std::uint64_t beat, std::uint64_t) override {
        add("quantum " + std::to_string(quarterNote) + " " + std::to_string(beat));
    }
    void receivedQuarterNoteBeat(std::uint8_t quarterNote) override { add("quarter " + std::to_string(quarterNote)); }
};

} // namespace midi_clock_fixture_test

TEST_F(ClockRecording, AContinueAfterASongPositionPointerCountsOnFromTheNewPosition) {
    constexpr int position = 203; // MIDI beats: 0xF2 0x4B 0x01, tick 1218 of the song
    MIDITimeStamp time = 1000;
    const auto tick = [&] { send({0xF8}, time += 20'833'333); };

    // The song played from its start: what its ticks after the position reported.
    auto played = std::make_shared<PositionRecorder>();
    tempo->clockListener->addObserver(played);
    send({0xFA});
    for (int i = 0; i < 6 * position; ++i) tick();
    played->clear();
    for (int i = 0; i < 60; ++i) tick();
    const auto fromStart = played->calls();

    // Another listener: played a while, stopped, located, continued.
    tempo = TWMIDITempoListener::make(0.98, 1);
    auto located = std::make_shared<PositionRecorder>();
    tempo->clockListener->addObserver(located);
    send({0xFA});
    for (int i = 0; i < 77; ++i) tick();
    send({0xFC});
    tick(); // the clock runs on while stopped
    send({0xF2, position & 0x7F, position >> 7});
    EXPECT_EQ(tempo->clockListener->sppMIDIBeatCounter, std::uint64_t{position - 1});
    located->clear();
    send({0xFB});
    for (int i = 0; i < 60; ++i) tick();
    auto afterContinue = located->calls();
    ASSERT_FALSE(afterContinue.empty());
    EXPECT_EQ(afterContinue.front(), "prepare 1");
    afterContinue.erase(afterContinue.begin());
    // The first quarter note after the continue tells it came after a continue; otherwise the
    // ticks report what the song played from its start reported.
    const auto first = std::find(afterContinue.begin(), afterContinue.end(), "first 1");
    ASSERT_NE(first, afterContinue.end());
    EXPECT_TRUE(std::next(first)->starts_with("quarter"));
    afterContinue.erase(first);
    EXPECT_EQ(afterContinue, fromStart);
    // Tick 1219 is the first of MIDI beat 203, in quarter note 51 (the bar's third).
    EXPECT_EQ(fromStart.front(), "quantum 3 202");
    EXPECT_EQ(fromStart[1], "beat 203");

    // A start after a locate starts the bar and the MIDI beats again, as after a stop there (the
    // start keeps the position within the MIDI beat: beat 1 is told on its first tick).
    send({0xFC});
    send({0xF2, 0x10, 0x00});
    located->clear();
    send({0xFA});
    tick();
    EXPECT_EQ(located->calls(), (std::vector<std::string>{"prepare 0", "first 0", "quarter 1", "quantum 1 0", "beat 1"}));
}
