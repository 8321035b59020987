#include "Platform/AudioUnit/LV2Plugin.hpp"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <string_view>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/LV2Events.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/PropertyListJSON.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Platform/Session/AudioSession.hpp"

namespace platform {

namespace {

const Log& glueLog() {
    static const Log log(TW_DOMAIN_PREFIX, "lv2");
    return log;
}

void logError(const LV2PluginDefinition& definition, const std::string& message) {
    glueLog().write(LogType::Error, std::string(definition.uri != nullptr ? definition.uri : "LV2") + ": " + message);
}

std::string exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// MARK: The main-queue thread

std::atomic<bool> gOwnsMainQueue{true};

// A thread that owns the main queue from the first live instance to the last: it sleeps on a
// condition variable until the main queue's wake handler or a stop request wakes it.
class MainQueueThread {
public:
    static MainQueueThread& shared() {
        static auto* thread = new MainQueueThread;  // outlives static destruction
        return *thread;
    }

    /// One more instance (or instantiation in progress); the first starts the thread.
    void retain() {
        std::lock_guard life(lifeMutex_);
        if (live_++ > 0) return;
        // A thread that released itself (cleanup from inside one of its tasks) ends first, so its
        // last steps cannot undo the new thread's binding of the main queue.
        if (thread_.joinable()) thread_.join();
        starter_ = MainQueue::isMainThread() ? std::optional(std::this_thread::get_id()) : std::nullopt;
        std::unique_lock lock(mutex_);
        stop_ = false;
        wake_ = false;
        bound_ = false;
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (...) {
            --live_;
            throw;
        }
        cv_.wait(lock, [this] { return bound_; });
    }

    /// One instance fewer; the last stops and joins the thread.
    void release() {
        std::lock_guard life(lifeMutex_);
        if (live_ == 0 || --live_ > 0) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // From inside one of its own tasks the thread finishes its pump and exits; the next
        // retain() joins it.
        if (std::this_thread::get_id() != thread_.get_id()) thread_.join();
        // The main queue goes back to the thread that had it, when that is the caller.
        if (starter_ == std::this_thread::get_id()) MainQueue::bindToCurrentThread();
    }

    bool isCurrent() const { return std::this_thread::get_id() == threadId_.load(std::memory_order_acquire); }

private:
    void loop() {
        MainQueue::bindToCurrentThread();
        threadId_.store(std::this_thread::get_id(), std::memory_order_release);
        MainQueue::setWakeHandler([this] {
            {
                std::lock_guard lock(mutex_);
                wake_ = true;
            }
            cv_.notify_all();
        });
        {
            std::lock_guard lock(mutex_);
            bound_ = true;
        }
        cv_.notify_all();
        for (;;) {
            pump();
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return wake_ || stop_; });
            wake_ = false;
            if (stop_) break;
        }
        pump();
        MainQueue::setWakeHandler({});
        threadId_.store(std::thread::id{}, std::memory_order_release);
    }

    static void pump() {
        try {
            MainQueue::runPending();
        } catch (...) {
            glueLog().write(LogType::Error, "A main-queue task threw: " + exceptionText(std::current_exception()));
        }
    }

    std::mutex lifeMutex_;
    int live_ = 0;
    std::optional<std::thread::id> starter_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};

    std::mutex mutex_;
    std::condition_variable cv_;
    bool wake_ = false;
    bool stop_ = false;
    bool bound_ = false;
};

// Runs `task` on the main-queue thread when the glue owns one, else on the caller's thread.
void onMainQueue(bool ownThread, const std::function<void()>& task) {
    if (!ownThread || MainQueueThread::shared().isCurrent()) {
        task();
    } else {
        DispatchQueue::main()->sync(task);
    }
}

// Runs what the main queue holds, when the caller owns it; work posted by that work runs too,
// up to a bound.
void pumpMainQueue() {
    if (!MainQueue::isMainThread()) return;
    for (int round = 0; round < 64; ++round) {
        try {
            if (MainQueue::runPending() == 0) return;
        } catch (...) {
            glueLog().write(LogType::Error, "A main-queue task threw: " + exceptionText(std::current_exception()));
        }
    }
}

// MARK: Instances

struct DescriptorEntry {
    LV2_Descriptor descriptor;  // first: the host's descriptor pointer is this entry's
    const LV2PluginDefinition* definition;
};

const LV2PluginDefinition& definitionOf(const LV2_Descriptor* descriptor) {
    return *reinterpret_cast<const DescriptorEntry*>(descriptor)->definition;
}

