// The built bundle's screens in real hosts on a virtual X server (Xvfb) and a private JACK server:
// jalv.gtk3 embeds them in its window while the instrument plays (jack_midiseq, jack_rec), and a
// mouse drag on their cutoff knob (xdotool) darkens the sound; jalv.qt5, a Qt 5 process, gets no
// screens of ours and shows its own controls.
//
// jalv is not built with the sanitizers: in the AddressSanitizer tree it gets the runtime and the
// stub of tests/support/asan preloaded, with leak detection off (the host's leaks are not ours).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QPoint>
#include <QTest>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "tests/kestrix/ui/LV2UITestSupport.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/Spectrum.hpp"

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

/// The share of the energy of `samples` above `frequency`: Hann-windowed spectra of consecutive
/// blocks, their squared magnitudes summed.
double energyShareAbove(const std::vector<float>& samples, double rate, double frequency) {
    constexpr std::size_t kBlock = 4096;
    kxtest::MagnitudeSpectrum spectrum(kBlock);
    const auto split = static_cast<std::size_t>(frequency / rate * kBlock);
    double above = 0;
    double all = 0;
    for (std::size_t begin = 0; begin + kBlock <= samples.size(); begin += kBlock) {
        const std::vector<double>& magnitudes = spectrum(samples.data() + begin);
        for (std::size_t bin = 1; bin < magnitudes.size(); ++bin) {
            const double energy = magnitudes[bin] * magnitudes[bin];
            all += energy;
            if (bin > split) above += energy;
        }
    }
    return all > 0 ? above / all : 0;
}

/// Where a player's mouse finds the main panel's cutoff knob in the screens' window at the design
/// size: its centre, and where a click first closes what a first showing opens over the screens
/// (the sequencer's pop-up on a backdrop that a click outside it closes). Found with the screens
/// made and shown as a host makes them, with fresh settings, here on the offscreen platform.
struct CutoffKnobSpot {
    QPoint centre;
    std::optional<QPoint> closeFirst;
};

