// A mixer's inputs from nodes without inputs share their storage within a cycle: each input must
// still be mixed with its own samples, whatever its source does with its buffers, and a pull of
// a mixer's input from outside must hand back samples that stay that input's.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioGraphTestSupport.hpp"

namespace mixer_input_storage_test {

using platform::AudioBufferList;
using platform::AudioTimeStamp;
using platform::OSStatus;

// Source k's frame at sample time t: (t mod 512) + 1000 k, a whole number, so sums are exact.
float signalOf(int k, double sampleTime) {
    return static_cast<float>(static_cast<std::int64_t>(sampleTime) % 512 + 1000 * k);
}

// A mono source rendering signalOf(k) into the engine's buffers, or, when lending, into a
// vector of its own that it points the list at.
std::shared_ptr<platform::SourceNode> source(int k, bool lends) {
    return platform::SourceNode::make(
        [k, lends, own = std::vector<float>(4096)](bool&, const AudioTimeStamp& time, std::uint32_t frames,
                                                    AudioBufferList& output) mutable -> OSStatus {
            float* samples = lends ? own.data() : output.channel(0);
            for (std::uint32_t i = 0; i < frames; ++i) samples[i] = signalOf(k, time.sampleTime + i);
            if (lends) output.buffers[0].data = samples;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 1));
}

// A source that writes garbage and then fails, or says it is silent: it adds nothing.
std::shared_ptr<platform::SourceNode> nothingSource(bool fails) {
    return platform::SourceNode::make(
        [fails](bool& isSilence, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i) output.channel(0)[i] = 1e30f;
            if (fails) return platform::RenderStatus::ParamError;
            isSilence = true;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 1));
}

TEST(MixerInputStorage, EveryInputIsMixedWithItsOwnSamples) {
    kxtest::OfflineEngine offline(2, 1024);
    auto& engine = *offline.engine;
    auto mixer = engine.mainMixerNode();
    auto other = platform::MixerNode::make();
    engine.attach(other);
    // Inputs 0–4 and 8: plain sources, one lending its own samples, one also read by a second
    // mixer.
    const std::vector<float> volumes = {1, 2, 4, 8, 16, 32};
    std::vector<std::shared_ptr<platform::SourceNode>> sources;
    for (int k = 0; k < 6; ++k) {
        sources.push_back(source(k, k == 2));
        sources[k]->setVolume(volumes[static_cast<std::size_t>(k)]);
        engine.attach(sources[k]);
    }
    for (int k = 0; k < 5; ++k) {
        if (k == 3) {
            engine.connect(sources[k], {{mixer, 3}, {other, 0}}, 0, std::nullopt);
        } else {
            engine.connect(sources[k], mixer, 0, static_cast<platform::AudioNodeBus>(k), std::nullopt);
        }
    }
    other->setVolume(0); // adds +0
    engine.connect(other, mixer, 0, 5, std::nullopt);
    // Between the others: a failing and a silent source.
    const auto failing = nothingSource(true);
    const auto silent = nothingSource(false);
    engine.attach(failing);
    engine.attach(silent);
    engine.connect(failing, mixer, 0, 6, std::nullopt);
    engine.connect(silent, mixer, 0, 7, std::nullopt);
    engine.connect(sources[5], mixer, 0, 8, std::nullopt);
    engine.start();

    double time = 0;
    for (const std::uint32_t frames : {64u, 37u, 1024u, 1u}) {
        ASSERT_EQ(offline.render(frames), platform::ManualRenderingStatus::Success);
        for (std::uint32_t i = 0; i < frames; ++i) {
            float expected = 0;
            for (int k = 0; k < 6; ++k) expected += volumes[static_cast<std::size_t>(k)] * signalOf(k, time + i);
            ASSERT_EQ(offline.sample(0, i), expected) << frames << " frames, frame " << i;
            ASSERT_EQ(offline.sample(1, i), expected) << frames << " frames, frame " << i;
        }
        time += frames;
    }

    // Inputs pulled from outside without a copy, one after another: each list keeps its input's samples.
    std::vector<AudioBufferList> lists(5);
    for (int k = 0; k < 5; ++k) {
        AudioTimeStamp stamp;
        stamp.sampleTime = 5000;
        stamp.flags = platform::TimeStampFlag::SampleTimeValid;
        platform::RenderActionFlags flags = 0;
        ASSERT_EQ(engine.pullNodeInput(*mixer, static_cast<platform::AudioNodeBus>(k), flags, stamp, 100,
                                       lists[static_cast<std::size_t>(k)]),
                  platform::RenderStatus::NoErr);
    }
    for (int k = 0; k < 5; ++k) {
        const AudioBufferList& list = lists[static_cast<std::size_t>(k)];
        ASSERT_EQ(list.numberBuffers, 1u);
        for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(list.channel(0)[i], signalOf(k, 5000 + i)) << k << ", " << i;
    }

    // The engine's cycles mix as before after the pulls.
    ASSERT_EQ(offline.render(64), platform::ManualRenderingStatus::Success);
    float expected = 0;
    for (int k = 0; k < 6; ++k) expected += volumes[static_cast<std::size_t>(k)] * signalOf(k, time);
    EXPECT_EQ(offline.sample(0, 0), expected);
}

} // namespace mixer_input_storage_test
