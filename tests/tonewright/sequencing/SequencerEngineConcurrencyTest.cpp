// Editing a playing sequencer engine from another thread while it renders into a callback
// instrument whose callback is swapped meanwhile: no race, no wait and no allocation on the render
// thread (the render guard), and every note the render thread sees is whole.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"

namespace sequencer_engine_concurrency_test {

TEST(SequencerEngineConcurrency, EditsWhilePlayingReachTheRenderThreadWhole) {
    const auto engine = platform::AudioUnit::make<TWSequencerEngine>(TWSequencerTrack::ComponentDescription, 0);
    const auto instrument = TWCallbackInstrument::make();
    auto& target = *instrument->callbackUnit();
    engine->allocateRenderResources();
    target.allocateRenderResources();
    engine->setTarget(&target);
    engine->setLength(1.0);
    engine->start();

    // Every note is (note n, velocity n + 1): a half-made record would break the pairing.
    std::atomic<int> broken{0};
    std::atomic<int> heard{0};
    const auto check = [&](std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
        if ((status & 0xF0) == 0x90 && velocity != 0 && velocity != static_cast<std::uint8_t>((note + 1) & 0x7F)) {
            broken.fetch_add(1, std::memory_order_relaxed);
        }
        heard.fetch_add(1, std::memory_order_relaxed);
    };
    instrument->setCallback(check);

    std::atomic<bool> done{false};
    std::thread render([&] {
        kxtest::Buffers out(2, 64);
        kxtest::Buffers targetOut(2, 64);
        double time = 0;
        while (!done.load(std::memory_order_acquire)) {
            kxtest::renderUnit(*engine, time, 64, out);
            kxtest::renderUnit(target, time, 64, targetOut);
            time += 64;
        }
    });

    for (int round = 0; round < 400; ++round) {
        for (int i = 0; i < 40; ++i) {
            const auto note = static_cast<std::uint8_t>((round + i) % 100);
            engine->addMIDINote(note, static_cast<std::uint8_t>(note + 1), (i % 16) / 16.0, 0.1);
            engine->addMIDIEvent(0xB0, 7, static_cast<std::uint8_t>(i), (i % 8) / 8.0);
        }
        engine->removeNote(0.0);
        engine->removeEvent(0.5);
        engine->setTempo(round % 2 ? 120 : 240);
        engine->setLength(round % 3 ? 1.0 : 0.5);
        if (round % 5 == 0) engine->seekTo(-0.25);
        if (round % 7 == 0) engine->stopPlayingNotes();
        if (round % 11 == 0) engine->setSeqEnabled(round % 22 == 0);
        if (round % 13 == 0) instrument->setCallback(check); // a fresh copy replaces the old
        if (round % 50 == 49) engine->clear();
    }
    engine->setSeqEnabled(true);
    // Wait for the render thread to have heard something after the edits.
    const int before = heard.load();
    engine->addMIDIEvent(0xB0, 1, 1, 0.0);
    while (heard.load() == before) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    render.join();
    engine->setTarget(nullptr);

    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(heard.load(), 0);
}

} // namespace sequencer_engine_concurrency_test
