// The offline render node on the shared engine: its registration, a second rendered into a
// buffer in 1024-frame chunks while the engine runs, the live pass-through switch, and the
// refusals it passes on from its unit.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderNode.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace offline_render_node_test {

constexpr double kRate = 44100;

/// The source's sample at timeline frame t on channel c.
float nodeSourceSample(double t, std::uint32_t c) { return static_cast<float>(0.5 * std::cos(0.02 * t + c)); }

/// The frame counts a source was asked for, noted without allocating.
struct Pulls {
    // Later pulls are still counted but their sizes are not kept, so a test may index only below
    // 128.
    std::array<std::uint32_t, 128> frames{};
    std::atomic<std::size_t> count{0};
};

class OfflineRenderNode : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
        TWManager::setEngine(offlineEngine());
        // The block holds a bare pointer into the fixture, so the source must not be rendered
        // after the fixture is gone.
        Pulls* noted = &pulls;
        source = kxtest::SourceTWNode::make(platform::SourceNode::make(
            [noted](bool&, const platform::AudioTimeStamp& time, std::uint32_t frames,
                    platform::AudioBufferList& data) -> platform::OSStatus {
                // A separate load and store instead of fetch_add, which counts correctly only as
                // long as one thread at a time runs the source.
                const std::size_t i = noted->count.load(std::memory_order_relaxed);
                if (i < noted->frames.size()) noted->frames[i] = frames;
                noted->count.store(i + 1, std::memory_order_relaxed);
                for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                    // The sample follows from the timeline position alone, so a test can work out
                    // any frame it expects without knowing how the render was cut into chunks.
                    for (std::uint32_t k = 0; k < frames; ++k) data.channel(c)[k] = nodeSourceSample(time.sampleTime + k, c);
                }
                return platform::RenderStatus::NoErr;
            },
            TWSettings::audioFormat()));
        block = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    }

    /// source → node → output, started, one live cycle rendered.
    std::shared_ptr<TWOfflineRenderNode> renderingNode() {
        auto node = TWOfflineRenderNode::make(source);
        TWManager::setOutput(node);
        TWManager::start();
        // This cycle may pull the source too, so the tests compare pull counts against a value
        // taken after this call and not against zero.
        renderLive(512);
        return node;
    }

    void renderLive(std::uint32_t frames) {
        ASSERT_EQ(engine()->renderOffline(frames, *block), platform::ManualRenderingStatus::Success);
    }

    // The refusals checked here share one domain and code, so only the description tells them
    // apart. A call that throws nothing is reported as a failure as well.
    template <typename Call>
    static void expectUnitError(Call&& call, const std::string& description) {
        try {
            call();
            ADD_FAILURE() << "expected \"" << description << "\"";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "TWOfflineRenderAudioUnit");
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.localizedDescription(), description);
        }
    }

    Pulls pulls;
    std::shared_ptr<kxtest::SourceTWNode> source;
    std::shared_ptr<platform::PCMBuffer> block;
};

TEST_F(OfflineRenderNode, ASecondRendersIntoABufferIn1024FrameChunksWhileTheEngineRuns) {
    const auto& d = TWOfflineRenderNode::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC("mnrn"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);
    const auto node = renderingNode();
    EXPECT_EQ(platform::ComponentRegistry::shared().components(d).back().name, "Local TWOfflineRenderNode");
    ASSERT_TRUE(node->internalAU());

    const std::size_t before = pulls.count.load();
    const auto buffer = node->renderToBuffer(1.0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 44100u);
    ASSERT_EQ(pulls.count.load() - before, 44u);
    // 43 full chunks make 43 * 1024 = 44032 frames, which leaves 68 of the 44100 for the last
    // pull.
    for (std::size_t i = before; i < before + 43; ++i) EXPECT_EQ(pulls.frames[i], 1024u) << i;
    EXPECT_EQ(pulls.frames[before + 43], 68u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // The first frame, both sides of the first chunk border, and the last frame. Frame 0
        // matches timeline time 0, so the offline render has its own timeline and does not
        // continue from the 512 frames rendered live.
        for (std::uint32_t k : {0u, 1023u, 1024u, 44099u}) {
            EXPECT_EQ(buffer->floatChannelData()[c][k], nodeSourceSample(k, c)) << c << " " << k;
        }
    }
    EXPECT_TRUE(engine()->isRunning());
}

TEST_F(OfflineRenderNode, TheLiveOutputPassesTheInputOrSilence) {
    const auto node = renderingNode();
    EXPECT_TRUE(node->internalRenderEnabled());
    node->setInternalRenderEnabled(false);
    EXPECT_FALSE(node->internalRenderEnabled());
    renderLive(256);
    // The block was last filled by the live cycle in renderingNode, so zeros here mean silence was
    // written over it.
    for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(block->floatChannelData()[0][k], 0.0f) << k;
    node->setInternalRenderEnabled(true);
    renderLive(256);
    // The silent cycle has just left zeros in the block, so a nonzero sample must come from the
    // input.
    EXPECT_NE(block->floatChannelData()[0][10], 0.0f);
}

TEST_F(OfflineRenderNode, RefusalsComeFromTheUnitBeforeAnythingIsWritten) {
    const auto node = renderingNode();
    const std::size_t before = pulls.count.load();
    const double nan = std::nan("");
    // NaN needs its own case: `seconds <= 0` is false for it, so a check written that way would
    // let it through.
    for (double seconds : {0.0, -1.0, nan}) {
        expectUnitError([&] { node->renderToBuffer(seconds); }, "Can't render <= 0 seconds");
    }
    const auto folder = platform::Paths::temporary();
    // The upper-case name shows that the extension is refused whatever its case. The duration is
    // valid, so the refusal is not about the seconds.
    for (const char* name : {"render-node.m4a", "render-node.MP4"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(node->renderToURL(folder / name, 0.5), platform::Error);
        EXPECT_FALSE(std::filesystem::exists(folder / name));
    }
    expectUnitError([&] { node->renderToURL(folder / "render-node.caf", 0); }, "Can't render <= 0 seconds");
    EXPECT_FALSE(std::filesystem::exists(folder / "render-node.caf"));
    // The source was not pulled even once, so each refusal above came before rendering began.
    EXPECT_EQ(pulls.count.load(), before);

    // Rendered into a file of the framework's format.
    node->renderToURL(folder / "render-node.caf", 0.25);
    const auto file = platform::AudioFile::openForReading(folder / "render-node.caf");
    // A quarter of a second at 44100 is 11025 frames.
    EXPECT_EQ(file->length(), 11025);
    // Removed because the check above that this file does not exist would fail on the next run if
    // it were left behind.
    std::filesystem::remove(folder / "render-node.caf");
}

TEST_F(OfflineRenderNode, ANodeNeverConnectedFailsAfterItsWaits) {
    const auto node = TWOfflineRenderNode::make();
    ASSERT_TRUE(node->internalAU());
    // Half a second is a valid duration, so the call gets past the check on seconds and fails for
    // want of a connection and a running engine; this test never calls start.
    expectUnitError([&] { node->renderToBuffer(0.5); }, "Node needs to be connected and engine needs to be running");
}

} // namespace offline_render_node_test
