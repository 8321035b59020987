#include "Platform/Audio/AudioEngine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/ExitGuard.hpp"
#include "Platform/Audio/GraphRenderer.hpp"
#include "Platform/Audio/GraphSnapshot.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/NodeEngineState.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Audio/Tap.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform {

namespace {

// setRenderProfiler's profiler, loaded once per cycle.
std::atomic<RenderProfiler*> renderProfiler{nullptr};

// The smallest cycle a tap's ring is sized for, so that a later, larger maximum still fits.
constexpr std::uint32_t kTapCycleFrames = 4096;

// The engine whose cycle runs on this thread, if any.
thread_local const void* engineCycleOnThread = nullptr;

const Log& engineLog() {
    static const Log log(TW_DOMAIN_PREFIX, "audioEngine");
    return log;
}

// What the exception being handled says.
std::string currentExceptionText() {
    // Works by rethrowing the current exception, so it may be called only from within a catch
    // block; with no exception being handled, the bare throw would end the process.
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Asks a lost device for its successor (AudioDevice::reopen) on a thread of its own, every
// kInterval but never sooner than kGrace after the loss, and hands the first one to `found` (on
// that thread) before it ends. The grace lets the lost JACK client's threads finish the server's
// last notifications: libjack frees that client when this process next opens one, cancelling its
// threads wherever they are, and a thread cancelled inside libjack with a lock held leaves the
// open waiting for good. Destroying the watch stops it; destroyed from within `found`, it lets its
// thread end on its own.
class DeviceReturnWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kGrace = std::chrono::seconds(1);
    static constexpr auto kInterval = std::chrono::milliseconds(250);
    using Found = std::function<void(std::shared_ptr<AudioDevice>)>;

    // The first attempt comes at the later of one second after the loss and 250 ms from now. A
    // watch made 400 ms after the loss waits until 1000 ms after it; one made 5 s after the loss
    // waits 250 ms.
    DeviceReturnWatch(std::shared_ptr<AudioDevice> lost, Clock::time_point lostAt, Found found)
        : control_(std::make_shared<Control>(std::move(lost), std::move(found))),
          thread_(&DeviceReturnWatch::run, control_, std::max(lostAt + kGrace, Clock::now() + kInterval)) {}
    ~DeviceReturnWatch() {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // test of the flag and its going to sleep.
            std::lock_guard lock(control_->mutex);
            control_->stopped = true;
        }
        control_->wake.notify_all();
        // A thread cannot join itself. The detached thread can still finish, because it uses the
        // shared Control and not this object. On other threads the join lasts until a reopen or
        // `found` call in progress returns, so the caller must not hold a lock that `found` needs.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    DeviceReturnWatch(const DeviceReturnWatch&) = delete;
    DeviceReturnWatch& operator=(const DeviceReturnWatch&) = delete;

private:
    // Shared between the watch and its thread so that it outlives whichever ends first. The device
    // and callback are constant and read without the mutex; the mutex guards the stop flag.
    struct Control {
        Control(std::shared_ptr<AudioDevice> lostDevice, Found onFound)
            : lost(std::move(lostDevice)), found(std::move(onFound)) {}
        const std::shared_ptr<AudioDevice> lost;
        const Found found;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
    };

    static void run(const std::shared_ptr<Control>& control, Clock::time_point attempt) {
        // The next attempt is counted from the end of the failed one, so a slow reopen lengthens
        // the period and attempts do not pile up.
        for (;; attempt = Clock::now() + kInterval) {
            {
                std::unique_lock lock(control->mutex);
                if (control->wake.wait_until(lock, attempt, [&] { return control->stopped; })) return;
            }
            // Runs without the mutex, so a stop can arrive meanwhile and `found` is still called.
            // The receiver has to recognise a late successor, as deviceReturned does with its
            // generation number.
            if (auto successor = control->lost->reopen()) {
                control->found(std::move(successor));
                return;
            }
        }
    }

    // Declared before the thread because members are initialised in declaration order and the
    // thread starts with a copy of this pointer.
    std::shared_ptr<Control> control_;
    std::thread thread_;
};

// Set on a device thread while period devices' clients run.
thread_local bool insidePeriodClients = false;

} // namespace

using graph::bytesFor;
using graph::GraphPicture;
using graph::Snapshot;
using graph::sliceList;
using graph::zeroList;

// MARK: - Impl

struct AudioEngine::Impl {
    explicit Impl(AudioEngine& engine) : owner(engine), client(*this) {}

    // One edge of the graph. A source bus may feed several destinations, but connect keeps at most
    // one connection per destination bus. The shared pointers keep both ends alive while the edge
    // exists.
    struct Connection {
        std::shared_ptr<AudioNode> source;
        AudioNodeBus sourceBus = 0;
        std::shared_ptr<AudioNode> destination;
        AudioNodeBus destinationBus = 0;
        std::optional<AudioFormat> format; // none: the source's format, followed as it changes
    };

    // An object waiting for render cycles to end, with the number of cycles that had started when
    // it was retired. collectDue releases it once that many have finished.
    struct Retired {
        std::uint64_t startedMark;
        std::shared_ptr<const void> object;
    };

    class DeviceClient final : public AudioDevice::Client {
    public:
        explicit DeviceClient(Impl& impl) : impl_(impl) {}
        void renderDevice(std::uint32_t frames, const AudioBufferList* input, AudioBufferList& output,
                          const AudioTimeStamp& timeStamp) noexcept override {
            impl_.renderDevice(frames, input, output, timeStamp);
        }

    private:
        Impl& impl_;
    };

