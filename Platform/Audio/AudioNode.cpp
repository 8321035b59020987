#include "Platform/Audio/AudioNode.hpp"

#include <thread>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/NodeEngineState.hpp"
#include "Platform/Foundation/Exception.hpp"

namespace platform {

namespace {
constexpr std::uint32_t kRendered = 1u << 0;
constexpr std::uint32_t kHostTimeValid = 1u << 1;
} // namespace

std::mutex& nodeMembershipMutex() {
    static std::mutex mutex;
    return mutex;
}

AudioNode::AudioNode(std::uint32_t inputs, std::uint32_t outputs)
    : inputs_(inputs), outputs_(outputs), engineState_(std::make_unique<EngineState>()) {}

AudioNode::~AudioNode() = default;

void AudioNode::setBusCounts(std::uint32_t inputs, std::uint32_t outputs) {
    inputs_.store(inputs, std::memory_order_relaxed);
    outputs_.store(outputs, std::memory_order_relaxed);
}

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
    if (!attached) {
        Exception::raise(kInternalInconsistencyException,
                         "A tap needs the node (" + name() + ") attached to an engine");
    }
    attached->installTap(*this, bus, bufferSize, format, std::move(block));
}

void AudioNode::removeTap(AudioNodeBus bus) {
    if (auto attached = engine()) attached->removeTap(*this, bus);
}

// A sequence lock without fences or read-modify-writes: only the rendering thread writes (cycles
// never overlap, and one engine's cycles end before another's begin on the same node), so the
// count is loaded and stored. Field stores release, so the odd count before them cannot become
// visible after them; field loads acquire, so a reader that sees any field of a newer write
// also sees the count move and reads again.
void AudioNode::noteRendered(const AudioTimeStamp& timeStamp, double sampleRate) noexcept {
    const std::uint32_t sequence = renderTimeSequence_.load(std::memory_order_relaxed);
    renderTimeSequence_.store(sequence + 1, std::memory_order_relaxed);
    const bool hostValid = (timeStamp.flags & TimeStampFlag::HostTimeValid) != 0;
    // Sample times are whole numbers; this rounds without a library call.
    const double sampleTime = timeStamp.sampleTime;
    lastSampleTime_.store(static_cast<std::int64_t>(sampleTime + (sampleTime < 0 ? -0.5 : 0.5)),
                          std::memory_order_release);
    lastHostTime_.store(timeStamp.hostTime, std::memory_order_release);
    lastSampleRate_.store(sampleRate, std::memory_order_release);
    lastTimeFlags_.store(kRendered | (hostValid ? kHostTimeValid : 0), std::memory_order_release);
    renderTimeSequence_.store(sequence + 2, std::memory_order_release);
}

AudioTime AudioNode::lastRenderTime() const {
    for (;;) {
        const std::uint32_t before = renderTimeSequence_.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        const std::int64_t sampleTime = lastSampleTime_.load(std::memory_order_acquire);
        const std::uint64_t hostTime = lastHostTime_.load(std::memory_order_acquire);
        const double sampleRate = lastSampleRate_.load(std::memory_order_acquire);
        const std::uint32_t flags = lastTimeFlags_.load(std::memory_order_acquire);
        if (renderTimeSequence_.load(std::memory_order_relaxed) != before) continue;
        if (!(flags & kRendered)) return AudioTime();
        if (flags & kHostTimeValid) return AudioTime::fromHostAndSampleTime(hostTime, sampleTime, sampleRate);
        return AudioTime::fromSampleTime(sampleTime, sampleRate);
    }
}

} // namespace platform
