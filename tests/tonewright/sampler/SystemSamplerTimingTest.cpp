// When the system sampler's notes start: a note scheduled at a frame sounds exactly the unit's
// reported latency after it, at every cycle size (1, 64, 512, 2048 frames), and the renders are
// alike; the sampler metronome's clicks fall on round(k · 60 / tempo · rate) plus that latency.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWSamplerMetronome.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace system_sampler_timing_test {

// Renders a step-shaped sample whose first loud frame marks the note's start, and compares that
// frame with the scheduled one plus the latency. One render loop serves every test: it calls back
// before each cycle, which is where notes are scheduled or the metronome is started, and it
// restarts sample time at 0 on each call. The same schedule is repeated over these cycle sizes;
// the size of 1 comes first and gives the reference output.
constexpr std::uint32_t kCycleSizes[] = {1, 64, 512, 2048};

/// Renders `frames` frames of the left channel in cycles of `cycle` frames from sample time 0;
/// `beforeCycle(start, n)` runs before each cycle.
template <typename BeforeCycle>
std::vector<float> render(platform::SystemSamplerUnit& unit, double rate, std::uint32_t cycle, std::size_t frames,
                          BeforeCycle beforeCycle) {
    (*unit.outputBusses())[0].setFormat(platform::AudioFormat::standard(rate, 2));
    // The format and the largest cycle are set before allocation, as an audio unit requires; no
    // cycle below asks for more than this.
    unit.setMaximumFramesToRender(cycle);
    unit.allocateRenderResources();
    std::vector<float> left(frames), right(cycle);
    for (std::size_t start = 0; start < frames; start += cycle) {
        // The last cycle may be shorter: 7429 frames in cycles of 2048 end with one of 1285.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(cycle, frames - start));
        beforeCycle(start, n);
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, n * static_cast<std::uint32_t>(sizeof(float)), left.data() + start};
        // The right channel is rendered into the same scratch buffer each cycle and dropped, so it
        // needs only one cycle of space.
        list.buffers[1] = {1, n * static_cast<std::uint32_t>(sizeof(float)), right.data()};
        platform::RenderActionFlags flags = 0;
        platform::AudioTimeStamp at;
        at.sampleTime = static_cast<double>(start);
        at.flags = platform::TimeStampFlag::SampleTimeValid;
        EXPECT_EQ(unit.render(flags, at, n, 0, list, {}), 0);
    }
    unit.deallocateRenderResources();
    return left;
}

/// The first frame at or after `from` louder than -60 dBFS.
std::size_t onset(const std::vector<float>& samples, std::size_t from = 0) {
    // A NaN fails this comparison and is passed over, so onset alone does not prove that the
    // output is finite.
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 1e-3F) return i;
    // Silence gives the size, as does a start past the end, so a missing note shows up as a wrong
    // frame number instead of an invalid index.
    return samples.size();
}

// Supplies the step file in a temporary folder. There is one file name, so each call replaces the
// previous step and a unit must load it before the next call.
class SystemSamplerTiming : public samplertest::TempFolderTest {
protected:
    /// A step: 0.5 for `frames` frames, at `rate`, so its first frame is its onset.
    std::filesystem::path stepFile(double rate, std::size_t frames = 3000) {
        const auto path = folder_ / "step.wav";
        EXPECT_TRUE(kxtest::writeWav(path, {std::vector<float>(frames, 0.5F)}, rate, 32));
        return path;
    }
};

TEST_F(SystemSamplerTiming, ANoteStartsItsLatencyAfterItsFrameAtEveryCycleSize) {
    constexpr double kRate = 48000;
    const struct {
        double fileRate;
        std::uint8_t key; // the file's root is 60
    } sounds[] = {{48000, 60}, {44100, 60}, {48000, 72}};
    // The three sounds play at their own rate, resampled from 44.1 kHz, and an octave up at double
    // speed, so interpolation must not shift the onset.
    for (const auto& sound : sounds) {
        const auto file = stepFile(sound.fileRate);
        const auto makeUnit = [&] {
            auto unit =
                platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
            (*unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 2));
            unit->loadAudioFiles({file});
            return unit;
        };
        // The latency is reported in seconds, so it is multiplied by the rate to get frames.
        const double latency = makeUnit()->latency() * kRate;
        EXPECT_EQ(latency, 64) << "one block of the synthesizer";

        // Frames on the synthesizer's blocks and between them; 1000 lies between cycles of one frame.
        for (const std::size_t frame : {std::size_t{0}, std::size_t{1000}, std::size_t{1024}, std::size_t{3333},
                                        std::size_t{22057}}) {
            std::vector<float> first;
            for (const std::uint32_t cycle : kCycleSizes) {
                // A used synthesizer could carry over voices or a different block position, which
                // would spoil the exact comparison between cycle sizes.
                const auto unit = makeUnit(); // each render from a new synthesizer
                // The condition holds for exactly one cycle, and the offset counts from that
                // cycle's start: frame 3333 is offset 5 in cycles of 64, 261 in cycles of 512 and
                // 1285 in cycles of 2048. The 4096 frames after the note cover the whole step and
                // its end, at most about 3265 frames plus the latency.
                const auto out = render(*unit, kRate, cycle, frame + 4096, [&](std::size_t start, std::uint32_t n) {
                    if (frame >= start && frame < start + n)
                        unit->musicDeviceMIDIEvent(0x90, sound.key, 127, static_cast<std::uint32_t>(frame - start));
                });
                EXPECT_EQ(onset(out), frame + static_cast<std::size_t>(latency))
                    << frame << " in cycles of " << cycle << ", a file at " << sound.fileRate << " Hz, key "
                    << int(sound.key);
                if (first.empty()) {
                    first = out;
                } else {
                    // Sample for sample equality with no tolerance, so the cycle size may not
                    // change even rounding.
                    EXPECT_EQ(out, first) << frame << ": cycles of " << cycle << " against cycles of 1";
                }
            }
        }
    }
}

