// The render-read publication the sequencer engine and the callback instrument share: an object
// the render thread marks stays alive through any number of replacements and is freed on the
// editing thread once released; nothing leaks, and the render side neither allocates nor locks.

#include "Tonewright/Native/Base/TWRenderPublished.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/RenderGuard.hpp"

namespace {

std::atomic<int> alive{0};

struct Tracked {
    explicit Tracked(int v) : value(v) { alive.fetch_add(1); }
    ~Tracked() { alive.fetch_sub(1); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    int value;
};

TEST(RenderPublished, AReadObjectOutlivesItsReplacementsUntilReleased) {
    alive = 0;
    {
        TWRenderPublished<Tracked> holder;
        EXPECT_EQ(holder.latest(), nullptr);
        holder.publish(std::make_unique<Tracked>(1));
        Tracked* read = nullptr;
        {
            kxtest::RenderThread render;
            read = holder.acquire();
        }
        ASSERT_NE(read, nullptr);
        holder.publish(std::make_unique<Tracked>(2));
        holder.publish(std::make_unique<Tracked>(3));
        // 1 is still read: kept; 2 was never read: freed by the later publication.
        EXPECT_EQ(alive.load(), 2);
        EXPECT_EQ(read->value, 1);
        holder.reclaim();
        EXPECT_EQ(alive.load(), 2);
        {
            kxtest::RenderThread render;
            holder.release();
        }
        holder.reclaim();
        EXPECT_EQ(alive.load(), 1);
        {
            kxtest::RenderThread render;
            EXPECT_EQ(holder.acquire()->value, 3);
            holder.release();
        }
        holder.publish(nullptr);
        EXPECT_EQ(holder.latest(), nullptr);
        EXPECT_EQ(alive.load(), 0);
        holder.publish(std::make_unique<Tracked>(4));
    }
    EXPECT_EQ(alive.load(), 0) << "the last publication is freed with the holder";
}

// A render thread reads while another thread keeps publishing: every object it reads is alive
// (the sanitizers see a freed one) and holds a value published before.
TEST(RenderPublished, PublishingWhileTheRenderThreadReadsFreesNothingInUse) {
    alive = 0;
    constexpr int kPublications = 2000;
    {
        TWRenderPublished<Tracked> holder;
        std::mutex editing;
        holder.publish(std::make_unique<Tracked>(0));
        std::atomic<bool> done{false};
        std::atomic<int> wrongValues{0};
        std::thread render([&] {
            kxtest::RenderThread marked;
            int last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const Tracked* object = holder.acquire();
                const int value = object->value;
                if (value < last || value > kPublications) wrongValues.fetch_add(1);
                last = value;
                holder.release();
            }
        });
        for (int i = 1; i <= kPublications; ++i) {
            std::lock_guard lock(editing);
            holder.publish(std::make_unique<Tracked>(i));
        }
        done.store(true, std::memory_order_release);
        render.join();
        holder.reclaim();
        EXPECT_EQ(wrongValues.load(), 0);
        EXPECT_EQ(alive.load(), 1);
        EXPECT_EQ(holder.latest()->value, kPublications);
    }
    EXPECT_EQ(alive.load(), 0);
}

} // namespace
