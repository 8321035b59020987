// The effect kernels of the instrument chain: each against its module driven directly with the
// values the kernel feeds, one instance per channel (also beyond two channels), the
// stereo reverb and its mono form, limits, hostile values and input samples, stopped kernels,
// the DC block's missing parameters and the Korg filter's cutoff offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/dsp/RenderDifference.hpp"

namespace effect_kernel_test {

using Factory = TWDSPBase* (*)(int, double);
using Signal = std::vector<float>;

// Renders seeded noise through each effect kernel and compares the output with the same DSP module
// run by hand, one sample at a time. Kernel owns a kernel and its buffers, Driven owns one module
// and its context, and expectModules turns a module into a function from input channels to
// expected output. Two tables drive most tests: perChannelCases pairs parameter settings with
// module fields, and kernelLimits lists default and range by address. Since modules keep state,
// every comparison starts from a fresh kernel and fresh modules and feeds them the same samples in
// the same order.
constexpr double kRate = 44100;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The fixed seed repeats the signal from run to run. Samples stay within ±0.9, which keeps them
// apart from the 7 that Kernel puts in its output.
Signal noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    Signal v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A kernel made by its factory over channels of distinct noise.
struct Kernel {
    std::unique_ptr<TWDSPBase> dsp;
    kxtest::Channels in;
    kxtest::Channels out;
    // The output starts at 7, a value outside the noise, so a channel that the kernel leaves
    // unwritten can be recognised afterwards.
    Kernel(Factory factory, std::uint32_t channels, std::uint32_t frames, double rate = kRate)
        : dsp(factory(static_cast<int>(channels), rate)), in(channels, frames), out(channels, frames, 7.0f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const Signal source = noise(frames, 40 + c);
            std::copy(source.begin(), source.end(), in.samples[c].begin()); // the list points at these
        }
        // The kernel is given the addresses of two members of this object, so a Kernel has to stay
        // where it was built.
        dsp->setBuffers(&in.list, &out.list);
    }
    // Renders frames samples starting at offset in both buffers. Successive calls go on from the
    // kernel's present state, so cutting a buffer into several calls should not change the output.
    void render(std::uint32_t frames, std::uint32_t offset = 0) {
        const kxtest::RenderThread rendering;
        dsp->process(frames, offset);
    }
};

/// One module instance in a context of its own, computed one sample at a time.
template <typename Module>
struct Driven {
    using Compute = int (*)(sp_data*, Module*, float*, float*);
    sp_data* sp = nullptr;
    Module* module = nullptr;
    int (*destroy)(Module**);
    Compute compute;
    Driven(int (*create)(Module**), int (*init)(sp_data*, Module*), int (*destroyModule)(Module**), Compute c,
           int rate = static_cast<int>(kRate))
        : destroy(destroyModule), compute(c) {
        sp_create(&sp);
        // The rate is set between creating the context and init, because init receives the context
        // and must find the rate in place.
        sp->sampleRate = rate;
        create(&module);
        init(sp, module);
    }
    ~Driven() {
        // Undone in reverse order, the module before the context it ran in.
        destroy(&module);
        sp_destroy(&sp);
    }
    // A copy would hold the same two pointers, and both destructors would then destroy the same
    // module and context.
    Driven(const Driven&) = delete;
    Driven& operator=(const Driven&) = delete;
    // Each call moves the module on by one sample, so a frame must be passed exactly once and in
    // order.
    float operator()(float x) {
        float y = 0;
        compute(sp, module, &x, &y);
        return y;
    }
};

/// The expected output of every channel: each channel through a module of its own, as if it
/// were the only one.
using Expectation = std::function<std::vector<Signal>(const std::vector<Signal>&)>;

