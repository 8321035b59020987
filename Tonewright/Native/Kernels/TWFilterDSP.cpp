/*
 * Binds the sp_ filter modules to the kernel classes declared in the header. Each filter struct
 * gives the same static interface: create, destroy and init manage one module, specs describes its
 * parameters, feed writes parameter values into its fields and render turns input frames into
 * output frames. Most of them inherit the module calls from a BlockModule alias and add specs and
 * feed, while AutoWahFilter supplies the whole set itself. The macro lines at the end pair each
 * struct with a kernel class and a factory function. The structs hold no state of their own:
 * whatever lasts between runs lives in the module passed in.
 */
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

#include <algorithm>
#include <array>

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
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_filter_dsp {

// Each filter names its module, its parameters (default, lower, upper in address order), how the
// ramp values reach the module's fields and how the module renders a run of frames. `ramped` is
// false for the defaults written by init.

/// A module with a block compute over its public fields.
template <typename M, int (*Create)(M**), int (*Destroy)(M**), int (*Init)(sp_data*, M*),
          int (*Block)(sp_data*, M*, const float*, float*, int)>
struct BlockModule {
    using Module = M;
    // The module functions are template arguments, so these wrappers call them directly, with no
    // stored function pointer. The int result is handed back unchanged for the caller to judge.
    static int create(Module** m) { return Create(m); }
    static int destroy(Module** m) { return Destroy(m); }
    static int init(sp_data* sp, Module* m) { return Init(sp, m); }
    // The block functions count frames in an int, so n must not exceed the largest int. Their
    // return value is dropped here.
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        Block(sp, m, in, out, static_cast<int>(n));
    }
};

using Butlp = BlockModule<sp_butlp, sp_butlp_create, sp_butlp_destroy, sp_butlp_init, sp_butlp_compute_block>;
using Buthp = BlockModule<sp_buthp, sp_buthp_create, sp_buthp_destroy, sp_buthp_init, sp_buthp_compute_block>;
using Butbr = BlockModule<sp_butbr, sp_butbr_create, sp_butbr_destroy, sp_butbr_init, sp_butbr_compute_block>;
using Moog = BlockModule<sp_moogladder, sp_moogladder_create, sp_moogladder_destroy, sp_moogladder_init,
                         sp_moogladder_compute_block>;
using Tbvcf = BlockModule<sp_tbvcf, sp_tbvcf_create, sp_tbvcf_destroy, sp_tbvcf_init, sp_tbvcf_compute_block>;
using Lpf18 = BlockModule<sp_lpf18, sp_lpf18_create, sp_lpf18_destroy, sp_lpf18_init, sp_lpf18_compute_block>;
using Reson = BlockModule<sp_reson, sp_reson_create, sp_reson_destroy, sp_reson_init, sp_reson_compute_block>;
using Tone = BlockModule<sp_tone, sp_tone_create, sp_tone_destroy, sp_tone_init, sp_tone_compute_block>;
using Atone = BlockModule<sp_atone, sp_atone_create, sp_atone_destroy, sp_atone_init, sp_atone_compute_block>;
using Fofilt = BlockModule<sp_fofilt, sp_fofilt_create, sp_fofilt_destroy, sp_fofilt_init, sp_fofilt_compute_block>;
using Eqfil = BlockModule<sp_eqfil, sp_eqfil_create, sp_eqfil_destroy, sp_eqfil_init, sp_eqfil_compute_block>;
using Pareq = BlockModule<sp_pareq, sp_pareq_create, sp_pareq_destroy, sp_pareq_init, sp_pareq_compute_block>;

/// Filters with one frequency field.
template <typename Base, int Default>
struct CutoffFilter : Base {
    // Default is an int because floating-point template parameters are not allowed before C++20;
    // the cast turns 1000 into 1000.0F. The limits 12 and 20000 are shared by the four filters
    // built on this template.
    static constexpr std::array<TWParameterSpec, 1> specs{{{static_cast<float>(Default), 12, 20000}}};
    // Module has to be reached through Base here, since Base is a template parameter and its
    // members are not found by plain name.
    static void feed(typename Base::Module* m, const std::array<float, 1>& v, bool /*ramped*/) { m->freq = v[0]; }
};

