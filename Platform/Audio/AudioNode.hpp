#pragma once
// Nodes of the audio graph. Each cycle the engine renders a node's output buses on the render
// thread after the nodes it reads; the node pulls its inputs through the pull block it is
// handed, which hands it their rendered output. The engine owns the connections and the
// per-cycle output cache: each node renders at most once per cycle, however many destinations
// its outputs feed.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioBuffer.hpp"

namespace platform {

class AudioEngine;
class AudioNode;
class Tap;

using AudioNodeBus = std::uint32_t;
using RenderActionFlags = std::uint32_t;

/// Render action flags.
namespace RenderAction {
inline constexpr RenderActionFlags OutputIsSilence = 1u << 4;
} // namespace RenderAction

/// Status codes of the render path.
namespace RenderStatus {
inline constexpr OSStatus NoErr = 0;
inline constexpr OSStatus NoConnection = -10876;
inline constexpr OSStatus TooManyFramesToProcess = -10874;
inline constexpr OSStatus FormatNotSupported = -10868;
inline constexpr OSStatus CannotDoInCurrentContext = -10863;
inline constexpr OSStatus ParamError = -50;
} // namespace RenderStatus

/// A node's input bus, or none.
struct ConnectionPoint {
    std::shared_ptr<AudioNode> node;
    AudioNodeBus bus = 0;

    friend bool operator==(const ConnectionPoint&, const ConnectionPoint&) = default;
};

/// The pull-input block a node renders with: fills `data` with `frames` frames of the node's
/// input bus. Buffers of `data` with a null data pointer are pointed at the upstream node's
/// output (no copy; the samples are read-only and valid until the render call returns); buffers
/// with storage receive a copy. A list with no buffers receives one zero-copy buffer per channel
/// of the upstream bus. When the list has more buffers than the upstream bus has channels, a mono
/// bus fills every buffer and other buses leave the extra buffers silent. `flags` gains
/// OutputIsSilence when the upstream output is silent. Returns NoConnection for a bus without a
/// source (leaving `data` as it was), else the upstream node's render status (its output is
/// silence when that is not NoErr). Render thread only; it never allocates or locks.
class RenderPull {
public:
    using Function = OSStatus (*)(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                  std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data);
    using SourceFunction = const AudioNode* (*)(void* context, AudioNodeBus inputBus);
    using ReadFunction = const AudioBufferList* (*)(void* context, RenderActionFlags& flags,
                                                    const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                    AudioNodeBus inputBus, const AudioNode*& source);
    RenderPull(Function function, void* context, SourceFunction source = nullptr, ReadFunction reader = nullptr)
        : function_(function), source_(source), read_(reader), context_(context) {}

    OSStatus operator()(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                        AudioNodeBus inputBus, AudioBufferList& data) const {
        return function_(context_, flags, timeStamp, frames, inputBus, data);
    }

    /// The node feeding that input bus in this render cycle, or null: a mixer reads its source's
    /// mixing properties through it.
    const AudioNode* sourceNode(AudioNodeBus inputBus) const { return source_ ? source_(context_, inputBus) : nullptr; }

    /// A pull without a copy and sourceNode() in one call: the upstream bus's own list (one
    /// buffer per channel; read-only, valid until the render call returns) and `source` set to
    /// its node. Null where such a pull would not return NoErr, and from a pull made without a
    /// read function. `flags` gains OutputIsSilence when the upstream output is silent.
    const AudioBufferList* read(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                AudioNodeBus inputBus, const AudioNode*& source) const {
        source = nullptr;
        return read_ ? read_(context_, flags, timeStamp, frames, inputBus, source) : nullptr;
    }

private:
    friend class GraphRenderer; // reads the engine's caches inline for the mixer

    Function function_;
    SourceFunction source_;
    ReadFunction read_;
    void* context_;
};

/// Called on the tap thread with each buffer of the tapped bus and the time of its first frame.
using TapBlock = std::function<void(const PCMBuffer& buffer, const AudioTime& when)>;

class AudioNode : public std::enable_shared_from_this<AudioNode> {
public:
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    /// Readable name: the unit's name where there is one, else the node's kind.
    virtual std::string name() const = 0;

    virtual std::uint32_t numberOfInputs() const { return inputs_; }
    virtual std::uint32_t numberOfOutputs() const { return outputs_; }

    /// The format of the connection on that bus, or the node's default when unconnected.
    AudioFormat inputFormat(AudioNodeBus bus) const;
    AudioFormat outputFormat(AudioNodeBus bus) const;

    /// The engine the node is attached to, or nothing.
    std::shared_ptr<AudioEngine> engine() const;

    /// Time of the last render cycle that rendered this node; invalid before the first.
    AudioTime lastRenderTime() const;

    /// Mixing properties, applied where this node's output feeds a mixer input. A NaN is
    /// ignored: the value stays as it was.
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float volume) {
        if (!std::isnan(volume)) volume_.store(volume, std::memory_order_relaxed);
    }
    float pan() const { return pan_.load(std::memory_order_relaxed); }
    void setPan(float pan) {
        if (!std::isnan(pan)) pan_.store(pan, std::memory_order_relaxed);
    }