    // Holds the graph lock. Leaving the outermost scope releases what retired, hands removed taps
    // what they still hold and stops them, after unlocking: a tap's block may itself be waiting
    // for the lock.
    class Scope {
    public:
        // The member initialiser takes the lock before the body counts the depth, so the plain
        // integer is guarded. The mutex is recursive, which lets engine methods be called again by
        // code running inside an edit on the same thread.
        explicit Scope(Impl& impl) : impl_(impl), lock_(impl.mutex) { ++impl_.depth; }
        ~Scope() {
            std::vector<std::shared_ptr<const void>> garbage;
            std::vector<std::shared_ptr<Tap>> finished;
            std::vector<std::shared_ptr<Tap>> stopped;
            // An inner scope leaves the lists for the outermost one, since the lock is still held
            // when the inner one ends.
            if (--impl_.depth == 0) {
                impl_.collectDue();
                garbage.swap(impl_.garbage);
                finished.swap(impl_.tapsToFinish);
                stopped.swap(impl_.tapsToStop);
            }
            lock_.unlock();
            // The three local lists are destroyed at the end of this destructor, after the unlock,
            // so destructors of nodes, devices and watches run without the graph lock.
            for (const auto& tap : finished) tap->finish();
            for (const auto& tap : stopped) tap->stop();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Impl& impl_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    AudioEngine& owner;
    std::recursive_mutex mutex;
    int depth = 0;
    std::vector<std::shared_ptr<const void>> garbage;
    std::vector<std::shared_ptr<Tap>> tapsToFinish; // removed: deliver what they hold, then stop
    std::vector<std::shared_ptr<Tap>> tapsToStop;

    // The graph.
    std::vector<std::shared_ptr<AudioNode>> nodes;
    // The same nodes as in the list above, for quick membership tests. The two must change
    // together; the list keeps the order of attachment.
    std::unordered_set<const AudioNode*> attached;
    std::vector<Connection> connections;
    std::shared_ptr<OutputNode> outputNode;
    std::shared_ptr<InputNode> inputNode;
    std::shared_ptr<MixerNode> mainMixer;

    // Running.
    bool prepared = false;
    // The largest cycle the node resources are allocated for, and 0 when nothing is prepared.
    std::uint32_t preparedFrames = 0;
    // Copies for the device thread, which must not take the lock. A maximum of 0 makes
    // renderDevice output silence.
    std::atomic<std::uint32_t> renderMaxFrames{0};
    std::atomic<double> renderSampleRate{0};
    std::atomic<bool> running{false};
    std::shared_ptr<AudioDevice> device;
    // Separate from `running`, because manual rendering runs without a started device and halt
    // must then not stop one.
    bool deviceStarted = false;
    bool handlerInstalled = false;
    bool deviceOpenedHere = false; // by openDefaultDevice, not given with setDevice
    // A lost device (AudioDevice::isLost) is replaced by a null device standing in for it; while
    // the engine runs on the stand-in, a watch waits for the lost device's successor.
    std::shared_ptr<AudioDevice> lostDevice;
    DeviceReturnWatch::Clock::time_point lostAt;
    std::shared_ptr<DeviceReturnWatch> returnWatch;
    // Raised for each new watch, so that a successor delivered by an earlier watch can be told
    // from one the current watch found.
    std::uint64_t watchGeneration = 0;
    DeviceClient client;
    std::atomic<std::int64_t> deviceSampleTime{0};
    // The rate the graph's connections were made for: the device's at a start, the new one after
    // moveConnectionsToSampleRate. A device that returns at another rate renders silence until
    // the graph moves to it (`awaitedRate`, 0 when none is awaited): a graph rendered at a rate it
    // was not made for plays out of tune and off time.
    double graphRate = 0;
    std::atomic<double> awaitedRate{0};

    // Period devices (makePeriodDevice): their clients, called at the start of each device
    // period, and the periods counted so that a stop can wait for a call in flight.
    class PeriodDevice;
    static constexpr std::size_t kMaxPeriodClients = 4;
    // A null slot is free. A period device claims one by compare-and-swap, so the device thread
    // can walk the array without a lock.
    std::array<std::atomic<AudioDevice::Client*>, kMaxPeriodClients> periodClients{};
    std::atomic<std::uint64_t> periodsStarted{0};
    std::atomic<std::uint64_t> periodsFinished{0};
    std::vector<std::weak_ptr<PeriodDevice>> periodDevices; // lock held

    // Manual rendering. The atomics are what the render thread reads.
    std::optional<ManualRenderingMode> manualMode;
    AudioFormat manualFormat;
    std::uint32_t manualMaxFrames = 0;
    std::shared_ptr<const ManualInput> manualInput;
    // The manual mode as an integer, or -1 when manual rendering is off. Render calls read this
    // copy because the optional above belongs to the lock.
    std::atomic<int> manualModeValue{-1};
    std::atomic<std::uint32_t> manualMaxFramesValue{0};
    std::atomic<std::int64_t> manualSampleTime{0};

    // Publication and retirement.
    const std::shared_ptr<RenderEpoch> epoch = std::make_shared<RenderEpoch>();
    // What a cycle loads. The pointer owns nothing: currentOwner keeps the snapshot alive, and
    // publish changes both so that the old one is retired and not freed under a cycle.
    std::atomic<Snapshot*> current{nullptr};
    std::shared_ptr<Snapshot> currentOwner;
    std::vector<Retired> retired;
    // Held for the whole of a cycle, so cycles of one engine do not overlap. collectDue relies on
    // this when it compares a plain count of finished cycles with a mark.
    std::atomic_flag cycleBusy;

    // MARK: Graph queries (lock held)

    bool isAttached(const AudioNode* node) const { return node && attached.count(node) != 0; }

    void requireAttached(const std::shared_ptr<AudioNode>& node, const char* operation) const {
        if (!node) Exception::raise(kInvalidArgumentException, std::string(operation) + ": the node is null");
        if (!isAttached(node.get())) {
            Exception::raise(kInternalInconsistencyException,
                             std::string(operation) + ": " + node->name() + " is not attached to this engine");
        }
    }

    static std::optional<AudioFormat> checkedFormat(const std::optional<AudioFormat>& format) {
        // A missing format and an empty one mean the same: the connection follows its source's
        // default format.
        if (!format || format->isEmpty()) return std::nullopt;
        if (!format->isStandard()) {
            Exception::raise(kInvalidArgumentException, "Connections carry 32-bit float, non-interleaved formats");
        }
        return format;
    }

    AudioFormat effectiveFormat(const Connection& connection) const {
        return connection.format ? *connection.format : connection.source->defaultFormat();
    }

    AudioFormat busFormat(const AudioNode& node, bool input, AudioNodeBus bus) const {
        if (isAttached(&node)) {
            // Searches connections in the order they were made, so an output bus that feeds
            // several inputs reports the format of the first. A node that is unattached or a bus
            // that is unconnected reports the node's default.
            for (const auto& connection : connections) {
                const bool matches = input ? connection.destination.get() == &node && connection.destinationBus == bus
                                           : connection.source.get() == &node && connection.sourceBus == bus;
                if (matches) return effectiveFormat(connection);
            }
        }
        return node.defaultFormat();
    }

    AudioFormat renderFormat() const {
        if (manualMode) return manualFormat;
        if (device) {
            // A device with inputs only still needs a format to render in, so 0 output channels
            // count as 1. Without a usable device format the session's rate in stereo serves, then
            // 44100 Hz.
            const AudioFormat format =
                AudioFormat::standard(device->sampleRate(), std::max(device->outputChannels(), 1u));
            if (!format.isEmpty()) return format;
        }
        const AudioFormat format = AudioFormat::standard(AudioSession::sharedInstance().sampleRate(), 2);
        return format.isEmpty() ? AudioFormat::standard(44100, 2) : format;
    }

    AudioFormat deviceInputFormat() const {
        if (manualMode) return manualInput ? manualInput->format : AudioFormat();
        if (device && device->inputChannels() > 0) {
            return AudioFormat::standard(device->sampleRate(), device->inputChannels());
        }
        return AudioFormat();
    }

    bool hasTaps(const AudioNode& node) const {
        // Removing a tap leaves a null entry in the list, so a list that is not empty does not
        // prove there is a tap.
        for (const auto& tap : node.engineState_->taps) {
            if (tap) return true;
        }
        return false;
    }

    std::uint32_t tapChannels(const AudioNode& node, AudioNodeBus bus) const {
        // The tap's format was fixed at installation; its channel count is kept beside it.
        const auto& state = *node.engineState_;
        return bus < state.tapChannels.size() ? state.tapChannels[bus] : 0;
    }

    // MARK: Graph edits (lock held)

    void attach(const std::shared_ptr<AudioNode>& node) {
        if (!node) Exception::raise(kInvalidArgumentException, "attach: the node is null");
        // Attaching a node again to the same engine does nothing and keeps its taps.
        if (isAttached(node.get())) return;
        auto& state = *node->engineState_;
        std::shared_ptr<const RenderEpoch> previous;
        std::uint64_t mark = 0;
        {
            // The node may belong to an engine with a different graph lock, so a mutex shared
            // between engines guards the change of ownership. A node whose former engine no longer
            // exists counts as free.
            std::lock_guard membership(nodeMembershipMutex());
            if (!node->engine_.expired()) {
                Exception::raise(kInternalInconsistencyException,
                                 "attach: " + node->name() + " is attached to another engine");
            }
            node->engine_ = owner.weak_from_this();
            // Takes over the record of the last engine's cycles. The wait on it comes after the
            // membership mutex is released, so other engines can attach and detach meanwhile.
            previous = std::move(state.detachedFrom);
            mark = state.detachedAt;
        }
        // A cycle of the engine it left may still be rendering it.
        while (previous && !previous->hasFinishedCyclesBefore(mark)) std::this_thread::yield();
        state.taps.clear();
        state.tapChannels.clear();
        // Added after that wait, so the rebuild that follows cannot re-allocate the node while the
        // former engine is still rendering it.
        nodes.push_back(node);
        attached.insert(node.get());
    }

    void detach(const std::shared_ptr<AudioNode>& node) {
        if (!isAttached(node.get())) return;
        // Edges go together with the node, so that no connection refers to a node outside the
        // list. The special-node pointers are cleared too, which lets the next request for that
        // node make a new one.
        std::erase_if(connections, [&](const Connection& c) { return c.source == node || c.destination == node; });
        std::erase(nodes, node);
        attached.erase(node.get());
        if (node == outputNode) outputNode.reset();
        if (node == inputNode) inputNode.reset();
        if (node == mainMixer) mainMixer.reset();
        auto& state = *node->engineState_;
        std::vector<std::shared_ptr<Tap>> taps;
        // Snapshots refer to taps by raw pointer, so ownership moves to this list and lasts until
        // a snapshot without them is published.
        for (auto& tap : state.taps) {
            if (tap) taps.push_back(std::move(tap));
        }
        state.taps.clear();
        state.tapChannels.clear();
        // Retired only once a snapshot without them is published.
        rebuild();
        {
            std::lock_guard membership(nodeMembershipMutex());
            node->engine_.reset();
            // The mark is read after rebuild has published, so cycles started later cannot reach
            // the node. The epoch is shared, so the next attach can wait on it even if this engine
            // is gone by then.
            state.detachedFrom = epoch;
            state.detachedAt = epoch->started.load(std::memory_order_seq_cst);
        }
        if (!taps.empty()) settleRemovedTaps();
        for (auto& tap : taps) {
            // The tap goes to two lists: this one delivers its remaining data when the scope ends,
            // while retirement keeps the object until cycles that could touch it have ended.
            tapsToFinish.push_back(tap);
            retire(std::move(tap));
        }
        retire(node);
    }

    // After a snapshot without a removed tap is published: once the cycles that may still push
    // into it have ended, what its ring holds is all it will get, and the scope hands that over.
    void settleRemovedTaps() const {
        // A render thread skips the wait, because the cycle it would wait for may be its own. A
        // stopped engine has no cycle to wait for.
        if (running.load() && !isRenderThread()) waitForCyclesInFlight();
    }

    void connect(const std::shared_ptr<AudioNode>& source, AudioNodeBus sourceBus,
                 const std::vector<ConnectionPoint>& points, const std::optional<AudioFormat>& format) {
        requireAttached(source, "connect");
        if (sourceBus >= source->numberOfOutputs()) {
            Exception::raise(kInvalidArgumentException, "connect: " + source->name() + " has no output bus " +
                                                            std::to_string(sourceBus));
        }
        // The points are checked before the first connection is removed, so a refused call leaves
        // the graph as it was.
        for (const auto& point : points) {
            requireAttached(point.node, "connect");
            // Mixers are exempt from the bus check because their input count grows to fit below.
            if (!dynamic_cast<MixerNode*>(point.node.get()) && point.bus >= point.node->numberOfInputs()) {
                Exception::raise(kInvalidArgumentException, "connect: " + point.node->name() + " has no input bus " +
                                                                std::to_string(point.bus));
            }
        }
        const auto checked = checkedFormat(format);

        // The new points replace what this output bus fed before, so an empty list of points
        // disconnects the bus.
        std::erase_if(connections, [&](const Connection& c) { return c.source == source && c.sourceBus == sourceBus; });
        for (const auto& point : points) {
            // An input bus takes a single connection, so the new one displaces whatever was
            // connected there.
            std::erase_if(connections, [&](const Connection& c) {
                return c.destination == point.node && c.destinationBus == point.bus;
            });
            connections.push_back(Connection{source, sourceBus, point.node, point.bus, checked});
            // Connecting to bus 5 of a mixer with 2 inputs raises its input count to 6; buses 2 to
            // 4 exist but stay unconnected.
            if (dynamic_cast<MixerNode*>(point.node.get()) && point.bus >= point.node->inputs_.load()) {
                point.node->setBusCounts(point.bus + 1, point.node->outputs_.load());
            }
        }
    }

    AudioNodeBus nextAvailableInputBus(const AudioNode& node) const {
        if (!isAttached(&node)) return 0;
        // Finds the lowest free bus, filling gaps: with 0, 1 and 3 taken it returns 2. The loop
        // ends because the list of connections is finite. The result may be beyond the node's
        // present input count.
        for (AudioNodeBus bus = 0;; ++bus) {
            const bool taken = std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
                return c.destination.get() == &node && c.destinationBus == bus;
            });
            if (!taken) return bus;
        }
    }

