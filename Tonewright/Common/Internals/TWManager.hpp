#pragma once
// The engine manager: the one process-wide audio engine every framework node renders through,
// its start and stop with the audio session, the output node and the final mixer in front of
// the engine's output node, the engine-level safe connections, and the restarts after route and
// configuration changes. Used only through class-level members.
//
// Graph building, connections, start and stop run on the thread that builds the graph (the
// main thread in the app); the restart handlers move to the main queue when called elsewhere.
// The engine and the MIDI object are each made once, also when first reached from several
// threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

class TWDevice;
class TWMIDI;
class TWMixer;
namespace tw::manager {
struct State;
}
class TWNode;
class TWPeriodicFunction;
class TWTester;

namespace platform {
class AudioFile;
}

/// Posted (no sender) after a successful start, while notifications are enabled.
const std::string& TWEngineStarted();
/// Posted with the route-change notification's user information after a restart it caused.
const std::string& TWEngineRestartedAfterRouteChange();
/// Posted with the configuration-change notification's user information after a restart it caused.
const std::string& TWEngineRestartedAfterConfigurationChange();

class TWManager {
public:
    TWManager() = delete;

    // Engine.
    /// Made on first use; with audio input enabled its input node exists before it is returned.
    static std::shared_ptr<platform::AudioEngine> engine();
    /// Stores the engine; nothing is rewired.
    static void setEngine(std::shared_ptr<platform::AudioEngine> engine);
    /// The rate of the device the engine renders to or will open: the engine's own device when
    /// it has one (outside manual rendering), else the default device, asked anew at each call
    /// (the JACK server's rate when JACK is the default and a server answers, else the session's
    /// preferred rate). Call it off the render thread.
    static double deviceSampleRate();
    /// The framework's one MIDI object.
    static TWMIDI& midi();
    static platform::AudioFormat format();
    static bool shouldBeRunning();
    static void setShouldBeRunning(bool value);

    // Devices, read from the shared audio session at each call.
    /// None when the session gives no list; a port with data sources gives one device each.
    static std::optional<std::vector<std::shared_ptr<TWDevice>>> inputDevices();
    /// The current route's outputs; none when it has none.
    static std::optional<std::vector<std::shared_ptr<TWDevice>>> outputDevices();
    /// The preferred input, else the current route's first input.
    static std::shared_ptr<TWDevice> inputDevice();
    static std::shared_ptr<TWDevice> outputDevice();
    /// Makes the device's port the preferred input, then its data source the input's. Throws
    /// TWError::DeviceNotFound when no available input has its name (nothing changes), else the
    /// session's error (a refused data source leaves the port preferred).
    static void setInputDevice(const TWDevice& device);
    /// Does nothing: the output follows the engine's device.
    static void setOutputDevice(const TWDevice& device);

    // Start and stop.
    /// Prepares the engine, sets and activates the session, observes route and configuration
    /// changes (once each) and starts the engine. Throws the first failing step's error.
    static void start();
    /// Stops the engine, removes the observations and deactivates the session (unless disabled).
    static void stop();
    static void updateSessionCategoryAndOptions();
    /// When the engine renders on a device whose rate is not TWSettings' sample rate (a device
    /// that opened, or came back, at another rate), makes that rate the settings' and moves the
    /// graph's connections to it, so that every node renders at the device's rate; true when it
    /// did. start() and the configuration-change handler call it; manual rendering is left alone.
    static bool followDeviceSampleRate();

    // Output and final mixer.
    static std::shared_ptr<TWNode> output();
    /// Stores the node, then places the final mixer between it and the engine's output node.
    static void setOutput(std::shared_ptr<TWNode> node);
    static std::shared_ptr<TWMixer> finalMixer();
    /// Nodes connected to the final mixer as soon as it exists.
    static std::vector<std::shared_ptr<TWNode>> internalConnections();
    static void addInternalConnection(std::shared_ptr<TWNode> node);
    /// Connects each function to the final mixer's next input, then starts. Only logs without
    /// a final mixer.
    static void start(const std::vector<std::shared_ptr<TWPeriodicFunction>>& periodicFunctions);
    /// A fresh engine holding only a fresh final mixer; no output; shouldBeRunning false.
    static void shutdown();
    /// Removes every input connection of the final mixer.
    static void disconnectAllInputs();

