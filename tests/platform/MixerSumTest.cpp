// The mixer's sums, bit for bit, against the mixing rule computed here sample by sample in
// float: per input, gain = limit(output volume × limit(source volume)); pan p (limited to ±1) a
// linear balance, left × (1 − p) for p > 0, right × (1 + p) for p < 0; a mono input feeds
// every output channel; into a mono output the input's channels are averaged; each output
// sample is 0 + g₀x₀ + g₁x₁ + … in bus order. Layouts with odd cycle lengths, channel counts
// that do not match, a nested mixer, silent inputs, gain changes between cycles and hostile
// gains.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "AudioGraphTestSupport.hpp"

using kxtest::OfflineEngine;
using platform::ManualRenderingStatus;

namespace {

using SumChannels = std::vector<std::vector<float>>;

constexpr float kSumNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSumInf = std::numeric_limits<float>::infinity();

// Sample `frame` of channel `channel` of source `source`: spread over ±1.5 with a few exact
// zeros and negative zeros, whose sign a sum must get right.
float sumSignal(int source, std::uint32_t channel, std::int64_t frame) {
    if (frame % 11 == 3) return -0.0f;
    if (frame % 13 == 5) return 0.0f;
    std::uint32_t x = static_cast<std::uint32_t>(source * 7919 + static_cast<int>(channel) * 104729) ^
                      static_cast<std::uint32_t>(frame * 2654435761u);
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    return static_cast<float>(static_cast<std::int32_t>(x)) * (1.5f / 2147483648.0f);
}

// A source rendering sumSignal; silent ones render nothing and say so.
std::shared_ptr<platform::SourceNode> sumSource(int id, std::uint32_t channels, const bool* silent) {
    return platform::SourceNode::make(
        [id, silent, next = std::int64_t{0}](bool& isSilence, const platform::AudioTimeStamp&, std::uint32_t frames,
                                              platform::AudioBufferList& output) mutable -> platform::OSStatus {
            if (*silent) {
                isSilence = true;
            } else {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                    for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = sumSignal(id, c, next + i);
                }
            }
            next += frames;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, channels));
}

float sumLimit(float gain) {
    return std::isnan(gain) ? 1.0f : std::clamp(gain, -platform::MixerNode::kMaxGain, platform::MixerNode::kMaxGain);
}

struct SumInput {
    SumChannels samples;
    float volume;
    float pan;
};

// The mixing rule, written out.
SumChannels sumReference(const std::vector<SumInput>& inputs, std::uint32_t outputChannels, float outputVolume,
                         std::uint32_t frames) {
    SumChannels out(outputChannels, std::vector<float>(frames, 0.0f));
    const float master = sumLimit(outputVolume);
    for (const SumInput& input : inputs) {
        if (input.samples.empty()) continue; // silent
        const float gain = sumLimit(master * sumLimit(input.volume));
        const float pan = std::isnan(input.pan) ? 0.0f : std::clamp(input.pan, -1.0f, 1.0f);
        const float left = gain * (pan > 0 ? 1 - pan : 1);
        const float right = gain * (pan < 0 ? 1 + pan : 1);
        const auto channels = static_cast<std::uint32_t>(input.samples.size());
        const auto add = [&](std::uint32_t c, const std::vector<float>& in, float g) {
            for (std::uint32_t i = 0; i < frames; ++i) out[c][i] += g * in[i];
        };
        if (outputChannels == 1) {
            for (std::uint32_t k = 0; k < channels; ++k) add(0, input.samples[k], gain / static_cast<float>(channels));
        } else {
            for (std::uint32_t c = 0; c < outputChannels; ++c) {
                if (channels != 1 && c >= channels) break;
                add(c, input.samples[channels == 1 ? 0 : c], c == 0 ? left : c == 1 ? right : gain);
            }
        }
    }
    return out;
}

struct SumSourceSpec {
    std::uint32_t channels;
    float volume;
    float pan;
    bool silent = false;
};

struct SumLayout {
    const char* name;
    std::uint32_t outputChannels;
    std::vector<SumSourceSpec> direct;    // into the main mixer, after the submixer when there is one
    std::vector<SumSourceSpec> submixed;  // into a submixer on the main mixer's bus 0, when not empty
    float submixerVolume = 1;             // the submixer as a source of the main mixer
    float submixerPan = 0;
    float submixerOutputVolume = 1;
    float outputVolume = 1;
};