std::optional<CutoffKnobSpot> cutoffKnobSpot() {
    kxtest::lv2ui::UIHost host;
    if (host.instance() == nullptr || host.openShownUI() == nullptr) return std::nullopt;
    auto* main = dynamic_cast<MainController*>(host.root()->panel(ChildView::mainView));
    if (main == nullptr) return std::nullopt;
    ImageKnob* knob = main->cutoffKnob;
    QWidget* window = host.root()->window();
    host.pumpUntil([&] { return knob->isVisible() && !knob->geometry().isEmpty(); });
    EXPECT_EQ(window->size(), QSize(ParentController::kDesignWidth, ParentController::kPlugInDesignHeight));
    CutoffKnobSpot spot{knob->mapTo(window, knob->rect().center()), std::nullopt};
    const auto reachesKnob = [&] {
        QWidget* reached = window->childAt(spot.centre);
        return reached == knob || knob->isAncestorOf(reached);
    };
    if (!reachesKnob()) {
        // The window's child that covers the knob, clicked where none of its own children is.
        QWidget* cover = window->childAt(spot.centre);
        while (cover != nullptr && cover->parentWidget() != window) cover = cover->parentWidget();
        for (int y = 8; cover != nullptr && !spot.closeFirst && y < cover->height(); y += 16)
            for (int x = 8; !spot.closeFirst && x < cover->width(); x += 16)
                if (cover->childAt(x, y) == nullptr) spot.closeFirst = cover->mapTo(window, QPoint(x, y));
        if (spot.closeFirst) {
            QTest::mouseClick(cover, Qt::LeftButton, {}, cover->mapFrom(window, *spot.closeFirst));
            host.pumpUntil(reachesKnob, 5);
        }
    }
    if (!knob->isVisible() || !reachesKnob()) {
        ADD_FAILURE() << "a click at " << spot.centre.x() << "," << spot.centre.y() << " does not reach the cutoff knob";
        return std::nullopt;
    }
    return spot;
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
        hostFolders = kxtest::temporaryPath("kx-jalv-home", "");
        fs::create_directories(hostFolders);
    }
    void TearDown() override {
        sequencer.reset();
        gtk3.reset();
        if (!gtk3Log.empty()) fs::remove(gtk3Log);
        server.reset();
        xvfb.reset();
        if (!xvfbLog.empty()) fs::remove(xvfbLog);
        if (!hostFolders.empty()) fs::remove_all(hostFolders);
    }

    /// The host's environment: the private display and server, the bundle alone on LV2_PATH, no
    /// session bus, settings of its own that start fresh (a first showing of the screens); under
    /// AddressSanitizer its runtime and the stub preloaded.
    std::vector<std::string> hostEnvironment() const {
        std::vector<std::string> entries = jackEnv;
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            entries.push_back(std::string(variable) + "=" + (hostFolders / variable).string());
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
    /// The first take of 2 s that holds the note (the instrument takes notes once it has loaded) and
    /// that `accepted` takes, within `seconds`; else the last one.
    std::vector<float> recordSound(double& rate, const std::function<bool(const std::vector<float>&)>& accepted = {},
                                   double seconds = 120.0) const {
        std::vector<float> take;
        pollUntil(
            [&] {
                take = record(2.0, rate);
                return kxtest::trimSilence(take).size() > static_cast<std::size_t>(rate) && (!accepted || accepted(take));
            },
            seconds);
        return take;
    }

    /// jalv.gtk3 running the instrument with layer 2's pulse oscillator alone, its ports up and our
    /// window (`screens`) shown.
    void startGtk3() {
        gtk3Log = kxtest::temporaryPath("kx-jalv-gtk3", ".log");
        gtk3 = std::make_unique<kxtest::ChildProcess>(
            std::vector<std::string>{"jalv.gtk3", "-n", kClient, "-c", "zindlelayer2OscMode=0", "-c",
                                     "zindlelayer2Waveform=1", "-c", "zindlelayerMix=1", kURI},
            hostEnvironment(), gtk3Log);
        const std::string client = kClient;
        ASSERT_TRUE(waitForPorts({client + ":out_left", client + ":out_right", client + ":events_in"}, 120.0))
            << kxtest::readText(gtk3Log);
        ASSERT_TRUE(pollUntil([&] { return !(screens = findWindow({"--classname", "kestrix"})).empty(); }, 120.0))
            << kxtest::readText(gtk3Log);
    }
    /// Our window's size as X has it, as xdotool prints it.
    std::string screensGeometry() const { return x({"xdotool", "getwindowgeometry", screens}).output; }
    static std::string designGeometry() {
        return "Geometry: " + std::to_string(ParentController::kDesignWidth) + "x" +
               std::to_string(ParentController::kPlugInDesignHeight);
    }
    /// Note 69 held 0.9 s of every second, into the host.
    void playNote() {
        const double rate = std::stod(jack({"jack_samplerate"}).output);
        const auto frames = [rate](double seconds) { return std::to_string(static_cast<long>(seconds * rate)); };
        sequencer = std::make_unique<kxtest::ChildProcess>(
            std::vector<std::string>{"jack_midiseq", kSequencer, frames(1.0), "0", "69", frames(0.9)}, jackEnv);
        ASSERT_TRUE(waitForPorts({std::string(kSequencer) + ":out"}, 60.0));
        ASSERT_EQ(jack({"jack_connect", std::string(kSequencer) + ":out", std::string(kClient) + ":events_in"}).exitCode,
                  0);
    }
    /// The sequencer stopped; the host still runs and ends cleanly.
    void endGtk3() {
        sequencer.reset();
        EXPECT_FALSE(gtk3->waitFor(0.0).has_value()) << "jalv.gtk3 ended:\n" << kxtest::readText(gtk3Log);
        EXPECT_EQ(gtk3->terminate(30.0), 0) << kxtest::readText(gtk3Log);
    }

    fs::path xvfbLog;
    fs::path hostFolders;
    std::unique_ptr<kxtest::ChildProcess> xvfb;
    std::string display;
    std::unique_ptr<kxtest::JackServer> server;
    std::vector<std::string> jackEnv;
    fs::path gtk3Log;
    std::unique_ptr<kxtest::ChildProcess> gtk3;
    std::unique_ptr<kxtest::ChildProcess> sequencer;
    std::string screens;
};

