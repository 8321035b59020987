// The drip generator kernel against the module driven directly: one trigger is one trigger
// sample, every channel the same, silence while stopped, limits.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_drip.h"
#include "Tonewright/Native/Kernels/TWDripDSP.hpp"

namespace drip_kernel_test {

using namespace delay_kernel_support;

constexpr double kRate = 44100;

/// The module with the kernel's defaults in a fresh context, fed `triggers` as its input.
std::vector<float> dripReference(const std::vector<float>& triggers) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = 44100;
    sp_drip* drip = nullptr;
    sp_drip_create(&drip);
    sp_drip_init(sp, drip, 0.9f);
    drip->intensity = 10;
    drip->damping = 0.2f;
    drip->energy_return = 0;
    drip->freq0 = 450;
    drip->freq1 = 600;
    drip->freq2 = 750;
    drip->amp = 0.3f;
    std::vector<float> out(triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        float in = triggers[i];
        sp_drip_compute(sp, drip, &in, &out[i]);
    }
    sp_drip_destroy(&drip);
    sp_destroy(&sp);
    return out;
}

TEST(DripKernel, OneTriggerReachesExactlyOneFrame) {
    // Triggered before the third block of 256: the module sees 1 at frame 512 and 0 elsewhere,
    // however often trigger() was called in between.
    const std::size_t frames = 44100;
    KernelRig rig(createDripDSP(2, kRate));
    const std::vector<float> silence(frames);
    auto head = rig.render({std::vector<float>(512), std::vector<float>(512)});
    rig.dsp->trigger();
    rig.dsp->trigger();
    auto tail = rig.render({std::vector<float>(frames - 512), std::vector<float>(frames - 512)});
    head[0].insert(head[0].end(), tail[0].begin(), tail[0].end());
    head[1].insert(head[1].end(), tail[1].begin(), tail[1].end());
    const auto expected = dripReference(dkImpulse(frames, 512));
    EXPECT_EQ(head[0], expected);
    EXPECT_EQ(head[1], expected);
    EXPECT_LT(dkFirstAbove(expected, 1e-3f), frames);
}

TEST(DripKernel, StoppedWritesSilenceAndKeepsTheTrigger) {
    KernelRig rig(createDripDSP(3, kRate));
    rig.dsp->stop();
    rig.dsp->trigger();
    const Signals in{dkNoise(1024, 1), dkNoise(1024, 2), dkNoise(1024, 3)};
    const auto out = rig.render(in);
    for (const auto& channel : out) EXPECT_EQ(dkFirstAbove(channel), channel.size());
    // The trigger given while stopped reaches the first frame rendered once started, and only it.
    rig.dsp->start();
    const auto started = rig.render({std::vector<float>(8000), std::vector<float>(8000), std::vector<float>(8000)});
    const auto expected = dripReference(dkImpulse(8000, 0));
    for (const auto& channel : started) EXPECT_EQ(channel, expected);
}

TEST(DripKernel, InputIsIgnored) {
    KernelRig quiet(createDripDSP(2, kRate));
    KernelRig loud(createDripDSP(2, kRate));
    const auto a = quiet.render({std::vector<float>(8000), std::vector<float>(8000)});
    const auto b = loud.render({dkNoise(8000, 4), dkNoise(8000, 5)});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], dripReference(std::vector<float>(8000)));
}

TEST(DripKernel, ParametersAreLimited) {
    std::unique_ptr<TWDSPBase> dsp(createDripDSP(2, kRate));
    const std::vector<float> defaults{10, 0.2f, 0, 450, 600, 750, 0.3f};
    for (std::size_t a = 0; a < defaults.size(); ++a) EXPECT_FLOAT_EQ(dsp->getParameter(a), defaults[a]) << a;
    struct Case {
        TWDripParameter address;
        float set;
        float kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{TWDripParameterIntensity, 500, 100}, Case{TWDripParameterDampingFactor, -1, 0},
                         Case{TWDripParameterEnergyReturn, 1e30f, 100},
                         Case{TWDripParameterSecondResonantFrequency, 30000, 22000},
                         Case{TWDripParameterAmplitude, 2, 1}, Case{TWDripParameterAmplitude, nan, 1}}) {
        dsp->setParameter(c.address, c.set, true);
        EXPECT_EQ(dsp->getParameter(c.address), c.kept) << c.address;
    }
}

} // namespace drip_kernel_test