struct LowPassFilter : CutoffFilter<Butlp, 1000> {};
struct HighPassFilter : CutoffFilter<Buthp, 500> {};
struct ToneFilter : CutoffFilter<Tone, 1000> {};
struct ToneComplementFilter : CutoffFilter<Atone, 1000> {};

struct BandRejectFilter : Butbr {
    // Position is the contract: entry 0 of specs, v[0] in feed and address 0 of the parameter enum
    // all mean the centre frequency, and index 1 the bandwidth. Reordering one without the others
    // would send values to the wrong field without a compile error.
    static constexpr std::array<TWParameterSpec, 2> specs{{{3000, 12, 20000}, {2000, 0, 20000}}};
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->bw = v[1];
    }
};

struct MoogLadderFilter : Moog {
    // The cutoff may go up to 22050 here, not the 20000 of the other filters.
    static constexpr std::array<TWParameterSpec, 2> specs{{{1000, 12, 22050}, {0.5F, 0, 2}}};
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->res = v[1];
    }
};

struct TB303Filter : Tbvcf {
    // Four parameters, so the ramp duration sits at address 4; adding a parameter moves that
    // address and needs a matching enum entry.
    static constexpr std::array<TWParameterSpec, 4> specs{{{500, 12, 20000}, {0.5F, 0, 2}, {2, 0, 4}, {0.5F, 0, 1}}};
    static void feed(Module* m, const std::array<float, 4>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->res = v[1];
        m->distortion = v[2];
        m->asymmetry = v[3];
    }
};

struct ThreePoleFilter : Lpf18 {
    // Distortion comes first and the cutoff second, unlike the filters that start with their
    // frequency, so address 0 is not a frequency here.
    static constexpr std::array<TWParameterSpec, 3> specs{{{0.5F, 0, 2}, {1500, 12, 20000}, {0.5F, 0, 2}}};
    static void feed(Module* m, const std::array<float, 3>& v, bool /*ramped*/) {
        m->distortion = v[0];
        m->cutoff = v[1];
        m->res = v[2];
    }
};

struct ResonantFilter : Reson {
    // The frequency starts at 100 rather than 12, and the bandwidth stops at 10000.
    static constexpr std::array<TWParameterSpec, 2> specs{{{4000, 100, 20000}, {1000, 0, 10000}}};
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->bw = v[1];
    }
};

struct FormantFilter : Fofilt {
    // Attack and decay are in seconds: the defaults are 7 ms and 40 ms, and both are limited to
    // 100 ms.
    static constexpr std::array<TWParameterSpec, 3> specs{{{1000, 12, 20000}, {0.007F, 0, 0.1F}, {0.04F, 0, 0.1F}}};
    static void feed(Module* m, const std::array<float, 3>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->attack = v[1];
        m->decay = v[2];
    }
};

struct EqualizerFilter : Eqfil {
    // The default gain of 10 is also the upper limit, so from its default the gain can only be
    // lowered.
    static constexpr std::array<TWParameterSpec, 3> specs{{{1000, 12, 20000}, {100, 0, 20000}, {10, 0, 10}}};
    static void feed(Module* m, const std::array<float, 3>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->bw = v[1];
        m->gain = v[2];
    }
};

/// The parametric equalisers differ only in the mode init chooses; process never writes it.
template <int Mode>
struct ParametricFilter : Pareq {
    static constexpr std::array<TWParameterSpec, 3> specs{{{1000, 12, 20000}, {1, 0, 10}, {0.707F, 0, 2}}};
    // Hides the init inherited from Pareq, so a call through ParametricFilter also selects the
    // mode. The mode is written after sp_pareq_init, so that a value set there cannot replace it,
    // and the module's own result is still returned.
    static int init(sp_data* sp, Module* m) {
        const int ok = sp_pareq_init(sp, m);
        m->mode = Mode;
        return ok;
    }
    // Leaves mode alone, so parameter changes never turn one kind of equaliser into another.
    static void feed(Module* m, const std::array<float, 3>& v, bool /*ramped*/) {
        m->freq = v[0];
        m->gain = v[1];
        m->q = v[2];
    }
};