// The screens embedded in jalv.gtk3's window at their first size while note 69 repeats on layer
// 2's pulse oscillator and is heard.
TEST_F(JalvScreens, Gtk3EmbedsTheScreensWhileTheInstrumentPlays) {
    ASSERT_NO_FATAL_FAILURE(startGtk3());

    // Our window inside jalv's: its parent is the host's socket, its size the design size.
    const kxtest::ProgramResult tree = x({"xwininfo", "-tree", "-id", screens});
    EXPECT_NE(tree.output.find("Parent window id: "), std::string::npos) << tree.output;
    EXPECT_NE(tree.output.find("\"jalv.gtk3\"", tree.output.find("Parent window id: ")), std::string::npos)
        << "not embedded in the host's window:\n" << tree.output;
    const std::string geometry = screensGeometry();
    EXPECT_NE(geometry.find(designGeometry()), std::string::npos) << geometry;

    ASSERT_NO_FATAL_FAILURE(playNote());
    double takeRate = 0;
    const std::vector<float> take = recordSound(takeRate);
    EXPECT_GT(kxtest::trimSilence(take).size(), static_cast<std::size_t>(takeRate)) << "no note heard:\n"
                                                                                   << kxtest::readText(gtk3Log);
    endGtk3();
}

// A mouse drag down the main panel's cutoff knob in jalv.gtk3 closes the filter on the sounding
// note: the share of its energy above 2 kHz falls well below what the open filter lets through.
TEST_F(JalvScreens, Gtk3CutoffKnobDragDarkensTheSound) {
    const std::optional<CutoffKnobSpot> knob = cutoffKnobSpot();
    ASSERT_TRUE(knob.has_value());
    ASSERT_NO_FATAL_FAILURE(startGtk3());
    const std::string geometry = screensGeometry();
    ASSERT_NE(geometry.find(designGeometry()), std::string::npos) << "the knob is found at the design size:\n"
                                                                  << geometry;
    ASSERT_NO_FATAL_FAILURE(playNote());

    // The filter starts open (the port's default).
    constexpr double kSplit = 2000;
    double rate = 0;
    const std::vector<float> open = recordSound(rate);
    const double openShare = energyShareAbove(open, rate, kSplit);
    ASSERT_GT(openShare, 0.03) << "a pulse wave's harmonics reach far above " << kSplit << " Hz:\n"
                               << kxtest::readText(gtk3Log);

    // A click to close what covers the knob at first; then a press on its centre, 100 px down in
    // steps and a release: half the knob's travel, the cutoff from 20 kHz to about 1.3 kHz.
    std::vector<std::string> drag{"xdotool"};
    const auto moveTo = [&](QPoint point) {
        drag.insert(drag.end(), {"mousemove", "--sync", "--window", screens, std::to_string(point.x()),
                                 std::to_string(point.y())});
    };
    if (knob->closeFirst) {
        moveTo(*knob->closeFirst);
        drag.insert(drag.end(), {"click", "1"});
    }
    moveTo(knob->centre);
    drag.insert(drag.end(), {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step) moveTo(knob->centre + QPoint(0, 10 * step));
    drag.insert(drag.end(), {"mouseup", "1"});
    ASSERT_EQ(x(drag).exitCode, 0);

    const auto darkened = [&](const std::vector<float>& take) {
        return energyShareAbove(take, rate, kSplit) < openShare / 10;
    };
    const std::vector<float> closed = recordSound(rate, darkened, 30.0);
    EXPECT_GT(kxtest::trimSilence(closed).size(), static_cast<std::size_t>(rate)) << "no note heard after the drag";
    EXPECT_LT(energyShareAbove(closed, rate, kSplit), openShare / 10) << "open: " << openShare << "\n"
                                                                     << kxtest::readText(gtk3Log);
    endGtk3();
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
