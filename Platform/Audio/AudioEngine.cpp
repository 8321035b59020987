#include "Platform/Audio/AudioEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/NodeEngineState.hpp"
#include "Platform/Audio/Tap.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform {

namespace {

// Bus storage holds each channel on its own 64-byte line: frame counts round up to this.
constexpr std::uint32_t kFrameAlignment = 16;
// The smallest cycle a tap's ring is sized for, so that a later, larger maximum still fits.
constexpr std::uint32_t kTapCycleFrames = 4096;

// Sets flush-to-zero and denormals-are-zero for its lifetime, then restores the caller's mode.
class DenormalScope {
public:
    DenormalScope() noexcept {
#if defined(__x86_64__) || defined(__SSE2__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const unsigned long flushing = saved_ | (1ul << 24);
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushing));
#endif
    }
    ~DenormalScope() {
#if defined(__x86_64__) || defined(__SSE2__)
        _mm_setcsr(saved_);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;

private:
#if defined(__x86_64__) || defined(__SSE2__)
    unsigned int saved_ = 0;
#elif defined(__aarch64__)
    unsigned long saved_ = 0;
#endif
};

std::uint32_t bytesFor(std::uint32_t frames) { return frames * static_cast<std::uint32_t>(sizeof(float)); }

// A list over `frames` frames of `list` starting at `offset`.
void sliceList(const AudioBufferList& list, std::uint32_t offset, std::uint32_t frames, AudioBufferList& slice) {
    slice.numberBuffers = list.numberBuffers;
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        slice.buffers[k].numberChannels = list.buffers[k].numberChannels;
        slice.buffers[k].dataByteSize = bytesFor(frames);
        slice.buffers[k].data = list.buffers[k].data ? list.channel(k) + offset : nullptr;
    }
}

void zeroList(AudioBufferList& list, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        if (list.buffers[k].data) std::memset(list.buffers[k].data, 0, bytesFor(frames));
    }
}

// Which channel of a bus with `channels` channels feeds buffer k of a reader: the same one, a
// mono bus's only one, or none (null: silence).
const float* channelFor(const AudioBufferList& bus, std::uint32_t k) {
    const std::uint32_t channels = bus.numberBuffers;
    if (k < channels) return bus.channel(k);
    if (channels == 1) return bus.channel(0);
    return nullptr;
}

struct InputLink {
    std::int32_t source = -1;
    AudioNodeBus sourceBus = 0;
};

// One output bus of a node in a snapshot: its storage and, per cycle, what was rendered into it.
struct BusCache {
    float* storage = nullptr; // channels × stride floats
    std::uint32_t channels = 0;
    Tap* tap = nullptr;
    std::uint32_t tapChannels = 0;
    AudioBufferList list; // what the node rendered; readers take its pointers
    // Render thread only.
    std::uint64_t renderedCycle = 0;
    double renderedSampleTime = 0;
    std::uint32_t renderedFrames = 0;
    OSStatus status = RenderStatus::NoErr;
    RenderActionFlags flags = 0;
    bool busy = false;
};

struct NodeEntry {
    AudioNode* node = nullptr;
    std::uint32_t firstInput = 0;
    std::uint32_t inputCount = 0;
    std::uint32_t firstOutput = 0;
    std::uint32_t outputCount = 0;
    std::uint64_t notedCycle = 0; // render thread only
};

struct ManualInput {
    AudioFormat format;
    ManualRenderingInputBlock block;
};

// An immutable picture of the rendered graph: the nodes reachable from the output node and from
// tapped buses, their input links and their output buses' storage. Only the per-cycle fields
// change, and only on the render thread.
struct Snapshot {
    std::vector<NodeEntry> nodes;
    std::vector<InputLink> links;
    std::vector<BusCache> buses;
    std::vector<std::pair<std::int32_t, AudioNodeBus>> tappedBuses;
    std::int32_t outputIndex = -1;
    Tap* outputTap = nullptr;
    std::uint32_t outputTapChannels = 0;
    InputNode* inputNode = nullptr;
    std::shared_ptr<const ManualInput> manualInput;
    bool manual = false;
    std::uint32_t maxFrames = 0;
    std::uint32_t stride = 0; // floats between a bus's channels
    double sampleRate = 0;
    const float* silence = nullptr; // maxFrames zeros
    std::unique_ptr<float[]> storage;
};

struct Cycle {
    Snapshot* snapshot;
    std::uint64_t id;
};

struct PullContext {
    Cycle* cycle;
    std::int32_t node;
};

} // namespace

// MARK: - Impl

struct AudioEngine::Impl {
    explicit Impl(AudioEngine& engine) : owner(engine), client(*this) {}

