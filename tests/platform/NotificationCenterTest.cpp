/*
 * Checks who receives a notification, on which thread and in what order, and what adding or
 * removing observers does at awkward moments. Observers without a queue are called inside `post`,
 * so their results can be read as soon as it returns. Those with a queue are read only after that
 * queue has run: a serial queue is drained with an empty `sync`, the main queue with `runPending`.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "QueueTestSupport.hpp"

using platform::DispatchQueue;
using platform::MainQueue;
using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;

namespace {

class NotificationCenterTest : public kxtest::MainThreadTest {
protected:
    // Each test gets a new centre, so observers left registered by one test do not hear another's
    // posts. The centre outlives the test body's locals, which many blocks capture by reference,
    // so nothing may post to it once the body has ended.
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
};

TEST_F(NotificationCenterTest, ObserversFilterByNameAndSender)
{
    // Both hold the same value because only their addresses serve as senders.
    const int first = 0;
    const int second = 0;
    struct Filter {
        std::string name;
        const void* sender;
    };
    const std::vector<Filter> filters{
        {"A", nullptr}, {"A", &first}, {"", nullptr}, {"", &second}, {"B", &first},
    };
    const std::vector<Filter> posts{
        {"A", &first}, {"A", &second}, {"B", nullptr}, {"C", &second}, {"A", nullptr},
    };
    // Row i lists the posts that filter i receives. Filter 0 has a null sender and takes "A" from
    // anyone: posts 0, 1 and 4. Filter 1 wants `&first`, so post 4, which has no sender, passes it
    // by. Filter 4 gets nothing, as the only "B" is posted without a sender.
    const std::vector<std::vector<int>> expected{
        {0, 1, 4}, {0}, {0, 1, 2, 3, 4}, {1, 3}, {},
    };

    std::vector<std::vector<int>> received(filters.size());
    int current = -1;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        center->addObserver(filters[i].name, filters[i].sender,
                            [&received, &current, i](const Notification&) { received[i].push_back(current); });
    }
    for (std::size_t p = 0; p < posts.size(); ++p) {
        // Set before the post, because the blocks run inside it and record this index as the one
        // they received.
        current = static_cast<int>(p);
        center->post(posts[p].name, posts[p].sender);
    }
    EXPECT_EQ(received, expected);
}

TEST_F(NotificationCenterTest, DeliversSynchronouslyInRegistrationOrderWithTheUserInfo)
{
    const int sender = 0;
    std::vector<std::string> calls;
    for (const std::string tag : {"first", "second", "third"}) {
        // `tag` is captured by copy, since the loop variable is gone by the time of the post.
        center->addObserver("Changed", nullptr, [&calls, tag, &sender](const Notification& note) {
            EXPECT_EQ(note.name, "Changed");
            EXPECT_EQ(note.sender, &sender);
            EXPECT_EQ(std::any_cast<int>(note.userInfo.at("value")), 42);
            calls.push_back(tag);
        });
    }
    center->post("Changed", &sender, {{"value", 42}});
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(NotificationCenterTest, QueuedObserversReceiveOnTheirQueue)
{
    auto serial = DispatchQueue::makeSerial("kx.test.notes");
    std::vector<std::string> onSerial; // touched on the serial queue, read after a barrier
    bool serialWasCurrent = false;
    center->addObserver("Ping", nullptr, [&](const Notification& note) {
        serialWasCurrent = serial->isCurrent();
        onSerial.push_back(std::any_cast<std::string>(note.userInfo.at("text")));
    }, serial);
    int onMain = 0;
    center->addObserver("Ping", nullptr, [&](const Notification&) {
        EXPECT_TRUE(MainQueue::isMainThread());
        ++onMain;
    }, DispatchQueue::main());

    // The main thread waits in `join` and cannot run its queue meanwhile, so this ends only if
    // `post` does not wait for the main queue's observer. The text is wrapped in `std::string`
    // because `any_cast<std::string>` would throw on a string literal's pointer.
    std::thread([&] { center->post("Ping", nullptr, {{"text", std::string("hello")}}); }).join();
    serial->sync([] {});
    EXPECT_EQ(onSerial, (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(serialWasCurrent);
    EXPECT_EQ(onMain, 0); // waits for the main queue to be pumped
    EXPECT_EQ(MainQueue::runPending(), 1u);
    EXPECT_EQ(onMain, 1);
}

TEST_F(NotificationCenterTest, RemovalAndAdditionDuringDelivery)
{
    std::vector<std::string> calls;
    // The tokens are declared ahead of the blocks, which capture them by reference and so see the
    // values assigned after registration.
    ObserverToken a;
    ObserverToken b;
    ObserverToken d;
    a = center->addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("a");
        center->removeObserver(b); // later in this delivery
        center->removeObserver(a); // itself
    });
    b = center->addObserver("N", nullptr, [&](const Notification&) { calls.push_back("b"); });
    center->addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("c");
        // Without this check each post would register one more "d". The new observer misses the
        // delivery that added it and is first called by the second post.
        if (!d) {
            d = center->addObserver("N", nullptr, [&](const Notification&) { calls.push_back("d"); });
        }
    });

    center->post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    calls.clear();
    center->post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"c", "d"}));
}

TEST_F(NotificationCenterTest, BlocksMayPostFromInsideADelivery)
{
    std::vector<std::string> calls;
    center->addObserver("Ping", nullptr, [&](const Notification&) {
        calls.push_back("ping");
        // The nested post delivers before it returns. A centre that held a non-recursive lock
        // while calling its blocks would hang here.
        center->post("Pong");
    });
    center->addObserver("Pong", nullptr, [&](const Notification&) { calls.push_back("pong"); });
    center->post("Ping");
    EXPECT_EQ(calls, (std::vector<std::string>{"ping", "pong"}));
}

TEST_F(NotificationCenterTest, RemovalCancelsQueuedDeliveriesAndReleasesTheBlock)
{
    auto held = std::make_shared<int>(0);
    auto token = center->addObserver("N", nullptr, [held](const Notification&) { ++*held; }, DispatchQueue::main());
    center->post("N");
    center->removeObserver(token);
    EXPECT_EQ(held.use_count(), 1); // released although the token and a queued delivery remain
    // The queued delivery still runs and is counted as one block, but it no longer calls the
    // observer, so `held` stays at 0.
    EXPECT_EQ(MainQueue::runPending(), 1u);
    EXPECT_EQ(*held, 0);

    // Removing again, a null token or a token of another centre does nothing.
    auto other = std::make_shared<NotificationCenter>();
    int otherCalls = 0;
    auto otherToken = other->addObserver("N", nullptr, [&](const Notification&) { ++otherCalls; });
    center->removeObserver(token);
    center->removeObserver(nullptr);
    // The other centre's observer must survive this, which the post to `other` proves.
    center->removeObserver(otherToken);
    other->post("N");
    EXPECT_EQ(otherCalls, 1);
}

TEST_F(NotificationCenterTest, DroppingTheTokenKeepsTheObserver)
{
    int calls = 0;
    center->addObserver("N", nullptr, [&](const Notification&) { ++calls; });
    center->post("N");
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, CentresAreIndependentAndTheDefaultOneIsShared)
{
    EXPECT_EQ(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter());
    // The default centre is shared by the whole process, so the test uses a name of its own to
    // keep other posts out of its counts.
    const std::string name = "kx.test.CentresAreIndependent";
    int defaultCalls = 0;
    int privateCalls = 0;
    auto defaultToken =
        NotificationCenter::defaultCenter()->addObserver(name, nullptr, [&](const Notification&) { ++defaultCalls; });
    auto privateToken = center->addObserver(name, nullptr, [&](const Notification&) { ++privateCalls; });

    center->post(name);
    EXPECT_EQ(privateCalls, 1);
    EXPECT_EQ(defaultCalls, 0);
    NotificationCenter::defaultCenter()->post(name);
    EXPECT_EQ(privateCalls, 1);
    EXPECT_EQ(defaultCalls, 1);
    // The default centre outlives this test, and the block refers to the local `defaultCalls`, so
    // it must not stay registered.
    NotificationCenter::defaultCenter()->removeObserver(defaultToken);
}

} // namespace
