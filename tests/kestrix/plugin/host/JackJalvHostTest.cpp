// The built bundle in a host of its own: jalv runs the plug-in as a JACK client (LV2_PATH at the
// bundle's folder alone), jack_midiseq plays note 69 into its atom input and jack_rec records its
// outputs. Layer 2's pulse oscillator, chosen with jalv's -c, must sound at 440 Hz, the
// plug-in opens no JACK client of its own, and its console lines reach the host's standard error
// through the log (debug entries on) while its standard output holds none of them.
//
// jalv is not built with the sanitizers: in the AddressSanitizer tree it gets the sanitizer's
// runtime preloaded so that it can load the instrumented module, with leak detection off (the
// host's own leaks are not the module's; the in-process lilv host covers those). In the
// ThreadSanitizer tree the test is skipped: the host's own synchronisation is invisible to the
// race detector, which would report the host's threads.

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace kestrix_jack_jalv_test {

using namespace kestrix_lv2_host;

const char* const kClient = "kx-lv2-jalv";
const char* const kSequencer = "kx-lv2-midiseq";

/// Whether the running server has a client of that name, asked through a client of the test's.
bool jackClientExists(const char* name) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("kx-lv2-probe", JackNoStartServer, &status);
    if (probe == nullptr) {
        ADD_FAILURE() << "no client could be opened on the server: status " << status;
        return false;
    }
    char* uuid = jack_get_uuid_for_client_name(probe, name);
    const bool exists = uuid != nullptr;
    jack_free(uuid);
    jack_client_close(probe);
    return exists;
}

// A private synchronous server: on a loaded machine a client that runs late (jalv, the recorder)
// delays the cycle instead of being left out of it, which would cut pieces out of the recording.
// Its name is the process's default server for the test, the clients' too.
class JackKestrixLV2Jalv : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "jalv is not instrumented: its own synchronisation is invisible to ThreadSanitizer";
#endif
        try {
            server_ = kxtest::JackServer::start(name_, 48000, 256, true);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    const std::string name_ = kxtest::JackServer::privateName("jalv");
    kxtest::ScopedEnvironment defaultServer_{"JACK_DEFAULT_SERVER", name_.c_str()};
    std::unique_ptr<kxtest::JackServer> server_;

    /// The clients' environment: the running server only, and under AddressSanitizer its runtime
    /// preloaded for the instrumented module.
    static std::vector<std::string> environment() {
        std::vector<std::string> entries{"JACK_NO_START_SERVER=1", "LV2_PATH=" + bundleSearchPath()};
        if (const std::string runtime = kxtest::addressSanitizerRuntime(); !runtime.empty()) {
            entries.push_back("LD_PRELOAD=" + runtime);
            entries.push_back("ASAN_OPTIONS=detect_leaks=0");
        }
        return entries;
    }

    /// Waits until jack_lsp lists every port, at most `seconds`.
    static bool waitForPorts(const std::vector<std::string>& ports, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, {"JACK_NO_START_SERVER=1"});
            bool all = listed.exitCode == 0;
            for (const std::string& port : ports) all = all && listed.output.find(port + "\n") != std::string::npos;
            if (all) return true;
        }
        return false;
    }
};

