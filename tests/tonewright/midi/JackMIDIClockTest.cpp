// An outside MIDI clock on a JACK server: kx_jack_clock, a second JACK client in a process of its
// own, sends timing clocks at 120 beats per minute; the tempo listener follows them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "MIDITestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

namespace {

class JackMIDIClock : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack));
    }
    void TearDown() override { platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); }

    static bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::MIDISystem::flush();
        }
        return true;
    }
};

} // namespace

TEST_F(JackMIDIClock, TheTempoListenerFollowsAnOutsideClock) {
    platform::HostTime::setTimebase(1, 1);
    auto tempo = TWMIDITempoListener::make(0.98, 1);
    auto stamps = std::make_shared<kxtest::RecordingListener>();
    TWMIDI midi;
    midi.addListener(tempo);
    midi.addListener(stamps);
    const auto clockPath = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_jack_clock";
    kxtest::ChildProcess clock({clockPath.string(), "kx-clock", "120"}, {"JACK_NO_START_SERVER=1"});
    std::string source;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& name : midi.inputNames())
            if (name.rfind("kx-clock:", 0) == 0) source = name;
        return !source.empty();
    })) << "the clock's port did not appear";
    midi.openInput(source);
    // Three seconds of clocks: past the 49th measurement, so the regression line is in use.
    ASSERT_TRUE(waitUntil([&] { return tempo->clockListener->quantumCounter.load() >= 150; }));
    midi.closeInput(source);
    platform::MIDISystem::flush();
    EXPECT_TRUE(tempo->incomingClockActive());
    // The clocks were placed on JACK's timeline; they reach us at 120 beats per minute of host
    // time unless that timeline moved meanwhile (a loaded machine can make the dummy server lose
    // time).
    const auto offsets = stamps->offsets();
    ASSERT_GE(offsets.size(), 49u);
    const double span = double(offsets.back() - offsets[offsets.size() - 49]) * platform::HostTime::ticksToSeconds(1);
    const double delivered = 48.0 / 24 / span * 60;
    if (std::abs(delivered - 120) > 0.1) GTEST_SKIP() << "the JACK server did not keep time: " << delivered;
    EXPECT_NEAR(tempo->tempo(), 120.0, 0.5);
    tempo.reset();
    platform::MainQueue::runPending();
    clock.terminate();
}