// Written out in full rather than built on BlockModule, because this module is computed one sample
// at a time and its controls are reached through pointers.
struct AutoWahFilter {
    using Module = sp_autowah;
    // The mix is held as 0 … 1 at this level; feed does the scaling, so a ramped 0.5 reaches the
    // module as 50, while the default 1 written by init stays 1.
    static constexpr std::array<TWParameterSpec, 3> specs{{{0, 0, 1}, {1, 0, 1}, {0.1F, 0, 1}}};
    static int create(Module** m) { return sp_autowah_create(m); }
    static int destroy(Module** m) { return sp_autowah_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_autowah_init(sp, m); }
    /// The module's wet/dry runs 0 … 100; init writes the raw default, process the scaled mix.
    static void feed(Module* m, const std::array<float, 3>& v, bool ramped) {
        *m->wah = v[0];
        *m->mix = ramped ? v[1] * 100 : v[1];
        *m->level = v[2];
    }
    // Each input sample is copied to x before the call, so the module gets a pointer it may write
    // through without touching the const input. Since in[i] is read before out[i] is written, the
    // two buffers may be the same.
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            float x = in[i];
            sp_autowah_compute(sp, m, &x, out + i);
        }
    }
};

} // namespace tw_filter_dsp

// Adds the namespace to the filter name. The preprocessor splits arguments at commas, so
// CutoffFilter<Butlp, 1000> could not be passed directly; the named structs derived from it can,
// and ParametricFilter<0> can because it has no comma.
#define TW_FILTER_KERNEL(Kernel, Filter, factory) TW_CHANNEL_MODULES_KERNEL(Kernel, tw_filter_dsp::Filter, factory)

// A new filter needs a line here as well as its class, enum and factory in the header. The three
// ParametricFilter lines fix the mode for each class: 0 is peaking, 1 low shelf and 2 high shelf.
TW_FILTER_KERNEL(TWLowPassButterworthFilterDSP, LowPassFilter, createLowPassButterworthFilterDSP)
TW_FILTER_KERNEL(TWHighPassButterworthFilterDSP, HighPassFilter, createHighPassButterworthFilterDSP)
TW_FILTER_KERNEL(TWBandRejectButterworthFilterDSP, BandRejectFilter, createBandRejectButterworthFilterDSP)
TW_FILTER_KERNEL(TWMoogLadderDSP, MoogLadderFilter, createMoogLadderDSP)
TW_FILTER_KERNEL(TWRolandTB303FilterDSP, TB303Filter, createRolandTB303FilterDSP)
TW_FILTER_KERNEL(TWThreePoleLowpassFilterDSP, ThreePoleFilter, createThreePoleLowpassFilterDSP)
TW_FILTER_KERNEL(TWResonantFilterDSP, ResonantFilter, createResonantFilterDSP)
TW_FILTER_KERNEL(TWToneFilterDSP, ToneFilter, createToneFilterDSP)
TW_FILTER_KERNEL(TWToneComplementFilterDSP, ToneComplementFilter, createToneComplementFilterDSP)
TW_FILTER_KERNEL(TWFormantFilterDSP, FormantFilter, createFormantFilterDSP)
TW_FILTER_KERNEL(TWEqualizerFilterDSP, EqualizerFilter, createEqualizerFilterDSP)
TW_FILTER_KERNEL(TWPeakingParametricEqualizerFilterDSP, ParametricFilter<0>, createPeakingParametricEqualizerFilterDSP)
TW_FILTER_KERNEL(TWLowShelfParametricEqualizerFilterDSP, ParametricFilter<1>, createLowShelfParametricEqualizerFilterDSP)
TW_FILTER_KERNEL(TWHighShelfParametricEqualizerFilterDSP, ParametricFilter<2>, createHighShelfParametricEqualizerFilterDSP)
TW_FILTER_KERNEL(TWAutoWahDSP, AutoWahFilter, createAutoWahDSP)

#undef TW_FILTER_KERNEL