    /// Delivers the bus's output on the tap thread in buffers of `bufferSize` frames (in the
    /// bus's format when `format` is empty). A second tap on the same bus raises a platform
    /// exception. Removing a tap from inside its own block is legal.
    void installTap(AudioNodeBus bus, std::uint32_t bufferSize, const AudioFormat& format, TapBlock block);
    /// Removes the tap once it has delivered every frame rendered into it before this call, on the
    /// tap thread, the last buffer shorter than `bufferSize` when need be; detaching the node does
    /// the same with each of its taps. Waits for the tap thread; no block call of the tap starts
    /// after it returns. From inside the tap's own block it only stops the tap: what the ring
    /// still holds is not delivered.
    void removeTap(AudioNodeBus bus);
    /// Removes the tap as removeTap does and returns the frames the tap dropped (rendering outran
    /// the tap thread). 0 when the bus has no tap.
    std::uint64_t finishTap(AudioNodeBus bus);

protected:
    AudioNode(std::uint32_t inputs, std::uint32_t outputs);

    /// Sets the bus counts a node reports (a mixer grows its inputs as they are connected).
    void setBusCounts(std::uint32_t inputs, std::uint32_t outputs);

    /// Called off the render thread before rendering starts (engine prepare or start) and when
    /// the node's connection formats change: size everything render() needs for up to
    /// `maximumFrames` frames. Never called concurrently with render().
    virtual void allocateRenderResources(std::uint32_t maximumFrames);
    virtual void deallocateRenderResources();
    /// Whether allocateRenderResources must run again when a connection format of the node
    /// changes. While the engine runs, such a node is first held out of the rendered graph
    /// (its readers get silence) until no cycle can be using it. Nodes whose render() takes
    /// any channel count from its lists say no and are never held out.
    virtual bool reallocatesForFormatChanges() const { return true; }
    /// Whether render() pulls its inputs for frame counts and sample times of its own (a unit
    /// that changes the rate). A branch read only by such nodes is then rendered only when they
    /// pull it, never for the cycle's frames. Constant over the node's life.
    virtual bool pullsInputOnDemand() const { return false; }
    /// Clears delay lines and other rendering state (engine reset).
    virtual void resetRendering() {}
    /// Offline manual rendering only: called before each cycle, off the render thread and
    /// outside the engine's lock, so a node fed by another thread can wait for the cycle's data.
    virtual void prepareOfflineCycle(std::uint32_t /*frames*/) {}

    /// Renders `frames` frames of `outputBus` into `output`, whose buffers the engine has
    /// pointed at storage of the bus's channel count. A node may instead point them at samples
    /// that stay valid for the rest of the cycle (an input it pulled without a copy). Render
    /// thread: allocate nothing, lock nothing, throw nothing, call no engine or format query.
    /// A non-zero status renders silence downstream.
    virtual OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                            AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) = 0;

    /// The node's format for an unconnected bus.
    virtual AudioFormat defaultFormat() const;

private:
    friend class AudioEngine;
    friend class GraphRenderer;
    friend class Tap;

    // Render thread: records the time of the cycle that rendered the node, as a whole sample
    // time (renderSampleTime) and the host time when valid (timeFlagsFor).
    void noteRendered(std::int64_t sampleTime, std::uint64_t hostTime, double sampleRate,
                      std::uint32_t timeFlags) noexcept;
    static std::uint32_t timeFlagsFor(bool hostTimeValid) noexcept {
        return kRenderedFlag | (hostTimeValid ? kHostTimeValidFlag : 0);
    }
    static std::int64_t renderSampleTime(double sampleTime) noexcept {
        // Sample times are whole numbers; this rounds without a library call.
        return static_cast<std::int64_t>(sampleTime + (sampleTime < 0 ? -0.5 : 0.5));
    }
    static constexpr std::uint32_t kRenderedFlag = 1u << 0;
    static constexpr std::uint32_t kHostTimeValidFlag = 1u << 1;

    std::atomic<std::uint32_t> inputs_;
    std::atomic<std::uint32_t> outputs_;
    std::atomic<float> volume_{1.0f};
    std::atomic<float> pan_{0.0f};
    // Written by the render thread, read anywhere under a sequence count (odd while writing).
    std::atomic<std::uint32_t> renderTimeSequence_{0};
    std::atomic<std::int64_t> lastSampleTime_{0};
    std::atomic<std::uint64_t> lastHostTime_{0};
    std::atomic<double> lastSampleRate_{0};
    std::atomic<std::uint32_t> lastTimeFlags_{0};
    // Engine membership (guarded by a process-wide membership lock) and the engine's records of
    // the node: taps, render resources (guarded by the engine's graph lock).
    std::weak_ptr<AudioEngine> engine_;
    struct EngineState;
    std::unique_ptr<EngineState> engineState_;
};

// A sequence lock without fences or read-modify-writes: only the rendering thread writes (cycles
// never overlap, and one engine's cycles end before another's begin on the same node), so the
// count is loaded and stored. Field stores release, so the odd count before them cannot become
// visible after them; field loads acquire (lastRenderTime), so a reader that sees any field of a
// newer write also sees the count move and reads again.
inline void AudioNode::noteRendered(std::int64_t sampleTime, std::uint64_t hostTime, double sampleRate,
                                    std::uint32_t timeFlags) noexcept {
    const std::uint32_t sequence = renderTimeSequence_.load(std::memory_order_relaxed);
    renderTimeSequence_.store(sequence + 1, std::memory_order_relaxed);
    lastSampleTime_.store(sampleTime, std::memory_order_release);
    lastHostTime_.store(hostTime, std::memory_order_release);
    lastSampleRate_.store(sampleRate, std::memory_order_release);
    lastTimeFlags_.store(timeFlags, std::memory_order_release);
    renderTimeSequence_.store(sequence + 2, std::memory_order_release);
}

} // namespace platform