TEST_F(SystemSamplerTiming, AFloodOfMessagesLeavesLaterNotesOnTime) {
    constexpr double kRate = 48000;
    auto unit = platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
    (*unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 2));
    unit->loadAudioFiles({stepFile(kRate)});
    // 1000 messages a cycle for 16 one-frame cycles: more than wait at once for their block.
    const auto out = render(*unit, kRate, 1, 8192, [&](std::size_t start, std::uint32_t) {
        // 16000 volume messages arrive within 16 frames, less than one 64-frame block of the
        // synthesizer. The values run from 0 to 127 repeatedly, and each cycle ends on 103.
        if (start < 16)
            for (int i = 0; i < 1000; ++i) unit->musicDeviceMIDIEvent(0xB0, 7, static_cast<std::uint32_t>(i % 128), 0);
        // Asks for full volume again, so the later note is not left at one of the flood's values.
        if (start == 16) unit->musicDeviceMIDIEvent(0xB0, 7, 127, 0);
        if (start == 3000) unit->musicDeviceMIDIEvent(0x90, 60, 127, 0);
    });
    // The note at frame 3000 plus the latency of 64 frames.
    EXPECT_EQ(onset(out), 3064u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
}

TEST_F(SystemSamplerTiming, MetronomeClicksFallOnTheirFramesAtEveryCycleSize) {
    constexpr double kRate = 44100;
    // A click of 2000 frames, about 45 ms, is far shorter than a beat at either tempo.
    const auto metronome = TWSamplerMetronome::make(stepFile(kRate, 2000));
    (*metronome->unit()->outputBusses())[0].setFormat(platform::AudioFormat::standard(kRate, 2));
    const auto latency = static_cast<std::size_t>(metronome->unit()->latency() * kRate);
    for (const double tempo : {120.0, 90.0}) {
        // One metronome serves all renders, so it is stopped and returned to beat 0 before the
        // tempo changes.
        metronome->stop();
        metronome->setBeatTime(0);
        metronome->setTempo(tempo);
        const double framesPerBeat = 60 / tempo * kRate;
        // Nine beats are rendered and eight checked, which leaves room for the last click: at 120
        // BPM a beat is 22050 frames and the render 198450.
        const auto frames = static_cast<std::size_t>(9 * framesPerBeat);
        for (const std::uint32_t cycle : kCycleSizes) {
            const auto out = render(*metronome->unit(), kRate, cycle, frames, [&](std::size_t start, std::uint32_t) {
                // Started from the callback so that the unit is already allocated, and anchored to
                // sample time 0, the first frame of this render.
                if (start == 0) {
                    platform::AudioTimeStamp zero;
                    zero.sampleTime = 0;
                    zero.flags = platform::TimeStampFlag::SampleTimeValid;
                    metronome->playAt(zero);
                }
            });
            // Without stopping and rewinding, the next cycle size would not begin with beat 0 at
            // its first frame.
            metronome->stop();
            metronome->setBeatTime(0);
            std::size_t from = 0;
            for (int k = 0; k < 8; ++k) {
                // Beat 3 at 90 BPM falls on 88200 plus the latency. Rounding matters because 60 /
                // 90 is inexact, and truncating a product just below a whole number would lose a
                // frame.
                const auto expected = static_cast<std::size_t>(std::round(k * 60 / tempo * kRate)) + latency;
                const std::size_t heard = onset(out, from);
                EXPECT_EQ(heard, expected) << "beat " << k << " at " << tempo << " BPM in cycles of " << cycle;
                // The click's 2000 frames and 100 to spare, yet well short of the next beat. A
                // stray sound between clicks would be heard first and fail the comparison.
                from = heard + 2100; // past the click
            }
        }
    }
}

} // namespace system_sampler_timing_test
