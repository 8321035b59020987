// The built `kestrix` in a process of its own, on Qt's offscreen platform with folders of the
// test's: on a private JACK dummy server a JACK MIDI client's note 69 sounds at 440 Hz (recorded
// with jack_rec), likewise played through a private PulseAudio daemon; SIGTERM and SIGINT end it
// with 0 within 10 s, the settings stored, the temporary folder empty and its JACK clients gone, and
// so do closing its window and Ctrl+Q on a private X server (Xvfb), sent from outside as a window
// manager and a keyboard would; a second start hands its link to the first and ends with 0.
//
// The preset played is the store's only one: layer 2's pulse oscillator alone, so the note's
// pitch is the fundamental. The app's output reaches the test through a pipe, read by a thread.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TempFolders.hpp"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define KX_TEST_HAS_XCB 1
#endif

namespace parent_executable_test {

namespace fs = std::filesystem;

/// A process's output through a FIFO, collected by a thread; lines can be waited for.
class OutputPipe {
public:
    explicit OutputPipe(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open " + path_.string());
        // Blocking reads from here on: the writer's end opens when the process starts.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        keepOpen_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); // no end of file before the writer comes
        reader_ = std::thread([this] { read(); });
    }
    ~OutputPipe() {
        finish();
        ::close(fd_);
        fs::remove(path_);
    }
    /// Reads to the end once the process has ended.
    void finish() {
        if (keepOpen_ >= 0) ::close(keepOpen_);
        keepOpen_ = -1;
        if (reader_.joinable()) reader_.join();
    }
    const fs::path& path() const { return path_; }
    bool waitFor(const std::string& text, double seconds) {
        return waitUntil([&](const std::string& all) { return all.find(text) != std::string::npos; }, seconds);
    }
    bool waitUntil(const std::function<bool(const std::string&)>& done, double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(text_); });
    }
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    void read() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    }

    fs::path path_;
    int fd_ = -1;
    int keepOpen_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::thread reader_;
};

