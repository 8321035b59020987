#include <gtest/gtest.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>

#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "tests/support/JackServer.hpp"

namespace jack_sequencer_clock_test {

// What the clock's render callback saw: the beat of every buffer with a note-on.
struct Heard {
    static constexpr int capacity = 64;
    std::array<double, capacity> noteOnBeats{};
    std::array<int, capacity> noteOnNotes{};
    // The beat of the buffer rendered before each note-on's (render thread only until read).
    std::array<double, capacity> previousBeats{};
    double lastBeat = -1e9;
    std::atomic<int> noteOns{0};
    std::atomic<int> buffers{0};
    std::atomic<double> bufferBeats{0};
    std::atomic<bool> posted{false};
    sem_t reachedEnd;

    Heard() { sem_init(&reachedEnd, 0, 0); }
    ~Heard() { sem_destroy(&reachedEnd); }

    bool waitForEnd(double seconds) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(seconds);
        while (sem_timedwait(&reachedEnd, &deadline) != 0)
            if (errno != EINTR) return false;
        return true;
    }
};

constexpr double kEndBeat = 4.0; // two seconds at 120 BPM

} // namespace jack_sequencer_clock_test

using namespace jack_sequencer_clock_test;

class JackSequencerClockTest : public kxtest::JackServerTest {};

TEST_F(JackSequencerClockTest, TheClockDrivesTheSequencerForTwoSeconds)
{
    platform::AudioSession::sharedInstance().reset();
    // The clock ticks with the engine's device: the engine runs (silent) on the JACK server.
    const auto engine = TWManager::engine();
    engine->start();
    PirrowSequencer seq;
    seq.setIsRunning(1);
    seq.addHeldNote(60);
    seq.setArpOctave(0);
    Heard heard;

    auto clock = std::make_unique<SequencerAU>(seq.tempo(), [&seq, &heard](std::uint32_t frames, double beat) {
        const auto& events = seq.process(static_cast<int>(frames), beat);
        heard.buffers.fetch_add(1);
        heard.bufferBeats.store(frames / seq.sampleRate() * seq.tempo() / 60);
        for (const auto& e : events) {
            const int n = heard.noteOns.load();
            if (e.isNoteOn && n < Heard::capacity) {
                heard.noteOnBeats[static_cast<std::size_t>(n)] = beat;
                heard.noteOnNotes[static_cast<std::size_t>(n)] = e.noteNumber;
                heard.previousBeats[static_cast<std::size_t>(n)] = heard.lastBeat;
                heard.noteOns.store(n + 1);
            }
        }
        heard.lastBeat = beat;
        if (beat >= kEndBeat && !heard.posted.exchange(true)) sem_post(&heard.reachedEnd);
    });
    const auto device = clock->device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "period of " + engine->device()->name());
    EXPECT_EQ(device->sampleRate(), engine->device()->sampleRate());
    seq.setSampleRate(device->sampleRate());
    clock->setIsPlaying(true);
    clock->start();
    ASSERT_TRUE(clock->isRunning());
    ASSERT_TRUE(heard.waitForEnd(15.0)) << "the clock never reached beat " << kEndBeat;

    // Destroyed while running: the device stops before the session goes.
    clock.reset();
    EXPECT_FALSE(device->isRunning());
    engine->stop();

    // One note-on per beat, each in the first rendered buffer whose end reaches the step's beat
    // (a period the server skipped under load moves that buffer later, never the step earlier).
    const double perBuffer = heard.bufferBeats.load();
    ASSERT_GT(perBuffer, 0);
    ASSERT_GE(heard.noteOns.load(), 4);
    EXPECT_NEAR(heard.noteOnBeats[0], 0.0, 1e-6);
    for (int k = 0; k < 4; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_EQ(heard.noteOnNotes[i], 60);
        EXPECT_GE(heard.noteOnBeats[i] + perBuffer, k - 1e-6) << "step " << k;
        EXPECT_LT(heard.previousBeats[i] + perBuffer, k + 1e-6) << "step " << k;
    }
}
