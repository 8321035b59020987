// The convolution kernel against a direct convolution computed here: every channel through its
// own convolver, scaled by 0.05 and one partition late; stopped or without an engine the input
// passes unscaled; refused partition lengths; the response kept over deinit and init; a second
// table and engine taking over between render calls.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace convolution_kernel_test {

constexpr double kRate = 44100;

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.8F, 0.8F);
    std::vector<float> v(n);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A malloc'd copy, as setUpTable takes it.
float* mallocCopy(const std::vector<float>& v) {
    auto* p = static_cast<float*>(std::malloc(v.size() * sizeof(float)));
    std::copy(v.begin(), v.end(), p);
    return p;
}

/// 0.05 × (input ∗ response), delayed by `delay` frames.
std::vector<double> expected(const std::vector<float>& input, const std::vector<float>& response, std::size_t delay) {
    std::vector<double> out(input.size(), 0.0);
    for (std::size_t n = delay; n < input.size(); ++n) {
        const std::size_t m = n - delay;
        double sum = 0;
        for (std::size_t k = 0; k < response.size() && k <= m; ++k) sum += double(response[k]) * input[m - k];
        out[n] = 0.05 * sum;
    }
    return out;
}

std::unique_ptr<TWConvolutionDSP> kernel(int channels) {
    return std::unique_ptr<TWConvolutionDSP>(
        static_cast<TWConvolutionDSP*>(createConvolutionDSP(channels, kRate)));
}

/// Renders the channels' inputs in cycles of `cycle` frames (in place) and returns the outputs.
std::vector<std::vector<float>> render(TWConvolutionDSP& k, std::vector<std::vector<float>> io, std::uint32_t cycle) {
    const auto channels = static_cast<std::uint32_t>(io.size());
    const auto frames = static_cast<std::uint32_t>(io[0].size());
    const kxtest::RenderThread rendering;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(cycle, frames - done);
        platform::AudioBufferList list;
        list.numberBuffers = channels;
        for (std::uint32_t c = 0; c < channels; ++c) list.buffers[c] = {1, n * 4, io[c].data() + done};
        k.setBuffers(&list, &list);
        const auto stamp = kxtest::stampAt(double(done));
        k.processWithEvents(&stamp, n, nullptr);
        done += n;
    }
    return io;
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& wanted, const char* what) {
    ASSERT_EQ(actual.size(), wanted.size());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double e = std::abs(actual[i] - wanted[i]);
        if (e > worst) worst = e, at = i;
    }
    EXPECT_LT(worst, 2e-5) << what << ": worst error at frame " << at;
}