class KestrixApp : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = folders.root() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        InstrumentPreset pulse("Pulse 440");
        pulse.parameterValues = {{"zindlelayer2OscMode", 0.0f}, {"zindlelayer2Waveform", 1.0f},
                                 {"zindlelayerMix", 1.0f}};
        ASSERT_TRUE(DiskManager::save(PresetBank(std::nullopt, "Test Sounds", {pulse}, 0, true)));
    }

    /// The app's environment: these folders, offscreen unless `extra` names a platform, plus `extra`.
    std::vector<std::string> environment(std::vector<std::string> extra) const {
        const bool platform = std::any_of(extra.begin(), extra.end(),
                                          [](const std::string& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
        extra.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        if (!platform) extra.push_back("QT_QPA_PLATFORM=offscreen");
        extra.push_back("KX_JACK_NO_AUTOCONNECT=1");
        return extra;
    }

    /// The app's temporary folders ("kestrix-*" in TMPDIR; each process makes its own).
    std::vector<fs::path> temporaryFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folders.root() / "tmp"))
            if (entry.is_directory() && entry.path().filename().string().starts_with("kestrix-"))
                found.push_back(entry.path());
        return found;
    }

    /// Stops the app with `signal`; expects 0 within 10 s and what a clean quit leaves.
    void expectCleanQuit(kxtest::ChildProcess& app, OutputPipe& output, int signal) {
        expectCleanQuit(app, output, [&] { ASSERT_EQ(::kill(app.pid(), signal), 0); });
    }

    /// Stops the app with `quit`; expects 0 within 10 s of it and what a clean quit leaves.
    void expectCleanQuit(kxtest::ChildProcess& app, OutputPipe& output, const std::function<void()>& quit) {
        const std::vector<fs::path> temporary = temporaryFolders();
        ASSERT_EQ(temporary.size(), 1u) << "the app's own temporary folder";
        std::ofstream(temporary[0] / "take.wav") << "RIFF";
        const fs::path settings = platform::Paths::appGroupContainer() / "settings.json";
        fs::remove(settings);
        quit();
        if (::testing::Test::HasFatalFailure()) return;
        // A quit takes the sanitized build up to about 2 s on a busy machine.
        const auto status = app.waitFor(10.0);
        ASSERT_TRUE(status.has_value()) << "still running 10 s after the signal";
        output.finish();
        const std::string text = output.text();
        EXPECT_EQ(*status, 0) << text;
        EXPECT_TRUE(fs::exists(settings)) << "the settings stored at quit";
        EXPECT_TRUE(!fs::exists(temporary[0]) || fs::is_empty(temporary[0])) << "the temporary folder emptied";
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }

    static bool waitForPorts(const std::vector<std::string>& ports, const std::vector<std::string>& env,
                             double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, env);
            bool all = listed.exitCode == 0;
            for (const std::string& port : ports) all = all && listed.output.find(port + "\n") != std::string::npos;
            if (all) return true;
        }
        return false;
    }

    /// The pitch of the first note that starts in a recording (one sounding at its start is passed
    /// over): 0.34 s from 0.1 s after it starts.
    static double notePitch(const std::vector<float>& mixed, double rate, std::string& why) {
        std::size_t quiet = 0;
        while (quiet < mixed.size() && std::abs(mixed[quiet]) >= 0.01f) ++quiet;
        const std::vector<float> note =
            kxtest::trimSilence(std::vector<float>(mixed.begin() + std::ptrdiff_t(quiet), mixed.end()));
        constexpr std::size_t n = 16384;
        const auto begin = static_cast<std::size_t>(0.1 * rate);
        if (note.size() < begin + n) {
            why = "the note is missing or short: " + std::to_string(note.size()) + " frames heard";
            return 0;
        }
        // The median of three overlapping windows: a recorder overrun on a loaded machine splices
        // one window without moving the note's pitch.
        std::vector<double> peaks;
        for (std::size_t start = begin; start + n <= note.size() && peaks.size() < 3; start += n / 2)
            peaks.push_back(kxtest::peakFrequency(note, start, n, rate));
        std::sort(peaks.begin(), peaks.end());
        why = "window peaks:";
        for (double peak : peaks) why += " " + std::to_string(peak);
        return peaks[(peaks.size() - 1) / 2];
    }

    kxtest::ScopedFolders folders;
    fs::path runtime;
};

// jack_midiseq loops 4 s with note 69 from 0.5 s for 1 s; the app connects every JACK MIDI source.
TEST_F(KestrixApp, OnJackAMIDINote69SoundsAt440HzAndSIGTERMQuitsCleanly) {
    // 1024-frame periods: on a loaded machine the sanitizer-built app misses fewer cycles, each of
    // which the server drops from the take (a take short of cycles reads sharp).
    const auto server = kxtest::JackServer::start(kxtest::JackServer::privateName("app"), 48000, 1024);
    std::vector<std::string> jackEnv = server->environment();
    jackEnv.push_back("JACK_NO_START_SERVER=1");
    const kxtest::ProgramResult rateText = kxtest::runProgram({"jack_samplerate"}, 10.0, jackEnv);
    ASSERT_EQ(rateText.exitCode, 0) << rateText.output;
    const double rate = std::stod(rateText.output);
    const auto frames = [rate](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * rate)); };
    kxtest::ChildProcess sequencer({"jack_midiseq", "kx-app-midiseq", frames(4.0), frames(0.5), "69", frames(1.0)},
                                   jackEnv);
    ASSERT_TRUE(waitForPorts({"kx-app-midiseq:out"}, jackEnv, 10.0));

    std::vector<std::string> appEnv = jackEnv;
    appEnv.push_back("KX_AUDIO_DEVICE=jack");
    appEnv.push_back("KX_MIDI_BACKEND=jack");
    OutputPipe output(kxtest::temporaryPath("kx-app-output", ".fifo"));
    kxtest::ChildProcess app({KX_KESTRIX_EXECUTABLE}, environment(appEnv), output.path());
    ASSERT_TRUE(output.waitFor("LETS GO", 60.0)) << output.text();
    ASSERT_TRUE(waitForPorts({"Kestrix:out_1", "Kestrix:out_2"}, jackEnv, 20.0)) << output.text();

    // Two loops after the start-up's loading: the recording holds whole notes.
    const auto recording = kxtest::temporaryPath("kx-app-jack", ".wav");
    const kxtest::RemoveOnExit removeRecording(recording);
    const kxtest::ProgramResult recorded = kxtest::runProgram(
        {"jack_rec", "-f", recording.string(), "-d", "10", "-b", "16", "Kestrix:out_1", "Kestrix:out_2"}, 30.0,
        jackEnv);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    double fileRate = 0;
    const auto channels = kxtest::readChannels(recording, fileRate);
    ASSERT_EQ(channels.size(), 2u);
    std::vector<float> mixed(channels[0].size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = channels[0][i] + channels[1][i];
    // The first note may have started during the loading: the last 6 s hold a whole loop's note.
    const std::size_t lastLoop = mixed.size() > std::size_t(6 * fileRate) ? mixed.size() - std::size_t(6 * fileRate) : 0;
    std::string why;
    const double pitch = notePitch(std::vector<float>(mixed.begin() + std::ptrdiff_t(lastLoop), mixed.end()), fileRate, why);
    EXPECT_NEAR(pitch, 440.0, 2.0) << why << "\n" << output.text();

    expectCleanQuit(app, output, SIGTERM);
    const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, jackEnv);
    EXPECT_EQ(listed.output.find("Kestrix"), std::string::npos) << "its JACK clients gone:\n" << listed.output;
    sequencer.terminate();
}

