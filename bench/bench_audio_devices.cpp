// The PulseAudio and ALSA devices beside a bare client of the same library, in one run, at 128 and
// 256 frames: the period jitter (the spread of the intervals between render calls), the p99 of the
// time spent in the render call, and the underruns over the run. Both sides render the same
// 440 Hz sine into a private PulseAudio daemon's null sink (ALSA through its PulseAudio PCM
// plug-in into the same daemon), so both are paced by the same clock.
// Usage: bench_audio_devices [seconds per run, default 10]

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/PulseServer.hpp"

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Entry times and durations of the render calls, kept in storage allocated before the run.
struct Recorder {
    explicit Recorder(std::size_t capacity) : entries(capacity), durations(capacity), frames(capacity) {}
    std::vector<std::int64_t> entries, durations;
    std::vector<std::uint32_t> frames;
    std::atomic<std::size_t> count{0};
    double phase = 0;

    // The sine into `channels` planar buffers, or interleaved when `stride` > 1.
    void render(std::uint32_t n, float* const* planar, float* interleaved) {
        const std::int64_t start = nowNs();
        const double step = 2 * std::numbers::pi * 440 / kRate;
        for (std::uint32_t i = 0; i < n; ++i, phase += step) {
            const auto value = static_cast<float>(0.5 * std::sin(phase));
            for (unsigned c = 0; c < kChannels; ++c) {
                if (planar) planar[c][i] = value;
                else interleaved[i * kChannels + c] = value;
            }
        }
        phase = std::fmod(phase, 2 * std::numbers::pi);
        const std::size_t at = count.load(std::memory_order_relaxed);
        if (at < entries.size()) {
            entries[at] = start;
            durations[at] = nowNs() - start;
            frames[at] = n;
            count.store(at + 1, std::memory_order_release);
        }
    }
};

struct Result {
    double jitterUs = 0, p99DeviationUs = 0, p99CallUs = 0, meanFrames = 0;
    std::uint64_t underruns = 0;
    std::size_t calls = 0;
};

// Jitter: the standard deviation of the intervals between calls, each less the time its
// predecessor's frames last; the p99 of that deviation's magnitude; the p99 of the call times.
Result summarise(const Recorder& recorder, std::uint64_t underruns) {
    Result result;
    const std::size_t n = recorder.count.load();
    result.calls = n;
    result.underruns = underruns;
    if (n < 3) return result;
    std::vector<double> deviations, calls;
    double frames = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double interval = (recorder.entries[i] - recorder.entries[i - 1]) / 1e3;
        deviations.push_back(interval - recorder.frames[i - 1] * 1e6 / kRate);
        calls.push_back(recorder.durations[i] / 1e3);
        frames += recorder.frames[i];
    }
    double mean = 0;
    for (double d : deviations) mean += d;
    mean /= deviations.size();
    double var = 0;
    for (double d : deviations) var += (d - mean) * (d - mean);
    result.jitterUs = std::sqrt(var / deviations.size());
    std::vector<double> magnitudes;
    for (double d : deviations) magnitudes.push_back(std::fabs(d));
    auto p99 = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[static_cast<std::size_t>(0.99 * (values.size() - 1))];
    };
    result.p99DeviationUs = p99(magnitudes);
    result.p99CallUs = p99(calls);
    result.meanFrames = frames / (n - 1);
    return result;
}

class DeviceClient final : public platform::AudioDevice::Client {
public:
    explicit DeviceClient(Recorder& recorder) : recorder_(recorder) {}
    void renderDevice(std::uint32_t frames, const platform::AudioBufferList*, platform::AudioBufferList& output,
                      const platform::AudioTimeStamp&) noexcept override {
        float* planar[kChannels];
        for (unsigned c = 0; c < kChannels; ++c) planar[c] = output.channel(c);
        recorder_.render(frames, planar, nullptr);
    }

private:
    Recorder& recorder_;
};

Result runDevice(bool pulse, std::uint32_t frames, double seconds) {
    platform::AudioSession::sharedInstance().setPreferredSampleRate(kRate);
    platform::AudioSession::sharedInstance().setPreferredIOBufferDuration(double(frames) / kRate);
    platform::AudioDeviceOptions options;
    if (!pulse) options.deviceName = "kx_bench";
    auto device = pulse ? platform::AudioDevice::openPulse(options) : platform::AudioDevice::openAlsa(options);
    Recorder recorder(static_cast<std::size_t>(seconds * kRate / 16) + 1024);
    DeviceClient client(recorder);
    device->start(client);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    device->stop();
    return summarise(recorder, device->xrunCount());
}

