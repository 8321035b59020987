// The share of one core the app and the plug-in's screens cost while left alone: no note plays
// and nothing changes on screen. Each runs as a user runs it, on a private X server (Xvfb) and a
// private JACK dummy server (48 kHz, 256 frames) whose cycles keep its audio flowing (silence):
//
// - AppIdle/1: the built `kestrix` at its first launch (the intro page over the root screen);
// - AppIdle/3: its third launch in the same folders (the root screen alone, the start-up tips
//   and prompts gone by the time the measurement starts);
// - PlugInIdle/1: jalv.gtk3 hosting the plug-in with its screens embedded;
// - PlugInIdle/0: the console jalv hosting the same plug-in without screens, the reference: the
//   difference is what the screens cost.
//
// Each process is left to settle, then its CPU time (every thread's, from /proc/<pid>/task/*/
// schedstat) is read over a stretch of wall-clock time. Counters: idle_core_percent (all
// threads), main_thread_core_percent (the thread that runs the screens), wakeups_per_second (the
// times any thread was put on a core, schedstat's third field, summed) and rss_mb (resident
// memory at the end, VmRSS). Run by hand:
// `bench_idle_screens --benchmark_counters_tabular=true`.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Wall-clock seconds a process is left alone before and while it is measured.
constexpr double kSettleSeconds = 14.0;
constexpr double kMeasureSeconds = 10.0;

const char* const kPluginURI = "http://kestrix.io/plugins/kestrix";

template <typename Done>
bool pollUntil(Done done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ThreadTime {
    std::uint64_t ns = 0;     // time on a core
    std::uint64_t slices = 0; // times put on a core
};

/// A thread's schedstat: nanoseconds run (first field) and slices (third); zeros when it is gone.
ThreadTime threadRunTime(pid_t pid, const std::string& tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat");
    ThreadTime time;
    std::uint64_t waited = 0;
    in >> time.ns >> waited >> time.slices;
    if (!in) time.slices = 0;
    return time;
}

/// Resident memory in MB (VmRSS), 0 when unreadable.
double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

struct RunTime {
    std::uint64_t all = 0;
    std::uint64_t main = 0;
    std::uint64_t slices = 0;
    double rssMB = 0;
};

RunTime processRunTime(pid_t pid) {
    RunTime time;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return time;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const ThreadTime thread = threadRunTime(pid, entry->d_name);
        time.all += thread.ns;
        time.slices += thread.slices;
        if (std::to_string(pid) == entry->d_name) time.main = thread.ns;
    }
    ::closedir(folder);
    time.rssMB = residentMegabytes(pid);
    return time;
}

/// A program started with this environment plus `extra` (later entries win), its standard input a
/// pipe kept open (a console host waits on it) and its output in a file; SIGTERM at the end.
class Program {
public:
    Program(std::vector<std::string> arguments, const std::vector<std::string>& extra, const fs::path& output)
        : output_(output) {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        // glibc's getenv takes the first of two entries of a name: pass them last first.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) envp.push_back(entry->data());
        envp.push_back(nullptr);
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        input_ = input[1];
    }
    ~Program() {
        stop();
        if (input_ >= 0) ::close(input_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    std::string output() const { return readFile(output_); }
    /// SIGTERM, SIGKILL after 20 s.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!pollUntil([this] { return !running(); }, 20.0)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    int input_ = -1;
};

/// A folder under the temporary folder, removed at the end.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& stem) {
        std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    fs::path path;
};

/// Xvfb and a JACK dummy server of the bench's own, and fresh home folders for the programs.
struct Desk {
    Desk() : folder("kx-idle-screens") {
        if (folder.path.empty()) {
            error = "no temporary folder";
            return;
        }
        for (const char* tool : {"Xvfb", "jackd", "jack_wait", "jack_lsp"}) {
            if (kxtest::runProgram({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) {
                error = std::string(tool) + " is not installed";
                return;
            }
        }
        const fs::path xvfbLog = folder.path / "xvfb.log";
        xvfb = std::make_unique<Program>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                                                  "-screen", "0", "1280x1024x24"},
                                         std::vector<std::string>{}, xvfbLog);
        std::string number;
        pollUntil(
            [&] {
                std::stringstream lines(readFile(xvfbLog));
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
                return !number.empty();
            },
            30.0);
        if (number.empty()) {
            error = "Xvfb did not start";
            return;
        }
        display = ":" + number;
        server = "kx-idle-screens-" + std::to_string(::getpid());
        jackd = std::make_unique<Program>(std::vector<std::string>{"jackd", "-n", server, "--no-realtime", "-d", "dummy",
                                                                   "-r", "48000", "-p", "256"},
                                          std::vector<std::string>{}, folder.path / "jackd.log");
        if (kxtest::runProgram({"jack_wait", "-s", server, "-w", "-t", "15"}, 20.0).exitCode != 0) {
            error = "jackd did not start";
            return;
        }
    }

