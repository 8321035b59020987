// The built bundle's screens in real hosts on a virtual X server (Xvfb) and a private JACK server:
// jalv.gtk3 embeds them in its window while the instrument plays (jack_midiseq, jack_rec);
// jalv.qt5, a Qt 5 process, gets no screens of ours and shows its own controls.
//
// jalv is not built with the sanitizers: in the AddressSanitizer tree it gets the runtime and the
// stub of tests/support/asan preloaded, with leak detection off (the host's leaks are not ours).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

#if defined(KX_LV2_BUNDLE_DIR)

namespace jalv_screens_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kURI = "http://kestrix.io/plugins/kestrix";
const char* const kClient = "kx-jalv-screens";
const char* const kSequencer = "kx-jalv-screens-seq";

bool toolOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

/// Polls `done` until it holds or `seconds` pass.
template <typename Done>
bool pollUntil(Done done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

/// The first line of `text` that is a number (a window id, a display number); empty when none.
std::string firstNumberLine(const std::string& text) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return line;
    return {};
}

class JalvScreens : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "jackd", "jack_rec", "jack_midiseq", "jack_connect",
                                 "jack_lsp", "jalv.gtk3", "jalv.qt5"})
            if (!toolOnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        if (!fs::exists(fs::path(KX_LV2_BUNDLE_DIR) / "kestrix.so")) GTEST_SKIP() << "no bundle built";
        xvfbLog = kxtest::temporaryPath("kx-jalv-xvfb", ".log");
        xvfb = std::make_unique<kxtest::ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
            std::vector<std::string>{}, xvfbLog);
        ASSERT_TRUE(pollUntil([&] { return !firstNumberLine(kxtest::readText(xvfbLog)).empty(); }, 60.0))
            << "Xvfb did not start:\n" << kxtest::readText(xvfbLog);
        display = ":" + firstNumberLine(kxtest::readText(xvfbLog));
        server = kxtest::JackServer::start(kxtest::JackServer::privateName("jalvui"));
        jackEnv = server->environment();
        jackEnv.push_back("JACK_NO_START_SERVER=1");
    }
    void TearDown() override {
        server.reset();
        xvfb.reset();
        if (!xvfbLog.empty()) fs::remove(xvfbLog);
    }

    /// The host's environment: the private display and server, the bundle alone on LV2_PATH, no
    /// session bus; under AddressSanitizer its runtime and the stub preloaded.
    std::vector<std::string> hostEnvironment() const {
        std::vector<std::string> entries = jackEnv;
        entries.push_back("DISPLAY=" + display);
        entries.push_back("LV2_PATH=" + fs::path(KX_LV2_BUNDLE_DIR).parent_path().string());
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        entries.push_back("NO_AT_BRIDGE=1");
        entries.push_back("QT_QPA_PLATFORM=xcb"); // not the tests' offscreen platform
        if (const std::string runtime = kxtest::addressSanitizerRuntime(); !runtime.empty()) {
#if defined(KX_ASAN_HOST_STUB)
            entries.push_back("LD_PRELOAD=" + runtime + " " + KX_ASAN_HOST_STUB);
#else
            entries.push_back("LD_PRELOAD=" + runtime);
#endif
            // libxkbcommon strndup()s unterminated keymap names, which strict string checks refuse.
            entries.push_back("ASAN_OPTIONS=detect_leaks=0:strict_string_checks=0");
        }
        return entries;
    }

    kxtest::ProgramResult x(const std::vector<std::string>& arguments) const {
        return kxtest::runProgram(arguments, 30.0, {"DISPLAY=" + display});
    }
    kxtest::ProgramResult jack(const std::vector<std::string>& arguments) const {
        return kxtest::runProgram(arguments, 30.0, jackEnv);
    }
    bool waitForPorts(const std::vector<std::string>& ports, double seconds) const {
        return pollUntil(
            [&] {
                const kxtest::ProgramResult listed = jack({"jack_lsp"});
                bool all = listed.exitCode == 0;
                for (const std::string& port : ports) all = all && listed.output.find(port + "\n") != std::string::npos;
                return all;
            },
            seconds);
    }
    /// The first visible window that `xdotool search` finds with `criteria`; empty when none.
    std::string findWindow(const std::vector<std::string>& criteria) const {
        std::vector<std::string> arguments{"xdotool", "search", "--onlyvisible"};
        arguments.insert(arguments.end(), criteria.begin(), criteria.end());
        return firstNumberLine(x(arguments).output);
    }

    /// A take of `seconds` from the host's outputs, left and right mixed.
    std::vector<float> record(double seconds, double& rate) const {
        const auto path = kxtest::temporaryPath("kx-jalv-screens", ".wav");
        const kxtest::RemoveOnExit remove(path);
        std::vector<std::string> arguments{"jack_rec", "-f", path.string(), "-d", std::to_string(seconds), "-b", "16",
                                           std::string(kClient) + ":out_left", std::string(kClient) + ":out_right"};
        if (kxtest::runProgram(arguments, seconds + 60.0, jackEnv).exitCode != 0) return {};
        const auto channels = kxtest::readChannels(path, rate);
        if (channels.size() != 2) return {};
        std::vector<float> mixed(channels[0].size());
        for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = channels[0][i] + channels[1][i];
        return mixed;
    }
    /// The first take of 2 s that holds the note (the instrument takes notes once it has loaded).
    std::vector<float> recordSound(double& rate) const {
        std::vector<float> take;
        pollUntil(
            [&] {
                take = record(2.0, rate);
                return kxtest::trimSilence(take).size() > static_cast<std::size_t>(rate);
            },
            120.0);
        return take;
    }

    fs::path xvfbLog;
    std::unique_ptr<kxtest::ChildProcess> xvfb;
    std::string display;
    std::unique_ptr<kxtest::JackServer> server;
    std::vector<std::string> jackEnv;
};

