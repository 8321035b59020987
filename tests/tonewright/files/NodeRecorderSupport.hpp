#pragma once
// A fixture for the node recorder's tests: the shared engine in offline rendering at a chosen
// framework rate, the Paths folders of the test's own, a generator whose every output bus plays
// its own stereo sine (so a wrong bus, channel or position shows), and libsndfile as the
// independent reader of what was recorded.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace node_recorder_support {

/// The tap buffer the recorder asks for by default.
inline constexpr std::uint32_t kTapFrames = 1024;

/// What output bus `bus`, channel `channel` plays at frame `frame` of the engine's timeline.
inline float busSignal(std::uint32_t bus, std::uint32_t channel, std::int64_t frame, double rate) {
    const double frequency = 110.0 * (bus + 1) + 55.0 * channel;
    return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
}

/// A generator with `buses` stereo output buses at `rate`, each playing busSignal from the
/// cycle's sample time.
class BusSource : public platform::SourceNode {
public:
    static std::shared_ptr<BusSource> make(std::uint32_t buses, double rate) {
        return std::shared_ptr<BusSource>(new BusSource(buses, rate));
    }

protected:
    platform::OSStatus render(platform::RenderActionFlags&, const platform::AudioTimeStamp& timeStamp,
                              std::uint32_t frames, platform::AudioNodeBus outputBus,
                              platform::AudioBufferList& output, const platform::RenderPull&) override {
        const auto first = static_cast<std::int64_t>(std::llround(timeStamp.sampleTime));
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            float* data = output.channel(c);
            for (std::uint32_t i = 0; i < frames; ++i) data[i] = busSignal(outputBus, c, first + i, rate_);
        }
        return platform::RenderStatus::NoErr;
    }

private:
    BusSource(std::uint32_t buses, double rate)
        : SourceNode(RenderBlock{}, platform::AudioFormat::standard(rate, 2)), rate_(rate) {
        setBusCounts(0, buses);
    }
    const double rate_;
};

/// A sound file as libsndfile reads it; frames is -1 when it cannot be opened.
struct Sound {
    SF_INFO info{};
    std::int64_t frames = -1;
    std::vector<std::vector<float>> channels;
};

inline Sound readSound(const std::filesystem::path& path) {
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (file == nullptr) return sound;
    const auto channels = static_cast<std::size_t>(sound.info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(sound.info.frames) * channels);
    sound.frames = sf_readf_float(file, interleaved.data(), sound.info.frames);
    sf_close(file);
    sound.channels.assign(channels, std::vector<float>(static_cast<std::size_t>(sound.frames)));
    for (std::size_t f = 0; f < static_cast<std::size_t>(sound.frames); ++f) {
        for (std::size_t c = 0; c < channels; ++c) sound.channels[c][f] = interleaved[f * channels + c];
    }
    return sound;
}

/// A stretch of the engine's timeline: its first frame and its length.
struct Span {
    std::int64_t first;
    std::int64_t frames;
};

/// The sound holds exactly the spans of bus `bus`'s signal, one after the other.
inline void expectSpans(const Sound& sound, std::uint32_t bus, const std::vector<Span>& spans, double rate,
                        double tolerance = 1e-6) {
    std::int64_t total = 0;
    for (const Span& span : spans) total += span.frames;
    ASSERT_EQ(sound.frames, total);
    for (std::size_t c = 0; c < sound.channels.size(); ++c) {
        std::size_t at = 0;
        for (const Span& span : spans) {
            for (std::int64_t i = 0; i < span.frames; ++i, ++at) {
                const float expected = busSignal(bus, static_cast<std::uint32_t>(c), span.first + i, rate);
                if (std::fabs(sound.channels[c][at] - expected) > tolerance) {
                    ADD_FAILURE() << "channel " << c << ", frame " << at << " (timeline " << span.first + i
                                  << "): " << sound.channels[c][at] << " instead of " << expected;
                    return;
                }
            }
        }
    }
}

/// Waits (at most 10 s) until `condition` holds.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Waits until bus 0 of `node` takes a tap again (a recorder's own removal may still be finishing
/// on the tap thread), then removes that tap.
inline bool waitForFreeBus(TWNode& node) {
    return waitUntil([&] {
        try {
            node.avAudioUnitOrNode()->installTap(0, kTapFrames, {}, [](const auto&, const auto&) {});
        } catch (const platform::Exception&) {
            return false;
        }
        node.avAudioUnitOrNode()->removeTap(0);
        return true;
    });
}

class RecorderTest : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        useRate(8000);
    }
    void TearDown() override {
        TWSettings::setFixTruncatedRecordings(false);
        ManagerTest::TearDown();
    }

    /// The framework format becomes stereo at `rate`, with a new offline engine at it.
    void useRate(double rate) {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
        TWManager::setEngine(offlineEngine());
        output_ = platform::PCMBuffer::make(TWSettings::audioFormat(), kTapFrames);
        rendered_ = 0;
    }
    static double rate() { return TWSettings::sampleRate(); }

    /// A framework node around a BusSource, attached to the shared engine or not.
    static std::shared_ptr<TWNode> source(std::uint32_t buses = 1, bool attach = true) {
        return TWNode::make(BusSource::make(buses, rate()), attach);
    }

    static void start() {
        engine()->mainMixerNode();
        engine()->start();
    }

    /// Renders `buffers` cycles of one tap buffer each; returns the first frame rendered.
    std::int64_t render(int buffers = 1) {
        const std::int64_t first = rendered_;
        for (int i = 0; i < buffers; ++i) {
            EXPECT_EQ(engine()->renderOffline(kTapFrames, *output_), platform::ManualRenderingStatus::Success);
            rendered_ += kTapFrames;
        }
        return first;
    }

    static std::int64_t recordedFrames(const TWNodeRecorder& recorder) {
        return std::llround(recorder.recordedDuration() * rate());
    }
    /// Waits until the recorder's file holds `frames` frames.
    static bool waitForFrames(const TWNodeRecorder& recorder, std::int64_t frames) {
        return waitUntil([&] { return recordedFrames(recorder) >= frames; }) && recordedFrames(recorder) == frames;
    }

    /// What libsndfile reads at the recorder's file.
    static Sound recorded(const TWNodeRecorder& recorder) {
        const auto file = recorder.audioFile();
        return file ? readSound(file->url()) : Sound{};
    }

    kxtest::ScopedFolders folders_;
    std::shared_ptr<platform::PCMBuffer> output_;
    std::int64_t rendered_ = 0;
};

} // namespace node_recorder_support