template <typename Module>
Expectation expectModules(int (*create)(Module**), int (*init)(sp_data*, Module*), int (*destroy)(Module**),
                          typename Driven<Module>::Compute compute, std::function<void(Module*)> setup) {
    // Everything is captured by value, so the returned function stays usable after expectModules
    // has ended.
    return [=](const std::vector<Signal>& in) {
        // Expects at least one channel, and none longer than the first, whose length sizes the
        // output.
        std::vector<Signal> out(in.size(), Signal(in[0].size()));
        for (std::size_t c = 0; c < in.size(); ++c) {
            // Made anew for each channel and each call, so neither channels nor repeated renders
            // share filter state.
            Driven<Module> module(create, init, destroy, compute);
            // Comes after init, which the constructor has run, so that init cannot put defaults
            // over these values.
            setup(module.module);
            for (std::size_t k = 0; k < in[c].size(); ++k) out[c][k] = module(in[c][k]);
        }
        return out;
    };
}

struct Setting {
    std::uint64_t address;
    float value;
};

// A case states its values twice: settings gives them to the kernel by address, expected writes
// them to the module's fields. Both must be changed together or the comparison fails.
struct PerChannelCase {
    const char* name;
    Factory factory;
    std::vector<Setting> settings; // set immediately
    Expectation expected;          // the module fields the kernel feeds for those settings
    /// The module's block path agrees with its one-sample compute to the rounding, not bit for
    /// bit (the two-pole recursion, eight samples at a time in double precision).
    bool rounding = false;
};

// Settings follow the address order of each kernel, so {0, 3} for the distortion is the module's
// pregain of 3. The DC block has no parameters; its settings are there to be ignored while the
// module keeps its defaults.
std::vector<PerChannelCase> perChannelCases() {
    return {
        {"distortion", createTanhDistortionDSP, {{0, 3}, {1, 0.8f}, {2, 1.5f}, {3, -0.5f}},
         expectModules<sp_dist>(sp_dist_create, sp_dist_init, sp_dist_destroy, sp_dist_compute, [](sp_dist* m) {
             m->pregain = 3;
             m->postgain = 0.8f;
             m->positive_shape = 1.5f;
             m->negative_shape = -0.5f;
         })},
        {"DC block", createDCBlockDSP, {{0, 0.5f}, {1, 3}, {7, 1}},
         expectModules<sp_dcblock>(sp_dcblock_create, sp_dcblock_init, sp_dcblock_destroy, sp_dcblock_compute,
                                   [](sp_dcblock*) {})},
        {"band-pass", createBandPassButterworthFilterDSP, {{0, 800}, {1, 300}},
         expectModules<sp_butbp>(sp_butbp_create, sp_butbp_init, sp_butbp_destroy, sp_butbp_compute,
                                 [](sp_butbp* m) {
                                     m->freq = 800;
                                     m->bw = 300;
                                 })},
        {"bit crusher", createBitCrusherDSP, {{0, 5}, {1, 7000}},
         expectModules<sp_bitcrush>(sp_bitcrush_create, sp_bitcrush_init, sp_bitcrush_destroy, sp_bitcrush_compute,
                                    [](sp_bitcrush* m) {
                                        m->bit_depth = 5;
                                        m->sample_rate = 7000;
                                    })},
        {"pitch shifter", createPitchShifterDSP, {{0, 7}, {1, 800}, {2, 200}},
         expectModules<sp_pshift>(sp_pshift_create, sp_pshift_init, sp_pshift_destroy, sp_pshift_compute,
                                  [](sp_pshift* m) {
                                      *m->shift = 7;
                                      *m->window_size = 800;
                                      *m->crossfade = 200;
                                  })},
        {"Korg low-pass", createKorgLowPassFilterDSP, {{0, 1500}, {1, 1.5f}, {2, 2}},
         expectModules<sp_wpkorg35>(sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy, sp_wpkorg35_compute,
                                    [](sp_wpkorg35* m) {
                                        // The subtraction is done in double and then narrowed.
                                        // Floats near 1500 are about 0.000122 apart, so 1499.9999
                                        // rounds to the next float below 1500 and the offset is
                                        // not lost.
                                        m->cutoff = static_cast<float>(1500.0 - 0.0001);
                                        m->res = 1.5f;
                                        m->drive = 2;
                                    })},
        {"string resonator", createStringResonatorDSP, {{0, 220}, {1, 0.9f}},
         expectModules<sp_streson>(sp_streson_create, sp_streson_init, sp_streson_destroy, sp_streson_compute,
                                   [](sp_streson* m) {
                                       m->freq = 220;
                                       m->feedback = 0.9f;
                                   })},
        {"modal resonance", createModalResonanceFilterDSP, {{0, 700}, {1, 20}},
         expectModules<sp_mode>(sp_mode_create, sp_mode_init, sp_mode_destroy, sp_mode_compute, [](sp_mode* m) {
             m->freq = 700;
             m->q = 20;
         }), true},
    };
}

