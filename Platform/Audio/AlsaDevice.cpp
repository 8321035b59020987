/*
 * Plays and records through ALSA on one device thread and hands audio to a client a period at a
 * time. open() settles rate, period and buffers before a thread exists, and start() prepares the
 * PCMs and launches either the playback loop, which also gathers capture through a ring, or the
 * capture-only loop. Control calls serialize on controlMutex_ and join the thread before they
 * touch the PCMs or buffers it uses. When a PCM fails beyond recovery, the thread marks the device
 * lost, signals the event thread and ends, and the client hears of it from there.
 */
#include "Platform/Audio/AlsaDevice.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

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

// The longest the device thread waits for room (or input) before it looks at a stop request again.
constexpr int kWaitMilliseconds = 100;

// Formats in the order they are asked for; samples are converted on the device thread.
constexpr snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};

// std::clamp would pass a NaN through, and rounding one to an integer has no defined result, so
// NaN becomes silence first. Infinities are clamped to full scale.
double clampedSample(float value) {
    if (!(value == value)) return 0; // NaN
    return std::clamp(static_cast<double>(value), -1.0, 1.0);
}

// The rate asked of a PCM: the preferred rate when the session has one, else 48 kHz.
unsigned preferredAlsaRate() {
    // A preference that is unset, not finite or outside 8000 to 384000 falls back to 48000;
    // 44099.6 is rounded to 44100. This is what is asked for, and the PCM may grant another rate.
    double preferred = AudioSession::sharedInstance().preferredSampleRate();
    if (!(std::isfinite(preferred) && preferred >= 8000 && preferred <= 384000)) preferred = 48000;
    return static_cast<unsigned>(std::lround(preferred));
}

} // namespace

// Owns the ALSA handle and closes it on destruction, so the device thread must have been joined
// before a Pcm it uses is destroyed or replaced.
struct AlsaDevice::Pcm {
    snd_pcm_t* handle = nullptr;
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    std::uint32_t channels = 0; // as the PCM took them
    std::string name;
    ~Pcm() {
        if (handle) snd_pcm_close(handle);
    }
};