    struct Connection {
        std::shared_ptr<AudioNode> source;
        AudioNodeBus sourceBus = 0;
        std::shared_ptr<AudioNode> destination;
        AudioNodeBus destinationBus = 0;
        std::optional<AudioFormat> format; // none: the source's format, followed as it changes
    };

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

    // Holds the graph lock. Leaving the outermost scope releases what retired and stops removed
    // taps, after unlocking: a tap's block may itself be waiting for the lock.
    class Scope {
    public:
        explicit Scope(Impl& impl) : impl_(impl), lock_(impl.mutex) { ++impl_.depth; }
        ~Scope() {
            std::vector<std::shared_ptr<const void>> garbage;
            std::vector<std::shared_ptr<Tap>> taps;
            if (--impl_.depth == 0) {
                impl_.collectDue();
                garbage.swap(impl_.garbage);
                taps.swap(impl_.tapsToStop);
            }
            lock_.unlock();
            for (const auto& tap : taps) tap->stop();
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
    std::vector<std::shared_ptr<Tap>> tapsToStop;

    // The graph.
    std::vector<std::shared_ptr<AudioNode>> nodes;
    std::unordered_set<const AudioNode*> attached;
    std::vector<Connection> connections;
    std::shared_ptr<OutputNode> outputNode;
    std::shared_ptr<InputNode> inputNode;
    std::shared_ptr<MixerNode> mainMixer;

    // Running.
    bool prepared = false;
    std::uint32_t preparedFrames = 0;
    std::atomic<std::uint32_t> renderMaxFrames{0};
    std::atomic<double> renderSampleRate{0};
    std::atomic<bool> running{false};
    std::shared_ptr<AudioDevice> device;
    bool deviceStarted = false;
    bool handlerInstalled = false;
    DeviceClient client;
    std::atomic<std::int64_t> deviceSampleTime{0};

    // Manual rendering. The atomics are what the render thread reads.
    std::optional<ManualRenderingMode> manualMode;
    AudioFormat manualFormat;
    std::uint32_t manualMaxFrames = 0;
    std::shared_ptr<const ManualInput> manualInput;
    std::atomic<int> manualModeValue{-1};
    std::atomic<std::uint32_t> manualMaxFramesValue{0};
    std::atomic<std::int64_t> manualSampleTime{0};

    // Publication and retirement.
    const std::shared_ptr<RenderEpoch> epoch = std::make_shared<RenderEpoch>();
    std::atomic<Snapshot*> current{nullptr};
    std::shared_ptr<Snapshot> currentOwner;
    std::vector<Retired> retired;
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
        if (isAttached(node.get())) return;
        auto& state = *node->engineState_;
        std::shared_ptr<const RenderEpoch> previous;
        std::uint64_t mark = 0;
        {
            std::lock_guard membership(nodeMembershipMutex());
            if (!node->engine_.expired()) {
                Exception::raise(kInternalInconsistencyException,
                                 "attach: " + node->name() + " is attached to another engine");
            }
            node->engine_ = owner.weak_from_this();
            previous = std::move(state.detachedFrom);
            mark = state.detachedAt;
        }
        // A cycle of the engine it left may still be rendering it.
        while (previous && !previous->hasFinishedCyclesBefore(mark)) std::this_thread::yield();
        state.taps.clear();
        state.tapChannels.clear();
        nodes.push_back(node);
        attached.insert(node.get());
    }

    void detach(const std::shared_ptr<AudioNode>& node) {
        if (!isAttached(node.get())) return;
        std::erase_if(connections, [&](const Connection& c) { return c.source == node || c.destination == node; });
        std::erase(nodes, node);
        attached.erase(node.get());
        if (node == outputNode) outputNode.reset();
        if (node == inputNode) inputNode.reset();
        if (node == mainMixer) mainMixer.reset();
        auto& state = *node->engineState_;
        std::vector<std::shared_ptr<Tap>> taps;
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
            state.detachedFrom = epoch;
            state.detachedAt = epoch->started.load(std::memory_order_seq_cst);
        }
        for (auto& tap : taps) {
            tapsToStop.push_back(tap);
            retire(std::move(tap));
        }
        retire(node);
    }