// jalv with layer 2 on the pulse oscillator and the mix on layer 2; note 69 from jack_midiseq
// 3.5 s after the plug-in's ports appear (the instrument takes notes once its start-up loading
// is done), recorded with jack_rec.
TEST_F(JackKestrixLV2Jalv, JalvPlaysNote69At440Hz) {
    const kxtest::ProgramResult rateText = kxtest::runProgram({"jack_samplerate"}, 10.0, {"JACK_NO_START_SERVER=1"});
    ASSERT_EQ(rateText.exitCode, 0) << rateText.output;
    const double rate = std::stod(rateText.output);

    std::vector<std::string> jalv{"jalv", "-i", "-x", "-n", kClient};
    for (const auto& [symbol, value] : pulseOnLayer2()) {
        jalv.push_back("-c");
        jalv.push_back(symbol + "=" + std::to_string(value));
    }
    jalv.push_back(kPluginURI);
    // jalv's standard output to one file, its standard error to another.
    const auto jalvLog = kxtest::temporaryPath("kx-lv2-jalv", ".log");
    const kxtest::RemoveOnExit removeLog(jalvLog);
    const auto jalvErrors = kxtest::temporaryPath("kx-lv2-jalv", ".err");
    const kxtest::RemoveOnExit removeErrors(jalvErrors);
    jalv.insert(jalv.begin(), {"sh", "-c", "exec \"$@\" 2>\"$KX_JALV_STDERR\"", "sh"});
    std::vector<std::string> jalvEnvironment = environment();
    jalvEnvironment.push_back("KX_JALV_STDERR=" + jalvErrors.string());
    jalvEnvironment.push_back("KX_LOG_DEBUG=1");
    kxtest::ChildProcess host(jalv, jalvEnvironment, jalvLog);
    const std::string client = kClient;
    ASSERT_TRUE(waitForPorts({client + ":out_left", client + ":out_right", client + ":events_in"}, 60.0))
        << "jalv's ports did not appear:\n"
        << kxtest::readText(jalvLog) << kxtest::readText(jalvErrors);

    // One loop of 5 s: note 69 from 3.5 s for 1 s; the recording holds the first loop's note.
    const auto frames = [rate](double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * rate)); };
    kxtest::ChildProcess sequencer({"jack_midiseq", kSequencer, frames(5.0), frames(3.5), "69", frames(1.0)},
                                   {"JACK_NO_START_SERVER=1"});
    const auto recording = kxtest::temporaryPath("kx-lv2-jalv", ".wav");
    const kxtest::RemoveOnExit removeRecording(recording);
    // A ring of 5.5 s: its writer thread may fall far behind on a loaded machine without losing
    // frames; it reports any it lost ("overruns").
    const auto recorderLog = kxtest::temporaryPath("kx-lv2-jack-rec", ".log");
    const kxtest::RemoveOnExit removeRecorderLog(recorderLog);
    kxtest::ChildProcess recorder({"jack_rec", "-f", recording.string(), "-d", "6", "-b", "16", "-B", "262144",
                                   client + ":out_left", client + ":out_right"},
                                  {"JACK_NO_START_SERVER=1"}, recorderLog);
    ASSERT_TRUE(waitForPorts({std::string(kSequencer) + ":out"}, 10.0)) << "jack_midiseq's port did not appear";
    const kxtest::ProgramResult connected = kxtest::runProgram(
        {"jack_connect", std::string(kSequencer) + ":out", client + ":events_in"}, 10.0, {"JACK_NO_START_SERVER=1"});
    ASSERT_EQ(connected.exitCode, 0) << connected.output;

    ASSERT_EQ(recorder.waitFor(30.0), 0) << "jack_rec did not finish";
    EXPECT_EQ(kxtest::readText(recorderLog).find("overrun"), std::string::npos) << kxtest::readText(recorderLog);
    // The host is the plug-in's only I/O: the server knows no client of the plug-in's own beside
    // jalv's (one without ports, which jack_lsp would not list, included).
    const kxtest::ProgramResult listed = kxtest::runProgram({"jack_lsp"}, 10.0, {"JACK_NO_START_SERVER=1"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output.find("Kestrix"), std::string::npos) << listed.output;
    EXPECT_FALSE(jackClientExists("Kestrix MIDI"));
    EXPECT_FALSE(jackClientExists("Kestrix"));
    sequencer.terminate();
    EXPECT_EQ(host.terminate(10.0), 0) << kxtest::readText(jalvLog) << kxtest::readText(jalvErrors);

    // The start's lines and the preset count (5 s after it) are log entries on standard error;
    // standard output, the host's, has none of the plug-in's lines.
    const std::string output = kxtest::readText(jalvLog);
    const std::string errors = kxtest::readText(jalvErrors);
    for (const char* line : {"[Kestrix:console] debug: deboog: AU Init\n",
                             "[Kestrix:console] debug: deboog: inited conductor ",
                             "[Kestrix:console] debug: *** TOTAL PRESETS: "}) {
        EXPECT_NE(errors.find(line), std::string::npos) << line << " in\n" << errors;
    }
    for (const char* text : {"deboog", "TOTAL PRESETS", "Kestrix:console"}) {
        EXPECT_EQ(output.find(text), std::string::npos) << text << " in\n" << output;
    }

    double fileRate = 0;
    const auto channels = kxtest::readChannels(recording, fileRate);
    ASSERT_EQ(channels.size(), 2u);
    std::vector<float> mixed(channels[0].size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = channels[0][i] + channels[1][i];
    const std::vector<float> note = kxtest::trimSilence(mixed);
    // 0.1 s from the note's start skipped, then 0.34 s (2.9 Hz bins, the peak refined).
    constexpr std::size_t n = 16384;
    const auto begin = static_cast<std::size_t>(0.1 * fileRate);
    ASSERT_GE(note.size(), begin + n) << "the note is missing or short: " << note.size() << " frames heard\n"
                                      << kxtest::readText(jalvLog);
    EXPECT_NEAR(kxtest::peakFrequency(note, begin, n, fileRate), 440.0, 2.0);
}

} // namespace kestrix_jack_jalv_test