struct Instance {
    Instance(const LV2PluginDefinition& made, double sampleRate, const LV2_URID_Map& map, bool onOwnThread)
        : definition(made), ownThread(onOwnThread), urids(map), reader(urids), transport(sampleRate) {}

    const LV2PluginDefinition& definition;
    const bool ownThread;
    std::shared_ptr<AudioUnit> unit;
    LV2URIDs urids;
    LV2EventReader reader;
    LV2HostTransport transport;

    // Ports.
    float* outputs[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* events = nullptr;
    const float* freeWheeling = nullptr;
    std::vector<const float*> parameterPorts;
    // The parameters in allParameters() order, and the value each port had at the last run
    // (at first the tree's value once the unit was made).
    std::vector<AUParameterAddress> addresses;
    std::vector<float> lastValues;

    // The state properties and their value type.
    LV2_URID fullStateKey = 0;
    LV2_URID currentPresetKey = 0;
    LV2_URID stringType = 0;
    // Set by a restore: the next run takes the ports' values as they stand, without events (the
    // restored state decides the sound, not port values the host kept from before or writes
    // along with it).
    std::atomic<bool> portsFollowState{false};

    // Set at activation; read by run, which the host never calls at the same time.
    std::atomic<bool> active{false};
    std::atomic<std::uint32_t> chunkFrames{0};
    std::vector<float> scratch[2];
    AUEventSampleTime sampleTime = 0;
};

// The live instances, for lv2InstanceUnit: a handle is looked up here before it is read.
struct LiveInstances {
    std::mutex mutex;
    std::vector<const Instance*> instances;
};

LiveInstances& liveInstances() {
    static auto* live = new LiveInstances;  // outlives static destruction
    return *live;
}

void addLiveInstance(const Instance* instance) {
    LiveInstances& live = liveInstances();
    const std::lock_guard lock(live.mutex);
    live.instances.push_back(instance);
}

void removeLiveInstance(const Instance* instance) {
    LiveInstances& live = liveInstances();
    const std::lock_guard lock(live.mutex);
    std::erase(live.instances, instance);
}

void activateInstance(Instance& instance) {
    instance.active.store(false, std::memory_order_release);
    AudioUnit& unit = *instance.unit;
    unit.setMusicalContextBlock(instance.transport.musicalContextBlock());
    unit.setTransportStateBlock(instance.transport.transportStateBlock());
    try {
        unit.allocateRenderResources();
        const std::uint32_t frames = unit.maximumFramesToRender();
        if (!unit.renderResourcesAllocated() || frames == 0) {
            if (unit.renderResourcesAllocated()) unit.deallocateRenderResources();
            logError(instance.definition, "the unit's render resources were not allocated; it renders silence");
            return;
        }
        for (auto& channel : instance.scratch) channel.assign(frames, 0.0f);
        instance.chunkFrames.store(frames, std::memory_order_relaxed);
    } catch (...) {
        logError(instance.definition,
                 "the unit's render resources could not be allocated (" + exceptionText(std::current_exception()) +
                     "); it renders silence");
        try {
            if (unit.renderResourcesAllocated()) unit.deallocateRenderResources();
        } catch (...) {
        }
        return;
    }
    instance.sampleTime = 0;
    instance.active.store(true, std::memory_order_release);
}

void deactivateInstance(Instance& instance) {
    const bool wasActive = instance.active.exchange(false, std::memory_order_acq_rel);
    if (wasActive) {
        try {
            instance.unit->deallocateRenderResources();
        } catch (...) {
            logError(instance.definition, "deallocating the unit's render resources failed: " +
                                              exceptionText(std::current_exception()));
        }
    }
    instance.transport.reset();
}

// MARK: Entry points

// The data of the host's feature with that URI; null when absent or without data.
const void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* feature = features; feature != nullptr && *feature != nullptr; ++feature) {
        if ((*feature)->URI != nullptr && std::strcmp((*feature)->URI, uri) == 0 && (*feature)->data != nullptr)
            return (*feature)->data;
    }
    return nullptr;
}

