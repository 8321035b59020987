// The filter and equaliser kernels: limits and defaults, hostile values, ramps stepped every 8
// frames of the sample time, every channel through its own module instance, the equalisers'
// responses, and pass-through while stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Tonewright/Native/DSP/sp_autowah.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"
#include "KernelEventSupport.hpp"
#include "KernelRigSupport.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/dsp/RenderDifference.hpp"

namespace filter_kernel_test {

// Runs the filter and equaliser kernels through a shared rig and checks what they store and what
// they render. A table of kernels gives the defaults and limits by parameter address, and a second
// table pairs a kernel with its DSP module set up by hand. The tests write parameters, render
// through the rig and compare the output with that module, with another channel, with an expected
// gain or with the input itself. Modules driven here run at kRate, and most of those comparisons
// are exact, so a kernel and its reference must agree on rate, field values and the sample at
// which a value changes.
constexpr double kRate = 44100;

using kernel_rig_support::Factory;
using kernel_rig_support::Kernel;
using kernel_rig_support::KernelCase;
using kernel_rig_support::noise;
using kernel_rig_support::sine;
using kernel_rig_support::Spec;

// The position of a spec in its row is the parameter's address, and its three numbers are the
// default, the lower and the upper limit. The number of specs is in turn the address of the ramp
// duration, so a parameter left out or put out of order shifts the addresses the tests use.
const std::vector<KernelCase>& kernelCases() {
    // Built on the first call and kept, so the references that callers hold to rows stay valid.
    static const std::vector<KernelCase> cases = {
        {"low-pass", createLowPassButterworthFilterDSP, {{1000, 12, 20000}}},
        {"high-pass", createHighPassButterworthFilterDSP, {{500, 12, 20000}}},
        {"band-reject", createBandRejectButterworthFilterDSP, {{3000, 12, 20000}, {2000, 0, 20000}}},
        {"moog", createMoogLadderDSP, {{1000, 12, 22050}, {0.5f, 0, 2}}},
        {"tb303", createRolandTB303FilterDSP, {{500, 12, 20000}, {0.5f, 0, 2}, {2, 0, 4}, {0.5f, 0, 1}}},
        {"three-pole", createThreePoleLowpassFilterDSP, {{0.5f, 0, 2}, {1500, 12, 20000}, {0.5f, 0, 2}}},
        {"resonant", createResonantFilterDSP, {{4000, 100, 20000}, {1000, 0, 10000}}},
        {"tone", createToneFilterDSP, {{1000, 12, 20000}}},
        {"tone-complement", createToneComplementFilterDSP, {{1000, 12, 20000}}},
        {"formant", createFormantFilterDSP, {{1000, 12, 20000}, {0.007f, 0, 0.1f}, {0.04f, 0, 0.1f}}},
        {"equalizer", createEqualizerFilterDSP, {{1000, 12, 20000}, {100, 0, 20000}, {10, 0, 10}}},
        {"peaking", createPeakingParametricEqualizerFilterDSP, {{1000, 12, 20000}, {1, 0, 10}, {0.707f, 0, 2}}},
        {"low-shelf", createLowShelfParametricEqualizerFilterDSP, {{1000, 12, 20000}, {1, 0, 10}, {0.707f, 0, 2}}},
        {"high-shelf", createHighShelfParametricEqualizerFilterDSP, {{1000, 12, 20000}, {1, 0, 10}, {0.707f, 0, 2}}},
        {"auto-wah", createAutoWahDSP, {{0, 0, 1}, {1, 0, 1}, {0.1f, 0, 1}}},
    };
    return cases;
}

/// Peak magnitude over the second half, after the filter has settled.
float settledPeak(const std::vector<float>& v) {
    // An empty signal gives 0. For the 8820 frames used below, the second half is 0.1 s at 44100
    // Hz, which still holds five periods of the lowest test tone, 50 Hz.
    float peak = 0;
    for (std::size_t i = v.size() / 2; i < v.size(); ++i) peak = std::max(peak, std::abs(v[i]));
    return peak;
}

// Looks at the whole buffer of each channel, settled or not. The test is isfinite and not a level,
// because a NaN compares false with any bound and could slip past a maximum.
bool allFinite(const kxtest::Channels& channels) {
    for (const auto& channel : channels.samples) {
        for (float v : channel) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

} // namespace filter_kernel_test

using namespace filter_kernel_test;

// The kernel is new for each row, because the default can only be read before the first write to
// that address.
TEST(FilterKernel, DefaultsLimitsAndTheRampDurationAddress) {
    for (const KernelCase& c : kernelCases()) {
        SCOPED_TRACE(c.name);
        Kernel k(c.factory, 2, 8);
        const std::uint64_t count = c.specs.size();
        for (std::uint64_t a = 0; a < count; ++a) {
            const Spec& s = c.specs[a];
            EXPECT_EQ(k.dsp->getParameter(a), s.defaultValue) << a;
            // Seven beyond the limit is outside the range for wide and narrow parameters alike:
            // for a range of 0 to 0.1 the two writes are -7 and 7.1.
            k.dsp->setParameter(a, s.lower - 7, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.lower) << a;
            k.dsp->setParameter(a, s.upper + 7, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.upper) << a;
            // A quarter of the way up, for example 12 + 0.25 × 19988 = 5009 for the common
            // frequency range. It must read back exactly, so a value within the limits may not be
            // rounded or rescaled on the way.
            const float inside = s.lower + 0.25f * (s.upper - s.lower);
            k.dsp->setParameter(a, inside, true);
            EXPECT_EQ(k.dsp->getParameter(a), inside) << a;
        }
        // The address after the last parameter: 1 for the low-pass, 2 for the Moog ladder. The
        // fraction shows the truncation, as 2.5 reads back as 2.
        k.dsp->setParameter(count, 2.5f, false);
        EXPECT_EQ(k.dsp->getParameter(count), 2) << "ramp duration in whole seconds";
        // Writes 5 so that a value stored by mistake could be told from the 0 expected.
        k.dsp->setParameter(count + 1, 5, true);
        EXPECT_EQ(k.dsp->getParameter(count + 1), 0) << "past the ramp duration";
    }

    // The limits that differ from the common 12 … 20000 Hz.
    struct Clamp {
        Factory factory;
        float value;
        float stored;
    };
    // Two values below a lower limit and one above an upper limit. The Moog ladder's 22050 is half
    // of kRate.
    const Clamp clamps[] = {
        {createLowPassButterworthFilterDSP, 5, 12},
        {createMoogLadderDSP, 30000, 22050},
        {createResonantFilterDSP, 50, 100},
    };
    for (const Clamp& c : clamps) {
        Kernel k(c.factory, 2, 8);
        k.dsp->setParameter(0, c.value, true);
        EXPECT_EQ(k.dsp->getParameter(0), c.stored) << c.value;
    }
}

// Two parts: first what is stored after hostile writes, then whether rendering stays finite with
// the parameters pushed to their limits and hostile samples in the input.
TEST(FilterKernel, HostileValuesKeepOrClampAndNeverReachTheAudio) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr std::uint32_t frames = 4096;
    for (const KernelCase& c : kernelCases()) {
        SCOPED_TRACE(c.name);
        const std::uint64_t count = c.specs.size();
        {
            Kernel k(c.factory, 2, 8);
            for (std::uint64_t a = 0; a < count; ++a) {
                const Spec& s = c.specs[a];
                // NaN comes before the other writes, while the default is still in force, so the
                // default is the value that has to survive, whether set at once or ramped.
                for (const bool immediate : {true, false}) {
                    k.dsp->setParameter(a, nan, immediate);
                    EXPECT_EQ(k.dsp->getParameter(a), s.defaultValue) << a << " NaN keeps the value";
                }
                // Unlike NaN, a huge or infinite value has a direction, so it is clamped to the
                // limit on its side.
                k.dsp->setParameter(a, 1e30f, true);
                EXPECT_EQ(k.dsp->getParameter(a), s.upper) << a;
                k.dsp->setParameter(a, -inf, true);
                EXPECT_EQ(k.dsp->getParameter(a), s.lower) << a;
            }
        }
        // Every parameter at its lower limit (q 0, bandwidth 0, attack 0 …), then at its upper
        // one, set as 1e30 and −1e30; ramp durations of NaN and 1e30 on the way.
        for (const float extreme : {-1e30f, 1e30f}) {
            Kernel k(c.factory, 2, frames);
            k.fill(0, noise(frames, 1));
            k.fill(1, noise(frames, 2));
            // One bad sample in each channel, early in the block. The whole output is checked, so
            // neither may stay in a filter's feedback and spoil the frames after it.
            k.in.samples[0][100] = nan;
            k.in.samples[1][200] = 1e30f;
            // The NaN duration goes in before the parameters and the 1e30 one before the ramped
            // writes below, so each is in force when the block after it is rendered.
            k.dsp->setParameter(count, nan, false);
            for (std::uint64_t a = 0; a < count; ++a) k.dsp->setParameter(a, extreme, true);
            k.render(frames);
            EXPECT_TRUE(allFinite(k.out)) << extreme;
            k.dsp->setParameter(count, 1e30f, false);
            // Heads for the opposite limit: a kernel that began at its lower limits now ramps
            // towards the upper ones, and the other way round, with the filter state left by the
            // first block.
            for (std::uint64_t a = 0; a < count; ++a) k.dsp->setParameter(a, -extreme, false);
            k.render(frames);
            EXPECT_TRUE(allFinite(k.out)) << extreme << " ramping away";
        }
    }
}

// Channels given the same input come out the same: each runs through its own instance. With
// three or more channels the instances of channels 1 and 2 must not share state.
TEST(FilterKernel, EveryChannelRunsThroughItsOwnInstance) {
    constexpr std::uint32_t frames = 1000;
    const std::vector<float> input = noise(frames, 7);
    for (const KernelCase& c : kernelCases()) {
        SCOPED_TRACE(c.name);
        // Filled by the one-channel pass and then the reference for the wider ones, so 1 has to
        // stay first in the list of channel counts.
        std::vector<float> mono;
        for (const std::uint32_t channels : {1u, 2u, 3u, 5u}) {
            SCOPED_TRACE(channels);
            Kernel k(c.factory, channels, frames);
            for (std::uint64_t a = 0; a < c.specs.size(); ++a) {
                const Spec& s = c.specs[a];
                // Away from the defaults, at 12 + 0.3 × 19988 = 6008.4 for the common frequency
                // range. The auto-wah passes its input unchanged at its defaults, which would fail
                // the check that the filter runs.
                k.dsp->setParameter(a, s.lower + 0.3f * (s.upper - s.lower), true);
            }
            for (std::uint32_t ch = 0; ch < channels; ++ch) k.fill(ch, input);
            k.render(frames / 2);
            // The second half starts at frame 500, so the state of each instance also has to carry
            // over from one render to the next.
            k.render(frames - frames / 2, frames / 2);
            // Without this, a kernel that merely copied its input would pass, since the copies
            // would be equal too.
            EXPECT_NE(k.out.samples[0], input) << "the filter runs";
            if (channels == 1) mono = k.out.samples[0];
            for (std::uint32_t ch = 0; ch < channels; ++ch) EXPECT_EQ(k.out.samples[ch], mono) << ch;
        }
    }
}

namespace filter_kernel_test {

using Signals = std::vector<std::vector<float>>;
using Expectation = std::function<Signals(const Signals&)>;

/// Every channel through a module of its own in a context of its own, one sample at a time,
/// with the fields `setup` writes after init.
template <typename Module>
Expectation expectModule(int (*create)(Module**), int (*init)(sp_data*, Module*), int (*destroy)(Module**),
                         int (*compute)(sp_data*, Module*, float*, float*), std::function<void(Module*)> setup) {
    // Captures by value, because the function is called from a table row after expectModule has
    // returned. It keeps no state between calls: a call makes its modules anew and runs them over
    // the whole input.
    return [=](const Signals& in) {
        // Sized by the first channel, so the input needs at least one channel and none longer than
        // the first.
        Signals out(in.size(), std::vector<float>(in[0].size()));
        for (std::size_t c = 0; c < in.size(); ++c) {
            sp_data* sp = nullptr;
            sp_create(&sp);
            // Set before init, so that anything init derives from the sample rate is derived from
            // kRate.
            sp->sampleRate = static_cast<int>(kRate);
            Module* m = nullptr;
            create(&m);
            init(sp, m);
            // After init, so the fields written here cannot be overwritten by the module's own
            // defaults.
            setup(m);
            for (std::size_t k = 0; k < in[c].size(); ++k) {
                // A copy, because compute takes a pointer to non-const and the input is const.
                float x = in[c][k];
                compute(sp, m, &x, &out[c][k]);
            }
            // The module goes before the context it was initialised with, and both are made again
            // for the next channel.
            destroy(&m);
            sp_destroy(&sp);
        }
        return out;
    };
}

// Expands to the four functions in the order expectModule takes them: butlp gives sp_butlp_create,
// sp_butlp_init, sp_butlp_destroy and sp_butlp_compute. It is undefined again after the table.
#define FILTER_KERNEL_TEST_MODULE(name) sp_##name##_create, sp_##name##_init, sp_##name##_destroy, sp_##name##_compute

// Ties the numbers written to a kernel to the module fields they should end up in. The numbers
// stand twice, in `values` and in the setup lambda, and the two have to be changed together.
struct FeedCase {
    const char* name;
    Factory factory;
    std::vector<float> values; // by address, set immediately
    Expectation expected;      // the module with the fields those values feed
    /// The module's block path agrees with its one-sample compute to the rounding, not bit for
    /// bit (the two-pole recursion, eight samples at a time in double precision).
    bool rounding = false;
};

// The lambdas repeat the float literals of `values`, so both sides start from identical bits and
// an exact comparison is possible. A row without the trailing `true` is compared bit for bit.
std::vector<FeedCase> feedCases() {
    return {
        {"low-pass", createLowPassButterworthFilterDSP, {700},
         expectModule<sp_butlp>(FILTER_KERNEL_TEST_MODULE(butlp), [](sp_butlp* m) { m->freq = 700; })},
        {"high-pass", createHighPassButterworthFilterDSP, {900},
         expectModule<sp_buthp>(FILTER_KERNEL_TEST_MODULE(buthp), [](sp_buthp* m) { m->freq = 900; })},
        {"band-reject", createBandRejectButterworthFilterDSP, {2500, 400},
         expectModule<sp_butbr>(FILTER_KERNEL_TEST_MODULE(butbr), [](sp_butbr* m) {
             m->freq = 2500;
             m->bw = 400;
         })},
        {"moog", createMoogLadderDSP, {1800, 1.3f}, expectModule<sp_moogladder>(FILTER_KERNEL_TEST_MODULE(moogladder), [](sp_moogladder* m) {
             m->freq = 1800;
             m->res = 1.3f;
         })},
        {"tb303", createRolandTB303FilterDSP, {800, 0.9f, 1.5f, 0.3f},
         expectModule<sp_tbvcf>(FILTER_KERNEL_TEST_MODULE(tbvcf), [](sp_tbvcf* m) {
             m->freq = 800;
             m->res = 0.9f;
             m->distortion = 1.5f;
             m->asymmetry = 0.3f;
         })},
        {"three-pole", createThreePoleLowpassFilterDSP, {1.2f, 2500, 0.7f},
         expectModule<sp_lpf18>(FILTER_KERNEL_TEST_MODULE(lpf18), [](sp_lpf18* m) {
             // This kernel's addresses run distortion, cutoff, resonance, while the other kernels
             // in the table that take a frequency have it at address 0.
             m->distortion = 1.2f;
             m->cutoff = 2500;
             m->res = 0.7f;
         })},
        {"resonant", createResonantFilterDSP, {1500, 300}, expectModule<sp_reson>(FILTER_KERNEL_TEST_MODULE(reson), [](sp_reson* m) {
             m->freq = 1500;
             m->bw = 300;
         }), true},
        {"tone", createToneFilterDSP, {600},
         expectModule<sp_tone>(FILTER_KERNEL_TEST_MODULE(tone), [](sp_tone* m) { m->freq = 600; })},
        {"tone-complement", createToneComplementFilterDSP, {600},
         expectModule<sp_atone>(FILTER_KERNEL_TEST_MODULE(atone), [](sp_atone* m) { m->freq = 600; })},
        {"formant", createFormantFilterDSP, {700, 0.01f, 0.05f}, expectModule<sp_fofilt>(FILTER_KERNEL_TEST_MODULE(fofilt), [](sp_fofilt* m) {
             m->freq = 700;
             m->attack = 0.01f;
             m->decay = 0.05f;
         })},
        {"equalizer", createEqualizerFilterDSP, {1500, 200, 3}, expectModule<sp_eqfil>(FILTER_KERNEL_TEST_MODULE(eqfil), [](sp_eqfil* m) {
             m->freq = 1500;
             m->bw = 200;
             m->gain = 3;
         })},
        {"peaking", createPeakingParametricEqualizerFilterDSP, {1500, 3, 1.2f},
         expectModule<sp_pareq>(FILTER_KERNEL_TEST_MODULE(pareq), [](sp_pareq* m) {
             // The mode has no parameter address: the peaking kernel stands for 0, the low shelf
             // for 1 and the high shelf for 2. The three rows share their values, so the mode
             // alone tells their references apart.
             m->mode = 0;
             m->freq = 1500;
             m->gain = 3;
             m->q = 1.2f;
         })},
        {"low-shelf", createLowShelfParametricEqualizerFilterDSP, {1500, 3, 1.2f},
         expectModule<sp_pareq>(FILTER_KERNEL_TEST_MODULE(pareq), [](sp_pareq* m) {
             m->mode = 1;
             m->freq = 1500;
             m->gain = 3;
             m->q = 1.2f;
         })},
        {"high-shelf", createHighShelfParametricEqualizerFilterDSP, {1500, 3, 1.2f},
         expectModule<sp_pareq>(FILTER_KERNEL_TEST_MODULE(pareq), [](sp_pareq* m) {
             m->mode = 2;
             m->freq = 1500;
             m->gain = 3;
             m->q = 1.2f;
         })},
        {"auto-wah", createAutoWahDSP, {0.4f, 0.6f, 0.3f},
         expectModule<sp_autowah>(FILTER_KERNEL_TEST_MODULE(autowah), [](sp_autowah* m) {
             *m->wah = 0.4f;
             *m->mix = 0.6f * 100; // the module's wet/dry runs 0 … 100
             *m->level = 0.3f;
         })},
    };
}

#undef FILTER_KERNEL_TEST_MODULE

} // namespace filter_kernel_test

// Values set immediately reach each channel's module in the fields the kernel names, from the
// first frame: the kernel renders like the module driven directly, channel by channel.
TEST(FilterKernel, EveryKernelRendersLikeItsModuleWithTheValuesFed) {
    constexpr std::uint32_t frames = 1000;
    for (const FeedCase& c : feedCases()) {
        for (const std::uint32_t channels : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", channels " + std::to_string(channels));
            Kernel k(c.factory, channels, frames);
            // Different noise in each channel, so samples or state going to the wrong channel's
            // module would show.
            for (std::uint32_t ch = 0; ch < channels; ++ch) k.fill(ch, noise(frames, 60 + ch));
            for (std::uint64_t a = 0; a < c.values.size(); ++a) k.dsp->setParameter(a, c.values[a], true);
            // Uneven cuts of the buffer, as a host's events would make them.
            k.render(13, 0);
            // The pieces are 13, 600 and 387 frames and must add up to 1000. The later ones start
            // at 13 and 613, neither a multiple of 8, so a cut falls inside a group of eight
            // frames.
            k.render(600, 13);
            k.render(frames - 613, 613);
            // The reference runs over the whole input without a cut, so a kernel that lost or
            // repeated state at a cut would differ from there on.
            const Signals expected = c.expected(k.in.samples);
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                // -110 dB is an amplitude ratio of about 3.2e-6.
                if (c.rounding)
                    EXPECT_LE(kxtest::worstDifferenceDb(k.out.samples[ch], expected[ch]), -110.0) << ch;
                else
                    EXPECT_EQ(k.out.samples[ch], expected[ch]) << ch;
            }
        }
    }
}

