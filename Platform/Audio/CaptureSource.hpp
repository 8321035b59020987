#pragma once
// Audio capture beside the audio graph: once started, a source hands each captured buffer (its
// channels, frame count, channel count and the rate it was captured at) to a handler on a thread
// of its own, one buffer after another in capture order. On JACK the source is a client of its
// own whose input ports follow the session's preferred input (at start); a test source captures
// the buffers a test gives it.
//
// Threads: start, stop and destruction on the controlling thread. Capturing (the JACK process
// thread, or a test's deliver) allocates, locks and blocks on nothing: a buffer goes into one of a
// fixed set of slots, or is dropped and counted when the handler has fallen that far behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"

namespace platform {

struct CaptureOptions {
    /// Input ports of the JACK client (1 … CaptureSource::kMaxChannels).
    std::uint32_t channels = 2;
    /// JACK appends a suffix when the name is taken.
    std::string clientName = "Kestrix Capture";
    /// Empty for JACK's default server.
    std::string serverName;
};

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

    /// A JACK client when a server answers; else a source that never captures (logged). Never
    /// starts a server.
    static std::shared_ptr<CaptureSource> openDefault(Handler handler, const CaptureOptions& options = {});
    /// A JACK client; throws platform::Error (code 'stop') when no server answers or the client
    /// cannot be made.
    static std::shared_ptr<CaptureSource> openJack(Handler handler, const CaptureOptions& options = {});
    static std::shared_ptr<TestCaptureSource> makeTest(Handler handler);

    /// Stops first.
    virtual ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    /// Starts capturing; a JACK source connects its ports to the preferred input of the session
    /// (else the first physical capture ports). Throws platform::Error when the device refuses.
    void start();
    /// Stops capturing and drops what was captured but not yet handed over. No handler call
    /// starts after it returns, and one in progress has ended (unless stop is called from the
    /// handler itself).
    void stop();
    bool isCapturing() const;
    /// True once the device can never capture again (a JACK client whose server shut down).
    bool isLost() const;
    std::string name() const;
    /// Buffers dropped because every slot was waiting for the handler.
    std::uint64_t droppedBuffers() const;

protected:
    struct Impl;
    CaptureSource();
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
