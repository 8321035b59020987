// The stylist first asked for from two threads at once: both get the same one object.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "Tonewright/UI/TWStylist.hpp"

TEST(StylistConcurrency, TwoThreadsFirstAskingGetTheSameStylist) {
    std::latch start(2);
    TWStylist* seen[2] = {nullptr, nullptr};
    auto ask = [&](int i) {
        start.arrive_and_wait();
        seen[i] = &TWStylist::sharedInstance();
    };
    std::thread first(ask, 0);
    std::thread second(ask, 1);
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->theme, TWTheme::midnight);
}