/// The module of the stereo reverb, driven directly over two inputs.
std::vector<Signal> expectedReverb(const Signal& left, const Signal& right, float feedback, float cutoff) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = static_cast<int>(kRate);
    sp_revsc* reverb = nullptr;
    sp_revsc_create(&reverb);
    sp_revsc_init(sp, reverb);
    // Set after init and before the first sample, as for the other modules.
    reverb->feedback = feedback;
    reverb->cutoff_freq = cutoff;
    std::vector<Signal> out(2, Signal(left.size()));
    for (std::size_t k = 0; k < left.size(); ++k) {
        float l = left[k];
        float r = right[k];
        // A single module takes both sides in one call, unlike the per-channel effects, so left
        // and right cannot be computed separately.
        sp_revsc_compute(sp, reverb, &l, &r, &out[0][k], &out[1][k]);
    }
    sp_revsc_destroy(&reverb);
    sp_destroy(&sp);
    return out;
}

struct Limits {
    float defaultValue;
    float lower;
    float upper;
};

// The index in parameters is the address, so the size of the vector is the address of the ramp
// duration: 4 for the distortion, 3 for the pitch shifter.
struct KernelLimits {
    const char* name;
    Factory factory;
    std::vector<Limits> parameters; // by address; the ramp duration follows
};

// The limit, hostile value, hostile sample and stop tests all loop over this table, so a kernel
// added here is covered by each of them. The DC block has an empty list, which makes the loops
// over its parameters do nothing.
std::vector<KernelLimits> kernelLimits() {
    return {
        {"distortion", createTanhDistortionDSP, {{2, 0, 10}, {0.5f, 0, 10}, {0, -10, 10}, {0, -10, 10}}},
        {"Costello reverb", createCostelloReverbDSP, {{0.6f, 0, 1}, {4000, 12, 20000}}},
        {"band-pass", createBandPassButterworthFilterDSP, {{2000, 12, 20000}, {100, 0, 20000}}},
        {"bit crusher", createBitCrusherDSP, {{8, 1, 24}, {10000, 0, 20000}}},
        {"pitch shifter", createPitchShifterDSP, {{0, -24, 24}, {1024, 0, 10000}, {512, 0, 10000}}},
        {"Korg low-pass", createKorgLowPassFilterDSP, {{1000, 0, 22050}, {1, 0, 2}, {0, 0, 10}}},
        {"string resonator", createStringResonatorDSP, {{100, 12, 10000}, {0.95f, 0, 1}}},
        {"modal resonance", createModalResonanceFilterDSP, {{500, 12, 20000}, {50, 0, 100}}},
        {"DC block", createDCBlockDSP, {}},
    };
}

