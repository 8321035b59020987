// The main queue pumped by Qt's event loop: work posted from many threads at once wakes the loop
// and runs on the application's thread, in each thread's order, without a posting thread touching
// Qt's objects.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/MainLoop.hpp"

TEST(MainLoopConcurrency, PostsFromFourThreadsAllRunOnTheLoopsThreadInOrder) {
    platform::MainLoop::install();
    platform::MainQueue::runPending();
    constexpr int kThreads = 4;
    constexpr int kPosts = 5000;
    std::array<int, kThreads> next{};  // touched on the loop's thread only
    int ran = 0;
    bool inOrder = true;
    bool onLoopThread = true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(30000);

    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPosts; ++i) {
                platform::DispatchQueue::main()->async([&, t, i] {
                    inOrder = inOrder && next[t] == i;
                    next[t] = i + 1;
                    onLoopThread = onLoopThread && platform::MainQueue::isMainThread();
                    if (++ran == kThreads * kPosts) loop.quit();
                });
            }
        });
    }
    go.store(true);
    loop.exec();  // only the wakes run the tasks: nothing here pumps the queue itself
    for (auto& poster : posters) poster.join();
    const int ranByTheLoop = ran;
    // Whatever a failed run left queued refers to this scope: run it before leaving.
    platform::MainQueue::runUntil([&] { return ran == kThreads * kPosts; }, 10.0);

    EXPECT_EQ(ranByTheLoop, kThreads * kPosts);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onLoopThread);
}
