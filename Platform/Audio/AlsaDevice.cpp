#include "Platform/Audio/AlsaDevice.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"

namespace platform::detail {

namespace {

const Log& alsaLog() {
    static const Log log(TW_DOMAIN_PREFIX, "alsa");
    return log;
}

// The longest the device thread waits for room before it looks at a stop request again.
constexpr int kWaitMilliseconds = 100;

// Formats in the order they are asked for; samples are converted on the device thread.
constexpr snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};

double clampedSample(float value) {
    if (!(value == value)) return 0; // NaN
    return std::clamp(static_cast<double>(value), -1.0, 1.0);
}

} // namespace

struct AlsaDevice::Pcm {
    snd_pcm_t* handle = nullptr;
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    ~Pcm() {
        if (handle) snd_pcm_close(handle);
    }
};

AlsaDevice::AlsaDevice() : pcm_(std::make_unique<Pcm>()) {}

std::shared_ptr<AlsaDevice> AlsaDevice::open(const AudioDeviceOptions& options, std::string* reason) {
    auto fail = [&](std::string why) -> std::shared_ptr<AlsaDevice> {
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    if (options.outputChannels == 0 || options.outputChannels > AudioBufferList::kMaxBuffers)
        return fail("cannot play " + std::to_string(options.outputChannels) + " channels");

    std::shared_ptr<AlsaDevice> device(new AlsaDevice());
    device->options_ = options;
    device->pcmName_ = options.deviceName.empty() ? "default" : options.deviceName;
    snd_pcm_t*& pcm = device->pcm_->handle;
    // Non-blocking, so that the device thread waits for room with a bound and sees a stop soon.
    int error = snd_pcm_open(&pcm, device->pcmName_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0 && !options.deviceName.empty()) {
        alsaLog().write(LogType::Error, "No ALSA output named \"" + options.deviceName + "\" can be opened (" +
                                            snd_strerror(error) + "); playing to the default output");
        device->pcmName_ = "default";
        error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    }
    if (error < 0) {
        pcm = nullptr;
        return fail("cannot open PCM " + device->pcmName_ + ": " + snd_strerror(error));
    }

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail(std::string("PCM refuses interleaved writes: ") + snd_strerror(error));
    bool formatSet = false;
    for (const auto format : kFormats) {
        if (snd_pcm_hw_params_set_format(pcm, hw, format) == 0) {
            device->pcm_->format = format;
            formatSet = true;
            break;
        }
    }
    if (!formatSet) return fail("PCM takes none of float, 32- or 16-bit samples");
    if ((error = snd_pcm_hw_params_set_channels(pcm, hw, options.outputChannels)) < 0)
        return fail("PCM cannot play " + std::to_string(options.outputChannels) + " channels: " + snd_strerror(error));

    // The preferred rate when the session has one, else 48 kHz; the nearest the PCM takes.
    double preferred = AudioSession::sharedInstance().preferredSampleRate();
    if (!(std::isfinite(preferred) && preferred >= 8000 && preferred <= 384000)) preferred = 48000;
    unsigned rate = static_cast<unsigned>(std::lround(preferred));
    if ((error = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0)
        return fail(std::string("PCM takes no rate near the preferred one: ") + snd_strerror(error));
    snd_pcm_uframes_t period = preferredPeriodFrames(rate, "ALSA");
    if ((error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0)
        return fail(std::string("PCM takes no period near the preferred one: ") + snd_strerror(error));
    snd_pcm_uframes_t ring = period * 3;
    if ((error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring)) < 0 || (error = snd_pcm_hw_params(pcm, hw)) < 0)
        return fail(std::string("PCM refuses the parameters: ") + snd_strerror(error));
    snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &ring);
    if (rate == 0 || period == 0 || period > kLongestPeriod) return fail("PCM granted no usable period");

    // Playback starts once the ring is full; a write waits until a period has room.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((error = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
        (error = snd_pcm_sw_params_set_start_threshold(pcm, sw, ring - ring % period)) < 0 ||
        (error = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0 || (error = snd_pcm_sw_params(pcm, sw)) < 0)
        return fail(std::string("PCM refuses the software parameters: ") + snd_strerror(error));

    device->sampleRate_ = rate;
    device->bufferFrames_ = static_cast<std::uint32_t>(period);
    device->ringFrames_ = static_cast<std::uint32_t>(ring);
    device->channels_ = options.outputChannels;
    device->planar_.assign(static_cast<std::size_t>(device->channels_) * period, 0.0f);
    device->bytes_.assign(static_cast<std::size_t>(snd_pcm_frames_to_bytes(pcm, static_cast<snd_pcm_sframes_t>(period))), 0);
    device->events_ = std::make_unique<DeviceEventThread>([raw = device.get()] { raw->reportLoss(); });
    return device;
}

AlsaDevice::~AlsaDevice() {
    closing_.store(true);
    {
        std::lock_guard lock(controlMutex_);
        stopLocked();
    }
    events_.reset(); // may be the calling thread: then it ends on its own
}

SessionRoute AlsaDevice::route() const {
    SessionRoute route;
    for (std::uint32_t i = 1; i <= channels_; ++i)
        route.outputs.push_back({SessionPort::LineOut, "out_" + std::to_string(i), pcmName_ + ":out_" + std::to_string(i)});
    return route;
}

std::shared_ptr<AudioDevice> AlsaDevice::reopen() const { return open(options_); }

void AlsaDevice::start(Client& client) {
    std::lock_guard lock(controlMutex_);
    if (lost_.load()) throw deviceError(kAudioHardwareNotRunningError, "The ALSA output " + pcmName_ + " has gone");
    stopLocked();
    const int error = snd_pcm_prepare(pcm_->handle);
    if (error < 0)
        throw deviceError(kAudioHardwareUnspecifiedError, "ALSA refused to prepare " + pcmName_ + ": " + snd_strerror(error));
    stopRequested_.store(false);
    running_.store(true);
    thread_ = std::thread(&AlsaDevice::run, this, std::ref(client));
    AudioSession::sharedInstance().setHardwareValues(sampleRate_, bufferFrames_ / sampleRate_);
    AudioSession::sharedInstance().setOutputLatency(ringFrames_ / sampleRate_);
}

void AlsaDevice::stop() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

// The device thread waits at most kWaitMilliseconds for room before it sees the request.
void AlsaDevice::stopLocked() {
    if (!thread_.joinable()) return;
    stopRequested_.store(true);
    thread_.join();
    if (!lost_.load()) snd_pcm_drop(pcm_->handle);
    running_.store(false);
}

void AlsaDevice::reportLoss() {
    if (closing_.load()) return;
    alsaLog().write(LogType::Default, "The ALSA output " + pcmName_ + " has gone");
    configurationChanged();
}

void AlsaDevice::run(Client& client) {
    enableFlushDenormalsOnThisThread();
    snd_pcm_t* pcm = pcm_->handle;
    const snd_pcm_format_t format = pcm_->format;
    const std::uint32_t frames = bufferFrames_;
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    std::uint64_t framesRendered = 0;
    AudioBufferList output;
    output.numberBuffers = channels_;
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        {
            const RenderThreadScope rendering;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                float* data = planar_.data() + static_cast<std::size_t>(c) * frames;
                std::fill(data, data + frames, 0.0f);
                output.buffers[c] = {1, bytes, data};
            }
            const AudioTimeStamp stamp = deviceTimeStamp(framesRendered);
            client.renderDevice(frames, nullptr, output, stamp);
        }
        framesRendered += frames;

        for (std::uint32_t c = 0; c < channels_; ++c) {
            const float* from = static_cast<const float*>(output.buffers[c].data);
            for (std::uint32_t f = 0; f < frames; ++f) {
                const std::size_t at = static_cast<std::size_t>(f) * channels_ + c;
                if (format == SND_PCM_FORMAT_FLOAT_LE) {
                    reinterpret_cast<float*>(bytes_.data())[at] = static_cast<float>(clampedSample(from[f]));
                } else if (format == SND_PCM_FORMAT_S32_LE) {
                    reinterpret_cast<std::int32_t*>(bytes_.data())[at] =
                        static_cast<std::int32_t>(std::lround(clampedSample(from[f]) * 2147483647.0));
                } else {
                    reinterpret_cast<std::int16_t*>(bytes_.data())[at] =
                        static_cast<std::int16_t>(std::lround(clampedSample(from[f]) * 32767.0));
                }
            }
        }

        const std::uint8_t* data = bytes_.data();
        snd_pcm_uframes_t left = frames;
        while (left > 0 && !stopRequested_.load(std::memory_order_relaxed)) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, left);
            if (written >= 0) {
                left -= static_cast<snd_pcm_uframes_t>(written);
                data += snd_pcm_frames_to_bytes(pcm, written);
                continue;
            }
            int failure = static_cast<int>(written);
            if (written == -EAGAIN) {
                failure = snd_pcm_wait(pcm, kWaitMilliseconds);
                if (failure >= 0) continue; // room, or the bound passed: look at the stop request again
            }
            if (failure == -EINTR) continue;
            if (failure == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
            if (snd_pcm_recover(pcm, failure, 1) == 0) continue;
            lost_.store(true);
            running_.store(false);
            events_->signal();
            return;
        }
    }
}

std::optional<std::vector<SessionPort>> AlsaDevice::availableInputs() const {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return std::nullopt;
    std::vector<SessionPort> inputs;
    auto text = [](void* hint, const char* id) {
        char* value = snd_device_name_get_hint(hint, id);
        std::string result = value ? value : "";
        std::free(value);
        return result;
    };
    for (void** hint = hints; *hint; ++hint) {
        const std::string name = text(*hint, "NAME");
        const std::string direction = text(*hint, "IOID"); // empty: both directions
        if (name.empty() || (!direction.empty() && direction != "Input")) continue;
        const std::string description = text(*hint, "DESC");
        inputs.push_back({SessionPort::LineIn, description.empty() ? name : description.substr(0, description.find('\n')),
                          name});
    }
    snd_device_name_free_hint(hints);
    return inputs;
}

} // namespace platform::detail