bool allFinite(const std::vector<Signal>& channels) {
    for (const Signal& s : channels) {
        for (float v : s) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

TEST(EffectKernel, EachChannelRendersLikeItsOwnModule) {
    constexpr std::uint32_t frames = 1000;
    for (const PerChannelCase& c : perChannelCases()) {
        // One to five channels, so that a kernel handling just a pair of channels would fail at 3
        // and 5.
        for (std::uint32_t channels : {1U, 2U, 3U, 5U}) {
            SCOPED_TRACE(std::string(c.name) + ", channels " + std::to_string(channels));
            Kernel k(c.factory, channels, frames);
            for (const Setting& s : c.settings) k.dsp->setParameter(s.address, s.value, true);
            // Uneven cuts of the buffer, as a host's events would make them.
            k.render(13, 0);
            // 13, 600 and 387 frames make up the 1000. 13 and 387 are not multiples of 8, so a
            // path that works on eight samples at a time also has remainders to handle.
            k.render(600, 13);
            k.render(frames - 613, 613);
            const std::vector<Signal> expected = c.expected(k.in.samples);
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                if (c.rounding)
                    EXPECT_LE(kxtest::worstDifferenceDb(k.out.samples[ch], expected[ch]), -110.0) << ch;
                else
                    EXPECT_EQ(k.out.samples[ch], expected[ch]) << ch;
            }
            // The channels carry noise of different seeds, so equal outputs would mean that one
            // channel's result was used for both.
            if (channels > 1) {
                EXPECT_NE(k.out.samples[0], k.out.samples[1]) << "independent instances";
            }
        }
    }
}

TEST(EffectKernel, DistortionPregainSetImmediatelyReachesBothModulesAtTheFirstFrame) {
    constexpr std::uint32_t frames = 256;
    Kernel k(createTanhDistortionDSP, 2, frames);
    k.dsp->setParameter(TWTanhDistortionParameterPregain, 20, true);
    EXPECT_EQ(k.dsp->getParameter(TWTanhDistortionParameterPregain), 10) << "limited to 10, in force at once";
    k.render(frames);
    EXPECT_EQ(k.dsp->getParameter(TWTanhDistortionParameterPregain), 10) << "no ramp back to the default";
    // sp_dist with both shapes 0: postgain * 0.61035156 * tanh(in * pregain * 6.5536).
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            // 0.5 is the default postgain and 10 the limited pregain. An input of 0.01 gives
            // 0.305176 · tanh(0.65536), about 0.1756; with the default pregain of 2 it would be
            // about 0.0398, far outside the tolerance.
            const double expected = 0.5 * 0.61035156 * std::tanh(k.in.samples[c][i] * 10.0 * 6.5536);
            ASSERT_NEAR(k.out.samples[c][i], expected, 1e-5) << c << " at " << i;
        }
    }
}

TEST(EffectKernel, ParametersAreLimitedAndTheRampDurationFollowsTheLast) {
    for (const KernelLimits& kernel : kernelLimits()) {
        SCOPED_TRACE(kernel.name);
        for (std::uint64_t a = 0; a < kernel.parameters.size(); ++a) {
            const Limits& l = kernel.parameters[a];
            struct Case {
                float value;
                float stored;
            };
            // Just outside, far outside and infinitely outside on both sides; each must end on the
            // nearer limit.
            const Case cases[] = {{l.lower - 1, l.lower}, {l.upper + 1, l.upper}, {1e30f, l.upper},
                                  {-1e30f, l.lower},     {kInf, l.upper},       {-kInf, l.lower}};
            for (const Case& c : cases) {
                // A new kernel for each value, so the reading before the step is known to be the
                // default.
                Kernel k(kernel.factory, 2, 8);
                EXPECT_EQ(k.dsp->getParameter(a), l.defaultValue) << a;
                k.dsp->setParameter(a, c.value, false);
                EXPECT_EQ(k.dsp->getParameter(a), l.defaultValue) << a << " until the next step";
                // One frame is enough for the kernel to take up the new target. The reading is
                // then the limited target, not the value the ramp has reached.
                k.render(1);
                EXPECT_EQ(k.dsp->getParameter(a), c.stored) << a << " set to " << c.value;
            }
        }
        // For the DC block this is address 0, which it ignores, hence the expected 0 where the
        // others read 2.
        const std::uint64_t duration = kernel.parameters.size();
        Kernel k(kernel.factory, 2, 8);
        k.dsp->setParameter(duration, 2.5f, false);
        EXPECT_EQ(k.dsp->getParameter(duration), kernel.parameters.empty() ? 0 : 2) << "whole seconds";
        k.dsp->setParameter(duration + 1, 5, true);
        EXPECT_EQ(k.dsp->getParameter(duration + 1), 0) << "unknown addresses read 0";
    }
}

TEST(EffectKernel, BitDepthBelowOneStoresOneAsTheTarget) {
    Kernel k(createBitCrusherDSP, 2, 8);
    k.dsp->setParameter(TWBitCrusherParameterBitDepth, 0.5f, false);
    EXPECT_EQ(k.dsp->getParameter(TWBitCrusherParameterBitDepth), 8) << "the active target until the step";
    // After a single frame the reading is 1, the lower limit, and not the 0.5 that was asked for.
    k.render(1);
    EXPECT_EQ(k.dsp->getParameter(TWBitCrusherParameterBitDepth), 1);
}

