#pragma once
// The audio recorder on a stereo sawtooth source rendered offline: the Paths folders in a test
// folder, the source as the engine's output, renders counted in frames, a counter of the
// "UpdateDisplay" posts of the private centre and a delegate that keeps what it was handed.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace kxtest::recorder {

namespace fs = std::filesystem;

/// The node recorder's tap buffer (the default recording buffer length).
inline constexpr std::uint32_t kTapFrames = 1024;

/// Frame n of the source on channel c: a sawtooth of 2048 frames from -0.5, exact in float;
/// channel 1 carries minus half of it.
inline float sawAt(std::int64_t n, std::uint32_t channel) {
    const float saw = static_cast<float>(n % 2048 - 1024) / 2048.0f;
    return channel == 0 ? saw : -0.5f * saw;
}

/// Pumps the main queue until `predicate` holds or `seconds` have passed (real time).
inline bool waitFor(const std::function<bool()>& predicate, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        if (platform::MainQueue::runUntil(predicate, 0.002)) return true;
    return predicate();
}

/// Counts the "UpdateDisplay" posts of the private centre carrying "RECORDING..." while it lives
/// (they are posted where the take starts).
class RecordingDisplays {
public:
    RecordingDisplays()
        : token_(LocalNotificationCenter::shared().center->addObserver(
              AppNotification::updateDisplay, nullptr, [this](const platform::Notification& notification) {
                  const auto it = notification.userInfo.find(AppUserInfoKey::displayText);
                  const auto* text = it == notification.userInfo.end() ? nullptr
                                                                       : std::any_cast<std::string>(&it->second);
                  if (text == nullptr || *text != "RECORDING...") return;
                  ++count_;
                  if (!platform::MainQueue::isMainThread()) ++offMainThread_;
              })) {}
    ~RecordingDisplays() { LocalNotificationCenter::shared().center->removeObserver(token_); }
    RecordingDisplays(const RecordingDisplays&) = delete;
    RecordingDisplays& operator=(const RecordingDisplays&) = delete;

    int count() const { return count_.load(); }
    /// Of those, the ones posted on another thread than the main one.
    int offMainThread() const { return offMainThread_.load(); }

private:
    std::atomic<int> count_{0};
    std::atomic<int> offMainThread_{0};
    platform::ObserverToken token_;
};

/// Keeps every file it is asked to share and whether each came on the main thread, and the
/// reported losses with the number of files shared before each.
class SharingDelegate : public AudioRecorderFileDelegate {
public:
    struct Loss {
        fs::path path;
        std::uint64_t frames;
        std::size_t sharedBefore;
        bool operator==(const Loss&) const = default;
    };

    void shareFile(const std::shared_ptr<TWAudioFile>& file) override {
        const std::lock_guard lock(mutex_);
        paths_.push_back(file ? file->url() : fs::path());
        onMainThread_.push_back(platform::MainQueue::isMainThread());
    }
    void takeDroppedFrames(const std::shared_ptr<TWAudioFile>& file, std::uint64_t frames) override {
        const std::lock_guard lock(mutex_);
        losses_.push_back({file ? file->url() : fs::path(), frames, paths_.size()});
    }
    std::vector<Loss> losses() const {
        const std::lock_guard lock(mutex_);
        return losses_;
    }
    std::vector<fs::path> paths() const {
        const std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<bool> onMainThread() const {
        const std::lock_guard lock(mutex_);
        return onMainThread_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<fs::path> paths_;
    std::vector<bool> onMainThread_;
    std::vector<Loss> losses_;
};

class RecorderFixture : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        folders_.emplace();
        node = SourceTWNode::make(sawSource());
        TWManager::setOutput(node);
        TWManager::start();
        buffer_ = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        TWManager::stop();
        node.reset();
        buffer_.reset();
        folders_.reset();
        ManagerTest::TearDown();
    }

    ScopedFolders& folders() { return *folders_; }
    static double rate() { return TWSettings::sampleRate(); }

    /// Renders `frames` frames in cycles of 256 through the real-time entry, which never waits
    /// for the tap thread.
    void renderRealtime(std::int64_t frames) {
        for (std::int64_t done = 0; done < frames; done += 256) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(256, frames - done));
            platform::AudioBufferList list = *buffer_->audioBufferList();
            for (std::uint32_t c = 0; c < list.numberBuffers; ++c)
                list.buffers[c].dataByteSize = static_cast<std::uint32_t>(count * sizeof(float));
            ASSERT_EQ(engine()->renderManual(count, list, nullptr), platform::ManualRenderingStatus::Success);
        }
        rendered += frames;
    }

    /// Renders `frames` frames in cycles of 256.
    void render(std::int64_t frames) {
        for (std::int64_t done = 0; done < frames; done += 256) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(256, frames - done));
            ASSERT_EQ(engine()->renderOffline(count, *buffer_), platform::ManualRenderingStatus::Success);
        }
        rendered += frames;
    }

    /// Frames in the node recorder's file.
    static std::int64_t recordedFrames(const AudioRecorder& recorder) {
        return static_cast<std::int64_t>(std::llround(recorder.nodeRecorder()->recordedDuration() * rate()));
    }
    /// Renders whole tap buffers and waits until the tap thread has written them all.
    void renderIntoTake(const AudioRecorder& recorder, std::uint32_t buffers) {
        const std::int64_t before = recordedFrames(recorder);
        render(std::int64_t{buffers} * kTapFrames);
        ASSERT_TRUE(waitFor([&] { return recordedFrames(recorder) >= before + std::int64_t{buffers} * kTapFrames; }))
            << "recorded " << recordedFrames(recorder) << " frames";
    }

    static void postNote() {
        LocalNotificationCenter::shared().center->post(AppNotification::recordingNoteStarted, nullptr,
                                                       {{AppUserInfoKey::key, std::uint8_t{60}}});
    }
    static void pump() {
        while (platform::MainQueue::runPending() > 0) {
        }
    }

    /// The names in Paths' temporary folder.
    static std::set<std::string> temporaryEntries() {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(platform::Paths::temporary(), error))
            names.insert(entry.path().filename().string());
        return names;
    }
    static void putFile(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

    std::shared_ptr<SourceTWNode> node;
    /// Frames rendered so far: the index of the source's next frame.
    std::int64_t rendered = 0;

private:
    static std::shared_ptr<platform::AudioNode> sawSource() {
        return platform::SourceNode::make(
            [next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                     platform::AudioBufferList& output) mutable -> platform::OSStatus {
                for (std::uint32_t i = 0; i < frames; ++i, ++next)
                    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = sawAt(next, c);
                return platform::RenderStatus::NoErr;
            },
            platform::AudioFormat::standard(TWSettings::sampleRate(), 2));
    }

    std::optional<ScopedFolders> folders_;
    std::shared_ptr<platform::PCMBuffer> buffer_;
};

} // namespace kxtest::recorder
