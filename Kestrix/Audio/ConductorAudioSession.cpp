// The audio session's life cycle: playback category, sleep and wake, route changes.

#include <any>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace conductor_audio_session {

// Engine and session failures on these paths are ignored: the app goes on with whatever state the
// platform left.
template <typename Body>
void ignoringFailure(Body body) {
    // Only exceptions derived from std::exception are swallowed; anything else still leaves the
    // function. Callers wrap each platform call on its own, so one failure does not skip the next
    // step.
    try {
        body();
    } catch (const std::exception&) {
    }
}

/// An unsigned integer entry of the user info; none when it is absent or of another type.
std::optional<std::uint64_t> unsignedEntry(const platform::UserInfo& userInfo, const char* key) {
    const auto it = userInfo.find(key);
    if (it == userInfo.end()) return std::nullopt;
    const std::any& value = it->second;
    // std::any_cast needs the exact stored type, so each width is tried in turn and widened to 64
    // bits. The pointer form gives null on a mismatch instead of throwing. A signed integer
    // matches none of them and counts as absent.
    if (const auto* v = std::any_cast<std::uint64_t>(&value)) return *v;
    if (const auto* v = std::any_cast<std::uint32_t>(&value)) return *v;
    if (const auto* v = std::any_cast<std::uint16_t>(&value)) return *v;
    if (const auto* v = std::any_cast<std::uint8_t>(&value)) return *v;
    return std::nullopt;
}

std::string describeValue(const std::any& value) {
    if (!value.has_value()) return "nil";
    if (const auto* v = std::any_cast<std::string>(&value)) return *v;
    // A null pointer is checked first because building a std::string from it is undefined.
    if (const auto* v = std::any_cast<const char*>(&value)) return *v != nullptr ? std::string(*v) : "nil";
    if (const auto* v = std::any_cast<std::uint64_t>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<std::uint32_t>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<std::int64_t>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<int>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<double>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<float>(&value)) return std::to_string(*v);
    if (const auto* v = std::any_cast<bool>(&value)) return *v ? "true" : "false";
    // Other types show their type name in place of a value; its spelling depends on the compiler.
    return std::string("<") + value.type().name() + ">";
}

std::string describeUserInfo(const platform::UserInfo& userInfo) {
    // Two entries read like "[a: 1, b: nil]", and an empty user info gives "[]".
    std::string text = "[";
    bool first = true;
    for (const auto& [key, value] : userInfo) {
        if (!first) text += ", ";
        first = false;
        text += key + ": " + describeValue(value);
    }
    return text + "]";
}

std::string describeNotification(const platform::Notification& notification) {
    char sender[32];
    std::snprintf(sender, sizeof sender, "%p", notification.sender);
    // A null sender is shown as "nil" instead of the formatted pointer, whose text for null varies
    // by platform.
    return "name = " + notification.name + ", object = " + (notification.sender ? sender : "nil") +
           ", userInfo = " + describeUserInfo(notification.userInfo);
}

} // namespace conductor_audio_session

void Conductor::setPlaybackAudioSessionCategory() {
    using conductor_audio_session::ignoringFailure;
    ignoringFailure([] {
        platform::AudioSession::sharedInstance().setCategory(platform::SessionCategory::Playback,
                                                             platform::kSessionModeDefault, 0);
    });
    // Runs even when setting the category failed, since that failure has been swallowed above.
    TWSettings::setPlaybackWhileMuted(true);
}

void Conductor::addAudioSessionObservers() {
    // Dropping the old tokens first makes a repeated call harmless: without it each notice would
    // be handled twice.
    audioSessionObservations_.removeAll();
    const auto center = platform::NotificationCenter::defaultCenter();
    // The callbacks hold the conductor weakly, so being registered does not keep it alive. The
    // conductor must already be owned by a shared_ptr here; otherwise the weak pointer is empty
    // and the callbacks do nothing.
    const std::weak_ptr<Conductor> weak = weak_from_this();
    auto& tokens = audioSessionObservations_.tokens;
    tokens.push_back(center->addObserver(platform::kSessionRouteChangeNotification, nullptr,
                                         [weak](const platform::Notification& notification) {
                                             // The locked pointer keeps the conductor alive until
                                             // the handler returns; once it is gone the notice is
                                             // dropped.
                                             if (const auto conductor = weak.lock())
                                                 conductor->handleRouteChange(notification);
                                         }));
    tokens.push_back(center->addObserver(platform::kApplicationWillResignActiveNotification, nullptr,
                                         [weak](const platform::Notification&) {
                                             if (const auto conductor = weak.lock()) conductor->sleepIfNeeded();
                                         }));
    tokens.push_back(center->addObserver(platform::kApplicationDidBecomeActiveNotification, nullptr,
                                         [weak](const platform::Notification&) {
                                             if (const auto conductor = weak.lock()) conductor->wakeIfNeeded();
                                         }));
}