// The host's bufsz:nominalBlockLength, when given as a positive int.
std::uint32_t nominalBlockLength(const LV2_Feature* const* features, const LV2_URID_Map& map) {
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    if (options == nullptr) return 0;
    const LV2_URID key = map.map(map.handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID intType = map.map(map.handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* option = options; option->key != 0 || option->value != nullptr; ++option) {
        if (option->key != key || option->type != intType || option->size != sizeof(std::int32_t) ||
            option->value == nullptr) {
            continue;
        }
        std::int32_t length = 0;
        std::memcpy(&length, option->value, sizeof length);
        return length > 0 ? static_cast<std::uint32_t>(length) : 0;
    }
    return 0;
}

const LV2_URID_Map* uridMap(const LV2_Feature* const* features) {
    return static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
}

// Makes the instance and its unit on the main-queue thread; null when refused (logged).
Instance* makeInstance(const LV2PluginDefinition& definition, double rate, const char* bundlePath,
                       const LV2_Feature* const* features, bool ownThread) {
    const LV2_URID_Map* map = uridMap(features);
    if (map == nullptr || map->map == nullptr) {
        logError(definition, "the host gives no urid:map; the instance is refused");
        return nullptr;
    }
    LV2InstanceContext context;
    context.sampleRate = rate;
    context.bundlePath = bundlePath != nullptr ? std::filesystem::path(bundlePath) : std::filesystem::path();
    context.nominalBlockLength = nominalBlockLength(features, *map);

    auto instance = std::make_unique<Instance>(definition, rate, *map, ownThread);
    const std::string uri = definition.uri != nullptr ? definition.uri : "";
    instance->fullStateKey = map->map(map->handle, (uri + LV2StateProperty::FullState).c_str());
    instance->currentPresetKey = map->map(map->handle, (uri + LV2StateProperty::CurrentPreset).c_str());
    instance->stringType = map->map(map->handle, LV2_ATOM__String);
    // A rate that is not finite and positive reaches the session as 0, which the unit refuses;
    // a duration of 0 is unknown and leaves the unit's buffer length alone.
    const bool rateKnown = std::isfinite(rate) && rate > 0;
    AudioSession::sharedInstance().setHardwareValues(
        rateKnown ? rate : 0, rateKnown && context.nominalBlockLength > 0 ? context.nominalBlockLength / rate : 0);
    Paths::setBundleResources(context.bundlePath.empty() ? std::filesystem::path()
                                                         : context.bundlePath / "resources");
    // The host is the plug-in's only MIDI: no client of the system's MIDI services is opened.
    static const bool inProcessMIDI = MIDISystem::useBackend(MIDIBackendKind::InProcess);
    (void)inProcessMIDI;

    try {
        instance->unit = definition.makeUnit(context);
    } catch (...) {
        logError(definition, "the unit could not be made: " + exceptionText(std::current_exception()));
        return nullptr;
    }
    if (!instance->unit) {
        logError(definition, "the unit could not be made");
        return nullptr;
    }
    if (const auto tree = instance->unit->parameterTree()) {
        for (const auto& parameter : tree->allParameters()) {
            instance->addresses.push_back(parameter->address());
            instance->lastValues.push_back(parameter->value());
        }
    }
    instance->parameterPorts.assign(instance->addresses.size(), nullptr);
    addLiveInstance(instance.get());
    return instance.release();
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    const LV2PluginDefinition& definition = definitionOf(descriptor);
    const bool ownThread = LV2Glue::ownsMainQueue();
    if (ownThread) {
        try {
            MainQueueThread::shared().retain();
        } catch (...) {
            logError(definition, "the main-queue thread could not start: " + exceptionText(std::current_exception()));
            return nullptr;
        }
    }
    Instance* instance = nullptr;
    try {
        onMainQueue(ownThread, [&] { instance = makeInstance(definition, rate, bundlePath, features, ownThread); });
    } catch (...) {
        logError(definition, "the instance could not be made: " + exceptionText(std::current_exception()));
        instance = nullptr;
    }
    if (instance == nullptr && ownThread) MainQueueThread::shared().release();
    return instance;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    auto& instance = *static_cast<Instance*>(handle);
    switch (port) {
    case LV2Port::LeftOutput: instance.outputs[0] = static_cast<float*>(data); return;
    case LV2Port::RightOutput: instance.outputs[1] = static_cast<float*>(data); return;
    case LV2Port::Events: instance.events = static_cast<const LV2_Atom_Sequence*>(data); return;
    case LV2Port::FreeWheeling: instance.freeWheeling = static_cast<const float*>(data); return;
    default: break;
    }
    const std::uint32_t index = port - LV2Port::FirstParameter;
    if (port >= LV2Port::FirstParameter && index < instance.parameterPorts.size()) {
        instance.parameterPorts[index] = static_cast<const float*>(data);
    }
}

void activate(LV2_Handle handle) {
    auto& instance = *static_cast<Instance*>(handle);
    try {
        onMainQueue(instance.ownThread, [&] { activateInstance(instance); });
    } catch (...) {
        logError(instance.definition, "activation failed: " + exceptionText(std::current_exception()));
    }
}

void deactivate(LV2_Handle handle) {
    auto& instance = *static_cast<Instance*>(handle);
    try {
        onMainQueue(instance.ownThread, [&] { deactivateInstance(instance); });
    } catch (...) {
        logError(instance.definition, "deactivation failed: " + exceptionText(std::current_exception()));
    }
}

void zero(float* channel, std::uint32_t frames) {
    if (channel != nullptr) std::fill_n(channel, frames, 0.0f);
}

bool allFinite(const float* samples, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (!std::isfinite(samples[i])) return false;
    }
    return true;
}

