/*
 * Fits eight C sound modules to the kernel interface. An adapter struct per effect lists the
 * parameter ranges, copies the current values into the module in feed and hands a run of samples
 * to it in render. The shared ChannelModules template calls these for one instance per channel, so
 * the effects hold no loop over channels or ramps of their own. Seven kernels get their members
 * from a macro, while the DC blocker, which has no parameters, spells out the few it needs.
 */
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

#include <algorithm>
#include <array>

#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_effect_dsp {

// Each effect names its module, its parameters (default, lower, upper in address order), how the
// ramp values reach the module's fields and how the module renders a run of frames. `ramped` is
// false for the defaults written by init.

struct DistortionEffect {
    using Module = sp_dist;
    // Each output sample a function of its input sample alone, 0 for ±0.
    static constexpr bool silenceGivesSilence = true;
    // The position of an entry is also its address and its index into v in feed, so the three must
    // change together. Entry 1, the postgain, starts at 0.5 and is held within 0 and 10.
    static constexpr std::array<TWParameterSpec, 4> specs{{{2, 0, 10}, {0.5F, 0, 10}, {0, -10, 10}, {0, -10, 10}}};
    // A module has to be created first, then initialised with the sp_data, and only then fed and
    // rendered; destroy ends its life.
    static int create(Module** m) { return sp_dist_create(m); }
    static int destroy(Module** m) { return sp_dist_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_dist_init(sp, m); }
    static void feed(Module* m, const std::array<float, 4>& v, bool /*ramped*/) {
        m->pregain = v[0];
        m->postgain = v[1];
        m->positive_shape = v[2];
        m->negative_shape = v[3];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_dist_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct DCBlockEffect {
    using Module = sp_dcblock;
    // With an empty list, the v passed to feed has no elements and there is nothing to copy.
    static constexpr std::array<TWParameterSpec, 0> specs{};
    static int create(Module** m) { return sp_dcblock_create(m); }
    static int destroy(Module** m) { return sp_dcblock_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_dcblock_init(sp, m); }
    static void feed(Module* /*m*/, const std::array<float, 0>& /*v*/, bool /*ramped*/) {}
    // Both memories ±0: a silent input keeps every output and memory at 0.
    static bool atRest(const Module* m) { return m->x1 == 0.0F && m->y1 == 0.0F; }
    // The module remembers its last input and output, x1 and y1, so runs of one channel must reach
    // the same instance in order.
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_dcblock_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct BandPassEffect {
    using Module = sp_butbp;
    // The second value is a width and not an upper edge: the defaults ask for a band 100 Hz wide
    // around 2000 Hz.
    static constexpr std::array<TWParameterSpec, 2> specs{{{2000, 12, 20000}, {100, 0, 20000}}};
    static int create(Module** m) { return sp_butbp_create(m); }
    static int destroy(Module** m) { return sp_butbp_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_butbp_init(sp, m); }
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->bw = v[1];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_butbp_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct BitCrusherEffect {
    using Module = sp_bitcrush;
    static constexpr std::array<TWParameterSpec, 2> specs{{{8, 1, 24}, {10000, 0, 20000}}};
    static int create(Module** m) { return sp_bitcrush_create(m); }
    static int destroy(Module** m) { return sp_bitcrush_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_bitcrush_init(sp, m); }
    // The bit depth is passed on without rounding, so a ramp from 8 to 16 also hands the module
    // fractions such as 8.5.
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->bit_depth = v[0];
        m->sample_rate = v[1];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_bitcrush_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct PitchShiftEffect {
    using Module = sp_pshift;
    // The shift is in semitones, so 12 is an octave up and -12 an octave down. Window and
    // crossfade are counted in samples, so their length in time depends on the rate: 1024 samples
    // last about 23 ms at 44100 Hz.
    static constexpr std::array<TWParameterSpec, 3> specs{{{0, -24, 24}, {1024, 0, 10000}, {512, 0, 10000}}};
    static int create(Module** m) { return sp_pshift_create(m); }
    static int destroy(Module** m) { return sp_pshift_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_pshift_init(sp, m); }
    // These controls are cells reached through pointers, unlike the plain fields of the other
    // effects here, so the pointers must be valid before the first feed.
    static void feed(Module* m, const std::array<float, 3>& v, bool /*ramped*/) {
        *m->shift = v[0];
        *m->window_size = v[1];
        *m->crossfade = v[2];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_pshift_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct KorgLowPassEffect {
    using Module = sp_wpkorg35;
    static constexpr std::array<TWParameterSpec, 3> specs{{{1000, 0, 22050}, {1, 0, 2}, {0, 0, 10}}};
    static int create(Module** m) { return sp_wpkorg35_create(m); }
    static int destroy(Module** m) { return sp_wpkorg35_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_wpkorg35_init(sp, m); }
    static void feed(Module* m, const std::array<float, 3>& v, bool ramped) {
        // The defaults written by init go in exactly, while ramp values are lowered by 0.0001. The
        // subtraction is done in double and then rounded to float, so its effect depends on size:
        // 1000 becomes about 999.99988, but at 20000 neighbouring floats lie about 0.002 apart and
        // the result is 20000 again.
        m->cutoff = ramped ? static_cast<float>(static_cast<double>(v[0]) - 0.0001) : v[0];
        m->res = v[1];
        m->drive = v[2];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_wpkorg35_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct StringResonatorEffect {
    using Module = sp_streson;
    static constexpr std::array<TWParameterSpec, 2> specs{{{100, 12, 10000}, {0.95F, 0, 1}}};
    static int create(Module** m) { return sp_streson_create(m); }
    static int destroy(Module** m) { return sp_streson_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_streson_init(sp, m); }
    // Both values are copied as they come; the feedback may reach exactly 1, the upper end of its
    // range.
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->feedback = v[1];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_streson_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

struct ModalResonanceEffect {
    using Module = sp_mode;
    static constexpr std::array<TWParameterSpec, 2> specs{{{500, 12, 20000}, {50, 0, 100}}};
    static int create(Module** m) { return sp_mode_create(m); }
    static int destroy(Module** m) { return sp_mode_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_mode_init(sp, m); }
    // The quality factor may be exactly 0, the lower end of its range, and is passed on unchanged.
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->q = v[1];
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_mode_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

} // namespace tw_effect_dsp

// Shortens the list below by adding the namespace of the adapter structs. It is undefined again
// after its last use so that the name does not leak further.
#define TW_EFFECT_KERNEL(Kernel, Effect, factory) TW_CHANNEL_MODULES_KERNEL(Kernel, tw_effect_dsp::Effect, factory)

// Each line ties a kernel class from the header to its adapter and its factory. The class and
// factory names must match the header's declarations, and the order of the adapter's specs must
// match the kernel's parameter enum.
TW_EFFECT_KERNEL(TWTanhDistortionDSP, DistortionEffect, createTanhDistortionDSP)
TW_EFFECT_KERNEL(TWBandPassButterworthFilterDSP, BandPassEffect, createBandPassButterworthFilterDSP)
TW_EFFECT_KERNEL(TWBitCrusherDSP, BitCrusherEffect, createBitCrusherDSP)
TW_EFFECT_KERNEL(TWPitchShifterDSP, PitchShiftEffect, createPitchShifterDSP)
TW_EFFECT_KERNEL(TWKorgLowPassFilterDSP, KorgLowPassEffect, createKorgLowPassFilterDSP)
TW_EFFECT_KERNEL(TWStringResonatorDSP, StringResonatorEffect, createStringResonatorDSP)
TW_EFFECT_KERNEL(TWModalResonanceFilterDSP, ModalResonanceEffect, createModalResonanceFilterDSP)

#undef TW_EFFECT_KERNEL

struct TWDCBlockDSP::Data : tw::ChannelModules<tw_effect_dsp::DCBlockEffect> {};
// Data is made with the kernel, so the object exists before init fills it with instances.
TWDCBlockDSP::TWDCBlockDSP() : data(std::make_unique<Data>()) {}
TWDCBlockDSP::~TWDCBlockDSP() = default;
// The base comes first because make needs its sp, and the channel count decides how many instances
// are asked for.
void TWDCBlockDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->make(sp, channels);
}
// Gives up the instances only; Data itself stays until the destructor, so a later init can call
// make on it again.
void TWDCBlockDSP::deinit() { data->destroyModule(); }
void TWDCBlockDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    data->process(*this, sp, frameCount, bufferOffset);
}
TWDSPBase* createDCBlockDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWDCBlockDSP>(channelCount, sampleRate);
}
