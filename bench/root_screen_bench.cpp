// The root screen: milliseconds per paint of the whole 1024 × 768 screen (top bar, two panels,
// keyboard and strips over an offline conductor) into an offscreen image at device pixel ratios
// 1 and 2, bare and through the desktop window that scales it (at 1 and 1.5); and the built
// `kestrix`'s cold start, from the process's start to the root screen's first appearance (the
// line "LETS GO"; its first paint is the next event-loop turn) with the build's factory banks,
// on the null audio device, in fresh folders each time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConductorBenchRig.hpp"

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/DeviceInfo.hpp"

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

// The app started and stopped: wall time to "LETS GO" on its output.
void ColdStartToFirstAppearance(benchmark::State& state) {
    const std::filesystem::path resources = KX_BUILD_RESOURCES;
    for (auto _ : state) {
        char pattern[] = "/tmp/kx-root-cold-XXXXXX";
        const std::filesystem::path root = ::mkdtemp(pattern);
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
        for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                 {"XDG_CACHE_HOME", "cache"}, {"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
            std::filesystem::create_directories(root / folder);
            entries.push_back(name + "=" + (root / folder).string());
        }
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        entries.push_back("KX_RESOURCES_DIR=" + resources.string());
        entries.push_back("KX_AUDIO_DEVICE=null");
        entries.push_back("KX_MIDI_BACKEND=inprocess");
        entries.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        char program[] = KX_KESTRIX_EXECUTABLE;
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        const int error = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (error != 0) {
            ::close(pipeFds[0]);
            state.SkipWithError("cannot start kestrix");
            return;
        }
        std::string output;
        bool appeared = false;
        char buffer[4096];
        while (!appeared) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
            appeared = output.find("LETS GO") != std::string::npos;
        }
        const auto end = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::filesystem::remove_all(root);
        if (!appeared) {
            state.SkipWithError("kestrix ended before its first appearance");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(ColdStartToFirstAppearance)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
