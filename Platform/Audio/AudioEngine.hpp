#pragma once
// The audio engine: a graph of attached nodes with connections, pulled once per render cycle
// from its output node, either by a device (JACK or the null device) or by the caller in
// manual rendering mode.
//
// Graph edits (attach, connect, disconnect) happen on the thread that builds the graph, also
// while the engine runs. Each edit publishes an immutable render snapshot that the render
// thread picks up at its next cycle; snapshots, taps and detached nodes are released off the
// render thread once no cycle can still be using them. The render thread allocates nothing,
// takes no lock and throws nothing. Render cycles run one at a time: a manual render called
// while another cycle runs is refused.
//
// Connections carry 32-bit float, non-interleaved formats. The graph converts no rates: every
// node renders at the cycle's rate. Where a reader and its source differ in channel count, a
// mono source fills every channel and other missing channels are silent (mixers apply their
// own rules, see MixerNode.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class AudioDevice;
class InputNode;
class MixerNode;
class OutputNode;

/// Posted on the process-wide notification centre, with the engine as sender, when the
/// device configuration changes under a running engine (device lost, rate changed); the
/// engine has stopped when it is posted, unless it changed devices by itself: it replaces a
/// lost device (AudioDevice::isLost, a JACK client whose server shut down) at once with a null
/// device at its rate and period, and that stand-in with the lost device's successor
/// (AudioDevice::reopen, asked every quarter of a second, never sooner than a second after the
/// loss) once one can be opened; the session's route changes with reason OldDeviceUnavailable,
/// then NewDeviceAvailable.
inline constexpr const char* kEngineConfigurationChangeNotification = "AVAudioEngineConfigurationChangeNotification";

enum class ManualRenderingMode { Offline = 0, Realtime = 1 };

/// Results of a manual render.
enum class ManualRenderingStatus : std::int32_t {
    Error = -1,
    Success = 0,
    InsufficientDataFromInputNode = 1,
    CannotDoInCurrentContext = 2,
};

