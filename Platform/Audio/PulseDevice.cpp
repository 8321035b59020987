#include "Platform/Audio/PulseDevice.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"

namespace platform::detail {

namespace {

// How long opening waits for the server's answers before giving up on it.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;

const Log& pulseLog() {
    static const Log log(TW_DOMAIN_PREFIX, "pulse");
    return log;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct SinkInfo {
    std::string name;
    std::string description;
    std::uint32_t rate = 0;
};

} // namespace

struct PulseDevice::Shared {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* answerTimer = nullptr;

    std::uint32_t channels = 0;
    std::uint32_t bufferFrames = 0; // the most frames one render call gets
    double sampleRate = 0;
    std::vector<float> planar; // channels × bufferFrames, used only on the loop thread

    std::atomic<AudioDevice::Client*> renderClient{nullptr};
    std::atomic<std::uint64_t> framesRendered{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<bool> flushDenormalsPending{true};
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    bool connected = false; // the context was ready once; loop thread or loop lock
    bool timedOut = false;
    PulseDevice* owner = nullptr; // set once opened; its event thread outlives the loop

    ~Shared() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (stream) pa_stream_unref(stream);
        if (context) pa_context_unref(context);
        if (loop) pa_threaded_mainloop_free(loop);
    }

    void signalLoop() { pa_threaded_mainloop_signal(loop, 0); }

    // Loop thread: the server went away or dropped the stream.
    void markLost() {
        if (lost.exchange(true)) return;
        running.store(false);
        if (owner) owner->lossObserved();
    }

    static void contextState(pa_context* context, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->connected = true;
            self->signalLoop();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (self->connected) self->markLost();
            self->signalLoop();
            break;
        default:
            break;
        }
    }

    static void streamState(pa_stream* stream, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->owner) self->markLost();
        self->signalLoop();
    }

    static void answerTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        self->timedOut = true;
        self->signalLoop();
    }

    static void underflow(pa_stream*, void* arg) {
        static_cast<Shared*>(arg)->underruns.fetch_add(1, std::memory_order_relaxed);
    }

    // Loop thread, loop lock held. The server asks for `bytes`; they are rendered in slices of at
    // most bufferFrames straight into the stream's own memory.
    static void write(pa_stream* stream, std::size_t bytes, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        const std::size_t frameBytes = self->channels * sizeof(float);
        std::size_t frames = bytes / frameBytes;
        while (frames > 0) {
            void* data = nullptr;
            std::size_t granted = std::min<std::size_t>(frames, self->bufferFrames) * frameBytes;
            if (pa_stream_begin_write(stream, &data, &granted) < 0 || !data) return;
            const auto slice = static_cast<std::uint32_t>(std::min<std::size_t>(granted / frameBytes, self->bufferFrames));
            if (slice == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            self->render(slice, static_cast<float*>(data));
            pa_stream_write(stream, data, slice * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            frames -= std::min<std::size_t>(frames, slice);
        }
    }

    // Before start, `open` answers the server's first request on its caller's thread: silence
    // only, leaving that thread's floating-point mode as it was.
    void render(std::uint32_t frames, float* interleaved) noexcept {
        const RenderThreadScope rendering;
        const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
        AudioBufferList output;
        output.numberBuffers = channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* data = planar.data() + static_cast<std::size_t>(c) * bufferFrames;
            std::fill(data, data + frames, 0.0f);
            output.buffers[c] = {1, bytes, data};
        }
        if (AudioDevice::Client* client = renderClient.load(std::memory_order_acquire)) {
            enableFlushDenormalsIfPending(flushDenormalsPending);
            const std::uint64_t sampleTime = framesRendered.load(std::memory_order_relaxed);
            const AudioTimeStamp stamp = deviceTimeStamp(sampleTime);
            client->renderDevice(frames, nullptr, output, stamp);
            framesRendered.store(sampleTime + frames, std::memory_order_relaxed);
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* from = static_cast<const float*>(output.buffers[c].data);
            for (std::uint32_t f = 0; f < frames; ++f) interleaved[static_cast<std::size_t>(f) * channels + c] = from[f];
        }
    }

    // Loop lock held: waits for `done` or the answer timer, whichever comes first; false on the
    // timer or when the context fails meanwhile.
    template <typename Done> bool waitFor(Done done) {
        while (!done()) {
            if (timedOut) return false;
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
            pa_threaded_mainloop_wait(loop);
        }
        return true;
    }

    bool waitForOperation(pa_operation* operation) {
        if (!operation) return false;
        const bool done = waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }
};