// What the main mixer renders for `frames` frames from `start` under the layout's gains.
SumChannels sumExpected(const SumLayout& layout, std::int64_t start, std::uint32_t frames) {
    int id = 0;
    const auto inputsOf = [&](const std::vector<SumSourceSpec>& specs) {
        std::vector<SumInput> inputs;
        for (const SumSourceSpec& spec : specs) {
            SumInput input{{}, spec.volume, spec.pan};
            for (std::uint32_t c = 0; c < spec.channels && !spec.silent; ++c) {
                input.samples.emplace_back(frames);
                for (std::uint32_t i = 0; i < frames; ++i) input.samples.back()[i] = sumSignal(id, c, start + i);
            }
            inputs.push_back(std::move(input));
            ++id;
        }
        return inputs;
    };
    std::vector<SumInput> main;
    if (!layout.submixed.empty()) {
        const auto sub = inputsOf(layout.submixed);
        const bool audible = std::any_of(sub.begin(), sub.end(), [](const SumInput& in) { return !in.samples.empty(); });
        // The submixer's output takes the main mixer's channel count (its connection format).
        SumInput mixed{audible ? sumReference(sub, layout.outputChannels, layout.submixerOutputVolume, frames)
                               : SumChannels{},
                       layout.submixerVolume, layout.submixerPan};
        main.push_back(std::move(mixed));
    }
    auto direct = inputsOf(layout.direct);
    main.insert(main.end(), direct.begin(), direct.end());
    return sumReference(main, layout.outputChannels, layout.outputVolume, frames);
}

// The engine for a layout, with handles on everything whose gains a test changes.
struct SumGraph {
    explicit SumGraph(const SumLayout& layout) : offline(layout.outputChannels, 256) {
        auto& engine = *offline.engine;
        int id = 0;
        const auto make = [&](const SumSourceSpec& spec) {
            silent.push_back(std::make_unique<bool>(spec.silent));
            auto node = sumSource(id++, spec.channels, silent.back().get());
            node->setVolume(spec.volume);
            node->setPan(spec.pan);
            engine.attach(node);
            sources.push_back(node);
            return node;
        };
        if (!layout.submixed.empty()) {
            submixer = platform::MixerNode::make();
            engine.attach(submixer);
            for (const auto& spec : layout.submixed) engine.connect(make(spec), submixer, std::nullopt);
            submixer->setVolume(layout.submixerVolume);
            submixer->setPan(layout.submixerPan);
            submixer->setOutputVolume(layout.submixerOutputVolume);
            engine.connect(submixer, engine.mainMixerNode(), std::nullopt);
        }
        for (const auto& spec : layout.direct) offline.feedMixer(make(spec));
        engine.mainMixerNode()->setOutputVolume(layout.outputVolume);
        engine.start();
    }

    OfflineEngine offline;
    std::vector<std::unique_ptr<bool>> silent;
    std::vector<std::shared_ptr<platform::SourceNode>> sources;
    std::shared_ptr<platform::MixerNode> submixer;
};

// Renders `frames` frames and compares every sample's bits with the rule's.
::testing::AssertionResult rendersTheSum(SumGraph& graph, const SumLayout& layout, std::int64_t start,
                                         std::uint32_t frames) {
    if (graph.offline.render(frames) != ManualRenderingStatus::Success) {
        return ::testing::AssertionFailure() << "render failed";
    }
    const SumChannels expected = sumExpected(layout, start, frames);
    for (std::uint32_t c = 0; c < layout.outputChannels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float got = graph.offline.sample(c, i);
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected[c][i])) {
                return ::testing::AssertionFailure() << "channel " << c << " frame " << start + i << ": " << got
                                                     << " is not the sum " << expected[c][i];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

const std::vector<SumLayout>& sumLayouts() {
    static const std::vector<SumLayout> layouts = {
        {"mono sources panned into stereo", 2, {{1, 0.5f, -0.3f}, {1, 1.25f, 0.6f}, {1, 0.7f, 0}, {1, 1, -1}}},
        {"stereo, 3- and 4-channel sources into stereo", 2, {{2, 0.9f, 0.2f}, {3, 1.1f, -0.4f}, {4, 0.3f, 1}}},
        {"channels averaged into mono", 1, {{2, 0.8f, 0.5f}, {1, 1.5f, 0}, {3, 0.6f, -0.5f}}},
        {"a third channel only mono inputs reach", 3, {{2, 1, 0.25f}, {1, 0.75f, -0.25f}, {2, 0.5f, 0}}},
        {"a third channel no input reaches", 3, {{2, 1, 0.25f}, {2, 0.5f, -0.75f}}},
        {"a nested mixer and a direct source",
         2,
         {{1, 0.4f, 0.1f}},
         {{1, 0.6f, -0.5f}, {2, 1.3f, 0.35f}, {1, 1, 0.9f}},
         0.8f,
         -0.2f,
         1.1f,
         0.9f},
        {"silent inputs among audible ones", 2, {{1, 1, 0, true}, {2, 0.5f, 0.5f}, {1, 0.7f, -0.1f, true}, {1, 1, 0}}},
        {"every input silent", 2, {{1, 1, 0, true}, {2, 1, 0, true}}},
        {"one input, output volume 0.3", 2, {{1, 1, 0.4f}}, {}, 1, 0, 1, 0.3f},
    };
    return layouts;
}

} // namespace