/// Supplies input frames to the input node in manual rendering mode; returns the list to read,
/// or null when no data is available.
using ManualRenderingInputBlock = std::function<const AudioBufferList*(std::uint32_t frames)>;

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
public:
    static std::shared_ptr<AudioEngine> make();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Nodes.
    /// Attaching a node attached to another engine raises a platform exception. A node just
    /// detached from a running engine is attached once that engine's cycles can no longer
    /// render it (at most a cycle's wait).
    void attach(const std::shared_ptr<AudioNode>& node);
    /// Disconnects every bus of the node and detaches it; its taps deliver what they hold first
    /// (see AudioNode::removeTap).
    void detach(const std::shared_ptr<AudioNode>& node);
    std::vector<std::shared_ptr<AudioNode>> attachedNodes() const;

    // Connections. An input bus has at most one source; an output bus may feed many points.
    /// Replaces whatever was connected on the source's output bus and on the destination's
    /// input bus. Without a format, the connection follows the source's default format (the
    /// main mixer's follows the manual rendering or device format). Raises a platform exception
    /// for a node not attached to this engine, a bus the node does not have (a mixer grows its
    /// inputs instead) or a format that is not float, non-interleaved.
    void connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                 AudioNodeBus fromBus, AudioNodeBus toBus, std::optional<AudioFormat> format);
    /// Bus 0 to bus 0, or to the next available input bus when the destination is a mixer.
    void connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                 std::optional<AudioFormat> format);
    /// Leaves exactly these points on the source's output bus (none: unconnected); each point's
    /// input bus loses its earlier source. Points without a node are ignored.
    void connect(const std::shared_ptr<AudioNode>& source, const std::vector<ConnectionPoint>& points,
                 AudioNodeBus fromBus, std::optional<AudioFormat> format);
    void disconnectNodeInput(const std::shared_ptr<AudioNode>& node);
    void disconnectNodeInput(const std::shared_ptr<AudioNode>& node, AudioNodeBus bus);
    void disconnectNodeOutput(const std::shared_ptr<AudioNode>& node);
    void disconnectNodeOutput(const std::shared_ptr<AudioNode>& node, AudioNodeBus bus);
    /// The source node and its output bus feeding that input bus.
    std::optional<ConnectionPoint> inputConnectionPoint(const std::shared_ptr<AudioNode>& node,
                                                        AudioNodeBus bus) const;
    /// The destinations (node and input bus) of that output bus, in the order they were made.
    std::vector<ConnectionPoint> outputConnectionPoints(const std::shared_ptr<AudioNode>& node,
                                                        AudioNodeBus bus) const;

    // Fixed nodes.
    std::shared_ptr<OutputNode> outputNode();
    /// Made and attached on first use.
    std::shared_ptr<InputNode> inputNode();
    /// Made on first use, attached and connected to the output node.
    std::shared_ptr<MixerNode> mainMixerNode();

    // Running.
    /// Allocates render resources of every attached node, for the manual maximum frame count
    /// or the device's buffer size (opening the default device if none is set).
    void prepare();
    /// Starts the device (or, in manual mode, readies manual rendering). Throws platform::Error
    /// when the device cannot be started; raises nothing else.
    void start();
    /// Stops rendering and keeps render resources.
    void pause();
    /// Stops rendering and releases every render resource.
    void stop();
    /// Clears every node's rendering state; while running, nothing renders them meanwhile.
    void reset();
    bool isRunning() const;

    /// The device used when the engine starts outside manual mode; by default the one
    /// `AudioDevice::openDefault()` gives. Changing it stops the engine. A lost device is
    /// replaced by the engine itself (see kEngineConfigurationChangeNotification), also when the
    /// engine starts on one.
    void setDevice(std::shared_ptr<AudioDevice> device);
    std::shared_ptr<AudioDevice> device() const;
    /// A device with no stream of its own that ticks with this engine's device: once started,
    /// its client is called on the device's thread at the start of each device period, before
    /// the graph renders, with the period's frames, a scratch output (discarded) and the
    /// period's time stamp. Its rate and period are the engine's device's; its configuration-
    /// change handler is called after the engine's device changes (a new rate). While the
    /// engine is stopped or renders manually, its client is not called. Stopping it waits for a
    /// call in flight, unless stopped from within that call.
    std::shared_ptr<AudioDevice> makePeriodDevice();
    /// Gives every connection whose format (its own, or its source's that it follows) is at
    /// `from` Hz the rate `to` (channel counts kept; the connection then keeps that format) and
    /// brings the render resources up to date, also while running: the graph then renders at the
    /// rate of a device that came back at another one. Connections at other rates are left.
    void moveConnectionsToSampleRate(double from, double to);

    // Manual rendering.
    /// Only while stopped; throws platform::Error (-10863) otherwise, -50 for an empty format
    /// or a maximum of 0 frames, -10868 for a format that is not float, non-interleaved. The
    /// sample time starts again at 0.
    void enableManualRenderingMode(ManualRenderingMode mode, const AudioFormat& format, std::uint32_t maximumFrameCount);
    /// Stops the engine first when it runs.
    void disableManualRenderingMode();
    bool isInManualRenderingMode() const;
    ManualRenderingMode manualRenderingMode() const;
    AudioFormat manualRenderingFormat() const;
    std::uint32_t manualRenderingMaximumFrameCount() const;
    /// Frames rendered in manual mode since it was enabled.
    std::int64_t manualRenderingSampleTime() const;
    /// Offline mode: renders `frames` frames into the buffer (its frame length is set). Not
    /// real time: before the cycle it waits for the tap thread to make room for the frames in
    /// every tap, so that no tap drops any.
    /// Error when the engine is not running, not in offline manual mode, or frames exceed the
    /// maximum frame count or the buffer's capacity. InsufficientDataFromInputNode (frame
    /// length 0, sample time unchanged, nothing rendered) when the input node is part of the
    /// rendered graph and its input block returns null.
    ManualRenderingStatus renderOffline(std::uint32_t frames, PCMBuffer& buffer);
    /// Real-time mode (offline works too): renders into a caller's list without allocating or
    /// locking. Buffers with a null data pointer are pointed at the engine's samples, valid
    /// until the next render. `status` receives the render status when given: Error with
    /// TooManyFramesToProcess (frames above the maximum), ParamError (no buffers, or a buffer
    /// smaller than the frames) or CannotDoInCurrentContext (not running, not in manual mode);
    /// CannotDoInCurrentContext as the result while another cycle runs.
    ManualRenderingStatus renderManual(std::uint32_t frames, AudioBufferList& output, OSStatus* status);
    /// Sets the input node's format and input block for manual rendering; false outside manual
    /// mode or for a format that is not float, non-interleaved. The block is called on the
    /// render thread once per cycle in which the input node renders.
    bool setManualRenderingInputFormat(const AudioFormat& format, ManualRenderingInputBlock block);

    /// Renders input bus `bus` of an attached node for `frames` frames at `timeStamp` into `data`
    /// (as RenderPull does) as a render cycle of its own on the calling thread: the node's
    /// sources render again for that time and length, so a caller can render a node's input
    /// faster than real time. Waits for a cycle running on another thread to end
    /// (CannotDoInCurrentContext after a second; at once from inside this engine's own cycle);
    /// device cycles that come meanwhile render silence. CannotDoInCurrentContext
    /// while the engine is stopped, NoConnection for a node the graph does not render or a bus
    /// without a source, TooManyFramesToProcess above the prepared maximum; else the source's
    /// render status. Allocates and locks nothing.
    OSStatus pullNodeInput(const AudioNode& node, AudioNodeBus bus, RenderActionFlags& flags,
                           const AudioTimeStamp& timeStamp, std::uint32_t frames, AudioBufferList& data);

    /// Keeps `object` alive until no render cycle that started before this call can still use
    /// it; then releases it off the render thread.
    void retireAfterRender(std::shared_ptr<const void> object);

private:
    AudioEngine();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class AudioNode;
    friend class MixerNode;
    friend class InputNode;

    // On behalf of nodes; each takes the graph lock.
    /// The connection's format on that bus of an attached node, else the node's default.
    AudioFormat busFormat(const AudioNode& node, bool input, AudioNodeBus bus) const;
    /// What the output node renders: the manual rendering format, else the device's.
    AudioFormat renderFormat() const;
    /// What the input node delivers: the manual input format, else the device's input.
    AudioFormat deviceInputFormat() const;
    AudioNodeBus nextAvailableInputBus(const AudioNode& node) const;
    void installTap(AudioNode& node, AudioNodeBus bus, std::uint32_t bufferSize, const AudioFormat& format,
                    TapBlock block);
    void removeTap(AudioNode& node, AudioNodeBus bus);
    std::uint64_t finishTap(AudioNode& node, AudioNodeBus bus);
};

} // namespace platform
