#pragma once
// A private PulseAudio daemon for tests: its own runtime folder, two null sinks at a fixed rate
// (the first the default), a null source, on request a microphone that records what is played
// into a sink of its own (and then idle sinks suspended), and no other module; started by the
// test and stopped when the object goes. Never the machine's.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace kxtest {

class PulseServer {
public:
    /// The sink the daemon plays into; its monitor is "<kSink>.monitor".
    static constexpr const char* kSink = "kx_null";
    static constexpr const char* kDescription = "KxNull";
    // A second null sink, "kx_second" described as "Second", is there to be chosen by name.
    /// A null source, the daemon's one input besides the sinks' monitors.
    static constexpr const char* kSource = "kx_source";
    static constexpr const char* kSourceDescription = "KxSource";
    /// With a microphone: a null sink that play() plays into, and a source (not a monitor) that
    /// records the sink's monitor as it is, two channels at the server's rate.
    static constexpr const char* kToneSink = "kx_tone";
    static constexpr const char* kMicrophone = "kx_mic";
    static constexpr const char* kMicrophoneDescription = "KxMic";

    /// Starts the daemon and waits (bounded) until it answers. Throws std::runtime_error, quoting
    /// its log, when it does not.
    explicit PulseServer(unsigned rate = 48000, bool microphone = false);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    /// The value of PULSE_SERVER that reaches this daemon.
    const std::string& address() const { return address_; }
    unsigned rate() const { return rate_; }
    /// Kills the daemon at once (SIGKILL): a server lost under its clients. Idempotent.
    void kill();
    /// Starts it again at the same address after kill(), its sinks and source at `rate` (0: the
    /// rate they had).
    void restart(unsigned rate = 0);
    /// Plays `samples` (one channel, at the server's rate) on both channels of the microphone's
    /// sink with pacat, in a process of its own that ends with the samples or when the returned
    /// object goes.
    std::unique_ptr<ChildProcess> play(const std::vector<float>& samples);
    /// Stops (SIGSTOP) or continues (SIGCONT) the daemon: a server that does not answer.
    void freeze(bool frozen);
    /// Runs pactl against the daemon with these arguments.
    ProgramResult pactl(const std::vector<std::string>& arguments) const;

    /// `frames` interleaved stereo float frames recorded from the sink's monitor by parec; empty
    /// (and a reason in `error`) when the recording fails.
    std::vector<float> record(std::size_t frames, std::string& error) const;

private:
    void writeConfiguration() const;
    void launch();

    unsigned rate_;
    bool microphone_;
    unsigned played_ = 0;
    std::filesystem::path folder_;
    std::string address_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace kxtest
