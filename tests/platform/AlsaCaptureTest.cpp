// Input through ALSA: capture PCMs of the `file` type whose input file holds a tone the test
// writes, beside a `file` output, in a configuration the test writes. The device's input hands
// over the file's samples in order, the capture PCM follows the input chosen, a capture PCM that
// cannot be opened leaves the output alone, and the capture source records at the PCM's rate.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CaptureTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/CaptureSource.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using platform::AudioDevice;
using platform::AudioSession;
using platform::SessionPort;
using kxtest::ScopedEnvironment;

namespace {

constexpr double kToneFrequency = 440;
constexpr double kToneAmplitude = 0.5;

// ALSA reads the configuration the test writes and nothing else; no JACK or PulseAudio server
// answers. kx_out writes what it plays to a file; kx_tone captures the tone file (at the rate it
// is opened at: the file holds raw stereo floats); kx_quiet captures silence.
class AlsaCapture : public testing::Test {
protected:
    void SetUp() override {
        AudioSession::sharedInstance().reset();
        AudioSession::sharedInstance().setPreferredSampleRate(48000);
        writeConfig("pcm.!default { type null }\n");
    }
    void TearDown() override { AudioSession::sharedInstance().reset(); }

    /// The PCMs above, then `extra`, in a file of its own (ALSA rereads a configuration whose
    /// path or modification second changed); the tone file holds 20 s of the tone at `rate`.
    void writeConfig(const std::string& extra, double rate = 48000) {
        configPaths.push_back(kxtest::temporaryPath("kx-alsa-capture", ".conf"));
        const auto& configPath = configPaths.back();
        removeConfigs.push_back(std::make_unique<kxtest::RemoveOnExit>(configPath));
        const auto tone = kxtest::toneSamples(kToneFrequency, kToneAmplitude, rate, std::size_t(20 * rate));
        std::vector<float> stereo;
        for (float sample : tone) stereo.insert(stereo.end(), {sample, sample});
        std::ofstream(tonePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
        std::ofstream config(configPath);
        config << "pcm.kx_out { type file slave.pcm { type null } file \"" << outPath.string() << "\" format \"raw\" }\n"
               << "pcm.kx_tone { type file slave.pcm { type null } file \"/dev/null\" infile \"" << tonePath.string()
               << "\" format \"raw\" hint { show on description \"Kx Tone\" } }\n"
               << "pcm.kx_quiet { type null hint { show on description \"Kx Quiet\" } }\n"
               << extra;
        config.close();
        ::setenv("ALSA_CONFIG_PATH", configPath.c_str(), 1);
    }

    static std::vector<float> readFloats(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    static std::size_t silentFrames(const std::vector<float>& samples) {
        std::size_t count = 0;
        for (float sample : samples) count += sample == 0.0f ? 1 : 0;
        return count;
    }

    std::vector<std::filesystem::path> configPaths;
    std::vector<std::unique_ptr<kxtest::RemoveOnExit>> removeConfigs;
    const std::filesystem::path tonePath = kxtest::temporaryPath("kx-alsa-tone", ".raw");
    const std::filesystem::path outPath = kxtest::temporaryPath("kx-alsa-out", ".raw");
    const kxtest::RemoveOnExit removeTone{tonePath}, removeOut{outPath};
    ScopedEnvironment alsaConfig{"ALSA_CONFIG_PATH", nullptr}; // set by writeConfig, restored after
    const std::string absent = "kx-absent-" + std::to_string(::getpid());
    ScopedEnvironment noJack{"JACK_DEFAULT_SERVER", absent.c_str()};
    ScopedEnvironment noPulse{"PULSE_SERVER", ("unix:/nonexistent/" + absent).c_str()};
    ScopedEnvironment choice{"KX_AUDIO_DEVICE", "alsa"};
    ScopedEnvironment name{"KX_AUDIO_DEVICE_NAME", "kx_out"};
};

// Each period's input is the capture PCM's next period: the tone file's samples in order, from
// its first, none lost or repeated; played back out, they reach the output's file.
TEST_F(AlsaCapture, TheChosenPcmsSamplesArriveInOrderWithEachPeriodAndPlayBackOut) {
    AudioSession::sharedInstance().setPreferredIOBufferDuration(0.005);
    kxtest::preferInput(*AudioDevice::openDefault(), "kx_tone");
    const std::size_t frames = 72000;
    {
        auto device = AudioDevice::openDefault({.inputChannels = 2});
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), "ALSA (kx_out)");
        EXPECT_EQ(device->inputChannels(), 2u);
        EXPECT_EQ(device->sampleRate(), 48000);
        EXPECT_EQ(device->bufferFrames(), 240u);
        ASSERT_EQ(device->route().inputs.size(), 2u);
        EXPECT_EQ(device->route().inputs[0].uid, "kx_tone:in_1");
        kxtest::InputRecorder recorder(frames, /*loopback=*/true);
        device->start(recorder);
        ASSERT_TRUE(recorder.waitUntilFull());
        device->stop();
        EXPECT_EQ(recorder.inputBuffers(), 2u);
        const auto tone = kxtest::toneSamples(kToneFrequency, kToneAmplitude, 48000, frames);
        for (std::uint32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(recorder.channel(c), tone);
            kxtest::expectTone(recorder.channel(c), 48000, kToneFrequency, kToneAmplitude, 1.4);
        }
    } // closed: the output file is complete
    const auto played = readFloats(outPath);
    std::vector<float> left;
    for (std::size_t i = 0; i < played.size() && left.size() < frames; i += 2) left.push_back(played[i]);
    kxtest::expectTone(left, 48000, kToneFrequency, kToneAmplitude, 1.4);
}

// The capture PCM follows the input chosen while running, the output going on meanwhile; a PCM
// that cannot be opened is logged and the old one kept.
TEST_F(AlsaCapture, SelectInputSwapsTheCapturePcmWhileRunning) {
    kxtest::preferInput(*AudioDevice::openDefault(), "kx_quiet");
    kxtest::InputRecorder recorder(24000);
    auto device = AudioDevice::openDefault({.inputChannels = 2});
    EXPECT_EQ(device->route().inputs[0].uid, "kx_quiet:in_1");
    device->start(recorder);
    ASSERT_TRUE(recorder.waitUntilFull());
    EXPECT_EQ(silentFrames(recorder.channel(0)), 24000u);

    const std::uint64_t before = recorder.callbacks();
    device->selectInput(SessionPort{SessionPort::LineIn, "Kx Tone", "kx_tone"});
    EXPECT_EQ(device->route().inputs[0].uid, "kx_tone:in_1");
    EXPECT_TRUE(device->isRunning());
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    EXPECT_GT(recorder.callbacks(), before);
    kxtest::expectTone(recorder.channel(0), 48000, kToneFrequency, kToneAmplitude, 0.45);

    platform::LogCapture log;
    device->selectInput(SessionPort{SessionPort::LineIn, "None", "kx_no_such_pcm"});
    EXPECT_TRUE(log.contains("kx_no_such_pcm"));
    EXPECT_EQ(device->route().inputs[0].uid, "kx_tone:in_1");
    recorder.restart();
    ASSERT_TRUE(recorder.waitUntilFull());
    kxtest::expectTone(recorder.channel(0), 48000, kToneFrequency, kToneAmplitude, 0.45);
    device->stop();
}

// Without a preferred input the default PCM captures; when neither the preferred input nor the
// default PCM can capture, the device plays without inputs (logged).
TEST_F(AlsaCapture, TheDefaultPcmCapturesUnlessItCannotAndThenTheOutputPlaysAlone) {
    struct Case {
        const char* defaultPcm;
        const char* preferred; // an input the session lists, whatever the PCM
        std::uint32_t inputs;
        const char* capturing;
        const char* logged;
    };
    const Case cases[] = {
        {"pcm.!default { type null }\n", nullptr, 2, "default", nullptr},
        {"pcm.!default { type null }\n", "kx_gone", 2, "default", "kx_gone"},
        {"pcm.!default { type hw card 99 }\n", "kx_gone", 0, nullptr, "playing without inputs"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.defaultPcm) + (item.preferred ? item.preferred : "-"));
        writeConfig(item.defaultPcm);
        AudioSession::sharedInstance().reset();
        if (item.preferred) {
            SessionPort port{SessionPort::LineIn, item.preferred, item.preferred};
            AudioSession::sharedInstance().setAvailableInputs(std::vector<SessionPort>{port});
            AudioSession::sharedInstance().setPreferredInput(port);
        }
        platform::LogCapture log;
        auto device = AudioDevice::openDefault({.inputChannels = 2});
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), "ALSA (kx_out)");
        EXPECT_EQ(device->inputChannels(), item.inputs);
        ASSERT_EQ(device->route().inputs.size(), item.inputs);
        if (item.capturing) {
            EXPECT_EQ(device->route().inputs[0].uid, std::string(item.capturing) + ":in_1");
        }
        if (item.logged) {
            EXPECT_TRUE(log.contains(item.logged));
        }
        kxtest::InputRecorder recorder(4800);
        device->start(recorder);
        if (item.inputs > 0) {
            EXPECT_TRUE(recorder.waitUntilFull());
        }
        EXPECT_TRUE(recorder.waitForCallbacks(10));
        EXPECT_EQ(recorder.calledWithoutInput(), item.inputs == 0);
        device->stop();
    }
}