// The same note through a private PulseAudio daemon (the MIDI still from JACK: this machine has no
// ALSA sequencer to send it from).
TEST_F(KestrixApp, ThroughPulseAudioTheNoteSoundsAt440Hz) {
    const auto server = kxtest::JackServer::start(kxtest::JackServer::privateName("app"));
    std::vector<std::string> jackEnv = server->environment();
    jackEnv.push_back("JACK_NO_START_SERVER=1");
    const auto frames = [](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 48000)); };
    kxtest::ChildProcess sequencer({"jack_midiseq", "kx-app-midiseq", frames(4.0), frames(0.5), "69", frames(1.0)},
                                   jackEnv);
    ASSERT_TRUE(waitForPorts({"kx-app-midiseq:out"}, jackEnv, 10.0));

    std::unique_ptr<kxtest::PulseServer> pulse;
    try {
        pulse = std::make_unique<kxtest::PulseServer>(48000);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no private PulseAudio daemon: " << error.what();
    }
    std::vector<std::string> appEnv = jackEnv;
    appEnv.push_back("KX_AUDIO_DEVICE=pulse");
    appEnv.push_back("KX_MIDI_BACKEND=jack");
    appEnv.push_back("PULSE_SERVER=" + pulse->address());
    OutputPipe output(kxtest::temporaryPath("kx-app-output", ".fifo"));
    kxtest::ChildProcess app({KX_KESTRIX_EXECUTABLE}, environment(appEnv), output.path());
    ASSERT_TRUE(output.waitFor("LETS GO", 60.0)) << output.text();

    // Takes of 10 s until one holds a whole note: on a busy machine the sanitized app may start
    // sounding only after the first.
    double pitch = 0;
    std::string why;
    for (int take = 0; take < 3 && pitch == 0; ++take) {
        std::string error;
        const std::vector<float> interleaved = pulse->record(std::size_t(10 * pulse->rate()), error);
        ASSERT_FALSE(interleaved.empty()) << error;
        std::vector<float> mixed(interleaved.size() / 2);
        for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = interleaved[2 * i] + interleaved[2 * i + 1];
        const std::size_t lastLoop = mixed.size() - std::size_t(6 * pulse->rate());
        pitch = notePitch(std::vector<float>(mixed.begin() + std::ptrdiff_t(lastLoop), mixed.end()), pulse->rate(),
                          why);
    }
    EXPECT_NEAR(pitch, 440.0, 2.0) << why << "\n"
                                   << kxtest::runProgram({"jack_lsp", "-c"}, 10.0, jackEnv).output << output.text();

    expectCleanQuit(app, output, SIGTERM);
    sequencer.terminate();
}