void run(LV2_Handle handle, std::uint32_t frames) {
    const RenderThreadScope rendering;
    const DenormalScope flushDenormals;
    auto& instance = *static_cast<Instance*>(handle);
    if (!instance.active.load(std::memory_order_acquire)) {
        for (float* channel : instance.outputs) zero(channel, frames);
        return;
    }
    AudioUnit& unit = *instance.unit;
    if (instance.freeWheeling != nullptr) unit.setRenderingOffline(*instance.freeWheeling > 0.5f);
    if (frames == 0) return;  // control changes stay pending for the next run

    if (instance.portsFollowState.exchange(false, std::memory_order_acquire)) {
        for (std::size_t i = 0; i < instance.parameterPorts.size() && i < instance.lastValues.size(); ++i) {
            if (const float* port = instance.parameterPorts[i]; port != nullptr && std::isfinite(*port))
                instance.lastValues[i] = *port;
        }
    }
    LV2EventReader& reader = instance.reader;
    reader.begin(instance.sampleTime, frames);
    reader.addControlChanges(instance.parameterPorts, instance.lastValues, instance.addresses);
    instance.transport.beginRun(frames);
    reader.readSequence(instance.events, instance.transport);

    const std::uint32_t chunkFrames = instance.chunkFrames.load(std::memory_order_relaxed);
    AudioBufferList list;
    for (std::uint32_t done = 0, chunk = 0; done < frames; done += chunk) {
        if (done > 0) instance.transport.advanceWithinRun(chunk);
        chunk = std::min(frames - done, chunkFrames);
        // Each chunk takes the events of its frames; the last also those held to the run's end.
        RenderEvent* hostEvents = reader.takeEventsBefore(
            done + chunk < frames ? instance.sampleTime + chunk : std::numeric_limits<AUEventSampleTime>::max());
        float* targets[2];
        list.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) {
            targets[c] = instance.outputs[c] != nullptr ? instance.outputs[c] + done : instance.scratch[c].data();
            list.buffers[c] = {1, chunk * static_cast<std::uint32_t>(sizeof(float)), targets[c]};
        }
        AudioTimeStamp timestamp;
        timestamp.sampleTime = static_cast<double>(instance.sampleTime);
        timestamp.flags = TimeStampFlag::SampleTimeValid;
        RenderActionFlags flags = 0;
        const OSStatus status = unit.render(flags, timestamp, chunk, 0, list, {}, hostEvents);

        bool good = status == AudioUnitStatus::NoErr;
        for (std::uint32_t c = 0; c < 2 && good; ++c) {
            // A unit may hand back buffers of its own.
            const auto* rendered = static_cast<const float*>(list.buffers[c].data);
            if (rendered == nullptr) {
                good = false;
            } else if (rendered != targets[c]) {
                std::memmove(targets[c], rendered, chunk * sizeof(float));
            }
            good = good && allFinite(targets[c], chunk);
        }
        if (!good) {
            for (float* target : targets) zero(target, chunk);
        }
        instance.sampleTime += chunk;
    }
}

void cleanup(LV2_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    const bool ownThread = instance->ownThread;
    const LV2PluginDefinition& definition = instance->definition;
    try {
        onMainQueue(ownThread, [instance] {
            removeLiveInstance(instance);
            deactivateInstance(*instance);
            // Work queued while the unit lived runs first, then what its release queues.
            pumpMainQueue();
            instance->unit.reset();
            pumpMainQueue();
            delete instance;
        });
    } catch (...) {
        logError(definition, "cleanup failed: " + exceptionText(std::current_exception()));
    }
    if (ownThread) MainQueueThread::shared().release();
}

// MARK: State

static_assert(kLV2StateTextLimit == JsonStore::kOutsideFileLimit);