    void connect(const std::shared_ptr<AudioNode>& source, AudioNodeBus sourceBus,
                 const std::vector<ConnectionPoint>& points, const std::optional<AudioFormat>& format) {
        requireAttached(source, "connect");
        if (sourceBus >= source->numberOfOutputs()) {
            Exception::raise(kInvalidArgumentException, "connect: " + source->name() + " has no output bus " +
                                                            std::to_string(sourceBus));
        }
        for (const auto& point : points) {
            requireAttached(point.node, "connect");
            if (!dynamic_cast<MixerNode*>(point.node.get()) && point.bus >= point.node->numberOfInputs()) {
                Exception::raise(kInvalidArgumentException, "connect: " + point.node->name() + " has no input bus " +
                                                                std::to_string(point.bus));
            }
        }
        const auto checked = checkedFormat(format);

        std::erase_if(connections, [&](const Connection& c) { return c.source == source && c.sourceBus == sourceBus; });
        for (const auto& point : points) {
            std::erase_if(connections, [&](const Connection& c) {
                return c.destination == point.node && c.destinationBus == point.bus;
            });
            connections.push_back(Connection{source, sourceBus, point.node, point.bus, checked});
            if (dynamic_cast<MixerNode*>(point.node.get()) && point.bus >= point.node->inputs_.load()) {
                point.node->setBusCounts(point.bus + 1, point.node->outputs_.load());
            }
        }
    }

