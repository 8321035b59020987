// The microphone tracker on its default capture source with PulseAudio as the only server: a
// private daemon's microphone records a tone that pacat plays, and the tracker reads the tone's
// frequency, and the amplitude it reads from the same tone handed over by a test source.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/CaptureSource.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTracker.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace microphone_tracker_pulse_test {

using kxtest::PulseServer;
using kxtest::ScopedEnvironment;

// Plays a 330 Hz tone into a private PulseAudio daemon and checks what the tracker reads from the
// daemon's microphone. The expected amplitude is not computed from the tone's level:
// referenceAmplitude runs the same samples through a tracker engine fed by a test source, and the
// recorded reading is compared with that. In both paths the main queue has to run before new
// values can be seen.
constexpr double kRate = 48000;
constexpr double kFrequency = 330;
constexpr double kAmplitude = 0.5;

// Passing the frames already produced as the offset continues the phase, so sine(1024, 1024)
// follows sine(1024) without a click.
std::vector<float> sine(std::size_t frames, std::size_t offset = 0) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * double(offset + i) / kRate));
    return samples;
}

// Signed distance from the tone, with 1200 cents to the octave; the 3 cents allowed below are
// about 0.57 Hz at 330 Hz.
double cents(double frequency) { return 1200 * std::log2(frequency / kFrequency); }

// The amplitude the tracker reads from the tone itself, handed over in buffers of 1024 frames.
float referenceAmplitude() {
    std::shared_ptr<platform::TestCaptureSource> source;
    std::mutex mutex;
    std::condition_variable handled;
    std::size_t count = 0;
    auto engine = TWMicrophoneTrackerEngine::make(4096, 20, [&](platform::CaptureSource::Handler handler) {
        // Wraps the engine's handler and counts a buffer only after that handler has returned, so
        // the feeding loop knows when it may run the main queue.
        source = platform::CaptureSource::makeTest([&, handler](const platform::AudioBufferList& buffers, std::uint32_t frames,
                                                                 std::uint32_t channels, double rate) {
            handler(buffers, frames, channels, rate);
            std::lock_guard lock(mutex);
            ++count;
            handled.notify_all();
        });
        return source;
    });
    engine->start();
    for (std::size_t b = 0; b < 40; ++b) {
        EXPECT_TRUE(source->deliver({sine(1024, b * 1024)}, kRate));
        std::unique_lock lock(mutex);
        // Buffer b is done once the count reaches b + 1. Waiting here hands buffers over one at a
        // time, and the queue run that follows finds this buffer's values already posted.
        EXPECT_TRUE(handled.wait_for(lock, std::chrono::seconds(10), [&] { return count > b; }));
        lock.unlock();
        platform::MainQueue::runPending();
    }
    EXPECT_NEAR(cents(engine->frequency()), 0.0, 3.0);
    engine->stop();
    // The last published amplitude stays readable after the stop.
    return engine->amplitude();
}

} // namespace microphone_tracker_pulse_test

using namespace microphone_tracker_pulse_test;

TEST(MicrophoneTrackerPulse, ReadsTheFrequencyAndAmplitudeOfAToneTheMicrophoneRecords) {
    platform::MainQueue::bindToCurrentThread();
    auto& session = platform::AudioSession::sharedInstance();
    session.reset();
    // The process id makes it unlikely that a running JACK server has this name.
    const std::string absent = "kx-absent-" + std::to_string(::getpid());
    ScopedEnvironment noJack("JACK_DEFAULT_SERVER", absent.c_str());
    ScopedEnvironment noAlsa("ALSA_CONFIG_PATH", "/dev/null");
    ScopedEnvironment choice("KX_AUDIO_DEVICE", nullptr);
    PulseServer server(unsigned(kRate), true);
    // The address comes from the daemon, so this has to follow its start and precede the opening
    // of the Pulse device below.
    ScopedEnvironment address("PULSE_SERVER", server.address().c_str());
    // A minute of tone outlasts the 15 seconds the tracker is given to settle.
    const auto player = server.play(sine(std::size_t(60 * kRate)));
    session.setAvailableInputs(platform::AudioDevice::openPulse()->availableInputs());
    session.setPreferredInput({platform::SessionPort::LineIn, PulseServer::kMicrophoneDescription, PulseServer::kMicrophone});

    const float expected = referenceAmplitude();
    // The level check below divides by this value, so a reference near zero ends the test here.
    ASSERT_GT(expected, 0.1f);
    TWMicrophoneTracker tracker(4096, 20);
    EXPECT_EQ(tracker.engine()->microphone()->name(), "PulseAudio (" + std::string(PulseServer::kMicrophoneDescription) + ")");
    tracker.start();
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return std::abs(cents(tracker.frequency())) < 3; }, 15.0))
        << tracker.frequency();
    EXPECT_NEAR(cents(tracker.frequency()), 0.0, 3.0) << tracker.frequency();
    // Compares levels in decibels: 0.5 dB either way allows a ratio from about 0.94 to 1.06.
    EXPECT_NEAR(20 * std::log10(tracker.amplitude() / expected), 0.0, 0.5) << tracker.amplitude() << " of " << expected;
    tracker.stop();
    platform::MainQueue::runPending();
    session.reset();
}
