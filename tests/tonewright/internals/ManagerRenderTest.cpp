#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <unistd.h>

#include <filesystem>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/JackServer.hpp"

using kxtest::ManagerTest;
using kxtest::SourceTWNode;

namespace {

class ManagerRender : public ManagerTest {};

// The manager's engine on the JACK server's device.
class JackManagerOutput : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }
};

/// A mono sine of the given amplitude at the shared rate, counting its own frames.
std::shared_ptr<platform::AudioNode> sine(double frequency, double amplitude) {
    const double rate = TWSettings::sampleRate();
    return platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                    platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                const auto value =
                    static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(next) / rate));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(rate, 1));
}

struct Measure {
    double rms = 0;
    double frequency = 0;
};

/// RMS, and frequency from the first and last rising zero crossings (interpolated).
Measure measure(const std::vector<float>& samples, double rate) {
    Measure result;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    result.rms = std::sqrt(sum / double(samples.size()));
    double first = -1;
    double last = -1;
    int cycles = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    }
    if (cycles > 0) result.frequency = rate * cycles / (last - first);
    return result;
}

} // namespace

TEST_F(ManagerRender, SineThroughAMixerAndTheFinalMixerRendersAtItsLevelAndFrequency) {
    struct Case {
        double frequency;
        double amplitude;
        double volume;
    };
    for (const Case& c : {Case{440, 0.5, 1.0}, Case{1000, 0.8, 0.5}}) {
        SCOPED_TRACE(c.frequency);
        TWManager::setEngine(offlineEngine());
        const auto source = SourceTWNode::make(sine(c.frequency, c.amplitude));
        const auto mixer = TWMixer::make({source});
        mixer->setVolume(c.volume);
        TWManager::setOutput(mixer);
        TWManager::start();

        const auto rate = TWSettings::sampleRate();
        const auto format = TWSettings::audioFormat();
        auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
        std::vector<std::vector<float>> channels(format.channelCount());
        const auto total = static_cast<std::uint32_t>(rate);
        for (std::uint32_t done = 0; done < total;) {
            const auto frames = std::min(kxtest::kMaximumFrames, total - done);
            ASSERT_EQ(engine()->renderOffline(frames, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t ch = 0; ch < format.channelCount(); ++ch) {
                const float* data = buffer->floatChannelData()[ch];
                channels[ch].insert(channels[ch].end(), data, data + frames);
            }
            done += frames;
        }

        for (const auto& samples : channels) {
            const auto result = measure(samples, rate);
            EXPECT_NEAR(result.rms, c.amplitude * c.volume / std::sqrt(2.0), 1e-3);
            EXPECT_NEAR(result.frequency, c.frequency, 0.01);
        }
        TWManager::stop();
    }
}

TEST_F(JackManagerOutput, SineThroughTheFinalMixerPlaysOnTheDevice) {
    auto device = platform::AudioDevice::openJack({.autoConnect = false});
    TWSettings::setSampleRate(device->sampleRate());
    const auto route = device->route();
    ASSERT_EQ(route.outputs.size(), 2u);
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);

    const auto mixer = TWMixer::make({SourceTWNode::make(sine(440, 0.5))});
    TWManager::setOutput(mixer);
    TWManager::start();
    const auto path = std::filesystem::temp_directory_path() / ("kx-manager-" + std::to_string(::getpid()) + ".wav");
    const auto recording = kxtest::recordOneSecond(route, path);
    TWManager::stop();
    ASSERT_EQ(recording.exitCode, 0) << recording.output;

    double fileRate = 0;
    const auto channels = kxtest::readChannels(path, fileRate);
    std::filesystem::remove(path);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(fileRate, device->sampleRate());
    for (const auto& channel : channels) {
        const auto signal = kxtest::trimSilence(channel);
        ASSERT_GT(signal.size(), std::size_t(0.9 * fileRate)) << "recorded " << channel.size() << " frames";
        const auto result = kxtest::measureSine(signal, fileRate);
        EXPECT_NEAR(result.frequency, 440, 1);
        EXPECT_NEAR(result.rms, 0.5 / std::sqrt(2.0), 0.02 * 0.5 / std::sqrt(2.0));
        EXPECT_GT(result.steadyShare, 0.9);
    }
}