    std::shared_ptr<OutputNode> ensureOutputNode() {
        // Created on first use and again after it was detached, since detach clears the pointer.
        if (!outputNode) {
            outputNode.reset(new OutputNode());
            attach(outputNode);
            rebuild();
        }
        return outputNode;
    }

    // MARK: Render resources and snapshots (lock held)

    std::vector<AudioFormat> busFormats(const AudioNode& node) const {
        std::vector<AudioFormat> formats;
        const std::uint32_t inputs = node.numberOfInputs();
        const std::uint32_t outputs = node.numberOfOutputs();
        formats.reserve(inputs + outputs);
        // Inputs come first, then outputs, each in bus order. isCurrent compares this list with
        // the stored one element by element, so the order must stay the same.
        for (AudioNodeBus bus = 0; bus < inputs; ++bus) formats.push_back(busFormat(node, true, bus));
        for (AudioNodeBus bus = 0; bus < outputs; ++bus) formats.push_back(busFormat(node, false, bus));
        return formats;
    }

    bool isCurrent(const AudioNode& node, const std::vector<AudioFormat>& formats) const {
        const auto& state = *node.engineState_;
        // A different cycle size makes the resources out of date for any node. A change of format
        // does so only for nodes that ask to be re-allocated for it.
        if (!state.allocated || state.allocatedFrames != preparedFrames) return false;
        return !node.reallocatesForFormatChanges() || state.allocatedFormats == formats;
    }

    void allocate(AudioNode& node, std::vector<AudioFormat> formats) {
        auto& state = *node.engineState_;
        if (state.allocated) {
            node.deallocateRenderResources();
            // Cleared before the new allocation, so that if that throws the node counts as
            // unallocated and is not deallocated a second time.
            state.allocated = false;
        }
        node.allocateRenderResources(preparedFrames);
        state.allocated = true;
        state.allocatedFrames = preparedFrames;
        state.allocatedFormats = std::move(formats);
    }

    void deallocateAll() {
        for (const auto& node : nodes) {
            auto& state = *node->engineState_;
            if (state.allocated) {
                node->deallocateRenderResources();
                state.allocated = false;
            }
        }
    }

    // Brings every node's render resources up to date and publishes a snapshot of the graph. A
    // node that a running graph may be rendering is first left out of a published snapshot and
    // re-allocated once no cycle can be using it.
    void rebuild() {
        // Before the engine is prepared, edits change only the lists. prepareResources calls this
        // again and then covers all of them.
        if (!prepared) return;
        std::unordered_set<const AudioNode*> held;
        for (const auto& node : nodes) {
            auto formats = busFormats(*node);
            if (isCurrent(*node, formats)) continue;
            // An allocated node may be in the published snapshot and so in use by a cycle right
            // now. A node without resources was not being rendered and can be allocated at once.
            if (node->engineState_->allocated && running.load()) {
                held.insert(node.get());
            } else {
                allocate(*node, std::move(formats));
            }
        }
        if (!held.empty()) {
            // The order matters: publish without the held nodes, wait for cycles that may have
            // loaded the older snapshot, then re-allocate. Cycles that start in between render the
            // graph without those nodes.
            publish(build(&held));
            waitForCyclesInFlight();
            for (const auto& node : nodes) {
                if (held.count(node.get())) allocate(*node, busFormats(*node));
            }
        }
        publish(build(nullptr));
    }

    // A snapshot of the graph without the `excluded` nodes (all of them when `empty`).
    std::shared_ptr<Snapshot> build(const std::unordered_set<const AudioNode*>* excluded, bool empty = false) const {
        GraphPicture picture;
        picture.maxFrames = preparedFrames;
        picture.sampleRate = renderFormat().sampleRate();
        picture.manual = manualMode.has_value();
        picture.manualInput = manualInput;
        // The empty form keeps the cycle size, rate and manual input, so cycles can go on while no
        // node is rendered.
        if (empty) return graph::buildSnapshot(picture);

        // Each output bus's format: that of its first connection, as busFormat() finds it.
        std::unordered_map<const AudioNode*, std::int32_t> index;
        std::unordered_map<const AudioNode*, std::vector<const Connection*>> outgoing;
        // The pointers refer into the connection list, which must not change while the snapshot is
        // built; the lock held by the caller ensures that.
        for (const auto& connection : connections) outgoing[connection.source.get()].push_back(&connection);
        for (const auto& held : nodes) {
            AudioNode* node = held.get();
            if (excluded && excluded->count(node)) continue;
            // Recorded before the node is pushed, so the list's size is the index the node is
            // about to get. The edges below use these indices.
            index.emplace(node, static_cast<std::int32_t>(picture.nodes.size()));
            GraphPicture::Node entry;
            entry.node = node;
            entry.inputCount = node->numberOfInputs();
            entry.tapped = hasTaps(*node);
            entry.pullsOnDemand = node->pullsInputOnDemand();
            // Compares exact types, so an object of a class derived from MixerNode or SourceNode
            // is not marked as one.
            entry.mixer = typeid(*node) == typeid(MixerNode);
            entry.sourceNode = typeid(*node) == typeid(SourceNode);
            const auto& taps = node->engineState_->taps;
            // The output node gets no output buses in the picture; its tap on bus 0 is passed on
            // separately.
            if (node == outputNode.get()) {
                picture.output = static_cast<std::int32_t>(picture.nodes.size());
                if (!taps.empty() && taps[0]) {
                    picture.outputTap = taps[0].get();
                    picture.outputTapChannels = tapChannels(*node, 0);
                }
            } else {
                const auto found = outgoing.find(node);
                const std::uint32_t outputs = node->numberOfOutputs();
                entry.outputs.resize(outputs);
                for (AudioNodeBus bus = 0; bus < outputs; ++bus) {
                    GraphPicture::Bus& out = entry.outputs[bus];
                    const Connection* first = nullptr;
                    if (found != outgoing.end()) {
                        for (const Connection* connection : found->second) {
                            if (connection->sourceBus == bus) {
                                first = connection;
                                break;
                            }
                        }
                    }
                    // A bus without a connection takes its channel count from the node's default
                    // format, which leaves a tap on an unconnected bus with channels to record.
                    out.channels = (first ? effectiveFormat(*first) : node->defaultFormat()).channelCount();
                    if (bus < taps.size() && taps[bus]) {
                        out.tap = taps[bus].get();
                        out.tapChannels = tapChannels(*node, bus);
                    }
                }
            }
            if (node == inputNode.get()) {
                picture.input = static_cast<std::int32_t>(picture.nodes.size());
                picture.inputNode = inputNode.get();
            }
            picture.nodes.push_back(std::move(entry));
        }
        for (const auto& connection : connections) {
            const auto source = index.find(connection.source.get());
            const auto destination = index.find(connection.destination.get());
            // An edge with an excluded end is left out, as there is no index for it.
            if (source == index.end() || destination == index.end()) continue;
            picture.edges.push_back(GraphPicture::Edge{source->second, connection.sourceBus, destination->second,
                                                       connection.destinationBus});
        }
        return graph::buildSnapshot(picture);
    }

    void publish(std::shared_ptr<Snapshot> snapshot) {
        // The store comes before retire reads the count of started cycles, while a cycle raises
        // that count before it loads the pointer. With sequentially consistent order, a cycle is
        // either included in the mark or sees the new snapshot. Reversing either pair could free a
        // snapshot in use.
        current.store(snapshot.get(), std::memory_order_seq_cst);
        if (auto previous = std::exchange(currentOwner, std::move(snapshot))) retire(std::move(previous));
    }

    // Keeps `object` until every cycle begun so far has ended; at once when nothing renders.
    void retire(std::shared_ptr<const void> object) {
        // With nothing running, the object goes straight to the garbage list, which the outermost
        // scope releases after unlocking.
        if (!running.load(std::memory_order_seq_cst)) {
            garbage.push_back(std::move(object));
            return;
        }
        retired.push_back(Retired{epoch->started.load(std::memory_order_seq_cst), std::move(object)});
    }

