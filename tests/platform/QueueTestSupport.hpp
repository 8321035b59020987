#pragma once
// Helpers for tests of queues, timers and notifications: bounded waits and a fixture that owns
// the main queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace kxtest {

/// A count bumped from any thread, waited on with a bound.
class Signal {
public:
    void notify()
    {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool waitFor(int count, double seconds = 5.0)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

/// Values appended from any thread.
template <typename T>
class Recorder {
public:
    void add(T value)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values()
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::vector<T> values_;
};

/// The test thread is the main thread; the main queue starts and ends empty, with no wake handler.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::setWakeHandler({});
        platform::MainQueue::runPending();
    }
    void TearDown() override
    {
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::setWakeHandler({});
        while (platform::MainQueue::runPending() > 0) {
        }
    }
};

} // namespace kxtest
