#pragma once
// The disk streamer's kernel: plays a sound file from disk over the play logic of TWRangePlayer
// (points, loop, direction, handlers; positions in frames, for a stereo file as for a mono one),
// at a rate whose sign is the direction, with a ramped volume. The file is read ahead by a
// TWDiskStreamCache. Rendering live, a frame whose samples are not read yet plays silence and the
// cycle counts as an underrun; rendering offline (the unit's host renders faster than real time
// and waits for each cycle), the render waits for the reader instead, so every frame is the
// file's. start() returns once the play's first blocks are read.
//
// Threads: as TWRangePlayer's. loadFile opens the file on the caller's thread; start waits for the
// reader there (not on a render thread, where it never waits). process runs on the render thread
// and allocates, locks and reads no file; offline it waits for the reader as offline work
// (platform::OfflineWorkScope).

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWDiskStreamCache.hpp"
#include "Tonewright/Native/Kernels/TWRangePlayer.hpp"

class TWDiskStreamerDSPKernel : public TWDSPKernel, public TWOutputBuffered, public TWRangePlayer {
public:
    static constexpr std::uint64_t kVolumeAddress = 4;
    static constexpr float kMaximumVolume = 10;

    void init(int channelCount, double rate) override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;

    /// Opens the file and calls the load-completion handler on the caller's thread. A file that
    /// cannot be read, or has more than two channels, leaves nothing to play.
    TWDiskStreamCache::FileInfo loadFile(const std::string& path);

    /// No smoothing; a value that is not finite is ignored.
    void setRate(double rate) noexcept;
    double rate() const noexcept { return rate_.load(); }
    /// Clamped to 0 … 10, at once; NaN is ignored.
    void setVolume(float volume) noexcept;
    float volumeTarget() const noexcept { return volumeRamper_.getUIValue(); }
    /// The tree's path: the volume ramps to the value (clamped) from the next cycle.
    void setVolumeTarget(float volume) noexcept;

    bool isSetUp() const noexcept { return resetted_.load(); }
    void setSetUp(bool setUp) noexcept { resetted_.store(setUp); }
    /// Cycles in which a sample was not read ahead in time.
    std::uint64_t underruns() const noexcept { return underruns_.load(); }
    /// Blocks until the reader holds what the play needs next; for callers that render offline.
    void waitForReader() { cache_.waitUntilReady(); }
    /// Whether the cycles that follow render offline (the render waits for the reader); set by
    /// the unit's render block on the render thread before each cycle.
    void setRenderingOffline(bool offline) noexcept { renderingOffline_ = offline; }
    void clearRamps() noexcept { volumeRamper_.reset(); }

protected:
    double rateForPosition() const noexcept override { return rate_.load(); }
    void moved(double position, int direction, double jumpTarget) noexcept override {
        cache_.expect(position, direction, jumpTarget);
    }
    void starting(double position, int direction, double jumpTarget) noexcept override;

private:
    float read(double position, std::uint32_t channel, bool& missed) const noexcept;
    /// Writes frame f of every output: the file at the render position times the volume, or 0.
    void writeFrame(std::uint32_t f, std::uint32_t outputs, bool playing, float volume, bool& missed) const noexcept;

    TWDiskStreamCache cache_;
    std::atomic<double> sourceSampleRate_{0};
    std::atomic<double> rate_{1};
    ParameterRamper volumeRamper_{1};
    std::atomic<bool> resetted_{false};
    std::atomic<std::uint64_t> underruns_{0};
    bool renderingOffline_ = false; // render thread only
};