    void collectDue() {
        const std::uint64_t finished = epoch->finished.load(std::memory_order_acquire);
        // Items still waiting move to the front in their old order and the due ones to the back.
        // With 6 cycles finished, objects marked 5 and 6 are released and one marked 7 stays for a
        // later scope.
        auto due = std::stable_partition(retired.begin(), retired.end(),
                                         [finished](const Retired& item) { return item.startedMark > finished; });
        for (auto it = due; it != retired.end(); ++it) garbage.push_back(std::move(it->object));
        retired.erase(due, retired.end());
    }

    // Offline rendering, before its cycle and outside the render scope: every node prepares
    // the cycle and every tap gets room for its frames.
    void waitForTapRoom(std::uint32_t frames) {
        if (manualModeValue.load(std::memory_order_acquire) != static_cast<int>(ManualRenderingMode::Offline)) return;
        if (isRenderThread()) return; // a render nested in another cannot wait
        std::vector<std::shared_ptr<Tap>> taps;
        std::vector<std::shared_ptr<AudioNode>> present;
        {
            // The lists are copied under the lock and used after it is released. Waiting with the
            // lock held could block for good, since a tap's block may need the lock before the tap
            // can make room.
            Scope scope(*this);
            for (const auto& node : nodes) {
                present.push_back(node);
                for (const auto& tap : node->engineState_->taps) {
                    if (tap) taps.push_back(tap);
                }
            }
        }
        for (const auto& node : present) node->prepareOfflineCycle(frames);
        for (const auto& tap : taps) tap->waitForRoom(frames);
    }

    void waitForCyclesInFlight() const {
        // Waits for cycles started up to this point, not for later ones, so a steadily rendering
        // device cannot hold it here forever. It must not run inside a cycle of this engine, which
        // could not end meanwhile.
        const std::uint64_t mark = epoch->started.load(std::memory_order_seq_cst);
        while (!epoch->hasFinishedCyclesBefore(mark)) std::this_thread::yield();
    }

    // MARK: Running (lock held)

    void prepareResources() {
        std::uint32_t frames = 0;
        if (manualMode) {
            frames = manualMaxFrames;
        } else {
            if (!device) openDefaultDevice();
            frames = device->bufferFrames();
        }
        // A device that reports 0 frames counts as 1, because a maximum of 0 means that nothing is
        // prepared.
        frames = std::max(frames, 1u);
        if (!prepared || preparedFrames != frames) {
            // While running, the old maximum and resources stay in use. A device period longer
            // than that maximum is split by renderDevice.
            if (running.load()) return; // the maximum changes only while stopped
            prepared = true;
            preparedFrames = frames;
        }
        renderMaxFrames.store(preparedFrames, std::memory_order_relaxed);
        // The rate is read again on each preparation, because it can differ between devices even
        // when the cycle size does not.
        renderSampleRate.store(renderFormat().sampleRate(), std::memory_order_relaxed);
        rebuild();
    }

    // The default device, with two input channels once the input node exists.
    void openDefaultDevice() {
        device = AudioDevice::openDefault({.inputChannels = inputNode ? 2u : 0u});
        deviceOpenedHere = true;
    }

    // The session's inputs as the device lists them, and its choice of input followed.
    void reportInputs() {
        auto& session = AudioSession::sharedInstance();
        // A device that gives no list leaves the session's list unchanged, which is different from
        // reporting an empty one.
        if (auto inputs = device->availableInputs()) session.setAvailableInputs(std::move(inputs));
        if (device->inputChannels() == 0) return;
        // The session keeps this observer, so it holds the engine weakly; a strong reference would
        // keep the engine alive through the session.
        std::weak_ptr<AudioEngine> weakEngine = owner.weak_from_this();
        session.setPreferredInputObserver([weakEngine](const SessionPort& input) {
            auto engine = weakEngine.lock();
            if (!engine) return;
            std::shared_ptr<AudioDevice> started;
            {
                // The lock is held only to fetch the device. The shared pointer keeps that device
                // alive while selectInput runs without the lock.
                Scope scope(*engine->impl_);
                if (engine->impl_->deviceStarted) started = engine->impl_->device;
            }
            if (started) started->selectInput(input);
        });
    }

    // `reason`: why the session's route changes, when the caller knows (see replaceLostDevice).
    // `returning`: a device standing in for a lost one, or its successor, takes over the running
    // graph, made for `graphRate`.
    void start(std::optional<RouteChangeReason> reason = std::nullopt, bool returning = false) {
        if (running.load()) return;
        // Manual rendering needs no device: running only opens the way for render calls made by
        // the owner.
        if (manualMode) {
            prepareResources();
            running.store(true, std::memory_order_seq_cst);
            return;
        }
        if (!device) openDefaultDevice();
        detail::armExitGuard();
        if (replaceLostDevice()) reason = RouteChangeReason::OldDeviceUnavailable;
        prepareResources();
        const double rate = device->sampleRate();
        // An ordinary start takes the device's rate as the graph's. A takeover keeps the old rate,
        // so that a device returning at another rate is noticed.
        if (!returning || graphRate <= 0) graphRate = rate;
        // For a graph made at 48000 Hz and a device back at 44100 Hz, awaitedRate becomes 44100
        // and renderDevice outputs silence. moveConnectionsToSampleRate(48000, 44100) then sets
        // the graph's rate to 44100 and clears the wait.
        awaitedRate.store(rate == graphRate ? 0.0 : rate, std::memory_order_seq_cst);
        if (rate != graphRate) {
            const auto hertz = [](double value) { return std::to_string(std::llround(value)) + " Hz"; };
            engineLog().write(LogType::Default, device->name() + " renders at " + hertz(rate) +
                                                    "; silent until the graph moves from " + hertz(graphRate) +
                                                    " to it");
        }
        // The second value is the period in seconds: 512 frames at 48000 Hz last about 0.0107 s.
        AudioSession::sharedInstance().setHardwareValues(rate, static_cast<double>(device->bufferFrames()) / rate);
        if (!handlerInstalled) {
            std::weak_ptr<AudioEngine> weakEngine = owner.weak_from_this();
            // Used only to compare identities in configurationChanged and not dereferenced, so it
            // may outlive the device it points to.
            const AudioDevice* watched = device.get();
            device->setConfigurationChangeHandler([weakEngine, watched] {
                if (auto engine = weakEngine.lock()) engine->impl_->configurationChanged(watched);
            });
            handlerInstalled = true;
        }
        deviceSampleTime.store(0, std::memory_order_relaxed);
        // Set before the device starts, because its first callback may come before start returns,
        // and a cycle that finds the flag clear is refused.
        running.store(true, std::memory_order_seq_cst);
        try {
            device->start(client);
        } catch (...) {
            // A failed start leaves the prepared resources and the handler in place, so another
            // start can reuse them.
            running.store(false, std::memory_order_seq_cst);
            throw;
        }
        deviceStarted = true;
        // A device that refused to start has not become the route.
        AudioSession::sharedInstance().setCurrentRoute(device->route(), reason);
        reportInputs();
        if (lostDevice) watchForReturn();
    }

    // Puts a null device in the place of a lost one, at its rate, period and channels, so that the
    // graph goes on rendering in real time; true when it did.
    bool replaceLostDevice() {
        if (!device->isLost()) return false;
        auto standIn = AudioDevice::openNull(device->sampleRate(), device->bufferFrames(), device->outputChannels(),
                                             device->inputChannels());
        engineLog().write(LogType::Default, device->name() + " is lost; rendering into the null device until it returns");
        // Must come before the exchange, since it clears the handler on whatever `device` holds at
        // that moment. The lost device is kept because its reopen method is what finds the
        // successor.
        forgetDevice();
        lostDevice = std::exchange(device, std::move(standIn));
        lostAt = DeviceReturnWatch::Clock::now();
        return true;
    }

    // While running on a stand-in: the lost device's successor, once it can be opened, takes over.
    void watchForReturn() {
        const std::uint64_t generation = ++watchGeneration;
        std::weak_ptr<AudioEngine> weakEngine = owner.weak_from_this();
        returnWatch = std::make_shared<DeviceReturnWatch>(
            lostDevice, lostAt, [weakEngine, generation](std::shared_ptr<AudioDevice> successor) {
                const detail::ExitGuardedCall call;
                if (!call.entered()) return;
                if (auto engine = weakEngine.lock()) engine->impl_->deviceReturned(generation, std::move(successor));
            });
    }

    // On the watch's thread.
    void deviceReturned(std::uint64_t generation, std::shared_ptr<AudioDevice> successor) {
        {
            Scope scope(*this);
            // Checked under the lock: the engine may have been stopped, or given another watch,
            // while the successor was being opened.
            if (!returnWatch || generation != watchGeneration) {
                garbage.push_back(std::move(successor)); // closed after the lock
                return;
            }
            // Also moves the watch to the garbage list. The scope then destroys it on the watch's
            // own thread, which is the case its destructor handles by detaching.
            halt(true);
            forgetDevice();
            auto standIn = std::exchange(device, std::move(successor));
            // Cleared before the start, because start sets up a new watch whenever a lost device
            // is recorded.
            auto lost = std::exchange(lostDevice, nullptr);
            try {
                start(RouteChangeReason::NewDeviceAvailable, true);
                engineLog().write(LogType::Default, "Rendering on " + device->name() + " again");
                garbage.push_back(std::move(standIn));
                garbage.push_back(std::move(lost));
            } catch (...) {
                engineLog().write(LogType::Error, "Cannot start on " + device->name() + " (" +
                                                      currentExceptionText() + "); staying on the null device");
                forgetDevice();
                garbage.push_back(std::exchange(device, std::move(standIn)));
                lostDevice = std::move(lost);
                startOnStandIn();
            }
        }
        // Posted after the scope has ended, so observers can use the engine, even from other
        // threads, without meeting a held lock.
        NotificationCenter::defaultCenter()->post(kEngineConfigurationChangeNotification, &owner);
        notifyPeriodDevices();
    }