TEST(ConvolutionKernel, EveryChannelIsItsOwnInputConvolvedScaledAndOnePartitionLate) {
    struct Case {
        int partition;
        std::size_t responseLength;
        int channels;
        std::uint32_t cycle;
    };
    const Case cases[] = {
        {4, 1, 1, 3}, {4, 37, 2, 5}, {64, 200, 3, 512}, {256, 256, 4, 100}, {256, 700, 2, 64}, {1024, 1500, 3, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("partition " + std::to_string(c.partition) + ", response " + std::to_string(c.responseLength) +
                     ", channels " + std::to_string(c.channels));
        const auto response = noise(c.responseLength, 7);
        auto k = kernel(c.channels);
        k->setPartitionLength(c.partition);
        k->setUpTable(mallocCopy(response), static_cast<std::uint32_t>(response.size()));
        k->initConvolutionEngine();
        EXPECT_TRUE(k->engineBuilt());
        std::vector<std::vector<float>> inputs;
        for (int ch = 0; ch < c.channels; ++ch) inputs.push_back(noise(4 * 1024 + 77, 100 + ch));
        const auto outputs = render(*k, inputs, c.cycle);
        for (int ch = 0; ch < c.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            expectNear(outputs[ch], expected(inputs[ch], response, c.partition), "convolved");
        }
    }
}

TEST(ConvolutionKernel, StoppedOrWithoutAnEngineTheInputPassesUnscaled) {
    const auto input = noise(1000, 3);
    {
        auto k = kernel(2);
        k->setPartitionLength(64);
        k->setUpTable(mallocCopy({1.0F}), 1);
        k->initConvolutionEngine();
        k->stop();
        EXPECT_FALSE(k->isPlaying());
        const auto out = render(*k, {input, input}, 128);
        EXPECT_EQ(out[0], input);
        EXPECT_EQ(out[1], input);
        // Started again it convolves.
        k->start();
        EXPECT_TRUE(k->isPlaying());
        const auto again = render(*k, {input}, 128);
        EXPECT_NE(again[0], input);
    }
    // No table, or a partition length the convolver refuses: nothing is built and start() does
    // not start a kernel that was stopped.
    const std::int32_t refused[] = {0, -4, 3, 5, 6, 100, 131072};
    for (const std::int32_t length : refused) {
        SCOPED_TRACE(length);
        auto k = kernel(2);
        k->setPartitionLength(length);
        k->setUpTable(mallocCopy({1.0F, 0.5F}), 2);
        k->initConvolutionEngine();
        EXPECT_FALSE(k->engineBuilt());
        k->stop();
        k->start();
        EXPECT_FALSE(k->isPlaying());
        EXPECT_EQ(render(*k, {input, input}, 64)[1], input);
    }
    auto noTable = kernel(2);
    noTable->initConvolutionEngine();
    EXPECT_FALSE(noTable->engineBuilt());
    EXPECT_EQ(render(*noTable, {input, input}, 64)[0], input);
    // A null or empty table is refused (the buffer is freed).
    noTable->setUpTable(nullptr, 10);
    noTable->setUpTable(mallocCopy({1.0F}), 0);
    EXPECT_EQ(noTable->table(), nullptr);
    EXPECT_EQ(noTable->tableSize(), 0u);
}

TEST(ConvolutionKernel, TheResponseOutlivesDeinitAndTheNextInitRebuildsTheEngine) {
    const auto response = noise(300, 11);
    auto k = kernel(2);
    k->setPartitionLength(128);
    float* buffer = mallocCopy(response);
    k->setUpTable(buffer, 300);
    k->initConvolutionEngine();
    const auto input = noise(2000, 12);
    expectNear(render(*k, {input, input}, 256)[1], expected(input, response, 128), "before the restart");

    // An engine stop and start: the unit deallocates (deinit) and allocates again (init).
    k->deinit();
    EXPECT_EQ(k->table(), buffer);
    EXPECT_EQ(k->tableSize(), 300u);
    EXPECT_EQ(render(*k, {input}, 256)[0], input) << "between deinit and init the input passes";
    k->init(2, kRate);
    EXPECT_TRUE(k->engineBuilt());
    const auto after = render(*k, {input, input}, 256);
    expectNear(after[0], expected(input, response, 128), "after the restart, left");
    expectNear(after[1], expected(input, response, 128), "after the restart, right");
}

TEST(ConvolutionKernel, ASecondTableAndEngineTakeOverAtTheNextRenderCall) {
    const auto first = noise(100, 21);
    const auto second = noise(333, 22);
    auto k = kernel(2);
    k->setPartitionLength(64);
    k->setUpTable(mallocCopy(first), 100);
    k->initConvolutionEngine();
    const auto input = noise(1500, 23);
    expectNear(render(*k, {input}, 64)[0], expected(input, first, 64), "first response");

    // A new table alone changes nothing rendered; the engine built from it takes over with an
    // empty history. Under the address sanitizer a freed engine or table read would fail here.
    k->setUpTable(mallocCopy(second), 333);
    std::vector<float> twice(input);
    twice.insert(twice.end(), input.begin(), input.end());
    const auto continued = expected(twice, first, 64);
    expectNear(render(*k, {input}, 64)[0], std::vector<double>(continued.begin() + 1500, continued.end()),
               "table replaced, engine kept");
    k->initConvolutionEngine();
    k->setPartitionLength(256);
    k->initConvolutionEngine(); // replaces the engine no render call has taken up yet
    const auto out = render(*k, {input, input}, 100);
    expectNear(out[0], expected(input, second, 256), "second response, left");
    expectNear(out[1], expected(input, second, 256), "second response, right");
    // Again, now with an engine in use that is retired by the render call.
    k->setPartitionLength(32);
    k->initConvolutionEngine();
    expectNear(render(*k, {input}, 50)[0], expected(input, second, 32), "third engine");
}

TEST(ConvolutionKernel, AnEngineRestartRebuildsTheEngineInUseNotWhatWasSetUpAfterIt) {
    const auto first = noise(200, 31);
    auto k = kernel(2);
    k->setPartitionLength(64);
    k->setUpTable(mallocCopy(first), 200);
    k->initConvolutionEngine();
    // A table no engine is built from, and a refused engine: the one in use stays.
    k->setUpTable(mallocCopy(noise(50, 32)), 50);
    k->setPartitionLength(3);
    k->initConvolutionEngine();
    const auto input = noise(1500, 33);
    expectNear(render(*k, {input}, 64)[0], expected(input, first, 64), "before the restart");

    k->deinit();
    k->init(2, kRate);
    EXPECT_TRUE(k->isPlaying());
    const auto out = render(*k, {input, input}, 100);
    expectNear(out[0], expected(input, first, 64), "after the restart, left");
    expectNear(out[1], expected(input, first, 64), "after the restart, right");
    EXPECT_EQ(k->tableSize(), 50u) << "the last table set up is the one the next engine is built from";
}

TEST(ConvolutionKernel, HostileInputNeverReachesTheOutputAsNaN) {
    auto k = kernel(2);
    k->setPartitionLength(16);
    k->setUpTable(mallocCopy({0.5F, 0.25F}), 2);
    k->initConvolutionEngine();
    std::vector<float> input(256, 0.1F);
    input[5] = std::nanf("");
    input[9] = INFINITY;
    input[40] = 1e30F;
    const auto out = render(*k, {input, input}, 64);
    for (const float y : out[0]) ASSERT_TRUE(std::isfinite(y));
}

} // namespace convolution_kernel_test