// A bare libpulse client: the same stream settings as the device, the sine written in the write
// callback in slices of at most `frames`.
struct BarePulse {
    Recorder* recorder;
    std::uint32_t frames;
    std::atomic<std::uint64_t> underruns{0};
    static void write(pa_stream* stream, std::size_t bytes, void* arg) {
        auto* self = static_cast<BarePulse*>(arg);
        std::size_t left = bytes / (kChannels * sizeof(float));
        while (left > 0) {
            void* data = nullptr;
            std::size_t size = std::min<std::size_t>(left, self->frames) * kChannels * sizeof(float);
            if (pa_stream_begin_write(stream, &data, &size) < 0) return;
            const auto n = static_cast<std::uint32_t>(size / (kChannels * sizeof(float)));
            self->recorder->render(n, nullptr, static_cast<float*>(data));
            pa_stream_write(stream, data, n * kChannels * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            left -= std::min<std::size_t>(left, n);
        }
    }
    static void underflow(pa_stream*, void* arg) { static_cast<BarePulse*>(arg)->underruns++; }
    static void signal(pa_context*, void* arg) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(arg), 0); }
    static void signalStream(pa_stream*, void* arg) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(arg), 0); }
};

Result runBarePulse(std::uint32_t frames, double seconds) {
    Recorder recorder(static_cast<std::size_t>(seconds * kRate / 16) + 1024);
    BarePulse bare{&recorder, frames};
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "bare");
    pa_context_set_state_callback(context, &BarePulse::signal, loop);
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) pa_threaded_mainloop_wait(loop);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_stream* stream = pa_stream_new(context, "bare", &spec, nullptr);
    pa_stream_set_state_callback(stream, &BarePulse::signalStream, loop);
    pa_stream_set_write_callback(stream, &BarePulse::write, &bare);
    pa_stream_set_underflow_callback(stream, &BarePulse::underflow, &bare);
    const std::uint32_t bytes = frames * kChannels * sizeof(float);
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 2 * bytes, static_cast<std::uint32_t>(-1), bytes,
                        static_cast<std::uint32_t>(-1)};
    pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    while (pa_stream_get_state(stream) != PA_STREAM_READY) pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    pa_threaded_mainloop_lock(loop);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return summarise(recorder, bare.underruns.load());
}

// A bare ALSA client: the same hardware parameters as the device (float, a period of `frames`, a
// ring of three), a period rendered and written per turn.
Result runBareAlsa(std::uint32_t frames, double seconds) {
    Recorder recorder(static_cast<std::size_t>(seconds * kRate / 16) + 1024);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "kx_bench", SND_PCM_STREAM_PLAYBACK, 0) < 0) return {};
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, kChannels);
    unsigned rate = kRate;
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_uframes_t period = frames, ring = frames * 3;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring);
    snd_pcm_hw_params(pcm, hw);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    std::vector<float> buffer(period * kChannels);
    std::uint64_t underruns = 0;
    const std::int64_t end = nowNs() + static_cast<std::int64_t>(seconds * 1e9);
    while (nowNs() < end) {
        recorder.render(static_cast<std::uint32_t>(period), nullptr, buffer.data());
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, buffer.data(), period);
        if (written == -EPIPE) ++underruns;
        if (written < 0) snd_pcm_recover(pcm, static_cast<int>(written), 1);
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    return summarise(recorder, underruns);
}

void print(const char* backEnd, const char* side, std::uint32_t frames, const Result& r) {
    std::printf("%-10s %-8s %5u %9.1f %10.1f %14.1f %10.2f %9zu %9llu\n", backEnd, side, frames, r.meanFrames,
                r.jitterUs, r.p99DeviationUs, r.p99CallUs, r.calls, static_cast<unsigned long long>(r.underruns));
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "usage: %s [seconds per run, 0 < s <= 3600]\n", argv[0]);
        return 2;
    }
    kxtest::PulseServer server(kRate);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    const auto config = std::filesystem::temp_directory_path() / ("kx-bench-alsa-" + std::to_string(getpid()) + ".conf");
    std::ofstream(config) << "pcm.kx_bench { type pulse server \"" << server.address() << "\" }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    // A reader of the sink's monitor, as a recording test has: the sink then runs at the
    // latency its streams ask for.
    kxtest::ChildProcess reader({"parec", "--server=" + server.address(), "--device=" + std::string(kxtest::PulseServer::kSink) + ".monitor",
                                 "--latency-msec=5", "--raw"});
    std::printf("%.0f s per run, %u Hz, %u channels, a private PulseAudio daemon's null sink\n", seconds, kRate,
                kChannels);
    std::printf("%-10s %-8s %5s %9s %10s %14s %10s %9s %9s\n", "back end", "side", "asked", "frames/cb", "jitter µs",
                "p99 |dev| µs", "p99 cb µs", "calls", "underruns");
    runDevice(true, 256, 1.0); // warm-up: the daemon's first stream settles its sink's latency
    for (std::uint32_t frames : {128u, 256u}) {
        print("PulseAudio", "device", frames, runDevice(true, frames, seconds));
        print("PulseAudio", "bare", frames, runBarePulse(frames, seconds));
        print("ALSA", "device", frames, runDevice(false, frames, seconds));
        print("ALSA", "bare", frames, runBareAlsa(frames, seconds));
    }
    std::filesystem::remove(config);
    return 0;
}
