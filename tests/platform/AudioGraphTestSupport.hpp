#pragma once
// Nodes and helpers for the audio engine's tests: constant, ramp and sine sources, a
// pass-through node, an engine in offline manual rendering and a device the test drives.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Error.hpp"

namespace kxtest {

using platform::AudioBufferList;
using platform::AudioFormat;
using platform::AudioTimeStamp;
using platform::OSStatus;

inline constexpr double kGraphRate = 48000;

/// A source whose channel c holds value × (c + 1); counts its renders when given a counter.
inline std::shared_ptr<platform::SourceNode> constantSource(float value, std::uint32_t channels = 1,
                                                            std::atomic<int>* renders = nullptr) {
    return platform::SourceNode::make(
        [value, renders](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            if (renders) renders->fetch_add(1, std::memory_order_relaxed);
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = value * static_cast<float>(c + 1);
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kGraphRate, channels));
}

/// A mono source counting frames 0, 1, 2, … from its first render (exact in float).
inline std::shared_ptr<platform::SourceNode> rampSource() {
    return platform::SourceNode::make(
        [next = std::int64_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                 AudioBufferList& output) mutable -> OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                    output.channel(c)[i] = static_cast<float>(next);
                }
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kGraphRate, 1));
}

/// sin(2π f n / rate) for frame n.
inline double sineAt(double frequency, std::int64_t frame, double rate = kGraphRate) {
    return std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate);
}

/// A mono sine that keeps its own frame count, so frames lost or repeated by the engine show.
inline std::shared_ptr<platform::SourceNode> sineSource(double frequency) {
    return platform::SourceNode::make(
        [frequency, next = std::int64_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                            AudioBufferList& output) mutable -> OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                const auto value = static_cast<float>(sineAt(frequency, next));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kGraphRate, 1));
}

/// Copies its input bus 0 to its output (silence when unconnected).
class PassThroughNode : public platform::AudioNode {
public:
    static std::shared_ptr<PassThroughNode> make() { return std::shared_ptr<PassThroughNode>(new PassThroughNode()); }
    std::string name() const override { return "PassThrough"; }

protected:
    PassThroughNode() : AudioNode(1, 1) {}
    OSStatus render(platform::RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    platform::AudioNodeBus, AudioBufferList& output, const platform::RenderPull& pull) override {
        const OSStatus status = pull(flags, timeStamp, frames, 0, output);
        if (status != platform::RenderStatus::NoConnection) return status;
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = 0;
        }
        flags |= platform::RenderAction::OutputIsSilence;
        return platform::RenderStatus::NoErr;
    }
};

/// Attaches `length` pass-through nodes fed one by another from `source` (attached here too)
/// and returns the last.
inline std::shared_ptr<platform::AudioNode> passThroughChain(platform::AudioEngine& engine,
                                                             const std::shared_ptr<platform::AudioNode>& source,
                                                             std::size_t length) {
    engine.attach(source);
    std::shared_ptr<platform::AudioNode> last = source;
    for (std::size_t i = 0; i < length; ++i) {
        auto node = PassThroughNode::make();
        engine.attach(node);
        engine.connect(last, node, 0, 0, std::nullopt);
        last = std::move(node);
    }
    return last;
}

/// An engine in offline manual rendering, with a buffer of the maximum size.
struct OfflineEngine {
    explicit OfflineEngine(std::uint32_t channels = 2, std::uint32_t maximumFrames = 4096)
        : format(AudioFormat::standard(kGraphRate, channels)),
          buffer(platform::PCMBuffer::make(format, maximumFrames)) {
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, maximumFrames);
    }

    /// Attaches the source and connects it to the main mixer's next free bus.
    void feedMixer(const std::shared_ptr<platform::AudioNode>& source) {
        engine->attach(source);
        engine->connect(source, engine->mainMixerNode(), std::nullopt);
    }

    platform::ManualRenderingStatus render(std::uint32_t frames) { return engine->renderOffline(frames, *buffer); }
    float sample(std::uint32_t channel, std::uint32_t frame) const {
        return buffer->floatChannelData()[channel][frame];
    }

    /// Whether every frame of every channel of the last render equals `value`.
    ::testing::AssertionResult holds(float value, float tolerance = 1e-6f) const {
        for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
            for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
                if (std::fabs(sample(c, i) - value) > tolerance) {
                    return ::testing::AssertionFailure()
                           << "channel " << c << " frame " << i << " is " << sample(c, i) << ", not " << value;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<platform::AudioEngine> engine = platform::AudioEngine::make();
    AudioFormat format;
    std::shared_ptr<platform::PCMBuffer> buffer;
};

/// A device whose periods the test runs by calling period(), on whichever thread it likes.
class FakeDevice : public platform::AudioDevice {
public:
    FakeDevice(double rate, std::uint32_t bufferFrames, std::uint32_t outputs, std::uint32_t inputs)
        : rate_(rate), bufferFrames_(bufferFrames), outputs_(outputs), inputs_(inputs) {}

    std::string name() const override { return "Fake"; }
    double sampleRate() const override { return rate_; }
    std::uint32_t bufferFrames() const override { return bufferFrames_; }
    std::uint32_t outputChannels() const override { return outputs_; }
    std::uint32_t inputChannels() const override { return inputs_; }
    platform::SessionRoute route() const override {
        return {{}, {{platform::SessionPort::LineOut, "Fake Out", "fake:out"}}};
    }

    void start(Client& client) override {
        std::lock_guard lock(mutex_);
        if (refuseStart) throw platform::Error::osStatus(-66681);
        client_ = &client;
        ++starts;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        if (client_) ++stops;
        client_ = nullptr;
    }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return client_ != nullptr;
    }

    /// One period of `frames` frames; false when the device is not running. The output is in
    /// `output` (one vector per channel).
    bool period(std::uint32_t frames, const AudioBufferList* input = nullptr) {
        std::lock_guard lock(mutex_);
        if (!client_) return false;
        output.assign(outputs_, std::vector<float>(frames, -1.0f));
        AudioBufferList list;
        list.numberBuffers = outputs_;
        for (std::uint32_t c = 0; c < outputs_; ++c) {
            list.buffers[c] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), output[c].data()};
        }
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(sampleTime_);
        stamp.hostTime = platform::HostTime::now();
        stamp.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        client_->renderDevice(frames, input, list, stamp);
        sampleTime_ += frames;
        return true;
    }

    /// Reports a configuration change the way a back end does, on the calling thread.
    void changeConfiguration() { configurationChanged(); }
    /// Loses the device for good, as a JACK client whose server shut down, and reports it.
    void lose() {
        lost = true;
        configurationChanged();
    }
    bool isLost() const override { return lost.load(); }
    /// What reopen() gives from now on (none at first).
    void setSuccessor(std::shared_ptr<AudioDevice> device) {
        std::lock_guard lock(mutex_);
        successor_ = std::move(device);
    }
    std::shared_ptr<AudioDevice> reopen() const override {
        std::lock_guard lock(mutex_);
        return successor_;
    }

    std::vector<std::vector<float>> output;
    std::atomic<bool> refuseStart{false};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> lost{false};

private:
    double rate_;
    std::uint32_t bufferFrames_;
    std::uint32_t outputs_;
    std::uint32_t inputs_;
    mutable std::mutex mutex_;
    Client* client_ = nullptr;
    std::int64_t sampleTime_ = 0;
    std::shared_ptr<AudioDevice> successor_;
};

} // namespace kxtest