TEST(MixerSum, EveryLayoutSumsBitForBitOverCyclesOfEveryLength) {
    for (const SumLayout& layout : sumLayouts()) {
        SCOPED_TRACE(layout.name);
        SumGraph graph(layout);
        std::int64_t start = 0;
        for (const std::uint32_t frames : {256u, 13u, 64u, 1u, 37u, 4u, 255u}) {
            ASSERT_TRUE(rendersTheSum(graph, layout, start, frames)) << frames << " frames";
            start += frames;
        }
    }
}

TEST(MixerSum, GainChangesBetweenCyclesTakeEffectAtTheNextCycle) {
    SumLayout layout = sumLayouts()[5]; // nested
    SumGraph graph(layout);
    auto& main = *graph.offline.engine->mainMixerNode();
    struct Step {
        const char* name;
        void (*apply)(SumLayout&, SumGraph&, platform::MixerNode&);
    };
    const Step steps[] = {
        {"a source's volume",
         [](SumLayout& l, SumGraph& g, platform::MixerNode&) {
             l.submixed[1].volume = 0.25f;
             g.sources[1]->setVolume(0.25f);
         }},
        {"a source's pan",
         [](SumLayout& l, SumGraph& g, platform::MixerNode&) {
             l.submixed[0].pan = 0.75f;
             g.sources[0]->setPan(0.75f);
         }},
        {"the submixer's volume and pan",
         [](SumLayout& l, SumGraph& g, platform::MixerNode&) {
             l.submixerVolume = 1.5f;
             l.submixerPan = 0.5f;
             g.submixer->setVolume(1.5f);
             g.submixer->setPan(0.5f);
         }},
        {"both output volumes",
         [](SumLayout& l, SumGraph& g, platform::MixerNode& m) {
             l.submixerOutputVolume = 0.5f;
             l.outputVolume = 2;
             g.submixer->setOutputVolume(0.5f);
             m.setOutputVolume(2);
         }},
        {"a source falls silent",
         [](SumLayout& l, SumGraph& g, platform::MixerNode&) {
             l.direct[0].silent = true;
             *g.silent[3] = true;
         }},
        {"the submixer's sources all fall silent",
         [](SumLayout& l, SumGraph& g, platform::MixerNode&) {
             for (std::size_t k = 0; k < 3; ++k) {
                 l.submixed[k].silent = true;
                 *g.silent[k] = true;
             }
         }},
    };
    std::int64_t start = 0;
    ASSERT_TRUE(rendersTheSum(graph, layout, start, 100));
    start += 100;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(layout, graph, main);
        for (const std::uint32_t frames : {64u, 7u}) {
            ASSERT_TRUE(rendersTheSum(graph, layout, start, frames));
            start += frames;
        }
    }
}