    AudioNodeBus nextAvailableInputBus(const AudioNode& node) const {
        if (!isAttached(&node)) return 0;
        for (AudioNodeBus bus = 0;; ++bus) {
            const bool taken = std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
                return c.destination.get() == &node && c.destinationBus == bus;
            });
            if (!taken) return bus;
        }
    }

    std::shared_ptr<OutputNode> ensureOutputNode() {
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
        for (AudioNodeBus bus = 0; bus < inputs; ++bus) formats.push_back(busFormat(node, true, bus));
        for (AudioNodeBus bus = 0; bus < outputs; ++bus) formats.push_back(busFormat(node, false, bus));
        return formats;
    }

    bool isCurrent(const AudioNode& node, const std::vector<AudioFormat>& formats) const {
        const auto& state = *node.engineState_;
        if (!state.allocated || state.allocatedFrames != preparedFrames) return false;
        return !node.reallocatesForFormatChanges() || state.allocatedFormats == formats;
    }

    void allocate(AudioNode& node, std::vector<AudioFormat> formats) {
        auto& state = *node.engineState_;
        if (state.allocated) {
            node.deallocateRenderResources();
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
        if (!prepared) return;
        std::unordered_set<const AudioNode*> held;
        for (const auto& node : nodes) {
            auto formats = busFormats(*node);
            if (isCurrent(*node, formats)) continue;
            if (node->engineState_->allocated && running.load()) {
                held.insert(node.get());
            } else {
                allocate(*node, std::move(formats));
            }
        }
        if (!held.empty()) {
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
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->maxFrames = preparedFrames;
        snapshot->sampleRate = renderFormat().sampleRate();
        snapshot->manual = manualMode.has_value();
        snapshot->manualInput = manualInput;
        const std::uint32_t stride = (preparedFrames + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment;
        snapshot->stride = stride;

        std::unordered_map<const AudioNode*, std::int32_t> index;
        std::vector<AudioNode*> order;
        std::vector<AudioNode*> pending;
        const auto reach = [&](AudioNode* node) {
            if (empty || (excluded && excluded->count(node))) return;
            if (index.emplace(node, static_cast<std::int32_t>(order.size())).second) {
                order.push_back(node);
                pending.push_back(node);
            }
        };
        if (outputNode) reach(outputNode.get());
        for (const auto& node : nodes) {
            if (hasTaps(*node)) reach(node.get());
        }
        while (!pending.empty()) {
            AudioNode* node = pending.back();
            pending.pop_back();
            for (const auto& connection : connections) {
                if (connection.destination.get() == node) reach(connection.source.get());
            }
        }

        std::size_t floats = stride; // the silence
        for (AudioNode* node : order) {
            NodeEntry entry;
            entry.node = node;
            entry.firstInput = static_cast<std::uint32_t>(snapshot->links.size());
            entry.inputCount = node->numberOfInputs();
            entry.firstOutput = static_cast<std::uint32_t>(snapshot->buses.size());
            // The output node renders straight into the caller's buffers.
            entry.outputCount = node == outputNode.get() ? 0 : node->numberOfOutputs();
            snapshot->links.resize(snapshot->links.size() + entry.inputCount);
            snapshot->buses.resize(snapshot->buses.size() + entry.outputCount);
            for (AudioNodeBus bus = 0; bus < entry.outputCount; ++bus) {
                BusCache& cache = snapshot->buses[entry.firstOutput + bus];
                cache.channels = std::min(busFormat(*node, false, bus).channelCount(), AudioBufferList::kMaxBuffers);
                const auto& taps = node->engineState_->taps;
                if (bus < taps.size() && taps[bus]) {
                    cache.tap = taps[bus].get();
                    cache.tapChannels = tapChannels(*node, bus);
                    snapshot->tappedBuses.emplace_back(index.at(node), bus);
                }
                floats += static_cast<std::size_t>(cache.channels) * stride;
            }
            snapshot->nodes.push_back(entry);
        }
        for (const auto& connection : connections) {
            const auto destination = index.find(connection.destination.get());
            const auto source = index.find(connection.source.get());
            if (destination == index.end() || source == index.end()) continue;
            const NodeEntry& to = snapshot->nodes[static_cast<std::size_t>(destination->second)];
            const NodeEntry& from = snapshot->nodes[static_cast<std::size_t>(source->second)];
            if (connection.destinationBus >= to.inputCount || connection.sourceBus >= from.outputCount) continue;
            snapshot->links[to.firstInput + connection.destinationBus] =
                InputLink{source->second, connection.sourceBus};
        }

        snapshot->storage.reset(new float[floats + kFrameAlignment]());
        const auto base = reinterpret_cast<std::uintptr_t>(snapshot->storage.get());
        float* cursor = snapshot->storage.get() + ((64 - base % 64) % 64) / sizeof(float);
        snapshot->silence = cursor;
        cursor += stride;
        for (BusCache& cache : snapshot->buses) {
            cache.storage = cursor;
            cache.list.numberBuffers = cache.channels;
            for (std::uint32_t k = 0; k < cache.channels; ++k) {
                cache.list.buffers[k].numberChannels = 1;
                cache.list.buffers[k].data = cursor + static_cast<std::size_t>(k) * stride;
            }
            cursor += static_cast<std::size_t>(cache.channels) * stride;
        }

        if (auto found = outputNode ? index.find(outputNode.get()) : index.end(); found != index.end()) {
            snapshot->outputIndex = found->second;
            const auto& taps = outputNode->engineState_->taps;
            if (!taps.empty() && taps[0]) {
                snapshot->outputTap = taps[0].get();
                snapshot->outputTapChannels = tapChannels(*outputNode, 0);
            }
        }
        if (inputNode && index.count(inputNode.get())) snapshot->inputNode = inputNode.get();
        return snapshot;
    }

    void publish(std::shared_ptr<Snapshot> snapshot) {
        current.store(snapshot.get(), std::memory_order_seq_cst);
        if (auto previous = std::exchange(currentOwner, std::move(snapshot))) retire(std::move(previous));
    }

    // Keeps `object` until every cycle begun so far has ended; at once when nothing renders.
    void retire(std::shared_ptr<const void> object) {
        if (!running.load(std::memory_order_seq_cst)) {
            garbage.push_back(std::move(object));
            return;
        }
        retired.push_back(Retired{epoch->started.load(std::memory_order_seq_cst), std::move(object)});
    }

    void collectDue() {
        const std::uint64_t finished = epoch->finished.load(std::memory_order_acquire);
        auto due = std::stable_partition(retired.begin(), retired.end(),
                                         [finished](const Retired& item) { return item.startedMark > finished; });
        for (auto it = due; it != retired.end(); ++it) garbage.push_back(std::move(it->object));
        retired.erase(due, retired.end());
    }

    void waitForCyclesInFlight() const {
        const std::uint64_t mark = epoch->started.load(std::memory_order_seq_cst);
        while (!epoch->hasFinishedCyclesBefore(mark)) std::this_thread::yield();
    }

    // MARK: Running (lock held)

    void prepareResources() {
        std::uint32_t frames = 0;
        if (manualMode) {
            frames = manualMaxFrames;
        } else {
            if (!device) device = AudioDevice::openDefault();
            frames = device->bufferFrames();
        }
        frames = std::max(frames, 1u);
        if (!prepared || preparedFrames != frames) {
            if (running.load()) return; // the maximum changes only while stopped
            prepared = true;
            preparedFrames = frames;
        }
        renderMaxFrames.store(preparedFrames, std::memory_order_relaxed);
        renderSampleRate.store(renderFormat().sampleRate(), std::memory_order_relaxed);
        rebuild();
    }

    void start() {
        if (running.load()) return;
        if (manualMode) {
            prepareResources();
            running.store(true, std::memory_order_seq_cst);
            return;
        }
        if (!device) device = AudioDevice::openDefault();
        prepareResources();
        const double rate = device->sampleRate();
        AudioSession::sharedInstance().setHardwareValues(rate, static_cast<double>(device->bufferFrames()) / rate);
        AudioSession::sharedInstance().setCurrentRoute(device->route());
        if (!handlerInstalled) {
            std::weak_ptr<AudioEngine> weakEngine = owner.weak_from_this();
            const AudioDevice* watched = device.get();
            device->setConfigurationChangeHandler([weakEngine, watched] {
                if (auto engine = weakEngine.lock()) engine->impl_->configurationChanged(watched);
            });
            handlerInstalled = true;
        }
        deviceSampleTime.store(0, std::memory_order_relaxed);
        running.store(true, std::memory_order_seq_cst);
        try {
            device->start(client);
        } catch (...) {
            running.store(false, std::memory_order_seq_cst);
            throw;
        }
        deviceStarted = true;
    }

    // Stops rendering; `release` also frees every render resource (stop), else keeps them (pause).
    void halt(bool release) {
        if (running.load()) {
            running.store(false, std::memory_order_seq_cst);
            if (deviceStarted) {
                device->stop();
                deviceStarted = false;
            }
            waitForCyclesInFlight();
        }
        if (!release) return;
        deallocateAll();
        prepared = false;
        preparedFrames = 0;
        renderMaxFrames.store(0, std::memory_order_relaxed);
        current.store(nullptr, std::memory_order_seq_cst);
        if (currentOwner) garbage.push_back(std::move(currentOwner));
        for (auto& item : retired) garbage.push_back(std::move(item.object));
        retired.clear();
    }

    void forgetDevice() {
        if (device && handlerInstalled) device->setConfigurationChangeHandler(nullptr);
        handlerInstalled = false;
    }

    void configurationChanged(const AudioDevice* changed) {
        {
            Scope scope(*this);
            if (device.get() != changed || !deviceStarted) return;
            halt(true);
        }
        NotificationCenter::defaultCenter()->post(kEngineConfigurationChangeNotification, &owner);
    }

    // MARK: Rendering (render thread: no allocation, no lock, no exception)

    static const AudioNode* sourceOf(void* context, AudioNodeBus inputBus) {
        const auto& pull = *static_cast<PullContext*>(context);
        const Snapshot& snapshot = *pull.cycle->snapshot;
        const NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(pull.node)];
        if (inputBus >= entry.inputCount) return nullptr;
        const InputLink& link = snapshot.links[entry.firstInput + inputBus];
        return link.source < 0 ? nullptr : snapshot.nodes[static_cast<std::size_t>(link.source)].node;
    }

    static OSStatus pullInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data) {
        auto& pull = *static_cast<PullContext*>(context);
        Snapshot& snapshot = *pull.cycle->snapshot;
        const NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(pull.node)];
        if (inputBus >= entry.inputCount) return RenderStatus::NoConnection;
        const InputLink link = snapshot.links[entry.firstInput + inputBus];
        if (link.source < 0) return RenderStatus::NoConnection;

        BusCache* cache = nullptr;
        const OSStatus status = renderBus(*pull.cycle, link.source, link.sourceBus, timeStamp, frames, cache);
        if (!cache) return status;
        flags |= cache->flags & RenderAction::OutputIsSilence;
        deliver(*cache, snapshot.silence, frames, data);
        return status;
    }

    // Hands a rendered bus to a reader: pointers where the reader has none, else copies.
    static void deliver(const BusCache& cache, const float* silence, std::uint32_t frames, AudioBufferList& data) {
        if (data.numberBuffers == 0) data.numberBuffers = cache.list.numberBuffers;
        data.numberBuffers = std::min(data.numberBuffers, AudioBufferList::kMaxBuffers);
        for (std::uint32_t k = 0; k < data.numberBuffers; ++k) {
            const float* source = channelFor(cache.list, k);
            if (!source) source = silence;
            AudioBuffer& buffer = data.buffers[k];
            if (!buffer.data) {
                buffer.data = const_cast<float*>(source);
            } else if (buffer.data != source) {
                std::memcpy(buffer.data, source, bytesFor(frames));
            }
            buffer.numberChannels = 1;
            buffer.dataByteSize = bytesFor(frames);
        }
    }

    static void pushTap(Tap& tap, std::uint32_t tapChannels, const AudioBufferList& list, const float* silence,
                        std::uint32_t frames, const AudioTimeStamp& timeStamp) {
        if (list.numberBuffers == tapChannels) {
            tap.push(list, frames, timeStamp);
            return;
        }
        AudioBufferList adapted;
        adapted.numberBuffers = tapChannels;
        for (std::uint32_t k = 0; k < tapChannels; ++k) {
            const float* source = channelFor(list, k);
            adapted.buffers[k].numberChannels = 1;
            adapted.buffers[k].dataByteSize = bytesFor(frames);
            adapted.buffers[k].data = const_cast<float*>(source ? source : silence);
        }
        tap.push(adapted, frames, timeStamp);
    }

    static void noteRendered(Cycle& cycle, NodeEntry& entry, const AudioTimeStamp& timeStamp) {
        if (entry.notedCycle == cycle.id) return;
        entry.notedCycle = cycle.id;
        entry.node->noteRendered(timeStamp, cycle.snapshot->sampleRate);
    }

    // Renders one output bus of a node unless this cycle already rendered it for the same time
    // and length. `cache` is left null when nothing was rendered: no such bus, too many frames,
    // or a bus already being rendered further up (a loop in the graph).
    static OSStatus renderBus(Cycle& cycle, std::int32_t index, AudioNodeBus bus, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, BusCache*& cache) {
        Snapshot& snapshot = *cycle.snapshot;
        NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(index)];
        if (bus >= entry.outputCount) return RenderStatus::NoConnection;
        BusCache& target = snapshot.buses[entry.firstOutput + bus];
        if (target.busy) return RenderStatus::NoConnection;
        if (frames > snapshot.maxFrames) return RenderStatus::TooManyFramesToProcess;
        cache = &target;
        if (target.renderedCycle == cycle.id && target.renderedSampleTime == timeStamp.sampleTime &&
            target.renderedFrames == frames) {
            return target.status;
        }

        const std::uint32_t stride = snapshot.stride;
        const auto resetList = [&] {
            target.list.numberBuffers = target.channels;
            for (std::uint32_t k = 0; k < target.channels; ++k) {
                target.list.buffers[k].numberChannels = 1;
                target.list.buffers[k].data = target.storage + static_cast<std::size_t>(k) * stride;
                target.list.buffers[k].dataByteSize = bytesFor(frames);
            }
        };
        resetList();
        target.busy = true;
        RenderActionFlags flags = 0;
        PullContext context{&cycle, index};
        const RenderPull pull(&pullInput, &context, &sourceOf);
        const OSStatus status = entry.node->render(flags, timeStamp, frames, bus, target.list, pull);
        target.busy = false;

        bool repaired = target.list.numberBuffers != target.channels;
        for (std::uint32_t k = 0; k < target.list.numberBuffers && !repaired; ++k) {
            repaired = target.list.buffers[k].data == nullptr;
        }
        if (status != RenderStatus::NoErr || repaired) {
            resetList();
            zeroList(target.list, frames);
            flags |= RenderAction::OutputIsSilence;
        }
        for (std::uint32_t k = 0; k < target.list.numberBuffers; ++k) {
            target.list.buffers[k].dataByteSize = bytesFor(frames);
        }
        target.renderedCycle = cycle.id;
        target.renderedSampleTime = timeStamp.sampleTime;
        target.renderedFrames = frames;
        target.status = status;
        target.flags = flags;
        noteRendered(cycle, entry, timeStamp);
        if (target.tap) pushTap(*target.tap, target.tapChannels, target.list, snapshot.silence, frames, timeStamp);
        return status;
    }

    ManualRenderingStatus renderGraph(Snapshot& snapshot, std::uint64_t id, std::uint32_t frames,
                                      AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                      const AudioBufferList* deviceInput) {
        if (snapshot.inputNode) {
            const AudioBufferList* input = deviceInput;
            if (snapshot.manual) {
                input = nullptr;
                if (snapshot.manualInput && snapshot.manualInput->block) {
                    input = snapshot.manualInput->block(frames);
                    if (!input) return ManualRenderingStatus::InsufficientDataFromInputNode;
                }
            }
            snapshot.inputNode->cycleInput_ = input;
        }

        Cycle cycle{&snapshot, id};
        if (snapshot.outputIndex >= 0) {
            NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(snapshot.outputIndex)];
            RenderActionFlags flags = 0;
            PullContext context{&cycle, snapshot.outputIndex};
            const RenderPull pull(&pullInput, &context, &sourceOf);
            if (entry.node->render(flags, timeStamp, frames, 0, output, pull) != RenderStatus::NoErr) {
                zeroList(output, frames);
            }
            noteRendered(cycle, entry, timeStamp);
        } else {
            zeroList(output, frames);
        }
        for (std::uint32_t k = 0; k < output.numberBuffers; ++k) {
            if (!output.buffers[k].data) output.buffers[k].data = const_cast<float*>(snapshot.silence);
            output.buffers[k].dataByteSize = bytesFor(frames);
        }
        if (snapshot.outputTap) {
            pushTap(*snapshot.outputTap, snapshot.outputTapChannels, output, snapshot.silence, frames, timeStamp);
        }
        // Tapped buses outside the output's tree still render every cycle.
        for (const auto& [index, bus] : snapshot.tappedBuses) {
            BusCache* cache = nullptr;
            renderBus(cycle, index, bus, timeStamp, frames, cache);
        }
        if (snapshot.inputNode) snapshot.inputNode->cycleInput_ = nullptr;
        return ManualRenderingStatus::Success;
    }

    // One render cycle over the published snapshot. Cycles never overlap: a call made while one
    // runs is refused.
    ManualRenderingStatus runCycle(std::uint32_t frames, AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                   const AudioBufferList* deviceInput, OSStatus& status) {
        if (cycleBusy.test_and_set(std::memory_order_acquire)) {
            status = RenderStatus::CannotDoInCurrentContext;
            return ManualRenderingStatus::CannotDoInCurrentContext;
        }
        const std::uint64_t id = epoch->started.fetch_add(1, std::memory_order_seq_cst) + 1;
        ManualRenderingStatus result = ManualRenderingStatus::Error;
        status = RenderStatus::NoErr;
        Snapshot* snapshot =
            running.load(std::memory_order_seq_cst) ? current.load(std::memory_order_seq_cst) : nullptr;
        if (!snapshot) {
            status = RenderStatus::CannotDoInCurrentContext;
        } else if (frames > snapshot->maxFrames) {
            status = RenderStatus::TooManyFramesToProcess;
        } else {
            result = renderGraph(*snapshot, id, frames, output, timeStamp, deviceInput);
        }
        epoch->finished.fetch_add(1, std::memory_order_seq_cst);
        cycleBusy.clear(std::memory_order_release);
        return result;
    }

    ManualRenderingStatus renderManual(std::uint32_t frames, AudioBufferList& output, OSStatus& status) {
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
            if (output.buffers[k].data && output.buffers[k].dataByteSize < bytesFor(frames)) {
                status = RenderStatus::ParamError;
                return ManualRenderingStatus::Error;
            }
        }
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(manualSampleTime.load(std::memory_order_relaxed));
        stamp.flags = TimeStampFlag::SampleTimeValid;
        if (mode == static_cast<int>(ManualRenderingMode::Realtime)) {
            stamp.hostTime = HostTime::now();
            stamp.flags |= TimeStampFlag::HostTimeValid;
        }
        const ManualRenderingStatus result = runCycle(frames, output, stamp, nullptr, status);
        if (result == ManualRenderingStatus::Success) {
            manualSampleTime.fetch_add(frames, std::memory_order_relaxed);
        }
        return result;
    }

    void renderDevice(std::uint32_t frames, const AudioBufferList* input, AudioBufferList& output,
                      const AudioTimeStamp& timeStamp) {
        const RenderThreadScope rendering;
        const DenormalScope denormals;
        const std::uint32_t maxFrames = renderMaxFrames.load(std::memory_order_relaxed);
        if (maxFrames == 0) {
            zeroList(output, frames);
            return;
        }
        const double rate = renderSampleRate.load(std::memory_order_relaxed);
        const bool sampleTimeValid = (timeStamp.flags & TimeStampFlag::SampleTimeValid) != 0;
        const double base = sampleTimeValid ? timeStamp.sampleTime
                                            : static_cast<double>(deviceSampleTime.load(std::memory_order_relaxed));
        AudioBufferList outputSlice;
        AudioBufferList inputSlice;
        // A period longer than the prepared maximum renders as several cycles.
        for (std::uint32_t offset = 0; offset < frames;) {
            const std::uint32_t count = std::min(frames - offset, maxFrames);
            sliceList(output, offset, count, outputSlice);
            if (input) sliceList(*input, offset, count, inputSlice);
            AudioTimeStamp stamp = timeStamp;
            stamp.sampleTime = base + offset;
            stamp.flags |= TimeStampFlag::SampleTimeValid;
            if (offset > 0 && (stamp.flags & TimeStampFlag::HostTimeValid) && rate > 0) {
                stamp.hostTime += HostTime::secondsToTicks(offset / rate);
            }
            OSStatus status = RenderStatus::NoErr;
            if (runCycle(count, outputSlice, stamp, input ? &inputSlice : nullptr, status) !=
                ManualRenderingStatus::Success) {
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
    Impl::Scope scope(*impl_);
    impl_->halt(true);
    impl_->forgetDevice();
    for (const auto& node : impl_->nodes) {
        auto& state = *node->engineState_;
        for (auto& tap : state.taps) {
            if (tap) impl_->tapsToStop.push_back(std::move(tap));
        }
        state.taps.clear();
        state.tapChannels.clear();
        std::lock_guard membership(nodeMembershipMutex());
        node->engine_.reset();
    }
    impl_->connections.clear();
    for (auto& node : impl_->nodes) impl_->garbage.push_back(std::move(node));
    impl_->nodes.clear();
    impl_->attached.clear();
}

void AudioEngine::attach(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
    impl_->attach(node);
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
    const AudioNodeBus toBus =
        dynamic_cast<MixerNode*>(destination.get()) ? impl_->nextAvailableInputBus(*destination) : 0;
    impl_->connect(source, 0, {ConnectionPoint{destination, toBus}}, format);
    impl_->rebuild();
}

void AudioEngine::connect(const std::shared_ptr<AudioNode>& source, const std::vector<ConnectionPoint>& points,
                          AudioNodeBus fromBus, std::optional<AudioFormat> format) {
    Impl::Scope scope(*impl_);
    std::vector<ConnectionPoint> used;
    for (const auto& point : points) {
        if (point.node) used.push_back(point);
    }
    impl_->connect(source, fromBus, used, format);
    impl_->rebuild();
}

void AudioEngine::disconnectNodeInput(const std::shared_ptr<AudioNode>& node) {
    Impl::Scope scope(*impl_);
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
    const bool live = impl_->running.load() && impl_->currentOwner;
    if (live) {
        // Nothing renders the nodes while they reset.
        impl_->publish(impl_->build(nullptr, true));
        impl_->waitForCyclesInFlight();
    }
    for (const auto& node : impl_->nodes) node->resetRendering();
    if (live) impl_->rebuild();
}

bool AudioEngine::isRunning() const { return impl_->running.load(); }

void AudioEngine::setDevice(std::shared_ptr<AudioDevice> device) {
    Impl::Scope scope(*impl_);
    if (device == impl_->device) return;
    impl_->halt(true);
    impl_->forgetDevice();
    impl_->device = std::move(device);
}

std::shared_ptr<AudioDevice> AudioEngine::device() const {
    Impl::Scope scope(*impl_);
    return impl_->device;
}

void AudioEngine::enableManualRenderingMode(ManualRenderingMode mode, const AudioFormat& format,
                                            std::uint32_t maximumFrameCount) {
    Impl::Scope scope(*impl_);
    if (impl_->running.load()) throw Error::osStatus(RenderStatus::CannotDoInCurrentContext);
    if (format.isEmpty() || maximumFrameCount == 0) throw Error::osStatus(RenderStatus::ParamError);
    if (!format.isStandard()) throw Error::osStatus(RenderStatus::FormatNotSupported);
    impl_->halt(true);
    impl_->manualMode = mode;
    impl_->manualFormat = format;
    impl_->manualMaxFrames = maximumFrameCount;
    impl_->manualMaxFramesValue.store(maximumFrameCount, std::memory_order_relaxed);
    impl_->manualSampleTime.store(0, std::memory_order_relaxed);
    impl_->manualModeValue.store(static_cast<int>(mode), std::memory_order_release);
}

void AudioEngine::disableManualRenderingMode() {
    Impl::Scope scope(*impl_);
    if (!impl_->manualMode) return;
    impl_->halt(true);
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

ManualRenderingStatus AudioEngine::renderOffline(std::uint32_t frames, PCMBuffer& buffer) {
    const RenderThreadScope rendering;
    const DenormalScope denormals;
    if (impl_->manualModeValue.load(std::memory_order_acquire) != static_cast<int>(ManualRenderingMode::Offline)) {
        return ManualRenderingStatus::Error;
    }
    if (frames > buffer.frameCapacity() || !buffer.floatChannelData() || buffer.format().isInterleaved()) {
        return ManualRenderingStatus::Error;
    }
    AudioBufferList list = *buffer.audioBufferList();
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) list.buffers[k].dataByteSize = bytesFor(frames);
    OSStatus status = RenderStatus::NoErr;
    const ManualRenderingStatus result = impl_->renderManual(frames, list, status);
    if (result == ManualRenderingStatus::Success) {
        buffer.setFrameLength(frames);
    } else if (result == ManualRenderingStatus::InsufficientDataFromInputNode) {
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

bool AudioEngine::setManualRenderingInputFormat(const AudioFormat& format, ManualRenderingInputBlock block) {
    Impl::Scope scope(*impl_);
    if (!impl_->manualMode || !format.isStandard()) return false;
    impl_->manualInput = std::make_shared<const ManualInput>(ManualInput{format, std::move(block)});
    impl_->rebuild();
    return true;
}

void AudioEngine::retireAfterRender(std::shared_ptr<const void> object) {
    Impl::Scope scope(*impl_);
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
    std::uint32_t cycleFrames = impl_->preparedFrames;
    if (impl_->manualMode) cycleFrames = std::max(cycleFrames, impl_->manualMaxFrames);
    if (impl_->device) cycleFrames = std::max(cycleFrames, impl_->device->bufferFrames());
    auto tap = Tap::make(bufferSize, AudioFormat::standard(tapFormat.sampleRate(), tapFormat.channelCount()),
                         std::max(cycleFrames, kTapCycleFrames), std::move(block));
    if (!tap) Exception::raise(kInvalidArgumentException, "installTap: a tap needs a buffer size and a block");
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
    std::shared_ptr<Tap> tap = std::move(state.taps[bus]);
    impl_->rebuild();
    impl_->tapsToStop.push_back(tap);
    impl_->retire(std::move(tap));
}

} // namespace platform
