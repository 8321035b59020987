/*
 * Renders one second of a sine offline, through a mixer and the manager's output, and checks its
 * level and frequency on each channel. Every case sets a new offline engine, builds its graph and
 * starts the manager before rendering. The blocks are gathered into one vector for each channel,
 * which measure() reduces to an RMS and a frequency.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ManagerTestSupport.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

using kxtest::ManagerTest;
using kxtest::SourceTWNode;
using kxtest::sine;

namespace {

class ManagerRender : public ManagerTest {};

struct Measure {
    double rms = 0;
    double frequency = 0;
};

/// RMS, and frequency from the first and last rising zero crossings (interpolated).
Measure measure(const std::vector<float>& samples, double rate) {
    Measure result;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    result.rms = std::sqrt(sum / double(samples.size()));
    // Negative means that no crossing has been found yet.
    double first = -1;
    double last = -1;
    // Starts at -1 because n crossings enclose n - 1 cycles; the first crossing brings it to 0.
    int cycles = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Straight line between the two samples: from -0.1 at index 9 to 0.3 at index 10 the
            // crossing lies at 9 + 0.1 / 0.4 = 9.25.
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    }
    // Fewer than two crossings enclose no whole cycle, so the frequency stays 0 and nothing is
    // divided by zero.
    if (cycles > 0) result.frequency = rate * cycles / (last - first);
    return result;
}

} // namespace

TEST_F(ManagerRender, SineThroughAMixerAndTheFinalMixerRendersAtItsLevelAndFrequency) {
    struct Case {
        double frequency;
        double amplitude;
        double volume;
    };
    for (const Case& c : {Case{440, 0.5, 1.0}, Case{1000, 0.8, 0.5}}) {
        SCOPED_TRACE(c.frequency);
        TWManager::setEngine(offlineEngine());
        const auto source = SourceTWNode::make(sine(c.frequency, c.amplitude));
        const auto mixer = TWMixer::make({source});
        mixer->setVolume(c.volume);
        TWManager::setOutput(mixer);
        TWManager::start();

        const auto rate = TWSettings::sampleRate();
        const auto format = TWSettings::audioFormat();
        auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
        std::vector<std::vector<float>> channels(format.channelCount());
        const auto total = static_cast<std::uint32_t>(rate);
        for (std::uint32_t done = 0; done < total;) {
            // The last block is cut to the frames still missing, so exactly `total` frames are
            // gathered.
            const auto frames = std::min(kxtest::kMaximumFrames, total - done);
            ASSERT_EQ(engine()->renderOffline(frames, *buffer), platform::ManualRenderingStatus::Success);
            for (std::uint32_t ch = 0; ch < format.channelCount(); ++ch) {
                const float* data = buffer->floatChannelData()[ch];
                channels[ch].insert(channels[ch].end(), data, data + frames);
            }
            done += frames;
        }

        for (const auto& samples : channels) {
            const auto result = measure(samples, rate);
            // A sine's RMS is its amplitude over the square root of 2: the second case gives 0.8 *
            // 0.5 / 1.414, about 0.283.
            EXPECT_NEAR(result.rms, c.amplitude * c.volume / std::sqrt(2.0), 1e-3);
            EXPECT_NEAR(result.frequency, c.frequency, 0.01);
        }
        TWManager::stop();
    }
}
