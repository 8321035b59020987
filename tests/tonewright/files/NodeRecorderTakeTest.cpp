// What a take holds when rendering outruns the tap thread: an offline render waits for the writer,
// so the take is every frame rendered while recording, read back with libsndfile against the
// generator's formula; a real-time render drops what the tap's ring cannot take, and the recorder
// counts and logs it, keeping the frames before the drop in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Platform/Audio/AudioBuffer.hpp"
#include "tests/support/TapThreadHold.hpp"
#include "tests/tonewright/files/NodeRecorderSupport.hpp"

namespace node_recorder_take_test {

using node_recorder_support::kTapFrames;

class NodeRecorderTake : public node_recorder_support::RecorderTest {
protected:
    /// Renders `frames` frames in cycles of one tap buffer, the last one shorter, offline or
    /// through the real-time entry (which never waits).
    void renderFrames(std::int64_t frames, bool offline) {
        for (std::int64_t done = 0; done < frames;) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(kTapFrames, frames - done));
            if (offline) {
                ASSERT_EQ(engine()->renderOffline(count, *output_), platform::ManualRenderingStatus::Success);
            } else {
                platform::AudioBufferList list = *output_->audioBufferList();
                for (std::uint32_t c = 0; c < list.numberBuffers; ++c)
                    list.buffers[c].dataByteSize = static_cast<std::uint32_t>(count * sizeof(float));
                ASSERT_EQ(engine()->renderManual(count, list, nullptr), platform::ManualRenderingStatus::Success);
            }
            done += count;
            rendered_ += count;
        }
    }
};

TEST_F(NodeRecorderTake, AnOfflineTakeHoldsEveryRenderedFrameThoughTheTapThreadFallsBehind) {
    useRate(44100);
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    start();
    recorder->record();
    // 10 s in cycles of 1024 frames, the last of 680. The tap thread is held while the first 16
    // cycles fill the tap's ring; the render then runs ahead of the file's writer.
    constexpr std::int64_t kTotal = 441000;
    {
        kxtest::TapThreadHold hold;
        ASSERT_TRUE(hold.isHeld());
        renderFrames(16 * kTapFrames, true);
    }
    renderFrames(kTotal - rendered_, true);
    recorder->stop();

    EXPECT_EQ(recorder->droppedFrames(), 0u);
    EXPECT_EQ(logCount("Warning: the take lost"), 0u);
    EXPECT_EQ(logCount("tap dropped"), 0u);
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{0, kTotal}}, rate());
}

TEST_F(NodeRecorderTake, ARealTimeDropIsCountedAndLoggedAndTheTakeKeepsTheFramesBeforeIt) {
    const auto node = source();
    const auto recorder = TWNodeRecorder::make(node);
    start();
    recorder->record();
    // Far more than the ring holds, with nothing draining it; the last cycle is a short one.
    constexpr std::int64_t kHeld = 40 * kTapFrames + 300;
    {
        kxtest::TapThreadHold hold;
        ASSERT_TRUE(hold.isHeld());
        renderFrames(kHeld, false);
    }
    recorder->stop();

    const std::uint64_t dropped = recorder->droppedFrames();
    ASSERT_GT(dropped, 0u);
    ASSERT_LT(dropped, static_cast<std::uint64_t>(kHeld));
    const std::string count = std::to_string(dropped);
    EXPECT_EQ(logCount("Warning: the take lost " + count + " frames"), 1u);
    EXPECT_EQ(logCount("tap dropped " + count + " frames"), 1u);
    // The ring kept the first frames, up to the drop: they and the drop make up what was rendered.
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{0, kHeld - static_cast<std::int64_t>(dropped)}},
                                       rate());

    // The count belongs to the file: a reset empties both, and the next take starts from 0.
    recorder->reset();
    EXPECT_EQ(recorder->droppedFrames(), 0u);
    recorder->record();
    const std::int64_t first = rendered_;
    renderFrames(3 * kTapFrames + 17, true);
    recorder->stop();
    EXPECT_EQ(recorder->droppedFrames(), 0u);
    node_recorder_support::expectSpans(recorded(*recorder), 0, {{first, 3 * kTapFrames + 17}}, rate());
}

} // namespace node_recorder_take_test
