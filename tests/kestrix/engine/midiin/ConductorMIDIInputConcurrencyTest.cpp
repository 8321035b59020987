// Notes from the MIDI thread and the on-screen keyboard while the render thread plays the
// sequencer over the held keys, takes the LFO flags and renders the instrument: no data race, the
// render side neither allocates nor blocks, and once every key is released none is left held.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_midi_input_concurrency_test {

class ConductorMIDIInputConcurrency : public kxtest::ConductorTest {};

TEST_F(ConductorMIDIInputConcurrency, MIDIAndKeyboardNotesWhileTheRenderThreadPlaysTheSequencer) {
    Conductor& c = conductor();
    HalvorInstrument& instrument = *c.instrument;
    PirrowSequencer& seq = *instrument.seq;
    c.isPresetLoaded = true;
    c.velocityTaper = 2.0;
    instrument.lfo1Mode = LFOMode::ArpShot;
    TWManager::setOutput(instrument.finalDCBlock);
    TWManager::start();

    constexpr int kRounds = 120;
    std::latch start(3);
    std::atomic<bool> midiDone{false}, keyboardDone{false};

    // The MIDI thread plays notes 30…59 on channel 3 (omni), the keyboard 60…89 on its own channel;
    // half-way the sequencer starts running (the transport stays stopped, so every release still
    // clears the bank's record), and both note paths and both release paths are taken.
    std::thread midi([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            const auto note = static_cast<MIDIByte>(30 + round % 30);
            c.receivedMIDINoteOn(note, static_cast<MIDIByte>(1 + round % 127), 3, std::nullopt,
                                 static_cast<MIDITimeStamp>(round));
            c.receivedMIDINoteOn(static_cast<MIDIByte>(note + 1), 0, 3, std::nullopt, 0);
            c.receivedMIDINoteOff(note, 0, 3, std::nullopt, 0);
        }
        midiDone = true;
    });
    std::thread render([&] {
        const auto engine = TWManager::engine();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 256);
        start.arrive_and_wait();
        const kxtest::RenderThread rendering;
        double beat = 0;
        for (int buffers = 0; buffers < 16 || !midiDone.load() || !keyboardDone.load(); ++buffers) {
            const SequencerEventList& events = seq.process(64, beat);
            for (const SequencerNoteEvent& event : events) {
                if (event.isNoteOn) instrument.core->startLayer1Note(event.noteNumber, event.velocity, 0, 0);
                else instrument.core->stopLayer1Note(event.noteNumber, 0, 0);
            }
            beat += 0.25;
            if (c.lfoNewNote.exchange(false)) {
                c.isLFOArmed.store(false);
                c.lfo1Retrigger.exchange(false);
            }
            engine->renderOffline(64, *buffer);
        }
    });

    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
        if (round == kRounds / 2) seq.setIsRunning(1);
        const auto note = static_cast<MIDIByte>(60 + round % 30);
        c.keyboardNoteOn(note, 100, c.midiChannelIn, 0);
        c.receivedMIDINoteOff(note, 0, c.midiChannelIn, std::nullopt, 0);
    }
    keyboardDone = true;
    midi.join();
    render.join();
    TWManager::stop();

    EXPECT_FALSE(seq.hasHeldNotes());
    EXPECT_TRUE(seq.heldNotes().empty());
    EXPECT_TRUE(instrument.core->onNotes().empty());
}

} // namespace conductor_midi_input_concurrency_test