    /// The environment of a program on this desk, its folders under `home`.
    std::vector<std::string> environment(const fs::path& home) const {
        std::vector<std::string> entries{"DISPLAY=" + display, "JACK_DEFAULT_SERVER=" + server,
                                         "JACK_NO_START_SERVER=1", "QT_QPA_PLATFORM=xcb",
                                         "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1"};
        for (const auto& [name, sub] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                 {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
            fs::create_directories(home / sub);
            entries.push_back(name + "=" + (home / sub).string());
        }
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        return entries;
    }
    bool portsShown(const std::vector<std::string>& ports) const {
        const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, {"JACK_DEFAULT_SERVER=" + server});
        for (const std::string& port : ports)
            if (listed.output.find(port + "\n") == std::string::npos) return false;
        return listed.exitCode == 0;
    }

    TemporaryFolder folder;
    std::string error;
    std::unique_ptr<Program> xvfb;
    std::unique_ptr<Program> jackd;
    std::string display;
    std::string server;
};

Desk& desk() {
    static Desk made;
    return made;
}

/// Settles `program`, then measures it; false (with the reason) when it ended on the way.
bool measureIdle(benchmark::State& state, Program& program, RunTime& used, double& wall) {
    if (pollUntil([&] { return !program.running(); }, kSettleSeconds)) {
        state.SkipWithError(("the program ended:\n" + program.output()).c_str());
        return false;
    }
    const RunTime before = processRunTime(program.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const RunTime after = processRunTime(program.pid());
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!program.running()) {
        state.SkipWithError(("the program ended:\n" + program.output()).c_str());
        return false;
    }
    used.all = after.all - std::min(after.all, before.all);
    used.main = after.main - std::min(after.main, before.main);
    used.slices = after.slices - std::min(after.slices, before.slices);
    used.rssMB = after.rssMB;
    return true;
}

void report(benchmark::State& state, const RunTime& used, double wall) {
    state.SetIterationTime(wall);
    state.counters["idle_core_percent"] = 100.0 * double(used.all) * 1e-9 / wall;
    state.counters["main_thread_core_percent"] = 100.0 * double(used.main) * 1e-9 / wall;
    state.counters["wakeups_per_second"] = double(used.slices) / wall;
    state.counters["rss_mb"] = used.rssMB;
}

// The app at its `launch`-th start in fresh folders (the earlier starts run until their window
// shows and quit with SIGTERM, as a user closes it).
void AppIdle(benchmark::State& state) {
    Desk& d = desk();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    const auto launch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TemporaryFolder home("kx-idle-app");
        std::vector<std::string> environment = d.environment(home.path);
        environment.insert(environment.end(), {"KX_RESOURCES_DIR=" KX_BUILD_RESOURCES, "KX_AUDIO_DEVICE=jack",
                                               "KX_MIDI_BACKEND=jack", "KX_JACK_NO_AUTOCONNECT=1"});
        const auto start = [&](int n) {
            auto app = std::make_unique<Program>(std::vector<std::string>{KX_KESTRIX_EXECUTABLE}, environment,
                                                 home.path / ("kestrix-" + std::to_string(n) + ".log"));
            if (!pollUntil([&] { return app->output().find("LETS GO") != std::string::npos || !app->running(); },
                           120.0) ||
                !app->running()) {
                state.SkipWithError(("kestrix did not show its window:\n" + app->output()).c_str());
                return std::unique_ptr<Program>();
            }
            return app;
        };
        for (int n = 1; n < launch; ++n) {
            auto earlier = start(n);
            if (!earlier) return;
            std::this_thread::sleep_for(std::chrono::seconds(3));
            earlier->stop();
        }
        auto app = start(launch);
        if (!app) return;
        RunTime used;
        double wall = 0;
        if (!measureIdle(state, *app, used, wall)) return;
        report(state, used, wall);
    }
}
BENCHMARK(AppIdle)->Arg(1)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The plug-in in jalv.gtk3 with its screens (1) or in the console jalv without any (0).
void PlugInIdle(benchmark::State& state) {
    Desk& d = desk();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    const bool screens = state.range(0) != 0;
    const std::string host = screens ? "jalv.gtk3" : "jalv";
    if (kxtest::runProgram({"sh", "-c", "command -v " + host}).exitCode != 0) {
        state.SkipWithError((host + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        TemporaryFolder home("kx-idle-plugin");
        std::vector<std::string> environment = d.environment(home.path);
        environment.push_back("LV2_PATH=" + fs::path(KX_LV2_BUNDLE_DIR).parent_path().string());
        const std::string client = "kx-idle-" + std::string(screens ? "gtk3" : "console");
        // (jalv.gtk3's -n is its "no menu" switch.)
        const std::vector<std::string> arguments =
            screens ? std::vector<std::string>{host, "--jack-name=" + client, kPluginURI}
                    : std::vector<std::string>{host, "-n", client, kPluginURI};
        Program jalv(arguments, environment, home.path / "jalv.log");
        if (!pollUntil([&] { return d.portsShown({client + ":out_left", client + ":out_right"}) || !jalv.running(); },
                       120.0) ||
            !jalv.running()) {
            state.SkipWithError(("the host did not start the plug-in:\n" + jalv.output()).c_str());
            return;
        }
        RunTime used;
        double wall = 0;
        if (!measureIdle(state, jalv, used, wall)) return;
        report(state, used, wall);
    }
}
BENCHMARK(PlugInIdle)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
