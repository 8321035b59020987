#include "Platform/Audio/JackDevice.hpp"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/DeviceSupport.hpp"
#include "Platform/Audio/ExitGuard.hpp"
#include "Platform/Audio/JackCancellation.hpp"
#include "Platform/Audio/JackClock.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform::detail {

namespace {

constexpr std::uint32_t kEventChanged = 1u << 0;
constexpr std::uint32_t kEventQuit = 1u << 1;
constexpr std::uint32_t kEventLatency = 1u << 2;

// Never destroyed: libjack's threads of a client left to it (see abandonClient) may still log
// while the process exits.
const Log& jackLog() {
    static const auto* log = new Log(TW_DOMAIN_PREFIX, "jack");
    return *log;
}

[[gnu::noinline]] void writeJackMessage(const char* message) { jackLog().write(LogType::Debug, message); }

// Every JACK callback holds cancellation off around a body that has its objects in a frame of its
// own (JackCancellation.hpp).
void logJackMessage(const char* message) {
    const auto state = holdJackCancellation();
    writeJackMessage(message);
    restoreJackCancellation(state);
}

// JACK's own messages (e.g. "Cannot connect to server socket" while probing) are debug entries;
// the device logs what matters itself.
void routeJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&logJackMessage);
        jack_set_info_function(&logJackMessage);
    });
}

std::string statusText(jack_status_t status) {
    std::string text;
    auto add = [&](jack_status_t bit, const char* what) {
        if (!(status & bit)) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(JackServerFailed, "cannot connect to the server");
    add(JackServerError, "communication error with the server");
    add(JackNoSuchClient, "no such client");
    add(JackInvalidOption, "invalid option");
    add(JackInitFailure, "cannot initialise the client");
    add(JackShmFailure, "cannot access shared memory");
    add(JackVersionError, "protocol version mismatch");
    add(JackLoadFailure, "cannot load the internal client");
    add(JackNameNotUnique, "client name taken");
    return text.empty() ? "JACK status " + std::to_string(static_cast<int>(status)) : text;
}

bool autoConnectFromEnvironment() {
    const char* value = std::getenv("KX_JACK_NO_AUTOCONNECT");
    return !(value && std::string_view(value) == "1");
}

// Seconds: the largest playback latency of the output ports (0 when none is connected).
double jackOutputLatency(const std::vector<jack_port_t*>& outputs, double rate) {
    jack_nframes_t frames = 0;
    for (jack_port_t* port : outputs) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        frames = std::max(frames, range.max);
    }
    return rate > 0 ? frames / rate : 0.0;
}

// The physical capture ports, grouped by the client that owns them (a sound card: "system"), in
// JACK's order.
struct CaptureGroup {
    std::string client;
    std::vector<std::string> ports; // short names
};

std::vector<CaptureGroup> physicalCaptureGroups(jack_client_t* client) {
    std::vector<CaptureGroup> groups;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    if (!names) return groups;
    for (std::size_t i = 0; names[i]; ++i) {
        const std::string_view full(names[i]);
        const auto colon = full.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string owner(full.substr(0, colon));
        auto group = std::find_if(groups.begin(), groups.end(), [&](const CaptureGroup& g) { return g.client == owner; });
        if (group == groups.end()) group = groups.insert(groups.end(), {owner, {}});
        group->ports.emplace_back(full.substr(colon + 1));
    }
    jack_free(names);
    return groups;
}

constexpr char kDataSourceJoin = '+';

// A group of more than two ports offers its ports in pairs ("capture_1+capture_2", …, a last odd
// one alone) as data sources; a group of one or two is one input without data sources.
SessionPort captureInput(const CaptureGroup& group) {
    SessionPort port{SessionPort::LineIn, group.client, group.client};
    if (group.ports.size() <= 2) return port;
    for (std::size_t i = 0; i < group.ports.size(); i += 2)
        port.dataSources.push_back(i + 1 < group.ports.size() ? group.ports[i] + kDataSourceJoin + group.ports[i + 1]
                                                              : group.ports[i]);
    return port;
}

