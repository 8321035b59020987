/*
 * Does the tap work the plots share: checking the buffer size, installing and removing one tap on
 * bus 0, and calling the owner's reconnect when either of two notifications arrives. hasTap_
 * records a tap installed here, so removal leaves the engine node alone when there was none. The
 * owner keeps node and isConnected up to date itself.
 */
#include "Tonewright/UI/TWPlotConnection.hpp"

#include <cstdlib>
#include <limits>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

const char* const kReconnectNames[] = {"IAAConnected", "IAADisconnected"};

platform::ObserverToken observeReconnect(const char* name, const std::function<void()>& reconnect,
                                         const std::weak_ptr<const void>& alive) {
    return platform::NotificationCenter::defaultCenter()->addObserver(
        name, nullptr, [reconnect, alive](const platform::Notification&) {
            // On the UI thread the call is made at once. From another thread it is queued, and the
            // owner may be destroyed before it runs, which is why only that path checks alive.
            if (platform::UIQueue::isUIThread()) {
                reconnect();
                return;
            }
            platform::UIQueue::queue()->async([reconnect, alive] {
                if (alive.lock()) reconnect();
            });
        });
}

} // namespace

TWPlotConnection::TWPlotConnection(std::string owner, std::function<void()> reconnect,
                                   std::weak_ptr<const void> alive)
    : owner_(std::move(owner)), connected_(observeReconnect(kReconnectNames[0], reconnect, alive)),
      disconnected_(observeReconnect(kReconnectNames[1], reconnect, alive)) {}

TWPlotConnection::~TWPlotConnection() {
    const auto center = platform::NotificationCenter::defaultCenter();
    center->removeObserver(connected_);
    center->removeObserver(disconnected_);
}

std::uint32_t TWPlotConnection::bufferSize(std::int64_t requested) const {
    // Checked before the narrowing cast below, so that the cast loses nothing: -1 stops the
    // program, 10000 is logged and becomes 8192, and 0 passes unchanged.
    if (requested < 0 || requested > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        TWLog(owner_ + ": buffer size " + std::to_string(requested) + " is outside 0 … 4294967295",
              TWLogOptions{.type = OSLogType::Fault});
        std::abort();
    }
    if (requested > std::int64_t{kLargestBufferSize}) {
        TWLog(owner_ + ": buffer size " + std::to_string(requested) + " is above " +
                  std::to_string(kLargestBufferSize) + "; " + std::to_string(kLargestBufferSize) + " is used",
              TWLogOptions{.type = OSLogType::Error});
        return kLargestBufferSize;
    }
    return static_cast<std::uint32_t>(requested);
}

void TWPlotConnection::installTap(const std::shared_ptr<TWNode>& tapped, std::uint32_t bufferSize,
                                  platform::TapBlock block) {
    const auto engineNode = tapped ? tapped->avAudioUnitOrNode() : nullptr;
    if (!engineNode) return;
    try {
        engineNode->installTap(0, bufferSize, {}, std::move(block));
        // Reached only if the installation did not throw; after a failure the error is logged and
        // the caller carries on without a tap.
        hasTap_ = true;
    } catch (const platform::Exception& exception) {
        TWLog(owner_ + ": no tap is installed: " + exception.description(), TWLogOptions{.type = OSLogType::Error});
    }
}

void TWPlotConnection::removeTap() {
    if (!hasTap_ || !node) return;
    const auto engineNode = node->avAudioUnitOrNode();
    // Without an engine the tap is left in place and hasTap_ stays set, so a later call can try
    // again.
    if (!engineNode || !engineNode->engine()) return;
    engineNode->removeTap(0);
    hasTap_ = false;
}