namespace {

// What a PCM is asked for and what it granted.
struct PcmRequest {
    // Goes in as the wish and comes back as the grant: openPcm overwrites rate, period and ring,
    // possibly even when it fails later on.
    snd_pcm_stream_t stream = SND_PCM_STREAM_PLAYBACK;
    std::uint32_t channels = 2;
    bool exactChannels = true; // capture takes the nearest count and spreads it
    unsigned rate = 48000;
    bool exactRate = false;    // capture beside an output runs at the output's rate
    snd_pcm_uframes_t period = 0; // 0: the preferred I/O duration at the rate granted
    snd_pcm_uframes_t ring = 0;
    bool rateOnly = false;     // stop once the rate is granted
};

// Opens `name` non-blocking, so that the device thread waits with a bound and sees a stop soon,
// and sets its parameters; false with `why` when it refuses them.
bool openPcm(AlsaDevice::Pcm& pcm, const std::string& name, PcmRequest& request, std::string& why) {
    // On failure after the open call the handle stays in pcm; the caller closes it before trying
    // again, or the Pcm's destructor does.
    pcm.name = name;
    snd_pcm_t*& handle = pcm.handle;
    int error = snd_pcm_open(&handle, name.c_str(), request.stream, SND_PCM_NONBLOCK);
    if (error < 0) {
        handle = nullptr;
        why = "cannot open PCM " + name + ": " + snd_strerror(error);
        return false;
    }
    const bool playback = request.stream == SND_PCM_STREAM_PLAYBACK;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if ((error = snd_pcm_hw_params_any(handle, hw)) < 0 ||
        (error = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        why = std::string("PCM refuses interleaved ") + (playback ? "writes: " : "reads: ") + snd_strerror(error);
        return false;
    }
    bool formatSet = false;
    for (const auto format : kFormats) {
        // A refused format leaves the parameter space as it was, so the next one can still be
        // tried. The first format accepted is the one the sample conversions follow.
        if (snd_pcm_hw_params_set_format(handle, hw, format) == 0) {
            pcm.format = format;
            formatSet = true;
            break;
        }
    }
    if (!formatSet) {
        why = "PCM takes none of float, 32- or 16-bit samples";
        return false;
    }
    unsigned channels = request.channels;
    error = request.exactChannels ? snd_pcm_hw_params_set_channels(handle, hw, channels)
                                  : snd_pcm_hw_params_set_channels_near(handle, hw, &channels);
    if (error < 0 || channels == 0) {
        why = std::string("PCM cannot ") + (playback ? "play " : "record ") + std::to_string(request.channels) +
              " channels: " + snd_strerror(error);
        return false;
    }
    // Capture may be granted another count than was asked, and this is the count that gives the
    // interleaved frame size. convertCaptured maps it onto the channels the client expects.
    pcm.channels = channels;
    if (request.exactRate) {
        if ((error = snd_pcm_hw_params_set_rate(handle, hw, request.rate, 0)) < 0) {
            why = "PCM cannot run at " + std::to_string(request.rate) + " Hz: " + snd_strerror(error);
            return false;
        }
    } else if ((error = snd_pcm_hw_params_set_rate_near(handle, hw, &request.rate, nullptr)) < 0) {
        why = std::string("PCM takes no rate near the preferred one: ") + snd_strerror(error);
        return false;
    }
    // Returns before any parameters are installed on the PCM; request.rate already holds the rate
    // nearest to the one asked.
    if (request.rateOnly) return true;
    snd_pcm_uframes_t period = request.period ? request.period : preferredPeriodFrames(request.rate, "ALSA");
    if ((error = snd_pcm_hw_params_set_period_size_near(handle, hw, &period, nullptr)) < 0) {
        why = std::string("PCM takes no period near the preferred one: ") + snd_strerror(error);
        return false;
    }
    // Three periods of output are queued; a capture ring of four leaves room to read late.
    snd_pcm_uframes_t ring = period * (playback ? 3 : 4);
    // The ring is a wish too: with a period of 256 frames it asks for 768 for playback or 1024 for
    // capture. snd_pcm_hw_params then installs the whole set.
    if ((error = snd_pcm_hw_params_set_buffer_size_near(handle, hw, &ring)) < 0 || (error = snd_pcm_hw_params(handle, hw)) < 0) {
        why = std::string("PCM refuses the parameters: ") + snd_strerror(error);
        return false;
    }
    // The "near" calls may settle on other values, so the installed ones are read back. Buffer
    // sizes, time stamps and latency are all worked out from these.
    unsigned rate = 0;
    snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &ring);
    if (rate == 0 || period == 0 || period > kLongestPeriod) {
        why = "PCM granted no usable period";
        return false;
    }
    request.rate = rate;
    request.period = period;
    request.ring = ring;

    // Playback starts once the ring is full; a write waits until a period has room. Capture is
    // started by the device; a read waits until a period has come.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // The playback threshold is the largest whole number of periods the ring holds, since the
    // device writes whole periods: a ring of 1000 with a period of 256 gives 1000 - 232 = 768. A
    // threshold of 1000 would not be reached by three full periods.
    const snd_pcm_uframes_t threshold = playback ? ring - ring % period : ring;
    if ((error = snd_pcm_sw_params_current(handle, sw)) < 0 ||
        (error = snd_pcm_sw_params_set_start_threshold(handle, sw, threshold)) < 0 ||
        (error = snd_pcm_sw_params_set_avail_min(handle, sw, period)) < 0 || (error = snd_pcm_sw_params(handle, sw)) < 0) {
        why = std::string("PCM refuses the software parameters: ") + snd_strerror(error);
        return false;
    }
    return true;
}

// Opens the PCM named, else (logged) "default".
bool openPcmOrDefault(AlsaDevice::Pcm& pcm, const std::string& name, PcmRequest& request, std::string& why) {
    // Kept because a failed attempt can already have replaced the rate in request; the second
    // attempt has to start from the original wish.
    const PcmRequest asked = request;
    if (openPcm(pcm, name.empty() ? "default" : name, request, why)) return true;
    if (name.empty() || name == "default") return false;
    const bool playback = request.stream == SND_PCM_STREAM_PLAYBACK;
    alsaLog().write(LogType::Error, std::string("No ALSA ") + (playback ? "output" : "input") + " named \"" + name +
                                        "\" can be opened (" + why + "); " + (playback ? "playing to" : "recording from") +
                                        " the default " + (playback ? "output" : "input"));
    // The next open writes a new handle into the same Pcm, so a half-configured one has to be
    // closed here or it would leak.
    if (pcm.handle) snd_pcm_close(std::exchange(pcm.handle, nullptr));
    request = asked;
    return openPcm(pcm, "default", request, why);
}

} // namespace

