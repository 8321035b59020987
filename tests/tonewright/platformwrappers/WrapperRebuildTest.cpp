// Wrappers, and the dry/wet mixer, built and detached over and over on a running engine: each
// round leaves the engine's nodes as it found them (no temporary input of a connection stays
// attached), and the heap does not grow with the rounds.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/tonewright/internals/ManagerTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace wrapper_rebuild_test {

/// Bytes the program holds on the heap now: the sanitizer's count, else the C library's.
std::size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct RebuildCase {
    std::string name;
    std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>& input)> make;
    /// Built around mixers, whose connections differ without an input; the other wrappers are
    /// one unit and are built with an input only (TWReverb2 is built as TWDistortion is, and
    /// its unit is slow to make).
    bool mixers = true;
};

template <typename Node>
RebuildCase rebuildCase(std::string name, bool mixers = true) {
    return {std::move(name),
            [](const std::shared_ptr<TWNode>& input) -> std::shared_ptr<TWNode> { return Node::make(input); },
            mixers};
}

std::vector<RebuildCase> rebuildCases() {
    return {rebuildCase<TWHighPassFilter>("TWHighPassFilter"),
            rebuildCase<TWLowPassFilter>("TWLowPassFilter"),
            rebuildCase<TWHighShelfFilter>("TWHighShelfFilter"),
            rebuildCase<TWLowShelfFilter>("TWLowShelfFilter"),
            rebuildCase<TWCompressor>("TWCompressor"),
            rebuildCase<TWExpander>("TWExpander"),
            rebuildCase<TWDynamicsProcessor>("TWDynamicsProcessor"),
            rebuildCase<TWPeakLimiter>("TWPeakLimiter"),
            rebuildCase<TWReverb>("TWReverb", false),
            rebuildCase<TWDelay>("TWDelay", false),
            rebuildCase<TWDistortion>("TWDistortion", false),
            rebuildCase<TWDecimator>("TWDecimator", false),
            rebuildCase<TWRingModulator>("TWRingModulator", false),
            {"TWDryWetMixer", [](const std::shared_ptr<TWNode>& input) -> std::shared_ptr<TWNode> {
                 return TWDryWetMixer::make(input, nullptr, 0.5);
             }}};
}

class WrapperRebuild : public kxtest::ManagerTest {};

} // namespace wrapper_rebuild_test

using namespace wrapper_rebuild_test;

TEST_F(WrapperRebuild, RoundsOnARunningEngineLeaveTheNodesAndTheHeapAsTheyWere) {
    engine()->start();
    ASSERT_TRUE(engine()->isRunning());
    for (const auto& c : rebuildCases()) {
        for (const bool withInput : {true, false}) {
            if (!withInput && !c.mixers) continue;
            SCOPED_TRACE(c.name + (withInput ? " with an input" : " without an input"));
            const auto input = withInput ? kxtest::SourceTWNode::make(kxtest::sine(440, 0.5)) : nullptr;
            const auto round = [&] { c.make(input)->detach(); };
            const auto nodes = engine()->attachedNodes();
            // The first rounds settle what is made once (caches, capacities); the next ninety
            // must add nothing, up to the allocator's own noise.
            for (int i = 0; i < 10; ++i) round();
            const std::size_t heap = heapBytesInUse();
            for (int i = 10; i < 100; ++i) round();
            const auto grown = static_cast<std::ptrdiff_t>(heapBytesInUse() - heap);
            EXPECT_EQ(engine()->attachedNodes(), nodes);
            EXPECT_LT(grown, 90 * 64) << "bytes kept by 90 rounds";
            if (input) {
                EXPECT_TRUE(engine()->outputConnectionPoints(input->outputNode(), 0).empty());
            }
        }
    }
}