// The full names of the physical ports that make `input` (its selected data source, else its
// first two ports; the first group's when no input is given). Empty when the input is not there.
std::vector<std::string> captureSources(jack_client_t* client, const std::optional<SessionPort>& input) {
    const auto groups = physicalCaptureGroups(client);
    const auto group = input ? std::find_if(groups.begin(), groups.end(),
                                            [&](const CaptureGroup& g) { return g.client == input->uid; })
                             : groups.begin();
    if (group == groups.end()) return {};
    std::vector<std::string> chosen;
    if (input && input->selectedDataSource) {
        std::string_view rest = *input->selectedDataSource;
        while (!rest.empty()) {
            const auto join = rest.find(kDataSourceJoin);
            const std::string name(rest.substr(0, join));
            if (std::find(group->ports.begin(), group->ports.end(), name) != group->ports.end()) chosen.push_back(name);
            rest = join == std::string_view::npos ? std::string_view() : rest.substr(join + 1);
        }
    }
    if (chosen.empty()) chosen.assign(group->ports.begin(), group->ports.begin() + std::min<std::size_t>(2, group->ports.size()));
    for (auto& name : chosen) name = group->client + ":" + name;
    return chosen;
}

} // namespace

struct JackDevice::Shared {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outputs;
    std::vector<jack_port_t*> inputs;

    std::atomic<AudioDevice::Client*> renderClient{nullptr};
    std::atomic<double> sampleRate{0};
    std::atomic<std::uint32_t> bufferFrames{0};
    std::atomic<std::uint64_t> framesRendered{0};
    std::atomic<bool> flushDenormalsPending{true};
    std::atomic<bool> running{false};
    std::atomic<bool> serverGone{false};
    std::atomic<bool> closing{false}; // the device is being destroyed: no more handler calls
    std::atomic<std::uint32_t> events{0};
    std::atomic<std::uint64_t> xruns{0};
    std::atomic<int> cyclesInFlight{0}; // 0 or 1: the process thread inside cycle()

    void signal(std::uint32_t event) {
        events.fetch_or(event, std::memory_order_release);
        events.notify_one();
    }

    // JACK's process thread. Allocates nothing, locks nothing. A cycle (and the client's render)
    // is never cut short: a cancellation that jack_deactivate requests meanwhile ends the thread
    // when the cycle is complete.
    static int process(jack_nframes_t frames, void* arg) {
        const auto cancelState = holdJackCancellation();
        static_cast<Shared*>(arg)->cycle(frames);
        restoreJackCancellation(cancelState);
        return 0;
    }

    // The cycle's objects live in a frame of its own (JackCancellation.hpp).
    [[gnu::noinline]] void cycle(jack_nframes_t frames) {
        cyclesInFlight.fetch_add(1, std::memory_order_seq_cst);
        render(frames);
        cyclesInFlight.fetch_sub(1, std::memory_order_seq_cst);
    }

    void render(jack_nframes_t frames) {
        const RenderThreadScope rendering;
        enableFlushDenormalsIfPending(flushDenormalsPending);
        const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));

        AudioBufferList output;
        output.numberBuffers = static_cast<std::uint32_t>(outputs.size());
        for (std::uint32_t i = 0; i < output.numberBuffers; ++i) {
            void* data = jack_port_get_buffer(outputs[i], frames);
            std::memset(data, 0, bytes);
            output.buffers[i] = {1, bytes, data};
        }
        AudioBufferList input;
        input.numberBuffers = static_cast<std::uint32_t>(inputs.size());
        for (std::uint32_t i = 0; i < input.numberBuffers; ++i)
            input.buffers[i] = {1, bytes, jack_port_get_buffer(inputs[i], frames)};

        // Sequentially consistent with cyclesInFlight: a stop that saw no cycle in flight has
        // cleared the client for every later one.
        if (AudioDevice::Client* renderer = renderClient.load(std::memory_order_seq_cst)) {
            const std::uint64_t sampleTime = framesRendered.load(std::memory_order_relaxed);
            AudioTimeStamp stamp = deviceTimeStamp(sampleTime);
            // The period's start on JACK's timeline: a late wake-up does not move it.
            stamp.hostTime = JackCycleClock(client).hostTime(0);
            renderer->renderDevice(frames, input.numberBuffers ? &input : nullptr, output, stamp);
            framesRendered.store(sampleTime + frames, std::memory_order_relaxed);
        }
    }

    // JACK's notification thread.
    static int sampleRateChanged(jack_nframes_t rate, void* arg) {
        const auto cancelState = holdJackCancellation();
        auto* self = static_cast<Shared*>(arg);
        if (self->sampleRate.exchange(static_cast<double>(rate)) != static_cast<double>(rate))
            self->signal(kEventChanged);
        settleJackNotificationThread(cancelState);
        return 0;
    }

    // Also called on the process thread when it starts.
    static int bufferSizeChanged(jack_nframes_t frames, void* arg) {
        const auto cancelState = holdJackCancellation();
        auto* self = static_cast<Shared*>(arg);
        if (self->bufferFrames.exchange(frames) != frames) self->signal(kEventChanged);
        restoreJackCancellation(cancelState);
        return 0;
    }

    // JACK recomputes latencies after connections and period changes, after their callbacks.
    // As JACK does for a client without this callback, every input is taken to reach every
    // output: each side gets the largest latency of the other in the mode's direction.
    static void latencyChanged(jack_latency_callback_mode_t mode, void* arg) {
        const auto cancelState = holdJackCancellation();
        auto* self = static_cast<Shared*>(arg);
        const bool playback = mode == JackPlaybackLatency;
        const auto& from = playback ? self->outputs : self->inputs;
        jack_latency_range_t largest{UINT32_MAX, 0};
        for (jack_port_t* port : from) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, mode, &range);
            largest.min = std::min(largest.min, range.min);
            largest.max = std::max(largest.max, range.max);
        }
        if (largest.min == UINT32_MAX) largest.min = 0;
        for (jack_port_t* port : playback ? self->inputs : self->outputs) jack_port_set_latency_range(port, mode, &largest);
        if (playback) self->signal(kEventLatency);
        settleJackNotificationThread(cancelState);
    }

    static int xrun(void* arg) {
        const auto cancelState = holdJackCancellation();
        static_cast<Shared*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
        settleJackNotificationThread(cancelState);
        return 0;
    }

    // Called like a signal handler: set flags, wake the watcher, nothing else.
    static void shutDown(jack_status_t, const char*, void* arg) {
        const auto cancelState = holdJackCancellation();
        auto* self = static_cast<Shared*>(arg);
        self->serverGone.store(true);
        self->running.store(false);
        self->signal(kEventChanged);
        restoreJackCancellation(cancelState);
    }
};

