// The partitioned convolver sp_conv: the partition lengths it accepts, the empty response, and
// its output against the direct convolution sum delayed by one partition.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "tests/support/RenderGuard.hpp"

namespace conv_modules_test {

using moduletest::SpContext;

// The seed is fixed by the caller, so a failing frame comes up again on the next run.
std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A table holding `values`.
class Table {
public:
    // Copies the values in, so the vector may be a temporary. An empty vector makes the table of
    // size 0 that the refusal test needs.
    Table(sp_data* sp, const std::vector<float>& values) {
        sp_ftbl_create(sp, &ft_, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) ft_->table[i] = values[i];
    }
    ~Table() { sp_ftbl_destroy(&ft_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    sp_ftbl* get() const { return ft_; }

private:
    sp_ftbl* ft_ = nullptr;
};

/// init's result and what it wrote to the standard error stream.
struct InitOutcome {
    int result;
    std::string message;
};

// The capture has to be ended after init, or a later capture would fail. Fetching the text does
// that, and it happens after the result is stored.
InitOutcome initConv(sp_data* sp, sp_conv* conv, sp_ftbl* ft, float partition) {
    testing::internal::CaptureStderr();
    const int result = sp_conv_init(sp, conv, ft, partition);
    return {result, testing::internal::GetCapturedStderr()};
}

TEST(ConvTest, PartitionLengthMustBeAPowerOfTwoFromFour) {
    SpContext sp;
    // A valid response, so that a refusal below can only come from the partition length.
    Table ir(sp, randomSignal(100, 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float partition;
        int result;
    };
    // 4.4 is taken as 4. 65536 passes while 1048576, also a power of two, is refused, so there is
    // an upper limit too. NaN and 1e30 have no int value and must be turned away before any
    // conversion.
    const Case cases[] = {{3, 0},    {5, 0},         {6, 0},        {4, 1},     {4.4f, 1},     {8, 1},
                          {1024, 1}, {0, 0},         {-4, 0},       {2, 0},     {1, 0},        {nan, 0},
                          {1e30f, 0}, {1048576, 0},  {65536, 1},    {-1e30f, 0}};
    for (const Case& c : cases) {
        sp_conv* conv = nullptr;
        sp_conv_create(&conv);
        const InitOutcome outcome = initConv(sp, conv, ir.get(), c.partition);
        EXPECT_EQ(outcome.result, c.result) << c.partition;
        EXPECT_EQ(outcome.message, c.result ? "" : "conv: invalid partition size.\n") << c.partition;
        EXPECT_EQ(conv->ready, c.result) << c.partition;
        // The 7 would show an output that was never written. A convolver whose init was refused
        // must still accept compute calls and give silence.
        float in = 1, out = 7;
        sp_conv_compute(sp, conv, &in, &out);
        if (!c.result) {
            EXPECT_EQ(out, 0.0f) << c.partition;
        }
        sp_conv_destroy(&conv);
    }
}

TEST(ConvTest, EmptyResponseIsRefused) {
    SpContext sp;
    Table empty(sp, {});
    sp_conv* conv = nullptr;
    sp_conv_create(&conv);
    // 64 is a valid partition length, so the empty table alone causes the refusal and its
    // different message.
    const InitOutcome outcome = initConv(sp, conv, empty.get(), 64);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.message, "uh oh.\n");
    float in = 1, out = 7;
    sp_conv_compute(sp, conv, &in, &out);
    EXPECT_EQ(out, 0.0f);
    sp_conv_destroy(&conv);
}

// out[n] = sum_k h[k] x[n - P - k]: responses shorter than, equal to and longer than a
// partition, and one partition of a response that is not a multiple of it.
TEST(ConvTest, OutputIsTheDirectConvolutionOnePartitionLate) {
    struct Case {
        int partition;
        std::size_t responseLength;
    };
    const Case cases[] = {{4, 3}, {4, 1}, {8, 8}, {16, 37}, {64, 1000}, {256, 300}, {32, 96}};
    for (const Case& c : cases) {
        SpContext sp;
        const auto h = randomSignal(c.responseLength, unsigned(c.responseLength));
        Table ir(sp, h);
        sp_conv* conv = nullptr;
        sp_conv_create(&conv);
        ASSERT_EQ(initConv(sp, conv, ir.get(), float(c.partition)).result, 1);
        // The count is rounded up: a response of 37 in partitions of 16 needs (37 + 15) / 16 = 3,
        // and one of 96 in partitions of 32 needs exactly 3.
        EXPECT_EQ(conv->partition_count, int((c.responseLength + std::size_t(c.partition) - 1) / std::size_t(c.partition)));
        // Long enough for the whole response to overlap the input for many frames after the delay,
        // so each partition contributes to checked output.
        const std::size_t frames = 3 * c.responseLength + 4 * std::size_t(c.partition) + 100;
        const auto x = randomSignal(frames, 99);
        std::vector<float> out(frames);
        {
            // The output vector is allocated before the guard begins, and the inner block ends the
            // guard before the slow direct sum is computed.
            const kxtest::RenderThread rendering;
            for (std::size_t n = 0; n < frames; ++n) {
                float in = x[n];
                sp_conv_compute(sp, conv, &in, &out[n]);
            }
        }
        for (std::size_t n = 0; n < frames; ++n) {
            double expected = 0;
            for (std::size_t k = 0; k < h.size(); ++k) {
                // The indices are unsigned, so the test must come before the subtraction. It also
                // makes the first partition of expected output silent: with a partition of 4,
                // frames 0 to 3 are 0.
                if (n >= std::size_t(c.partition) + k) expected += double(h[k]) * x[n - std::size_t(c.partition) - k];
            }
            // Rounding errors add up roughly with the square root of the number of terms: 2e-5 for
            // a response of one sample, about 6.3e-4 for 1000.
            const double tolerance = 2e-6 * std::sqrt(double(h.size())) * 10;
            ASSERT_NEAR(out[n], expected, tolerance) << "partition " << c.partition << ", length " << c.responseLength
                                                     << ", frame " << n;
        }
        sp_conv_destroy(&conv);
    }
}

// A second init with another response starts over: no spectra or output of the first remain.
TEST(ConvTest, InitAgainStartsOver) {
    SpContext sp;
    Table first(sp, randomSignal(40, 5));
    Table second(sp, {0.5f});
    sp_conv* conv = nullptr;
    sp_conv_create(&conv);
    ASSERT_EQ(initConv(sp, conv, first.get(), 16).result, 1);
    float in = 1, out = 0;
    // Leaves the convolver partway through a partition, with input history and pending output that
    // the second init must clear.
    for (int n = 0; n < 50; ++n) sp_conv_compute(sp, conv, &in, &out);
    ASSERT_EQ(initConv(sp, conv, second.get(), 8).result, 1);
    EXPECT_EQ(conv->partition_count, 1);
    for (int n = 0; n < 40; ++n) {
        in = float(n + 1);
        sp_conv_compute(sp, conv, &in, &out);
        // The response 0.5 and a partition of 8 give half the input eight frames late: at n = 10
        // the input of frame 2 was 3, so 1.5 is due. The eight silent frames at the start would
        // reveal anything left from the first response.
        ASSERT_NEAR(out, n >= 8 ? 0.5 * (n - 8 + 1) : 0.0, 1e-5) << n;
    }
    sp_conv_destroy(&conv);
}

} // namespace conv_modules_test
