#pragma once
// The disk streamer's kernel: plays a sound file from disk between a start and an end point,
// at a rate whose sign is the direction, optionally looping between loop points, with a ramped
// volume. Positions and points are frames of the file (for a stereo file as for a mono one).
// The file is read ahead by a TWDiskStreamCache; a frame whose samples are not read yet plays
// silence and the cycle counts as an underrun.
//
// Playback per frame: `next` := position + step; a play past its end stops (completion handler)
// or, with loop on, enters the loop phase at the loop start (loop end for negative rates); in the
// loop phase passing the loop's far end wraps back (loop callback). A frame in which play ends is
// silent. Outside the loop the direction follows the order of start and end, inside it that of
// the loop points and the rate's sign.
//
// Threads: the setters, start, stop, rewind and seekTo come from the thread that drives the unit
// and only store atomics; start, rewind and seekTo are taken up by the render thread at the next
// cycle. loadFile opens the file on the caller's thread. process runs on the render thread and
// allocates, locks and reads no file; the completion handler and loop callback run there.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWRenderCallback.hpp"
#include "Tonewright/Native/Kernels/TWDiskStreamCache.hpp"

class TWDiskStreamerDSPKernel : public TWDSPKernel, public TWOutputBuffered {
public:
    static constexpr std::uint64_t kVolumeAddress = 4;
    static constexpr float kMaximumVolume = 10;

    TWDiskStreamerDSPKernel();

    void init(int channelCount, double rate) override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;

    /// Opens the file and calls the load-completion handler on the caller's thread. A file that
    /// cannot be read, or has more than two channels, leaves nothing to play.
    TWDiskStreamCache::FileInfo loadFile(const std::string& path);

    // Points in frames; NaN is ignored.
    void setStartPoint(float value) noexcept { storeFinite(startPoint_, value); }
    void setEndPoint(float value) noexcept { storeFinite(endPoint_, value); }
    void setLoopStartPoint(float value) noexcept { storeFinite(loopStartPoint_, value); }
    void setLoopEndPoint(float value) noexcept { storeFinite(loopEndPoint_, value); }
    /// For the next play only.
    void setTempStartPoint(float value) noexcept;
    void setTempEndPoint(float value) noexcept;
    float startPoint() const noexcept { return startPoint_.load(); }
    float endPoint() const noexcept { return endPoint_.load(); }
    float loopStartPoint() const noexcept { return loopStartPoint_.load(); }
    float loopEndPoint() const noexcept { return loopEndPoint_.load(); }

    void setLoop(bool loop) noexcept { loop_.store(loop); }
    /// No smoothing; a value that is not finite is ignored.
    void setRate(double rate) noexcept;
    double rate() const noexcept { return rate_.load(); }
    /// Clamped to 0 … 10, at once; NaN is ignored.
    void setVolume(float volume) noexcept;
    float volumeTarget() const noexcept { return volumeRamper_.getUIValue(); }
    /// The tree's path: the volume ramps to the value (clamped) from the next cycle.
    void setVolumeTarget(float volume) noexcept;

    void setCompletionHandler(TWRenderCallback::Callback handler) { completionHandler_.set(std::move(handler)); }
    void setLoadCompletionHandler(TWRenderCallback::Callback handler) { loadCompletionHandler_.set(std::move(handler)); }
    void setLoopCallback(TWRenderCallback::Callback handler) { loopCallback_.set(std::move(handler)); }

    void start() noexcept;
    void stop() noexcept;
    /// Back to the start position.
    void rewind() noexcept;
    /// To a frame position; NaN is ignored.
    void seekTo(double position) noexcept;
    bool isPlaying() const noexcept { return started_.load(); }
    bool isSetUp() const noexcept { return resetted_.load(); }
    void setSetUp(bool setUp) noexcept { resetted_.store(setUp); }

    /// Progress through the play range, 0 … 1 (1 − progress for negative rates).
    double position() const noexcept;
    /// The frame position the render thread reached.
    double framePosition() const noexcept { return position_.load(); }
    /// Cycles in which a sample was not read ahead in time.
    std::uint64_t underruns() const noexcept { return underruns_.load(); }
    /// Blocks until the reader holds what the play needs next; for callers that render offline.
    void waitForReader() { cache_.waitUntilReady(); }
    void clearRamps() noexcept { volumeRamper_.reset(); }

private:
    enum Move : std::uint32_t { None = 0, Start = 1, Rewind = 2, Seek = 3 };
    struct Range {
        double start;
        double end;
    };

    static void storeFinite(std::atomic<float>& field, float value) noexcept {
        if (std::isfinite(value)) field.store(value);
    }
    Range range(double rate) const noexcept;
    static bool pastEnd(double x, const Range& r, double rate) noexcept;
    double jumpTarget(double rate) const noexcept;
    void takeUpMove(double rate) noexcept;
    float read(double position, std::uint32_t channel, bool& missed) const noexcept;

    TWDiskStreamCache cache_;
    std::atomic<double> sourceSampleRate_{0};
    std::atomic<float> startPoint_{0}, endPoint_{1}, tempStartPoint_{0}, tempEndPoint_{1};
    std::atomic<bool> useTempStartPoint_{false}, useTempEndPoint_{false};
    std::atomic<float> loopStartPoint_{0}, loopEndPoint_{1};
    std::atomic<bool> loop_{false};
    std::atomic<double> rate_{1};
    ParameterRamper volumeRamper_{1};
    std::atomic<bool> started_{false};
    std::atomic<bool> resetted_{false};
    std::atomic<std::uint32_t> move_{None};
    std::atomic<double> seekPosition_{0};
    std::atomic<double> position_{0};
    std::atomic<std::uint64_t> underruns_{0};

    // The render thread's own.
    double renderPosition_ = 0;
    bool mainPlayComplete_ = false;
    bool inLoopPhase_ = false;

    TWRenderCallback completionHandler_;
    TWRenderCallback loadCompletionHandler_;
    TWRenderCallback loopCallback_;
};
