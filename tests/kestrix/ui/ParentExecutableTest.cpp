// The built `kestrix` in a process of its own, on Qt's offscreen platform with folders of the
// test's: on a private JACK dummy server a JACK MIDI client's note 69 sounds at 440 Hz (recorded
// with jack_rec), likewise played through a private PulseAudio daemon; SIGTERM and SIGINT end it
// with 0 within 2 s, the settings stored, the temporary folder empty and its JACK clients gone; a
// second start hands its link to the first and ends with 0.
//
// The preset played is the store's only one: layer 2's pulse oscillator alone, so the note's
// pitch is the fundamental. The app's output reaches the test through a pipe, read by a thread.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return text_.find(text) != std::string::npos; });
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

    /// The app's environment: these folders, offscreen, plus `extra`.
    std::vector<std::string> environment(std::vector<std::string> extra) const {
        extra.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        extra.push_back("QT_QPA_PLATFORM=offscreen");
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

    /// Stops the app with `signal`; expects 0 within 2 s and what a clean quit leaves.
    void expectCleanQuit(kxtest::ChildProcess& app, OutputPipe& output, int signal) {
        const std::vector<fs::path> temporary = temporaryFolders();
        ASSERT_EQ(temporary.size(), 1u) << "the app's own temporary folder";
        std::ofstream(temporary[0] / "take.wav") << "RIFF";
        const fs::path settings = platform::Paths::appGroupContainer() / "settings.json";
        fs::remove(settings);
        ASSERT_EQ(::kill(app.pid(), signal), 0);
        const auto status = app.waitFor(2.0);
        ASSERT_TRUE(status.has_value()) << "still running 2 s after the signal";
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
        return kxtest::peakFrequency(note, begin, n, rate);
    }

    kxtest::ScopedFolders folders;
    fs::path runtime;
};

// jack_midiseq loops 4 s with note 69 from 0.5 s for 1 s; the app connects every JACK MIDI source.
TEST_F(KestrixApp, OnJackAMIDINote69SoundsAt440HzAndSIGTERMQuitsCleanly) {
    const auto server = kxtest::JackServer::start(kxtest::JackServer::privateName("app"));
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

    std::string error;
    const std::vector<float> interleaved = pulse->record(std::size_t(10 * pulse->rate()), error);
    ASSERT_FALSE(interleaved.empty()) << error;
    std::vector<float> mixed(interleaved.size() / 2);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = interleaved[2 * i] + interleaved[2 * i + 1];
    const std::size_t lastLoop = mixed.size() - std::size_t(6 * pulse->rate());
    std::string why;
    const double pitch = notePitch(std::vector<float>(mixed.begin() + std::ptrdiff_t(lastLoop), mixed.end()),
                                   pulse->rate(), why);
    EXPECT_NEAR(pitch, 440.0, 2.0) << why << "\n" << output.text();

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

} // namespace parent_executable_test