// A NaN keeps the value in force; huge values are limited; the audio stays finite.
TEST(EffectKernel, HostileValuesNeverReachTheAudio) {
    constexpr std::uint32_t frames = 2048;
    for (const KernelLimits& kernel : kernelLimits()) {
        for (const float hostile : {kNaN, 1e30f, -1e30f, kInf, -kInf}) {
            for (const bool immediate : {true, false}) {
                SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(hostile) + (immediate ? " now" : " ramped"));
                Kernel k(kernel.factory, 2, frames);
                // Runs two addresses past the parameters: the ramp duration and one that does not
                // exist. The duration comes after the values, so non-immediate values are set
                // while it still has its default.
                for (std::uint64_t a = 0; a <= kernel.parameters.size() + 1; ++a) k.dsp->setParameter(a, hostile, immediate);
                k.render(frames / 2);
                for (std::uint64_t a = 0; a < kernel.parameters.size(); ++a) {
                    const Limits& l = kernel.parameters[a];
                    const float read = k.dsp->getParameter(a);
                    // NaN must leave the default, and other values go to the limit on their side:
                    // 1e30 gives the band-pass centre 20000, -1e30 gives it 12.
                    const float stored = std::isnan(hostile) ? l.defaultValue : hostile > 0 ? l.upper : l.lower;
                    EXPECT_EQ(read, stored) << a << (std::isnan(hostile) ? " keeps its value" : "");
                }
                // The second half runs on from the state left by the first, and the finite check
                // then covers the whole buffer.
                k.render(frames / 2, frames / 2);
                EXPECT_TRUE(allFinite(k.out.samples));
            }
        }
    }
}

// One bad input sample (NaN, an infinity or a value near FLT_MAX) on both channels: the output
// stays finite and the kernel keeps sounding afterwards instead of latching a broken state.
TEST(EffectKernel, OneHostileInputSampleDoesNotSilenceTheKernel) {
    constexpr std::uint32_t frames = 4096;
    // The bad sample falls into the fourth block of 256, frames 768 to 1023, and leaves about 3000
    // frames in which a filter can recover.
    constexpr std::uint32_t bad = 1000;
    constexpr std::uint32_t block = 256;
    // Each call builds a new kernel, so two results differ by nothing but the sample put in at the
    // bad frame. The output is returned as a copy because the kernel ends with the call.
    const auto render = [&](Factory factory, float sample) {
        Kernel k(factory, 2, frames);
        k.in.samples[0][bad] = k.in.samples[1][bad] = sample;
        for (std::uint32_t start = 0; start < frames; start += block) k.render(block, start);
        return k.out.samples;
    };
    // The effect kernels above and the stereo kernels of the same loop that need no table.
    std::vector<KernelLimits> kernels = kernelLimits();
    // The limits are left empty because this test uses just the name and the factory.
    kernels.push_back({"phaser", createPhaserDSP, {}});
    kernels.push_back({"panner", createPannerDSP, {}});
    for (const KernelLimits& kernel : kernels) {
        // 3e38 is finite but close to the largest float, about 3.4e38, so doubling or squaring it
        // in single precision overflows to infinity.
        for (const float hostile : {kNaN, kInf, -kInf, 3e38f, -3e38f}) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(hostile));
            const std::vector<Signal> out = render(kernel.factory, hostile);
            EXPECT_TRUE(allFinite(out));
            for (const Signal& channel : out) {
                // Looks at the last 1024 frames, which begin more than 2000 frames after the bad
                // sample. One non-zero value there is enough.
                EXPECT_TRUE(std::any_of(channel.end() - 1024, channel.end(), [](float v) { return v != 0.0f; }))
                    << "silent after the bad sample";
            }
            // The huge finite samples are left out, since they are real input and may change the
            // output.
            if (!std::isfinite(hostile)) {
                EXPECT_EQ(out, render(kernel.factory, 0.0f)) << "the module takes a non-finite sample as 0";
            }
        }
    }
}