TEST_F(KestrixApp, SIGINTQuitsCleanlyAndASecondStartHandsItsLinkOver) {
    const std::vector<std::string> appEnv = environment({"KX_AUDIO_DEVICE=null", "KX_MIDI_BACKEND=inprocess"});
    OutputPipe output(kxtest::temporaryPath("kx-app-output", ".fifo"));
    kxtest::ChildProcess app({KX_KESTRIX_EXECUTABLE}, appEnv, output.path());
    ASSERT_TRUE(output.waitFor("LETS GO", 60.0)) << output.text();

    const kxtest::ProgramResult second =
        kxtest::runProgram({KX_KESTRIX_EXECUTABLE, "myappzindle://item?id=42"}, 30.0, appEnv);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(output.waitFor("myappzindle://item?id=42", 10.0)) << "the running app took the link";
    const kxtest::ProgramResult third = kxtest::runProgram({KX_KESTRIX_EXECUTABLE}, 30.0, appEnv);
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_NE(third.output.find("Kestrix is already running."), std::string::npos) << third.output;

    expectCleanQuit(app, output, SIGINT);
    EXPECT_FALSE(fs::exists(runtime / "kestrix" / "instance.socket")) << "the socket removed";
}

/// Whether `program` is on PATH.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

/// The first whole line of `text` that is a number; empty when there is none yet.
std::string numberLine(const std::string& text) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !lines.eof() &&
            std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return line;
    return {};
}

