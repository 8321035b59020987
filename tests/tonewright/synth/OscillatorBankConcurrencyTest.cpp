// Oscillator banks driven from three threads while the render thread renders, and releases sent
// to a full note queue.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "BankTestSupport.hpp"

namespace {

// Sends note requests to oscillator banks faster than, or without, a render that takes them, and
// checks the note states that remain. Requests wait in a queue of fixed capacity until a render
// applies them in order, so states are read only after a render. A full queue refuses and counts
// new starts, while releases and resets still get through.
class OscillatorBankConcurrency : public kxtest::SynthTest {};

} // namespace

TEST_F(OscillatorBankConcurrency, NotesAndValuesFromThreeThreadsReachTheRenderingBank) {
    bank_test_support::BankUnit<TWFMOscillatorBankAudioUnit> bank;
    bank.unit->setupWaveform(4096);
    for (std::uint32_t i = 0; i < 4096; ++i) {
        bank.unit->setWaveformValue(static_cast<float>(std::sin(6.283185307179586 * i / 4096)), i);
    }
    bank.allocate(256);
    // Both flags cross threads, so they are atomic. The second only ever goes from true to false,
    // so one bad sample is remembered until the check after the join.
    std::atomic<bool> producing{true};
    std::atomic<bool> finite{true};
    std::thread render([&] {
        while (producing.load()) {
            const auto out = bank.render(256, 256);
            for (float x : out.left) {
                if (!std::isfinite(x)) finite.store(false);
            }
        }
    });

    // Each thread plays its own notes on and off and writes values, by property and by tree,
    // ending with its notes on.
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        // The loop variable is captured by value because it changes while the threads run; the
        // bank by reference, as it outlives the joins.
        producers.emplace_back([&bank, p] {
            const auto note = static_cast<std::uint8_t>(60 + p);
            // No two threads share a note, so each note's last request is its own thread's. A
            // thread sends 60 · 2 + 1 = 121 note requests, 363 in all, which fit in the 1024
            // places even if no render takes any.
            for (int i = 0; i < 60; ++i) {
                bank.unit->startNote(note, 100);
                bank.unit->setVibratoDepth(static_cast<float>(i % 5));
                bank.unit->setModulationIndex(static_cast<float>(i % 7));
                bank.parameter(TWBankDSPKernel::vibratoRate)->setValue(static_cast<float>(p + i % 9));
                bank.unit->stopNote(note);
            }
            bank.unit->startNote(note, 100);
        });
    }
    // The producers end first, so rendering goes on for as long as they send.
    for (auto& t : producers) t.join();
    producing.store(false);
    render.join();
    // Takes the requests queued after the render thread's last pass. It must follow the join, so
    // that one thread at a time renders.
    bank.render(256, 256);

    EXPECT_TRUE(finite.load());
    EXPECT_EQ(bank.unit->kernel().droppedNoteRequestCount(), 0u);
    for (int note = 60; note < 63; ++note) {
        EXPECT_EQ(bank.unit->kernel().noteState(note)->stage, TWBankDSPKernel::NoteState::stageOn) << note;
    }
    EXPECT_EQ(bank.unit->kernel().playingNotesCount(), 3);
}

TEST_F(OscillatorBankConcurrency, AFullQueueRefusesStartsButKeepsReleasesInTheirPlace) {
    bank_test_support::BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    // Fill the queue while nothing renders: note 60 on first, then 1023 starts of other notes.
    ASSERT_TRUE(rig.kernel.startNote(60, 100));
    // The notes run from 61 to 68, so 60 and 70 stay out of the filling. Repeated starts of one
    // note each take a place.
    for (int i = 1; i < static_cast<int>(TWNoteRequestQueue::kCapacity); ++i) {
        ASSERT_TRUE(rig.kernel.startNote(61 + i % 8, 100));
    }
    EXPECT_FALSE(rig.kernel.startNote(70, 100)) << "a start is refused";
    EXPECT_TRUE(rig.kernel.stopNote(60)) << "a release is kept";
    EXPECT_TRUE(rig.kernel.startNote(61, 0)) << "so is a release by velocity 0";
    EXPECT_EQ(rig.kernel.droppedNoteRequestCount(), 1u);
    rig.render(64);
    // Released before their first sample: silent at once, so off.
    EXPECT_EQ(rig.kernel.noteState(60)->stage, TWBankDSPKernel::NoteState::stageOff);
    EXPECT_EQ(rig.kernel.noteState(61)->stage, TWBankDSPKernel::NoteState::stageOff);
    EXPECT_EQ(rig.kernel.noteState(62)->stage, TWBankDSPKernel::NoteState::stageOn);
    EXPECT_EQ(rig.kernel.noteState(70)->stage, TWBankDSPKernel::NoteState::stageOff);

    // A start queued after the kept release comes after it.
    rig.kernel.startNote(60, 100);
    rig.render(64);
    EXPECT_EQ(rig.kernel.noteState(60)->stage, TWBankDSPKernel::NoteState::stageOn);
}

TEST_F(OscillatorBankConcurrency, AResetOnAFullQueueStillEndsEveryNote) {
    bank_test_support::BankKernelRig<TWOscillatorBankDSPKernel> rig;
    rig.sineTable();
    ASSERT_TRUE(rig.kernel.startNote(60, 100));
    rig.render(64);
    ASSERT_EQ(rig.kernel.noteState(60)->stage, TWBankDSPKernel::NoteState::stageOn);
    // The render above emptied the queue, so it takes a full capacity of starts to fill it again,
    // with note 60 already sounding.
    for (std::size_t i = 0; i < TWNoteRequestQueue::kCapacity; ++i) {
        ASSERT_TRUE(rig.kernel.startNote(61 + static_cast<int>(i % 8), 100));
    }
    EXPECT_FALSE(rig.kernel.startNote(70, 100)) << "the queue is full";
    EXPECT_TRUE(rig.kernel.requestReset()) << "its notes' end is kept";
    // The flag is already set by the request, before a render applies it.
    EXPECT_TRUE(rig.kernel.resetted());
    EXPECT_EQ(rig.kernel.droppedNoteRequestCount(), 1u);
    rig.render(64);
    EXPECT_EQ(rig.kernel.playingNotesCount(), 0) << "every note, the queued ones too, is off";
}
