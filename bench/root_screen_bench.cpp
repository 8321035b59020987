// The root screen: milliseconds per paint of the whole 1024 × 768 screen (top bar, two panels,
// keyboard and strips over an offline conductor) into an offscreen image at device pixel ratios
// 1 and 2, bare and through the desktop window that scales it (at 1 and 1.5); and the built
// `kestrix`'s cold start with the build's factory banks, in fresh folders each time: from the
// process's start to the root screen's first appearance (the line "LETS GO"; its first paint is
// the next event-loop turn) on the null audio device, and to the first sounding note on a private
// JACK dummy server, heard on the app's outputs by a JACK client of the bench that plays it note
// 69 as soon as the app has connected its MIDI port (again every 20 ms until the outputs sound).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ConductorBenchRig.hpp"

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "tests/support/ChildProcess.hpp"

extern char** environ;

namespace {

struct RootRig {
    RootRig() : rig("kx-root-screen-bench") {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = new ParentController();
        root->setConductor(rig.conductor);
        window = std::make_unique<ParentWindow>(root);
        root->beginAppearance();
        window->show();
        root->endAppearance();
        root->dismissPopover();
        drain();
    }
    static void drain() {
        while (platform::MainQueue::runPending() > 0) {
        }
    }
    kxbench::ConductorRig rig;
    ParentController* root = nullptr;
    std::unique_ptr<ParentWindow> window;
};

RootRig& rootRig() {
    static RootRig rig;
    return rig;
}

void RootPaint(benchmark::State& state) {
    const int dpr = static_cast<int>(state.range(0));
    RootRig& rig = rootRig();
    QImage image(1024 * dpr, 768 * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    for (auto _ : state) {
        QPainter painter(&image);
        rig.root->render(&painter);
    }
    benchmark::DoNotOptimize(image.constBits());
}
BENCHMARK(RootPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The window at a scale (×100): the same layout drawn through the graphics view.
void RootPaintScaledWindow(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 100;
    RootRig& rig = rootRig();
    rig.window->resize(int(1024 * scale), int(768 * scale));
    QImage image(rig.window->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        rig.window->render(&painter);
    }
    benchmark::DoNotOptimize(image.constBits());
    rig.window->resize(1024, 768);
}
BENCHMARK(RootPaintScaledWindow)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

using SteadyTime = std::chrono::steady_clock::time_point;

/// A `kestrix` started in fresh folders with the build's factory banks, its output on a pipe read
/// by a thread that notes when "LETS GO" shows; stopped with SIGTERM and its folders removed at
/// the end.
class ColdApp {
public:
    explicit ColdApp(const std::vector<std::string>& extra) {
        char pattern[] = "/tmp/kx-root-cold-XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
        for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                 {"XDG_CACHE_HOME", "cache"}, {"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
            std::filesystem::create_directories(root_ / folder);
            entries.push_back(name + "=" + (root_ / folder).string());
        }
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        entries.push_back("KX_RESOURCES_DIR=" KX_BUILD_RESOURCES);
        entries.push_back("QT_QPA_PLATFORM=offscreen");
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        // The later of two entries of a name wins: they are passed last first.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) envp.push_back(entry->data());
        envp.push_back(nullptr);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        char program[] = KX_KESTRIX_EXECUTABLE;
        char* argv[] = {program, nullptr};
        start = std::chrono::steady_clock::now();
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        fd_ = pipeFds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~ColdApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove_all(root_);
    }
    ColdApp(const ColdApp&) = delete;
    ColdApp& operator=(const ColdApp&) = delete;

    bool started() const { return pid_ > 0; }
    /// When "LETS GO" showed; empty when the app ended or `seconds` passed first.
    std::optional<SteadyTime> waitForAppearance(double seconds) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return appeared_ || ended_; });
        return appeared_;
    }

    SteadyTime start;

private:
    void read() {
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            const auto now = std::chrono::steady_clock::now();
            output.append(buffer, static_cast<std::size_t>(n));
            const std::lock_guard lock(mutex_);
            if (!appeared_ && output.find("LETS GO") != std::string::npos) {
                appeared_ = now;
                changed_.notify_all();
            }
        }
        const std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<SteadyTime> appeared_;
    bool ended_ = false;
};

