#pragma once
// A sampler metronome that records the note-ons its render block sends, and an offline render of
// a metronome's unit (44.1 kHz unless told otherwise) with sample and host times.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWSamplerMetronome.hpp"

namespace metronometest {

constexpr double kRate = 44100;

struct SentNote {
    std::uint8_t note;
    std::uint8_t velocity;
    double frame;  // cycle start + offset
    friend bool operator==(const SentNote&, const SentNote&) = default;
};

/// Records every note-on (render thread, no allocation) instead of sending it; `cycleStart` is
/// added to each offset.
class RecordingMetronome : public TWSamplerMetronome {
public:
    static std::shared_ptr<RecordingMetronome> make(const std::filesystem::path& sound = {},
                                                    const std::filesystem::path& downBeatSound = {}) {
        std::shared_ptr<RecordingMetronome> metronome(new RecordingMetronome());
        metronome->setUp(sound, downBeatSound);
        return metronome;
    }

    /// Calls the render block on a stretch starting at timeline time `time`.
    void callBlock(double time, std::uint32_t frames, std::uint32_t bufferOffset = 0) {
        platform::AudioTimeStamp stretch;
        stretch.sampleTime = time;
        stretch.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        block_(timelineTap()->timeline(), &stretch, bufferOffset, frames, nullptr);
    }

    std::vector<SentNote> sent() const { return {notes_.begin(), notes_.begin() + static_cast<long>(count_)}; }
    void clear() { count_ = 0; }
    double cycleStart = 0;

protected:
    void sendNoteOn(std::uint8_t note, std::uint8_t velocity, std::uint32_t offset) noexcept override {
        if (count_ < notes_.size()) notes_[count_++] = {note, velocity, cycleStart + offset};
    }

private:
    RecordingMetronome() : block_(timelineBlock()) {}

    TWTimelineBlock block_;
    std::array<SentNote, 256> notes_{};
    std::size_t count_ = 0;
};

/// Renders the unit in cycles of 512 frames from sample time 0, with host times that follow the
/// rate; keeps the left channel.
class MetronomeRenderer {
public:
    explicit MetronomeRenderer(platform::SystemSamplerUnit& unit, double rate = kRate) : unit_(unit), rate_(rate) {
        (*unit_.outputBusses())[0].setFormat(platform::AudioFormat::standard(rate_, 2));
        unit_.setMaximumFramesToRender(kBlock);
        unit_.allocateRenderResources();
    }
    ~MetronomeRenderer() { unit_.deallocateRenderResources(); }
    MetronomeRenderer(const MetronomeRenderer&) = delete;
    MetronomeRenderer& operator=(const MetronomeRenderer&) = delete;

    platform::AudioTimeStamp stamp(double sampleTime) const {
        platform::AudioTimeStamp at;
        at.sampleTime = sampleTime;
        at.hostTime = hostBase_ + platform::HostTime::secondsToTicks(sampleTime / rate_);
        at.flags = platform::TimeStampFlag::SampleTimeValid | platform::TimeStampFlag::HostTimeValid;
        return at;
    }

    /// Renders until `frames` frames were rendered in all; `beforeCycle(start)` runs before each.
    template <typename BeforeCycle>
    void renderTo(std::size_t frames, BeforeCycle beforeCycle) {
        std::vector<float> right(kBlock);
        while (left.size() < frames) {
            const auto start = left.size();
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, frames - start));
            left.resize(start + n);
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * static_cast<std::uint32_t>(sizeof(float)), left.data() + start};
            list.buffers[1] = {1, n * static_cast<std::uint32_t>(sizeof(float)), right.data()};
            beforeCycle(static_cast<double>(start));
            platform::RenderActionFlags flags = 0;
            const platform::AudioTimeStamp at = stamp(static_cast<double>(start));
            unit_.render(flags, at, n, 0, list, {});
        }
    }
    void renderTo(std::size_t frames) {
        renderTo(frames, [](double) {});
    }

    std::vector<float> left;

private:
    static constexpr std::uint32_t kBlock = 512;
    platform::SystemSamplerUnit& unit_;
    double rate_;
    std::uint64_t hostBase_ = platform::HostTime::now();
};

} // namespace metronometest
