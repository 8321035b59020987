#pragma once
// Seams and helpers for the delay and reverb node tests: a recording unit that also notes each
// initializeConstant (with what the kernel had been sent by then and whether a watched source was
// connected), an impulse source, and the engine wired source → node → output.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace delaynodes {

/// One initializeConstant a unit was given.
struct ConstantCall {
    float value;
    /// Set-parameter calls the kernel had seen before it.
    std::size_t callsBefore;
    /// Whether the watched source's output was connected by then.
    bool inputConnected;
};

inline std::vector<ConstantCall>& constantCalls() {
    static std::vector<ConstantCall> calls;
    return calls;
}

/// The source whose connection initializeConstant notes (none: not connected).
inline std::shared_ptr<platform::AudioNode>& watchedSource() {
    static std::shared_ptr<platform::AudioNode> source;
    return source;
}

/// The node's own unit class with its kernel wrapped in a filternodes::RecordingKernel, noting
/// every initializeConstant before passing it on.
template <typename Unit>
class ConstantRecordingUnit : public filternodes::RecordingUnit<Unit> {
public:
    using filternodes::RecordingUnit<Unit>::RecordingUnit;

    void initializeConstant(float value) override {
        auto* kernel = dynamic_cast<filternodes::RecordingKernel*>(this->kernel());
        const auto& source = watchedSource();
        const bool connected =
            source && !TWManager::engine()->outputConnectionPoints(source, 0).empty();
        constantCalls().push_back({value, kernel ? kernel->calls.size() : 0, connected});
        if (kernel) kernel->inner().initializeConstant(value);
    }
};

/// A stereo source of impulses of height 1 at the given frames (counted from its first render).
inline std::shared_ptr<platform::AudioNode> impulseSource(std::vector<std::int64_t> at) {
    return platform::SourceNode::make(
        [at, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                     platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                float value = 0;
                for (std::int64_t a : at)
                    if (a == next) value = 1;
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

/// Index of the first sample whose magnitude exceeds `above`; the size when there is none.
inline std::size_t firstLoud(const std::vector<float>& x, float above, std::size_t from = 0) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::abs(x[i]) > above) return i;
    return x.size();
}

using filternodes::logEntry;

} // namespace delaynodes
