// The render path's profiler hook: with a profiler set, each node rendered in a cycle is reported
// once per render, a mixer's sources (rendered inside its render) on their own and not again in
// the mixer's time, so a cycle's reports never add up to more than the cycle took; with none set,
// nothing is reported.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/RenderProfiler.hpp"

namespace render_profiler_test {

// Counts and sums the reports per node; the map is filled before rendering, so reports do not
// allocate.
class Recorder final : public platform::RenderProfiler {
public:
    struct Tally {
        int renders = 0;
        std::uint64_t nanoseconds = 0;
    };
    void expect(const platform::AudioNode* node) { tallies[node]; }
    void nodeRendered(const platform::AudioNode& node, std::uint64_t nanoseconds) noexcept override {
        const auto found = tallies.find(&node);
        if (found == tallies.end()) {
            ++unknown;
            return;
        }
        ++found->second.renders;
        found->second.nanoseconds += nanoseconds;
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const auto& [node, tally] : tallies) sum += tally.nanoseconds;
        return sum;
    }
    std::map<const platform::AudioNode*, Tally> tallies;
    int unknown = 0;
};

// A source that writes ones after keeping the thread busy for `busy`.
std::shared_ptr<platform::SourceNode> busySource(std::chrono::microseconds busy) {
    return platform::SourceNode::make(
        [busy](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
               platform::AudioBufferList& output) -> platform::OSStatus {
            const auto until = std::chrono::steady_clock::now() + busy;
            while (std::chrono::steady_clock::now() < until) {
            }
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
                for (std::uint32_t i = 0; i < frames; ++i) output.channel(c)[i] = 1.0f;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(kxtest::kGraphRate, 2));
}

TEST(RenderProfiler, EachNodeRenderIsReportedOnceWithTheNestedRendersApart) {
    kxtest::OfflineEngine rig;
    const auto first = busySource(std::chrono::microseconds(2000));
    const auto second = busySource(std::chrono::microseconds(2000));
    rig.feedMixer(first);
    rig.feedMixer(second);
    rig.engine->start();
    ASSERT_EQ(rig.render(64), platform::ManualRenderingStatus::Success);

    Recorder recorder;
    const platform::AudioNode* mixer = rig.engine->mainMixerNode().get();
    const platform::AudioNode* output = rig.engine->outputNode().get();
    for (const platform::AudioNode* node : {static_cast<const platform::AudioNode*>(first.get()),
                                            static_cast<const platform::AudioNode*>(second.get()), mixer, output})
        recorder.expect(node);

    platform::setRenderProfiler(&recorder);
    const auto start = std::chrono::steady_clock::now();
    const auto status = rig.render(64);
    const auto took = std::chrono::steady_clock::now() - start;
    platform::setRenderProfiler(nullptr);
    ASSERT_EQ(status, platform::ManualRenderingStatus::Success);
    EXPECT_TRUE(rig.holds(2.0f));

    EXPECT_EQ(recorder.unknown, 0);
    for (const auto& [node, tally] : recorder.tallies) {
        SCOPED_TRACE(node->name());
        EXPECT_EQ(tally.renders, 1);
    }
    EXPECT_GE(recorder.tallies[first.get()].nanoseconds, 2'000'000u);
    EXPECT_GE(recorder.tallies[second.get()].nanoseconds, 2'000'000u);
    // Counted twice, the sources' 4 ms would show up in the mixer's time too.
    EXPECT_LE(recorder.total(), static_cast<std::uint64_t>(std::chrono::nanoseconds(took).count()));

    ASSERT_EQ(rig.render(64), platform::ManualRenderingStatus::Success);
    for (const auto& [node, tally] : recorder.tallies) EXPECT_EQ(tally.renders, 1) << "reported without a profiler";
}

} // namespace render_profiler_test
