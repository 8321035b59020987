#pragma once
// A fixture for tests of the engine manager and the node graph: fresh settings, session and
// manager state around each test, the shared engine in offline manual rendering, and the main
// queue bound to the test's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SamplerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Audio/Tap.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"

namespace kxtest {

/// The error the tests make the session stand-in refuse calls with.
inline const platform::Error kRefusal("TestDomain", 561017449,
                                      {{platform::kLocalizedDescriptionKey, std::string("refused")}});

/// Counts posts of one notification name on the process-wide centre while it lives, and keeps
/// the last one.
class PostCounter {
public:
    explicit PostCounter(const std::string& name)
        : token_(platform::NotificationCenter::defaultCenter()->addObserver(
              name, nullptr, [this](const platform::Notification& notification) {
                  ++count;
                  last = notification;
              })) {}
    ~PostCounter() { platform::NotificationCenter::defaultCenter()->removeObserver(token_); }
    PostCounter(const PostCounter&) = delete;
    PostCounter& operator=(const PostCounter&) = delete;

    int count = 0;
    platform::Notification last;

private:
    platform::ObserverToken token_;
};

inline constexpr std::uint32_t kMaximumFrames = 4096;

/// An effect-like node: a pass-through platform node that takes input on bus 0.
class EffectNode : public TWNode, public TWInput {
public:
    static std::shared_ptr<EffectNode> make(bool attach = true) {
        return std::shared_ptr<EffectNode>(new EffectNode(attach));
    }
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    explicit EffectNode(bool attach) : TWNode(PassThroughNode::make(), attach) {}
};

/// A generator node around a platform source.
class SourceTWNode : public TWNode {
public:
    static std::shared_ptr<SourceTWNode> make(std::shared_ptr<platform::AudioNode> source) {
        return std::shared_ptr<SourceTWNode>(new SourceTWNode(std::move(source)));
    }

private:
    explicit SourceTWNode(std::shared_ptr<platform::AudioNode> source) : TWNode(std::move(source), true) {}
};

/// A mono sine of the given amplitude at the shared rate, counting its own frames.
inline std::shared_ptr<platform::AudioNode> sine(double frequency, double amplitude) {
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

/// What a tap on a node has delivered so far, its first channel, waited on with a bound.
class TapRecording {
public:
    platform::TapBlock block() {
        return [this](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
            std::lock_guard lock(mutex_);
            const float* samples = buffer.floatChannelData()[0];
            samples_.insert(samples_.end(), samples, samples + buffer.frameLength());
            delivered_.notify_all();
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    /// The `count` samples from `from` on, once they have arrived (empty after 10 s without).
    std::vector<float> waitFor(std::size_t from, std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!delivered_.wait_for(lock, std::chrono::seconds(10), [&] { return samples_.size() >= from + count; }))
            return {};
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from),
                samples_.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

private:
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<float> samples_;
};

/// Fresh manager state, settings, session and application state.
inline void restoreManagerState() {
    tw::manager::resetState();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
    TWSettings::setAudioInputEnabled(false);
    TWSettings::setNotificationsEnabled(false);
    TWSettings::setEnableLogging(true);
    TWSettings::setDisableAVAudioSessionCategoryManagement(false);
    TWSettings::setDisableAudioSessionDeactivationOnStop(false);
    TWSettings::setEnableRouteChangeHandling(true);
    TWSettings::setEnableCategoryChangeHandling(true);
    platform::AppState::setApplicationState(platform::ApplicationState::Active);
    platform::AudioSession::sharedInstance().reset();
    platform::MainQueue::runPending();
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        restore();
        TWManager::setEngine(offlineEngine());
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        restore();
    }

    static void restore() { restoreManagerState(); }

    /// An engine in offline manual rendering at the shared format.
    static std::shared_ptr<platform::AudioEngine> offlineEngine() {
        auto engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                          kMaximumFrames);
        return engine;
    }

    static std::shared_ptr<platform::AudioEngine> engine() { return TWManager::engine(); }
    static platform::AudioSession& session() { return platform::AudioSession::sharedInstance(); }

    static bool isAttached(const std::shared_ptr<platform::AudioNode>& node) {
        return node->engine() == TWManager::engine();
    }

    /// The samplers attached to the shared engine.
    static std::vector<std::shared_ptr<platform::AudioNode>> samplers() {
        std::vector<std::shared_ptr<platform::AudioNode>> found;
        for (const auto& node : engine()->attachedNodes()) {
            if (std::dynamic_pointer_cast<platform::SamplerNode>(node)) found.push_back(node);
        }
        return found;
    }

    /// How many log messages contain the text.
    std::size_t logCount(const std::string& text) const {
        const auto messages = capture.messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.find(text) != std::string::npos;
        }));
    }

    platform::LogCapture capture;
};

} // namespace kxtest