AlsaDevice::AlsaDevice() = default;

// Returns null with the reason when nothing usable opens. Playback is opened first because its
// granted rate and period bind the capture side; losing capture beside a working output is logged
// and not treated as a failure.
std::shared_ptr<AlsaDevice> AlsaDevice::open(const AudioDeviceOptions& options, std::string* reason) {
    auto fail = [&](std::string why) -> std::shared_ptr<AlsaDevice> {
        if (reason) *reason = std::move(why);
        return nullptr;
    };
    if (options.outputChannels > AudioBufferList::kMaxBuffers || (options.outputChannels == 0 && options.inputChannels == 0))
        return fail("cannot play " + std::to_string(options.outputChannels) + " channels");
    if (options.inputChannels > AudioBufferList::kMaxBuffers)
        return fail("cannot record " + std::to_string(options.inputChannels) + " channels");

    std::shared_ptr<AlsaDevice> device(new AlsaDevice());
    device->options_ = options;
    std::string why;
    unsigned rate = preferredAlsaRate();
    snd_pcm_uframes_t period = 0;
    if (options.outputChannels > 0) {
        device->pcm_ = std::make_unique<Pcm>();
        PcmRequest request{.stream = SND_PCM_STREAM_PLAYBACK, .channels = options.outputChannels, .rate = rate};
        if (!openPcmOrDefault(*device->pcm_, options.deviceName, request, why)) return fail(why);
        device->pcmName_ = device->pcm_->name;
        // From here on rate and period are what the output was granted, and the capture request
        // below is built from them.
        rate = request.rate;
        period = request.period;
        device->ringFrames_ = static_cast<std::uint32_t>(request.ring);
        device->channels_ = options.outputChannels;
    }
    if (options.inputChannels > 0) {
        const auto preferred = AudioSession::sharedInstance().preferredInput();
        auto capture = std::make_unique<Pcm>();
        // Beside an output the rate must match exactly, since the ring between the two passes
        // frames on without resampling. Alone, capture may take a nearby rate, and the zero period
        // selects the preferred duration.
        PcmRequest request{.stream = SND_PCM_STREAM_CAPTURE,
                           .channels = options.inputChannels,
                           .exactChannels = false,
                           .rate = rate,
                           .exactRate = options.outputChannels > 0,
                           .period = period};
        if (openPcmOrDefault(*capture, preferred ? preferred->uid : std::string(), request, why)) {
            device->capture_ = std::move(capture);
            device->captureName_ = device->capture_->name;
            device->inputChannels_ = options.inputChannels;
            // Only a device without outputs takes its timing from capture. Otherwise the output's
            // period stands, even if the capture PCM was granted a different one.
            if (options.outputChannels == 0) {
                rate = request.rate;
                period = request.period;
            }
        } else if (options.outputChannels == 0) {
            return fail(why);
        } else {
            alsaLog().write(LogType::Error, "Cannot capture beside " + device->pcmName_ + " (" + why + "); playing without inputs");
        }
    }

    device->sampleRate_ = rate;
    device->bufferFrames_ = static_cast<std::uint32_t>(period);
    // One plane of a period for each output channel, laid end to end: channel c starts at c *
    // period.
    device->planar_.assign(static_cast<std::size_t>(device->channels_) * period, 0.0f);
    if (device->pcm_)
        device->bytes_.assign(static_cast<std::size_t>(snd_pcm_frames_to_bytes(device->pcm_->handle, static_cast<snd_pcm_sframes_t>(period))), 0);
    // Sized by the device's period, not the capture PCM's own, because no read asks for more than
    // bufferFrames_ frames. The byte count follows the PCM's granted format and channels.
    if (device->capture_) {
        device->inputPlanar_.assign(static_cast<std::size_t>(device->inputChannels_) * period, 0.0f);
        device->captureBytes_.assign(
            static_cast<std::size_t>(snd_pcm_frames_to_bytes(device->capture_->handle, static_cast<snd_pcm_sframes_t>(period))), 0);
        // Four periods of room, while pullInput stops filling at three. A capture-only device
        // needs no ring, as its thread fills the planes directly.
        if (device->pcm_) device->inputRing_ = std::make_unique<RingBuffer<float>>(4 * period, device->inputChannels_);
    }
    // Created last, when the device is fully set up. The callback holds a plain pointer: a shared
    // one would make the device own itself through its event thread and it would not be destroyed.
    device->events_ = std::make_unique<DeviceEventThread>([raw = device.get()] { raw->reportLoss(); });
    return device;
}

