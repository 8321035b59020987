#include "tests/support/PulseServer.hpp"

#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kxtest {

PulseServer::PulseServer(unsigned rate, bool microphone) : rate_(rate), microphone_(microphone) {
    folder_ = temporaryPath("kx-pulse", "");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    address_ = "unix:" + (folder_ / "runtime" / "native").string();
    launch();
}

void PulseServer::writeConfiguration() const {
    std::ofstream config(folder_ / "server.pa");
    // Anonymous clients: the tests' libpulse reads no cookie of the daemon's home.
    config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (folder_ / "runtime" / "native").string()
           << "\nload-module module-null-sink sink_name=" << kSink << " rate=" << rate_
           << " channels=2 sink_properties=device.description=" << kDescription
           << "\nload-module module-null-sink sink_name=kx_second rate=" << rate_
           << " channels=2 sink_properties=device.description=Second"
           << "\nload-module module-null-source source_name=" << kSource << " rate=" << rate_
           << " channels=2 description=" << kSourceDescription;
    if (microphone_)
        config << "\nload-module module-null-sink sink_name=" << kToneSink << " rate=" << rate_
               << " channels=2 sink_properties=device.description=KxTone"
               << "\nload-module module-remap-source source_name=" << kMicrophone << " master=" << kToneSink
               << ".monitor source_properties=device.description=" << kMicrophoneDescription
               // An idle null sink renders up to two seconds ahead, which a stream connected
               // later then waits out; suspended while idle, it starts from now when resumed.
               << "\nload-module module-suspend-on-idle timeout=0";
    config << "\nset-default-sink " << kSink << "\n";
}

PulseServer::~PulseServer() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PulseServer::launch() {
    writeConfiguration();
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

void PulseServer::restart(unsigned rate) {
    kill();
    if (rate != 0) rate_ = rate;
    launch();
}

std::unique_ptr<ChildProcess> PulseServer::play(const std::vector<float>& samples) {
    const auto path = folder_ / ("tone-" + std::to_string(++played_) + ".raw");
    std::vector<float> stereo;
    stereo.reserve(samples.size() * 2);
    for (float sample : samples) stereo.insert(stereo.end(), {sample, sample});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    auto player = std::make_unique<ChildProcess>(std::vector<std::string>{
        "pacat", "--server=" + address_, "--device=" + std::string(kToneSink), "--format=float32le",
        "--rate=" + std::to_string(rate_), "--channels=2", "--raw", "--latency-msec=20", "--playback", path.string()});
    // The sink may first render ahead what it is given (up to two seconds at once, which its
    // monitor then passes on in one piece); the tone is there once it plays in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string sinks = pactl({"list", "sinks"}).output;
        const auto at = sinks.find("Name: " + std::string(kToneSink));
        const auto latency = at == std::string::npos ? std::string::npos : sinks.find("Latency: ", at);
        if (latency != std::string::npos && std::stol(sinks.substr(latency + 9)) < 50000 &&
            sinks.find("State: RUNNING", sinks.rfind("Sink #", at)) < latency)
            return player;
    }
    throw std::runtime_error("the tone sink did not play in real time within 15 s");
}

void PulseServer::freeze(bool frozen) {
    if (process_) ::kill(process_->pid(), frozen ? SIGSTOP : SIGCONT);
}

ProgramResult PulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"pactl", "--server=" + address_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, 10.0);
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
