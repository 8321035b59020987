#pragma once
// The device's interface idiom and screen size: the desktop app is the pad idiom at its main
// window's size; tests inject a phone or pad of a given width to reach every layout rule.

#include <optional>

class QWidget;

namespace platform {

enum class InterfaceIdiom { Phone, Pad };

class DeviceInfo {
public:
    DeviceInfo() = delete;

    static InterfaceIdiom idiom();
    /// The main window's width (the primary screen's when there is no window), or the
    /// injected width.
    static double screenWidth();
    static double screenHeight();

    /// The window whose size the screen size follows.
    static void setMainWindow(QWidget* window);
    static void inject(InterfaceIdiom idiom, double width, double height);
    static void clearInjection();
};

} // namespace platform
