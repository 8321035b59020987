// The metronome node rendered offline at 60 and 120 bpm, 44.1 and 48 kHz and cycles of 1, 64, 512
// and 2048 frames: every click starts at frame round(k * 60 / tempo * sr), each click calls the
// callback once, and the render is the same at every cycle size. Onsets are counted as the audio
// goes by; no audio is kept.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWMetronome.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace metronome_exact_test {

/// What a render left: the frame of each click's first sound, the clicks the callback heard, a
/// hash of the first channel's samples and the count of frames whose channels differ.
struct Clicks {
    std::vector<std::int64_t> onsets;
    std::int64_t callbacks = 0;
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a over the sample bits
    /// The hash of the first `common` frames.
    std::uint64_t commonHash = 0;
    std::int64_t unequalChannels = 0;
};

class MetronomeExact : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        callbackUgen()->userData = std::any();
        kxtest::ManagerTest::TearDown();
    }

    /// `frames` frames of a metronome at `bpm`, rendered `cycle` frames at a time. Both pitches are
    /// 1000 Hz: the sine's phase steps by an odd amount, so it is 0 at no click's first frame
    /// but the one at frame 0, and every click's first frame sounds (the one at 0 from frame 1).
    static Clicks render(double bpm, std::uint32_t cycle, std::int64_t frames, std::int64_t common) {
        static std::atomic<std::int64_t> heard{0};
        heard = 0;
        const auto metronome = TWMetronome::make();
        metronome->setTempo(bpm);
        metronome->setFrequency1(1000);
        metronome->setFrequency2(1000);
        metronome->setCallback([] { heard.fetch_add(1, std::memory_order_relaxed); });
        metronome->start();
        TWManager::setOutput(metronome);
        if (!TWManager::engine()->isRunning()) TWManager::start();

        const auto format = TWSettings::audioFormat();
        auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
        Clicks clicks;
        // A click sounds for about 0.1 s; a new one follows at least 0.2 s of silence.
        const auto gap = static_cast<std::int64_t>(0.2 * format.sampleRate());
        std::int64_t silent = gap;
        std::int64_t frame = 0;
        while (frame < frames) {
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(cycle, frames - frame));
            if (TWManager::engine()->renderOffline(n, *buffer) != platform::ManualRenderingStatus::Success) {
                ADD_FAILURE() << "render failed at frame " << frame;
                break;
            }
            const float* left = buffer->floatChannelData()[0];
            const float* right = buffer->floatChannelData()[1];
            for (std::uint32_t i = 0; i < n; ++i, ++frame) {
                if (frame == common) clicks.commonHash = clicks.hash;
                const auto bits = std::bit_cast<std::uint32_t>(left[i]);
                clicks.hash = (clicks.hash ^ bits) * 1099511628211ULL;
                if (std::bit_cast<std::uint32_t>(right[i]) != bits) ++clicks.unequalChannels;
                if (left[i] == 0.0f) {
                    ++silent;
                    continue;
                }
                if (silent >= gap) clicks.onsets.push_back(frame);
                silent = 0;
            }
        }
        if (frame == common) clicks.commonHash = clicks.hash;
        clicks.callbacks = heard.load();
        TWManager::stop();
        return clicks;
    }
};

/// Seconds rendered at each cycle size: 30 (the old float clock was off by 2 to 20 ms by then),
/// 5 in 1-frame cycles, whose engine calls cost the most. KX_METRONOME_SECONDS=3600 renders the
/// hour at every size: about 18 minutes in the release tree, nearly two hours under the
/// sanitizers (the program costs about 0.6 µs a frame there, an engine call 7 µs). The clock's
/// own hour, every beat, is MetroExact's.
std::int64_t secondsAt(std::uint32_t cycle) {
    if (const char* text = std::getenv("KX_METRONOME_SECONDS")) return std::atoll(text);
    return cycle == 1 ? 5 : 30;
}

} // namespace metronome_exact_test

using namespace metronome_exact_test;

TEST_F(MetronomeExact, EveryClickAtItsFrameAtEveryCycleSize) {
    for (const double rate : {44100.0, 48000.0}) {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
        for (const double bpm : {60.0, 120.0}) {
            // The hash of every render up to the shortest length, compared between cycle sizes.
            const std::int64_t common = secondsAt(1) * static_cast<std::int64_t>(rate);
            std::uint64_t firstHash = 0;
            for (const std::uint32_t cycle : {2048u, 512u, 64u, 1u}) {
                SCOPED_TRACE(std::to_string(int(rate)) + " Hz, " + std::to_string(int(bpm)) + " bpm, cycles of " +
                             std::to_string(cycle));
                const std::int64_t frames = secondsAt(cycle) * static_cast<std::int64_t>(rate) + 1;
                const auto beats =
                    static_cast<std::int64_t>(std::floor(double(frames - 1) / rate * bpm / 60)) + 1;
                const Clicks clicks = render(bpm, cycle, frames, common);
                ASSERT_EQ(static_cast<std::int64_t>(clicks.onsets.size()), beats);
                EXPECT_EQ(clicks.callbacks, beats);
                EXPECT_EQ(clicks.unequalChannels, 0);
                // The click at frame 0 meets the sine at phase 0: it sounds from frame 1.
                EXPECT_EQ(clicks.onsets[0], 1);
                std::int64_t wrong = 0;
                for (std::int64_t k = 1; k < beats; ++k) {
                    const std::int64_t expected = std::llround(double(k) * 60.0 / bpm * rate);
                    if (clicks.onsets[std::size_t(k)] != expected && wrong++ < 5) {
                        ADD_FAILURE() << "click " << k << " at frame " << clicks.onsets[std::size_t(k)]
                                      << ", expected at " << expected;
                    }
                }
                EXPECT_EQ(wrong, 0);
                if (cycle == 2048) firstHash = clicks.commonHash;
                else EXPECT_EQ(clicks.commonHash, firstHash) << "the render differs from the one in 2048-frame cycles";
            }
        }
    }
}