// Finds the rate open() would be likely to get for playback, without installing parameters. The
// temporary PCM closes on return; nullopt means no output channels, too many of them, or no PCM
// that accepts the request.
std::optional<double> AlsaDevice::defaultSampleRate(const AudioDeviceOptions& options) {
    if (options.outputChannels == 0 || options.outputChannels > AudioBufferList::kMaxBuffers) return std::nullopt;
    Pcm pcm;
    PcmRequest request{.stream = SND_PCM_STREAM_PLAYBACK, .channels = options.outputChannels, .rate = preferredAlsaRate(),
                       .rateOnly = true};
    std::string why;
    // Quietly: open() logs a name that matches nothing when it is called.
    if (!openPcm(pcm, options.deviceName.empty() ? "default" : options.deviceName, request, why)) {
        if (options.deviceName.empty() || options.deviceName == "default") return std::nullopt;
        if (pcm.handle) snd_pcm_close(std::exchange(pcm.handle, nullptr));
        // The failed attempt may have changed the rate, so the preferred one is asked for afresh.
        request.rate = preferredAlsaRate();
        if (!openPcm(pcm, "default", request, why)) return std::nullopt;
    }
    return static_cast<double>(request.rate);
}

AlsaDevice::~AlsaDevice() {
    // Set before anything else, so that a loss signalled from now on is not reported to a client
    // of a device that is going away.
    closing_.store(true);
    {
        std::lock_guard lock(controlMutex_);
        stopLocked();
    }
    // Done after controlMutex_ is released, so a loss handler that is inside stop() on the event
    // thread can still get the mutex and finish.
    events_.reset(); // may be the calling thread: then it ends on its own
}

std::string AlsaDevice::name() const { return "ALSA (" + (pcm_ ? pcmName_ : captureName()) + ")"; }

// Has a mutex of its own because start() and selectInput() call it, directly or through name(),
// while they hold controlMutex_. It is taken inside controlMutex_, so code that holds it must not
// go on to take the other.
std::string AlsaDevice::captureName() const {
    std::lock_guard lock(captureNameMutex_);
    return captureName_;
}

// Ports are numbered from 1: two outputs on "default" become default:out_1 and default:out_2. The
// capture name is copied once, so the inputs of one route agree even if selectInput() changes it
// meanwhile.
SessionRoute AlsaDevice::route() const {
    SessionRoute route;
    for (std::uint32_t i = 1; i <= channels_; ++i)
        route.outputs.push_back({SessionPort::LineOut, "out_" + std::to_string(i), pcmName_ + ":out_" + std::to_string(i)});
    const std::string capture = captureName();
    for (std::uint32_t i = 1; i <= inputChannels_; ++i)
        route.inputs.push_back({SessionPort::LineIn, "in_" + std::to_string(i), capture + ":in_" + std::to_string(i)});
    return route;
}

// Opens from the options first given, not from the PCM in use, so a named device that had fallen
// back to the default is tried by name again. The new device is not started.
std::shared_ptr<AudioDevice> AlsaDevice::reopen() const { return open(options_); }

