// The table reader and recorder: positions in entries and fractions, clamping and wrapping, the
// guard entry, hostile indices and tables, and the recorder's trigger cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_tabread.h"
#include "Tonewright/Native/DSP/sp_tblrec.h"
#include "tests/support/RenderGuard.hpp"

namespace table_modules_test {

/// A table whose entry k holds k (the guard entry 0), so a read returns its own position.
class RampTable {
public:
    // The loop stops at size - 1, so the guard entry at table[size] keeps what sp_ftbl_create left
    // there. Whole numbers up to 4096, the largest size used here, are exact in a float, so a read
    // at 10.25 can be compared with 10.25 itself.
    RampTable(sp_data* sp, uint64_t size) {
        sp_ftbl_create(sp, &ft_, size);
        for (uint64_t k = 0; k < size; ++k) ft_->table[k] = static_cast<float>(k);
    }
    ~RampTable() { sp_ftbl_destroy(&ft_); }
    // The destructor destroys the table behind ft_, so a copy would destroy the same table a
    // second time.
    RampTable(const RampTable&) = delete;
    RampTable& operator=(const RampTable&) = delete;
    sp_ftbl* get() const { return ft_; }

private:
    sp_ftbl* ft_ = nullptr;
};

enum class Path { OneSample, Block };

/// One read at index + offset through the one-sample compute, or the same position as the middle
/// entry of a three-sample block (its neighbours at other positions).
float readOnce(sp_data* sp, sp_ftbl* ft, int mode, float wrap, float index, float offset = 0.0f,
               Path path = Path::OneSample) {
    // Init leaves wrap, index and offset at 0, so the caller's values are assigned after it.
    sp_tabread* r = nullptr;
    sp_tabread_create(&r);
    sp_tabread_init(sp, r, ft, mode);
    r->wrap = wrap;
    // For a block read the field gets a value unrelated to the requested position. A block compute
    // that used the field in place of its indices would return the wrong sample, and one that
    // stored into it would fail the check below.
    r->index = path == Path::Block ? 0.125f : index;
    r->offset = offset;
    float in = 0.0f;
    // The expected values passed to the callers' checks are all 0 or more, so -1 shows an output
    // that was never written.
    float out = -1.0f;
    float block[3] = {-1.0f, -1.0f, -1.0f};
    const float indices[3] = {0.0f, index, 1.0f};
    {
        // The guard's scope holds just the compute call; creation, the gtest check and destruction
        // stay outside it.
        const kxtest::RenderThread rendering;
        if (path == Path::Block) sp_tabread_compute_block(sp, r, indices, block, 3);
        else sp_tabread_compute(sp, r, &in, &out);
    }
    if (path == Path::Block) {
        EXPECT_EQ(r->index, 0.125f); // the field is left as it was
        out = block[1];
    }
    sp_tabread_destroy(&r);
    return out;
}

// One row of a read test. Mode 0 takes index and offset in entries, mode 1 as fractions of the
// table length; wrap 0 clamps the position and 1 wraps it. With a RampTable, expected is both the
// sample and the position it was read from.
struct ReadCase {
    const char* what;
    uint64_t size;
    int mode;
    float wrap;
    float index;
    float offset;
    float expected;
};

/// A recorder over `ft`, driven one sample at a time.
class Recorder {
public:
    // The recorder borrows the table: the destructor destroys rec_ alone, and whoever made the
    // table destroys it.
    Recorder(sp_data* sp, sp_ftbl* ft) : sp_(sp) {
        sp_tblrec_create(&rec_);
        sp_tblrec_init(sp, rec_, ft);
    }
    ~Recorder() { sp_tblrec_destroy(&rec_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    sp_tblrec* get() const { return rec_; }
    /// One sample; returns the output.
    float step(float in, bool trigger) {
        // The trigger is high for this one sample, so each step called with true counts as a
        // separate trigger.
        float trig = trigger ? 1.0f : 0.0f;
        float out = -1.0f;
        const kxtest::RenderThread rendering;
        sp_tblrec_compute(sp_, rec_, &in, &trig, &out);
        return out;
    }

private:
    sp_data* sp_;
    sp_tblrec* rec_ = nullptr;
};

// Copies the first size entries and leaves the guard entry out, so comparisons cover just the
// recordable part.
std::vector<float> entries(const sp_ftbl* ft) {
    return std::vector<float>(ft->table, ft->table + ft->size);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(TableModules, TabreadInitSetsTheDefaults) {
    moduletest::SpContext sp;
    RampTable table(sp, 16);
    sp_tabread* r = nullptr;
    sp_tabread_create(&r);
    ASSERT_EQ(sp_tabread_init(sp, r, table.get(), 1), 1);
    EXPECT_EQ(r->index, 0.0f);
    EXPECT_EQ(r->mode, 1.0f);
    EXPECT_EQ(r->offset, 0.0f);
    EXPECT_EQ(r->wrap, 0.0f);
    EXPECT_EQ(r->table, table.get());
    sp_tabread_destroy(&r);
    // Destroy also nulls the caller's pointer.
    EXPECT_EQ(r, nullptr);
}

TEST(TableModules, TabreadReadsInterpolatedPositionsClampedOrWrapped) {
    // Entry k holds k, so the expected value is the position the module must read.
    const ReadCase cases[] = {
        {"fraction 1.25 wrapped reads a quarter in", 4096, 1, 1.0f, 1.25f, 0.0f, 1024.0f},
        {"entries, -3 clamps to the first", 4096, 0, 0.0f, -3.0f, 0.0f, 0.0f},
        {"entries, 5000 clamps to the last", 4096, 0, 0.0f, 5000.0f, 0.0f, 4095.0f},
        {"entries, between two entries", 4096, 0, 0.0f, 10.25f, 0.0f, 10.25f},
        {"entries, offset added", 4096, 0, 0.0f, 10.0f, 2.5f, 12.5f},
        {"fraction, offset added before scaling", 4096, 1, 0.0f, 0.5f, 0.25f, 3072.0f},
        {"fraction 1.5 clamps to the last", 4096, 1, 0.0f, 1.5f, 0.0f, 4095.0f},
        {"entries wrapped past the end", 4096, 0, 1.0f, 4103.5f, 0.0f, 7.5f},
        {"entries wrapped below 0", 4096, 0, 1.0f, -1.0f, 0.0f, 4095.0f},
        {"fraction wrapped below 0", 4096, 1, 1.0f, -0.75f, 0.0f, 1024.0f},
        {"not a power of two, wrapped", 100, 0, 1.0f, 250.5f, 0.0f, 50.5f},
        {"not a power of two, wrapped below 0", 100, 0, 1.0f, -1.0f, 0.0f, 99.0f},
        {"one entry wrapped reads entry 0", 1, 0, 1.0f, 5.0f, 0.0f, 0.0f},
    };
    moduletest::SpContext sp;
    // Both paths must give the same results, so each row runs once through the one-sample compute
    // and once as the middle of a block.
    for (const Path path : {Path::OneSample, Path::Block}) {
        for (const ReadCase& c : cases) {
            RampTable table(sp, c.size);
            EXPECT_FLOAT_EQ(readOnce(sp, table.get(), c.mode, c.wrap, c.index, c.offset, path), c.expected)
                << c.what << (path == Path::Block ? " (block)" : "");
        }
    }
}

// The last entry blends into table[size], not back into entry 0. Position 7.5 counts as inside a
// clamped table of 8 and gives 7 + 93 * 0.5 = 53.5. Wrapped, 15.25 becomes 7.25 and gives 7 + 93 *
// 0.25 = 30.25. A position far past the end, such as 5000 in 4096 entries, instead reads the last
// entry with no share of the guard.
TEST(TableModules, TabreadInterpolatesTowardTheGuardEntryAtTheLastEntry) {
    moduletest::SpContext sp;
    RampTable table(sp, 8);
    table.get()->table[8] = 100.0f; // the guard
    EXPECT_FLOAT_EQ(readOnce(sp, table.get(), 0, 0.0f, 7.5f), 7.0f + (100.0f - 7.0f) * 0.5f);
    EXPECT_FLOAT_EQ(readOnce(sp, table.get(), 0, 1.0f, 15.25f), 7.0f + (100.0f - 7.0f) * 0.25f);
}

// NaN gives 0 whether clamped or wrapped, and infinity clamps to an end but gives 0 when wrapped,
// as it has no remainder. Floats near 1e30 are 2^76 apart, so an offset of 3 vanishes in the sum
// and the last row expects 0, not 3.
TEST(TableModules, TabreadHostilePositionsReadInsideTheTable) {
    const ReadCase cases[] = {
        {"NaN, clamped", 4096, 0, 0.0f, kNaN, 0.0f, 0.0f},
        {"NaN, wrapped", 4096, 0, 1.0f, kNaN, 0.0f, 0.0f},
        {"NaN offset, fraction, wrapped", 4096, 1, 1.0f, 0.5f, kNaN, 0.0f},
        {"1e30, clamped", 4096, 0, 0.0f, 1e30f, 0.0f, 4095.0f},
        {"-1e30, clamped", 4096, 0, 0.0f, -1e30f, 0.0f, 0.0f},
        {"1e30 as fraction, clamped", 4096, 1, 0.0f, 1e30f, 0.0f, 4095.0f},
        {"infinity, clamped", 4096, 0, 0.0f, kInf, 0.0f, 4095.0f},
        {"-infinity, clamped", 4096, 0, 0.0f, -kInf, 0.0f, 0.0f},
        {"infinity, wrapped", 4096, 1, 1.0f, kInf, 0.0f, 0.0f},
        // 1e30f is a multiple of 2^76, so of every power-of-two length.
        {"1e30, wrapped", 4096, 0, 1.0f, 1e30f, 0.0f, 0.0f},
        {"-1e30 as fraction, wrapped", 4096, 1, 1.0f, -1e30f, 0.0f, 0.0f},
        {"1e30 + 3 entries, wrapped", 4096, 0, 1.0f, 1e30f, 3.0f, 0.0f},
    };
    moduletest::SpContext sp;
    for (const Path path : {Path::OneSample, Path::Block}) {
        for (const ReadCase& c : cases) {
            RampTable table(sp, c.size);
            const float out = readOnce(sp, table.get(), c.mode, c.wrap, c.index, c.offset, path);
            EXPECT_FLOAT_EQ(out, c.expected) << c.what << (path == Path::Block ? " (block)" : "");
        }
    }
    // 1e30 in a length without a factor 2^76: the remainder, computed exactly.
    RampTable odd(sp, 1000);
    // Widening to double is exact and so is fmod, which makes this a true reference. 1e30f leaves
    // 40 when divided by 1000, so the reads land on entry 40 and, for the negative position, on
    // 1000 - 40 = 960.
    const double remainder = std::fmod(static_cast<double>(1e30f), 1000.0);
    EXPECT_FLOAT_EQ(readOnce(sp, odd.get(), 0, 1.0f, 1e30f), static_cast<float>(remainder));
    EXPECT_FLOAT_EQ(readOnce(sp, odd.get(), 0, 1.0f, -1e30f), static_cast<float>(1000.0 - remainder));
}

TEST(TableModules, TabreadOfANullOrEmptyTableReadsZero) {
    moduletest::SpContext sp;
    // Value initialisation gives size 0 and a null table pointer, so the read has to return 0
    // without touching an entry or dividing by the length.
    sp_ftbl empty{};
    for (const Path path : {Path::OneSample, Path::Block}) {
        EXPECT_EQ(readOnce(sp, nullptr, 0, 0.0f, 3.0f, 0.0f, path), 0.0f);
        EXPECT_EQ(readOnce(sp, nullptr, 1, 1.0f, 0.5f, 0.0f, path), 0.0f);
        EXPECT_EQ(readOnce(sp, &empty, 0, 0.0f, 3.0f, 0.0f, path), 0.0f);
        EXPECT_EQ(readOnce(sp, &empty, 0, 1.0f, -3.0f, 0.0f, path), 0.0f);
    }
}

// With null indices each sample of the block reads index + offset, here 20.5 + 1 = 21.5.
TEST(TableModules, TabreadBlockWithoutIndicesReadsTheIndexFieldThroughout) {
    moduletest::SpContext sp;
    RampTable table(sp, 64);
    sp_tabread* r = nullptr;
    sp_tabread_create(&r);
    sp_tabread_init(sp, r, table.get(), 0);
    r->index = 20.5f;
    r->offset = 1.0f;
    float out[5] = {};
    {
        const kxtest::RenderThread rendering;
        sp_tabread_compute_block(sp, r, nullptr, out, 5);
        // A count of 0 is a valid call; the values checked below come from the call before it.
        sp_tabread_compute_block(sp, r, nullptr, out, 0);
    }
    for (float y : out) EXPECT_FLOAT_EQ(y, 21.5f);
    sp_tabread_destroy(&r);
}

// Halfway between infinity and -infinity the interpolation yields NaN, and the module must put out
// 0 instead. Finite positions alone therefore don't guarantee a finite sample; the table contents
// matter too.
TEST(TableModules, TabreadNeverWritesANonFiniteSample) {
    moduletest::SpContext sp;
    RampTable table(sp, 4);
    table.get()->table[1] = kInf;
    table.get()->table[2] = -kInf;
    EXPECT_EQ(readOnce(sp, table.get(), 0, 0.0f, 1.5f), 0.0f);
}

TEST(TableModules, TblrecFirstTriggerRecordsSecondStopsThirdClearsAgain) {
    moduletest::SpContext sp;
    sp_ftbl* ft = nullptr;
    sp_ftbl_create(sp, &ft, 4);
    // No recorded sample is -1, so an entry that was never written would stand out.
    for (int k = 0; k < 4; ++k) ft->table[k] = -1.0f;
    Recorder rec(sp, ft);
    EXPECT_EQ(rec.get()->index, 0u);
    EXPECT_EQ(rec.get()->recording, 0);

    // Samples 1 ... 6 from the first trigger: six writes into four entries wrap once.
    float t = 1.0f;
    // Samples 1 to 4 fill entries 0 to 3, then 5 and 6 overwrite entries 0 and 1, which leaves the
    // write index at 2. The output equals the input while recording.
    for (; t <= 6.0f; t += 1.0f) EXPECT_EQ(rec.step(t, t == 1.0f), t);
    EXPECT_EQ(entries(ft), (std::vector<float>{5.0f, 6.0f, 3.0f, 4.0f}));
    EXPECT_EQ(rec.get()->index, 2u);

    // The second trigger stops before its own sample.
    for (; t <= 10.0f; t += 1.0f) EXPECT_EQ(rec.step(t, t == 7.0f), t);
    EXPECT_EQ(entries(ft), (std::vector<float>{5.0f, 6.0f, 3.0f, 4.0f}));
    EXPECT_EQ(rec.get()->recording, 0);

    // The third clears the table and records from entry 0 again.
    for (; t <= 12.0f; t += 1.0f) EXPECT_EQ(rec.step(t, t == 11.0f), t);
    EXPECT_EQ(entries(ft), (std::vector<float>{11.0f, 12.0f, 0.0f, 0.0f}));
    EXPECT_EQ(rec.get()->recording, 1);
    sp_ftbl_destroy(&ft);
}

TEST(TableModules, TblrecWithANullOrEmptyTableWritesNothingAndPassesTheInput) {
    moduletest::SpContext sp;
    sp_ftbl empty{};
    float guard = 7.0f;
    empty.table = &guard; // an empty table still has its guard entry
    // The cast gives both list elements the type sp_ftbl*, without which the list's type could not
    // be deduced.
    for (sp_ftbl* ft : {static_cast<sp_ftbl*>(nullptr), &empty}) {
        Recorder rec(sp, ft);
        // Triggers at samples 0 and 3 take the recorder through a start and a stop. Neither the
        // clearing nor a write may reach the guard float, and the index must stay at 0.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(rec.step(0.5f + k, k == 0 || k == 3), 0.5f + k);
        EXPECT_EQ(rec.get()->index, 0u);
    }
    EXPECT_EQ(guard, 7.0f);
}

// The size is read anew while recording. After six writes the index is 6; with the size cut to 4
// the next sample goes to entry 0 and the index becomes 1. The position restarts and is not
// reduced modulo the size, which would have given entry 2. The storage still has its eight
// entries, so looking at table[6] is valid.
TEST(TableModules, TblrecKeepsInsideATableShortenedWhileRecording) {
    moduletest::SpContext sp;
    RampTable table(sp, 8);
    Recorder rec(sp, table.get());
    for (int k = 0; k < 6; ++k) rec.step(10.0f + k, k == 0);
    EXPECT_EQ(rec.get()->index, 6u);
    table.get()->size = 4;
    rec.step(99.0f, false);
    EXPECT_EQ(table.get()->table[0], 99.0f);
    EXPECT_EQ(rec.get()->index, 1u);
    EXPECT_EQ(table.get()->table[6], 0.0f); // cleared by the trigger, not written since
    table.get()->size = 8;
}

} // namespace table_modules_test

// The one-sample compute is the reference: the same positions go through it and through the block
// compute, and the outputs must have identical bits.
TEST(TableModules, TabreadBlockMatchesTheOneSampleComputeBitForBit) {
    // Long blocks of positions inside and outside the table, on both sides of every edge, with
    // NaN, infinite and huge ones among them; tables of a power-of-two size and of another, read
    // clamped and wrapped, in entries and in fractions, on every instruction set.
    moduletest::SpContext sp;
    std::vector<float> index(4000);
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < index.size(); ++i) {
        // A linear congruential step modulo 2^32 from a fixed seed, so each run tests the same
        // positions. The top 24 bits divided by 2^24 give u from 0 up to but not including 1,
        // exactly representable in a float.
        seed = seed * 1664525u + 1013904223u;
        const float u = float(seed >> 8) * (1.0f / 16777216.0f);
        // The first four groups take 500 positions each; the default case takes the remaining
        // 2000.
        switch (i / 500) {
        case 0: index[i] = u * 1030.0f; break;                 // the table and a little past it
        case 1: index[i] = (u - 0.5f) * 5000.0f; break;        // both sides, wrapping
        case 2: index[i] = u * 1.02f - 0.01f; break;           // fractions round the edges
        case 3: index[i] = (u - 0.5f) * 6e9f; break;           // past 2^31
        default: {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                                 std::numeric_limits<float>::infinity(), 1023.0f, 1024.0f, -0.0f, 1022.9999f};
            // Each third position takes the next of the eight special values, so they sit among
            // ordinary ones and fall at varying places within a block.
            index[i] = i % 3 == 0 ? odd[(i / 3) % 8] : u * 1024.0f;
        }
        }
    }
    std::vector<float> one(index.size()), block(index.size());
    for (const bool baseline : {false, true}) {
        // The first round runs with the switch off and the second with the baseline forced, so
        // both code paths are compared with their own one-sample results.
        sp_simd_force_baseline(baseline ? 1 : 0);
        for (const std::uint64_t size : {1024u, 1000u}) {
            std::vector<float> values(size);
            for (std::uint64_t k = 0; k < size; ++k) values[k] = std::sin(0.37f * float(k)) * 0.8f + 1e-3f * float(k);
            sp_ftbl* ft = nullptr;
            sp_ftbl_create(sp, &ft, size);
            std::copy(values.begin(), values.end(), ft->table);
            // The guard repeats entry 0, so a wrapped read past the last entry blends into the
            // start of the table.
            ft->table[size] = values[0];
            for (const int mode : {0, 1}) {
                for (const float wrap : {0.0f, 1.0f}) {
                    for (const float offset : {0.0f, 0.25f, -3.5f}) {
                        SCOPED_TRACE("size " + std::to_string(size) + " mode " + std::to_string(mode) + " wrap " +
                                     std::to_string(wrap) + " offset " + std::to_string(offset) +
                                     (baseline ? " baseline" : ""));
                        sp_tabread* r = nullptr;
                        sp_tabread_create(&r);
                        sp_tabread_init(sp, r, ft, mode);
                        r->wrap = wrap;
                        // Fraction offsets are shrunk because they are scaled by the length: 0.25
                        // / 64 of 1024 entries is 4 entries, and -3.5 / 64 is -56.
                        r->offset = mode == 1 ? offset / 64.0f : offset;
                        // Dividing by 1024 turns entry positions into fractions, so 1024 becomes
                        // 1.0, the end of the table for either size.
                        const float scale = mode == 1 ? 1.0f / 1024.0f : 1.0f;
                        std::vector<float> in(index.size());
                        for (std::size_t i = 0; i < in.size(); ++i) in[i] = index[i] * scale;
                        {
                            const kxtest::RenderThread rendering;
                            for (std::size_t i = 0; i < in.size(); ++i) {
                                r->index = in[i];
                                // With a null input the position comes from the index field, which
                                // is set before each call.
                                sp_tabread_compute(sp, r, nullptr, &one[i]);
                            }
                            for (std::size_t at = 0, b = 0; at < in.size(); ++b) {
                                // Block lengths run 1, 38, 75, 112, 19 and so on, between 1 and
                                // 130, so blocks start at uneven places and often end partway
                                // through a vector. The minimum trims the last block to what is
                                // left.
                                const std::size_t n = std::min<std::size_t>(in.size() - at, 1 + (b * 37) % 130);
                                sp_tabread_compute_block(sp, r, in.data() + at, block.data() + at, int(n));
                                at += n;
                            }
                        }
                        // Comparing bytes tells -0 from 0 and lets equal NaNs match, which ==
                        // would not. Counting first gives one failure per combination, not one per
                        // sample.
                        long differing = 0;
                        for (std::size_t i = 0; i < in.size(); ++i)
                            differing += std::memcmp(&one[i], &block[i], sizeof(float)) != 0;
                        EXPECT_EQ(differing, 0);
                        sp_tabread_destroy(&r);
                    }
                }
            }
            sp_ftbl_destroy(&ft);
        }
    }
    // The baseline switch outlives this test, so it is turned off again for the tests that follow.
    sp_simd_force_baseline(0);
}
