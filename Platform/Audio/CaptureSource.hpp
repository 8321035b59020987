#pragma once
// Audio capture beside the audio graph: once started, a source hands each captured buffer (its
// channels, frame count, channel count and the rate it was captured at) to a handler on a thread
// of its own, one buffer after another in capture order. The source is a device of its own
// without outputs that records from the session's preferred input (at start): on JACK a client
// whose input ports connect to it, on PulseAudio a record stream at the source's rate, on ALSA a
// capture PCM at the rate it grants. A test source captures the buffers a test gives it.
//
// Threads: start, stop and destruction on the controlling thread. Capturing (the device's
// thread, or a test's deliver) allocates, locks and blocks on nothing: a buffer goes into one of
// a fixed set of slots, or is dropped and counted when the handler has fallen that far behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"

namespace platform {

struct CaptureOptions {
    /// Channels captured (1 … CaptureSource::kMaxChannels): the JACK client's input ports, the
    /// record stream's or the capture PCM's channels.
    std::uint32_t channels = 2;
    /// The JACK client's (JACK appends a suffix when the name is taken), or the PulseAudio
    /// client's and record stream's.
    std::string clientName = "Kestrix Capture";
    /// Empty for JACK's default server.
    std::string serverName;
};

class AudioDevice;
class TestCaptureSource;

class CaptureSource {
public:
    /// Called on the source's delivery thread. `buffers` holds `channels` buffers of `frames`
    /// samples each, valid during the call only; `frames` may be 0.
    using Handler = std::function<void(const AudioBufferList& buffers, std::uint32_t frames, std::uint32_t channels,
                                       double sampleRate)>;

    static constexpr std::uint32_t kMaxChannels = 16;
    /// A longer period reaches the handler as several buffers of at most this many frames.
    static constexpr std::uint32_t kMaxFrames = 8192;

    /// Chosen as AudioDevice::openDefault chooses (KX_AUDIO_DEVICE): a JACK client when a server
    /// answers, else a PulseAudio record stream when a server answers, else ALSA's capture PCM;
    /// with none of these (or KX_AUDIO_DEVICE=null) a source that never captures (logged). Never
    /// starts a server.
    static std::shared_ptr<CaptureSource> openDefault(Handler handler, const CaptureOptions& options = {});
    /// A JACK client; throws platform::Error (code 'stop') when no server answers or the client
    /// cannot be made.
    static std::shared_ptr<CaptureSource> openJack(Handler handler, const CaptureOptions& options = {});
    /// A PulseAudio record stream; throws platform::Error (code 'stop') when no server answers or
    /// it has no input to record from.
    static std::shared_ptr<CaptureSource> openPulse(Handler handler, const CaptureOptions& options = {});
    /// An ALSA capture PCM; throws platform::Error (code 'stop') when it cannot be opened.
    static std::shared_ptr<CaptureSource> openAlsa(Handler handler, const CaptureOptions& options = {});
    static std::shared_ptr<TestCaptureSource> makeTest(Handler handler);

    /// Stops first.
    virtual ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    /// Starts capturing from the preferred input of the session (else JACK's first physical
    /// capture ports, PulseAudio's default source, ALSA's default PCM). Throws platform::Error
    /// when the device refuses.
    void start();
    /// Stops capturing and drops what was captured but not yet handed over. No handler call
    /// starts after it returns, and one in progress has ended (unless stop is called from the
    /// handler itself).
    void stop();
    bool isCapturing() const;
    /// True once the device can never capture again (a JACK client or PulseAudio stream whose
    /// server went away, an ALSA PCM that failed).
    bool isLost() const;
    std::string name() const;
    /// Buffers dropped because every slot was waiting for the handler.
    std::uint64_t droppedBuffers() const;

protected:
    struct Impl;
    CaptureSource();
    /// A source capturing what `device` (opened without outputs) hands its client.
    static std::shared_ptr<CaptureSource> withDevice(Handler handler, std::uint32_t channels,
                                                     std::shared_ptr<AudioDevice> device);
    /// Queues one buffer for the handler while capturing; false when stopped, refused (more than
    /// kMaxChannels channels or kMaxFrames frames) or dropped. Allocates, locks and blocks on
    /// nothing; one thread at a time.
    bool capture(const float* const* channels, std::uint32_t channelCount, std::uint32_t frames,
                 double sampleRate) noexcept;

    std::unique_ptr<Impl> impl_;
};

/// Captures what a test gives it, on the source's delivery thread like any other source.
class TestCaptureSource final : public CaptureSource {
public:
    /// One buffer: channels[c] holds channel c (all of one length, the frame count; no channels
    /// is a buffer of 0 frames). False when the source is stopped, the lengths differ or the
    /// buffer is refused or dropped.
    bool deliver(const std::vector<std::vector<float>>& channels, double sampleRate);

private:
    friend class CaptureSource;
    TestCaptureSource() = default;
};

} // namespace platform