void AlsaDevice::start(Client& client) {
    std::lock_guard lock(controlMutex_);
    // A lost device stays lost, since nothing clears the flag; playing again takes a new device,
    // such as reopen() gives.
    if (lost_.load()) throw deviceError(kAudioHardwareNotRunningError, "The ALSA device " + name() + " has gone");
    stopLocked();
    // Stopping drops the PCMs, and they must be prepared again before they can run. Playback then
    // starts by itself at its threshold, whereas capture needs the explicit start below.
    for (Pcm* pcm : {pcm_.get(), capture_.get()}) {
        if (!pcm) continue;
        const int error = snd_pcm_prepare(pcm->handle);
        if (error < 0)
            throw deviceError(kAudioHardwareUnspecifiedError, "ALSA refused to prepare " + pcm->name + ": " + snd_strerror(error));
    }
    if (capture_)
        if (const int error = snd_pcm_start(capture_->handle); error < 0)
            throw deviceError(kAudioHardwareUnspecifiedError, "ALSA refused to start " + capture_->name + ": " + snd_strerror(error));
    // The thread's own state is reset while no thread runs; framesRendered_ and inputFlowing_ are
    // then left to the device thread.
    framesRendered_ = 0;
    if (inputRing_) inputRing_->reset();
    inputFlowing_ = false;
    client_ = &client;
    startThreadLocked(client);
    if (options_.reportsToSession && pcm_) {
        // For example, at 48000 Hz a period of 480 frames reports 0.01 s, and a ring of 1440
        // frames reports an output latency of 0.03 s. A capture-only device reports nothing.
        AudioSession::sharedInstance().setHardwareValues(sampleRate_, bufferFrames_ / sampleRate_);
        AudioSession::sharedInstance().setOutputLatency(ringFrames_ / sampleRate_);
    }
}

void AlsaDevice::stop() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

void AlsaDevice::startThreadLocked(Client& client) {
    // Both flags are set before the thread exists. A stop request left over from the last run
    // would end the new thread at once, and setting running_ afterwards could overwrite the false
    // that fail() stores.
    stopRequested_.store(false);
    running_.store(true);
    thread_ = pcm_ ? std::thread(&AlsaDevice::run, this, std::ref(client)) : std::thread(&AlsaDevice::runCapture, this, std::ref(client));
}

// The device thread waits at most kWaitMilliseconds for room or input before it sees the request.
void AlsaDevice::joinThreadLocked() {
    if (!thread_.joinable()) return;
    stopRequested_.store(true);
    thread_.join();
}

void AlsaDevice::stopLocked() {
    // Makes stopping twice, or before any start, harmless. A thread that ended through fail() is
    // still joinable, so it is joined here as well.
    if (!thread_.joinable()) return;
    joinThreadLocked();
    // The thread has been joined, so no other call is using the handles. A lost PCM is left alone
    // until it is closed.
    if (!lost_.load())
        for (Pcm* pcm : {pcm_.get(), capture_.get()})
            if (pcm) snd_pcm_drop(pcm->handle);
    running_.store(false);
    client_ = nullptr;
}

// Swaps the capture PCM under a running client. The new PCM is opened while the old one still
// runs, so a refusal costs no audio; only the final exchange stops the thread, playback's
// included. Null selects "default", and the PCM already in use is a no-op.
void AlsaDevice::selectInput(const std::optional<SessionPort>& input) {
    std::lock_guard lock(controlMutex_);
    if (!capture_ || lost_.load()) return;
    const std::string wanted = input ? input->uid : std::string("default");
    if (wanted == captureName()) return;
    auto next = std::make_unique<Pcm>();
    // Rate and period are fixed by now: the client, the ring and the planes are sized for them, so
    // the new PCM has to run at the same rate exactly.
    PcmRequest request{.stream = SND_PCM_STREAM_CAPTURE,
                       .channels = inputChannels_,
                       .exactChannels = false,
                       .rate = static_cast<unsigned>(sampleRate_),
                       .exactRate = true,
                       .period = bufferFrames_};
    std::string why;
    if (!openPcm(*next, wanted, request, why)) {
        alsaLog().write(LogType::Error, "Cannot capture from \"" + wanted + "\" (" + why + "); " + name() +
                                            " keeps capturing from " + captureName());
        return;
    }
    // Noted before the join, which leaves the thread no longer joinable. It also decides whether
    // client_ is set and can be started again below.
    const bool wasRunning = thread_.joinable();
    joinThreadLocked();
    if (lost_.load()) return; // the thread found the device gone meanwhile
    if (wasRunning) {
        snd_pcm_drop(capture_->handle);
        if (snd_pcm_prepare(next->handle) < 0 || snd_pcm_start(next->handle) < 0) {
            alsaLog().write(LogType::Error, "ALSA refused to start " + wanted + "; " + name() + " keeps capturing from " +
                                                captureName());
            // The old PCM was dropped above, so it needs preparing and starting again before the
            // thread resumes with it. The rejected one closes as it goes out of scope.
            snd_pcm_prepare(capture_->handle);
            snd_pcm_start(capture_->handle);
            startThreadLocked(*client_);
            return;
        }
    }
    // The frame size can differ between PCMs: 16-bit stereo takes 4 bytes a frame, float stereo 8.
    // The buffer is replaced while no thread reads into it.
    captureBytes_.assign(static_cast<std::size_t>(snd_pcm_frames_to_bytes(next->handle, static_cast<snd_pcm_sframes_t>(bufferFrames_))), 0);
    capture_ = std::move(next);
    {
        std::lock_guard names(captureNameMutex_);
        captureName_ = wanted;
    }
    // Frames left over from the old input are discarded, and the cushion gathers again before
    // input flows.
    if (inputRing_) inputRing_->reset();
    inputFlowing_ = false;
    if (wasRunning) startThreadLocked(*client_);
}

