#pragma once
// The Qt event loop as the pump of the main queue (platform::MainQueue).

namespace platform {

class MainLoop {
public:
    MainLoop() = delete;
    /// Binds the main queue to the calling thread (the one that made the QApplication) and lets
    /// every post, from any thread, schedule a pump on Qt's event loop.
    static void install();
};

} // namespace platform
