// The conductor's clock on a JACK server (dummy back end) with a held key: the arpeggiator's
// note-ons reach the generator bank one beat apart, each in the first buffer whose end reaches
// its beat.

#include <gtest/gtest.h>

#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "Kestrix/Audio/SequencerAU.hpp"
#include "tests/kestrix/engine/clock/ClockFixture.hpp"
#include "tests/support/JackServer.hpp"

namespace jack_conductor_clock_test {

// Note-ons the probe waits for, and the number of steps whose timing is checked afterwards.
constexpr int kSteps = 5;

/// Posted from the render thread once enough notes have reached the bank.
struct Done {
    sem_t semaphore;
    // Starts at zero, so wait() blocks until the probe has posted. A post made before wait() is
    // called is not lost.
    Done() { sem_init(&semaphore, 0, 0); }
    ~Done() { sem_destroy(&semaphore); }
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so the deadline is worked out once and
    // a retry after a signal does not lengthen the wait. The result is false on a timeout or on an
    // error other than EINTR.
    bool wait(int seconds) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += seconds;
        while (sem_timedwait(&semaphore, &deadline) != 0)
            if (errno != EINTR) return false;
        return true;
    }
};

class JackConductorClockTest : public kxtest::JackServerTest {
protected:
    // The server fixture comes up before the harness, and the teardown runs in the reverse order,
    // so the harness lives wholly within the server's lifetime.
    static void SetUpTestSuite() {
        kxtest::JackServerTest::SetUpTestSuite();
        clock_fixture::Harness::setUp();
    }
    static void TearDownTestSuite() {
        clock_fixture::Harness::tearDown();
        kxtest::JackServerTest::TearDownTestSuite();
    }
};

TEST_F(JackConductorClockTest, HeldKeyPlaysOneNoteABeatThroughTheBank)
{
    const clock_fixture::DeviceChoice jack("jack");
    Conductor& c = clock_fixture::Harness::conductor();
    PirrowSequencer& seq = clock_fixture::Harness::seq();
    clock_fixture::RecordingBank& bank = clock_fixture::Harness::bank();
    seq.setIsArpModeOn(true);
    seq.setIsSeqModeOn(false);
    seq.setArpOctave(0);
    // The checks at the end rely on this division giving one step a beat: note k is expected k
    // beats after the first.
    seq.setDivision(0.5);
    seq.setDestination(1);
    seq.setGate(0.5);
    seq.addHeldNote(60);
    seq.setIsRunning(1);
    // Notes recorded earlier must not count towards the five.
    bank.count.store(0);

    jack_conductor_clock_test::Done done;
    std::atomic<bool> posted{false};
    std::atomic<std::uint32_t> frames{0};
    // The probe runs before the sequencer sees the buffer. The bank therefore already holds this
    // buffer's beat and the previous one when a note arrives, and the count below covers earlier
    // buffers only: the fifth note-on is noticed one buffer after it played.
    c.renderSequencerProbe = [&](std::uint32_t frameCount, double beat) {
        frames.store(frameCount);
        bank.previousBeat.store(bank.beat.load());
        bank.beat.store(beat);
        int noteOns = 0;
        for (int i = 0; i < std::min(bank.count.load(), clock_fixture::RecordingBank::capacity); ++i)
            noteOns += bank.notes[static_cast<std::size_t>(i)].on;
        // The exchange lets a single buffer post, however many more run before the clock is let
        // go.
        if (noteOns >= jack_conductor_clock_test::kSteps && !posted.exchange(true)) sem_post(&done.semaphore);
    };
    c.startSequencerAU();
    std::weak_ptr<SequencerAU> clock = c.sequencerAU.load();
    ASSERT_FALSE(clock.expired());
    EXPECT_NE(clock.lock()->device()->name(), "Null");
    // Kept in a variable and asserted only after the clock is gone, because a failing ASSERT
    // returns from the test at once.
    const bool reached = done.wait(20);
    // The probe refers to locals of this test and runs on the render thread, so the clock has to
    // go before the probe is cleared and those locals end.
    c.sequencerAU.store(nullptr);
    EXPECT_TRUE(clock.expired()) << "the clock outlived the conductor's hold";
    c.renderSequencerProbe = nullptr;
    ASSERT_TRUE(reached) << "the clock played fewer than " << jack_conductor_clock_test::kSteps << " notes";

    std::vector<clock_fixture::LayerNote> ons;
    for (const auto& note : bank.list()) {
        if (note.on) ons.push_back(note);
    }
    ASSERT_GE(ons.size(), static_cast<std::size_t>(jack_conductor_clock_test::kSteps));
    // The sequencer measures a buffer with its own rate and the tempo.
    const double perBuffer = frames.load() / seq.sampleRate() * seq.tempo() / 60.0;
    // Beats are compared with the buffer of the first note, so it does not matter where the clock
    // began counting.
    const double start = ons[0].beat;
    for (int k = 0; k < jack_conductor_clock_test::kSteps; ++k) {
        const auto& note = ons[static_cast<std::size_t>(k)];
        EXPECT_EQ(note.note, 60);
        EXPECT_EQ(note.layer, 1);
        if (k == 0) continue;
        // A step belongs to the first buffer whose end reaches its beat. With 512 frames at 48000
        // Hz and 120 BPM a buffer is about 0.0213 beat, so step 1 needs a buffer starting at start
        // + 0.9787 or later, while the buffer before it must end short of start + 1. The 1e-9
        // absorbs rounding.
        EXPECT_GE(note.beat + perBuffer, start + k - 1e-9) << "step " << k << " came early";
        EXPECT_LT(note.previousBeat + perBuffer, start + k) << "step " << k << " came a buffer late";
    }
    seq.removeAllHeldNotes();
    seq.setIsRunning(0);
}

} // namespace jack_conductor_clock_test