    // Engine-level connections. Unattached nodes are attached to the shared engine first; mixers
    // of a running engine get temporary inputs where the platform would fail, detached after.
    static void connect(const std::shared_ptr<platform::AudioNode>& source,
                        const std::shared_ptr<platform::AudioNode>& destination,
                        std::optional<platform::AudioFormat> format);
    static void connect(const std::shared_ptr<platform::AudioNode>& source,
                        const std::shared_ptr<platform::AudioNode>& destination, platform::AudioNodeBus fromBus,
                        platform::AudioNodeBus toBus, std::optional<platform::AudioFormat> format);
    /// Fan-out: exactly these points on the source bus (points without a node are dropped).
    static void connect(const std::shared_ptr<platform::AudioNode>& source,
                        const std::vector<platform::ConnectionPoint>& points, platform::AudioNodeBus fromBus,
                        std::optional<platform::AudioFormat> format);
    /// The same operations under the name other parts of the framework call them by.
    static void safeConnect(const std::shared_ptr<platform::AudioNode>& source,
                            const std::shared_ptr<platform::AudioNode>& destination,
                            std::optional<platform::AudioFormat> format) {
        connect(source, destination, std::move(format));
    }
    static void safeConnect(const std::shared_ptr<platform::AudioNode>& source,
                            const std::shared_ptr<platform::AudioNode>& destination, platform::AudioNodeBus fromBus,
                            platform::AudioNodeBus toBus, std::optional<platform::AudioFormat> format) {
        connect(source, destination, fromBus, toBus, std::move(format));
    }
    static void safeConnect(const std::shared_ptr<platform::AudioNode>& source,
                            const std::vector<platform::ConnectionPoint>& points, platform::AudioNodeBus fromBus,
                            std::optional<platform::AudioFormat> format) {
        connect(source, points, fromBus, std::move(format));
    }
    /// Detaches every node that belongs to an engine.
    static void detach(const std::vector<std::shared_ptr<platform::AudioNode>>& nodes);
    /// Logs one line per connection upstream of the engine's output node.
    static void printConnections();

    // Rendering without the hardware (see tw::renderToFile).
    /// tw::renderToFile on the shared engine.
    static void renderToFile(platform::AudioFile& file, std::uint32_t maximumFrameCount, double duration,
                             const std::function<void()>& prerender = {},
                             const std::function<void(double)>& progress = {});
    /// Renders `node` offline for `duration` seconds into a new tester collecting the samples of
    /// that duration at TWSettings' rate: the tester is kept as tester() and made the output,
    /// the engine (not stopped first) is reset and switched to offline manual rendering of
    /// TWSettings' format in blocks of 4096 frames and started, `afterStart` runs, the tester
    /// starts, whole blocks render until the engine's sample time reaches the count, and the
    /// tester stops. The engine stays in manual mode. Throws platform::Error: a duration that is
    /// not finite or whose count the tester cannot take ("Seconds needs to be a finite value"),
    /// before anything changes; the engine's errors; "Offline test render error" for a block
    /// that fails or renders nothing.
    static void test(const std::shared_ptr<TWNode>& node, double duration, const std::function<void()>& afterStart = {});
    /// Makes `node` the output, starts, plays it when it is toggleable, blocks the calling thread
    /// for `duration` (whole microseconds), then stops and starts again. A duration below 0, not a
    /// number, or of 2^32 microseconds and more throws before anything changes.
    static void auditionTest(const std::shared_ptr<TWNode>& node, double duration);
    /// The tester of the latest offline test.
    static std::shared_ptr<TWTester> tester();

    // Restart handlers (registered by start()).
    static void restartEngineAfterRouteChange(const platform::Notification& notification);
    static void restartEngineAfterConfigurationChange(const platform::Notification& notification);

private:
    static void updateSession();
    static void setFinalMixer(std::shared_ptr<TWMixer> mixer);
    static void observeChanges();
    static void removeObservations();
};

/// A manager state of its own (engine, output, final mixer, waiting nodes): what the class-level
/// members work on, on a thread where a Use of it lives, instead of the process's. One instrument
/// instance of several in a process builds, wires, starts and tears down its own graph under it.
class TWManagerContext {
public:
    TWManagerContext();
    ~TWManagerContext();
    TWManagerContext(const TWManagerContext&) = delete;
    TWManagerContext& operator=(const TWManagerContext&) = delete;

    /// While it lives, the manager on this thread is the context's; the one in force before
    /// returns after it (uses nest).
    class Use {
    public:
        explicit Use(TWManagerContext& context);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        tw::manager::State* previous_;
    };

private:
    std::unique_ptr<tw::manager::State> state_;
};

namespace tw {
/// The domain of the render errors below (code 1, the message as the localized description).
inline constexpr const char* kRenderToFileErrorDomain = "AVAudioEngine ext";

/// Renders `duration` seconds of the engine's graph into `file` without the hardware: stops the
/// engine if it runs, switches it to offline manual rendering with the file's processing format
/// and `maximumFrameCount`, resets and starts it, runs `prerender`, then renders blocks until
/// the file holds rate × duration frames (frames it held before count), reporting progress
/// (0 … 1, never falling) after each write, and leaves the engine stopped in real-time mode.
/// Throws platform::Error: "Seconds needs to be a positive value" for a negative or NaN
/// duration and "Seconds needs to be a finite value" for one whose frame count is not
/// representable, both before the engine is touched; the engine's and the file's errors;
/// "Couldn't create buffer in renderToFile"; "renderToFile render error" for a failed block.
void renderToFile(platform::AudioEngine& engine, platform::AudioFile& file, std::uint32_t maximumFrameCount,
                  double duration, const std::function<void()>& prerender = {},
                  const std::function<void(double)>& progress = {});

/// The engine's own connect with the shared format; no repairs.
void connect(platform::AudioEngine& engine, const std::shared_ptr<platform::AudioNode>& source,
             const std::shared_ptr<platform::AudioNode>& destination);
} // namespace tw
