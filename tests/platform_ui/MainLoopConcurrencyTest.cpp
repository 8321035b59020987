#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace {

// The Qt event loop pumps the main queue when work arrives from another thread: no test pumps it.
TEST(MainLoopConcurrency, TaskPostedFromAThreadRunsFromTheQtLoop) {
    QEventLoop loop;
    std::atomic<bool> ranOnMain{false};
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    guard.start(20000);
    std::thread poster([&] {
        platform::DispatchQueue::main()->async([&] {
            ranOnMain = platform::MainQueue::isMainThread();
            loop.quit();
        });
    });
    loop.exec();
    poster.join();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(ranOnMain.load());
}

} // namespace
