#include "tests/support/PulseServer.hpp"

#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kxtest {

PulseServer::PulseServer(unsigned rate) : rate_(rate) {
    folder_ = temporaryPath("kx-pulse", "");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    address_ = "unix:" + (folder_ / "runtime" / "native").string();
    std::ofstream config(folder_ / "server.pa");
    // Anonymous clients: the tests' libpulse reads no cookie of the daemon's home.
    config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (folder_ / "runtime" / "native").string()
           << "\nload-module module-null-sink sink_name=" << kSink << " rate=" << rate_
           << " channels=2 sink_properties=device.description=" << kDescription
           << "\nload-module module-null-sink sink_name=kx_second rate=" << rate_
           << " channels=2 sink_properties=device.description=Second"
           << "\nload-module module-null-source source_name=" << kSource << " rate=" << rate_
           << " channels=2 description=" << kSourceDescription
           << "\nset-default-sink " << kSink << "\n";
    config.close();
    launch();
}

PulseServer::~PulseServer() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PulseServer::launch() {
    const auto log = folder_ / "daemon.log";
    // The daemon's own folders, so that no user instance is touched; setpriv ends it with the test
    // process. As root the daemon refuses nothing in user mode but warns.
    const std::vector<std::string> environment{
        "PULSE_RUNTIME_PATH=" + (folder_ / "runtime").string(), "XDG_RUNTIME_DIR=" + folder_.string(),
        "HOME=" + folder_.string(), "PULSE_STATE_PATH=" + (folder_ / "state").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "pulseaudio", "-n", "-F",
                                 (folder_ / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"},
        environment, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (runProgram({"pactl", "--server=" + address_, "info"}, 5.0).exitCode == 0) return;
        if (auto status = process_->waitFor(0.05))
            throw std::runtime_error("pulseaudio exited with status " + std::to_string(*status) + ":\n" + readText(log));
        if (std::chrono::steady_clock::now() > deadline) {
            process_->terminate();
            throw std::runtime_error("pulseaudio did not answer within 15 s:\n" + readText(log));
        }
    }
}

void PulseServer::kill() {
    if (!process_) return;
    ::kill(process_->pid(), SIGKILL);
    process_->waitFor(15.0);
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove(folder_ / "runtime" / "native", ignored);
}

void PulseServer::restart() {
    kill();
    launch();
}

// parec in a process of its own: libpulse recycles its packets through free lists shared by every
// context of a process, unseen by ThreadSanitizer, so a recorder in the test's process would show
// as racing with the device's context.
std::vector<float> PulseServer::record(std::size_t frames, std::string& error) const {
    const std::string command = "exec parec --server='" + address_ + "' --device=" + kSink +
                                ".monitor --format=float32le --rate=" + std::to_string(rate_) +
                                " --channels=2 --raw --latency-msec=20";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot start parec";
        return {};
    }
    std::vector<float> samples(frames * 2);
    // Blocks until the frames have arrived: the sink's clock paces them.
    const std::size_t read = std::fread(samples.data(), sizeof(float), samples.size(), pipe);
    ::pclose(pipe); // parec ends on its next write into the closed pipe
    if (read != samples.size()) {
        error = "parec delivered " + std::to_string(read / 2) + " of " + std::to_string(frames) + " frames";
        samples.clear();
    }
    return samples;
}

} // namespace kxtest