// A configuration whose PCMs name none for capture offers the default PCM as the one input.
TEST_F(AlsaCapture, WithoutPcmsNamedForCaptureTheDefaultIsTheOneInput) {
    const auto bare = kxtest::temporaryPath("kx-alsa-bare", ".conf");
    const kxtest::RemoveOnExit removeBare(bare);
    std::ofstream(bare) << "pcm.!default { type null }\npcm.kx_out { type null }\n";
    ScopedEnvironment config("ALSA_CONFIG_PATH", bare.c_str());
    const auto listing = kxtest::runProgram({"arecord", "-L"});
    EXPECT_EQ(listing.output.find("kx_out"), std::string::npos) << listing.output;
    const auto inputs = AudioDevice::openDefault()->availableInputs();
    ASSERT_TRUE(inputs.has_value());
    EXPECT_EQ(*inputs, (std::vector<SessionPort>{{SessionPort::LineIn, "default", "default"}}));
}

// The capture source is a capture PCM of its own at the rate the PCM grants for the preferred
// rate; its first buffers (which the source's slots always take) are the tone's first samples.
TEST_F(AlsaCapture, TheCaptureSourceRecordsThePreferredInputAtTheRateThePcmGrants) {
    AudioSession::sharedInstance().setPreferredSampleRate(44100);
    AudioSession::sharedInstance().setPreferredIOBufferDuration(0.05);
    writeConfig("pcm.!default { type null }\n", 44100);
    kxtest::preferInput(*AudioDevice::openDefault(), "kx_tone");
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> samples;
    std::size_t buffers = 0;
    bool shaped = true;
    auto source = platform::CaptureSource::openDefault(
        [&](const platform::AudioBufferList& list, std::uint32_t frames, std::uint32_t channels, double rate) {
            std::lock_guard lock(mutex);
            shaped = shaped && channels == 2 && rate == 44100 && frames == 2205;
            if (buffers++ < 8) samples.insert(samples.end(), list.channel(1), list.channel(1) + frames);
            arrived.notify_all();
        });
    EXPECT_EQ(source->name(), "ALSA (kx_tone)");
    source->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(15), [&] { return buffers >= 8; }));
    }
    source->stop();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(shaped);
    EXPECT_EQ(samples, kxtest::toneSamples(kToneFrequency, kToneAmplitude, 44100, 8 * 2205));
    EXPECT_EQ(AudioSession::sharedInstance().outputLatency(), 0);
}

// Before a device opens, the rate is what the PCM grants for the preferred rate (48 kHz when
// none is preferred).
TEST_F(AlsaCapture, TheDefaultDevicesRateIsWhatThePcmGrantsForThePreferredRate) {
    const std::pair<double, double> cases[] = {{0, 48000}, {22050, 22050}, {96000, 96000}};
    for (const auto& [preferred, granted] : cases) {
        SCOPED_TRACE(preferred);
        AudioSession::sharedInstance().setPreferredSampleRate(preferred);
        EXPECT_EQ(AudioDevice::defaultDeviceSampleRate(), granted);
        EXPECT_EQ(AudioSession::sharedInstance().sampleRate(), granted);
        EXPECT_EQ(AudioDevice::openDefault()->sampleRate(), granted);
    }
}

} // namespace
