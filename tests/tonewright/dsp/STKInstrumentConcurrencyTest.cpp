// The STK kernels across threads: inits on several threads (STK's process-wide raw wave path and
// rate) while other kernels render, and the mandolin's plucks and frequencies from a control
// thread while it renders.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Kernels/TWMandolinDSPKernel.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"

namespace stk_instrument_concurrency_test {

// Runs real threads against the kernels and checks only what no interleaving may change: finite
// samples, instruments made, some sound. In the first test two builder threads construct kernels
// and also steer the two that a third thread renders, which goes on until an atomic count of
// builders reaches zero. In the second one thread sends mandolin calls while the test's own thread
// renders until an atomic flag is set. Threads are joined before results are read and before the
// kernels they use are destroyed.
constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

class STKInstrumentConcurrency : public kxtest::FoldersTest {
protected:
    void SetUp() override { TWSettings::setEnableLogging(false); }
    void TearDown() override { TWSettings::setEnableLogging(true); }
};

TEST_F(STKInstrumentConcurrency, InitsOnOtherThreadsLeaveRenderingKernelsAlone) {
    std::unique_ptr<TWDSPBase> clarinet(createClarinetDSP(2, kRate));
    std::unique_ptr<TWDSPBase> bells(createTubularBellsDSP(2, kRate));
    clarinet->triggerFrequencyAmplitude(330, 0.7F);
    bells->trigger();

    // Starts at 2 before either builder runs, so the render loop cannot take "not started yet" for
    // "finished".
    std::atomic<int> buildersLeft{2};
    std::atomic<int> instrumentsMade{0};
    auto builder = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            std::unique_ptr<TWDSPBase> rhodes(createRhodesPianoDSP(2, kRate));
            TWMandolinDSPKernel mandolin;
            mandolin.init(2, kRate);
            std::unique_ptr<TWDSPBase> shaker(createShakerDSP(2, kRate));
            if (dynamic_cast<TWSTKNoteDSP&>(*rhodes).hasInstrument() && mandolin.hasCourses()) ++instrumentsMade;
            // These two calls hit the kernels being rendered: a ramp target of 300 to 305 Hz over
            // the six rounds, and a new strike of the bells.
            clarinet->setParameter(TWSTKNoteParameterFrequency, 300.0F + static_cast<float>(r), false);
            bells->trigger();
        }
        --buildersLeft;
    };

    // Plain variables are enough: only the render thread writes them, and the test reads them
    // after render.join().
    bool finite = true;
    std::uint32_t blocks = 0;
    std::thread render([&] {
        kxtest::Channels a(2, kBlock);
        kxtest::Channels b(2, kBlock);
        clarinet->setBuffer(&a.list);
        bells->setBuffer(&b.list);
        platform::AudioTimeStamp stamp = kxtest::stampAt(0);
        // Declared after the channels, so their allocation happens before the guard begins.
        const kxtest::RenderThread rendering;
        // The second condition gives at least eight blocks even when the builders finish first.
        while (buildersLeft.load() > 0 || blocks < 8) {
            clarinet->processWithEvents(&stamp, kBlock, nullptr);
            bells->processWithEvents(&stamp, kBlock, nullptr);
            stamp.sampleTime += kBlock;
            ++blocks;
            for (const auto* channels : {&a, &b}) {
                for (float s : channels->samples[0]) finite = finite && std::isfinite(s);
            }
        }
    });
    std::thread first(builder, 6);
    std::thread second(builder, 6);
    first.join();
    second.join();
    render.join();
    EXPECT_TRUE(finite);
    // Two builders of six rounds each make 12; a round counts only if both the piano and the
    // mandolin got their instruments.
    EXPECT_EQ(instrumentsMade.load(), 12) << "every init on every thread found its own tables";
    EXPECT_GE(blocks, 8U);
}

TEST_F(STKInstrumentConcurrency, MandolinTakesPlucksFromAControlThreadWhileRendering) {
    TWMandolinDSPKernel mandolin;
    mandolin.init(2, kRate);
    mandolin.reset();
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 400; ++i) {
            // Sweeps 200 to 599 Hz while i % 4 goes round the four courses, so each course gets
            // 100 retunings and plucks.
            mandolin.setFrequency(200.0F + static_cast<float>(i), i % 4);
            mandolin.pluck(i % 4, 0.3F, 90);
            mandolin.setDetune(1.0F + static_cast<float>(i % 3) * 0.01F);
            mandolin.setParameter(TWMandolinParameterBodySize, 1.5F);
        }
        done = true;
    });
    kxtest::Channels out(2, kBlock);
    mandolin.setBuffer(&out.list);
    bool finite = true;
    double energy = 0;
    {
        const kxtest::RenderThread rendering;
        // Sixteen blocks after the control thread is done, so its last requests are rendered.
        for (int blocksAfter = 0; blocksAfter < 16; blocksAfter += done.load() ? 1 : 0) {
            mandolin.process(kBlock, 0);
            for (float s : out.samples[0]) {
                finite = finite && std::isfinite(s);
                energy += static_cast<double>(s) * s;
            }
        }
    }
    control.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(energy, 0);
}

} // namespace stk_instrument_concurrency_test