// A channel count below two still makes the second instance; a buffer list with more channels
// than init was given copies the extra channels.
TEST(FilterKernel, ChannelsBeyondTheInitCountAreCopied) {
    constexpr std::uint32_t frames = 64;
    // A negative count, zero, and the smallest count that asks for two instances outright. All
    // three have to behave the same with a list of three channels.
    for (const int initChannels : {-3, 0, 2}) {
        std::unique_ptr<TWDSPBase> dsp(createMoogLadderDSP(initChannels, kRate));
        kxtest::Channels in(3, frames);
        kxtest::Channels out(3, frames);
        for (std::uint32_t ch = 0; ch < 3; ++ch) in.samples[ch] = noise(frames, 20);
        // The assignment above may give the vector new storage, so the list has to be pointed at
        // it again before the kernel reads from it.
        for (std::uint32_t ch = 0; ch < 3; ++ch) in.list.buffers[ch].data = in.samples[ch].data();
        dsp->setBuffers(&in.list, &out.list);
        {
            // The scope ends straight after process, which leaves the vector comparisons outside
            // the guard.
            const kxtest::RenderThread rendering;
            dsp->process(frames, 0);
        }
        // Channels 0 and 1 carry the same noise, so equal outputs mean that both were filtered
        // alike. Channel 2 must instead equal its own input.
        EXPECT_EQ(out.samples[1], out.samples[0]) << initChannels;
        EXPECT_EQ(out.samples[2], in.samples[2]) << initChannels;
    }
    // A hostile channel count makes no more instances than a buffer list can hold channels, and
    // each channel still gets its own.
    std::unique_ptr<TWDSPBase> dsp(createMoogLadderDSP(1 << 30, kRate));
    kxtest::Channels in(3, frames);
    kxtest::Channels out(3, frames);
    // Copies into the storage the list already points at, so here the pointers stay valid.
    for (std::uint32_t ch = 0; ch < 3; ++ch) std::copy_n(noise(frames, 20).begin(), frames, in.samples[ch].begin());
    dsp->setBuffers(&in.list, &out.list);
    {
        const kxtest::RenderThread rendering;
        dsp->process(frames, 0);
    }
    // All three inputs are equal, so plain copying would satisfy the two checks below; this one
    // rules it out.
    EXPECT_NE(out.samples[0], in.samples[0]);
    EXPECT_EQ(out.samples[1], out.samples[0]);
    EXPECT_EQ(out.samples[2], out.samples[0]);
}

