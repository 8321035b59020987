// An ALSA PCM that grants one rate only: the `jack` plugin's PCM, which runs at its JACK server's
// rate. Before anything opens, the rate of the default ALSA device is the one the PCM grants, not
// the preferred rate asked of it.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using kxtest::ScopedEnvironment;

namespace {

TEST(JackAlsaRate, TheDefaultAlsaDevicesRateIsTheOneItsPcmGrants) {
    const std::string name = kxtest::JackServer::privateName("alsa-rate");
    auto server = kxtest::JackServer::start(name, 96000, 256);
    const auto config = kxtest::temporaryPath("kx-alsa-jack", ".conf");
    const kxtest::RemoveOnExit removeConfig(config);
    std::ofstream(config) << "pcm.!default { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }\n";
    ScopedEnvironment alsaConfig("ALSA_CONFIG_PATH", config.c_str());
    ScopedEnvironment jackServer("JACK_DEFAULT_SERVER", name.c_str());
    ScopedEnvironment choice("KX_AUDIO_DEVICE", "alsa");
    ScopedEnvironment deviceName("KX_AUDIO_DEVICE_NAME", nullptr);
    auto& session = AudioSession::sharedInstance();
    session.reset();
    session.setPreferredSampleRate(44100);

    EXPECT_EQ(AudioDevice::defaultDeviceSampleRate(/*askAgain=*/true), 96000);
    EXPECT_EQ(session.sampleRate(), 96000);
    auto device = AudioDevice::openDefault();
    EXPECT_EQ(device->name(), "ALSA (default)");
    EXPECT_EQ(device->sampleRate(), 96000);
    device.reset();
    session.reset();
}

} // namespace