// Runs for the event thread's signal rather than on the device thread, because a client that
// answers by stopping the device joins the device thread, which cannot join itself.
void AlsaDevice::reportLoss() {
    if (closing_.load()) return;
    alsaLog().write(LogType::Default, "The ALSA device " + name() + " has gone");
    configurationChanged();
}

// Device thread: a PCM failed for good.
void AlsaDevice::fail() {
    // lost_ is set before the signal, so whoever reacts to the report finds start() and
    // selectInput() already refusing the device.
    lost_.store(true);
    running_.store(false);
    events_->signal();
}

// Device thread: up to `frames` frames (at most a period) from the capture PCM into
// captureBytes_: how many (0 when it holds none now), or -1 when it failed for good. An overrun
// is counted and the PCM started again.
long AlsaDevice::readCapture(std::uint32_t frames) {
    snd_pcm_t* capture = capture_->handle;
    for (;;) {
        const snd_pcm_sframes_t got = snd_pcm_readi(capture, captureBytes_.data(), frames);
        if (got >= 0) return static_cast<long>(got);
        if (got == -EAGAIN) return 0;
        // An interrupted call is simply repeated, while an empty PCM returns 0 and leaves it to
        // the caller whether to wait.
        if (got == -EINTR) continue;
        if (got == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
        if (snd_pcm_recover(capture, static_cast<int>(got), 1) < 0) return -1;
        // Recovery from an overrun only leaves the PCM prepared, and a period-sized read does not
        // reach the capture start threshold, so it is started by hand.
        snd_pcm_start(capture);
        return 0;
    }
}

namespace {

// `frames` interleaved frames of `from` (the capture PCM's format and channels) into the planes
// of `to` (`channels` planes of `stride` samples); a channel the PCM lacks repeats its last one.
void convertCaptured(const std::uint8_t* from, snd_pcm_format_t format, std::uint32_t captured, std::uint32_t frames,
                     float* to, std::uint32_t channels, std::uint32_t stride, std::uint32_t offset) {
    for (std::uint32_t c = 0; c < channels; ++c) {
        // The offset lets runCapture append partial reads to the same planes: with 100 frames
        // collected, the next ones land from index 100 in each plane.
        float* plane = to + static_cast<std::size_t>(c) * stride + offset;
        // A mono PCM feeding two channels uses source 0 for both. The subtraction cannot wrap, as
        // openPcm refuses a PCM with zero channels.
        const std::uint32_t source = std::min(c, captured - 1);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::size_t at = static_cast<std::size_t>(f) * captured + source;
            float value = 0;
            if (format == SND_PCM_FORMAT_FLOAT_LE) {
                value = reinterpret_cast<const float*>(from)[at];
                if (!std::isfinite(value)) value = 0;
            } else if (format == SND_PCM_FORMAT_S32_LE) {
                // Dividing by the magnitude of the most negative integer keeps results within -1
                // to 1: for 16-bit samples, -32768 becomes -1.0 and 16384 becomes 0.5.
                value = static_cast<float>(reinterpret_cast<const std::int32_t*>(from)[at] / 2147483648.0);
            } else {
                value = static_cast<float>(reinterpret_cast<const std::int16_t*>(from)[at] / 32768.0);
            }
            plane[f] = value;
        }
    }
}

} // namespace

