// The built `kestrix` in a process of its own, on Qt's offscreen platform with folders of the
// test's: on a private JACK dummy server a JACK MIDI client's note 69 sounds at 440 Hz (recorded
// with jack_rec), through a private PulseAudio daemon at 48 and 44.1 kHz it is in tune and its
// arpeggio on time, also once the daemon returns at the other rate; SIGTERM and SIGINT end it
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

// What a take through the PulseAudio daemon holds: the pitch of the held note and the step of its
// arpeggio, each measured over the take's last 2^k frames.
struct ArpeggioTake {
    double pitch = 0;    // Hz: the strongest component within a semitone of 440 Hz
    double step = 0;     // seconds between the arpeggio's onsets
    std::string why;     // what was missing when a value is 0
};

// The largest component of `mixed` between `low` and `high` Hz over its last 2^k frames (k as large
// as the take allows): Hann window, parabola through the log magnitudes. Over 5 s a bin is under
// 0.2 Hz and the parabola's error a small part of one, far under a cent at 440 Hz.
double bandPeak(const std::vector<float>& mixed, double rate, double low, double high) {
    std::size_t n = 1;
    while (n * 2 <= mixed.size()) n *= 2;
    const std::vector<float> tail(mixed.end() - std::ptrdiff_t(n), mixed.end());
    const std::vector<double> magnitude = kxtest::magnitudeSpectrum(tail, n);
    const auto first = std::max<std::size_t>(1, static_cast<std::size_t>(low * double(n) / rate));
    const auto last = std::min(magnitude.size() - 2, static_cast<std::size_t>(high * double(n) / rate));
    std::size_t peak = first;
    for (std::size_t k = first; k <= last; ++k)
        if (magnitude[k] > magnitude[peak]) peak = k;
    const double a = std::log(magnitude[peak - 1]), b = std::log(magnitude[peak]), c = std::log(magnitude[peak + 1]);
    return (double(peak) + 0.5 * (a - c) / (a - 2 * b + c)) * rate / double(n);
}

// The mean time between the onsets in `mixed`: a rise of the level by more than 12 dB within 5 ms,
// at least 40 ms after the one before; the span from the first to the last over their count. The
// mean, not the typical interval: an onset moved to a period's start moves the next interval back.
// A rise within 60 % of the median interval after the last onset is a note's sound coming back
// after a dropout (a busy machine), not an onset.
double meanOnsetInterval(const std::vector<float>& mixed, double rate, std::string& why) {
    const auto hop = static_cast<std::size_t>(rate / 1000);
    std::vector<double> level; // dB per 1 ms
    for (std::size_t start = 0; start + hop <= mixed.size(); start += hop) {
        double energy = 0;
        for (std::size_t i = start; i < start + hop; ++i) energy += double(mixed[i]) * mixed[i];
        level.push_back(10 * std::log10(energy / double(hop) + 1e-12));
    }
    std::vector<double> onsets;
    for (std::size_t i = 5; i < level.size(); ++i) {
        const double low = *std::min_element(level.begin() + std::ptrdiff_t(i - 5), level.begin() + std::ptrdiff_t(i));
        if (level[i] - low > 12 && (onsets.empty() || double(i) - onsets.back() >= 40)) onsets.push_back(double(i));
    }
    if (onsets.size() < 8) {
        why = std::to_string(onsets.size()) + " onsets";
        return 0;
    }
    std::vector<double> intervals(onsets.size() - 1);
    for (std::size_t i = 1; i < onsets.size(); ++i) intervals[i - 1] = onsets[i] - onsets[i - 1];
    std::nth_element(intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
    const double shortest = 0.6 * intervals[intervals.size() / 2];
    std::vector<double> kept{onsets.front()};
    for (const double onset : onsets)
        if (onset - kept.back() >= shortest) kept.push_back(onset);
    return (kept.back() - kept.front()) / double(kept.size() - 1) * double(hop) / rate;
}

// Takes of 8 s from the sink's monitor until one sounds from end to end (the app's clock starts the
// arpeggio 2 s after its window; a sanitized app on a busy machine later still).
ArpeggioTake recordArpeggio(const kxtest::PulseServer& pulse) {
    ArpeggioTake take;
    const double rate = pulse.rate();
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string error;
        const std::vector<float> interleaved = pulse.record(std::size_t(8 * rate), error);
        if (interleaved.empty()) {
            take.why = error;
            return take;
        }
        std::vector<float> mixed(interleaved.size() / 2);
        for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = interleaved[2 * i] + interleaved[2 * i + 1];
        // Every quarter second of the last 6 s sounds.
        bool sounding = true;
        std::string levels;
        for (std::size_t start = mixed.size() - std::size_t(6 * rate); start + std::size_t(rate / 4) <= mixed.size();
             start += std::size_t(rate / 4)) {
            double energy = 0;
            for (std::size_t i = start; i < start + std::size_t(rate / 4); ++i) energy += double(mixed[i]) * mixed[i];
            const double level = std::sqrt(energy / (rate / 4));
            levels += " " + std::to_string(level);
            sounding = sounding && level > 0.003;
        }
        if (!sounding) {
            take.why = "the take has silent quarters (RMS" + levels + ")";
            continue;
        }
        take.pitch = bandPeak(mixed, rate, 440 * std::pow(2, -1 / 12.0), 440 * std::pow(2, 1 / 12.0));
        take.why.clear();
        take.step = meanOnsetInterval(mixed, rate, take.why);
        return take;
    }
    return take;
}

