// The ALSA device's input chosen over and over from the control thread while its thread renders:
// each swap pauses the device thread, the output goes on, and the last input chosen is heard.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CaptureTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace alsa_capture_concurrency_test {

using platform::AudioDevice;
using platform::AudioSession;
using platform::SessionPort;
using kxtest::ScopedEnvironment;

TEST(AlsaCaptureConcurrency, InputsChosenWhileRunningSwapUnderTheRenderingThread) {
    const auto tonePath = kxtest::temporaryPath("kx-alsa-swap-tone", ".raw");
    const auto configPath = kxtest::temporaryPath("kx-alsa-swap", ".conf");
    const kxtest::RemoveOnExit removeTone(tonePath), removeConfig(configPath);
    std::vector<float> stereo;
    // The capture PCM reads raw interleaved stereo, so each mono sample goes in twice: 960000
    // samples become 1920000 floats.
    for (float sample : kxtest::toneSamples(440, 0.5, 48000, 48000 * 20)) stereo.insert(stereo.end(), {sample, sample});
    // The unnamed stream closes at the end of the statement, so the file is complete before a PCM
    // opens it.
    std::ofstream(tonePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
    std::ofstream(configPath) << "pcm.kx_out { type null }\n"
                              << "pcm.kx_tone { type file slave.pcm { type null } file \"/dev/null\" infile \""
                              << tonePath.string() << "\" format \"raw\" }\n"
                              << "pcm.kx_quiet { type null }\n";
    const std::string absent = "kx-absent-" + std::to_string(::getpid());
    // Declared after the two removers and so destroyed before them: the variable is restored
    // before the file it names is deleted.
    ScopedEnvironment config("ALSA_CONFIG_PATH", configPath.c_str());
    ScopedEnvironment noJack("JACK_DEFAULT_SERVER", absent.c_str());
    ScopedEnvironment noPulse("PULSE_SERVER", ("unix:/nonexistent/" + absent).c_str());
    ScopedEnvironment choice("KX_AUDIO_DEVICE", "alsa");
    ScopedEnvironment name("KX_AUDIO_DEVICE_NAME", "kx_out");
    auto& session = AudioSession::sharedInstance();
    // The session is shared by the whole process. It is cleared first and then filled before the
    // device opens, because opening takes the rate, the buffer duration (0.005 s at 48000 is 240
    // frames) and the first input from it.
    session.reset();
    session.setPreferredSampleRate(48000);
    session.setPreferredIOBufferDuration(0.005);
    const SessionPort quiet{SessionPort::LineIn, "Quiet", "kx_quiet"}, tone{SessionPort::LineIn, "Tone", "kx_tone"};
    session.setAvailableInputs(std::vector<SessionPort>{quiet, tone});
    session.setPreferredInput(quiet);

    auto device = AudioDevice::openDefault({.inputChannels = 2});
    ASSERT_EQ(device->inputChannels(), 2u);
    kxtest::InputRecorder recorder(24000);
    device->start(recorder);
    for (int i = 0; i < 20; ++i) {
        // Even rounds choose the quiet input and odd ones the tone, so round 0 chooses the input
        // already preferred and round 19 ends on the tone.
        device->selectInput(i % 2 ? tone : quiet);
        ASSERT_TRUE(recorder.waitForCallbacks(2));
        EXPECT_TRUE(device->isRunning());
    }
    device->selectInput(tone);
    // Starts the recording afresh, so its 24000 frames, half a second, hold no silence from the
    // quiet rounds.
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    // The recorder is declared after the device and so destroyed first; the device must stop
    // calling it before that.
    device->stop();
    EXPECT_EQ(device->route().inputs[0].uid, "kx_tone:in_1");
    kxtest::expectTone(recorder.channel(0), 48000, 440, 0.5, 0.45);
    session.reset();
}

} // namespace alsa_capture_concurrency_test
