// TWManager: start, stop and the restarts after route and configuration changes.

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

using tw::manager::state;

// The order matters: session, observers, engine, sample rate, notification, and the flag last. A
// step that throws leaves shouldBeRunning as it was, so a first start that fails does not make the
// change handlers restart the engine later.
void TWManager::start() {
    // A missing output is only logged; the engine is started all the same.
    if (!output()) TWLog("No output node has been set yet, no processing will happen.");

    const auto current = engine();
    TWTry([&] { current->prepare(); });

    // The category is set before the session is activated. With management disabled, neither is
    // touched and both are left to the app.
    if (!TWSettings::disableAVAudioSessionCategoryManagement()) {
        TWSettings::setSession(TWSettings::computedSessionCategory(), TWSettings::computedSessionOptions());
        TWTry([] { platform::AudioSession::sharedInstance().setActive(true); });
    }

    // Registered before the engine starts, so that a change posted during the start already
    // reaches the handlers.
    observeChanges();

    TWTry([&] { current->start(); });
    // Done before the notification, so that its receivers find the settings and connections
    // already at the device's rate.
    followDeviceSampleRate();
    if (TWSettings::notificationsEnabled()) platform::NotificationCenter::defaultCenter()->post(TWEngineStarted());

    setShouldBeRunning(true);
}

// Returns true only when the graph was moved. For example, with settings at 44100 Hz and a device
// at 48000 Hz, the settings become 48000 and the engine is told to move its connections from 44100
// to 48000.
bool TWManager::followDeviceSampleRate() {
    const auto current = engine();
    if (current->isInManualRenderingMode()) return false;
    const auto device = current->device();
    if (!device) return false;
    const double deviceRate = device->sampleRate();
    const double graphRate = TWSettings::sampleRate();
    // A rate that is NaN, infinite, zero or negative is ignored. Once the rates are equal there is
    // nothing to move, so repeated calls do no further work.
    if (!std::isfinite(deviceRate) || deviceRate <= 0 || deviceRate == graphRate) return false;
    TWLog("The device renders at " + std::to_string(deviceRate) + " Hz; the graph moves from " +
          std::to_string(graphRate) + " Hz to it");
    // The old rate was read into graphRate beforehand, because the move below needs both rates and
    // the settings now hold only the new one.
    TWSettings::setSampleRate(deviceRate);
    current->moveConnectionsToSampleRate(graphRate, deviceRate);
    return true;
}

void TWManager::stop() {
    const auto current = engine();
    TWTry([&] { current->stop(); });
    // Cleared before the observers go: a handler already waiting on the main queue still runs
    // after their removal, and it finds the flag false and leaves. If the engine's stop throws,
    // the flag and the observers stay.
    setShouldBeRunning(false);
    removeObservations();

    // With this setting the session stays active although the engine has stopped.
    if (TWSettings::disableAudioSessionDeactivationOnStop()) return;
    try {
        TWTry([] { platform::AudioSession::sharedInstance().setActive(false); });
    } catch (const platform::Error& error) {
        TWLog("couldn't stop session " + error.description());
        // The caller learns of the failure, but by now the engine is stopped, the flag cleared and
        // the observers removed; only the deactivation did not succeed.
        throw;
    }
}

// The new observations replace the stored ones under the state lock, and the replaced ones are
// removed after it: concurrent starts leave exactly one observation of each.
void TWManager::observeChanges() {
    auto center = platform::NotificationCenter::defaultCenter();
    auto route = center->addObserver(platform::kSessionRouteChangeNotification, nullptr,
                                     [](const platform::Notification& n) { restartEngineAfterRouteChange(n); });
    // Registered for any sender; the handler itself compares the sender with the manager's current
    // engine, so replacing the engine needs no new registration.
    auto configuration =
        center->addObserver(platform::kEngineConfigurationChangeNotification, nullptr,
                            [](const platform::Notification& n) { restartEngineAfterConfigurationChange(n); });
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        route = std::exchange(s.routeChangeObservation, std::move(route));
        configuration = std::exchange(s.configurationChangeObservation, std::move(configuration));
    }
    // After the exchanges the locals hold the previous tokens, no longer the ones just made.
    center->removeObserver(route);
    center->removeObserver(configuration);
}

void TWManager::removeObservations() {
    platform::ObserverToken route;
    platform::ObserverToken configuration;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Taking the tokens out under the lock means that of two concurrent calls only one gets
        // each stored token.
        route = std::exchange(s.routeChangeObservation, nullptr);
        configuration = std::exchange(s.configurationChangeObservation, nullptr);
    }
    auto center = platform::NotificationCenter::defaultCenter();
    center->removeObserver(route);
    center->removeObserver(configuration);
}