// The screens embedded in jalv.gtk3's window at their first size while note 69 repeats on layer
// 2's pulse oscillator and is heard.
TEST_F(JalvScreens, Gtk3EmbedsTheScreensWhileTheInstrumentPlays) {
    const auto log = kxtest::temporaryPath("kx-jalv-gtk3", ".log");
    const kxtest::RemoveOnExit removeLog(log);
    kxtest::ChildProcess host({"jalv.gtk3", "-n", kClient, "-c", "zindlelayer2OscMode=0", "-c",
                               "zindlelayer2Waveform=1", "-c", "zindlelayerMix=1", kURI},
                              hostEnvironment(), log);
    const std::string client = kClient;
    ASSERT_TRUE(waitForPorts({client + ":out_left", client + ":out_right", client + ":events_in"}, 120.0))
        << kxtest::readText(log);

    // Our window inside jalv's: its parent is the host's socket, its size the design size.
    std::string screens;
    ASSERT_TRUE(pollUntil([&] { return !(screens = findWindow({"--classname", "kestrix"})).empty(); }, 120.0))
        << kxtest::readText(log);
    const kxtest::ProgramResult tree = x({"xwininfo", "-tree", "-id", screens});
    EXPECT_NE(tree.output.find("Parent window id: "), std::string::npos) << tree.output;
    EXPECT_NE(tree.output.find("\"jalv.gtk3\"", tree.output.find("Parent window id: ")), std::string::npos)
        << "not embedded in the host's window:\n" << tree.output;
    const kxtest::ProgramResult geometry = x({"xdotool", "getwindowgeometry", screens});
    const std::string designSize = "Geometry: " + std::to_string(ParentController::kDesignWidth) + "x" +
                                   std::to_string(ParentController::kPlugInDesignHeight);
    EXPECT_NE(geometry.output.find(designSize), std::string::npos) << geometry.output;

    // Note 69 held 0.9 s of every second.
    const double rate = std::stod(jack({"jack_samplerate"}).output);
    const auto frames = [rate](double seconds) { return std::to_string(static_cast<long>(seconds * rate)); };
    kxtest::ChildProcess sequencer({"jack_midiseq", kSequencer, frames(1.0), "0", "69", frames(0.9)}, jackEnv);
    ASSERT_TRUE(waitForPorts({std::string(kSequencer) + ":out"}, 60.0));
    ASSERT_EQ(jack({"jack_connect", std::string(kSequencer) + ":out", client + ":events_in"}).exitCode, 0);

    double takeRate = 0;
    const std::vector<float> take = recordSound(takeRate);
    EXPECT_GT(kxtest::trimSilence(take).size(), static_cast<std::size_t>(takeRate)) << "no note heard:\n"
                                                                                   << kxtest::readText(log);

    sequencer.terminate();
    EXPECT_FALSE(host.waitFor(0.0).has_value()) << "jalv.gtk3 ended:\n" << kxtest::readText(log);
    EXPECT_EQ(host.terminate(30.0), 0) << kxtest::readText(log);
}

// jalv.qt5 holds Qt 5: our Qt 6 screens do not appear there (the UI refuses another Qt major, and
// without suil's X11-in-Qt5 wrapper it is not even opened) and the host shows its generic controls.
TEST_F(JalvScreens, Qt5ShowsItsOwnControlsAndKeepsRunning) {
    const auto log = kxtest::temporaryPath("kx-jalv-qt5", ".log");
    const kxtest::RemoveOnExit removeLog(log);
    std::vector<std::string> environment = hostEnvironment();
    // (jalv.qt5 names its JACK client after the plug-in.)
    kxtest::ChildProcess host({"jalv.qt5", kURI}, environment, log);
    ASSERT_TRUE(waitForPorts({"Kestrix:out_left", "Kestrix:out_right"}, 120.0)) << kxtest::readText(log);
    std::string window;
    ASSERT_TRUE(pollUntil([&] { return !(window = findWindow({"--pid", std::to_string(host.pid())})).empty(); }, 120.0))
        << kxtest::readText(log);
    // The generic controls: a window of jalv's own holding many widgets, none of ours.
    EXPECT_TRUE(findWindow({"--classname", "kestrix"}).empty());
    EXPECT_FALSE(host.waitFor(0.0).has_value()) << "jalv.qt5 ended:\n" << kxtest::readText(log);
    EXPECT_EQ(host.terminate(30.0), 0) << kxtest::readText(log);
}

} // namespace jalv_screens_test

#endif