    // Stops rendering; `release` also frees every render resource (stop), else keeps them (pause).
    void halt(bool release) {
        if (running.load()) {
            // Cleared before the device stops, so that a cycle starting now finds no snapshot. The
            // wait after the device stops covers a cycle that had read the flag earlier, and with
            // manual rendering that wait alone is what ends the last cycle.
            running.store(false, std::memory_order_seq_cst);
            if (deviceStarted) {
                device->stop();
                deviceStarted = false;
            }
            waitForCyclesInFlight();
        }
        // Released after the lock: the watch may be waiting for it.
        if (returnWatch) garbage.push_back(std::exchange(returnWatch, nullptr));
        // A pause ends here with resources and the snapshot kept. The watch is dropped in both
        // cases, and the next start makes another if the lost device is still recorded.
        if (!release) return;
        deallocateAll();
        prepared = false;
        preparedFrames = 0;
        renderMaxFrames.store(0, std::memory_order_relaxed);
        current.store(nullptr, std::memory_order_seq_cst);
        if (currentOwner) garbage.push_back(std::move(currentOwner));
        // The marks can be ignored here, because the cycles have ended and new ones get no
        // snapshot.
        for (auto& item : retired) garbage.push_back(std::move(item.object));
        retired.clear();
    }

    void forgetDevice() {
        // Has to run before `device` is replaced. Clearing the flag makes the next start install a
        // handler on the new device.
        if (device && handlerInstalled) device->setConfigurationChangeHandler(nullptr);
        handlerInstalled = false;
    }

    // On the device's thread. A lost device is replaced at once (start puts the stand-in in).
    void configurationChanged(const AudioDevice* changed) {
        {
            Scope scope(*this);
            // Drops a notice from a device that has been replaced or is not running, such as one
            // that waited for the lock while the engine was being stopped.
            if (device.get() != changed || !deviceStarted) return;
            // Frees the resources too, as the period or rate may have changed. A device that is
            // still there leaves the engine stopped, and whoever hears the notification has to
            // start it again; only a lost device is followed by a restart here.
            halt(true);
            if (device->isLost()) startOnStandIn();
        }
        NotificationCenter::defaultCenter()->post(kEngineConfigurationChangeNotification, &owner);
        notifyPeriodDevices();
    }

    // Starts (onto the stand-in) on a device's or the watch's thread, where a refusal is logged.
    void startOnStandIn() {
        // Catches whatever start throws, because an exception leaving the device's or the watch's
        // thread would end the process.
        try {
            start(RouteChangeReason::OldDeviceUnavailable, true);
        } catch (...) {
            engineLog().write(LogType::Error, "Cannot render into the null device: " + currentExceptionText());
        }
    }

    // MARK: Rendering (render thread: no allocation, no lock, no exception)

    // One render cycle over the published snapshot. Cycles never overlap: a call made while one
    // runs is refused.
    ManualRenderingStatus runCycle(std::uint32_t frames, AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                   const AudioBufferList* deviceInput, OSStatus& status) {
        // Refuses instead of waiting, since the caller may be a real-time thread. A refused call
        // has not touched the epoch counters, so there is nothing to undo.
        if (cycleBusy.test_and_set(std::memory_order_acquire)) {
            status = RenderStatus::CannotDoInCurrentContext;
            return ManualRenderingStatus::CannotDoInCurrentContext;
        }
        // Saved and restored because a cycle of another engine may already be running on this
        // thread.
        const void* const outerCycle = engineCycleOnThread;
        engineCycleOnThread = this;
        // Counted before the snapshot is loaded, which publish depends on. The identifiers start
        // at 1 and also number cycles that end up refused below.
        const std::uint64_t id = epoch->started.fetch_add(1, std::memory_order_seq_cst) + 1;
        ManualRenderingStatus result = ManualRenderingStatus::Error;
        status = RenderStatus::NoErr;
        Snapshot* snapshot =
            running.load(std::memory_order_seq_cst) ? current.load(std::memory_order_seq_cst) : nullptr;
        // Covers a stopped engine and one with nothing published. In both this case and the next,
        // the result stays Error and the output buffers are not written here.
        if (!snapshot) {
            status = RenderStatus::CannotDoInCurrentContext;
        } else if (frames > snapshot->maxFrames) {
            status = RenderStatus::TooManyFramesToProcess;
        } else {
            snapshot->profiler = renderProfiler.load(std::memory_order_acquire);
            result = GraphRenderer::render(*snapshot, id, frames, output, timeStamp, deviceInput);
        }
        // Must be reached on every path after the started count was raised; otherwise
        // waitForCyclesInFlight would spin forever. It follows the last use of the snapshot.
        epoch->finished.fetch_add(1, std::memory_order_seq_cst);
        engineCycleOnThread = outerCycle;
        cycleBusy.clear(std::memory_order_release);
        return result;
    }

    // A pull of a node's input as a cycle of its own on the calling thread. It waits for a cycle
    // running on another thread to end (at most a second); a caller inside this engine's cycle
    // is refused at once, since that cycle cannot end while it waits. Cycles asked for meanwhile
    // are refused, as while any cycle runs.
    OSStatus pullNodeInput(const AudioNode& node, AudioNodeBus bus, RenderActionFlags& flags,
                           const AudioTimeStamp& timeStamp, std::uint32_t frames, AudioBufferList& data) {
        // Tested before the wait, so a node calling from inside this engine's cycle does not lose
        // a second waiting for itself.
        if (engineCycleOnThread == this) return RenderStatus::CannotDoInCurrentContext;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (cycleBusy.test_and_set(std::memory_order_acquire)) {
            // Giving up leaves the busy flag to the cycle that holds it.
            if (std::chrono::steady_clock::now() > deadline) return RenderStatus::CannotDoInCurrentContext;
            std::this_thread::yield();
        }
        const void* const outerCycle = engineCycleOnThread; // another engine's cycle, if any
        engineCycleOnThread = this;
        const std::uint64_t id = epoch->started.fetch_add(1, std::memory_order_seq_cst) + 1;
        OSStatus status = RenderStatus::CannotDoInCurrentContext;
        Snapshot* snapshot =
            running.load(std::memory_order_seq_cst) ? current.load(std::memory_order_seq_cst) : nullptr;
        // The pull counts as a cycle even without a snapshot, so both counters are raised. The
        // status then keeps its initial refusal.
        if (snapshot) {
            snapshot->profiler = renderProfiler.load(std::memory_order_acquire);
            status = GraphRenderer::pullNodeInput(*snapshot, id, node, bus, flags, timeStamp, frames, data);
        }
        epoch->finished.fetch_add(1, std::memory_order_seq_cst);
        engineCycleOnThread = outerCycle;
        cycleBusy.clear(std::memory_order_release);
        return status;
    }

    ManualRenderingStatus renderManual(std::uint32_t frames, AudioBufferList& output, OSStatus& status) {
        // The acquire pairs with the release store that enableManualRenderingMode makes last, so a
        // mode seen here comes with the maximum and sample time stored before it.
        const int mode = manualModeValue.load(std::memory_order_acquire);
        if (mode < 0) {
            status = RenderStatus::CannotDoInCurrentContext;
            return ManualRenderingStatus::Error;
        }
        if (frames > manualMaxFramesValue.load(std::memory_order_relaxed)) {
            status = RenderStatus::TooManyFramesToProcess;
            return ManualRenderingStatus::Error;
        }
        if (output.numberBuffers == 0 || output.numberBuffers > AudioBufferList::kMaxBuffers) {
            status = RenderStatus::ParamError;
            return ManualRenderingStatus::Error;
        }
        for (std::uint32_t k = 0; k < output.numberBuffers; ++k) {
            // A null data pointer is let through. A buffer that has memory must declare enough
            // bytes for the requested frames, so the renderer cannot write past its end.
            if (output.buffers[k].data && output.buffers[k].dataByteSize < bytesFor(frames)) {
                status = RenderStatus::ParamError;
                return ManualRenderingStatus::Error;
            }
        }
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(manualSampleTime.load(std::memory_order_relaxed));
        stamp.flags = TimeStampFlag::SampleTimeValid;
        // Only real-time manual rendering is tied to the clock; offline stamps carry sample time
        // alone.
        if (mode == static_cast<int>(ManualRenderingMode::Realtime)) {
            stamp.hostTime = HostTime::now();
            stamp.flags |= TimeStampFlag::HostTimeValid;
        }
        const ManualRenderingStatus result = runCycle(frames, output, stamp, nullptr, status);
        // The position moves on only after success, so a repeated call after a failure renders the
        // same sample time again.
        if (result == ManualRenderingStatus::Success) {
            manualSampleTime.fetch_add(frames, std::memory_order_relaxed);
        }
        return result;
    }