JackDevice::JackDevice() : shared_(std::make_shared<Shared>()) {}

// After the server has shut down, libjack's notification thread may still be handling the
// server's last notifications under a lock of libjack's own, and jack_client_close cancels that
// thread wherever it is: a close then can wait for that lock for good. Such a client is left to
// libjack instead, which closes the clients of a server that is gone when a client is next opened.
// Until then its threads may still call back with the shared state, which therefore lives on.
void JackDevice::abandonClient(const std::shared_ptr<Shared>& shared) noexcept {
    static std::mutex mutex;
    static auto* abandoned = new std::vector<std::shared_ptr<Shared>>(); // reachable for good
    try {
        std::lock_guard lock(mutex);
        abandoned->push_back(shared);
    } catch (...) {
        jack_client_close(shared->client); // no memory to keep it: close after all
    }
}

std::shared_ptr<JackDevice> JackDevice::open(const AudioDeviceOptions& options, std::string* reason) {
    auto fail = [&](std::string why) -> std::shared_ptr<JackDevice> {
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    if (options.outputChannels > AudioBufferList::kMaxBuffers || options.inputChannels > AudioBufferList::kMaxBuffers)
        return fail("more than " + std::to_string(AudioBufferList::kMaxBuffers) + " channels");

    routeJackMessages();
    const std::string requestedName = options.clientName.empty() ? "Kestrix" : options.clientName;
    int flags = JackNoStartServer;
    if (!options.serverName.empty()) flags |= JackServerName;
    jack_status_t status{};
    jack_client_t* client = options.serverName.empty()
                                ? jack_client_open(requestedName.c_str(), static_cast<jack_options_t>(flags), &status)
                                : jack_client_open(requestedName.c_str(), static_cast<jack_options_t>(flags), &status,
                                                   options.serverName.c_str());
    if (!client) return fail(statusText(status));

    std::shared_ptr<JackDevice> device(new JackDevice());
    Shared& shared = *device->shared_;
    shared.client = client; // closed by the destructor from here on
    device->clientName_ = jack_get_client_name(client);
    device->options_ = options;
    device->options_.autoConnect = options.autoConnect.value_or(autoConnectFromEnvironment());

    auto registerPorts = [&](std::uint32_t count, const char* prefix, unsigned long direction,
                             std::vector<jack_port_t*>& ports, std::vector<SessionPort>& routePorts,
                             const char* portType) {
        for (std::uint32_t i = 1; i <= count; ++i) {
            const std::string shortName = prefix + std::to_string(i);
            jack_port_t* port = jack_port_register(client, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE, direction, 0);
            if (!port) return false;
            ports.push_back(port);
            routePorts.push_back({portType, shortName, jack_port_name(port)});
        }
        return true;
    };
    if (!registerPorts(options.outputChannels, "out_", JackPortIsOutput, shared.outputs, device->route_.outputs,
                       SessionPort::LineOut) ||
        !registerPorts(options.inputChannels, "in_", JackPortIsInput, shared.inputs, device->route_.inputs,
                       SessionPort::LineIn))
        return fail("cannot register the client's ports");

    shared.sampleRate.store(static_cast<double>(jack_get_sample_rate(client)));
    shared.bufferFrames.store(jack_get_buffer_size(client));
    if (jack_set_process_callback(client, &Shared::process, &shared) != 0 ||
        jack_set_sample_rate_callback(client, &Shared::sampleRateChanged, &shared) != 0 ||
        jack_set_buffer_size_callback(client, &Shared::bufferSizeChanged, &shared) != 0 ||
        jack_set_xrun_callback(client, &Shared::xrun, &shared) != 0 ||
        jack_set_latency_callback(client, &Shared::latencyChanged, &shared) != 0)
        return fail("cannot set the client's callbacks");
    jack_on_info_shutdown(client, &Shared::shutDown, &shared);

    device->watcher_ = std::thread(&JackDevice::watch, device.get(), device->shared_);
    return device;
}

std::optional<double> JackDevice::serverSampleRate(const std::string& serverName) {
    routeJackMessages();
    int flags = JackNoStartServer;
    if (!serverName.empty()) flags |= JackServerName;
    jack_status_t status{};
    jack_client_t* client =
        serverName.empty()
            ? jack_client_open("KestrixRateQuery", static_cast<jack_options_t>(flags), &status)
            : jack_client_open("KestrixRateQuery", static_cast<jack_options_t>(flags), &status, serverName.c_str());
    if (!client) return std::nullopt;
    const double rate = static_cast<double>(jack_get_sample_rate(client));
    jack_client_close(client);
    if (!(std::isfinite(rate) && rate > 0)) return std::nullopt;
    return rate;
}

// Turns the flags JACK's threads raise into configuration-change calls on a thread of its own.
// The destructor joins this thread, so `this` is valid here, except that the handler may destroy
// the device: after configurationChanged() only `shared` is touched.
void JackDevice::watch(std::shared_ptr<Shared> shared) {
    for (;;) {
        const std::uint32_t events = shared->events.exchange(0, std::memory_order_acquire);
        if (events & kEventQuit) return;
        if (events == 0) {
            shared->events.wait(0, std::memory_order_acquire);
            continue;
        }
        if (shared->closing.load()) continue;
        // Once the process exits, the session, the log and the handler may be gone.
        const ExitGuardedCall call;
        if (!call.entered()) continue;
        if (events & kEventLatency && shared->running.load() && options_.reportsToSession) {
            AudioSession::sharedInstance().setOutputLatency(
                jackOutputLatency(shared->outputs, shared->sampleRate.load()));
        }
        if (!(events & kEventChanged)) continue;
        if (shared->serverGone.load()) {
            jackLog().write(LogType::Default, "The JACK server shut down under client " + clientName_);
        } else {
            const double rate = shared->sampleRate.load();
            const std::uint32_t frames = shared->bufferFrames.load();
            jackLog().write(LogType::Default, "JACK now runs at " + numberText(rate) + " Hz with " +
                                                  std::to_string(frames) + " frames per period");
            if (shared->running.load() && options_.reportsToSession)
                AudioSession::sharedInstance().setHardwareValues(rate, static_cast<double>(frames) / rate);
        }
        configurationChanged();
    }
}

JackDevice::~JackDevice() {
    shared_->closing.store(true);
    {
        std::lock_guard lock(controlMutex_);
        stopLocked();
    }
    // Closing ends every JACK thread of the client, so nothing signals the watcher afterwards.
    if (shared_->client) {
        if (shared_->serverGone.load())
            abandonClient(shared_);
        else
            jack_client_close(shared_->client);
    }
    shared_->signal(kEventQuit);
    if (watcher_.joinable()) {
        // The handler may have dropped the last reference, on the watcher itself.
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
}

std::string JackDevice::name() const { return "JACK (" + clientName_ + ")"; }
double JackDevice::sampleRate() const { return shared_->sampleRate.load(std::memory_order_relaxed); }
std::uint32_t JackDevice::bufferFrames() const { return shared_->bufferFrames.load(std::memory_order_relaxed); }
std::uint32_t JackDevice::outputChannels() const { return static_cast<std::uint32_t>(shared_->outputs.size()); }
std::uint32_t JackDevice::inputChannels() const { return static_cast<std::uint32_t>(shared_->inputs.size()); }
SessionRoute JackDevice::route() const { return route_; }
bool JackDevice::isRunning() const { return shared_->running.load(); }

std::uint64_t JackDevice::xrunCount() const { return shared_->xruns.load(std::memory_order_relaxed); }

bool JackDevice::isLost() const { return shared_->serverGone.load(); }

std::shared_ptr<AudioDevice> JackDevice::reopen() const { return open(options_); }

void JackDevice::start(Client& client) {
    armExitGuard();
    std::lock_guard lock(controlMutex_);
    if (shared_->serverGone.load())
        throw deviceError(kAudioHardwareNotRunningError, "The JACK server has shut down");
    stopLocked();

    shared_->framesRendered.store(0, std::memory_order_relaxed);
    shared_->flushDenormalsPending.store(true, std::memory_order_relaxed);
    shared_->renderClient.store(&client, std::memory_order_release);
    if (jack_activate(shared_->client) != 0) {
        shared_->renderClient.store(nullptr, std::memory_order_release);
        throw deviceError(kAudioHardwareUnspecifiedError, "JACK refused to activate client " + clientName_);
    }
    activated_ = true;
    shared_->running.store(true);
    const double rate = sampleRate();
    if (options_.reportsToSession) {
        AudioSession::sharedInstance().setHardwareValues(rate, static_cast<double>(bufferFrames()) / rate);
        AudioSession::sharedInstance().setOutputLatency(jackOutputLatency(shared_->outputs, rate));
    }
    // The route is the engine's to report (AudioEngine::start): a device of its own, such as the
    // transport clock's, would swap the session's route with every start.

    if (*options_.autoConnect) {
        if (const char** physical = jack_get_ports(shared_->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                   JackPortIsPhysical | JackPortIsInput)) {
            for (std::size_t i = 0; i < shared_->outputs.size() && physical[i]; ++i) {
                const char* own = jack_port_name(shared_->outputs[i]);
                const int result = jack_connect(shared_->client, own, physical[i]);
                if (result != 0 && result != EEXIST)
                    jackLog().write(LogType::Error, std::string("Cannot connect ") + own + " and " + physical[i]);
            }
            jack_free(physical);
        }
        connectInputsLocked(AudioSession::sharedInstance().preferredInput());
        // The latencies the connections bring reach the session through the watcher alone, which
        // reads them after JACK's recomputation: a value read here could land after its update.
        shared_->signal(kEventLatency);
    }
}

void JackDevice::stop() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

std::optional<std::vector<SessionPort>> JackDevice::availableInputs() const {
    if (shared_->serverGone.load()) return std::nullopt;
    std::vector<SessionPort> inputs;
    for (const auto& group : physicalCaptureGroups(shared_->client)) inputs.push_back(captureInput(group));
    return inputs;
}

void JackDevice::selectInput(const std::optional<SessionPort>& input) {
    std::lock_guard lock(controlMutex_);
    if (activated_ && !shared_->serverGone.load()) connectInputsLocked(input);
}

// Each input port of ours is connected to the chosen source of its number (the last one when
// there are fewer: a mono source feeds every port) and to nothing else.
void JackDevice::connectInputsLocked(const std::optional<SessionPort>& input) {
    if (shared_->inputs.empty()) return;
    const auto sources = captureSources(shared_->client, input);
    if (sources.empty()) {
        jackLog().write(LogType::Error, "No physical capture ports for input " + (input ? input->uid : std::string("(default)")) +
                                            "; the inputs of " + clientName_ + " stay as they are");
        return;
    }
    for (std::size_t i = 0; i < shared_->inputs.size(); ++i) {
        jack_port_t* own = shared_->inputs[i];
        jack_port_disconnect(shared_->client, own);
        const std::string& source = sources[std::min(i, sources.size() - 1)];
        const int result = jack_connect(shared_->client, source.c_str(), jack_port_name(own));
        if (result != 0 && result != EEXIST)
            jackLog().write(LogType::Error, "Cannot connect " + source + " and " + jack_port_name(own));
    }
}

// jack_deactivate returns once the process thread has finished its last cycle (it joins it).
// The client of a server that shut down is not touched: the next client this process opens makes
// libjack close and free it. Its process thread gets no further cycle from the dead server, so
// waiting for the one it may be in is enough.
void JackDevice::stopLocked() {
    if (!activated_) return;
    if (shared_->serverGone.load()) {
        shared_->renderClient.store(nullptr, std::memory_order_seq_cst);
        while (shared_->cyclesInFlight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    } else {
        jack_deactivate(shared_->client);
    }
    activated_ = false;
    shared_->running.store(false);
    shared_->renderClient.store(nullptr, std::memory_order_release);
}

} // namespace platform::detail
