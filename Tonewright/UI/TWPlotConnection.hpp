#pragma once
// What the node plots share about their tap: the node, the connected flag, the tap on bus 0 of
// the node's engine node, the two reconnect observations and the buffer size rule. GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

class TWNode;

class TWPlotConnection {
public:
    /// The largest buffer a plot hands its view (the view's point store).
    static constexpr std::uint32_t kLargestBufferSize = 8192;

    /// Observes "IAAConnected" and "IAADisconnected" on the process-wide centre, from any sender;
    /// `reconnect` runs on the GUI thread (a post from another thread is handed to the main
    /// queue, through `alive`, which the plot owns).
    TWPlotConnection(std::string owner, std::function<void()> reconnect, std::weak_ptr<const void> alive);
    /// Removes the observations.
    ~TWPlotConnection();
    TWPlotConnection(const TWPlotConnection&) = delete;
    TWPlotConnection& operator=(const TWPlotConnection&) = delete;

    /// A requested size as the plots keep it: a value outside 0 … 4,294,967,295 stops the
    /// program; above kLargestBufferSize it is clamped, with a log line.
    std::uint32_t bufferSize(std::int64_t requested) const;

    bool isConnected = false;
    std::shared_ptr<TWNode> node;

    /// Installs `block` on bus 0 of the node's engine node with that buffer size and the bus's
    /// format; a refusal (the node is in no engine, its bus is tapped already) is logged.
    void installTap(const std::shared_ptr<TWNode>& tapped, std::uint32_t bufferSize, platform::TapBlock block);
    /// Removes the tap this plot installed from bus 0 of `node`'s engine node, when that node is
    /// attached to an engine; a tap of another owner stays.
    void removeTap();

private:
    std::string owner_;
    bool hasTap_ = false;
    platform::ObserverToken connected_;
    platform::ObserverToken disconnected_;
};