TEST(EffectKernel, StoppedKernelsCopyEveryChannel) {
    constexpr std::uint32_t frames = 300;
    for (const KernelLimits& kernel : kernelLimits()) {
        SCOPED_TRACE(kernel.name);
        // Three channels, so the copy is also checked on the third one, which the reverb does not
        // write while it runs.
        Kernel k(kernel.factory, 3, frames);
        k.dsp->stop();
        k.render(frames);
        EXPECT_EQ(k.out.samples, k.in.samples);

        // Started again, the kernel renders (the input is not simply copied).
        k.dsp->start();
        k.render(frames);
        EXPECT_NE(k.out.samples[0], k.in.samples[0]);
    }
}

TEST(EffectKernel, DCBlockIgnoresEveryAddress) {
    Kernel k(createDCBlockDSP, 2, 8);
    // Tries both the immediate and the ramped route, and neither may leave a value that can be
    // read.
    for (std::uint64_t a = 0; a < 4; ++a) {
        k.dsp->setParameter(a, 0.25f, true);
        k.dsp->setParameter(a, 3, false);
        EXPECT_EQ(k.dsp->getParameter(a), 0) << a;
    }
    // Its output against a module left at its defaults: EachChannelRendersLikeItsOwnModule.
}

TEST(EffectKernel, KorgFilterReceivesTheCutoffLessATenThousandthFromTheFirstFrame) {
    constexpr std::uint32_t frames = 64;
    // Floats just below 1000 are about 0.000061 apart, so 999.9999 rounds to the second one below
    // 1000. The comparisons rely on this exact value.
    ASSERT_EQ(static_cast<float>(1000.0 - 0.0001), 999.9998779296875f);
    const auto impulseResponse = [&](float cutoff, int rate) {
        // Resonance and drive stay as init left them, so the match below also depends on the
        // kernel's defaults agreeing with the module's.
        Driven<sp_wpkorg35> m(sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy, sp_wpkorg35_compute, rate);
        m.module->cutoff = cutoff;
        Signal out(frames);
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = m(i == 0 ? 1.0f : 0.0f);
        return out;
    };
    struct Case {
        int rate;
        float cutoff; // NaN: the default 1000, never set
        float fed;
    };
    // The coefficients resolve the offset at 1000 Hz at 48 kHz (not at 44.1 kHz); at 0.001 Hz it
    // is a tenth of the cutoff.
    const Case cases[] = {{48000, kNaN, 999.9998779296875f},
                          {44100, 0.001f, static_cast<float>(double(0.001f) - 0.0001)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutoff);
        Kernel k(createKorgLowPassFilterDSP, 1, frames, c.rate);
        if (!std::isnan(c.cutoff)) k.dsp->setParameter(TWKorgLowPassFilterParameterCutoffFrequency, c.cutoff, true);
        // The constructor has filled the input with noise, which is cleared here to leave a single
        // 1 at frame 0, the same impulse that the reference gets.
        std::fill(k.in.samples[0].begin(), k.in.samples[0].end(), 0.0f);
        k.in.samples[0][0] = 1;
        k.render(frames);
        EXPECT_EQ(k.out.samples[0], impulseResponse(c.fed, c.rate));
        const float unchanged = std::isnan(c.cutoff) ? 1000.0f : c.cutoff;
        // Without this the test would prove little where the offset is too small to change a
        // coefficient: the output must differ from that of the full cutoff.
        EXPECT_NE(k.out.samples[0], impulseResponse(unchanged, c.rate)) << "the offset shows";
    }
}

