#pragma once
// The weak reference through which a node plot's tap (and the main-queue tasks it queues) reach
// the plot. The plot owns the link; a tap locks it for one buffer. The plot's destructor drops
// it and waits until no other thread still holds it, so a buffer is never handled by a plot
// being destroyed.

#include <memory>
#include <thread>

template <typename Plot>
class TWPlotTapLink {
public:
    explicit TWPlotTapLink(Plot& owner) : plot(owner) {}
    TWPlotTapLink(const TWPlotTapLink&) = delete;
    TWPlotTapLink& operator=(const TWPlotTapLink&) = delete;

    Plot& plot;

    /// The owner's side: drops `link` and returns once no holder is left (a tap thread holds
    /// it for the length of one buffer's hand-over).
    static void release(std::shared_ptr<TWPlotTapLink>& link) {
        const std::weak_ptr<TWPlotTapLink> watch = link;
        link.reset();
        while (!watch.expired()) std::this_thread::yield();
    }
};