namespace filter_kernel_test {

/// The ramp as the kernels step it: taken up at a step, linear in single precision over 10000
/// samples from there, stepped at buffer indices that are multiples of 8.
struct ReferenceRamp {
    // The value in force, held between steps. It starts as the value the ramp leaves from.
    float value;
    float from;
    float target;
    // Negative until the first step. Sample times in these tests start at 0, so -1 cannot be taken
    // for a real one.
    std::int64_t start = -1;
    // Takes the sample time, which must not run backwards, and leaves it to the caller to call it
    // on multiples of 8. The first call fixes the origin and still returns the old value, as no
    // time has elapsed. From 1000 to 5000, the step at 8 gives 1000 + 4000 × 0.0008 = 1003.2. At
    // 10000 and later the target is assigned outright, so no rounding error is left.
    void step(std::int64_t time) {
        if (start < 0) {
            start = time;
            from = value;
        }
        const std::int64_t elapsed = time - start;
        value = elapsed >= 10000 ? target : from + (target - from) * (static_cast<float>(elapsed) / 10000.0f);
    }
};

} // namespace filter_kernel_test

// Renders one ramped cutoff change and rebuilds it beside the kernel with a module whose frequency
// follows ReferenceRamp. Checks on the recorded cutoff first make sure the reference itself ramps
// as intended.
TEST(MoogLadderKernel, DefaultRampTakes10000SamplesSteppedOnTheSampleTime) {
    // Puts buffer index and sample time out of step by 3. A kernel stepping on the index would
    // first step at index 8, which is sample time 5, and the outputs would part.
    constexpr std::uint32_t offset = 3;
    // 240 frames longer than the ramp, so the value reached at its end is rendered as well.
    constexpr std::uint32_t frames = 10240;
    Kernel k(createMoogLadderDSP, 1, frames + offset);
    const std::vector<float> input = noise(frames + offset, 5);
    k.fill(0, input);
    k.dsp->setParameter(TWMoogLadderParameterCutoffFrequency, 5000, false);
    k.render(frames, offset); // the segment's first frame, index 3, is sample time 0

    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = static_cast<int>(kRate);
    sp_moogladder* moog = nullptr;
    sp_moogladder_create(&moog);
    sp_moogladder_init(sp, moog);
    moog->res = 0.5f;
    // Starts from the kernel's default cutoff of 1000, just as the resonance above is its default
    // 0.5, since the test sets neither.
    ReferenceRamp ramp{1000, 1000, 5000};
    std::vector<float> expected(frames + offset, 0.0f);
    std::vector<float> cutoff(frames + offset, 0.0f);
    for (std::uint32_t index = offset; index < frames + offset; ++index) {
        const std::int64_t time = index - offset;
        // The cutoff moves at sample times 0, 8, 16 and so on and is held for the seven frames
        // between.
        if (time % 8 == 0) ramp.step(time);
        cutoff[index] = ramp.value;
        moog->freq = ramp.value;
        float x = input[index];
        sp_moogladder_compute(sp, moog, &x, &expected[index]);
    }
    sp_moogladder_destroy(&moog);
    sp_destroy(&sp);

    EXPECT_EQ(ramp.start, 0) << "first step at sample time 0 (index 3), not at index 8";
    EXPECT_EQ(cutoff[offset + 7], 1000);
    EXPECT_GT(cutoff[offset + 8], 1000);
    // The last step before the end is at 9992, where the cutoff is 1000 + 4000 × 0.9992 = 4996.8.
    // As 10000 is a multiple of 8, the target is then reached on the very next step.
    EXPECT_LT(cutoff[offset + 9999], 5000) << "sample time 9999 is still inside the ramp";
    EXPECT_EQ(cutoff[offset + 10000], 5000) << "10000 samples after the step at sample time 0";
    // Leaves out the first three frames, which lie before the rendered segment.
    EXPECT_EQ(std::vector<float>(k.out.samples[0].begin() + offset, k.out.samples[0].end()),
              std::vector<float>(expected.begin() + offset, expected.end()));
    EXPECT_EQ(k.dsp->getParameter(TWMoogLadderParameterCutoffFrequency), 5000);
}

