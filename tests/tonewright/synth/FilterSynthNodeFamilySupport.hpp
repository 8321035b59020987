#pragma once
// Filter-synth node tests: a record of the unit setter calls a node type makes, and offline
// renders of the shared engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace filter_synth_node_support {

/// While it lives, records every named setter call (and table hand-over call) that nodes of type
/// Node make to their unit, in call order.
template <typename Node>
struct SetterLog {
    struct Entry {
        std::string setter;
        float value;
    };
    SetterLog() {
        Node::setSetterObserverForTesting(
            [this](const Node&, const char* setter, float value) { entries.push_back({setter, value}); });
    }
    ~SetterLog() { Node::setSetterObserverForTesting({}); }
    SetterLog(const SetterLog&) = delete;
    SetterLog& operator=(const SetterLog&) = delete;

    /// The entries of that setter.
    std::vector<Entry> of(const std::string& setter) const {
        std::vector<Entry> result;
        for (const auto& e : entries) {
            if (e.setter == setter) result.push_back(e);
        }
        return result;
    }
    /// The entries that are neither table set-up nor point writes.
    std::vector<Entry> values() const {
        std::vector<Entry> result;
        for (const auto& e : entries) {
            if (e.setter.rfind("setupWaveform", 0) != 0 && e.setter.rfind("setWaveform", 0) != 0) result.push_back(e);
        }
        return result;
    }

    std::vector<Entry> entries;
};

/// One expected named-setter call.
struct ExpectedCall {
    const char* setter;
    double value;
};

inline void expectCalls(const std::vector<ExpectedCall>& expected, const std::vector<std::string>& setters,
                        const std::vector<float>& values) {
    ASSERT_EQ(setters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(setters[i], expected[i].setter);
        EXPECT_EQ(values[i], static_cast<float>(expected[i].value));
    }
}

template <typename Log>
void expectValueCalls(const Log& log, const std::vector<ExpectedCall>& expected) {
    std::vector<std::string> setters;
    std::vector<float> values;
    for (const auto& e : log.values()) {
        setters.push_back(e.setter);
        values.push_back(e.value);
    }
    expectCalls(expected, setters, values);
}

/// Renders the shared engine offline: every channel, one after the other per block.
inline std::vector<float> renderEngine(std::uint32_t frames) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    std::vector<float> out;
    for (std::uint32_t done = 0; done < frames;) {
        const auto n = std::min(kxtest::kMaximumFrames, frames - done);
        EXPECT_EQ(TWManager::engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
        for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
            out.insert(out.end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n);
        }
        done += n;
    }
    return out;
}

inline double sumOfSquares(const std::vector<float>& samples) {
    double sum = 0;
    for (float x : samples) sum += double{x} * x;
    return sum;
}

} // namespace filter_synth_node_support
