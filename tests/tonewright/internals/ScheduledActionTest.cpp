// The scheduled action on virtual time: one firing after its interval on the creating queue,
// independent intervals, and actions that are cancelled or dropped never firing.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWScheduledAction.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace scheduled_action_test {

using platform::Clock;
using platform::DispatchQueue;

// Binds the main queue to the test's thread and puts time under Clock::advance, so intervals pass
// without waiting in real time.
class ScheduledAction : public testing::Test {
protected:
    // Work left on the main queue by an earlier test is run off before the test makes its own
    // actions. Logging is switched on because one test looks for a message.
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::runPending();
        TWSettings::setEnableLogging(true);
    }
    void TearDown() override { platform::MainQueue::runPending(); }

    // As a member it exists before SetUp and until after TearDown, so draining the queue also
    // happens in virtual time.
    platform::VirtualTimeScope virtualTime;
};

TEST_F(ScheduledAction, RunsOnceAfterItsIntervalOnTheCreatingQueue) {
    std::vector<double> times;
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    const auto action = TWScheduledAction::make(0.5, [&] {
        times.push_back(Clock::now());
        queues.push_back(DispatchQueue::current());
    });
    EXPECT_TRUE(action->isScheduled());
    EXPECT_EQ(action->interval(), 0.5);
    // 0.4999 stops just short of the interval and the next 0.0001 reaches it. The further 5
    // seconds would reveal a second firing.
    Clock::advance(0.4999);
    EXPECT_TRUE(times.empty());
    Clock::advance(0.0001);
    Clock::advance(5);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_DOUBLE_EQ(times[0], 0.5);
    EXPECT_EQ(queues[0], DispatchQueue::main());
    EXPECT_FALSE(action->isScheduled());

    // Made on a serial queue, it fires there.
    const auto serial = DispatchQueue::makeSerial("kx.test.scheduledAction");
    std::shared_ptr<DispatchQueue> firedOn;
    std::shared_ptr<TWScheduledAction> onSerial;
    // The queue is picked up inside make(), so that call has to run on the serial queue. Holding
    // the result in onSerial, outside the block, keeps the action from being dropped before it is
    // due.
    serial->sync([&] { onSerial = TWScheduledAction::make(0.25, [&] { firedOn = DispatchQueue::current(); }); });
    Clock::advance(0.25);
    EXPECT_EQ(firedOn, serial);
}

TEST_F(ScheduledAction, ActionsMadeInARowEachFireAfterTheirOwnInterval) {
    std::vector<std::pair<int, double>> fired;
    const auto first = TWScheduledAction::make(0.75, [&] { fired.emplace_back(1, Clock::now()); });
    const auto second = TWScheduledAction::make(0.25, [&] { fired.emplace_back(2, Clock::now()); });
    // One advance passes both due times, yet each block reads its own due time from the clock, and
    // the shorter interval fires first although it was made second.
    Clock::advance(1);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, 2);
    EXPECT_DOUBLE_EQ(fired[0].second, 0.25);
    EXPECT_EQ(fired[1].first, 1);
    EXPECT_DOUBLE_EQ(fired[1].second, 0.75);
}

TEST_F(ScheduledAction, CancelledDroppedOrReplacedActionsNeverFire) {
    int fired = 0;
    // Dropped at once by its creator.
    TWScheduledAction::make(0.5, [&] { ++fired; });
    // Cancelled while held.
    const auto cancelled = TWScheduledAction::make(0.5, [&] { ++fired; });
    cancelled->cancel();
    EXPECT_FALSE(cancelled->isScheduled());
    // A player's stop action replaced by a later play's: only the new one fires.
    int stops = 0;
    auto stopAction = TWScheduledAction::make(0.5, [&] { stops += 1; });
    Clock::advance(0.25);
    // Made at 0.25, this one is due at 1.25, while the one it replaces was due at 0.5. At 0.75 a
    // surviving old action would have made stops 1, and by 1.5 it would have made it 11.
    stopAction = TWScheduledAction::make(1.0, [&] { stops += 10; });
    Clock::advance(0.5);
    EXPECT_EQ(stops, 0);
    Clock::advance(0.75);
    EXPECT_EQ(stops, 10);
    EXPECT_EQ(fired, 0);
    // Cancelling from inside the block, or dropping the last holder there, is safe.
    std::shared_ptr<TWScheduledAction> self;
    // self is captured by reference because it is still null when the block is made. The block has
    // to outlive the action, since ++fired runs after reset() has let go of the last holder.
    self = TWScheduledAction::make(0.1, [&] {
        self->cancel();
        self.reset();
        ++fired;
    });
    Clock::advance(0.1);
    EXPECT_EQ(fired, 1);
}

TEST_F(ScheduledAction, IntervalsThatAreNoFiniteNumberAreRefused) {
    platform::LogCapture capture;
    int fired = 0;
    for (double interval : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // make() still returns an object that can be queried, but nothing is pending in it, which
        // the advance by 10 seconds confirms.
        const auto action = TWScheduledAction::make(interval, [&] { ++fired; });
        EXPECT_FALSE(action->isScheduled());
        Clock::advance(10);
    }
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(capture.contains("the action will not run"));
}

} // namespace scheduled_action_test
