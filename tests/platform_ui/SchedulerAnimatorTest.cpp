/*
 * Checks scheduled tasks and animations without real waiting. Most tests open a VirtualTimeScope
 * first, tie work to a target or owner, then call Clock::advance, which moves time and runs what
 * has fallen due. The closures write to locals by reference and the expectations read those
 * afterwards. Immediate mode needs no clock, because the animation is over before animate returns.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/Scheduler.hpp"

using platform::Animator;
using platform::Clock;
using platform::MainQueue;
using platform::Scheduler;
using platform::VirtualTimeScope;

namespace {

TEST(Scheduler, TaskOfAGoneTargetNeverRuns) {
    VirtualTimeScope time;
    int ran = 0;
    auto object = std::make_unique<QObject>();
    auto owner = std::make_shared<int>(0);
    // Each closure adds its own power of ten, so a wrong total names what ran: 101 would mean both
    // post calls.
    Scheduler::post(object.get(), [&] { ran += 1; });
    Scheduler::after(0.1, object.get(), [&] { ran += 10; });
    Scheduler::post(std::weak_ptr<const void>(owner), [&] { ran += 100; });
    Scheduler::after(0.1, std::weak_ptr<const void>(owner), [&] { ran += 1000; });
    object.reset();
    owner.reset();
    MainQueue::runPending();
    Clock::advance(1.0);
    EXPECT_EQ(ran, 0);
}

TEST(Scheduler, DelayFiresAtItsVirtualDeadlineNotBefore) {
    VirtualTimeScope time;
    QObject target;
    double firedAt = -1;
    Scheduler::after(0.5, &target, [&] { firedAt = Clock::now(); });
    // Stops 0.001 short of the deadline; the next advance makes 0.499 + 0.001 = 0.5.
    Clock::advance(0.499);
    EXPECT_EQ(firedAt, -1);
    Clock::advance(0.001);
    EXPECT_DOUBLE_EQ(firedAt, 0.5);
}

TEST(Scheduler, NegativeOrNaNDelayRunsAtTheNextPump) {
    VirtualTimeScope time;
    QObject target;
    int ran = 0;
    Scheduler::after(-3, &target, [&] { ++ran; });
    Scheduler::after(std::nan(""), &target, [&] { ++ran; });
    // No time passes here, so both tasks run only if their delays count as already due.
    Clock::advance(0);
    EXPECT_EQ(ran, 2);
}

struct AnimationRecord {
    double lastProgress = -1;
    int completions = 0;
    bool finished = false;
};

TEST(Animator, ImmediateModeEndsDuringTheCall) {
    Animator::setImmediate(true);
    QObject owner;
    AnimationRecord record;
    Animator::animate(&owner, {.duration = 0.7}, [&](double p) { record.lastProgress = p; },
                      [&](bool finished) {
                          ++record.completions;
                          record.finished = finished;
                      });
    // The mode is static and outlives the test, so it is switched back before the results are
    // checked.
    Animator::setImmediate(false);
    EXPECT_EQ(record.lastProgress, 1.0);
    EXPECT_EQ(record.completions, 1);
    EXPECT_TRUE(record.finished);
}

TEST(Animator, VirtualClockEndsAtTheDeadline) {
    VirtualTimeScope time;
    QObject owner;
    AnimationRecord record;
    Animator::animate(&owner, {.duration = 0.7, .delay = 0.1}, [&](double p) { record.lastProgress = p; },
                      [&](bool) { ++record.completions; });
    // The deadline is delay plus duration, 0.1 + 0.7 = 0.8, so 0.79 is still short of it.
    Clock::advance(0.79);
    EXPECT_EQ(record.completions, 0);
    Clock::advance(0.01);
    EXPECT_EQ(record.completions, 1);
    EXPECT_EQ(record.lastProgress, 1.0);
}

TEST(Animator, NothingRunsForAGoneOwner) {
    VirtualTimeScope time;
    AnimationRecord record;
    {
        QObject owner;
        Animator::animate(&owner, {.duration = 0.3}, [&](double p) { record.lastProgress = p; }, [&](bool) { ++record.completions; });
    }
    Clock::advance(1);
    EXPECT_EQ(record.completions, 0);
}

} // namespace
