// The generator bank's note operations from the main thread, the MIDI thread and the render
// thread at once: no data race, the render side never allocates or blocks, and the held-note
// record only ever holds velocities the threads played.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace generator_bank_concurrency_test {

class GeneratorBankConcurrency : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
        platform::InProcessMIDI::removeAll();
    }
    void TearDown() override {
        platform::InProcessMIDI::removeAll();
        platform::MIDISystem::flush();
        kxtest::ManagerTest::TearDown();
    }
    std::shared_ptr<TWNode> output_;
};

/// Each thread plays its own velocity, so a torn or stray value in the record shows.
constexpr std::uint8_t kMainVelocity = 11, kMIDIVelocity = 22, kRenderVelocity = 33;

bool playedVelocity(int velocity) {
    return velocity == -1 || velocity == kMainVelocity || velocity == kMIDIVelocity || velocity == kRenderVelocity;
}

} // namespace generator_bank_concurrency_test

using namespace generator_bank_concurrency_test;

TEST_F(GeneratorBankConcurrency, MainMIDIAndRenderThreadsPlayAndStopNotesTogether) {
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    // Layer 1 through the mono helper of its pulse-width synth, layer 2 as sampler events.
    bank->setLayer1OscMode(true);
    bank->setOsc1Wave(OSCWaveforms::pwm);
    bank->setIsMono(true);
    bank->setSampler2Range({30, 90});

    constexpr int kRounds = 150;
    std::latch start(3);
    std::atomic<int> strayVelocities{0};
    const auto playAndStop = [&](std::uint8_t velocity, int round) {
        const auto note = static_cast<std::uint8_t>(24 + (round * 7 + velocity) % 80);
        const std::uint8_t channel = 0;
        bank->play(note, velocity, channel, static_cast<std::uint32_t>(round));
        if (!playedVelocity(bank->onNoteVelocity(static_cast<std::uint8_t>(note ^ 1)))) ++strayVelocities;
        bank->stopLayer1Note(note, channel, 0);
        bank->stopLayer2Note(note, channel, 0);
        bank->removeOnNotes(note);
        bank->noiseOsc()->stop(note);
    };

    std::thread midi([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) playAndStop(kMIDIVelocity, round);
    });
    std::thread render([&] {
        const auto engine = TWManager::engine();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 256);
        start.arrive_and_wait();
        const kxtest::RenderThread rendering;
        for (int round = 0; round < kRounds; ++round) {
            playAndStop(kRenderVelocity, round);
            engine->renderOffline(64, *buffer);
        }
    });
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
        playAndStop(kMainVelocity, round);
        if (round % 50 == 49) bank->stopAllNotes();
    }
    midi.join();
    render.join();

    EXPECT_EQ(strayVelocities.load(), 0);
    for (const NotePair& pair : bank->onNotes()) EXPECT_TRUE(playedVelocity(pair.velocity)) << int(pair.note);
    // Every thread released each key after pressing it: once all have left, no request waits in
    // the helper's queue and no key stays held.
    EXPECT_EQ(bank->droppedMonoRequestCount(), 0u);
    EXPECT_TRUE(bank->monoSynth1Helper()->heldNotes().empty());
    bank->silenceAllVoices();
    EXPECT_TRUE(bank->onNotes().empty());
    EXPECT_TRUE(bank->monoSynth1Helper()->heldNotes().empty());
    TWManager::stop();
}
