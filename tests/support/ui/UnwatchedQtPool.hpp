#pragma once
// Qt paints large pictures, converts and scales images in its global thread pool. Qt is not
// instrumented: the pool hands its tasks over, reports them done and stops its threads through
// futexes that ThreadSanitizer cannot see, so every allocation a pool thread frees and every
// buffer it fills reads to ThreadSanitizer as racing with the painting thread. Qt 6 cannot be told
// to do that work inline: with a maximum of no threads the pool still starts one.
//
// unwatchQtPool(): from then on, ThreadSanitizer ignores the memory accesses of the pool's threads
// (their synchronisation stays visible) until each thread ends. The threads are kept from expiring,
// so that no new, watched thread takes their work. Only Qt's code runs there: the project's code
// never puts work on Qt's pool. Call it before anything has used the pool (a suite's fixture; the
// suites that run it have a process of their own). Other builds are unchanged.

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace kxtest {

#if defined(__SANITIZE_THREAD__)
namespace unwatched_qt_pool {

// Ignores the thread's accesses from its making until the thread ends (its thread-local
// destructors run before ThreadSanitizer takes the thread's end).
struct Mark {
    Mark() { __tsan_ignore_thread_begin(); }
    ~Mark() { __tsan_ignore_thread_end(); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
};

struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int round = 0;
};

inline Meeting& meeting() {
    static Meeting m;
    return m;
}

// Marks the pool thread running it, then holds it until this round's tasks have all arrived,
// each on a thread of its own.
inline void markAndMeet() {
    static thread_local const Mark mark;
    Meeting& m = meeting();
    std::unique_lock lock(m.mutex);
    const int round = m.round;
    ++m.arrived;
    m.changed.notify_all();
    m.changed.wait(lock, [&] { return m.round != round; });
}

} // namespace unwatched_qt_pool
#endif

inline void unwatchQtPool() {
#if defined(__SANITIZE_THREAD__)
    using namespace unwatched_qt_pool;
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    // One task on each thread the pool may have (every task waits for all, so none runs two). A
    // new thread gets its task before it starts, which ThreadSanitizer sees; a thread marked
    // earlier takes it from the pool's queue unwatched. The task's first access follows the mark.
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i) pool.start(&markAndMeet);
    Meeting& m = meeting();
    std::unique_lock lock(m.mutex);
    m.changed.wait(lock, [&] { return m.arrived == threads; });
    m.arrived = 0;
    ++m.round;
    m.changed.notify_all();
#endif
}

} // namespace kxtest
