// The gated ADSR's block path once a decay or release has settled on its level (the step gives
// back the value it was given, so the block fills the rest of an unchanged gate with it), against
// the one-sample compute: the gate moved inside a block after settling, the sustain level and the
// decay changed between blocks, a release that settles, a gate of -0 beside +0, a NaN gate and
// an infinite sustain. Outputs and records must agree bit for bit. A block whose gate holds may
// instead ask sp_adsr_hold for its level: where it gives one, that level for every sample and the
// record it leaves must be the block path's; where it does not, it must leave the record alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_env.h"
#include "tests/support/RenderGuard.hpp"

// Named, so that its helpers meet no other file's in a unity batch.
namespace settledadsr {

using moduletest::SpContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kRate = 48000;

struct Stretch {
    int frames;
    float gate;
};

struct SettleCase {
    std::string name;
    float decay;
    float release;
    std::vector<Stretch> gates;
    /// The sustain level for block b.
    float (*sustain)(std::size_t b);
};

std::vector<float> gateOf(const std::vector<Stretch>& stretches) {
    std::vector<float> gate;
    for (const Stretch& s : stretches) gate.insert(gate.end(), std::size_t(s.frames), s.gate);
    return gate;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Blocks of these lengths, cycled; 256 is the synth's stretch.
const int kBlocks[] = {256, 1, 97, 256, 3, 512, 64};

/// What compare() counted.
struct Counts {
    std::size_t repeats = 0; // samples that repeat the one before them inside a block
    std::size_t held = 0;    // blocks sp_adsr_hold gave a level for
};

bool uniform(const float* gate, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (!sameBits(gate[i], gate[0])) return false;
    return true;
}

/// Three ways over the case's gate: sample by sample, by blocks, and by blocks whose gate holds
/// taken from sp_adsr_hold where it gives a level.
Counts compare(const SettleCase& c) {
    const SpContext sp(kRate);
    const std::vector<float> gate = gateOf(c.gates);
    sp_adsr one{};
    sp_adsr block{};
    sp_adsr hold{};
    sp_adsr_init(sp, &one);
    sp_adsr_init(sp, &block);
    sp_adsr_init(sp, &hold);
    std::vector<float> expected(gate.size(), -1.0f);
    std::vector<float> actual(gate.size(), -1.0f);
    std::vector<float> held(gate.size(), -1.0f);
    Counts counts;
    const kxtest::RenderThread rendering;
    std::size_t start = 0;
    for (std::size_t b = 0; start < gate.size(); ++b) {
        const std::size_t n = std::min(std::size_t(kBlocks[b % std::size(kBlocks)]), gate.size() - start);
        for (sp_adsr* p : {&one, &block, &hold}) {
            p->attack = 0.002f;
            p->decay = b % 11 == 7 ? c.decay * 3 : c.decay;
            p->sustain = c.sustain(b);
            p->release = c.release;
        }
        for (std::size_t i = start; i < start + n; ++i) {
            float x = gate[i];
            sp_adsr_compute(sp, &one, &x, &expected[i]);
        }
        sp_adsr_compute_block(sp, &block, gate.data() + start, actual.data() + start, static_cast<int>(n));
        EXPECT_EQ(0, std::memcmp(&one, &block, sizeof one)) << c.name << ": the record after block " << b;
        for (std::size_t i = start + 1; i < start + n; ++i) counts.repeats += sameBits(actual[i], actual[i - 1]) ? 1 : 0;
        const sp_adsr before = hold;
        float level = -1.0f;
        if (uniform(gate.data() + start, n) && sp_adsr_hold(sp, &hold, gate[start], &level) != 0) {
            std::fill_n(held.begin() + std::ptrdiff_t(start), n, level);
            ++counts.held;
        } else {
            EXPECT_EQ(0, std::memcmp(&before, &hold, sizeof hold)) << c.name << ": a refused hold in block " << b;
            sp_adsr_compute_block(sp, &hold, gate.data() + start, held.data() + start, static_cast<int>(n));
        }
        EXPECT_EQ(0, std::memcmp(&one, &hold, sizeof one)) << c.name << ": the record after held block " << b;
        start += n;
    }
    for (std::size_t i = 0; i < gate.size(); ++i) {
        if (!sameBits(expected[i], actual[i])) {
            ADD_FAILURE() << c.name << ": sample " << i << ": " << expected[i] << " vs " << actual[i];
            break;
        }
    }
    for (std::size_t i = 0; i < gate.size(); ++i) {
        if (!sameBits(expected[i], held[i])) {
            ADD_FAILURE() << c.name << ": held sample " << i << ": " << expected[i] << " vs " << held[i];
            break;
        }
    }
    return counts;
}

TEST(EnvelopeSettledBlock, SettledSegmentsMatchTheOneSamplePathBitForBit) {
    const std::vector<SettleCase> cases = {
        // Settles within a few thousand samples, then the gate moves inside blocks: down to half,
        // up again (a new attack), released to 0 (a release that settles on 0), started again.
        {"gate moves after settling", 0.005f, 0.005f,
         {{12000, 1}, {4001, 0.5f}, {3000, 1}, {20000, 0}, {6000, 1}},
         [](std::size_t) { return 0.6f; }},
        // The sustain level changes between blocks while the gate holds: a settled level moves on.
        {"sustain changes", 0.004f, 0.01f, {{40000, 1}, {3000, 0}},
         [](std::size_t b) { return b < 40 ? 0.8f : (b < 70 ? 0.3f : 1.0f); }},
        // A gate of -0 after +0, and back: the same level by comparison, not by bits.
        {"signed zero gates", 0.003f, 0.003f,
         {{5000, 1}, {9000, 0.0f}, {301, -0.0f}, {700, 0.0f}, {2000, -0.0f}, {4000, 1}},
         [](std::size_t) { return 0.0f; }},
        // A NaN gate for a while after settling, and an infinite sustain in one stretch.
        {"hostile gate and sustain", 0.004f, 0.004f, {{9000, 1}, {333, kNaN}, {9000, 1}, {4000, 0.7f}},
         [](std::size_t b) { return b % 19 == 12 ? kInf : 0.5f; }},
    };
    for (const SettleCase& c : cases) {
        const Counts counts = compare(c);
        // The material reaches the settled state: long runs of samples repeat the one before them,
        // and many blocks are held.
        EXPECT_GT(counts.repeats, gateOf(c.gates).size() / 10) << c.name;
        EXPECT_GT(counts.held, std::size_t(10)) << c.name;
    }
}

} // namespace settledadsr