TEST(MixerSum, HostileGainsRenderAsTheRuleLimitsThem) {
    // Setters ignore NaN; the render limits gains to ±2^20 and pans to ±1.
    struct Case {
        const char* name;
        float volume;
        float pan;
        float outputVolume;
        float keptVolume; // what the node holds after the setter
        float keptPan;
        float keptOutputVolume;
    };
    const Case cases[] = {
        {"NaN volume and pan", kSumNaN, kSumNaN, kSumNaN, 0.5f, 0.25f, 1.0f},
        {"1e30 volume", 1e30f, 0.25f, 1, 1e30f, 0.25f, 1},
        {"1e30 output volume, −1e30 volume", -1e30f, 0.25f, 1e30f, -1e30f, 0.25f, 1e30f},
        {"infinite volumes, pan beyond the right", kSumInf, 1e30f, kSumInf, kSumInf, 1e30f, kSumInf},
        {"pan beyond the left", 2, -kSumInf, 0.5f, 2, -kSumInf, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SumLayout layout{"hostile", 2, {{1, 0.5f, 0.25f}, {2, 0.75f, -0.5f}}};
        SumGraph graph(layout);
        ASSERT_TRUE(rendersTheSum(graph, layout, 0, 32));
        graph.sources[0]->setVolume(c.volume);
        graph.sources[0]->setPan(c.pan);
        graph.offline.engine->mainMixerNode()->setOutputVolume(c.outputVolume);
        EXPECT_EQ(graph.sources[0]->volume(), c.keptVolume);
        EXPECT_EQ(graph.sources[0]->pan(), c.keptPan);
        EXPECT_EQ(graph.offline.engine->mainMixerNode()->outputVolume(), c.keptOutputVolume);
        layout.direct[0].volume = c.keptVolume;
        layout.direct[0].pan = c.keptPan;
        layout.outputVolume = c.keptOutputVolume;
        ASSERT_TRUE(rendersTheSum(graph, layout, 32, 45));
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            for (std::uint32_t i = 0; i < 45; ++i) EXPECT_TRUE(std::isfinite(graph.offline.sample(channel, i)));
        }
    }
}

namespace {

// Pulls its input as two halves of the cycle, each at its own time: the mixer it reads renders
// again for each half, and reads its own inputs again.
class HalvingReader : public platform::AudioNode {
public:
    static std::shared_ptr<HalvingReader> make() { return std::shared_ptr<HalvingReader>(new HalvingReader()); }
    std::string name() const override { return "HalvingReader"; }

protected:
    HalvingReader() : AudioNode(1, 1) {}
    platform::OSStatus render(platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timeStamp,
                              std::uint32_t frames, platform::AudioNodeBus, platform::AudioBufferList& output,
                              const platform::RenderPull& pull) override {
        const std::uint32_t first = frames / 2;
        for (const std::uint32_t offset : {0u, first}) {
            const std::uint32_t count = offset == 0 ? first : frames - first;
            platform::AudioBufferList half;
            half.numberBuffers = output.numberBuffers;
            for (std::uint32_t k = 0; k < output.numberBuffers; ++k) {
                half.buffers[k] = {1, count * static_cast<std::uint32_t>(sizeof(float)), output.channel(k) + offset};
            }
            platform::AudioTimeStamp stamp = timeStamp;
            stamp.sampleTime += offset;
            const platform::OSStatus status = pull(flags, stamp, count, 0, half);
            if (status != platform::RenderStatus::NoErr) return status;
        }
        return platform::RenderStatus::NoErr;
    }
};

} // namespace

TEST(MixerSum, AMixerPulledForAnotherLengthReadsItsInputsAgain) {
    // ramp (counting its rendered frames) → submixer (pan 0.5) → halving reader → main mixer.
    // Each cycle renders the ramp for the whole cycle first; then each half makes the submixer
    // render again and the ramp with it, so the output carries the ramp's next frames.
    OfflineEngine offline(2, 64);
    auto& engine = *offline.engine;
    auto ramp = kxtest::rampSource();
    ramp->setPan(0.5f);
    auto submixer = platform::MixerNode::make();
    auto reader = HalvingReader::make();
    engine.attach(ramp);
    engine.attach(submixer);
    engine.attach(reader);
    engine.connect(ramp, submixer, std::nullopt);
    engine.connect(submixer, reader, 0, 0, std::nullopt);
    engine.connect(reader, engine.mainMixerNode(), std::nullopt);
    engine.start();
    float next = 0;
    for (const std::uint32_t frames : {64u, 10u, 33u}) {
        ASSERT_EQ(offline.render(frames), ManualRenderingStatus::Success);
        next += static_cast<float>(frames); // the cycle's own render of the ramp
        for (std::uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(offline.sample(0, i), 0.5f * (next + static_cast<float>(i))) << frames << " frames, frame " << i;
            ASSERT_EQ(offline.sample(1, i), next + static_cast<float>(i)) << frames << " frames, frame " << i;
        }
        next += static_cast<float>(frames);
    }
}
