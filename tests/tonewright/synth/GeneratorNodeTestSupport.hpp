#pragma once
// Seams and helpers for the generator-node tests: a recording kernel that also records (and
// passes on) the table hand-over, a unit without a tree, and offline renders of one node as the
// engine's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace generatornodes {

using filternodes::RecordingKernel;
using filternodes::ScopedUnitClass;
using Call = filternodes::SetParameterCall;
using Channels = std::vector<std::vector<float>>;

/// One table hand-over call: the table's number (0 for the one-table calls), and the size of a
/// set-up or the index and value of a point.
struct TableCall {
    bool setup;
    std::uint32_t table;
    std::uint32_t indexOrSize;
    float value;
};

/// A RecordingKernel that records and passes on the table hand-over too.
class TableRecordingKernel : public RecordingKernel {
public:
    using RecordingKernel::RecordingKernel;

    void setupWaveform(std::uint32_t size) override {
        tableCalls.push_back({true, 0, size, 0});
        inner().setupWaveform(size);
    }
    void setWaveformValue(std::uint32_t index, float value) override {
        if (++pointCalls <= kKeptPoints) tableCalls.push_back({false, 0, index, value});
        inner().setWaveformValue(index, value);
    }
    void setupIndividualWaveform(std::uint32_t table, std::uint32_t size) override {
        tableCalls.push_back({true, table, size, 0});
        inner().setupIndividualWaveform(table, size);
    }
    void setIndividualWaveformValue(std::uint32_t table, std::uint32_t index, float value) override {
        if (++pointCalls <= kKeptPoints) tableCalls.push_back({false, table, index, value});
        inner().setIndividualWaveformValue(table, index, value);
    }

    /// The values the calls wrote into table `n`, when its one set-up came first and the points
    /// followed in index order; empty otherwise (with a failure).
    std::vector<float> handedOver(std::uint32_t n) const {
        std::vector<float> values;
        bool setUp = false;
        for (const TableCall& c : tableCalls) {
            if (c.table != n) continue;
            if (c.setup) {
                EXPECT_FALSE(setUp) << "table " << n << " set up twice";
                setUp = true;
                values.reserve(c.indexOrSize);
            } else {
                EXPECT_TRUE(setUp) << "a point before the set-up";
                EXPECT_EQ(c.indexOrSize, values.size()) << "points out of order";
                values.push_back(c.value);
            }
        }
        return values;
    }

    /// Point calls beyond this many are counted, not kept.
    static constexpr std::size_t kKeptPoints = std::size_t{1} << 16;

    std::vector<TableCall> tableCalls;
    std::size_t pointCalls = 0;
};

template <typename Unit>
using RecordingUnit = filternodes::RecordingUnit<Unit, TableRecordingKernel>;

/// The node's own unit class, recording, but without a parameter tree.
template <typename Unit>
class TreelessUnit : public RecordingUnit<Unit> {
public:
    using RecordingUnit<Unit>::RecordingUnit;

protected:
    void initializeUnit() override {
        RecordingUnit<Unit>::initializeUnit();
        this->setParameterTree(nullptr);
    }
};

template <typename Node>
TableRecordingKernel& recorder(const Node& node) {
    auto* kernel = dynamic_cast<TableRecordingKernel*>(node.internalAU()->kernel());
    if (kernel == nullptr) throw std::logic_error("not a recording unit");
    return *kernel;
}

/// Makes the node the engine's output and starts the engine.
inline void play(const std::shared_ptr<TWNode>& node) {
    TWManager::setOutput(node);
    TWManager::start();
}

inline bool silent(const Channels& channels) {
    for (const auto& channel : channels) {
        for (float x : channel) {
            if (x != 0.0f) return false;
        }
    }
    return true;
}

inline bool finite(const Channels& channels) {
    for (const auto& channel : channels) {
        for (float x : channel) {
            if (!std::isfinite(x)) return false;
        }
    }
    return true;
}

/// The fundamental of a periodic stretch by autocorrelation: the shortest lag (for lowest …
/// highest Hz) at a local peak within 90 % of the best, refined by a parabola through its
/// neighbours. Reads up to begin + n + rate / lowest + 2 samples.
inline double fundamental(double rate, const std::vector<float>& x, std::size_t begin, std::size_t n, double lowest,
                          double highest) {
    const auto shortest = static_cast<std::size_t>(rate / highest);
    const auto longest = static_cast<std::size_t>(rate / lowest) + 1;
    std::vector<double> r(longest + 2, 0.0);
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        for (std::size_t i = begin; i < begin + n; ++i) r[lag] += double{x[i]} * x[i + lag];
    }
    double best = 0;
    for (std::size_t lag = shortest; lag <= longest; ++lag) best = std::max(best, r[lag]);
    std::size_t lag = shortest;
    while (lag < longest && !(r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])) ++lag;
    const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
    const double offset = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return rate / (static_cast<double>(lag) + offset);
}

} // namespace generatornodes
