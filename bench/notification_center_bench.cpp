// The app's real-time post beside the ordinary synchronous post, with 10 observers of the name.
//
// realtime_post: what the render thread pays, LocalNotificationCenter::postRealtime of an
//   "LFOValueChanged" entry (object, "normalized", "param"); the stored entries are delivered
//   between timed batches.
// realtime_delivery: what the main queue pays later for the same entries, deliverRealtimePosts
//   (the notification is built and the 10 observers run).
// sync_post: the ordinary post of the same notification on the posting thread, the 10 observers
//   run inside it; the path the render thread took before the real-time post.
// Each benchmark makes 256 posts per iteration from the same precomputed values; "ns_per_post"
// and "allocs_per_post" count the timed part only (operator new calls on any thread).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CountingAllocator.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace {

constexpr int kObservers = 10;
constexpr int kPostsPerIteration = 256;

// Ten observers of "LFOValueChanged" on the app's centre while it lives.
class TenObservers {
public:
    TenObservers()
    {
        for (int i = 0; i < kObservers; ++i) {
            tokens_.push_back(LocalNotificationCenter::shared().center->addObserver(
                AppNotification::lfoValueChanged, nullptr,
                [this](const platform::Notification& notification) { sum_ += notification.userInfo.size(); }));
        }
    }
    ~TenObservers()
    {
        for (const auto& token : tokens_) {
            LocalNotificationCenter::shared().center->removeObserver(token);
        }
    }
    std::size_t sum() const { return sum_; }

private:
    std::vector<platform::ObserverToken> tokens_;
    std::size_t sum_ = 0;
};

const std::string kUid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::array<float, kPostsPerIteration> values()
{
    std::array<float, kPostsPerIteration> v{};
    for (int i = 0; i < kPostsPerIteration; ++i) {
        v[static_cast<std::size_t>(i)] = static_cast<float>(i) / kPostsPerIteration;
    }
    return v;
}

void reportPerPost(benchmark::State& state, std::uint64_t allocations)
{
    const double posts = static_cast<double>(state.iterations()) * kPostsPerIteration;
    state.counters["ns_per_post"] =
        benchmark::Counter(kPostsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.counters["allocs_per_post"] = benchmark::Counter(static_cast<double>(allocations) / posts);
}

void realtimePost(benchmark::State& state)
{
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    const TenObservers observers;
    const auto v = values();
    std::uint64_t allocations = 0;
    std::uint64_t dropped = local.droppedRealtimePosts();
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        for (const float value : v) {
            benchmark::DoNotOptimize(local.postRealtime(
                {AppNotification::lfoValueChanged, &kUid, {}, {}, value, BaseParameter::cutoff}));
        }
        allocations += kxbench::allocationCount() - before;
        state.PauseTiming();
        local.deliverRealtimePosts();
        state.ResumeTiming();
    }
    reportPerPost(state, allocations);
    state.counters["dropped"] = static_cast<double>(local.droppedRealtimePosts() - dropped);
    benchmark::DoNotOptimize(observers.sum());
}
BENCHMARK(realtimePost)->Name("realtime_post/10_observers");

void realtimeDelivery(benchmark::State& state)
{
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    const TenObservers observers;
    const auto v = values();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const float value : v) {
            local.postRealtime({AppNotification::lfoValueChanged, &kUid, {}, {}, value, BaseParameter::cutoff});
        }
        state.ResumeTiming();
        const std::uint64_t before = kxbench::allocationCount();
        benchmark::DoNotOptimize(local.deliverRealtimePosts());
        allocations += kxbench::allocationCount() - before;
    }
    reportPerPost(state, allocations);
    benchmark::DoNotOptimize(observers.sum());
}
BENCHMARK(realtimeDelivery)->Name("realtime_delivery/10_observers");

void synchronousPost(benchmark::State& state)
{
    LocalNotificationCenter& local = LocalNotificationCenter::shared();
    const TenObservers observers;
    const auto v = values();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = kxbench::allocationCount();
        for (const float value : v) {
            local.center->post(AppNotification::lfoValueChanged, &kUid,
                               {{AppUserInfoKey::normalized, value}, {AppUserInfoKey::param, BaseParameter(BaseParameter::cutoff)}});
        }
        allocations += kxbench::allocationCount() - before;
    }
    reportPerPost(state, allocations);
    benchmark::DoNotOptimize(observers.sum());
}
BENCHMARK(synchronousPost)->Name("sync_post/10_observers");

} // namespace
