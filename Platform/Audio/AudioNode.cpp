/*
 * Connects a node to the engine it is attached to. Format queries and tap calls look the engine up
 * through a weak pointer and forward to it, holding a shared pointer so that it stays alive during
 * the call; without an engine they fall back to a default, do nothing or raise. The last render
 * time takes no lock and is read from atomics that the render thread writes.
 */
#include "Platform/Audio/AudioNode.hpp"

#include <thread>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/NodeEngineState.hpp"
#include "Platform/Foundation/Exception.hpp"

namespace platform {

// One mutex serves all nodes; as a local static it is constructed on first use, whatever the order
// of static initialization.
std::mutex& nodeMembershipMutex() {
    static std::mutex mutex;
    return mutex;
}

AudioNode::AudioNode(std::uint32_t inputs, std::uint32_t outputs)
    : inputs_(inputs), outputs_(outputs), engineState_(std::make_unique<EngineState>()) {}

// Defined here because the header only declares EngineState, and unique_ptr needs the complete
// type to delete it.
AudioNode::~AudioNode() = default;

// The two stores are independent, so a concurrent reader can see the new input count with the old
// output count.
void AudioNode::setBusCounts(std::uint32_t inputs, std::uint32_t outputs) {
    inputs_.store(inputs, std::memory_order_relaxed);
    outputs_.store(outputs, std::memory_order_relaxed);
}

// Gives null when the node is unattached or the engine is gone. The mutex is released on return,
// so callers use the engine without holding it.
std::shared_ptr<AudioEngine> AudioNode::engine() const {
    std::lock_guard lock(nodeMembershipMutex());
    return engine_.lock();
}

AudioFormat AudioNode::inputFormat(AudioNodeBus bus) const {
    if (auto attached = engine()) return attached->busFormat(*this, true, bus);
    return defaultFormat();
}

AudioFormat AudioNode::outputFormat(AudioNodeBus bus) const {
    if (auto attached = engine()) return attached->busFormat(*this, false, bus);
    return defaultFormat();
}

AudioFormat AudioNode::defaultFormat() const {
    if (auto attached = engine()) return attached->renderFormat();
    return AudioFormat::standard(44100, 2);
}

void AudioNode::allocateRenderResources(std::uint32_t) {}
void AudioNode::deallocateRenderResources() {}

void AudioNode::installTap(AudioNodeBus bus, std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) {
    auto attached = engine();
    // Unlike removeTap, which does nothing without an engine, installing has no fallback and
    // raises.
    if (!attached) {
        Exception::raise(kInternalInconsistencyException,
                         "A tap needs the node (" + name() + ") attached to an engine");
    }
    attached->installTap(*this, bus, bufferSize, format, std::move(block));
}

void AudioNode::removeTap(AudioNodeBus bus) {
    if (auto attached = engine()) attached->removeTap(*this, bus);
}

std::uint64_t AudioNode::finishTap(AudioNodeBus bus) {
    auto attached = engine();
    return attached ? attached->finishTap(*this, bus) : 0;
}

AudioTime AudioNode::lastRenderTime() const {
    for (;;) {
        const std::uint32_t before = renderTimeSequence_.load(std::memory_order_acquire);
        // An odd count means a write is in progress, so yield and start over.
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        const std::int64_t sampleTime = lastSampleTime_.load(std::memory_order_acquire);
        const std::uint64_t hostTime = lastHostTime_.load(std::memory_order_acquire);
        const double sampleRate = lastSampleRate_.load(std::memory_order_acquire);
        const std::uint32_t flags = lastTimeFlags_.load(std::memory_order_acquire);
        // If the count was 4 before and is now 5 or 6, a cycle was recorded during the loads and
        // the fields may mix two cycles, so they are discarded.
        if (renderTimeSequence_.load(std::memory_order_relaxed) != before) continue;
        // The flag is first set by noteRendered, so a node that has not rendered gives a default
        // AudioTime.
        if (!(flags & kRenderedFlag)) return AudioTime();
        if (flags & kHostTimeValidFlag) return AudioTime::fromHostAndSampleTime(hostTime, sampleTime, sampleRate);
        return AudioTime::fromSampleTime(sampleTime, sampleRate);
    }
}

} // namespace platform