/// Sends `window` on `display` what a window manager sends when its close button is clicked: a
/// WM_PROTOCOLS message holding WM_DELETE_WINDOW. libxcb is opened at run time (Qt's X11 platform
/// brings it). Returns why it could not be sent, empty once sent.
std::string sendDeleteWindow(const std::string& display, std::uint32_t window) {
#ifdef KX_TEST_HAS_XCB
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return "no libxcb.so.1";
    const auto symbol = [library](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
        return function != nullptr;
    };
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) atomReply = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_input_focus) getInputFocus = nullptr;
    decltype(&xcb_get_input_focus_reply) inputFocusReply = nullptr;
    std::string why;
    if (!symbol(connect, "xcb_connect") || !symbol(hasError, "xcb_connection_has_error") ||
        !symbol(internAtom, "xcb_intern_atom") || !symbol(atomReply, "xcb_intern_atom_reply") ||
        !symbol(sendEvent, "xcb_send_event") || !symbol(flush, "xcb_flush") || !symbol(disconnect, "xcb_disconnect") ||
        !symbol(getInputFocus, "xcb_get_input_focus") || !symbol(inputFocusReply, "xcb_get_input_focus_reply")) {
        why = "libxcb lacks a function";
    } else if (xcb_connection_t* connection = connect(display.c_str(), nullptr); hasError(connection) != 0) {
        why = "cannot connect to " + display;
        disconnect(connection);
    } else {
        const auto atom = [&](const std::string& name) -> xcb_atom_t {
            xcb_intern_atom_reply_t* reply = atomReply(
                connection, internAtom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
            const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return found;
        };
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        if (message.type == XCB_ATOM_NONE || message.data.data32[0] == XCB_ATOM_NONE) why = "no WM_PROTOCOLS atoms";
        else sendEvent(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        if (flush(connection) <= 0 && why.empty()) why = "the message was not sent";
        // A round trip before closing: a server that reads the close with the request may drop it.
        std::free(inputFocusReply(connection, getInputFocus(connection), nullptr));
        disconnect(connection);
    }
    ::dlclose(library);
    return why;
#else
    (void)display;
    (void)window;
    return "built without libxcb's headers";
#endif
}

/// The app on a private X server (Xvfb) and a private JACK server; each test quits it from outside.
class KestrixOnX : public KestrixApp {
protected:
    void SetUp() override {
        KestrixApp::SetUp();
        if (HasFatalFailure()) return;
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
#ifndef KX_TEST_HAS_XCB
        GTEST_SKIP() << "built without libxcb's headers: no window close can be sent";
#endif
        // Xvfb picks a free display and writes its number on a line of its own.
        xvfbOutput = std::make_unique<OutputPipe>(kxtest::temporaryPath("kx-app-xvfb", ".fifo"));
        xvfb = std::make_unique<kxtest::ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
            std::vector<std::string>{}, xvfbOutput->path());
        ASSERT_TRUE(xvfbOutput->waitUntil([](const std::string& text) { return !numberLine(text).empty(); }, 30.0))
            << "Xvfb did not start:\n" << xvfbOutput->text();
        display = ":" + numberLine(xvfbOutput->text());

        server = kxtest::JackServer::start(kxtest::JackServer::privateName("appx"));
        jackEnv = server->environment();
        jackEnv.push_back("JACK_NO_START_SERVER=1");
        std::vector<std::string> appEnv = jackEnv;
        appEnv.push_back("KX_AUDIO_DEVICE=jack");
        appEnv.push_back("KX_MIDI_BACKEND=jack");
        appEnv.push_back("QT_QPA_PLATFORM=xcb");
        appEnv.push_back("DISPLAY=" + display);
        // No session bus on the private display: without this libdbus tries to start one through X
        // and leaks a buffer at exit.
        appEnv.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        // libxkbcommon-x11 strndup()s the X server's keymap names out of a reply that holds them
        // unterminated; ASan's strict string checks take that for an overflow.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            appEnv.push_back("ASAN_OPTIONS=" + std::string(asan) + ":strict_string_checks=0");
        output = std::make_unique<OutputPipe>(kxtest::temporaryPath("kx-app-output", ".fifo"));
        app = std::make_unique<kxtest::ChildProcess>(std::vector<std::string>{KX_KESTRIX_EXECUTABLE},
                                                      environment(appEnv), output->path());
        ASSERT_TRUE(output->waitFor("LETS GO", 60.0)) << output->text();
        ASSERT_TRUE(waitForPorts({"Kestrix:out_1", "Kestrix:out_2"}, jackEnv, 20.0)) << output->text();

        // The top-level window is the app's one that carries its pid.
        const kxtest::ProgramResult found = x({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                               std::to_string(app->pid()), "--class", "kestrix"});
        ASSERT_EQ(found.exitCode, 0) << found.output;
        ASSERT_FALSE(numberLine(found.output).empty()) << found.output;
        window = static_cast<std::uint32_t>(std::stoul(numberLine(found.output)));
    }

    void TearDown() override {
        app.reset();
        output.reset();
        server.reset();
        xvfb.reset();
        xvfbOutput.reset();
    }

    kxtest::ProgramResult x(const std::vector<std::string>& arguments) const {
        return kxtest::runProgram(arguments, 30.0, {"DISPLAY=" + display});
    }

    void expectJackClientGone() const {
        const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, jackEnv);
        EXPECT_EQ(listed.output.find("Kestrix"), std::string::npos) << "its JACK clients gone:\n" << listed.output;
    }

    std::unique_ptr<OutputPipe> xvfbOutput;
    std::unique_ptr<kxtest::ChildProcess> xvfb;
    std::string display;
    std::unique_ptr<kxtest::JackServer> server;
    std::vector<std::string> jackEnv;
    std::unique_ptr<OutputPipe> output;
    std::unique_ptr<kxtest::ChildProcess> app;
    std::uint32_t window = 0;
};

TEST_F(KestrixOnX, ClosingTheWindowQuitsCleanly) {
    expectCleanQuit(*app, *output, [&] {
        const std::string why = sendDeleteWindow(display, window);
        ASSERT_TRUE(why.empty()) << why;
    });
    expectJackClientGone();
}

// Pressed on the keyboard of the X server (XTEST) once the window has the input focus.
TEST_F(KestrixOnX, CtrlQQuitsCleanly) {
    const kxtest::ProgramResult focused = x({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    ASSERT_EQ(focused.exitCode, 0) << focused.output;
    expectCleanQuit(*app, *output, [&] {
        const kxtest::ProgramResult pressed = x({"xdotool", "key", "ctrl+q"});
        ASSERT_EQ(pressed.exitCode, 0) << pressed.output;
    });
    expectJackClientGone();
}

} // namespace parent_executable_test