// A ramp steps every 8 frames (linear, single precision) and its value reaches both modules
// through the kernel's mapping.
TEST(EffectKernel, RampedCutoffReachesBothKorgFiltersEveryEightFrames) {
    constexpr std::uint32_t frames = 1000;
    Kernel k(createKorgLowPassFilterDSP, 2, frames);
    // The duration is set before the target, so that the ramp to 3000 uses it.
    k.dsp->setParameter(TWKorgLowPassFilterParameterRampDuration, 0.01f, false);
    k.dsp->setParameter(TWKorgLowPassFilterParameterCutoffFrequency, 3000, false);
    k.render(frames);
    // The length is worked out in single precision, where the product rounds to 441 frames.
    const auto duration = static_cast<std::int64_t>(static_cast<float>(44100) * 0.01f);
    // The ramp has to end inside the render, or the final value of 3000 would go unchecked.
    ASSERT_LT(duration, frames);
    Driven<sp_wpkorg35> left(sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy, sp_wpkorg35_compute);
    Driven<sp_wpkorg35> right(sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy, sp_wpkorg35_compute);
    float value = 1000;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (i % 8 == 0) {
            // At frame 8 the cutoff is 1000 + 2000 · 8/441, about 1036.3. Frame 440 is the last
            // step on the line, about 2995.5, and frame 448 is the first at 3000. Between steps
            // the value is held.
            value = i >= duration ? 3000.0f
                                  : 1000.0f + 2000.0f * (static_cast<float>(i) / static_cast<float>(duration));
        }
        // The offset is taken from the ramped value at each frame, not from the end points of the
        // ramp.
        left.module->cutoff = right.module->cutoff = static_cast<float>(double(value) - 0.0001);
        ASSERT_EQ(k.out.samples[0][i], left(k.in.samples[0][i])) << i;
        ASSERT_EQ(k.out.samples[1][i], right(k.in.samples[1][i])) << i;
    }
    EXPECT_EQ(k.dsp->getParameter(TWKorgLowPassFilterParameterCutoffFrequency), 3000);
}

TEST(CostelloReverbKernel, RendersLikeItsModuleOverTheFirstTwoChannels) {
    constexpr std::uint32_t frames = 3000;
    // Three channels, although the reverb works on two, to see what becomes of the extra one.
    Kernel k(createCostelloReverbDSP, 3, frames);
    k.dsp->setParameter(TWCostelloReverbParameterFeedback, 0.85f, true);
    k.dsp->setParameter(TWCostelloReverbParameterCutoffFrequency, 9000, true);
    k.render(frames);
    const std::vector<Signal> expected = expectedReverb(k.in.samples[0], k.in.samples[1], 0.85f, 9000);
    EXPECT_EQ(k.out.samples[0], expected[0]);
    EXPECT_EQ(k.out.samples[1], expected[1]);
    EXPECT_EQ(k.out.samples[2], Signal(frames, 7.0f)) << "a third channel is not written";
}

TEST(CostelloReverbKernel, DefaultsReachTheModule) {
    constexpr std::uint32_t frames = 3000;
    Kernel k(createCostelloReverbDSP, 2, frames);
    k.render(frames);
    // The reference gets 0.6 and 4000 explicitly while the kernel is left untouched, so a default
    // that reads back correctly but was not passed to the module would show.
    const std::vector<Signal> expected = expectedReverb(k.in.samples[0], k.in.samples[1], 0.6f, 4000);
    EXPECT_EQ(k.out.samples, expected);
}

// A one-buffer list feeds its channel to both sides and gets the left side back.
TEST(CostelloReverbKernel, MonoBufferFeedsBothSidesAndWritesTheLeft) {
    constexpr std::uint32_t frames = 3000;
    Kernel k(createCostelloReverbDSP, 1, frames);
    k.render(frames);
    // The one channel is passed as both sides; the right output has no buffer to go to and is not
    // compared.
    const std::vector<Signal> expected = expectedReverb(k.in.samples[0], k.in.samples[0], 0.6f, 4000);
    EXPECT_EQ(k.out.samples[0], expected[0]);
}

TEST(CostelloReverbKernel, ReinitRestartsAndDeinitPassesTheInput) {
    constexpr std::uint32_t frames = 500;
    Kernel k(createCostelloReverbDSP, 2, frames);
    k.render(frames);
    // Kept as a copy, because the next render writes over the same output.
    const std::vector<Signal> first = k.out.samples;
    // The input is unchanged, so a tail left over from the first render would make the second
    // differ.
    k.dsp->init(2, kRate);
    k.render(frames);
    EXPECT_EQ(k.out.samples, first) << "a new init starts from silent lines";
    // After deinit the kernel can still be rendered, and it copies its input to the output.
    k.dsp->deinit();
    k.render(frames);
    EXPECT_EQ(k.out.samples, k.in.samples);
}

} // namespace effect_kernel_test
