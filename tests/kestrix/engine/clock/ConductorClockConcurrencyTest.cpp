// The render block on one thread while another plays notes, moves controllers and bends:
// for ThreadSanitizer, and the render-thread guard on the rendering side.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "tests/kestrix/engine/clock/ClockFixture.hpp"

namespace conductor_clock_concurrency_test {

class ConductorClockConcurrencyTest : public clock_fixture::ClockSuite {};

TEST_F(ConductorClockConcurrencyTest, NotesAndControllersFromAnotherThreadWhileItRenders)
{
    Conductor& c = conductor();
    HalvorInstrument& in = *c.instrument;
    in.lfoData->lfo1Rate.store(2);
    in.lfoData->lfo1Waveform.store(4);
    in.lfo1Dest1Param.store(BaseParameter::delayMix);
    in.lfo1Dest2Param.store(BaseParameter::layer1Pan);
    in.lfoData->isLFO1Enabled.store(true);
    c.isMostlyLoaded.store(true);
    c.isPresetLoaded.store(true);
    c.volumeMasterControl.addMidiController(7);
    seq().setArpOctave(1);
    seq().setDivision(0.75);
    seq().setIsRunning(1);

    std::atomic<bool> rendering{true};
    // The renders start once the first key is down: a fast build could otherwise render them all
    // before the player's first note.
    std::atomic<bool> playing{false};
    std::thread renderer([&] {
        while (!playing.load()) std::this_thread::yield();
        const kxtest::RenderThread guard;
        for (int k = 0; k < 4000; ++k) c.renderSequencer(256, k * 256 / 44100.0 * 2);
        rendering.store(false);
    });
    std::thread player([&] {
        for (int i = 0; rendering.load(); ++i) {
            const auto note = static_cast<MIDIByte>(48 + i % 24);
            c.receivedMIDINoteOn(note, 100, 0, std::nullopt, 0);
            playing.store(true);
            c.receivedMIDIController(static_cast<MIDIByte>(i % 2 ? 7 : 1), static_cast<MIDIByte>(i % 128), 0,
                                     std::nullopt, 0);
            c.receivedMIDIPitchWheel(static_cast<MIDIWord>(i * 97 % 16384), 0, std::nullopt, 0);
            if (i % 3 == 0) seq().setDestination(i / 3 % 3); // both layers, layer 1, layer 2 in turn
            c.receivedMIDINoteOff(note, 0, 0, std::nullopt, 0);
            if (i % 5 == 0) c.isRecordingArmed.store(true);
        }
    });
    renderer.join();
    player.join();
    c.midiProcessingQueue->sync([] {});
    platform::MainQueue::runPending();
    LocalNotificationCenter::shared().deliverRealtimePosts();

    in.lfoData->isLFO1Enabled.store(false);
    c.volumeMasterControl.removeAllMidiControllers();
    seq().removeAllHeldNotes();
    seq().setIsRunning(0);
    seq().setDestination(0);
    EXPECT_GT(bank().count.load(), 0);
}

} // namespace conductor_clock_concurrency_test
