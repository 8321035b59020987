/*
 * Passes the platform's life-cycle calls and links on to the root screen. `window` is the shared
 * state: launching fills it, and the later calls look the root up again through rootController, so
 * a destroyed window or one of another type counts as no root. The analytics part checks a
 * secret's form, writes a log line and sets a process-wide flag.
 */
#include "Kestrix/UI/ViewControllers/Parent/AppDelegate.hpp"

#include <atomic>
#include <cctype>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Log.hpp"

#ifndef KESTRIX_ANALYTICS_SECRET
#define KESTRIX_ANALYTICS_SECRET "00000000-0000-0000-0000-000000000000"
#endif

namespace app_delegate {

// Set by an accepted start; a later refused start leaves it true.
std::atomic<bool> analyticsStarted{false};

const platform::Log& analyticsLog() {
    static const platform::Log log("Kestrix", "Analytics");
    return log;
}

/// The root screen for the links, held only as long as it lives: a link's action that runs after
/// the window is gone does nothing.
class GuardedURLRoot : public AppURLRoot {
public:
    explicit GuardedURLRoot(ParentController* root) : root_(root) {}
    void showAboutPanelOnTop() override {
        if (root_) root_->showAboutPanelOnTop();
    }
    void showAboutMePage() override {
        if (root_) root_->showAboutMePage();
    }

private:
    QPointer<ParentController> root_;
};

} // namespace app_delegate

std::string_view AnalyticsLog::applicationSecret() { return KESTRIX_ANALYTICS_SECRET; }

bool AnalyticsLog::isWellFormedSecret(std::string_view secret) {
    if (secret.size() != 36) return false;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23, the last 12 digits
        // filling 24 to 35.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (dash ? secret[i] != '-' : !std::isxdigit(static_cast<unsigned char>(secret[i]))) return false;
    }
    return true;
}

bool AnalyticsLog::start(std::string_view secret, const std::vector<std::string>& services) {
    using app_delegate::analyticsLog;
    if (!isWellFormedSecret(secret)) {
        analyticsLog().write(platform::LogType::Error, "analytics not started: the application secret is malformed");
        return false;
    }
    std::string line = "analytics started (local log only, nothing is sent):";
    for (const std::string& service : services) line += " " + service;
    analyticsLog().write(platform::LogType::Default, line);
    app_delegate::analyticsStarted.store(true);
    return true;
}

bool AnalyticsLog::isStarted() { return app_delegate::analyticsStarted.load(); }

ParentController* AppDelegate::rootController() const { return dynamic_cast<ParentController*>(window.data()); }

bool AppDelegate::didFinishLaunching() {
    // A window set beforehand is kept even when it is no root screen; rootController then gives
    // null.
    if (!window) window = new ParentController();
    AnalyticsLog::start(AnalyticsLog::applicationSecret(), {"analytics", "crashes"});
    return true;
}

void AppDelegate::applicationDidBecomeActive() {
    ParentController* root = rootController();
    if (root == nullptr) return;
    const std::shared_ptr<Conductor>& conductor = root->conductor();
    if (!conductor) return;
    if (!conductor->backgroundAudioEnabled) conductor->startSequencerAU();
}

void AppDelegate::applicationWillTerminate() {
    if (ParentController* root = rootController()) {
        root->prepareForQuit();
    } else {
        clearTmpDirectory();
    }
}

bool AppDelegate::openURL(std::string_view url) {
    // The handler lives only for this call, while the root it is given may be kept longer. The
    // guard therefore holds a QPointer and does not own the root, so a late action cannot keep the
    // window alive or reach a deleted one.
    AppURLHandler handler(
        [this]() -> std::shared_ptr<AppURLRoot> {
            ParentController* root = rootController();
            if (root == nullptr) return nullptr;
            return std::make_shared<app_delegate::GuardedURLRoot>(root);
        },
        AppURLHandler::makerWebAddressSetting());
    return handler.openURL(url);
}