    // The period devices' clients get the device's output as scratch; it is silent again after.
    void runPeriodClients(std::uint32_t frames, AudioBufferList& output, const AudioTimeStamp& timeStamp) {
        // Raised before the slots are read, while PeriodDevice::stop clears its slot before it
        // reads this counter. Either the period is one that stop waits for, or it finds the slot
        // empty.
        periodsStarted.fetch_add(1, std::memory_order_seq_cst);
        bool called = false;
        insidePeriodClients = true;
        for (auto& slot : periodClients) {
            if (AudioDevice::Client* periodClient = slot.load(std::memory_order_seq_cst)) {
                periodClient->renderDevice(frames, nullptr, output, timeStamp);
                called = true;
            }
        }
        insidePeriodClients = false;
        periodsFinished.fetch_add(1, std::memory_order_seq_cst);
        // The clients wrote into the real output, and a device expects silence where the graph
        // adds nothing. Without clients the output is untouched, so the pass is skipped.
        if (called) zeroList(output, frames);
    }

    void waitForPeriodInFlight() const {
        if (insidePeriodClients) return; // stopped from within the call: it ends after
        // The count of started periods taken here is a target: with 10 started and 9 finished, the
        // loop ends when the tenth has finished.
        const std::uint64_t mark = periodsStarted.load(std::memory_order_seq_cst);
        while (periodsFinished.load(std::memory_order_seq_cst) < mark) std::this_thread::yield();
    }

    // Tells the live period devices that the device changed; without the lock, as their
    // handlers may stop, remake and start them.
    void notifyPeriodDevices();

    void renderDevice(std::uint32_t frames, const AudioBufferList* input, AudioBufferList& output,
                      const AudioTimeStamp& timeStamp) {
        const RenderThreadScope rendering;
        // Once the process exits, the graph's nodes may use static objects already destroyed.
        const detail::ExitGuardedCall call;
        if (!call.entered()) {
            zeroList(output, frames);
            return;
        }
        const DenormalScope denormals;
        // Comes before the tests below, so period clients are called even while the graph is
        // unprepared or silent because it awaits a rate.
        runPeriodClients(frames, output, timeStamp);
        const std::uint32_t maxFrames = renderMaxFrames.load(std::memory_order_relaxed);
        if (maxFrames == 0) {
            zeroList(output, frames);
            return;
        }
        const double rate = renderSampleRate.load(std::memory_order_relaxed);
        const bool sampleTimeValid = (timeStamp.flags & TimeStampFlag::SampleTimeValid) != 0;
        // Devices that give no sample time are counted here instead, from 0 at each start.
        const double base = sampleTimeValid ? timeStamp.sampleTime
                                            : static_cast<double>(deviceSampleTime.load(std::memory_order_relaxed));
        if (awaitedRate.load(std::memory_order_relaxed) != 0) {
            zeroList(output, frames);
            // The count advances through the silence, so that sample time still matches the device
            // when the graph resumes.
            deviceSampleTime.store(static_cast<std::int64_t>(base) + frames, std::memory_order_relaxed);
            return;
        }
        AudioBufferList outputSlice;
        AudioBufferList inputSlice;
        // A period longer than the prepared maximum renders as several cycles.
        for (std::uint32_t offset = 0; offset < frames;) {
            // A period of 1200 frames with a maximum of 512 renders as cycles of 512, 512 and 176
            // frames at offsets 0, 512 and 1024.
            const std::uint32_t count = std::min(frames - offset, maxFrames);
            sliceList(output, offset, count, outputSlice);
            if (input) sliceList(*input, offset, count, inputSlice);
            AudioTimeStamp stamp = timeStamp;
            stamp.sampleTime = base + offset;
            stamp.flags |= TimeStampFlag::SampleTimeValid;
            // The device stamps only the beginning of the period, so later slices add their own
            // delay: at 48000 Hz the slice at offset 512 is about 10.7 ms later.
            if (offset > 0 && (stamp.flags & TimeStampFlag::HostTimeValid) && rate > 0) {
                stamp.hostTime += HostTime::secondsToTicks(offset / rate);
            }
            OSStatus status = RenderStatus::NoErr;
            if (runCycle(count, outputSlice, stamp, input ? &inputSlice : nullptr, status) !=
                ManualRenderingStatus::Success) {
                // Silences just the slice that failed; slices already rendered keep their sound
                // and later ones are still tried.
                zeroList(outputSlice, count);
            }
            offset += count;
        }
        deviceSampleTime.store(static_cast<std::int64_t>(base) + frames, std::memory_order_relaxed);
    }
};

// MARK: - AudioEngine

std::shared_ptr<AudioEngine> AudioEngine::make() { return std::shared_ptr<AudioEngine>(new AudioEngine()); }

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>(*this)) {}

AudioEngine::~AudioEngine() {
    // The scope ends with this destructor's body, while impl_ still exists, so the taps and nodes
    // gathered below are stopped and released after the unlock.
    Impl::Scope scope(*impl_);
    impl_->halt(true);
    impl_->forgetDevice();
    for (const auto& node : impl_->nodes) {
        auto& state = *node->engineState_;
        for (auto& tap : state.taps) {
            // These taps are stopped without the finishing pass that removed taps get.
            if (tap) impl_->tapsToStop.push_back(std::move(tap));
        }
        state.taps.clear();
        state.tapChannels.clear();
        std::lock_guard membership(nodeMembershipMutex());
        node->engine_.reset();
    }
    impl_->connections.clear();
    // Nodes move to the garbage list so that their destructors run without the graph lock.
    for (auto& node : impl_->nodes) impl_->garbage.push_back(std::move(node));
    impl_->nodes.clear();
    impl_->attached.clear();
}

void AudioEngine::attach(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
    impl_->attach(node);
    // Gives the new node its render resources if the engine is already prepared. The node stays
    // unheard until it is connected.
    impl_->rebuild();
}

void AudioEngine::detach(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
    impl_->detach(node);
}

std::vector<std::shared_ptr<AudioNode>> AudioEngine::attachedNodes() const {
    Impl::Scope scope(*impl_);
    return impl_->nodes;
}

void AudioEngine::connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                          AudioNodeBus fromBus, AudioNodeBus toBus, std::optional<AudioFormat> format) {
    Impl::Scope scope(*impl_);
    impl_->requireAttached(destination, "connect");
    impl_->connect(source, fromBus, {ConnectionPoint{destination, toBus}}, format);
    impl_->rebuild();
}

void AudioEngine::connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                          std::optional<AudioFormat> format) {
    Impl::Scope scope(*impl_);
    impl_->requireAttached(destination, "connect");
    // Without a bus number, a mixer gets its lowest free input, so repeated calls add sources.
    // Other nodes use bus 0, where a new source replaces the old one. The check above has ruled
    // out a null destination before it is dereferenced.
    const AudioNodeBus toBus =
        dynamic_cast<MixerNode*>(destination.get()) ? impl_->nextAvailableInputBus(*destination) : 0;
    impl_->connect(source, 0, {ConnectionPoint{destination, toBus}}, format);
    impl_->rebuild();
}

void AudioEngine::connect(const std::shared_ptr<AudioNode>& source, const std::vector<ConnectionPoint>& points,
                          AudioNodeBus fromBus, std::optional<AudioFormat> format) {
    Impl::Scope scope(*impl_);
    std::vector<ConnectionPoint> used;
    // Points without a node are skipped. If none remain, the call disconnects the source bus.
    for (const auto& point : points) {
        if (point.node) used.push_back(point);
    }
    impl_->connect(source, fromBus, used, format);
    impl_->rebuild();
}

void AudioEngine::disconnectNodeInput(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
    // Compares by identity, so a node with no connections, or one from elsewhere, leaves the list
    // as it was.
    std::erase_if(impl_->connections, [&](const Impl::Connection& c) { return c.destination == node; });
    impl_->rebuild();
}

void AudioEngine::disconnectNodeInput(const std::shared_ptr<AudioNode>& node, AudioNodeBus bus) {
    Impl::Scope scope(*impl_);
    std::erase_if(impl_->connections,
                  [&](const Impl::Connection& c) { return c.destination == node && c.destinationBus == bus; });
    impl_->rebuild();
}

void AudioEngine::disconnectNodeOutput(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
    std::erase_if(impl_->connections, [&](const Impl::Connection& c) { return c.source == node; });
    impl_->rebuild();
}

void AudioEngine::disconnectNodeOutput(const std::shared_ptr<AudioNode>& node, AudioNodeBus bus) {
    Impl::Scope scope(*impl_);
    std::erase_if(impl_->connections,
                  [&](const Impl::Connection& c) { return c.source == node && c.sourceBus == bus; });
    impl_->rebuild();
}

std::optional<ConnectionPoint> AudioEngine::inputConnectionPoint(const std::shared_ptr<AudioNode>& node,
                                                                 AudioNodeBus bus) const {
    Impl::Scope scope(*impl_);
    // The first match is the only one, since connect keeps a single connection per input bus.
    for (const auto& connection : impl_->connections) {
        if (connection.destination == node && connection.destinationBus == bus) {
            return ConnectionPoint{connection.source, connection.sourceBus};
        }
    }
    return std::nullopt;
}

std::vector<ConnectionPoint> AudioEngine::outputConnectionPoints(const std::shared_ptr<AudioNode>& node,
                                                                 AudioNodeBus bus) const {
    Impl::Scope scope(*impl_);
    std::vector<ConnectionPoint> points;
    for (const auto& connection : impl_->connections) {
        if (connection.source == node && connection.sourceBus == bus) {
            points.push_back(ConnectionPoint{connection.destination, connection.destinationBus});
        }
    }
    return points;
}

