#pragma once
// One Conductor on private folders, virtual time and an offline engine, with the app's notifications recorded.
// Hold a ConductorEnvironment per test (ConductorTest) or one per suite (a static made in SetUpTestSuite).

#include <gtest/gtest.h>

#include <any>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace kxtest {

/// One notification of the app's private centre. `sender` is the raw object pointer (compare it only
/// by identity: it may be gone); `object` is the uid text it carried, empty when it carried none or
/// when the name's object is not a uid string (see NotificationRecorder::senderIsUidText).
struct RecordedNotification {
    std::string name;
    std::string object;
    platform::UserInfo userInfo;
    const void* sender = nullptr;

    /// The user-info value of `key` as T; throws std::bad_any_cast when absent or of another type.
    template <typename T>
    T value(const std::string& key) const {
        const auto it = userInfo.find(key);
        if (it == userInfo.end()) throw std::bad_any_cast();
        return std::any_cast<T>(it->second);
    }
};

/// Records every notification posted on LocalNotificationCenter::shared().center while it lives (any thread).
class NotificationRecorder {
public:
    NotificationRecorder()
        : token_(LocalNotificationCenter::shared().center->addObserver(
              "", nullptr, [this](const platform::Notification& notification) {
                  RecordedNotification entry{notification.name,
                                             notification.sender != nullptr && senderIsUidText(notification.name)
                                                 ? *static_cast<const std::string*>(notification.sender)
                                                 : std::string(),
                                             notification.userInfo, notification.sender};
                  const std::lock_guard lock(mutex_);
                  entries_.push_back(std::move(entry));
              })) {}
    ~NotificationRecorder() { LocalNotificationCenter::shared().center->removeObserver(token_); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<RecordedNotification> all() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<RecordedNotification> named(std::string_view name) const {
        std::vector<RecordedNotification> found;
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.name == name) found.push_back(entry);
        return found;
    }
    std::size_t count(std::string_view name) const { return named(name).size(); }

    /// False for the names whose object is not the instrument's uid text (the audio-session notices
    /// carry the Conductor itself); their sender is kept raw and never read.
    static bool senderIsUidText(std::string_view name) {
        return name != AppNotification::audioRouteChange && name != AppNotification::audioInterruptionBegan &&
               name != AppNotification::audioInterruptionEnded;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedNotification> entries_;
    platform::ObserverToken token_;
};

/// Main queue bound to the calling thread, fresh manager state with an offline engine at 48 kHz,
/// the Paths folders in a temporary folder, virtual time, a recorder, then Conductor::make().
class ConductorEnvironment {
    bool engineReady_ = prepareEngine();

public:
    ConductorEnvironment() {
        pump();
        conductor = Conductor::make();
    }
    ~ConductorEnvironment() {
        conductor.reset();
        pump();
        restoreManagerState();
    }
    ConductorEnvironment(const ConductorEnvironment&) = delete;
    ConductorEnvironment& operator=(const ConductorEnvironment&) = delete;

    /// Delivers the real-time posts and runs the main queue until it is idle.
    static void pump() {
        do {
            LocalNotificationCenter::shared().deliverRealtimePosts();
        } while (platform::MainQueue::runPending() > 0);
    }
    /// Moves virtual time (the main-queue work that falls due runs), then pumps.
    static void advance(double seconds) {
        platform::Clock::advance(seconds);
        pump();
    }

    ScopedFolders folders;
    platform::VirtualTimeScope virtualTime;
    NotificationRecorder notifications;
    std::shared_ptr<Conductor> conductor;

private:
    static bool prepareEngine() {
        // A conductor's MIDI object uses the in-process back end: the conductor's suites never open
        // a client of the JACK server that the JACK suites start, stop and share.
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::setWakeHandler({});
        restoreManagerState();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
        auto engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                          kMaximumFrames);
        TWManager::setEngine(engine);
        return true;
    }
};

/// A test with its own ConductorEnvironment.
class ConductorTest : public ::testing::Test {
protected:
    ConductorEnvironment env;
    Conductor& conductor() { return *env.conductor; }
};

} // namespace kxtest
