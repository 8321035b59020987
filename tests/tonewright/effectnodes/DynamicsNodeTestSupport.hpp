#pragma once
// Helpers of the distortion and dynamics node tests: a stereo source with its own signal on each
// side, offline wiring of source → node → output, the check of a recipe node against its table,
// and a recorder of the unit setter calls of the native-unit nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace dynamics_node_test_support {

using Channels = std::vector<std::vector<float>>;
using filternodes::RecordingUnit;
using filternodes::ScopedUnitClass;
using Call = filternodes::SetParameterCall;

/// Sample n of side c of the stereo test signal: sines of their own frequency on each side, at
/// 44.1 kHz (the tests' settings; wire checks it).
struct StereoSignal {
    double leftFrequency = 440;
    double rightFrequency = 660;
    double leftAmplitude = 0.5;
    double rightAmplitude = 0.3;
    static constexpr double rate = 44100;

    float sample(std::uint32_t channel, std::int64_t n) const {
        const double f = channel == 0 ? leftFrequency : rightFrequency;
        const double a = channel == 0 ? leftAmplitude : rightAmplitude;
        return static_cast<float>(a * std::sin(2 * std::numbers::pi * f * double(n) / rate));
    }
};

inline std::shared_ptr<platform::AudioNode> stereoSource(StereoSignal signal) {
    return platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                    platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = signal.sample(c, next);
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

/// The stereo test signal, frames [0, frames), per channel.
inline Channels expectedInput(const StereoSignal& signal, std::uint32_t frames) {
    Channels in(2, std::vector<float>(frames));
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) in[c][i] = signal.sample(c, i);
    return in;
}

/// On a fresh offline engine: source → make(source) → output, started. Returns the node.
template <typename Node>
std::shared_ptr<Node> wire(std::shared_ptr<platform::AudioEngine> engine, const StereoSignal& signal,
                           const std::function<std::shared_ptr<Node>(const std::shared_ptr<TWNode>&)>& make) {
    EXPECT_EQ(TWSettings::sampleRate(), StereoSignal::rate);
    TWManager::setEngine(std::move(engine));
    const auto source = kxtest::SourceTWNode::make(stereoSource(signal));
    auto node = make(source);
    TWManager::setOutput(node);
    TWManager::start();
    return node;
}

inline bool allFinite(const Channels& channels) {
    for (const auto& channel : channels)
        for (float v : channel)
            if (!std::isfinite(v)) return false;
    return true;
}

using Row = filternodes::TableRow;
using Expected = filternodes::NodeTable;

/// A recipe node against its table (filternodes::checkNodeTable with a ramp duration of 0.02),
/// and its registered version, in-place processing and the unit's ramp duration.
template <typename Node>
void checkRecipeTable(const Expected& e, platform::LogCapture& capture) {
    filternodes::checkNodeTable<Node>(e, capture, 0.02, [](Node& node) {
        const auto found = platform::ComponentRegistry::shared().components(Node::ComponentDescription);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.back().version, 0xFFFFFFFFu);
        EXPECT_TRUE(node.internalAU()->canProcessInPlace());
        EXPECT_EQ(node.internalAU()->rampDuration(), 0.02);
        EXPECT_EQ(node.rampDuration(), 0.02);
    });
}

/// While it lives, records every unit setter call that nodes of type Node make.
template <typename Node>
class SetterCalls {
public:
    struct Entry {
        std::string setter;
        float value;
        bool treeLookedUp; ///< every parameter field of the node was filled when the call came
        bool operator==(const Entry&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
            return os << "{" << e.setter << ", " << e.value << (e.treeLookedUp ? "" : ", before the look-ups") << "}";
        }
    };

    SetterCalls() {
        Node::setSetterObserverForTesting([this](const Node& node, const char* setter, float value) {
            bool filled = true;
            for (std::size_t i = 0; i < Node::parameterCount; ++i) filled = filled && node.parameter(i) != nullptr;
            entries.push_back({setter, value, filled});
        });
    }
    ~SetterCalls() { Node::setSetterObserverForTesting({}); }
    SetterCalls(const SetterCalls&) = delete;
    SetterCalls& operator=(const SetterCalls&) = delete;

    std::vector<Entry> entries;
};

/// Records every value the tree's observers hear (tree writes from outside), by address.
class TreeWrites {
public:
    explicit TreeWrites(std::shared_ptr<platform::ParameterTree> tree) : tree_(std::move(tree)) {
        token_ = tree_->tokenByAddingParameterObserver(
            [this](platform::AUParameterAddress address, platform::AUValue value) { heard.push_back({address, value}); });
    }
    ~TreeWrites() { tree_->removeParameterObserver(token_); }
    TreeWrites(const TreeWrites&) = delete;
    TreeWrites& operator=(const TreeWrites&) = delete;

    struct Write {
        platform::AUParameterAddress address;
        platform::AUValue value;
        bool operator==(const Write&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Write& w) {
            return os << "{" << w.address << ", " << w.value << "}";
        }
    };
    std::vector<Write> heard;

private:
    std::shared_ptr<platform::ParameterTree> tree_;
    platform::ParameterObserverToken token_ = 0;
};

} // namespace dynamics_node_test_support