// The text of an atom:String body: up to its terminating null, or all of it without one.
std::string_view stringBody(const void* value, std::size_t size) {
    const auto* text = static_cast<const char*>(value);
    const void* end = std::memchr(text, '\0', size);
    return {text, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : size};
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           std::uint32_t /*flags*/, const LV2_Feature* const* /*features*/) {
    auto& instance = *static_cast<Instance*>(handle);
    std::string text;
    try {
        onMainQueue(instance.ownThread, [&] { text = jsonFromPropertyList(instance.unit->fullState()); });
    } catch (...) {
        logError(instance.definition, "the state could not be saved: " + exceptionText(std::current_exception()));
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(state, instance.fullStateKey, text.c_str(), text.size() + 1, instance.stringType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A restored property: absent, refused (logged: no atom:String, or too long) or its text.
struct RestoredString {
    bool refused = false;
    std::optional<std::string> text;
};

RestoredString restoredString(const Instance& instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              LV2_URID key, const char* what) {
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(state, key, &size, &type, &flags);
    if (value == nullptr) return {};
    if (type != instance.stringType) {
        logError(instance.definition, std::string("the restored ") + what + " is not a string; the state is refused");
        return {.refused = true};
    }
    const std::string_view text = stringBody(value, size);
    if (text.size() > kLV2StateTextLimit) {
        logError(instance.definition, std::string("the restored ") + what + " is longer than " +
                                          std::to_string(kLV2StateTextLimit) + " bytes; the state is refused");
        return {.refused = true};
    }
    return {.text = std::string(text)};
}

// Every property is read and checked before anything is applied: a state with one bad property
// changes nothing.
LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              std::uint32_t /*flags*/, const LV2_Feature* const* /*features*/) {
    auto& instance = *static_cast<Instance*>(handle);
    // The host's values live until this call returns: both are copied first.
    const RestoredString presetName =
        restoredString(instance, retrieve, state, instance.currentPresetKey, "preset name");
    const RestoredString fullState = restoredString(instance, retrieve, state, instance.fullStateKey, "full state");
    if (presetName.refused || fullState.refused) return LV2_STATE_ERR_BAD_TYPE;
    LV2_State_Status status = LV2_STATE_SUCCESS;
    try {
        onMainQueue(instance.ownThread, [&] {
            std::optional<PropertyList> value;
            if (fullState.text) {
                std::string why;
                value = propertyListFromJSON(*fullState.text,
                                             PropertyListJSONLimits{.maxBytes = kLV2StateTextLimit,
                                                                    .maxNesting = kLV2StateMaxNesting,
                                                                    .maxValues = kLV2StateMaxValues},
                                             &why);
                if (!value || !value->dictionary()) {
                    logError(instance.definition, "the restored full state is refused: " +
                                                      (value ? std::string("it is no JSON object") : why));
                    status = LV2_STATE_ERR_BAD_TYPE;
                    return;
                }
            }
            if (presetName.text) instance.unit->setCurrentPreset(AudioUnitPreset{0, *presetName.text});
            if (value) instance.unit->setFullState(*value->dictionary());
            if (presetName.text || value) instance.portsFollowState.store(true, std::memory_order_release);
        });
    } catch (...) {
        logError(instance.definition, "the state could not be restored: " + exceptionText(std::current_exception()));
        return LV2_STATE_ERR_UNKNOWN;
    }
    return status;
}

const LV2_State_Interface kStateInterface{&saveState, &restoreState};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

} // namespace

const LV2_Descriptor* lv2Descriptor(const LV2PluginDefinition& definition) {
    static std::mutex mutex;
    static auto* entries = new std::map<const LV2PluginDefinition*, std::unique_ptr<DescriptorEntry>>;
    std::lock_guard lock(mutex);
    auto& entry = (*entries)[&definition];
    if (!entry) {
        entry = std::make_unique<DescriptorEntry>(DescriptorEntry{
            {definition.uri, &instantiate, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData},
            &definition});
    }
    return &entry->descriptor;
}

std::shared_ptr<AudioUnit> lv2InstanceUnit(const void* handle) {
    if (handle == nullptr) return nullptr;
    LiveInstances& live = liveInstances();
    const std::lock_guard lock(live.mutex);
    const auto found = std::find(live.instances.begin(), live.instances.end(), handle);
    return found != live.instances.end() ? (*found)->unit : nullptr;
}

namespace LV2Glue {

void setOwnsMainQueue(bool owns) { gOwnsMainQueue.store(owns, std::memory_order_relaxed); }

bool ownsMainQueue() { return gOwnsMainQueue.load(std::memory_order_relaxed); }

} // namespace LV2Glue

} // namespace platform