// Device thread: what the capture PCM holds into the ring, until three periods wait; false when
// the capture PCM failed for good.
bool AlsaDevice::pullInput() {
    const std::size_t target = 3 * static_cast<std::size_t>(bufferFrames_);
    float* planes[AudioBufferList::kMaxBuffers] = {};
    for (std::uint32_t c = 0; c < inputChannels_; ++c) planes[c] = inputPlanar_.data() + static_cast<std::size_t>(c) * bufferFrames_;
    for (std::size_t waiting = inputRing_->availableToRead(); waiting < target; waiting = inputRing_->availableToRead()) {
        // Takes no more than is needed to reach the target, and at most a period, which is what
        // the byte and plane buffers hold. With periods of 256 and 700 frames waiting, it asks for
        // 768 - 700 = 68.
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(target - waiting, bufferFrames_));
        const long got = readCapture(want);
        if (got < 0) return false;
        // Does not wait for input: the playback loop is paced by its writes, and waiting here
        // could starve the output.
        if (got == 0) break;
        convertCaptured(captureBytes_.data(), capture_->format, capture_->channels, static_cast<std::uint32_t>(got),
                        inputPlanar_.data(), inputChannels_, bufferFrames_, 0);
        inputRing_->write(planes, static_cast<std::size_t>(got));
    }
    return true;
}

// Device thread: the next `frames` of input into inputPlanar_. Nothing is taken until two periods
// have gathered (a cushion against the capture PCM's jitter); what is missing is silence.
void AlsaDevice::takeInput(std::uint32_t frames) {
    float* planes[AudioBufferList::kMaxBuffers] = {};
    for (std::uint32_t c = 0; c < inputChannels_; ++c) planes[c] = inputPlanar_.data() + static_cast<std::size_t>(c) * bufferFrames_;
    // With a period of 256, input begins once 512 frames are waiting, so after the first period is
    // taken another is still in hand.
    if (!inputFlowing_ && inputRing_->availableToRead() >= 2 * static_cast<std::size_t>(frames)) inputFlowing_ = true;
    std::size_t taken = 0;
    if (inputFlowing_) {
        taken = inputRing_->read(planes, frames);
        // A shortfall counts as one xrun and closes the gate, so the cushion is built up again
        // instead of running short every period. The frames that were read are still used, and
        // silence follows them.
        if (taken < frames) {
            xruns_.fetch_add(1, std::memory_order_relaxed);
            inputFlowing_ = false;
        }
    }
    for (std::uint32_t c = 0; c < inputChannels_; ++c) std::fill(planes[c] + taken, planes[c] + frames, 0.0f);
}

// Each pass gathers input, lets the client render one period, interleaves it into the PCM's format
// and writes it out. The blocking wait for room in the ring is what paces the loop.
void AlsaDevice::run(Client& client) {
    enableFlushDenormalsOnThisThread();
    snd_pcm_t* pcm = pcm_->handle;
    const snd_pcm_format_t format = pcm_->format;
    const std::uint32_t frames = bufferFrames_;
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    AudioBufferList output;
    output.numberBuffers = channels_;
    AudioBufferList input;
    input.numberBuffers = inputChannels_;
    for (std::uint32_t c = 0; c < inputChannels_; ++c)
        input.buffers[c] = {1, bytes, inputPlanar_.data() + static_cast<std::size_t>(c) * frames};
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        if (capture_ && !pullInput()) return fail();
        {
            const RenderThreadScope rendering;
            // The planes are cleared and the buffer list rebuilt for every period, so a client
            // that writes nothing gives silence and not the previous period again.
            for (std::uint32_t c = 0; c < channels_; ++c) {
                float* data = planar_.data() + static_cast<std::size_t>(c) * frames;
                std::fill(data, data + frames, 0.0f);
                output.buffers[c] = {1, bytes, data};
            }
            if (capture_) takeInput(frames);
            const AudioTimeStamp stamp = deviceTimeStamp(framesRendered_);
            client.renderDevice(frames, capture_ ? &input : nullptr, output, stamp);
        }
        framesRendered_ += frames;

        for (std::uint32_t c = 0; c < channels_; ++c) {
            // Reads through the list and not planar_, so a buffer pointer the client has replaced
            // is followed.
            const float* from = static_cast<const float*>(output.buffers[c].data);
            for (std::uint32_t f = 0; f < frames; ++f) {
                // Interleaves the planes: with two channels, frame 3 of channel 1 goes to index 3
                // * 2 + 1 = 7.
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
        // A write may take only part of the period; left and data then move on by what was
        // accepted, for example 400 bytes for 100 frames of 16-bit stereo. A stop request abandons
        // the rest.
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
            // After an underrun the recovered PCM is only prepared. The loop goes on with the same
            // unwritten frames, and playback starts again by itself once the ring has refilled to
            // its threshold.
            if (snd_pcm_recover(pcm, failure, 1) == 0) continue;
            return fail();
        }
    }
}