std::shared_ptr<OutputNode> AudioEngine::outputNode() {
    Impl::Scope scope(*impl_);
    return impl_->ensureOutputNode();
}

std::shared_ptr<InputNode> AudioEngine::inputNode() {
    Impl::Scope scope(*impl_);
    if (!impl_->inputNode) {
        impl_->inputNode.reset(new InputNode());
        impl_->attach(impl_->inputNode);
        // A default device opened without inputs gives way to one with inputs at the next start.
        if (impl_->device && impl_->deviceOpenedHere && impl_->device->inputChannels() == 0 && !impl_->running.load()) {
            impl_->forgetDevice();
            // The replaced device is released after the lock, and the next prepare or start opens
            // one with input channels.
            impl_->garbage.push_back(std::exchange(impl_->device, nullptr));
        }
        impl_->rebuild();
    }
    return impl_->inputNode;
}

std::shared_ptr<MixerNode> AudioEngine::mainMixerNode() {
    Impl::Scope scope(*impl_);
    if (!impl_->mainMixer) {
        auto output = impl_->ensureOutputNode();
        auto mixer = MixerNode::make();
        impl_->attach(mixer);
        impl_->mainMixer = mixer;
        // Without a format of its own, the connection follows the mixer's default format as that
        // changes.
        impl_->connect(mixer, 0, {ConnectionPoint{output, 0}}, std::nullopt);
        impl_->rebuild();
    }
    return impl_->mainMixer;
}

void AudioEngine::prepare() {
    Impl::Scope scope(*impl_);
    impl_->prepareResources();
}

void AudioEngine::start() {
    Impl::Scope scope(*impl_);
    impl_->start();
}

void AudioEngine::pause() {
    Impl::Scope scope(*impl_);
    impl_->halt(false);
}

void AudioEngine::stop() {
    Impl::Scope scope(*impl_);
    impl_->halt(true);
}

void AudioEngine::reset() {
    Impl::Scope scope(*impl_);
    // A paused or stopped engine has no cycle to keep away, so its nodes are reset directly.
    const bool live = impl_->running.load() && impl_->currentOwner;
    if (live) {
        // Nothing renders the nodes while they reset.
        impl_->publish(impl_->build(nullptr, true));
        impl_->waitForCyclesInFlight();
    }
    for (const auto& node : impl_->nodes) node->resetRendering();
    // Publishes the full graph again in place of the empty one used during the reset.
    if (live) impl_->rebuild();
}

bool AudioEngine::isRunning() const { return impl_->running.load(); }

// MARK: - Period devices

class AudioEngine::Impl::PeriodDevice final : public AudioDevice {
public:
    explicit PeriodDevice(std::weak_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}
    // Frees the slot, so the engine is not left calling a client through a device that no longer
    // exists.
    ~PeriodDevice() override { stop(); }

    std::string name() const override {
        // The engine is locked anew for each question, so the device may outlive it; the answers
        // then fall back to 0 or to a name that says there is no device.
        const auto engine = engine_.lock();
        const auto device = engine ? engine->device() : nullptr;
        return device ? "period of " + device->name() : "period of no device";
    }
    double sampleRate() const override {
        const auto engine = engine_.lock();
        return engine ? engine->renderFormat().sampleRate() : 0;
    }
    std::uint32_t bufferFrames() const override {
        const auto engine = engine_.lock();
        const auto device = engine ? engine->device() : nullptr;
        return device ? device->bufferFrames() : 0;
    }
    std::uint32_t outputChannels() const override { return 2; }
    std::uint32_t inputChannels() const override { return 0; }
    SessionRoute route() const override { return {}; }

    void start(Client& client) override {
        // Releases a slot held from an earlier start, so that one period device does not occupy
        // two.
        stop();
        const auto engine = engine_.lock();
        if (!engine) throw Error::osStatus(RenderStatus::CannotDoInCurrentContext);
        for (std::size_t i = 0; i < kMaxPeriodClients; ++i) {
            // Set anew for each slot, because a failed exchange overwrites it with the client
            // found there.
            AudioDevice::Client* expected = nullptr;
            if (engine->impl_->periodClients[i].compare_exchange_strong(expected, &client,
                                                                          std::memory_order_seq_cst)) {
                slot_ = static_cast<int>(i);
                return;
            }
        }
        throw Error::osStatus(RenderStatus::CannotDoInCurrentContext); // every slot taken
    }
    void stop() override {
        if (slot_ < 0) return;
        if (const auto engine = engine_.lock()) {
            // The slot is emptied first and the wait follows, so once stop returns on another
            // thread the client is no longer being called and may be destroyed.
            engine->impl_->periodClients[static_cast<std::size_t>(slot_)].store(nullptr, std::memory_order_seq_cst);
            engine->impl_->waitForPeriodInFlight();
        }
        slot_ = -1;
    }
    bool isRunning() const override { return slot_ >= 0; }

    // Lets the engine trigger the protected handler call of the base class.
    void engineChanged() { configurationChanged(); }

private:
    const std::weak_ptr<AudioEngine> engine_;
    int slot_ = -1; // start and stop come from the controlling thread
};

void AudioEngine::Impl::notifyPeriodDevices() {
    std::vector<std::shared_ptr<PeriodDevice>> live;
    {
        Scope scope(*this);
        std::erase_if(periodDevices, [](const std::weak_ptr<PeriodDevice>& weak) { return weak.expired(); });
        for (const auto& weak : periodDevices) {
            // Strong references taken here keep the devices alive until their handlers have run,
            // which happens after the scope has released the lock.
            if (auto period = weak.lock()) live.push_back(std::move(period));
        }
    }
    for (const auto& period : live) period->engineChanged();
}

std::shared_ptr<AudioDevice> AudioEngine::makePeriodDevice() {
    auto device = std::make_shared<Impl::PeriodDevice>(weak_from_this());
    Impl::Scope scope(*impl_);
    // Entries are weak, so devices dropped by their owners leave empty ones behind; clearing them
    // here keeps the list from growing.
    std::erase_if(impl_->periodDevices, [](const auto& weak) { return weak.expired(); });
    impl_->periodDevices.push_back(device);
    return device;
}

void AudioEngine::moveConnectionsToSampleRate(double from, double to) {
    // The negated test also rejects NaN. Equal rates leave nothing to move.
    if (!(to > 0) || !std::isfinite(to) || from == to) return;
    Impl::Scope scope(*impl_);
    // Adopts the new rate if the graph was at the old one or has not been started yet. The next
    // line ends the silence only when this makes the graph's rate the awaited one, so moving to
    // some third rate leaves the device silent.
    if (impl_->graphRate == from || impl_->graphRate <= 0) impl_->graphRate = to;
    if (impl_->awaitedRate.load() == impl_->graphRate) impl_->awaitedRate.store(0, std::memory_order_seq_cst);
    bool moved = false;
    for (auto& connection : impl_->connections) {
        // One that follows its source's format at that rate is given the new rate outright: the
        // source's own format (a unit's bus) stays where it was made.
        const AudioFormat format = impl_->effectiveFormat(connection);
        // Connections at other rates are left alone, so a branch that deliberately runs at its own
        // rate keeps it.
        if (format.sampleRate() == from) {
            connection.format = AudioFormat::standard(to, format.channelCount());
            moved = true;
        }
    }
    if (moved) impl_->rebuild();
}

void AudioEngine::setDevice(std::shared_ptr<AudioDevice> device) {
    Impl::Scope scope(*impl_);
    // Setting the same device again changes nothing and does not interrupt rendering.
    if (device == impl_->device) return;
    // The engine is left stopped; the caller has to start it on the new device.
    impl_->halt(true);
    impl_->forgetDevice();
    impl_->device = std::move(device);
    impl_->deviceOpenedHere = false;
    // Zero makes the next start adopt whatever rate the new device has. An earlier lost device is
    // given up below, so its return no longer replaces the caller's choice.
    impl_->graphRate = 0;
    if (impl_->lostDevice) impl_->garbage.push_back(std::exchange(impl_->lostDevice, nullptr));
}

std::shared_ptr<AudioDevice> AudioEngine::device() const {
    Impl::Scope scope(*impl_);
    return impl_->device;
}

void AudioEngine::enableManualRenderingMode(ManualRenderingMode mode, const AudioFormat& format,
                                            std::uint32_t maximumFrameCount) {
    Impl::Scope scope(*impl_);
    // The mode can change only while stopped, since prepared resources and the published snapshot
    // depend on it.
    if (impl_->running.load()) throw Error::osStatus(RenderStatus::CannotDoInCurrentContext);
    if (format.isEmpty() || maximumFrameCount == 0) throw Error::osStatus(RenderStatus::ParamError);
    if (!format.isStandard()) throw Error::osStatus(RenderStatus::FormatNotSupported);
    // Nothing runs here, but a paused or prepared engine may still hold resources sized for its
    // device.
    impl_->halt(true);
    impl_->manualMode = mode;
    impl_->manualFormat = format;
    impl_->manualMaxFrames = maximumFrameCount;
    impl_->manualMaxFramesValue.store(maximumFrameCount, std::memory_order_relaxed);
    impl_->manualSampleTime.store(0, std::memory_order_relaxed);
    // Stored last, with release, because render calls test it first and then read the values
    // stored above.
    impl_->manualModeValue.store(static_cast<int>(mode), std::memory_order_release);
}

