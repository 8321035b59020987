// The clock listeners' observer lists change on other threads while clocks flow in on the MIDI
// receive thread (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace {

// One thread plays a start and 3,000 clocks, with stops and continues among them, into an
// in-process source, while two others keep adding and removing observers on the tempo listener,
// its clock listener and its transport listener. Two steady observers stay on the lists for the
// whole run, so their totals show whether the churn cost them a clock. The observers count in
// atomics, as the callbacks may run on a different thread from the one that reads the totals.
class MIDIClockConcurrency : public kxtest::InProcessMIDITest {};

struct CountingBeats : TWMIDIBeatObserver {
    std::atomic<int> quanta{0};
    void receivedQuantum(MIDITimeStamp, std::uint8_t, std::uint64_t, std::uint64_t) override { quanta.fetch_add(1); }
};

struct CountingTempo : TWMIDITempoObserver {
    std::atomic<int> tempos{0};
    void receivedTempo(double, const std::string&) override { tempos.fetch_add(1); }
};

struct CountingTransport : TWMIDISystemRealTimeObserver {
    std::atomic<int> calls{0};
    void startSRT(TWMIDISystemRealTimeListener&) override { calls.fetch_add(1); }
    void stopSRT(TWMIDISystemRealTimeListener&) override { calls.fetch_add(1); }
    void continueSRT(TWMIDISystemRealTimeListener&) override { calls.fetch_add(1); }
};

} // namespace

TEST_F(MIDIClockConcurrency, ObserversChangeWhileClocksFlow) {
    constexpr int kClocks = 3000;
    addSource("Clock", 31);
    TWMIDI midi;
    auto tempo = TWMIDITempoListener::make(0.98, 1);
    midi.addListener(tempo);
    midi.openInput(31);
    // Added before the sender starts, so that the quantum count can be checked for equality and
    // not just for a minimum.
    auto steadyBeats = std::make_shared<CountingBeats>();
    auto steadyTempo = std::make_shared<CountingTempo>();
    tempo->clockListener->addObserver(steadyBeats);
    tempo->addObserver(steadyTempo);

    std::atomic<bool> done{false};
    std::thread sender([&] {
        platform::InProcessMIDI::play("Clock", {0xFA}, 1);
        for (int i = 0; i < kClocks; ++i) {
            // The tempo wanders, so the reported text keeps changing.
            const auto time = static_cast<platform::MIDITimeStamp>(1000 + i * 20833333LL + (i % 5) * 400000);
            // The offset (i % 5) * 0.4 ms makes four intervals of 21.23 ms (about 117.7 bpm) and
            // then one of 19.23 ms (about 130 bpm).
            platform::InProcessMIDI::play("Clock", {0xF8}, time);
            // Six stops, at i = 0, 500 and so on to 2500, each followed by a continue one clock
            // later.
            if (i % 500 == 0) platform::InProcessMIDI::play("Clock", {0xFC}, time);
            if (i % 500 == 1) platform::InProcessMIDI::play("Clock", {0xFB}, time);
        }
        platform::MIDISystem::flush();
        // Set after the flush, so the churn goes on for as long as clocks are being sent.
        done = true;
    });
    const auto churn = [&] {
        while (!done) {
            auto beats = std::make_shared<CountingBeats>();
            auto tempoObserver = std::make_shared<CountingTempo>();
            auto transport = std::make_shared<CountingTransport>();
            tempo->clockListener->addObserver(beats);
            tempo->addObserver(tempoObserver);
            tempo->srtListener->addObserver(transport);
            (void)tempo->clockListener->fourCount.load(), (void)tempo->tempo(), (void)tempo->tempoString();
            // Removal takes a reference, so the local shared pointer has to outlive this call.
            tempo->clockListener->removeObserver(*beats);
            tempo->removeObserver(*tempoObserver);
            tempo->srtListener->removeObserver(*transport);
        }
    };
    std::thread other(churn);
    // The test's own thread churns too, so two threads change the same lists at once.
    churn();
    sender.join();
    other.join();
    EXPECT_EQ(steadyBeats->quanta.load(), kClocks);
    // A loose bound, since a tempo is reported when its text changes and not for each clock.
    EXPECT_GT(steadyTempo->tempos.load(), 100);
    // Clocks that come between a stop and its continue count as well, hence the full 3,000.
    EXPECT_EQ(tempo->clockListener->quantumCounter.load(), std::uint64_t{kClocks});
    midi.closeAllInputs();
    tempo.reset();
    platform::MainQueue::runPending();
}