// A device without outputs: waits for each period of input and renders it.
void AlsaDevice::runCapture(Client& client) {
    enableFlushDenormalsOnThisThread();
    snd_pcm_t* capture = capture_->handle;
    const std::uint32_t frames = bufferFrames_;
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    AudioBufferList output;
    output.numberBuffers = 0;
    AudioBufferList input;
    input.numberBuffers = inputChannels_;
    for (std::uint32_t c = 0; c < inputChannels_; ++c)
        input.buffers[c] = {1, bytes, inputPlanar_.data() + static_cast<std::size_t>(c) * frames};
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        std::uint32_t collected = 0;
        // A read may bring less than a period, so pieces are gathered until the client can be
        // given a full one. A wait that times out comes back here and sees a stop request.
        while (collected < frames && !stopRequested_.load(std::memory_order_relaxed)) {
            const long got = readCapture(frames - collected);
            if (got < 0) return fail();
            if (got == 0) {
                const int waited = snd_pcm_wait(capture, kWaitMilliseconds);
                // An overrun or interruption reported by the wait is left to the next readCapture,
                // which counts the overrun and restarts the PCM. Other errors are recovered here,
                // and a failed recovery ends the device.
                if (waited < 0 && waited != -EPIPE && waited != -EINTR && snd_pcm_recover(capture, waited, 1) < 0)
                    return fail();
                continue;
            }
            convertCaptured(captureBytes_.data(), capture_->format, capture_->channels, static_cast<std::uint32_t>(got),
                            inputPlanar_.data(), inputChannels_, frames, collected);
            collected += static_cast<std::uint32_t>(got);
        }
        // Reached with a partial period only when a stop was requested; those frames are dropped,
        // as the client is given whole periods.
        if (collected < frames) break;
        {
            const RenderThreadScope rendering;
            client.renderDevice(frames, &input, output, deviceTimeStamp(framesRendered_));
        }
        framesRendered_ += frames;
    }
}

// Lists the PCMs ALSA names that can capture. nullopt means the list could not be read, whereas a
// list without capture entries yields the single input "default".
std::optional<std::vector<SessionPort>> AlsaDevice::availableInputs() const {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return std::nullopt;
    std::vector<SessionPort> inputs;
    auto text = [](void* hint, const char* id) {
        char* value = snd_device_name_get_hint(hint, id);
        std::string result = value ? value : "";
        // ALSA returns an allocated string that the caller must free; freeing null, for an absent
        // hint, is harmless.
        std::free(value);
        return result;
    };
    for (void** hint = hints; *hint; ++hint) {
        const std::string name = text(*hint, "NAME");
        const std::string direction = text(*hint, "IOID"); // empty: both directions
        if (name.empty() || (!direction.empty() && direction != "Input")) continue;
        const std::string description = text(*hint, "DESC");
        // Descriptions can span several lines, and the first serves as the label; without a line
        // break, find returns npos and the whole text is kept. The PCM name itself goes in last,
        // as the string the PCM is opened by.
        inputs.push_back({SessionPort::LineIn, description.empty() ? name : description.substr(0, description.find('\n')),
                          name});
    }
    snd_device_name_free_hint(hints);
    // Nothing named for capture: the default PCM is the one input, as it is when none is chosen.
    if (inputs.empty()) inputs.push_back({SessionPort::LineIn, "default", "default"});
    return inputs;
}

} // namespace platform::detail
