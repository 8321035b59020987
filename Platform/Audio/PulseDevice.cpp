#include "Platform/Audio/PulseDevice.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

namespace platform::detail {

namespace {

// How long opening, and each later question, waits for the server's answer before giving up.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;
// The same bound for the rate question, which the app asks before anything else.
constexpr pa_usec_t kRateQuestionTimeout = 2 * PA_USEC_PER_SEC;
// The most recorded frames deinterleaved into the input ring at a time.
constexpr std::uint32_t kRecordChunk = 1024;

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

struct SourceInfo {
    std::string name;
    std::string description;
    std::uint32_t rate = 0;
    bool monitor = false;
};

struct ServerInfo {
    std::string defaultSink;
    std::string defaultSource;
    std::uint32_t rate = 0;
};

// The output to play to: the one named (its name or description, else a part of either, in any
// case), else the server's default; null when neither is there.
const SinkInfo* chooseSink(const std::vector<SinkInfo>& sinks, const ServerInfo& server, const std::string& wanted,
                           bool logMismatch) {
    const SinkInfo* chosen = nullptr;
    if (!wanted.empty()) {
        const std::string part = lowered(wanted);
        for (const auto& sink : sinks)
            if (sink.name == wanted || sink.description == wanted) chosen = &sink;
        for (const auto& sink : sinks)
            if (!chosen && (lowered(sink.description).find(part) != std::string::npos ||
                            lowered(sink.name).find(part) != std::string::npos))
                chosen = &sink;
        if (!chosen && logMismatch) {
            std::string names;
            for (const auto& sink : sinks) names += (names.empty() ? "" : ", ") + sink.name;
            pulseLog().write(LogType::Error, "No PulseAudio output is named \"" + wanted + "\" (outputs: " +
                                                 (names.empty() ? "none" : names) + "); playing to the default output");
        }
    }
    for (const auto& sink : sinks)
        if (!chosen && sink.name == server.defaultSink) chosen = &sink;
    return chosen;
}

// The source named `name` unless it is a monitor.
const SourceInfo* findSource(const std::vector<SourceInfo>& sources, const std::string& name) {
    for (const auto& source : sources)
        if (source.name == name && !source.monitor) return &source;
    return nullptr;
}

// The source recorded from when no input is chosen: the server's default unless it is a monitor
// (recording what we play), else the first source that is not a monitor.
const SourceInfo* defaultSource(const std::vector<SourceInfo>& sources, const ServerInfo& server) {
    if (const SourceInfo* source = findSource(sources, server.defaultSource)) return source;
    for (const auto& source : sources)
        if (!source.monitor) return &source;
    return nullptr;
}

pa_channel_map defaultChannelMap(std::uint8_t channels) {
    pa_channel_map map;
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    return map;
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

struct PulseDevice::Shared {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr; // playback; null without outputs
    pa_stream* record = nullptr; // null without inputs
    pa_time_event* answerTimer = nullptr;
    pa_usec_t answerWait = kAnswerTimeout;

    std::uint32_t channels = 0;      // output
    std::uint32_t inputChannels = 0; // the record stream's
    std::uint32_t bufferFrames = 0;  // the most frames one render call gets
    double sampleRate = 0;
    // Used only on the loop thread (or under the loop lock while no callback runs):
    std::vector<float> planar;       // channels × bufferFrames, a render's output
    std::vector<float> inputPlanar;  // inputChannels × bufferFrames, a render's input
    std::vector<float> recordPlanar; // inputChannels × kRecordChunk, deinterleaved recording
    // Recorded frames on their way to the next renders: the read callback writes, the write
    // callback reads (both on the loop thread, so neither ever waits for the other).
    std::unique_ptr<RingBuffer<float>> inputRing;
    std::uint32_t inputCushion = 0; // frames gathered before renders take input from the ring
    std::uint32_t firstCushion = 0; // one fragment and one period
    std::uint32_t largestCushion = 0;
    bool inputFlowing = false;      // renders take input; false until primed, and after an underrun

    std::atomic<AudioDevice::Client*> renderClient{nullptr};
    std::atomic<std::uint64_t> framesRendered{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> overflows{0};
    std::atomic<std::uint64_t> inputUnderruns{0};
    std::atomic<bool> flushDenormalsPending{true};
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    bool connected = false; // the context was ready once; loop thread or loop lock
    bool timedOut = false;
    PulseDevice* owner = nullptr; // set once opened; its event thread outlives the loop

    // The loop's thread has ended before anything is released, so no callback outlives it.
    ~Shared() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (record) pa_stream_unref(record);
        if (stream) pa_stream_unref(stream);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    bool captureOnly() const { return stream == nullptr; }
    void signalLoop() { pa_threaded_mainloop_signal(loop, 0); }

    // Makes the loop and a context named `clientName`, connects it (never spawning a server) and
    // starts the loop; false with `why` when that cannot be done.
    bool begin(const std::string& clientName, std::string& why) {
        loop = pa_threaded_mainloop_new();
        if (!loop) {
            why = "cannot make a main loop";
            return false;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.c_str());
        if (!context) {
            why = "cannot make a context";
            return false;
        }
        pa_context_set_state_callback(context, &Shared::contextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            why = pa_strerror(pa_context_errno(context));
            return false;
        }
        if (pa_threaded_mainloop_start(loop) < 0) {
            why = "cannot start the main loop";
            return false;
        }
        return true;
    }

    // Loop lock held: the server's reason for the last failure, or that it did not answer.
    std::string contextError() const {
        return timedOut ? std::string("the server does not answer") : std::string(pa_strerror(pa_context_errno(context)));
    }

    // Loop thread: the server went away or dropped a stream.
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

    // The server moved the record stream (to the next source when its source went away, or
    // where moveRecordLocked asked): the device names the source it records from now.
    static void recordMoved(pa_stream* stream, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        const char* name = pa_stream_get_device_name(stream);
        if (!self->owner || !name) return;
        self->owner->sourceMoved(name, std::nullopt);
        if (pa_operation* asked = pa_context_get_source_info_by_name(self->context, name, &Shared::movedSourceInfo, self))
            pa_operation_unref(asked);
    }

    static void movedSourceInfo(pa_context*, const pa_source_info* info, int last, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        if (last == 0 && info && info->name && self->owner)
            self->owner->sourceMoved(info->name, std::string(info->description ? info->description : ""));
    }

    static void answerTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        self->timedOut = true;
        self->signalLoop();
    }

    static void underflow(pa_stream*, void* arg) {
        static_cast<Shared*>(arg)->underruns.fetch_add(1, std::memory_order_relaxed);
    }

    static void overflow(pa_stream*, void* arg) {
        static_cast<Shared*>(arg)->overflows.fetch_add(1, std::memory_order_relaxed);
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

    // Loop thread, loop lock held: hands each recorded fragment on (a hole, or a sample that is
    // not a number, as silence).
    static void read(pa_stream* stream, std::size_t, void* arg) {
        auto* self = static_cast<Shared*>(arg);
        const std::size_t frameBytes = self->inputChannels * sizeof(float);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            self->recorded(static_cast<const float*>(data), bytes / frameBytes);
            pa_stream_drop(stream);
        }
    }

    void recorded(const float* interleaved, std::size_t frames) noexcept {
        const RenderThreadScope rendering;
        const std::uint32_t chunk = captureOnly() ? bufferFrames : kRecordChunk;
        float* planes[AudioBufferList::kMaxBuffers] = {};
        float* base = captureOnly() ? inputPlanar.data() : recordPlanar.data();
        for (std::uint32_t c = 0; c < inputChannels; ++c) planes[c] = base + static_cast<std::size_t>(c) * chunk;
        for (std::size_t done = 0; done < frames;) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, chunk));
            for (std::uint32_t c = 0; c < inputChannels; ++c) {
                float* to = planes[c];
                if (!interleaved) {
                    std::fill(to, to + count, 0.0f);
                    continue;
                }
                const float* from = interleaved + done * inputChannels + c;
                for (std::uint32_t f = 0; f < count; ++f) {
                    const float value = from[static_cast<std::size_t>(f) * inputChannels];
                    to[f] = std::isfinite(value) ? value : 0.0f;
                }
            }
            if (captureOnly()) {
                renderCapture(count);
            } else if (inputRing->write(planes, count) < count) {
                overflows.fetch_add(1, std::memory_order_relaxed);
            }
            done += count;
        }
    }

