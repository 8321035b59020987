/*
 * Opens the default audio device against an ALSA configuration written for the test, and checks
 * which PCMs it lists as inputs, which PCM it plays into and how many frames a period gets. The
 * fixture's members set the environment and SetUp writes the configuration and resets the shared
 * session, all before a test calls openDefault, which reads them. What is played lands in raw
 * files, which are read back once the device is closed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DesktopDeviceTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using kxtest::ScopedEnvironment;

namespace {

// ALSA reads the configuration the test writes and nothing else: "kx_file" and the default PCM
// write raw interleaved samples into files over a null PCM. No JACK or PulseAudio server answers.
class AlsaDevice : public testing::Test {
protected:
    // Runs after the members are built, so ALSA_CONFIG_PATH already names this file; the stream
    // closes on return, before a test opens a PCM.
    void SetUp() override {
        std::ofstream config(configPath);
        // In an ALSA configuration the leading "!" replaces an earlier definition of the same name
        // instead of merging with it.
        for (const auto& [pcm, file] : {std::pair{"kx_file", filePath}, std::pair{"!default", defaultPath}})
            config << "pcm." << pcm << " { type file slave.pcm { type null } file \"" << file.string()
                   << "\" format \"raw\" }\n";
        // A PCM that names itself.
        config << "pcm.kx_mic { type null hint { show on description \"Kx Mic\nA test input\" } }\n";
        AudioSession::sharedInstance().reset();
        AudioSession::sharedInstance().setPreferredSampleRate(48000);
    }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    // Order matters from here on: members are built from top to bottom, and the removers and
    // environment scopes below use these paths and `absent`. Destruction runs the other way, so
    // the variables are restored before the files are removed.
    const std::filesystem::path configPath = kxtest::temporaryPath("kx-alsa", ".conf");
    const std::filesystem::path filePath = kxtest::temporaryPath("kx-alsa-file", ".raw");
    const std::filesystem::path defaultPath = kxtest::temporaryPath("kx-alsa-default", ".raw");
    const kxtest::RemoveOnExit removeConfig{configPath}, removeFile{filePath}, removeDefault{defaultPath};
    ScopedEnvironment alsaConfig{"ALSA_CONFIG_PATH", configPath.c_str()};
    // The process id makes a server name that nothing answers to, which leaves ALSA as the
    // fallback when a case asks for "auto".
    const std::string absent = "kx-absent-" + std::to_string(::getpid());
    ScopedEnvironment noJack{"JACK_DEFAULT_SERVER", absent.c_str()};
    ScopedEnvironment noPulse{"PULSE_SERVER", ("unix:/nonexistent/" + absent).c_str()};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", "alsa"};
    ScopedEnvironment name{"KX_AUDIO_DEVICE_NAME", "kx_file"};
};

// Takes the bytes as floats in the machine's own format, channels still interleaved. Trailing
// bytes that do not fill a float are dropped: 10 bytes give 2 samples.
std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The inputs are the PCMs that arecord lists for capture.
TEST_F(AlsaDevice, ListsThePcmsThatCaptureAsInputs) {
    const auto listing = kxtest::runProgram({"arecord", "-L"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::vector<std::string> listed;
    std::istringstream lines(listing.output);
    // arecord starts a PCM's name in the first column and indents its description below, so
    // "kx_mic" is kept and "    Kx Mic" is skipped.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ' ') listed.push_back(line);

    auto device = AudioDevice::openDefault();
    const auto inputs = device->availableInputs();
    ASSERT_TRUE(inputs.has_value());
    std::vector<std::string> uids;
    for (const auto& input : *inputs) uids.push_back(input.uid);
    // Compares the order as well as the names.
    EXPECT_EQ(uids, listed);
    const auto mic = std::find_if(inputs->begin(), inputs->end(), [](const auto& input) { return input.uid == "kx_mic"; });
    ASSERT_NE(mic, inputs->end()) << listing.output;
    // The description in the configuration has two lines; the port is named after the first alone.
    EXPECT_EQ(mic->portName, "Kx Mic");
}

TEST_F(AlsaDevice, EnginePlaysASineIntoTheNamedPcm) {
    AudioSession::sharedInstance().setPreferredIOBufferDuration(0.005);
    auto device = AudioDevice::openDefault();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "ALSA (kx_file)");
    EXPECT_EQ(device->sampleRate(), 48000);
    // 0.005 s at 48000 frames a second is 240 frames.
    EXPECT_EQ(device->bufferFrames(), 240u);
    {
        kxtest::SineEngine sine(std::move(device));
        sine.engine().start();
        ASSERT_TRUE(sine.engine().isRunning());
        // 96000 frames are two seconds of sound at this rate.
        ASSERT_TRUE(sine.waitForFrames(96000));
    } // the PCM is closed with the engine, and the file complete
    kxtest::expectSine(readFloats(filePath), 2, 48000, 1.5);
    // Nothing may have reached the default PCM, whose file would otherwise exist.
    EXPECT_FALSE(std::filesystem::exists(defaultPath));
}

// auto: JACK, else PulseAudio, else ALSA's default PCM; unknown values and names are logged.
TEST_F(AlsaDevice, AutoFallsBackToTheDefaultPcmAndNamesThatMatchNothingAreLogged) {
    struct Case {
        const char* choice;
        const char* name;
        const char* expected;
        const char* logged;
    };
    // A null choice or name stands for an unset variable. The last case shows that a PCM name
    // counts under "auto" too, once the choice has fallen through to ALSA.
    const Case cases[] = {
        {"auto", nullptr, "ALSA (default)", nullptr},
        {nullptr, nullptr, "ALSA (default)", nullptr},
        {"speakers", nullptr, "ALSA (default)", "KX_AUDIO_DEVICE=speakers"},
        {"alsa", "no-such-pcm", "ALSA (default)", "no-such-pcm"},
        {"auto", "kx_file", "ALSA (kx_file)", nullptr},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.choice ? item.choice : "-") + " " + (item.name ? item.name : "-"));
        // These override the fixture's values for one round and give them back at its end, so no
        // case sees the one before.
        ScopedEnvironment caseChoice("KX_AUDIO_DEVICE", item.choice);
        ScopedEnvironment caseName("KX_AUDIO_DEVICE_NAME", item.name);
        // Capturing starts before the device opens, since opening is what logs the unmatched
        // choice or name.
        platform::LogCapture log;
        auto device = AudioDevice::openDefault();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), item.expected);
        if (item.logged) {
            EXPECT_TRUE(log.contains(item.logged));
        }
    }
}

// Durations from outside land on the nearest period in 32 … 8192 frames, logged.
TEST_F(AlsaDevice, PreferredDurationsOutOfRangeGiveTheNearestPeriod) {
    struct Case {
        double duration;
        std::uint32_t frames;
        const char* logged;
    };
    // At 48000 frames a second, 10 s would be 480000 frames and is cut to 8192, while 1e-6 s is
    // 0.048 of a frame and is raised to 32. Zero, negative, infinite and NaN durations have no
    // nearest period and give 256.
    const Case cases[] = {
        {0.005, 240, nullptr},
        {0, 256, "no preferred I/O buffer duration"},
        {std::numeric_limits<double>::quiet_NaN(), 256, "is not a duration"},
        {std::numeric_limits<double>::infinity(), 256, "is not a duration"},
        {-0.01, 256, "is not a duration"},
        {10, 8192, "longer than the longest period"},
        {1e-6, 32, "shorter than the shortest period"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.duration);
        AudioSession::sharedInstance().setPreferredIOBufferDuration(item.duration);
        platform::LogCapture log;
        auto device = AudioDevice::openDefault();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->bufferFrames(), item.frames);
        if (item.logged) {
            EXPECT_TRUE(log.contains(item.logged));
        } else {
            // A duration in range must open without a single message, so a new log line on the
            // ordinary path fails the first case.
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

} // namespace