// Stopped, the kernel copies every channel bit for bit while its ramps keep stepping; started
// again, it renders with the value reached, from the state the module had when it stopped.
TEST(MoogLadderKernel, StoppedKernelCopiesAndKeepsStepping) {
    // 16 frames more than the ramp's 10000, so the cutoff has gone all the way from 1000 to 300
    // before the kernel is started again.
    constexpr std::uint32_t frames = 10016;
    Kernel k(createMoogLadderDSP, 3, frames);
    for (std::uint32_t ch = 0; ch < 3; ++ch) k.fill(ch, noise(frames, 30 + ch));
    k.dsp->stop();
    k.dsp->setParameter(TWMoogLadderParameterCutoffFrequency, 300, false);
    k.render(frames);
    EXPECT_EQ(k.out.samples, k.in.samples);

    k.dsp->start();
    k.render(64);
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = static_cast<int>(kRate);
    sp_moogladder* moog = nullptr;
    sp_moogladder_create(&moog);
    sp_moogladder_init(sp, moog);
    // A new module with the final cutoff from its first sample matches only if the kernel's module
    // did no work while stopped and took up 300 at once on starting. Its state at the stop was
    // that of init, as nothing had been rendered before.
    moog->freq = 300;
    moog->res = 0.5f;
    std::vector<float> expected(64);
    for (std::uint32_t i = 0; i < 64; ++i) {
        float x = k.in.samples[0][i];
        sp_moogladder_compute(sp, moog, &x, &expected[i]);
    }
    sp_moogladder_destroy(&moog);
    sp_destroy(&sp);
    // The second render covers the first 64 frames, so the comparison ends there.
    EXPECT_EQ(std::vector<float>(k.out.samples[0].begin(), k.out.samples[0].begin() + 64), expected);
}

