#pragma once
// The node plots' tests: the manager's offline engine with real taps, mono sources of a sample
// function, a probe for a tap on bus 0, and waits for what the tap thread hands a view.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace plots {

/// A mono source at the settings' rate whose frame n (counted from its first render) is f(n).
inline std::shared_ptr<kxtest::SourceTWNode> source(std::function<float(std::int64_t)> f) {
    auto node = platform::SourceNode::make(
        [f = std::move(f), next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                                  platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                const float value = f(next);
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(TWSettings::sampleRate(), 1));
    return kxtest::SourceTWNode::make(std::move(node));
}

inline float ramp(std::int64_t n) { return float(n); }

inline std::function<float(std::int64_t)> sine(double frequency, double amplitude) {
    const double rate = TWSettings::sampleRate();
    return [=](std::int64_t n) {
        return float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n) / rate));
    };
}

/// Whether bus 0 of the node's engine node holds a tap (a second one is refused).
inline bool hasTap(const std::shared_ptr<TWNode>& node) {
    const auto engineNode = node->avAudioUnitOrNode();
    try {
        engineNode->installTap(0, 64, {}, [](const platform::PCMBuffer&, const platform::AudioTime&) {});
    } catch (const platform::Exception&) {
        return true;
    }
    engineNode->removeTap(0);
    return false;
}

/// Renders the manager's engine offline, `frames` frames in cycles of 512.
inline void render(std::uint32_t frames) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(512u, frames - done);
        ASSERT_EQ(TWManager::engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
        done += n;
    }
}

/// Pumps Qt's events and the main queue until the condition holds (at most 10 s): what the tap
/// thread hands a view arrives without a post on the main queue.
inline bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        platform::MainQueue::runPending();
        std::this_thread::yield();
    }
    return true;
}

/// The manager's offline engine, logging on, the main queue bound to the test's thread.
class PlotTest : public kxtest::ManagerTest {
protected:
    /// Sets the node as the manager's output and starts the engine.
    void play(const std::shared_ptr<TWNode>& node) {
        TWManager::setOutput(node);
        TWManager::start();
    }
    void TearDown() override {
        TWManager::stop();
        kxtest::ManagerTest::TearDown();
    }
};

} // namespace plots