    // A device without outputs: renders `frames` of the input just recorded (in inputPlanar).
    void renderCapture(std::uint32_t frames) noexcept {
        AudioDevice::Client* client = renderClient.load(std::memory_order_acquire);
        if (!client) return;
        enableFlushDenormalsIfPending(flushDenormalsPending);
        AudioBufferList input;
        input.numberBuffers = inputChannels;
        const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
        for (std::uint32_t c = 0; c < inputChannels; ++c)
            input.buffers[c] = {1, bytes, inputPlanar.data() + static_cast<std::size_t>(c) * bufferFrames};
        AudioBufferList output;
        output.numberBuffers = 0;
        const std::uint64_t sampleTime = framesRendered.load(std::memory_order_relaxed);
        client->renderDevice(frames, &input, output, deviceTimeStamp(sampleTime));
        framesRendered.store(sampleTime + frames, std::memory_order_relaxed);
    }

    // The next `frames` of input into inputPlanar: nothing is taken until a cushion has gathered,
    // what waits beyond twice the cushion is dropped (oldest first), and what is missing is
    // silence; each underrun doubles the cushion, up to four times the first.
    void takeInput(std::uint32_t frames) noexcept {
        float* planes[AudioBufferList::kMaxBuffers] = {};
        for (std::uint32_t c = 0; c < inputChannels; ++c)
            planes[c] = inputPlanar.data() + static_cast<std::size_t>(c) * bufferFrames;
        const std::size_t waiting = inputRing->availableToRead();
        if (!inputFlowing && waiting >= inputCushion) inputFlowing = true;
        std::size_t taken = 0;
        if (inputFlowing) {
            const std::size_t backlog = 2 * static_cast<std::size_t>(inputCushion);
            if (waiting > frames + backlog) inputRing->discard(waiting - frames - backlog);
            taken = inputRing->read(planes, frames);
            if (taken < frames) {
                inputUnderruns.fetch_add(1, std::memory_order_relaxed);
                inputFlowing = false;
                inputCushion = std::min(2 * inputCushion, largestCushion);
            }
        }
        for (std::uint32_t c = 0; c < inputChannels; ++c) std::fill(planes[c] + taken, planes[c] + frames, 0.0f);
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
            AudioBufferList input;
            input.numberBuffers = inputChannels;
            if (inputChannels > 0) {
                takeInput(frames);
                for (std::uint32_t c = 0; c < inputChannels; ++c)
                    input.buffers[c] = {1, bytes, inputPlanar.data() + static_cast<std::size_t>(c) * bufferFrames};
            }
            const std::uint64_t sampleTime = framesRendered.load(std::memory_order_relaxed);
            const AudioTimeStamp stamp = deviceTimeStamp(sampleTime);
            client->renderDevice(frames, inputChannels > 0 ? &input : nullptr, output, stamp);
            framesRendered.store(sampleTime + frames, std::memory_order_relaxed);
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* from = static_cast<const float*>(output.buffers[c].data);
            for (std::uint32_t f = 0; f < frames; ++f) interleaved[static_cast<std::size_t>(f) * channels + c] = from[f];
        }
    }

    // Loop lock held: waits for `done` for at most answerWait; false on the bound or when the
    // context fails meanwhile.
    template <typename Done> bool waitFor(Done done) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timedOut = false;
        answerTimer = pa_context_rttime_new(context, pa_rtclock_now() + answerWait, &Shared::answerTimeout, this);
        bool finished = true;
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (timedOut || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                finished = false;
                break;
            }
            pa_threaded_mainloop_wait(loop);
        }
        if (answerTimer) api->time_free(answerTimer);
        answerTimer = nullptr;
        return finished;
    }

    bool waitForOperation(pa_operation* operation) {
        if (!operation) return false;
        const bool done = waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    // Loop lock held, each: the server's answer, false when it gives none in time.
    bool waitUntilReady() {
        return waitFor([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    }

    bool askServer(ServerInfo& server) {
        auto answer = [](pa_context*, const pa_server_info* info, void* arg) {
            auto* out = static_cast<std::pair<ServerInfo*, Shared*>*>(arg);
            if (info) {
                out->first->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                out->first->defaultSource = info->default_source_name ? info->default_source_name : "";
                out->first->rate = info->sample_spec.rate;
            }
            out->second->signalLoop();
        };
        std::pair<ServerInfo*, Shared*> out{&server, this};
        return waitForOperation(pa_context_get_server_info(context, answer, &out));
    }

    bool listSinks(std::vector<SinkInfo>& sinks) {
        auto add = [](pa_context*, const pa_sink_info* info, int last, void* arg) {
            auto* out = static_cast<std::pair<std::vector<SinkInfo>*, Shared*>*>(arg);
            if (last == 0 && info)
                out->first->push_back({info->name ? info->name : "", info->description ? info->description : "",
                                       info->sample_spec.rate});
            if (last != 0) out->second->signalLoop();
        };
        std::pair<std::vector<SinkInfo>*, Shared*> out{&sinks, this};
        return waitForOperation(pa_context_get_sink_info_list(context, add, &out));
    }

    bool listSources(std::vector<SourceInfo>& sources) {
        auto add = [](pa_context*, const pa_source_info* info, int last, void* arg) {
            auto* out = static_cast<std::pair<std::vector<SourceInfo>*, Shared*>*>(arg);
            if (last == 0 && info)
                out->first->push_back({info->name ? info->name : "", info->description ? info->description : "",
                                       info->sample_spec.rate, info->monitor_of_sink != PA_INVALID_INDEX});
            if (last != 0) out->second->signalLoop();
        };
        std::pair<std::vector<SourceInfo>*, Shared*> out{&sources, this};
        return waitForOperation(pa_context_get_source_info_list(context, add, &out));
    }

    // Loop lock held: waits until the stream is ready; false when it failed or the bound passed.
    bool waitForStream(pa_stream* made) {
        return waitFor([&] {
                   const pa_stream_state_t state = pa_stream_get_state(made);
                   return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
               }) &&
               pa_stream_get_state(made) == PA_STREAM_READY;
    }

    // Loop lock held: the record stream, `channels` float channels at the device's rate from
    // `source`, in fragments of about `period` frames; false with `why` when it cannot be made.
    bool makeRecordStream(const std::string& name, const std::string& source, std::uint32_t count,
                          std::uint32_t period, std::string& why) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate), static_cast<std::uint8_t>(count)};
        const pa_channel_map map = defaultChannelMap(spec.channels);
        record = pa_stream_new(context, name.c_str(), &spec, &map);
        if (!record) {
            why = "cannot make a record stream: " + contextError();
            return false;
        }
        pa_stream_set_state_callback(record, &Shared::streamState, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = period * count * static_cast<std::uint32_t>(sizeof(float));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(record, source.c_str(), &attr, flags) < 0 || !waitForStream(record)) {
            why = "the server refused to record from " + source + ": " + contextError();
            pa_stream_set_state_callback(record, nullptr, nullptr);
            pa_stream_disconnect(record);
            pa_stream_unref(record);
            record = nullptr;
            return false;
        }
        inputChannels = count;
        return true;
    }

    // The frames of one recorded fragment as the server granted it.
    std::uint32_t recordFragmentFrames(std::uint32_t fallback) const {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(record);
        const std::uint32_t frames = granted ? granted->fragsize / (inputChannels * static_cast<std::uint32_t>(sizeof(float))) : 0;
        return frames > 0 ? frames : fallback;
    }
};