// Through a private PulseAudio daemon (JACK only carries the MIDI, at the other rate, so the app
// cannot borrow its rate from it), at 48 and at 44.1 kHz and again once the daemon has come back at
// the other rate: a held note 69 is A440 within a cent, its 1/16 arpeggio at 120 bpm steps every
// 0.125 s, and the app plays through one stream, named "Kestrix".
class KestrixOnPulse : public KestrixApp, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KestrixOnPulse, ANoteIsInTuneAndItsArpeggioOnTimeAtTheDaemonsRate) {
    const unsigned rate = GetParam();
    const unsigned other = rate == 48000 ? 44100 : 48000;
    InstrumentPreset arpeggio("Pulse 440 Sixteenths");
    arpeggio.parameterValues = {{"zindlelayer2OscMode", 0.0f}, {"zindlelayer2Waveform", 1.0f},
                                {"zindlelayerMix", 1.0f},      {"zindlearpEnable", 1.0f},
                                {"zindlearpOctave", 0.0f},     {"zindleseqDivision", 0.75f},
                                {"zindleseqGate", 0.5f},       {"zindlerelease", 0.0f},
                                {"zindlerelease2", 0.0f}};
    arpeggio.seqTempo = 120;
    ASSERT_TRUE(DiskManager::save(PresetBank(std::nullopt, "Test Sounds", {arpeggio}, 0, true)));

    const auto server = kxtest::JackServer::start(kxtest::JackServer::privateName("app"), other);
    std::vector<std::string> jackEnv = server->environment();
    jackEnv.push_back("JACK_NO_START_SERVER=1");

    std::unique_ptr<kxtest::PulseServer> pulse;
    try {
        pulse = std::make_unique<kxtest::PulseServer>(rate);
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
    // Note 69 held from 2 s after the sequencer comes (the app connects a source that appears)
    // until the test ends.
    const auto frames = [other](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * other)); };
    kxtest::ChildProcess sequencer({"jack_midiseq", "kx-app-midiseq", frames(600.0), frames(2.0), "69", frames(597.0)},
                                   jackEnv);
    ASSERT_TRUE(waitForPorts({"kx-app-midiseq:out"}, jackEnv, 10.0));

    // A dropout on a busy machine delays the rest of a take and lengthens its mean step: a take
    // slow by more than the tolerance is taken again. An arpeggio that runs slow is slow in each.
    const auto expectInTuneAndOnTime = [&](const char* when) {
        ArpeggioTake take = recordArpeggio(*pulse);
        for (int retake = 0; retake < 2 && take.step > 0.125 + 0.00125; ++retake) take = recordArpeggio(*pulse);
        ASSERT_GT(take.pitch, 0) << when << ": " << take.why << "\n" << output.text();
        EXPECT_NEAR(1200 * std::log2(take.pitch / 440.0), 0.0, 1.0) << when << ": " << take.pitch << " Hz\n" << output.text();
        EXPECT_NEAR(take.step, 0.125, 0.00125) << when << ": " << take.why;
    };
    expectInTuneAndOnTime("at start");

    const kxtest::ProgramResult streams =
        kxtest::runProgram({"pactl", "--server=" + pulse->address(), "list", "sink-inputs"}, 10.0);
    std::size_t count = 0;
    for (std::size_t at = streams.output.find("Sink Input #"); at != std::string::npos;
         at = streams.output.find("Sink Input #", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << streams.output;
    EXPECT_NE(streams.output.find("application.name = \"Kestrix\""), std::string::npos) << streams.output;

    // The daemon comes back at the other rate: the app's stream returns, and follows it.
    pulse->restart(other);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kxtest::runProgram({"pactl", "--server=" + pulse->address(), "list", "short", "sink-inputs"}, 10.0)
               .output.empty() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    expectInTuneAndOnTime("after the daemon came back at the other rate");

    expectCleanQuit(app, output, SIGTERM);
    sequencer.terminate();
}

INSTANTIATE_TEST_SUITE_P(Rates, KestrixOnPulse, ::testing::Values(48000u, 44100u),
                         [](const ::testing::TestParamInfo<unsigned>& rate) { return std::to_string(rate.param); });

TEST_F(KestrixApp, SIGINTQuitsCleanlyAndASecondStartHandsItsLinkOver) {
    // Debug entries on: the link taken is a debug line of the console log.
    const std::vector<std::string> appEnv =
        environment({"KX_AUDIO_DEVICE=null", "KX_MIDI_BACKEND=inprocess", "KX_LOG_DEBUG=1"});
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