// Measures gain as a ratio of settled peaks for a sine at one frequency, at a filter's centre and
// well to either side of a shelf.
TEST(EqualizerKernels, ResponsesAtAndAroundTheirDefaults) {
    constexpr std::uint32_t frames = 8820;
    struct Case {
        const char* name;
        Factory factory;
        // Pairs of address and value. Parameters not named keep their defaults, and an empty list
        // tests the defaults themselves.
        std::vector<std::pair<std::uint64_t, float>> settings;
        double frequency;
        double gain;     // expected settled peak over input peak
        double tolerance;
    };
    // The expected gains follow from the settings: the equalizer's default gain is 10, so it gives
    // 10 at its 1000 Hz centre, while a shelf with gain 2 gives 2 on its own side of 1000 Hz and 1
    // on the other.
    const Case cases[] = {
        {"equalizer defaults boost 1 kHz", createEqualizerFilterDSP, {}, 1000, 10, 0.1},
        {"equalizer at gain 1", createEqualizerFilterDSP, {{2, 1}}, 1000, 1, 1e-4},
        {"equalizer at gain 1, off centre", createEqualizerFilterDSP, {{2, 1}}, 5000, 1, 1e-4},
        {"equalizer at gain 0 cancels its centre", createEqualizerFilterDSP, {{2, 0}}, 1000, 0, 1e-3},
        {"peaking defaults", createPeakingParametricEqualizerFilterDSP, {}, 1000, 1, 1e-4},
        {"peaking gain 4 at its centre", createPeakingParametricEqualizerFilterDSP, {{1, 4}}, 1000, 4, 0.05},
        {"low shelf gain 2 below", createLowShelfParametricEqualizerFilterDSP, {{1, 2}}, 50, 2, 0.05},
        {"low shelf gain 2 above", createLowShelfParametricEqualizerFilterDSP, {{1, 2}}, 15000, 1, 0.05},
        {"high shelf gain 2 above", createHighShelfParametricEqualizerFilterDSP, {{1, 2}}, 15000, 2, 0.05},
        {"high shelf gain 2 below", createHighShelfParametricEqualizerFilterDSP, {{1, 2}}, 50, 1, 0.05},
        {"auto-wah defaults", createAutoWahDSP, {}, 440, 1, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kernel k(c.factory, 2, frames);
        const std::vector<float> input = sine(c.frequency, frames, 0.05);
        k.fill(0, input);
        k.fill(1, input);
        for (const auto& [address, value] : c.settings) k.dsp->setParameter(address, value, true);
        k.render(frames);
        // Both peaks come from the same stretch of frames, so a crest that falls between two
        // samples affects input and output alike.
        EXPECT_NEAR(settledPeak(k.out.samples[0]) / settledPeak(input), c.gain, c.tolerance);
        EXPECT_EQ(k.out.samples[0], k.out.samples[1]);
    }
}

// The parametric equalisers at q 0 and the band filters at bandwidth 0 render finite output.
TEST(EqualizerKernels, ZeroQAndZeroBandwidthGiveFiniteOutput) {
    constexpr std::uint32_t frames = 4410;
    struct Case {
        Factory factory;
        std::uint64_t address;
    };
    const Case cases[] = {
        {createPeakingParametricEqualizerFilterDSP, 2}, {createLowShelfParametricEqualizerFilterDSP, 2},
        {createHighShelfParametricEqualizerFilterDSP, 2}, {createEqualizerFilterDSP, 1},
        {createBandRejectButterworthFilterDSP, 1},       {createResonantFilterDSP, 1},
    };
    for (const Case& c : cases) {
        // The two limits of the parametric equalisers' gain. The band filters ignore it here and
        // simply run twice with the same settings.
        for (const float gain : {0.0f, 10.0f}) {
            Kernel k(c.factory, 1, frames);
            k.fill(0, noise(frames, 9));
            k.dsp->setParameter(c.address, 0, true);
            // Address 2 marks the parametric equalisers, whose q is there and whose gain is at
            // address 1. For the other three, address 1 is the bandwidth just set to 0 and must
            // not be overwritten.
            if (c.address == 2) k.dsp->setParameter(1, gain, true);
            k.render(frames);
            EXPECT_TRUE(allFinite(k.out)) << c.address << " gain " << gain;
        }
    }
}

// A second init makes fresh instances; the values in force reach them at the next frame. After
// deinit the kernel copies its input.
TEST(MoogLadderKernel, ReinitTakesTheValuesInForceAndDeinitCopies) {
    constexpr std::uint32_t frames = 256;
    Kernel k(createMoogLadderDSP, 2, frames);
    k.fill(0, noise(frames, 40));
    k.fill(1, noise(frames, 41));
    k.dsp->setParameter(TWMoogLadderParameterCutoffFrequency, 300, true);
    k.dsp->setParameter(TWMoogLadderParameterResonance, 1.2f, true);
    // Gives the instances a history, so that one surviving deinit and init would make the next
    // render differ from a new module.
    k.render(frames);
    k.dsp->deinit();
    // The parameters are not written again: cutoff 300 and resonance 1.2 have to come from the
    // kernel's own stored values.
    k.dsp->init(2, kRate);
    k.render(frames);

    sp_data* sp = nullptr;
    // One context serves both channels here, with a new module for each, so it is destroyed after
    // the loop.
    sp_create(&sp);
    sp->sampleRate = static_cast<int>(kRate);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        sp_moogladder* moog = nullptr;
        sp_moogladder_create(&moog);
        sp_moogladder_init(sp, moog);
        moog->freq = 300;
        moog->res = 1.2f;
        std::vector<float> expected(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            float x = k.in.samples[ch][i];
            sp_moogladder_compute(sp, moog, &x, &expected[i]);
        }
        sp_moogladder_destroy(&moog);
        EXPECT_EQ(k.out.samples[ch], expected) << ch;
    }
    sp_destroy(&sp);

    // Called twice to show that a repeated deinit does no harm. The output still holds filtered
    // samples, so the comparison with the input passes only if the next render copies.
    k.dsp->deinit();
    k.dsp->deinit();
    k.render(frames);
    EXPECT_EQ(k.out.samples, k.in.samples);
}

