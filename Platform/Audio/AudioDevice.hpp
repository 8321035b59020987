#pragma once
// Audio devices the engine renders to outside manual rendering: a JACK client, a PulseAudio
// stream, an ALSA PCM, and a null device driven by a timer thread when nothing else can be opened.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Session/AudioSession.hpp"

namespace platform {

/// What to open. The null device uses only the channel counts.
struct AudioDeviceOptions {
    std::uint32_t outputChannels = 2;
    std::uint32_t inputChannels = 0;
    /// The JACK client's name (JACK appends a suffix when the name is taken); the PulseAudio
    /// client's and its streams' names.
    std::string clientName = "Kestrix";
    /// The JACK server; empty for JACK's default ($JACK_DEFAULT_SERVER, else "default").
    std::string serverName;
    /// The output to play to: a PulseAudio sink (its name, its description, or a part of either)
    /// or an ALSA PCM name; empty for the server's default. openDefault() takes it from
    /// KX_AUDIO_DEVICE_NAME when empty. A name that matches nothing is logged and the default used.
    std::string deviceName;
    /// Connect the JACK ports to the physical ones at start. Unset: yes, unless the environment
    /// sets KX_JACK_NO_AUTOCONNECT=1. The inputs connect to the session's preferred input.
    std::optional<bool> autoConnect;
    /// Whether the device reports its hardware values and output latency to the session (a
    /// capture client beside the engine's device does not).
    bool reportsToSession = true;
};

class AudioDevice {
public:
    /// The device's render callback, called on its real-time thread once per period.
    class Client {
    public:
        virtual ~Client() = default;
        /// Fill `output` (one buffer per output channel, `frames` frames, silent on entry) from the
        /// graph; `input` holds the period's input channels or is null. The time stamp's sample time
        /// counts the frames rendered since start; its host time is HostTime::now() at the call.
        /// `frames` may differ from bufferFrames() around a buffer-size change. Must not allocate,
        /// lock or throw.
        virtual void renderDevice(std::uint32_t frames, const AudioBufferList* input, AudioBufferList& output,
                                  const AudioTimeStamp& timeStamp) noexcept = 0;
    };

    virtual ~AudioDevice() = default;

    /// Chosen by KX_AUDIO_DEVICE: "null" the null device; "jack", "pulse" or "alsa" that back end or
    /// a thrown platform::Error; unset (or "auto", or a value it does not know, which is logged)
    /// JACK when a server is reachable, else PulseAudio when a server answers, else ALSA's default
    /// PCM, else the null device with a logged warning. Never starts a server.
    static std::shared_ptr<AudioDevice> openDefault(const AudioDeviceOptions& options = {});
    /// The rate of the device openDefault() would open now, without opening it: the JACK server's
    /// rate; else the rate the PulseAudio sink that would be played to gives a stream (the named
    /// one, else the server's default); else the rate ALSA's PCM grants for the preferred rate;
    /// none when it would open the null device (KX_AUDIO_DEVICE=null, or nothing answers), whose
    /// rate is the preferred one. Each back end is asked through a short-lived client or PCM,
    /// never started, never starting a server; a PulseAudio server that does not answer is given
    /// up on after two seconds. The answer is kept until `askAgain`, or until another choice of
    /// device or server (KX_AUDIO_DEVICE, KX_AUDIO_DEVICE_NAME, JACK_DEFAULT_SERVER, PULSE_SERVER,
    /// ALSA_CONFIG_PATH) or preferred rate asks it again. Concurrent callers wait for one
    /// question. Off the render thread.
    static std::optional<double> defaultDeviceSampleRate(bool askAgain = false);
    /// The former name of defaultDeviceSampleRate.
    static std::optional<double> defaultJackSampleRate(bool askAgain = false) { return defaultDeviceSampleRate(askAgain); }
    /// A JACK client of a running server; throws platform::Error (code 'stop', the failure reason
    /// saying why) when none is reachable or the client cannot be made.
    static std::shared_ptr<AudioDevice> openJack(const AudioDeviceOptions& options = {});
    /// A PulseAudio playback stream, with a record stream when input channels are asked for (only
    /// a record stream without output channels); throws platform::Error (code 'stop') when no
    /// server answers or the streams cannot be made. Never starts a server.
    static std::shared_ptr<AudioDevice> openPulse(const AudioDeviceOptions& options = {});
    /// An ALSA playback PCM, with a capture PCM when input channels are asked for (only a capture
    /// PCM without output channels); throws platform::Error (code 'stop') when it cannot be
    /// opened with the options' channel count.
    static std::shared_ptr<AudioDevice> openAlsa(const AudioDeviceOptions& options = {});
    static std::shared_ptr<AudioDevice> openNull(double sampleRate = 44100, std::uint32_t bufferFrames = 512,
                                                 std::uint32_t outputChannels = 2, std::uint32_t inputChannels = 0);

    virtual std::string name() const = 0;
    virtual double sampleRate() const = 0;
    virtual std::uint32_t bufferFrames() const = 0;
    virtual std::uint32_t outputChannels() const = 0;
    virtual std::uint32_t inputChannels() const = 0;
    /// The device's ports as the session lists them. The engine reports its device's route to the
    /// session when it starts; a device started on its own leaves the session's route as it was.
    virtual SessionRoute route() const = 0;
    /// The inputs the back end offers, as the session lists them (JACK: its physical capture
    /// ports; PulseAudio: its sources but monitors; ALSA: its capture PCMs; see
    /// docs/architecture.md); none when the back end gives no list. Asked anew at each call; off
    /// the render thread.
    virtual std::optional<std::vector<SessionPort>> availableInputs() const { return std::nullopt; }
    /// Moves the device's inputs to that one of availableInputs(): JACK, while running, connects
    /// them to its selected data source, else its first channels, or to the first input when none
    /// is given; PulseAudio moves the record stream to that source, ALSA captures from that PCM
    /// (the default source or PCM when none is given). Refusals are logged. Back ends without a
    /// choice of inputs, and devices without inputs, do nothing.
    virtual void selectInput(const std::optional<SessionPort>& /*input*/) {}

    /// Starts calling the client on the device thread; throws platform::Error when it cannot.
    /// Starting a running device stops it first, so the previous client gets no callback after
    /// start returns. FTZ/DAZ are set on the device thread before its first callback.
    virtual void start(Client& client) = 0;
    /// Stops; no callback runs after it returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    /// Periods the device reported as missed (over- or underruns) since it was opened; 0 for a
    /// device that cannot tell.
    virtual std::uint64_t xrunCount() const { return 0; }

    /// True once the device can never run again (a JACK client whose server shut down); a lost
    /// device stays lost, and start() refuses. The configuration-change handler hears the loss.
    virtual bool isLost() const { return false; }
    /// A new device opened as this one was (a JACK client of the same server with the same
    /// options), or null when that cannot be done now (no server answers; never starts one) or
    /// ever (the null device). Off the render thread.
    virtual std::shared_ptr<AudioDevice> reopen() const { return nullptr; }

    /// Called (off the render thread) when the device goes away or changes its configuration.
    /// May be set on any thread. The handler may stop the device or drop the last reference to
    /// it (the device is then destroyed before the handler returns); destroying the device from
    /// another thread waits for a handler that is running.
    void setConfigurationChangeHandler(std::function<void()> handler);

protected:
    /// Calls the handler, if any, on the calling thread.
    void configurationChanged();

private:
    mutable std::mutex handlerMutex_;
    std::function<void()> configurationChangeHandler_;
};

} // namespace platform
