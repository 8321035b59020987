// The native sequencer playing a synth live on the JACK dummy server has the onsets of the same
// sequence rendered offline in cycles of the server's period, counted from the sequence's start.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace jack_cycle_size_render_test {

/// Notes one beat or more apart (120 bpm: half a second), each 25 ms long, so each ends in
/// silence before the next; none in the sequencer's first look-ahead windows.
constexpr double kBeats[] = {0.25, 1.1, 1.9, 2.7, 3.45};
constexpr double kSeconds = 2;

struct Sequence {
    std::shared_ptr<TWPWMOscillatorFilterSynth> synth;
    std::shared_ptr<TWSequencerTrack> track;
};

/// The sequence on the manager's engine (made before it), not yet playing.
Sequence makeSequence() {
    Sequence s;
    TWPWMOscillatorFilterSynth::Arguments arguments;
    arguments.attackDuration = 0.001;
    arguments.releaseDuration = 0.02;
    s.synth = TWPWMOscillatorFilterSynth::make(arguments);
    s.track = TWSequencerTrack::make(s.synth);
    s.track->setTempo(120);
    s.track->setLength(4);
    s.track->setLoopEnabled(false);
    int note = 60;
    for (const double beat : kBeats) s.track->add(static_cast<std::uint8_t>(note++), 110, 0, beat, 0.05);
    TWManager::setOutput(s.synth);
    return s;
}

/// The first frame of each sound: a sample above the level after at least 50 ms below it.
std::vector<std::int64_t> onsets(const std::vector<float>& samples, double rate) {
    constexpr float level = 1e-4F;
    const auto gap = static_cast<std::int64_t>(0.05 * rate);
    std::vector<std::int64_t> found;
    std::int64_t quiet = gap;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= level) {
            ++quiet;
            continue;
        }
        if (quiet >= gap) found.push_back(static_cast<std::int64_t>(i));
        quiet = 0;
    }
    return found;
}

class JackCycleSizeRender : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
    }
    void TearDown() override {
        TWManager::stop();
        platform::MainQueue::runPending();
        kxtest::restoreManagerState();
    }
};

} // namespace jack_cycle_size_render_test

using namespace jack_cycle_size_render_test;

// The sequence starts at the first cycle after play(), which a live start cannot choose: the live
// onsets may lie a whole number of periods after the offline ones, all by the same amount, and
// within that each is at its frame.
TEST_F(JackCycleSizeRender, LiveOnsetsAreTheOfflineOnesFromTheSequencesStart) {
    const auto device = platform::AudioDevice::openJack({.autoConnect = false});
    const double rate = device->sampleRate();
    const std::uint32_t period = device->bufferFrames();
    TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
    const auto frames = static_cast<std::int64_t>(kSeconds * rate);

    // Offline, in cycles of the server's period.
    std::vector<float> offline;
    {
        auto engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                          kxtest::kMaximumFrames);
        TWManager::setEngine(engine);
        const Sequence sequence = makeSequence();
        TWManager::start();
        sequence.track->play();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        for (std::int64_t done = 0; done < frames; done += period) {
            ASSERT_EQ(engine->renderOffline(period, *buffer), platform::ManualRenderingStatus::Success);
            offline.insert(offline.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + period);
        }
        TWManager::stop();
    }
    const std::vector<std::int64_t> expected = onsets(offline, rate);
    ASSERT_EQ(expected.size(), std::size(kBeats)) << "the offline render plays every note";

    // Live: the synth's output as a tap hears it, by sample time. Taps of 4096 frames: the ring
    // holds four of them, slack enough for a tap thread that a busy machine holds back.
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);
    const Sequence sequence = makeSequence();
    std::mutex mutex;
    std::condition_variable heard;
    std::map<std::int64_t, std::vector<float>> live;
    std::int64_t liveFrames = 0;
    const auto output = sequence.synth->avAudioUnitOrNode();
    output->installTap(0, 4096, {}, [&](const platform::PCMBuffer& buffer, const platform::AudioTime& when) {
        if (!when.isSampleTimeValid()) return;
        const float* samples = buffer.floatChannelData()[0];
        std::lock_guard lock(mutex);
        live[when.sampleTime()] = std::vector<float>(samples, samples + buffer.frameLength());
        liveFrames += buffer.frameLength();
        heard.notify_all();
    });
    TWManager::start();
    sequence.track->play();
    {
        // Real time: the sequence's length and a few periods for the start.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return liveFrames >= frames + 16 * std::int64_t{period}; }))
            << liveFrames << " frames heard";
    }
    output->removeTap(0);
    TWManager::stop();

    // Whole buffers from the first one heard, with no gap.
    std::vector<float> samples;
    std::int64_t first = 0;
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(live.empty());
        first = live.begin()->first;
        std::int64_t next = first;
        for (const auto& [time, block] : live) {
            ASSERT_EQ(time, next) << "the tap missed frames";
            samples.insert(samples.end(), block.begin(), block.end());
            next = time + static_cast<std::int64_t>(block.size());
        }
    }
    const std::vector<std::int64_t> got = onsets(samples, rate);
    ASSERT_EQ(got.size(), expected.size()) << "the live render plays every note once";
    const std::int64_t shift = (first + got[0]) - expected[0];
    EXPECT_GE(shift, 0);
    EXPECT_EQ(shift % period, 0) << "the sequence starts on a cycle's first frame";
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(first + got[k] - shift, expected[k]) << "note " << k;
    }
}
