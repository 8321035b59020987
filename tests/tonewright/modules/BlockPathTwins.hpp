#pragma once
// What the block-path tests share: a module run on twin contexts through its one-sample compute
// and its block function, and the comparison of the two runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace blockpath {

/// Block lengths, cycled: single frames, an empty block, odd and long blocks.
inline constexpr int kBlockLengths[] = {1, 7, 64, 0, 33, 128, 5, 256, 19, 2, 64, 3};

struct Outcome {
    long firstDifference = -1;   ///< first sample whose bits differ
    int recordMismatch = -1;     ///< first block after which the records differ
    int seedMismatch = -1;       ///< first block after which the contexts' random state differs
    bool nonFinite = false;
    std::size_t distinct = 0;    ///< distinct output values, up to 64 (the module does sound)
};

/// Fills the outcome's sample fields from the one-sample path's outputs and the block path's.
inline void compareOutputs(const std::vector<float>& one, const std::vector<float>& block, Outcome& r) {
    std::vector<float> seen;
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (r.firstDifference < 0 && std::memcmp(&one[i], &block[i], sizeof(float)) != 0) r.firstDifference = long(i);
        r.nonFinite = r.nonFinite || !std::isfinite(block[i]);
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), block[i]) == seen.end()) seen.push_back(block[i]);
    }
    r.distinct = seen.size();
}

/// Both paths agree bit for bit, stay finite and make more than a few distinct values.
inline void expectAgreement(const Outcome& o, const char* soundsWhy) {
    EXPECT_EQ(o.firstDifference, -1) << "first differing sample";
    EXPECT_EQ(o.recordMismatch, -1) << "first block after which the records differ";
    EXPECT_EQ(o.seedMismatch, -1) << "first block after which the random state differs";
    EXPECT_FALSE(o.nonFinite);
    EXPECT_GT(o.distinct, 8u) << soundsWhy;
}

} // namespace blockpath
