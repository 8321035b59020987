#pragma once
// The root screen in its desktop window, started as the app's main starts it, for the screen tests
// that click through the window: the start-up, the first starts' pages put away, clicks at a
// control's centre through the window's viewport, and the stored settings a start reads.

#include <gtest/gtest.h>

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace kxtest::rootwindow {

/// How the window opens; the defaults are the app's.
struct Opening {
    QSize size;                                    ///< the window resized to it before the root loads, if valid
    std::function<void(ParentController&)> loaded; ///< runs once the root's view has loaded, before it appears
    bool activate = false;                         ///< the window made active (and waited for) once shown
};

/// "settings.json" as a start reads it.
inline std::filesystem::path settingsFile() {
    return platform::Paths::appGroupContainer() / ParentAppSettings::kSettingsFileName;
}
inline void storeSettings(const nlohmann::json& settings) {
    std::filesystem::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << settings.dump();
}

/// A new root on the 1024 × 768 pad, in a new `window`, started in the order of the app's main;
/// the main queue pumped once. The window owns the root.
inline ParentController* open(ConductorEnvironment& env, std::unique_ptr<ParentWindow>& window,
                              const Opening& how = {}) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    auto* root = new ParentController();
    root->setConductor(env.conductor);
    window = std::make_unique<ParentWindow>(root);
    if (how.size.isValid()) window->resize(how.size);
    root->loadViewIfNeeded();
    if (how.loaded) how.loaded(*root);
    root->beginAppearance();
    window->show();
    root->endAppearance();
    if (how.activate) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    env.pump();
    return root;
}

/// A root in `host` at the design size on the pad, started as the galleries show it: loaded,
/// appeared, its first pop-up put away, five seconds on, then "Glass Bells" loading. The host owns
/// the root.
inline ParentController* startInGallery(QWidget& host, ConductorEnvironment& env) {
    host.resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, host.width(), host.height());
    auto* root = new ParentController(&host);
    root->setGeometry(host.rect());
    root->setConductor(env.conductor);
    root->loadViewIfNeeded();
    root->beginAppearance();
    root->endAppearance();
    root->dismissPopover();
    env.advance(5.0);
    env.conductor->loadPreset(InstrumentPreset("Glass Bells"));
    return root;
}

/// The first starts' pages and tips put away (the presented page dismissed, whatever else covers
/// the whole root hidden), so clicks reach the panels.
inline void putAwayPages(ParentController& root, ConductorEnvironment& env) {
    root.dismissPopover();
    for (QWidget* child : root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->geometry() == root.rect()) child->hide();
    env.pump();
}

/// `widget`'s rectangle in the root's coordinates.
inline QRect inRoot(const ParentController& root, const QWidget& widget) {
    return QRect(widget.mapTo(&root, QPoint(0, 0)), widget.size());
}

/// The centre of `control` in the window's viewport, wherever and however large the root is drawn.
inline QPoint centreInWindow(const ParentWindow& window, const ParentController& root, const QWidget& control) {
    return window.mapFromRoot(QRectF(inRoot(root, control)).center());
}

/// A click through the window at `at` in the root's coordinates, then the main queue pumped.
inline void clickAt(ParentWindow& window, ConductorEnvironment& env, QPointF at) {
    QTest::mouseClick(window.viewport(), Qt::LeftButton, {}, window.mapFromRoot(at));
    env.pump();
}

/// A click through the window at the centre of `control`, then the main queue pumped.
inline void clickCentre(ParentWindow& window, const ParentController& root, ConductorEnvironment& env,
                        const QWidget& control) {
    clickAt(window, env, QRectF(inRoot(root, control)).center());
}

} // namespace kxtest::rootwindow

namespace kxtest {

/// A test of the root screen in its window over a conductor of its own, on the null audio device.
class RootWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }

    ParentController& openRoot(const rootwindow::Opening& how = {}) {
        root = rootwindow::open(*env, window, how);
        return *root;
    }
    void putAwayPages() { rootwindow::putAwayPages(*root, *env); }
    QRect inRoot(const QWidget* widget) const { return rootwindow::inRoot(*root, *widget); }
    QPoint centreInWindow(const QWidget* control) const { return rootwindow::centreInWindow(*window, *root, *control); }
    void clickAt(QPointF inRootAt) { rootwindow::clickAt(*window, *env, inRootAt); }
    void clickCentre(const QWidget* control) {
        ASSERT_NE(control, nullptr);
        rootwindow::clickCentre(*window, *root, *env, *control);
    }

    ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<ConductorEnvironment> env = std::make_unique<ConductorEnvironment>();
    std::unique_ptr<ParentWindow> window;
    ParentController* root = nullptr;
};

/// The same with the alerts recorded instead of shown.
class RootWindowAlertsTest : public RootWindowTest {
protected:
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
};

} // namespace kxtest