// Transparent settings pass the signal sample by sample, not only at its level (an all-pass
// would keep the level): the auto-wah at its defaults bit for bit (wah 0 and mix 1 leave a dry
// weight of exactly 1), the peaking equaliser at its defaults and the equaliser filter at gain 1
// within single-precision rounding of their coefficients.
TEST(EqualizerKernels, TransparentSettingsPassTheSignalSampleBySample) {
    constexpr std::uint32_t frames = 4410;
    struct Case {
        const char* name;
        Factory factory;
        std::vector<std::pair<std::uint64_t, float>> settings;
        float tolerance; // of a sample, the input's amplitude being 0.5
    };
    // A tolerance of 0 admits no difference at all. For the other two, 1e-5 is 0.002 % of the
    // amplitude of 0.5.
    const Case cases[] = {
        {"auto-wah defaults", createAutoWahDSP, {}, 0},
        {"peaking defaults", createPeakingParametricEqualizerFilterDSP, {}, 1e-5f},
        {"equalizer at gain 1", createEqualizerFilterDSP, {{2, 1}}, 1e-5f},
    };
    for (const Case& c : cases) {
        // Below, at and above 1000 Hz, the default centre of both equalisers, since an error in
        // phase could vanish at the centre and show beside it.
        for (const double frequency : {100.0, 1000.0, 7000.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(frequency) + " Hz");
            Kernel k(c.factory, 2, frames);
            const std::vector<float> input = sine(frequency, frames, 0.5);
            k.fill(0, input);
            k.fill(1, input);
            for (const auto& [address, value] : c.settings) k.dsp->setParameter(address, value, true);
            k.render(frames);
            float worst = 0;
            // Starts at the first frame and does not wait for the filter to settle, because a
            // transparent filter has no transient to wait for.
            for (std::uint32_t i = 0; i < frames; ++i) worst = std::max(worst, std::abs(k.out.samples[0][i] - input[i]));
            EXPECT_LE(worst, c.tolerance);
        }
    }
}