// The registrations end together with their owner, so no separate teardown call is needed.
Conductor::AudioSessionObservations::~AudioSessionObservations() { removeAll(); }

void Conductor::AudioSessionObservations::removeAll() {
    // Returns before asking for the notification center when there is nothing to remove, as on the
    // first registration or after an earlier removeAll.
    if (tokens.empty()) return;
    const auto center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : tokens) center->removeObserver(token);
    tokens.clear();
}

void Conductor::sleepIfNeeded() {
    using conductor_audio_session::ignoringFailure;
    // With background audio the engine keeps running and isSleeping stays false, so the later
    // wakeIfNeeded does nothing either.
    if (backgroundAudioEnabled) return;
    // The engine stops before the session is deactivated, as a session with running audio can
    // refuse deactivation.
    ignoringFailure([] { TWManager::stop(); });
    ignoringFailure([] { platform::AudioSession::sharedInstance().setActive(false); });
    // Set even if one of the steps above failed, so that becoming active again still tries to
    // start everything.
    isSleeping = true;
}

void Conductor::wakeIfNeeded() {
    using conductor_audio_session::ignoringFailure;
    // Becoming active without an earlier sleep, as at launch, must not restart a running engine.
    if (!isSleeping) return;
    ignoringFailure([] { TWManager::start(); });
    ignoringFailure([] { TWSettings::setSession(TWSettings::SessionCategory::playback, 0); });
    ignoringFailure([] { platform::AudioSession::sharedInstance().setActive(true); });
    // Cleared whatever the outcome: a failed start is not tried again until the app has slept once
    // more.
    isSleeping = false;
}

void Conductor::handleRouteChange(const platform::Notification& notification) {
    using namespace conductor_audio_session;
    // An engine configuration change is only logged: it restarts nothing and posts no
    // audioRouteChange.
    if (notification.name == platform::kEngineConfigurationChangeNotification) {
        deboogPrint("Got a AVAudioEngineConfigurationChange - add a reset() here?");
        return;
    }
    const auto reason = unsignedEntry(notification.userInfo, platform::kSessionRouteChangeReasonKey);
    if (!reason) {
        deboogPrint("Got a ROUTE CHANGE but non-standard info " + describeNotification(notification));
        return;
    }
    // Only a device that appeared or went away restarts the engine; other reasons, such as a
    // category change, go straight to the notice below.
    if (*reason == static_cast<std::uint64_t>(platform::RouteChangeReason::NewDeviceAvailable) ||
        *reason == static_cast<std::uint64_t>(platform::RouteChangeReason::OldDeviceUnavailable)) {
        ignoringFailure([] { TWManager::stop(); });
        ignoringFailure([] { TWManager::start(); });
        // Follows the engine's restart, and is still reached if stopping or starting failed.
        startSequencerAU();
    }
    // Posted for every notice with a readable reason, whether or not the engine was restarted, and
    // after any restart has been attempted.
    LocalNotificationCenter::shared().center->post(AppNotification::audioRouteChange, this);
}

// Not registered for any notice: an observer target the shell may subscribe.
void Conductor::handleInterruption(const platform::Notification& notification) {
    using namespace conductor_audio_session;
    const auto type = unsignedEntry(notification.userInfo, platform::kSessionInterruptionTypeKey);
    if (!type) {
        deboogPrint("Got an interruption but non-standard info " + describeUserInfo(notification.userInfo));
        return;
    }
    // The engine is stopped before the notice goes out, so listeners act after the stop.
    // isSleeping is left alone, so wakeIfNeeded does not undo an interruption; the Ended branch
    // does.
    if (*type == static_cast<std::uint64_t>(platform::InterruptionType::Began)) {
        ignoringFailure([] { TWManager::stop(); });
        LocalNotificationCenter::shared().center->post(AppNotification::audioInterruptionBegan, this);
        deboogPrint("interrup began");
    } else if (*type == static_cast<std::uint64_t>(platform::InterruptionType::Ended)) {
        // Start comes before the notice, mirroring the Began branch. A failed start is ignored and
        // the notice is still posted.
        ignoringFailure([] { TWManager::start(); });
        LocalNotificationCenter::shared().center->post(AppNotification::audioInterruptionEnded, this);
        deboogPrint("interrup ended");
    } else {
        // An unknown type changes nothing and is only logged.
        deboogPrint("type : " + std::to_string(*type));
    }
}
