#pragma once
// Helpers of the file player tests: channel 0 of the shared engine rendered offline, and the
// main-queue work of a player node's completions run.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace kxtest {

/// Channel 0 of the shared engine's output, rendered offline in cycles of 512 frames.
inline std::vector<float> renderFirstChannel(std::uint32_t frames) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
    std::vector<float> out;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(512u, frames - done);
        EXPECT_EQ(TWManager::engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
        out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + n);
        done += n;
    }
    return out;
}

/// Runs the main-queue work of every completion the player node has handed over so far: a marker
/// dropped by a stop runs after them on the node's worker, and posts after them.
inline void drainPlayerNodeCompletions(const std::shared_ptr<platform::PlayerNode>& node) {
    bool marked = false;
    auto buffer = platform::PCMBuffer::make(node->outputFormat(0), 16);
    buffer->setFrameLength(16);
    node->scheduleBuffer(buffer, std::nullopt, 0,
                         [&marked] { platform::DispatchQueue::main()->async([&marked] { marked = true; }); });
    node->stop();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return marked; }, 20.0));
}

} // namespace kxtest