namespace {

// Runs the body at once on the main thread, else later on the main queue with a copy of the
// notification.
template <typename Body>
void onMainThread(const platform::Notification& notification, Body body) {
    if (platform::MainQueue::isMainThread()) {
        body(notification);
    } else {
        // The block may run after this call has returned, so it cannot keep the reference. For the
        // same reason the bodies read the engine, the settings and the flag themselves when they
        // run.
        platform::DispatchQueue::main()->async([copy = notification, body] { body(copy); });
    }
}

bool appMayRestart() {
    return platform::AppState::applicationState() == platform::ApplicationState::Active ||
           TWSettings::appSupportsBackgroundAudio();
}

// The engine's plain start; a refusal (error or exception) comes back as false.
bool restartEngine(platform::AudioEngine& engine) {
    // Starts the engine alone: unlike TWManager::start(), it leaves the session, the observers and
    // the flag as they are. Exceptions of other types pass through to the caller.
    try {
        engine.start();
        return true;
    } catch (const platform::Error&) {
    } catch (const platform::Exception&) {
    }
    return false;
}

} // namespace

void TWManager::restartEngineAfterRouteChange(const platform::Notification& notification) {
    onMainThread(notification, [](const platform::Notification& n) {
        if (!TWSettings::enableRouteChangeHandling() || !shouldBeRunning()) return;
        const auto current = engine();
        // An engine that survived the route change is left alone, and no restart is announced.
        if (current->isRunning()) return;
        if (!appMayRestart()) {
            TWLog("engine not restarted after route change since app was not active and does not support "
                  "background audio");
            return;
        }
        if (!restartEngine(*current)) {
            TWLog("error restarting engine after route change");
            return;
        }
        if (TWSettings::notificationsEnabled()) {
            // The route change's own userInfo is passed on, so receivers can still read what
            // changed.
            platform::NotificationCenter::defaultCenter()->post(TWEngineRestartedAfterRouteChange(), nullptr,
                                                                n.userInfo);
        }
    });
}

void TWManager::restartEngineAfterConfigurationChange(const platform::Notification& notification) {
    onMainThread(notification, [](const platform::Notification& n) {
        const auto current = engine();
        // The observer hears every engine, so notifications from other engines, or from one since
        // replaced, are dropped here.
        if (n.sender == nullptr || n.sender != current.get()) return;
        if (!TWSettings::enableCategoryChangeHandling()) return;
        if (current->isRunning()) {
            // A running engine needs no restart, but the device may have taken another rate. It is
            // followed only while the manager is meant to be running.
            if (shouldBeRunning()) followDeviceSampleRate();
            return;
        }
        if (!shouldBeRunning()) return;
        if (!appMayRestart()) {
            TWLog("engine not restarted after configuration change since app was not active and does not "
                  "support background audio");
            return;
        }
        if (!restartEngine(*current)) {
            TWLog("error restarting engine after configuration change");
            return;
        }
        // Follows the rate only after a successful restart, and before receivers are told of it.
        followDeviceSampleRate();
        if (TWSettings::notificationsEnabled()) {
            platform::NotificationCenter::defaultCenter()->post(TWEngineRestartedAfterConfigurationChange(),
                                                                nullptr, n.userInfo);
        }
    });
}

void tw::manager::resetState() {
    // Declared first and therefore destroyed last, so the nodes below are let go while this
    // function still holds the engine.
    std::shared_ptr<platform::AudioEngine> engine;
    // Released after the lock: a node's destructor may call back into the manager.
    std::shared_ptr<TWNode> output;
    std::shared_ptr<TWMixer> finalMixer;
    std::vector<std::shared_ptr<TWNode>> internalConnections;
    std::shared_ptr<TWTester> tester;
    platform::ObserverToken route;
    platform::ObserverToken configuration;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        engine = std::exchange(s.engine, nullptr);
        s.shouldBeRunning = false;
        output = std::exchange(s.output, nullptr);
        finalMixer = std::exchange(s.finalMixer, nullptr);
        // Swapping with the empty local clears the stored list without destroying a node under the
        // lock.
        internalConnections.swap(s.internalConnections);
        tester = std::exchange(s.tester, nullptr);
        route = std::exchange(s.routeChangeObservation, nullptr);
        configuration = std::exchange(s.configurationChangeObservation, nullptr);
    }
    auto center = platform::NotificationCenter::defaultCenter();
    center->removeObserver(route);
    center->removeObserver(configuration);
    // Stopped once the observers are removed and the flag is false, so a change caused by stopping
    // cannot lead to a restart.
    if (engine) engine->stop();
}