PulseDevice::PulseDevice() : shared_(std::make_unique<Shared>()) {}

std::shared_ptr<PulseDevice> PulseDevice::open(const AudioDeviceOptions& options, std::string* reason) {
    auto fail = [&](std::string why) -> std::shared_ptr<PulseDevice> {
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    const std::uint32_t most = std::min<std::uint32_t>(PA_CHANNELS_MAX, AudioBufferList::kMaxBuffers);
    if (options.outputChannels > most || (options.outputChannels == 0 && options.inputChannels == 0))
        return fail("cannot play " + std::to_string(options.outputChannels) + " channels");
    if (options.inputChannels > most) return fail("cannot record " + std::to_string(options.inputChannels) + " channels");

    std::shared_ptr<PulseDevice> device(new PulseDevice());
    device->options_ = options;
    Shared& shared = *device->shared_;
    shared.channels = options.outputChannels;
    const std::string clientName = options.clientName.empty() ? "Kestrix" : options.clientName;
    std::string why;
    if (!shared.begin(clientName, why)) return fail(why);

    LoopLock lock(shared.loop);
    if (!shared.waitUntilReady()) return fail(shared.contextError());
    ServerInfo server;
    if (!shared.askServer(server)) return fail("cannot ask the server for its defaults: " + shared.contextError());

    // The output to play to and its rate.
    std::uint32_t rate = server.rate;
    if (options.outputChannels > 0) {
        std::vector<SinkInfo> sinks;
        if (!shared.listSinks(sinks)) return fail("cannot list the outputs: " + shared.contextError());
        if (const SinkInfo* chosen = chooseSink(sinks, server, options.deviceName, true)) {
            device->sinkName_ = chosen->name;
            device->sinkDescription_ = chosen->description;
            if (chosen->rate > 0) rate = chosen->rate;
        }
    }
    // The input to record from; a device without outputs records at its rate.
    const SourceInfo* source = nullptr;
    std::vector<SourceInfo> sources;
    if (options.inputChannels > 0) {
        if (!shared.listSources(sources)) return fail("cannot list the inputs: " + shared.contextError());
        const auto preferred = AudioSession::sharedInstance().preferredInput();
        if (preferred) {
            source = findSource(sources, preferred->uid);
            if (!source)
                pulseLog().write(LogType::Error, "The preferred input \"" + preferred->uid +
                                                     "\" is not a PulseAudio source; recording from the default input");
        }
        if (!source) source = defaultSource(sources, server);
        if (!source && options.outputChannels == 0) return fail("the server has no input to record from");
        if (!source) pulseLog().write(LogType::Error, "The PulseAudio server has no input to record from; playing without inputs");
        if (source && options.outputChannels == 0 && source->rate > 0) rate = source->rate;
    }
    if (rate == 0 || rate > PA_RATE_MAX) return fail("the server reports no sample rate");
    shared.sampleRate = rate;
    const std::uint32_t period = preferredPeriodFrames(rate, "PulseAudio");

    // The playback stream: float samples at the output's rate, a period of the preferred duration
    // and a target of two periods in the server's buffer.
    if (options.outputChannels > 0) {
        const std::uint32_t frameBytes = shared.channels * static_cast<std::uint32_t>(sizeof(float));
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(shared.channels)};
        const pa_channel_map map = defaultChannelMap(spec.channels);
        shared.stream = pa_stream_new(shared.context, clientName.c_str(), &spec, &map);
        if (!shared.stream) return fail("cannot make a stream: " + shared.contextError());
        pa_stream_set_state_callback(shared.stream, &Shared::streamState, &shared);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 2 * period * frameBytes;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = period * frameBytes;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(shared.stream, device->sinkName_.empty() ? nullptr : device->sinkName_.c_str(),
                                       &attr, flags, nullptr, nullptr) < 0 ||
            !shared.waitForStream(shared.stream))
            return fail("the server refused the stream: " + shared.contextError());
        // The server may grant another request size than asked: that is the period.
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(shared.stream);
        const std::uint32_t grantedFrames = granted ? granted->minreq / frameBytes : period;
        shared.bufferFrames = std::clamp(grantedFrames, 1u, kLongestPeriod);
        if (device->sinkName_.empty())
            device->sinkName_ = pa_stream_get_device_name(shared.stream) ? pa_stream_get_device_name(shared.stream) : "";
    }

    // The record stream, at the device's rate: the server converts the source to it.
    if (source) {
        if (!shared.makeRecordStream(clientName, source->name, options.inputChannels, period, why)) {
            if (options.outputChannels == 0) return fail(why);
            pulseLog().write(LogType::Error, why + "; playing without inputs");
        } else {
            device->sourceName_ = source->name;
            device->sourceDescription_ = source->description;
            const std::uint32_t fragment = std::clamp(shared.recordFragmentFrames(period), 1u, kLongestPeriod);
            if (options.outputChannels == 0) {
                shared.bufferFrames = fragment;
            } else {
                shared.firstCushion = fragment + shared.bufferFrames;
                shared.largestCushion = 4 * shared.firstCushion;
                shared.inputRing = std::make_unique<RingBuffer<float>>(4 * shared.largestCushion, shared.inputChannels);
                shared.recordPlanar.assign(static_cast<std::size_t>(shared.inputChannels) * kRecordChunk, 0.0f);
            }
            shared.inputPlanar.assign(static_cast<std::size_t>(shared.inputChannels) * shared.bufferFrames, 0.0f);
            pa_stream_set_overflow_callback(shared.record, &Shared::overflow, &shared);
            pa_stream_set_moved_callback(shared.record, &Shared::recordMoved, &shared);
            pa_stream_set_read_callback(shared.record, &Shared::read, &shared);
        }
    }

    shared.planar.assign(static_cast<std::size_t>(shared.channels) * shared.bufferFrames, 0.0f);
    device->events_ = std::make_unique<DeviceEventThread>([raw = device.get()] { raw->reportLoss(); });
    shared.owner = device.get();
    if (shared.stream) {
        pa_stream_set_underflow_callback(shared.stream, &Shared::underflow, &shared);
        pa_stream_set_write_callback(shared.stream, &Shared::write, &shared);
        // Requests made before the write callback was set are answered now.
        if (const std::size_t writable = pa_stream_writable_size(shared.stream);
            writable != static_cast<std::size_t>(-1) && writable > 0)
            Shared::write(shared.stream, writable, &shared);
    }
    return device;
}

