#pragma once
// The wave-table player's kernel: a sample held in memory, one table per channel (channel 0 plays
// the first, every other channel the second), played over TWRangePlayer's logic (positions in
// table frames) at a ramped rate whose sign is the direction, with a ramped volume. A MIDI note-on
// starts a play at volume velocity / 127; a note-off stops it without the completion handler.
//
// The tables are made once by setupAudioFileTable and filled by loadAudioData on the caller's
// thread; each change is a fresh pair handed to the render thread, which takes it up between
// cycles and hands the pair it replaced back for the caller's thread to free.
//
// Threads: as TWRangePlayer's; setupAudioFileTable, loadAudioData and destroy belong to the thread
// that drives the unit. process and handleMIDIEvent run on the render thread and allocate, lock
// and free nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWRangePlayer.hpp"

class TWWaveTableDSPKernel : public TWDSPKernel, public TWOutputBuffered, public TWRangePlayer {
public:
    static constexpr std::uint64_t kRateAddress = 4;
    static constexpr std::uint64_t kVolumeAddress = 5;
    static constexpr float kMaximumRate = 10;
    static constexpr float kMaximumVolume = 10;
    /// Frames per table at most (a size asking for more is refused).
    static constexpr std::uint32_t kMaximumFrames = 1U << 27;

    TWWaveTableDSPKernel() = default;
    ~TWWaveTableDSPKernel() override;
    TWWaveTableDSPKernel(const TWWaveTableDSPKernel&) = delete;
    TWWaveTableDSPKernel& operator=(const TWWaveTableDSPKernel&) = delete;

    void init(int channelCount, double rate) override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;

    /// Makes two zero tables of size / 2 frames, once: nothing when they were made before (or a
    /// sample was loaded). False when nothing was made.
    bool setupAudioFileTable(std::uint32_t size);
    /// Samples laid out channel after channel (`size` in all). Refused (false, logged) before
    /// setupAudioFileTable; at most the tables' size of frames is kept. Calls the load-completion
    /// handler.
    bool loadAudioData(const float* samples, std::uint32_t size, float fileSampleRate, std::uint32_t fileChannels);
    /// Frames per table (ftbl_size).
    std::uint32_t size() const noexcept { return tableSize_.load(); }
    /// Drops both tables.
    void destroy();

    /// Jumps the rate to the value (kept within −10 … 10; NaN is ignored).
    void setRate(double rate) noexcept;
    double rate() const noexcept { return rateRamper_.getUIValue(); }
    void setRateTarget(float rate) noexcept;
    /// Clamped to 0 … 10, at once; NaN is ignored.
    void setVolume(float volume) noexcept;
    void setVolumeTarget(float volume) noexcept;
    float volumeTarget() const noexcept { return volumeRamper_.getUIValue(); }
    bool isSetUp() const noexcept { return resetted_.load(); }
    void setSetUp(bool setUp) noexcept { resetted_.store(setUp); }
    void clearRamps() noexcept {
        rateRamper_.reset();
        volumeRamper_.reset();
    }

protected:
    double rateForPosition() const noexcept override { return rateRamper_.getUIValue(); }

private:
    struct Tables {
        std::uint32_t frames = 0;
        std::vector<float> first;  // frames + 1 entries, the last 0
        std::vector<float> second;
    };

    /// Hands a pair to the render thread; frees what it gave back.
    void handOver(std::unique_ptr<Tables> tables);
    void takeUpTables() noexcept;
    static float readTable(const std::vector<float>& table, std::uint32_t frames, double x) noexcept;

    ParameterRamper rateRamper_{1};
    ParameterRamper volumeRamper_{1};
    std::atomic<double> sourceSampleRate_{0};
    std::atomic<bool> resetted_{false};
    std::atomic<std::uint32_t> tableSize_{2};

    std::mutex controlMutex_;
    std::uint32_t currentSize_ = 2; // frames loaded (current_size)
    bool hasTables_ = false;

    // A pair of no frames stands for no tables.
    std::atomic<Tables*> pending_{nullptr};
    std::atomic<Tables*> retired_{nullptr};
    Tables* live_ = nullptr;
};