void AudioEngine::disableManualRenderingMode() {
    Impl::Scope scope(*impl_);
    if (!impl_->manualMode) return;
    impl_->halt(true);
    // From here on render calls are turned away by the mode test, before the other settings are
    // cleared.
    impl_->manualModeValue.store(-1, std::memory_order_release);
    impl_->manualMode.reset();
    impl_->manualFormat = AudioFormat();
    impl_->manualMaxFrames = 0;
    impl_->manualMaxFramesValue.store(0, std::memory_order_relaxed);
    impl_->manualInput.reset();
}

bool AudioEngine::isInManualRenderingMode() const {
    Impl::Scope scope(*impl_);
    return impl_->manualMode.has_value();
}

ManualRenderingMode AudioEngine::manualRenderingMode() const {
    Impl::Scope scope(*impl_);
    // Offline is also what comes back when manual rendering is off, so callers need
    // isInManualRenderingMode to tell the two apart.
    return impl_->manualMode.value_or(ManualRenderingMode::Offline);
}

AudioFormat AudioEngine::manualRenderingFormat() const {
    Impl::Scope scope(*impl_);
    return impl_->manualFormat;
}

std::uint32_t AudioEngine::manualRenderingMaximumFrameCount() const {
    Impl::Scope scope(*impl_);
    return impl_->manualMaxFrames;
}

std::int64_t AudioEngine::manualRenderingSampleTime() const {
    return impl_->manualSampleTime.load(std::memory_order_relaxed);
}

void setRenderProfiler(RenderProfiler* profiler) { renderProfiler.store(profiler, std::memory_order_release); }

ManualRenderingStatus AudioEngine::renderOffline(std::uint32_t frames, PCMBuffer& buffer) {
    // Has to come before the render scope below, because it returns at once on a render thread and
    // the taps would then get no room.
    impl_->waitForTapRoom(frames);
    const RenderThreadScope rendering;
    const DenormalScope denormals;
    if (impl_->manualModeValue.load(std::memory_order_acquire) != static_cast<int>(ManualRenderingMode::Offline)) {
        return ManualRenderingStatus::Error;
    }
    if (frames > buffer.frameCapacity() || !buffer.floatChannelData() || buffer.format().isInterleaved()) {
        return ManualRenderingStatus::Error;
    }
    // Works on a copy whose byte sizes cover the requested frames. The buffer's own list still
    // describes its present length, and setFrameLength corrects it once the result is known.
    AudioBufferList list = *buffer.audioBufferList();
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) list.buffers[k].dataByteSize = bytesFor(frames);
    OSStatus status = RenderStatus::NoErr;
    const ManualRenderingStatus result = impl_->renderManual(frames, list, status);
    if (result == ManualRenderingStatus::Success) {
        buffer.setFrameLength(frames);
    } else if (result == ManualRenderingStatus::InsufficientDataFromInputNode) {
        // Running out of input empties the buffer, while other failures leave its frame length as
        // it was.
        buffer.setFrameLength(0);
    }
    return result;
}

ManualRenderingStatus AudioEngine::renderManual(std::uint32_t frames, AudioBufferList& output, OSStatus* status) {
    const RenderThreadScope rendering;
    const DenormalScope denormals;
    OSStatus result = RenderStatus::NoErr;
    const ManualRenderingStatus outcome = impl_->renderManual(frames, output, result);
    if (status) *status = result;
    return outcome;
}

OSStatus AudioEngine::pullNodeInput(const AudioNode& node, AudioNodeBus bus, RenderActionFlags& flags,
                                    const AudioTimeStamp& timeStamp, std::uint32_t frames, AudioBufferList& data) {
    const RenderThreadScope rendering;
    const DenormalScope denormals;
    return impl_->pullNodeInput(node, bus, flags, timeStamp, frames, data);
}

bool AudioEngine::setManualRenderingInputFormat(const AudioFormat& format, ManualRenderingInputBlock block) {
    Impl::Scope scope(*impl_);
    if (!impl_->manualMode || !format.isStandard()) return false;
    // Makes a new object instead of changing the current one, which a cycle may be reading, and
    // publishes it with the rebuild.
    impl_->manualInput = std::make_shared<const ManualInput>(ManualInput{format, std::move(block)});
    impl_->rebuild();
    return true;
}

void AudioEngine::retireAfterRender(std::shared_ptr<const void> object) {
    Impl::Scope scope(*impl_);
    // If nothing is running, the object is released as soon as the outermost scope ends.
    impl_->retire(std::move(object));
}

// MARK: On behalf of nodes

AudioFormat AudioEngine::busFormat(const AudioNode& node, bool input, AudioNodeBus bus) const {
    Impl::Scope scope(*impl_);
    return impl_->busFormat(node, input, bus);
}

AudioFormat AudioEngine::renderFormat() const {
    Impl::Scope scope(*impl_);
    return impl_->renderFormat();
}

AudioFormat AudioEngine::deviceInputFormat() const {
    Impl::Scope scope(*impl_);
    return impl_->deviceInputFormat();
}

AudioNodeBus AudioEngine::nextAvailableInputBus(const AudioNode& node) const {
    Impl::Scope scope(*impl_);
    return impl_->nextAvailableInputBus(node);
}

void AudioEngine::installTap(AudioNode& node, AudioNodeBus bus, std::uint32_t bufferSize, const AudioFormat& format,
                             TapBlock block) {
    Impl::Scope scope(*impl_);
    if (!impl_->isAttached(&node)) {
        Exception::raise(kInternalInconsistencyException,
                         "installTap: " + node.name() + " is not attached to this engine");
    }
    if (bus >= node.numberOfOutputs()) {
        Exception::raise(kInvalidArgumentException, "installTap: " + node.name() + " has no output bus " +
                                                        std::to_string(bus));
    }
    auto& state = *node.engineState_;
    // A bus holds one tap. The checks in this method come before the node's tap list is changed,
    // so a refusal leaves the earlier tap working.
    if (bus < state.taps.size() && state.taps[bus]) {
        Exception::raise(kInternalInconsistencyException, "installTap: bus " + std::to_string(bus) + " of " +
                                                              node.name() + " already has a tap");
    }
    const AudioFormat busFormat = impl_->busFormat(node, false, bus);
    const AudioFormat tapFormat =
        format.isEmpty() ? busFormat : AudioFormat::standard(format.sampleRate(), format.channelCount());
    if (tapFormat.isEmpty()) {
        Exception::raise(kInvalidArgumentException, "installTap: bus " + std::to_string(bus) + " of " + node.name() +
                                                        " has no channels");
    }
    // The ring must fit the largest cycle known so far from the preparation, manual mode and the
    // device, and at least 4096 frames. A 512-frame device gives 4096; a manual maximum of 8192
    // gives 8192.
    std::uint32_t cycleFrames = impl_->preparedFrames;
    if (impl_->manualMode) cycleFrames = std::max(cycleFrames, impl_->manualMaxFrames);
    if (impl_->device) cycleFrames = std::max(cycleFrames, impl_->device->bufferFrames());
    auto tap = Tap::make(bufferSize, AudioFormat::standard(tapFormat.sampleRate(), tapFormat.channelCount()),
                         std::max(cycleFrames, kTapCycleFrames), std::move(block));
    if (!tap) Exception::raise(kInvalidArgumentException, "installTap: a tap needs a buffer size and a block");
    // Both lists grow together, since tapChannels is read with the same bus index. A first tap on
    // bus 2 makes three entries, the first two without a tap.
    if (state.taps.size() <= bus) {
        state.taps.resize(bus + 1);
        state.tapChannels.resize(bus + 1);
    }
    state.taps[bus] = std::move(tap);
    state.tapChannels[bus] = tapFormat.channelCount();
    impl_->rebuild();
}

void AudioEngine::removeTap(AudioNode& node, AudioNodeBus bus) {
    Impl::Scope scope(*impl_);
    if (!impl_->isAttached(&node)) return;
    auto& state = *node.engineState_;
    if (bus >= state.taps.size() || !state.taps[bus]) return;
    // The entry becomes null and the list keeps its size. This pointer holds the tap through the
    // rebuild, because cycles that loaded the previous snapshot may still push into it.
    std::shared_ptr<Tap> tap = std::move(state.taps[bus]);
    impl_->rebuild();
    // Waits for those cycles, so the finishing pass at the end of the scope sees the last frames
    // they pushed.
    impl_->settleRemovedTaps();
    impl_->tapsToFinish.push_back(tap);
    impl_->retire(std::move(tap));
}

std::uint64_t AudioEngine::finishTap(AudioNode& node, AudioNodeBus bus) {
    // Kept outside the block because this method, unlike removeTap, finishes the tap itself and
    // then reads its count of dropped frames. It returns 0 both when nothing was dropped and when
    // there was no tap.
    std::shared_ptr<Tap> tap;
    {
        Impl::Scope scope(*impl_);
        if (!impl_->isAttached(&node)) return 0;
        auto& state = *node.engineState_;
        if (bus >= state.taps.size() || !state.taps[bus]) return 0;
        tap = std::move(state.taps[bus]);
        impl_->rebuild();
        impl_->settleRemovedTaps();
        // Passes a copy, so the tap stays valid here however soon the retired reference is
        // released.
        impl_->retire(tap);
    }
    // Outside the graph lock: a tap block may be waiting for it.
    tap->finish();
    return tap->droppedFrames();
}

} // namespace platform