// The app started and stopped: wall time to "LETS GO" on its output.
void ColdStartToFirstAppearance(benchmark::State& state) {
    for (auto _ : state) {
        ColdApp app({"KX_AUDIO_DEVICE=null", "KX_MIDI_BACKEND=inprocess"});
        if (!app.started()) {
            state.SkipWithError("cannot start kestrix");
            return;
        }
        const auto appeared = app.waitForAppearance(120.0);
        if (!appeared) {
            state.SkipWithError("kestrix ended before its first appearance");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*appeared - app.start).count());
    }
}
BENCHMARK(ColdStartToFirstAppearance)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

/// The bench's JACK client: a MIDI output the app connects (it connects every JACK MIDI source)
/// and two audio inputs the app's outputs are connected to. Once armed and connected both ways it
/// plays note 69 (again every 20 ms until the outputs sound) and notes when an input first
/// exceeds -60 dBFS; the cycle's time is the figure, so it is good to one period.
class SoundProbe {
public:
    explicit SoundProbe(const std::string& server) {
        ::sem_init(&sounded_, 0, 0);
        ::sem_init(&portsChanged_, 0, 0);
        client_ = jack_client_open("kx-cold-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   nullptr, server.c_str());
        if (client_ == nullptr) return;
        midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (int i = 0; i < 2; ++i)
            inputs_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsInput, 0);
        jack_set_process_callback(client_, &SoundProbe::process, this);
        jack_set_port_registration_callback(client_, &SoundProbe::portRegistered, this);
        rate_ = jack_get_sample_rate(client_);
        if (midiOut_ == nullptr || inputs_[0] == nullptr || inputs_[1] == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~SoundProbe() {
        if (client_ != nullptr) jack_client_close(client_);
        ::sem_destroy(&sounded_);
        ::sem_destroy(&portsChanged_);
    }
    SoundProbe(const SoundProbe&) = delete;
    SoundProbe& operator=(const SoundProbe&) = delete;

    bool ok() const { return client_ != nullptr; }
    /// Ready for a new app: no note played, nothing heard.
    void arm() {
        while (::sem_trywait(&sounded_) == 0) {
        }
        notes_.store(0);
        heard_.store(false);
        offSent_.store(false);
        armed_.store(true);
    }
    void disarm() { armed_.store(false); }
    /// Connects the app's outputs to the inputs once they are registered; false after `seconds`.
    bool connectApp(double seconds) {
        const auto deadline = after(seconds);
        for (;;) {
            if (jack_port_by_name(client_, "Kestrix:out_1") != nullptr &&
                jack_port_by_name(client_, "Kestrix:out_2") != nullptr)
                return jack_connect(client_, "Kestrix:out_1", jack_port_name(inputs_[0])) == 0 &&
                       jack_connect(client_, "Kestrix:out_2", jack_port_name(inputs_[1])) == 0;
            if (!waitOn(portsChanged_, deadline)) return false;
        }
    }
    /// When the outputs first sounded; empty after `seconds`.
    std::optional<SteadyTime> waitForSound(double seconds) {
        if (!waitOn(sounded_, after(seconds))) return {};
        return SteadyTime(std::chrono::steady_clock::duration(heardAt_.load()));
    }
    /// How many note-ons it took, and when the last was played.
    int notes() const { return notes_.load(); }
    SteadyTime lastNoteAt() const { return SteadyTime(std::chrono::steady_clock::duration(notedAt_.load())); }

private:
    static std::chrono::system_clock::time_point after(double seconds) {
        return std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }
    static bool waitOn(sem_t& semaphore, std::chrono::system_clock::time_point deadline) {
        const auto since = deadline.time_since_epoch();
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec until{static_cast<time_t>(whole.count()),
                             static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count())};
        while (::sem_timedwait(&semaphore, &until) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    static void portRegistered(jack_port_id_t, int, void* self) {
        ::sem_post(&static_cast<SoundProbe*>(self)->portsChanged_);
    }
    static int process(jack_nframes_t frames, void* self) { return static_cast<SoundProbe*>(self)->render(frames); }
    int render(jack_nframes_t frames) {
        void* midi = jack_port_get_buffer(midiOut_, frames);
        jack_midi_clear_buffer(midi);
        if (!armed_.load()) return 0;
        const bool connected = jack_port_connected(midiOut_) > 0 && jack_port_connected(inputs_[0]) > 0;
        const unsigned char off[] = {0x80, 69, 0};
        if (heard_.load()) {
            if (!offSent_.exchange(true)) jack_midi_event_write(midi, 0, off, sizeof off);
            return 0;
        }
        if (!connected) return 0;
        const int played = notes_.load();
        if (played > 0) {
            for (jack_port_t* input : inputs_) {
                const auto* samples = static_cast<const float*>(jack_port_get_buffer(input, frames));
                for (jack_nframes_t i = 0; i < frames; ++i)
                    if (std::abs(samples[i]) > 1e-3f) {
                        heardAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
                        heard_.store(true);
                        ::sem_post(&sounded_);
                        return 0;
                    }
            }
        }
        if (played == 0 || framesSinceNote_ >= rate_ / 50) {
            const unsigned char on[] = {0x90, 69, 100};
            if (played > 0) jack_midi_event_write(midi, 0, off, sizeof off);
            jack_midi_event_write(midi, 0, on, sizeof on);
            notedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
            notes_.store(played + 1);
            framesSinceNote_ = 0;
        }
        framesSinceNote_ += frames;
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    std::array<jack_port_t*, 2> inputs_{};
    jack_nframes_t rate_ = 48000;
    jack_nframes_t framesSinceNote_ = 0; // the process thread's
    std::atomic<bool> armed_{false};
    std::atomic<bool> heard_{false};
    std::atomic<int> notes_{0};
    std::atomic<std::chrono::steady_clock::rep> heardAt_{0};
    std::atomic<std::chrono::steady_clock::rep> notedAt_{0};
    std::atomic<bool> offSent_{false};
    sem_t sounded_;
    sem_t portsChanged_;
};

// Process start to the first sample above -60 dBFS on the app's outputs. The private server runs
// through all starts (a user's JACK server is up before the app): jackd -d dummy, 48 kHz, 256 frames.
void ColdStartToFirstSoundingNote(benchmark::State& state) {
    const std::string server = "kx-root-bench-" + std::to_string(::getpid());
    std::unique_ptr<kxtest::ChildProcess> jackd;
    try {
        jackd = std::make_unique<kxtest::ChildProcess>(std::vector<std::string>{
            "jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
    } catch (const std::exception& error) {
        state.SkipWithError(("no jackd: " + std::string(error.what())).c_str());
        return;
    }
    kxtest::runProgram({"jack_wait", "-s", server, "-w", "-t", "15"}, 20.0);
    SoundProbe probe(server);
    if (!probe.ok()) {
        state.SkipWithError("no JACK client on the private server");
        return;
    }
    double appeared = 0;
    double noteToSound = 0;
    int notes = 0;
    for (auto _ : state) {
        probe.arm();
        ColdApp app({"KX_AUDIO_DEVICE=jack", "KX_MIDI_BACKEND=jack", "JACK_DEFAULT_SERVER=" + server,
                     "JACK_NO_START_SERVER=1", "KX_JACK_NO_AUTOCONNECT=1"});
        if (!app.started()) {
            state.SkipWithError("cannot start kestrix");
            return;
        }
        if (!probe.connectApp(120.0)) {
            state.SkipWithError("the app's JACK outputs did not show");
            return;
        }
        const auto sounded = probe.waitForSound(120.0);
        probe.disarm();
        if (!sounded) {
            state.SkipWithError("no sound within 120 s");
            return;
        }
        const auto shown = app.waitForAppearance(10.0);
        if (shown) appeared += std::chrono::duration<double, std::milli>(*shown - app.start).count();
        notes += probe.notes();
        noteToSound += std::chrono::duration<double, std::milli>(*sounded - probe.lastNoteAt()).count();
        state.SetIterationTime(std::chrono::duration<double>(*sounded - app.start).count());
    }
    state.counters["appeared_ms"] = benchmark::Counter(appeared, benchmark::Counter::kAvgIterations);
    state.counters["note_ons"] = benchmark::Counter(notes, benchmark::Counter::kAvgIterations);
    state.counters["last_note_to_sound_ms"] = benchmark::Counter(noteToSound, benchmark::Counter::kAvgIterations);
}
BENCHMARK(ColdStartToFirstSoundingNote)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