PulseDevice::PulseDevice() : shared_(std::make_unique<Shared>()) {}

std::shared_ptr<PulseDevice> PulseDevice::open(const AudioDeviceOptions& options, std::string* reason) {
    auto fail = [&](std::string why) -> std::shared_ptr<PulseDevice> {
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    if (options.outputChannels == 0 || options.outputChannels > std::min<std::uint32_t>(PA_CHANNELS_MAX, AudioBufferList::kMaxBuffers))
        return fail("cannot play " + std::to_string(options.outputChannels) + " channels");

    std::shared_ptr<PulseDevice> device(new PulseDevice());
    device->options_ = options;
    Shared& shared = *device->shared_;
    shared.channels = options.outputChannels;
    shared.loop = pa_threaded_mainloop_new();
    if (!shared.loop) return fail("cannot make a main loop");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(shared.loop);
    const std::string clientName = options.clientName.empty() ? "Kestrix" : options.clientName;
    shared.context = pa_context_new(api, clientName.c_str());
    if (!shared.context) return fail("cannot make a context");
    pa_context_set_state_callback(shared.context, &Shared::contextState, &shared);
    if (pa_context_connect(shared.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(pa_strerror(pa_context_errno(shared.context)));
    if (pa_threaded_mainloop_start(shared.loop) < 0) return fail("cannot start the main loop");

    pa_threaded_mainloop_lock(shared.loop);
    struct Unlock {
        pa_threaded_mainloop* loop;
        ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock{shared.loop};
    shared.answerTimer = pa_context_rttime_new(shared.context, pa_rtclock_now() + kAnswerTimeout, &Shared::answerTimeout, &shared);
    auto contextError = [&] {
        return shared.timedOut ? std::string("the server does not answer") : std::string(pa_strerror(pa_context_errno(shared.context)));
    };
    if (!shared.waitFor([&] { return pa_context_get_state(shared.context) == PA_CONTEXT_READY; }))
        return fail(contextError());

    // The outputs, and the one to play to: the named one, else the server's default.
    std::vector<SinkInfo> sinks;
    std::string defaultSink;
    std::uint32_t defaultRate = 0;
    auto listSink = [](pa_context*, const pa_sink_info* info, int last, void* arg) {
        auto* pair = static_cast<std::pair<std::vector<SinkInfo>*, Shared*>*>(arg);
        if (last == 0 && info)
            pair->first->push_back({info->name ? info->name : "", info->description ? info->description : "", info->sample_spec.rate});
        if (last != 0) pair->second->signalLoop();
    };
    std::pair<std::vector<SinkInfo>*, Shared*> sinkList{&sinks, &shared};
    if (!shared.waitForOperation(pa_context_get_sink_info_list(shared.context, listSink, &sinkList)))
        return fail("cannot list the outputs: " + contextError());
    auto serverInfo = [](pa_context*, const pa_server_info* info, void* arg) {
        auto* out = static_cast<std::tuple<std::string*, std::uint32_t*, Shared*>*>(arg);
        if (info) {
            *std::get<0>(*out) = info->default_sink_name ? info->default_sink_name : "";
            *std::get<1>(*out) = info->sample_spec.rate;
        }
        std::get<2>(*out)->signalLoop();
    };
    std::tuple<std::string*, std::uint32_t*, Shared*> serverOut{&defaultSink, &defaultRate, &shared};
    if (!shared.waitForOperation(pa_context_get_server_info(shared.context, serverInfo, &serverOut)))
        return fail("cannot ask the server for its defaults: " + contextError());

    const SinkInfo* chosen = nullptr;
    if (!options.deviceName.empty()) {
        const std::string wanted = lowered(options.deviceName);
        for (const auto& sink : sinks)
            if (sink.name == options.deviceName || sink.description == options.deviceName) chosen = &sink;
        for (const auto& sink : sinks)
            if (!chosen && (lowered(sink.description).find(wanted) != std::string::npos ||
                            lowered(sink.name).find(wanted) != std::string::npos))
                chosen = &sink;
        if (!chosen) {
            std::string names;
            for (const auto& sink : sinks) names += (names.empty() ? "" : ", ") + sink.name;
            pulseLog().write(LogType::Error, "No PulseAudio output is named \"" + options.deviceName + "\" (outputs: " +
                                                 (names.empty() ? "none" : names) + "); playing to the default output");
        }
    }
    for (const auto& sink : sinks)
        if (!chosen && sink.name == defaultSink) chosen = &sink;
    if (chosen) {
        device->sinkName_ = chosen->name;
        device->sinkDescription_ = chosen->description;
    }
    const std::uint32_t rate = chosen && chosen->rate > 0 ? chosen->rate : defaultRate;
    if (rate == 0 || rate > PA_RATE_MAX) return fail("the server reports no sample rate");
    shared.sampleRate = rate;

    // The stream: float samples at the output's rate, a period of the preferred duration and a
    // target of two periods in the server's buffer.
    const std::uint32_t period = preferredPeriodFrames(rate, "PulseAudio");
    const std::uint32_t frameBytes = shared.channels * static_cast<std::uint32_t>(sizeof(float));
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(shared.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    shared.stream = pa_stream_new(shared.context, clientName.c_str(), &spec, &map);
    if (!shared.stream) return fail("cannot make a stream: " + contextError());
    pa_stream_set_state_callback(shared.stream, &Shared::streamState, &shared);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 2 * period * frameBytes;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = period * frameBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(shared.stream, device->sinkName_.empty() ? nullptr : device->sinkName_.c_str(), &attr,
                                   flags, nullptr, nullptr) < 0)
        return fail("cannot connect the stream: " + contextError());
    if (!shared.waitFor([&] {
            const pa_stream_state_t state = pa_stream_get_state(shared.stream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        }) ||
        pa_stream_get_state(shared.stream) != PA_STREAM_READY)
        return fail("the server refused the stream: " + contextError());
    if (shared.answerTimer) {
        api->time_free(shared.answerTimer);
        shared.answerTimer = nullptr;
    }

    // The server may grant another request size than asked: that is the period.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(shared.stream);
    std::uint32_t grantedFrames = granted ? granted->minreq / frameBytes : period;
    shared.bufferFrames = std::clamp(grantedFrames, 1u, kLongestPeriod);
    shared.planar.assign(static_cast<std::size_t>(shared.channels) * shared.bufferFrames, 0.0f);
    if (device->sinkName_.empty()) device->sinkName_ = pa_stream_get_device_name(shared.stream) ? pa_stream_get_device_name(shared.stream) : "";
    pa_stream_set_underflow_callback(shared.stream, &Shared::underflow, &shared);
    pa_stream_set_write_callback(shared.stream, &Shared::write, &shared);
    device->events_ = std::make_unique<DeviceEventThread>([raw = device.get()] { raw->reportLoss(); });
    shared.owner = device.get();
    // Requests made before the write callback was set are answered now.
    if (const std::size_t writable = pa_stream_writable_size(shared.stream); writable != static_cast<std::size_t>(-1) && writable > 0)
        Shared::write(shared.stream, writable, &shared);
    return device;
}

// The loop thread ends before the shared state goes (Shared's destructor), so no callback outlives it.
PulseDevice::~PulseDevice() {
    closing_.store(true);
    stop();
    if (shared_->loop && shared_->context) {
        pa_threaded_mainloop_lock(shared_->loop);
        shared_->owner = nullptr;
        if (shared_->stream) {
            pa_stream_set_write_callback(shared_->stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(shared_->stream, nullptr, nullptr);
            pa_stream_set_state_callback(shared_->stream, nullptr, nullptr);
            pa_stream_disconnect(shared_->stream);
        }
        pa_context_set_state_callback(shared_->context, nullptr, nullptr);
        pa_context_disconnect(shared_->context);
        pa_threaded_mainloop_unlock(shared_->loop);
    }
    shared_.reset();
    events_.reset(); // may be the calling thread: then it ends on its own
}

// Loop thread.
void PulseDevice::lossObserved() { events_->signal(); }

// Event thread. The handler may destroy the device; nothing of it is touched afterwards.
void PulseDevice::reportLoss() {
    if (closing_.load()) return;
    pulseLog().write(LogType::Default, "The PulseAudio server dropped " + name());
    configurationChanged();
}

std::string PulseDevice::name() const {
    return "PulseAudio (" + (sinkDescription_.empty() ? sinkName_ : sinkDescription_) + ")";
}
double PulseDevice::sampleRate() const { return shared_->sampleRate; }
std::uint32_t PulseDevice::bufferFrames() const { return shared_->bufferFrames; }
std::uint32_t PulseDevice::outputChannels() const { return shared_->channels; }
bool PulseDevice::isRunning() const { return shared_->running.load(); }
std::uint64_t PulseDevice::xrunCount() const { return shared_->underruns.load(std::memory_order_relaxed); }
bool PulseDevice::isLost() const { return shared_->lost.load(); }

std::optional<std::vector<SessionPort>> PulseDevice::availableInputs() const {
    Shared& shared = *shared_;
    if (shared.lost.load()) return std::nullopt;
    std::vector<SessionPort> inputs;
    auto listSource = [](pa_context*, const pa_source_info* info, int last, void* arg) {
        auto* pair = static_cast<std::pair<std::vector<SessionPort>*, Shared*>*>(arg);
        if (last == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
            SessionPort port{SessionPort::LineIn, info->description ? info->description : "", info->name ? info->name : ""};
            for (std::uint32_t i = 0; i < info->n_ports; ++i) {
                const pa_source_port_info* source = info->ports[i];
                const std::string name = source->description ? source->description : source->name;
                port.dataSources.push_back(name);
                if (source == info->active_port) port.selectedDataSource = name;
            }
            pair->first->push_back(std::move(port));
        }
        if (last != 0) pair->second->signalLoop();
    };
    std::pair<std::vector<SessionPort>*, Shared*> sourceList{&inputs, &shared};
    pa_threaded_mainloop_lock(shared.loop);
    const bool listed = shared.waitForOperation(pa_context_get_source_info_list(shared.context, listSource, &sourceList));
    pa_threaded_mainloop_unlock(shared.loop);
    if (!listed) return std::nullopt;
    return inputs;
}
std::shared_ptr<AudioDevice> PulseDevice::reopen() const { return open(options_); }

SessionRoute PulseDevice::route() const {
    SessionRoute route;
    for (std::uint32_t i = 1; i <= shared_->channels; ++i)
        route.outputs.push_back({SessionPort::LineOut, "out_" + std::to_string(i), sinkName_ + ":out_" + std::to_string(i)});
    return route;
}

// Callbacks run on the loop thread with the loop lock held: holding it, nothing renders.
void PulseDevice::start(Client& client) {
    Shared& shared = *shared_;
    {
        pa_threaded_mainloop_lock(shared.loop);
        if (shared.lost.load()) {
            pa_threaded_mainloop_unlock(shared.loop);
            throw deviceError(kAudioHardwareNotRunningError, "The PulseAudio server has dropped the stream");
        }
        shared.framesRendered.store(0, std::memory_order_relaxed);
        shared.flushDenormalsPending.store(true, std::memory_order_relaxed);
        shared.renderClient.store(&client, std::memory_order_release);
        // What was queued while stopped is silence: dropped, so the graph is heard at once.
        if (pa_operation* flushed = pa_stream_flush(shared.stream, nullptr, nullptr)) pa_operation_unref(flushed);
        pa_operation* uncorked = pa_stream_cork(shared.stream, 0, nullptr, nullptr);
        if (!uncorked) {
            shared.renderClient.store(nullptr, std::memory_order_release);
            const std::string why = pa_strerror(pa_context_errno(shared.context));
            pa_threaded_mainloop_unlock(shared.loop);
            throw deviceError(kAudioHardwareUnspecifiedError, "PulseAudio refused to start the stream: " + why);
        }
        pa_operation_unref(uncorked);
        shared.running.store(true);
        pa_threaded_mainloop_unlock(shared.loop);
    }
    const double rate = shared.sampleRate;
    AudioSession::sharedInstance().setHardwareValues(rate, shared.bufferFrames / rate);
    const pa_buffer_attr* attr = nullptr;
    pa_threaded_mainloop_lock(shared.loop);
    attr = pa_stream_get_buffer_attr(shared.stream);
    const double latencyFrames = attr ? attr->tlength / (shared.channels * sizeof(float)) : shared.bufferFrames;
    pa_threaded_mainloop_unlock(shared.loop);
    AudioSession::sharedInstance().setOutputLatency(latencyFrames / rate);
}

void PulseDevice::stop() {
    Shared& shared = *shared_;
    if (!shared.loop || !shared.stream) return;
    pa_threaded_mainloop_lock(shared.loop);
    shared.renderClient.store(nullptr, std::memory_order_release);
    if (shared.running.exchange(false) && !shared.lost.load())
        if (pa_operation* corked = pa_stream_cork(shared.stream, 1, nullptr, nullptr)) pa_operation_unref(corked);
    pa_threaded_mainloop_unlock(shared.loop);
}

} // namespace platform::detail