std::optional<double> PulseDevice::defaultSampleRate(const AudioDeviceOptions& options) {
    Shared shared;
    shared.answerWait = kRateQuestionTimeout;
    std::string why;
    if (!shared.begin(options.clientName.empty() ? "Kestrix" : options.clientName, why)) return std::nullopt;
    LoopLock lock(shared.loop);
    ServerInfo server;
    std::vector<SinkInfo> sinks;
    if (!shared.waitUntilReady() || !shared.askServer(server) || !shared.listSinks(sinks)) return std::nullopt;
    const SinkInfo* chosen = chooseSink(sinks, server, options.deviceName, false);
    const std::uint32_t rate = chosen && chosen->rate > 0 ? chosen->rate : server.rate;
    if (rate == 0 || rate > PA_RATE_MAX) return std::nullopt;
    return static_cast<double>(rate);
}

// The loop thread ends before the shared state goes (Shared's destructor), so no callback outlives it.
PulseDevice::~PulseDevice() {
    closing_.store(true);
    stop();
    if (shared_->loop && shared_->context) {
        LoopLock lock(shared_->loop);
        shared_->owner = nullptr;
        for (pa_stream* made : {shared_->stream, shared_->record}) {
            if (!made) continue;
            pa_stream_set_write_callback(made, nullptr, nullptr);
            pa_stream_set_read_callback(made, nullptr, nullptr);
            pa_stream_set_underflow_callback(made, nullptr, nullptr);
            pa_stream_set_overflow_callback(made, nullptr, nullptr);
            pa_stream_set_moved_callback(made, nullptr, nullptr);
            pa_stream_set_state_callback(made, nullptr, nullptr);
            pa_stream_disconnect(made);
        }
        pa_context_set_state_callback(shared_->context, nullptr, nullptr);
        pa_context_disconnect(shared_->context);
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

// The event thread asks while the device may be going: nothing of the shared state is read.
std::string PulseDevice::name() const {
    if (options_.outputChannels == 0) {
        std::lock_guard lock(sourceMutex_);
        return "PulseAudio (" + (sourceDescription_.empty() ? sourceName_ : sourceDescription_) + ")";
    }
    return "PulseAudio (" + (sinkDescription_.empty() ? sinkName_ : sinkDescription_) + ")";
}
double PulseDevice::sampleRate() const { return shared_->sampleRate; }
std::uint32_t PulseDevice::bufferFrames() const { return shared_->bufferFrames; }
std::uint32_t PulseDevice::outputChannels() const { return shared_->channels; }
std::uint32_t PulseDevice::inputChannels() const { return shared_->inputChannels; }
bool PulseDevice::isRunning() const { return shared_->running.load(); }
std::uint64_t PulseDevice::xrunCount() const {
    return shared_->underruns.load(std::memory_order_relaxed) + shared_->overflows.load(std::memory_order_relaxed) +
           shared_->inputUnderruns.load(std::memory_order_relaxed);
}
bool PulseDevice::isLost() const { return shared_->lost.load(); }

std::string PulseDevice::sourceName() const {
    std::lock_guard lock(sourceMutex_);
    return sourceName_;
}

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
    LoopLock lock(shared.loop);
    if (!shared.waitForOperation(pa_context_get_source_info_list(shared.context, listSource, &sourceList)))
        return std::nullopt;
    return inputs;
}

void PulseDevice::selectInput(const std::optional<SessionPort>& input) {
    if (!shared_->record) return;
    LoopLock lock(shared_->loop);
    moveRecordLocked(input);
}

// Loop lock held.
void PulseDevice::moveRecordLocked(const std::optional<SessionPort>& input) {
    Shared& shared = *shared_;
    if (shared.lost.load()) return;
    std::vector<SourceInfo> sources;
    ServerInfo server;
    if (!shared.listSources(sources) || !shared.askServer(server)) {
        pulseLog().write(LogType::Error, "Cannot list the PulseAudio inputs: " + shared.contextError());
        return;
    }
    const SourceInfo* source = input ? findSource(sources, input->uid) : defaultSource(sources, server);
    if (!source) {
        pulseLog().write(LogType::Error, (input ? "\"" + input->uid + "\" is not a PulseAudio source"
                                                : std::string("The PulseAudio server has no input")) +
                                             "; " + name() + " keeps recording from " + sourceName());
        return;
    }
    if (source->name == sourceName()) return;
    auto moved = [](pa_context*, int success, void* arg) {
        auto* out = static_cast<std::pair<bool*, Shared*>*>(arg);
        *out->first = success != 0;
        out->second->signalLoop();
    };
    bool success = false;
    std::pair<bool*, Shared*> out{&success, &shared};
    if (!shared.waitForOperation(pa_context_move_source_output_by_name(shared.context, pa_stream_get_index(shared.record),
                                                                       source->name.c_str(), moved, &out)) ||
        !success) {
        pulseLog().write(LogType::Error, "PulseAudio refused to record from " + source->name + ": " + shared.contextError());
        return;
    }
    std::lock_guard names(sourceMutex_);
    sourceName_ = source->name;
    sourceDescription_ = source->description;
}

// Loop thread. A description comes for the source named, once asked for.
void PulseDevice::sourceMoved(const std::string& source, const std::optional<std::string>& description) {
    std::lock_guard lock(sourceMutex_);
    if (description) {
        if (source == sourceName_) sourceDescription_ = *description;
        return;
    }
    if (source == sourceName_) return;
    sourceName_ = source;
    sourceDescription_.clear();
}

std::shared_ptr<AudioDevice> PulseDevice::reopen() const { return open(options_); }

SessionRoute PulseDevice::route() const {
    SessionRoute route;
    for (std::uint32_t i = 1; i <= shared_->channels; ++i)
        route.outputs.push_back({SessionPort::LineOut, "out_" + std::to_string(i), sinkName_ + ":out_" + std::to_string(i)});
    const std::string source = sourceName();
    for (std::uint32_t i = 1; i <= shared_->inputChannels; ++i)
        route.inputs.push_back({SessionPort::LineIn, "in_" + std::to_string(i), source + ":in_" + std::to_string(i)});
    return route;
}

// Callbacks run on the loop thread with the loop lock held: holding it, nothing renders.
void PulseDevice::start(Client& client) {
    Shared& shared = *shared_;
    {
        LoopLock lock(shared.loop);
        if (shared.lost.load())
            throw deviceError(kAudioHardwareNotRunningError, "The PulseAudio server has dropped the stream");
        // The input chosen since the device opened.
        if (shared.record)
            if (const auto preferred = AudioSession::sharedInstance().preferredInput(); preferred && preferred->uid != sourceName())
                moveRecordLocked(preferred);
        shared.framesRendered.store(0, std::memory_order_relaxed);
        shared.flushDenormalsPending.store(true, std::memory_order_relaxed);
        if (shared.inputRing) shared.inputRing->reset();
        shared.inputFlowing = false;
        shared.inputCushion = shared.firstCushion;
        shared.renderClient.store(&client, std::memory_order_release);
        // What was queued while stopped is silence (or an old recording): dropped, so the graph
        // is heard, and hears, at once.
        for (pa_stream* made : {shared.stream, shared.record}) {
            if (!made) continue;
            if (pa_operation* flushed = pa_stream_flush(made, nullptr, nullptr)) pa_operation_unref(flushed);
            pa_operation* uncorked = pa_stream_cork(made, 0, nullptr, nullptr);
            if (!uncorked) {
                shared.renderClient.store(nullptr, std::memory_order_release);
                const std::string why = pa_strerror(pa_context_errno(shared.context));
                for (pa_stream* other : {shared.stream, shared.record})
                    if (other && other != made)
                        if (pa_operation* corked = pa_stream_cork(other, 1, nullptr, nullptr)) pa_operation_unref(corked);
                throw deviceError(kAudioHardwareUnspecifiedError, "PulseAudio refused to start the stream: " + why);
            }
            pa_operation_unref(uncorked);
        }
        shared.running.store(true);
    }
    if (!options_.reportsToSession) return;
    const double rate = shared.sampleRate;
    AudioSession::sharedInstance().setHardwareValues(rate, shared.bufferFrames / rate);
    double latencyFrames = shared.bufferFrames;
    if (shared.stream) {
        LoopLock lock(shared.loop);
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(shared.stream))
            latencyFrames = attr->tlength / (shared.channels * sizeof(float));
    }
    AudioSession::sharedInstance().setOutputLatency(latencyFrames / rate);
}

void PulseDevice::stop() {
    Shared& shared = *shared_;
    if (!shared.loop || (!shared.stream && !shared.record)) return;
    LoopLock lock(shared.loop);
    shared.renderClient.store(nullptr, std::memory_order_release);
    if (shared.running.exchange(false) && !shared.lost.load())
        for (pa_stream* made : {shared.stream, shared.record})
            if (made)
                if (pa_operation* corked = pa_stream_cork(made, 1, nullptr, nullptr)) pa_operation_unref(corked);
}

} // namespace platform::detail
