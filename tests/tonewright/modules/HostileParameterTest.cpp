// Every module of the library with each parameter (and each init argument) at a hostile value:
// 256 samples with no crash, no sanitizer report and finite output. A new module joins by adding
// one row to moduleRows().

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_autowah.h"
#include "Tonewright/Native/DSP/sp_bal.h"
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_compressor.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_fold.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_hilbert.h"
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_mincer.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_paulstretch.h"
#include "Tonewright/Native/DSP/sp_peaklim.h"
#include "Tonewright/Native/DSP/sp_phaser.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_prop.h"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_ptrack.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_saturator.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_trigger.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"
#include "Tonewright/Native/DSP/sp_zitarev.h"

namespace {

using moduletest::SpContext;

// Drives DSP modules of many C types through one loop by hiding each type behind a small virtual
// interface. A row's make function creates and inits a module and returns it as an Instance; the
// row tests then feed it frames and look for the first output that is not finite. Each of those
// runs builds its own context, tables and module, so state spoiled by one hostile value cannot
// reach the next run. The later tests skip the rows and call the C functions directly, for a
// filter's recovery from NaN and for tables with no entries.
constexpr int kSamples = 256;

/// Tables the table readers play: a sine, a short value list, slice starts and delays.
struct Tables {
    // Each table is created first and filled second, because the generators write into an existing
    // table. The three value lists are created with one entry yet filled from lists of two or
    // three numbers, so they count on sp_gen_vals to bring the table to the length of its list.
    explicit Tables(sp_data* sp) {
        sp_ftbl_create(sp, &sine, 4096);
        sp_gen_sine(sp, sine);
        sp_ftbl_create(sp, &sine2, 4096);
        sp_gen_sinesum(sp, sine2, "0.5 1");
        sp_ftbl_create(sp, &values, 1);
        sp_gen_vals(sp, values, "1 2 3");
        sp_ftbl_create(sp, &starts, 1);
        sp_gen_vals(sp, starts, "0 100 200");
        sp_ftbl_create(sp, &delays, 1);
        sp_gen_vals(sp, delays, "0.001 0.002");
        morph[0] = sine;
        morph[1] = sine2;
    }
    ~Tables() {
        // sp_ftbl_destroy takes the address of the pointer, so the loop walks over addresses of
        // the members. morph is left out on purpose: its entries are the same pointers as sine and
        // sine2, and listing them would free those tables twice.
        for (sp_ftbl** t : {&sine, &sine2, &values, &starts, &delays}) sp_ftbl_destroy(t);
    }
    // A copy would hold the same five table pointers and destroy them a second time.
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    sp_ftbl* sine = nullptr;
    sp_ftbl* sine2 = nullptr;
    sp_ftbl* values = nullptr;
    sp_ftbl* starts = nullptr;
    sp_ftbl* delays = nullptr;
    // Borrowed pointers laid out as the array that sp_oscmorph_init expects; the row passes the
    // count 2 beside it, which must change together with this size.
    sp_ftbl* morph[2] = {};
};

/// The signals of one frame: an audio input, a trigger input and up to two outputs.
struct Frame {
    float in = 0;
    float in2 = 0;
    float trigger = 0;
    // Both start at zero so that a module with one output passes the check on out[1], which it
    // never writes.
    float out[2] = {0, 0};
};

// The type-erased view of one module, which lets a single loop run modules whose C structs have
// nothing in common. Whoever holds it through a unique_ptr owns the module: the virtual destructor
// leads to the module's own destroy function.
class Instance {
public:
    virtual ~Instance() = default;
    // The index counts parameter fields only, in the order of ModuleRow::fields. Init arguments
    // are not part of it, since they can only take effect through make.
    virtual void set(size_t field, float value) = 0;
    virtual void compute(Frame& f) = 0;
};

// One module's entry in the test table. initArgs and initDefaults run in parallel, so entry i of
// one belongs to entry i of the other, and the position in fields is the index that Instance::set
// takes.
struct ModuleRow {
    std::string name;
    std::vector<std::string> initArgs;  // parameters taken by init, before the fields
    std::vector<std::string> fields;    // public parameter fields (or control cells)
    // The vector needs one value for each entry of initArgs, because the init functions read it
    // through a bare pointer without a bounds check. The context and the tables are only borrowed,
    // so they have to outlive the returned Instance.
    std::function<std::unique_ptr<Instance>(sp_data*, Tables&, const std::vector<float>&)> make;
    std::vector<float> initDefaults;
};

// A function from module to float address, used instead of a member pointer because parameters
// come in two shapes: a float stored in the struct, and a float pointer stored in the struct. Both
// become a plain float* here.
template <class T>
using Field = float* (*)(T*);

// Binds one module pointer to its destroy, compute and field functions. It owns the module but
// only borrows the context, which compute still needs on each frame.
template <class T>
class TypedInstance final : public Instance {
public:
    using Compute = void (*)(sp_data*, T*, Frame&);
    TypedInstance(sp_data* sp, T* p, int (*destroy)(T**), std::vector<Field<T>> fields, Compute c)
        : sp_(sp), p_(p), destroy_(destroy), fields_(std::move(fields)), compute_(c) {}
    ~TypedInstance() override { destroy_(&p_); }
    // The address is looked up at the time of the write, after init has run, so pointer cells that
    // init sets up are already in place. The value goes in unfiltered, as the tests want the
    // module itself to cope with it. A wrong index throws std::out_of_range through at().
    void set(size_t field, float value) override { *fields_.at(field)(p_) = value; }
    void compute(Frame& f) override { compute_(sp_, p_, f); }

private:
    sp_data* sp_;
    T* p_;
    int (*destroy_)(T**);
    std::vector<Field<T>> fields_;
    Compute compute_;
};

// T is deduced from create and destroy alone. type_identity_t keeps init and compute out of the
// deduction, and the braced lists of arguments and fields cannot take part in it either, which is
// why an empty {} works for both.
template <class T>
ModuleRow row(const char* name, int (*create)(T**), int (*destroy)(T**),
              std::type_identity_t<int (*)(sp_data*, T*, Tables&, const float*)> init,
              std::type_identity_t<void (*)(sp_data*, T*, Frame&)> compute,
              std::vector<std::pair<std::string, float>> initArgs,
              std::vector<std::pair<std::string, Field<T>>> fields)
{
    ModuleRow r;
    r.name = name;
    std::vector<Field<T>> accessors;
    // The pairs keep a name next to its default in the row text, and are split here into parallel
    // vectors. Their order has to match the indices a[0], a[1] that the row's init function reads.
    for (auto& [argName, value] : initArgs) {
        r.initArgs.push_back(argName);
        r.initDefaults.push_back(value);
    }
    for (auto& [fieldName, accessor] : fields) {
        r.fields.push_back(fieldName);
        accessors.push_back(accessor);
    }
    // Everything is captured by copy because the parameters of row are gone by the time make is
    // called. make can therefore be called again and again, each call giving an independent
    // module.
    r.make = [=](sp_data* sp, Tables& tables, const std::vector<float>& args) -> std::unique_ptr<Instance> {
        T* p = nullptr;
        create(&p);
        // The result of init is dropped on purpose of the flow that follows: a module that refuses
        // its arguments is still wrapped and computed, and has to give finite output in that state
        // too. With no init arguments data() may be null, which is fine only because such rows
        // never read it.
        init(sp, p, tables, args.data());
        return std::make_unique<TypedInstance<T>>(sp, p, destroy, accessors, compute);
    };
    return r;
}

// Row helpers: F names a float field, C a control cell of a generated-style module.
#define F(T, f) {#f, +[](T* p) -> float* { return &p->f; }}
// The member is itself a float*, so it is returned as it stands, where F takes the address of a
// float member. Using the wrong one of the two fails to compile, as the types differ.
#define C(T, f) {#f, +[](T* p) -> float* { return p->f; }}
// The unary plus turns the captureless lambda into a plain function pointer. The tables and the
// arguments are ignored, so this suits modules whose init takes nothing but the context.
#define INIT(m) +[](sp_data* sp, sp_##m* p, Tables&, const float*) { return sp_##m##_init(sp, p); }
// Reads a[0], so a row that uses it must list at least one init argument; an empty list would
// leave nothing to read.
#define INIT1(m) +[](sp_data* sp, sp_##m* p, Tables&, const float* a) { return sp_##m##_init(sp, p, a[0]); }
#define MONO(m) +[](sp_data* sp, sp_##m* p, Frame& f) { sp_##m##_compute(sp, p, &f.in, &f.out[0]); }
// Feeds the trigger signal where MONO feeds the audio one. The module sees 1 on a single frame and
// 0 on the frames between, so as a gate it is open for one frame at a time.
#define TRIG(m) +[](sp_data* sp, sp_##m* p, Frame& f) { sp_##m##_compute(sp, p, &f.trigger, &f.out[0]); }
// Expands to three arguments of row: the printed name, create and destroy. It works because row is
// a function and not a macro, which would count the expansion as one argument.
#define LIFE(m) #m, sp_##m##_create, sp_##m##_destroy

// Builds the whole table anew on each call, so tests cannot disturb each other through it. A row
// needs an init and a compute that match the module's C signature; the macros cover the common
// shapes and the others spell out a lambda.
std::vector<ModuleRow> moduleRows()
{
    std::vector<ModuleRow> rows;
    // Filters
    rows.push_back(row(LIFE(allpass), INIT1(allpass), MONO(allpass), {{"loop_time", 0.1f}},
                       {F(sp_allpass, reverb_time), F(sp_allpass, loop_time)}));
    // loop_time stands in both lists, so it is tried once as an argument of init and once as a
    // field overwritten afterwards. This row has one argument and two fields, and with six hostile
    // values that makes 3 x 6 = 18 runs.
    rows.push_back(row(LIFE(comb), INIT1(comb), MONO(comb), {{"loop_time", 0.1f}},
                       {F(sp_comb, reverb_time), F(sp_comb, loop_time)}));
    rows.push_back(row(LIFE(butlp), INIT(butlp), MONO(butlp), {}, {F(sp_butlp, freq)}));
    rows.push_back(row(LIFE(buthp), INIT(buthp), MONO(buthp), {}, {F(sp_buthp, freq)}));
    rows.push_back(row(LIFE(butbp), INIT(butbp), MONO(butbp), {}, {F(sp_butbp, freq), F(sp_butbp, bw)}));
    rows.push_back(row(LIFE(butbr), INIT(butbr), MONO(butbr), {}, {F(sp_butbr, freq), F(sp_butbr, bw)}));
    rows.push_back(row(LIFE(moogladder), INIT(moogladder), MONO(moogladder), {},
                       {F(sp_moogladder, freq), F(sp_moogladder, res)}));
    rows.push_back(row(LIFE(diode), INIT(diode), MONO(diode), {}, {F(sp_diode, freq), F(sp_diode, res)}));
    rows.push_back(row(LIFE(lpf18), INIT(lpf18), MONO(lpf18), {},
                       {F(sp_lpf18, cutoff), F(sp_lpf18, res), F(sp_lpf18, distortion)}));
    rows.push_back(row(LIFE(tbvcf), INIT(tbvcf), MONO(tbvcf), {},
                       {F(sp_tbvcf, freq), F(sp_tbvcf, res), F(sp_tbvcf, distortion), F(sp_tbvcf, asymmetry)}));
    rows.push_back(row(LIFE(wpkorg35), INIT(wpkorg35), MONO(wpkorg35), {},
                       {F(sp_wpkorg35, cutoff), F(sp_wpkorg35, res), F(sp_wpkorg35, drive)}));
    rows.push_back(row(LIFE(mode), INIT(mode), MONO(mode), {}, {F(sp_mode, freq), F(sp_mode, q)}));
    rows.push_back(row(LIFE(reson), INIT(reson), MONO(reson), {}, {F(sp_reson, freq), F(sp_reson, bw)}));
    rows.push_back(row(LIFE(eqfil), INIT(eqfil), MONO(eqfil), {},
                       {F(sp_eqfil, freq), F(sp_eqfil, bw), F(sp_eqfil, gain)}));
    rows.push_back(row(LIFE(pareq), INIT(pareq), MONO(pareq), {},
                       {F(sp_pareq, freq), F(sp_pareq, gain), F(sp_pareq, q), F(sp_pareq, mode)}));
    rows.push_back(row(LIFE(tone), INIT(tone), MONO(tone), {}, {F(sp_tone, freq)}));
    rows.push_back(row(LIFE(atone), INIT(atone), MONO(atone), {}, {F(sp_atone, freq)}));
    rows.push_back(row(LIFE(fofilt), INIT(fofilt), MONO(fofilt), {},
                       {F(sp_fofilt, freq), F(sp_fofilt, attack), F(sp_fofilt, decay)}));
    rows.push_back(row(LIFE(streson), INIT(streson), MONO(streson), {},
                       {F(sp_streson, freq), F(sp_streson, feedback)}));
    rows.push_back(row(LIFE(dcblock), INIT(dcblock), MONO(dcblock), {}, {F(sp_dcblock, gain)}));
    // There is nothing to vary here, so the hostile test makes no run for this row and the module
    // is covered by the test at the defaults. Both outputs are written and both are checked.
    rows.push_back(row(LIFE(hilbert), INIT(hilbert),
                       +[](sp_data* sp, sp_hilbert* p, Frame& f) { sp_hilbert_compute(sp, p, &f.in, &f.out[0], &f.out[1]); },
                       {}, {}));
    rows.push_back(row(LIFE(autowah), INIT(autowah), MONO(autowah), {},
                       {C(sp_autowah, level), C(sp_autowah, wah), C(sp_autowah, mix)}));
    // Dynamics and distortion
    rows.push_back(row(LIFE(bal), INIT(bal),
                       +[](sp_data* sp, sp_bal* p, Frame& f) { sp_bal_compute(sp, p, &f.in, &f.in2, &f.out[0]); },
                       {}, {F(sp_bal, half_power_freq)}));
    rows.push_back(row(LIFE(bitcrush), INIT(bitcrush), MONO(bitcrush), {},
                       {F(sp_bitcrush, bit_depth), F(sp_bitcrush, sample_rate)}));
    rows.push_back(row(LIFE(clip), INIT(clip), MONO(clip), {}, {F(sp_clip, limit)}));
    rows.push_back(row(LIFE(compressor), INIT(compressor), MONO(compressor), {},
                       {C(sp_compressor, ratio), C(sp_compressor, threshold), C(sp_compressor, attack),
                        C(sp_compressor, release)}));
    rows.push_back(row(LIFE(dist), INIT(dist), MONO(dist), {},
                       {F(sp_dist, pregain), F(sp_dist, postgain), F(sp_dist, positive_shape),
                        F(sp_dist, negative_shape)}));
    rows.push_back(row(LIFE(fold), INIT(fold), MONO(fold), {}, {F(sp_fold, increment)}));
    rows.push_back(row(LIFE(peaklim), INIT(peaklim), MONO(peaklim), {},
                       {F(sp_peaklim, attack), F(sp_peaklim, release), F(sp_peaklim, threshold)}));
    rows.push_back(row(LIFE(saturator), INIT(saturator), MONO(saturator), {},
                       {F(sp_saturator, drive), F(sp_saturator, dc_offset)}));
    rows.push_back(row(LIFE(phaser), INIT(phaser),
                       +[](sp_data* sp, sp_phaser* p, Frame& f) {
                           sp_phaser_compute(sp, p, &f.in, &f.in2, &f.out[0], &f.out[1]);
                       },
                       {},
                       {C(sp_phaser, MaxNotch1Freq), C(sp_phaser, MinNotch1Freq), C(sp_phaser, Notch_width),
                        C(sp_phaser, NotchFreq), C(sp_phaser, VibratoMode), C(sp_phaser, depth),
                        C(sp_phaser, feedback_gain), C(sp_phaser, invert), C(sp_phaser, level),
                        C(sp_phaser, lfobpm)}));
    // Reverbs
    rows.push_back(row(LIFE(revsc), INIT(revsc),
                       +[](sp_data* sp, sp_revsc* p, Frame& f) {
                           sp_revsc_compute(sp, p, &f.in, &f.in2, &f.out[0], &f.out[1]);
                       },
                       {}, {F(sp_revsc, feedback), F(sp_revsc, cutoff_freq)}));
    rows.push_back(row(LIFE(zitarev), INIT(zitarev),
                       +[](sp_data* sp, sp_zitarev* p, Frame& f) {
                           sp_zitarev_compute(sp, p, &f.in, &f.in2, &f.out[0], &f.out[1]);
                       },
                       {},
                       {C(sp_zitarev, predelay), C(sp_zitarev, crossover_freq), C(sp_zitarev, low_release_time),
                        C(sp_zitarev, mid_release_time), C(sp_zitarev, damping_freq), C(sp_zitarev, eq_freq_1),
                        C(sp_zitarev, eq_level_1), C(sp_zitarev, eq_freq_2), C(sp_zitarev, eq_level_2),
                        C(sp_zitarev, dry_wet_mix), C(sp_zitarev, output_level)}));
    rows.push_back(row(LIFE(jcrev), INIT(jcrev), MONO(jcrev), {}, {}));
    rows.push_back(row(LIFE(conv),
                       +[](sp_data* sp, sp_conv* p, Tables& t, const float* a) {
                           // The capture has to end before the function returns, since googletest
                           // allows one stderr capture at a time and a second start would abort.
                           // That is why the result is kept in a variable instead of being
                           // returned straight away.
                           testing::internal::CaptureStderr(); // refusals print their message
                           const int result = sp_conv_init(sp, p, t.sine, a[0]);
                           testing::internal::GetCapturedStderr();
                           return result;
                       },
                       MONO(conv), {{"partition_length", 64.0f}}, {}));
    // Pitch shifting and tracking
    rows.push_back(row(LIFE(pshift), INIT(pshift), MONO(pshift), {},
                       {C(sp_pshift, shift), C(sp_pshift, window_size), C(sp_pshift, crossfade)}));
    rows.push_back(row(LIFE(ptrack),
                       +[](sp_data* sp, sp_ptrack* p, Tables&, const float* a) {
                           // Hostile arguments travel as floats, but this init takes integers.
                           // Casting NaN, an infinity or 1e30 directly to int is undefined
                           // behaviour in C++, so the conversion goes through sp_trunc_i32.
                           return sp_ptrack_init(sp, p, sp_trunc_i32(a[0]), sp_trunc_i32(a[1]));
                       },
                       +[](sp_data* sp, sp_ptrack* p, Frame& f) { sp_ptrack_compute(sp, p, &f.in, &f.out[0], &f.out[1]); },
                       {{"hop", 64.0f}, {"peaks", 20.0f}},
                       {F(sp_ptrack, min_db), F(sp_ptrack, input_scale)}));
    // Oscillators
    rows.push_back(row(LIFE(blsaw), INIT(blsaw), MONO(blsaw), {}, {C(sp_blsaw, freq), C(sp_blsaw, amp)}));
    rows.push_back(row(LIFE(blsquare), INIT(blsquare), MONO(blsquare), {},
                       {C(sp_blsquare, freq), C(sp_blsquare, amp), C(sp_blsquare, width)}));
    rows.push_back(row(LIFE(bltriangle), INIT(bltriangle), MONO(bltriangle), {},
                       {C(sp_bltriangle, freq), C(sp_bltriangle, amp)}));
    rows.push_back(row(LIFE(osc),
                       +[](sp_data* sp, sp_osc* p, Tables& t, const float* a) { return sp_osc_init(sp, p, t.sine, a[0]); },
                       MONO(osc), {{"initialPhase", 0.0f}}, {F(sp_osc, freq), F(sp_osc, amp)}));
    rows.push_back(row(LIFE(oscmorph),
                       +[](sp_data* sp, sp_oscmorph* p, Tables& t, const float* a) {
                           return sp_oscmorph_init(sp, p, t.morph, 2, a[0]);
                       },
                       MONO(oscmorph), {{"initialPhase", 0.0f}},
                       {F(sp_oscmorph, freq), F(sp_oscmorph, amp), F(sp_oscmorph, position)}));
    rows.push_back(row(LIFE(posc3),
                       +[](sp_data* sp, sp_posc3* p, Tables& t, const float*) { return sp_posc3_init(sp, p, t.sine); },
                       MONO(posc3), {}, {F(sp_posc3, freq), F(sp_posc3, amp)}));
    rows.push_back(row(LIFE(fosc),
                       +[](sp_data* sp, sp_fosc* p, Tables& t, const float*) { return sp_fosc_init(sp, p, t.sine); },
                       MONO(fosc), {},
                       {F(sp_fosc, amp), F(sp_fosc, freq), F(sp_fosc, carrier), F(sp_fosc, modulator),
                        F(sp_fosc, index)}));
    rows.push_back(row(LIFE(gbuzz),
                       +[](sp_data* sp, sp_gbuzz* p, Tables& t, const float* a) {
                           return sp_gbuzz_init(sp, p, t.sine, a[0]);
                       },
                       MONO(gbuzz), {{"initialPhase", 0.0f}},
                       {F(sp_gbuzz, amp), F(sp_gbuzz, freq), F(sp_gbuzz, harmonics), F(sp_gbuzz, lowest_harmonic),
                        F(sp_gbuzz, ratio)}));
    rows.push_back(row(LIFE(phasor), INIT1(phasor), MONO(phasor), {{"initialPhase", 0.0f}}, {F(sp_phasor, freq)}));
    rows.push_back(row(LIFE(pdhalf), INIT(pdhalf), MONO(pdhalf), {},
                       {F(sp_pdhalf, amount), F(sp_pdhalf, bipolar), F(sp_pdhalf, full_scale)}));
    // Envelopes (the trigger input doubles as the gate)
    rows.push_back(row(LIFE(adsr), INIT(adsr), TRIG(adsr), {},
                       {F(sp_adsr, attack), F(sp_adsr, decay), F(sp_adsr, sustain), F(sp_adsr, release)}));
    rows.push_back(row(LIFE(tadsr), INIT(tadsr), TRIG(tadsr), {},
                       {F(sp_tadsr, attack), F(sp_tadsr, decay), F(sp_tadsr, sustain), F(sp_tadsr, release)}));
    rows.push_back(row(LIFE(tenv), INIT(tenv), TRIG(tenv), {},
                       {F(sp_tenv, attack), F(sp_tenv, release), F(sp_tenv, hold)}));
    rows.push_back(row(LIFE(tenv2), INIT(tenv2), TRIG(tenv2), {}, {F(sp_tenv2, attack), F(sp_tenv2, release)}));
    rows.push_back(row(LIFE(tenvx), INIT(tenvx), TRIG(tenvx), {},
                       {F(sp_tenvx, attack), F(sp_tenvx, release), F(sp_tenvx, hold)}));
    rows.push_back(row(LIFE(expon), INIT(expon), TRIG(expon), {},
                       {F(sp_expon, start), F(sp_expon, duration), F(sp_expon, end)}));
    rows.push_back(row(LIFE(line), INIT(line), TRIG(line), {},
                       {F(sp_line, start), F(sp_line, duration), F(sp_line, end)}));
    rows.push_back(row(LIFE(tseg), INIT1(tseg), TRIG(tseg), {{"initialValue", 0.0f}},
                       {F(sp_tseg, end), F(sp_tseg, duration), F(sp_tseg, curve)}));
    // Control and panning
    rows.push_back(row(LIFE(panst), INIT(panst),
                       +[](sp_data* sp, sp_panst* p, Frame& f) {
                           sp_panst_compute(sp, p, &f.in, &f.in2, &f.out[0], &f.out[1]);
                       },
                       {}, {F(sp_panst, pan)}));
    rows.push_back(row(LIFE(pan2), INIT(pan2),
                       +[](sp_data* sp, sp_pan2* p, Frame& f) { sp_pan2_compute(sp, p, &f.in, &f.out[0], &f.out[1]); },
                       {}, {F(sp_pan2, pan)}));
    rows.push_back(row(LIFE(rms), INIT(rms), MONO(rms), {}, {F(sp_rms, half_power_frequency)}));
    rows.push_back(row(LIFE(randh), INIT(randh), MONO(randh), {},
                       {F(sp_randh, freq), F(sp_randh, min), F(sp_randh, max)}));
    rows.push_back(row(LIFE(randi), INIT(randi), MONO(randi), {},
                       {F(sp_randi, min), F(sp_randi, max), F(sp_randi, rate)}));
    rows.push_back(row(LIFE(rspline), INIT(rspline), MONO(rspline), {},
                       {F(sp_rspline, min), F(sp_rspline, max), F(sp_rspline, rate_min), F(sp_rspline, rate_max)}));
    rows.push_back(row(LIFE(jitter), INIT(jitter), MONO(jitter), {},
                       {F(sp_jitter, amp), F(sp_jitter, rate_min), F(sp_jitter, rate_max)}));
    rows.push_back(row(LIFE(port), INIT1(port), MONO(port), {{"halfTime", 0.02f}}, {F(sp_port, half_time)}));
    rows.push_back(row(LIFE(scale), INIT(scale), MONO(scale), {}, {F(sp_scale, min), F(sp_scale, max)}));
    rows.push_back(row(LIFE(biscale), INIT(biscale), MONO(biscale), {}, {F(sp_biscale, min), F(sp_biscale, max)}));
    rows.push_back(row(LIFE(crossfade), INIT(crossfade),
                       +[](sp_data* sp, sp_crossfade* p, Frame& f) { sp_crossfade_compute(sp, p, &f.in, &f.in2, &f.out[0]); },
                       {}, {F(sp_crossfade, mix)}));
    rows.push_back(row(LIFE(waveset), INIT1(waveset), MONO(waveset), {{"seconds", 0.1f}},
                       {F(sp_waveset, repeats)}));
    // Delays
    rows.push_back(row(LIFE(delay), INIT1(delay), MONO(delay), {{"time", 0.01f}}, {F(sp_delay, feedback)}));
    // max_delay is both an init argument and a field. When the field turns hostile, init has
    // already run with 0.01, so the module has to cope with a field that no longer agrees with
    // what it was set up with.
    rows.push_back(row(LIFE(vdelay), INIT1(vdelay), MONO(vdelay), {{"max_delay", 0.01f}},
                       {F(sp_vdelay, delay), F(sp_vdelay, feedback), F(sp_vdelay, max_delay)}));
    rows.push_back(row(LIFE(smoothdelay),
                       +[](sp_data* sp, sp_smoothdelay* p, Tables&, const float* a) {
                           // The unsigned conversion has one more bad case than the signed one: -1
                           // has no unsigned value, so a direct cast of it would be undefined as
                           // well.
                           return sp_smoothdelay_init(sp, p, a[0], sp_trunc_u32(a[1]));
                       },
                       MONO(smoothdelay), {{"max_delay", 0.01f}, {"fade_length", 64.0f}},
                       {F(sp_smoothdelay, delay), F(sp_smoothdelay, feedback), F(sp_smoothdelay, max_delay)}));
    rows.push_back(row(LIFE(sdelay),
                       +[](sp_data* sp, sp_sdelay* p, Tables&, const float* a) {
                           return sp_sdelay_init(sp, p, sp_trunc_i32(a[0]));
                       },
                       MONO(sdelay), {{"size", 100.0f}}, {}));
    rows.push_back(row(LIFE(reverse), INIT1(reverse), MONO(reverse), {{"time", 0.01f}}, {}));
    // Triggers and clocks
    rows.push_back(row(LIFE(metro), INIT(metro), TRIG(metro), {}, {F(sp_metro, freq)}));
    rows.push_back(row(LIFE(dmetro), INIT(dmetro), TRIG(dmetro), {}, {F(sp_dmetro, time)}));
    rows.push_back(row(LIFE(clock), INIT(clock), TRIG(clock), {}, {F(sp_clock, bpm), F(sp_clock, subdiv)}));
    rows.push_back(row(LIFE(tseq),
                       +[](sp_data* sp, sp_tseq* p, Tables& t, const float*) { return sp_tseq_init(sp, p, t.values); },
                       TRIG(tseq), {}, {}));
    rows.push_back(row(LIFE(dtrig),
                       +[](sp_data* sp, sp_dtrig* p, Tables& t, const float*) { return sp_dtrig_init(sp, p, t.delays); },
                       TRIG(dtrig), {}, {F(sp_dtrig, delay), F(sp_dtrig, scale)}));
    rows.push_back(row(LIFE(slice),
                       +[](sp_data* sp, sp_slice* p, Tables& t, const float*) {
                           // The starts come first and the sound second. The starts 0, 100 and 200
                           // all lie inside the 4096 entries of the sine.
                           return sp_slice_init(sp, p, t.starts, t.sine);
                       },
                       TRIG(slice), {}, {}));
    rows.push_back(row(LIFE(maygate), INIT(maygate), TRIG(maygate), {}, {F(sp_maygate, prob)}));
    rows.push_back(row(LIFE(count), INIT(count), TRIG(count), {}, {}));
    rows.push_back(row(LIFE(tdiv), INIT(tdiv), TRIG(tdiv), {}, {}));
    rows.push_back(row(LIFE(tgate), INIT(tgate), TRIG(tgate), {}, {F(sp_tgate, time)}));
    rows.push_back(row(LIFE(thresh), INIT(thresh), MONO(thresh), {}, {F(sp_thresh, thresh), F(sp_thresh, mode)}));
    rows.push_back(row(LIFE(timer), INIT(timer), TRIG(timer), {}, {}));
    // The macros only paste and stringize the name, so a C++ keyword works here: it becomes
    // "switch" and sp_switch_create and never stands alone as a token.
    rows.push_back(row(LIFE(switch), INIT(switch),
                       +[](sp_data* sp, sp_switch* p, Frame& f) {
                           sp_switch_compute(sp, p, &f.trigger, &f.in, &f.in2, &f.out[0]);
                       },
                       {}, {}));
    rows.push_back(row(LIFE(samphold), INIT(samphold),
                       +[](sp_data* sp, sp_samphold* p, Frame& f) { sp_samphold_compute(sp, p, &f.trigger, &f.in, &f.out[0]); },
                       {}, {}));
    rows.push_back(row(LIFE(trand), INIT(trand), TRIG(trand), {}, {F(sp_trand, min), F(sp_trand, max)}));
    rows.push_back(row(LIFE(tin), INIT(tin), TRIG(tin), {}, {}));
    rows.push_back(row(LIFE(tevent),
                       +[](sp_data* sp, sp_tevent* p, Tables&, const float*) {
                           // The two callbacks are captureless lambdas, which convert to the
                           // function pointers a C interface takes. The user pointer is null
                           // because neither of them looks at it, and the constant 0.25 keeps the
                           // callback from adding a non-finite value of its own.
                           return sp_tevent_init(sp, p, [](void*) {}, [](void*, float* out) { *out = 0.25f; }, nullptr);
                       },
                       TRIG(tevent), {}, {}));
    rows.push_back(row(LIFE(incr), INIT1(incr), MONO(incr), {{"value", 0.5f}},
                       {F(sp_incr, step), F(sp_incr, min), F(sp_incr, max)}));
    rows.push_back(row(LIFE(rpt), INIT1(rpt),
                       +[](sp_data* sp, sp_rpt* p, Frame& f) { sp_rpt_compute(sp, p, &f.trigger, &f.in, &f.out[0]); },
                       {{"longest", 1.0f}}, {F(sp_rpt, bpm)}));
    rows.push_back(row(LIFE(prop),
                       +[](sp_data* sp, sp_prop* p, Tables&, const float*) { return sp_prop_init(sp, p, "2 3 +2(1 1)"); },
                       TRIG(prop), {}, {F(sp_prop, bpm)}));
    // Spectral and granular (the sine doubles as the grains' window)
    rows.push_back(row(LIFE(mincer),
                       +[](sp_data* sp, sp_mincer* p, Tables& t, const float*) { return sp_mincer_init(sp, p, t.sine, 256); },
                       MONO(mincer), {},
                       {F(sp_mincer, time), F(sp_mincer, amp), F(sp_mincer, pitch), F(sp_mincer, lock)}));
    // The positions in the argument list matter: a[0] is windowLength and a[1] is stretch, as
    // listed below. Each is made hostile in turn while the other keeps its default.
    rows.push_back(row(LIFE(paulstretch),
                       +[](sp_data* sp, sp_paulstretch* p, Tables& t, const float* a) {
                           return sp_paulstretch_init(sp, p, t.sine, a[0], a[1]);
                       },
                       MONO(paulstretch), {{"windowLength", 0.01f}, {"stretch", 4.0f}}, {F(sp_paulstretch, read_step)}));
    // The sine is passed for both table arguments. The 8 is written into the call and not listed
    // as an init argument, so the hostile test does not vary it.
    rows.push_back(row(LIFE(fof),
                       +[](sp_data* sp, sp_fof* p, Tables& t, const float* a) {
                           return sp_fof_init(sp, p, t.sine, t.sine, 8, a[0]);
                       },
                       MONO(fof), {{"initialPhase", 0.0f}},
                       {F(sp_fof, amp), F(sp_fof, fundamental), F(sp_fof, formant), F(sp_fof, octaviation),
                        F(sp_fof, bandwidth), F(sp_fof, rise_time), F(sp_fof, duration), F(sp_fof, decay_time)}));
    rows.push_back(row(LIFE(fog),
                       +[](sp_data* sp, sp_fog* p, Tables& t, const float* a) {
                           return sp_fog_init(sp, p, t.sine, t.sine, 8, a[0]);
                       },
                       MONO(fog), {{"initialPhase", 0.0f}},
                       {F(sp_fog, amp), F(sp_fog, density), F(sp_fog, transposition), F(sp_fog, start_fraction),
                        F(sp_fog, octaviation), F(sp_fog, bandwidth), F(sp_fog, rise_time), F(sp_fog, duration),
                        F(sp_fog, decay_time)}));
    return rows;
}

#undef F
#undef C
#undef INIT
#undef INIT1
#undef MONO
#undef TRIG
#undef LIFE

// Each value breaks arithmetic in its own way. NaN fails every ordered comparison, so a clamp
// written with < or > can let it through; 0 upsets divisions and logarithms; -1 upsets roots and
// lengths; 1e30 is finite but its square, 1e60, is beyond the float limit of about 3.4e38 and
// becomes infinity.
const float kHostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.0f, -1.0f, 1e30f};

/// Runs one instance for kSamples frames of a sine input with a trigger every 64 frames; returns
/// the first frame whose output is not finite, or -1.
int runAndFindNonFinite(Instance& m)
{
    for (int n = 0; n < kSamples; ++n) {
        // A new Frame for each step sets the outputs back to zero, so what is checked comes from
        // this step and not from the one before.
        Frame f;
        // At 0.05 radians a frame one cycle takes about 126 frames, so a run covers two cycles and
        // the module sees both signs. The second input has another rate and starts at its peak of
        // 0.25, so the two signals differ from the first frame on.
        f.in = 0.5f * std::sin(0.05f * static_cast<float>(n));
        f.in2 = 0.25f * std::cos(0.03f * static_cast<float>(n));
        // Gives 1 on frames 0, 64, 128 and 192, four triggers in a run, the first of them on a
        // module that has just been set up.
        f.trigger = n % 64 == 0 ? 1.0f : 0.0f;
        m.compute(f);
        if (!std::isfinite(f.out[0]) || !std::isfinite(f.out[1])) return n;
    }
    return -1;
}

// The baseline for the hostile test: the same loop with the default arguments and with the fields
// as init left them. A failure here points at the row or the module itself and not at a hostile
// value.
TEST(HostileParameterTest, EveryModuleAtItsDefaultsGivesFiniteOutput)
{
    for (const ModuleRow& r : moduleRows()) {
        // The declaration order matters. Locals are destroyed in reverse, so the module goes
        // first, then the tables it may read, and the context last.
        SpContext sp;
        Tables tables(sp);
        auto m = r.make(sp, tables, r.initDefaults);
        EXPECT_EQ(runAndFindNonFinite(*m), -1) << r.name;
    }
}

TEST(HostileParameterTest, EveryParameterAtAHostileValueGivesFiniteOutput)
{
    for (const ModuleRow& r : moduleRows()) {
        const size_t argCount = r.initArgs.size();
        // One index runs over the init arguments and then the fields. For allpass, with one
        // argument and two fields, i = 0 is the argument loop_time, while i = 1 and i = 2 are
        // fields 0 and 1.
        for (size_t i = 0; i < argCount + r.fields.size(); ++i) {
            const std::string& param = i < argCount ? r.initArgs[i] : r.fields[i - argCount];
            for (const float v : kHostile) {
                SpContext sp;
                Tables tables(sp);
                // Starts from the defaults each time, so exactly one parameter is hostile in a run
                // and the failure message names the one responsible.
                std::vector<float> args = r.initDefaults;
                if (i < argCount) args[i] = v;
                auto m = r.make(sp, tables, args);
                // Fields are written after make because init runs inside it and could overwrite an
                // earlier value. EXPECT in the next line lets the remaining combinations run after
                // a failure.
                if (i >= argCount) m->set(i - argCount, v);
                EXPECT_EQ(runAndFindNonFinite(*m), -1) << r.name << "." << param << " = " << v;
            }
        }
    }
}

TEST(HostileParameterTest, EveryModuleHasARowWithItsParameters)
{
    const auto rows = moduleRows();
    // A lower bound rather than an exact count, so adding a row needs no change here while losing
    // many rows at once is noticed. No module is built in this test; it only asks that each make
    // function is set.
    EXPECT_GE(rows.size(), 77u);
    for (const ModuleRow& r : rows) EXPECT_TRUE(r.make) << r.name;
}

// A NaN frequency silences the one-pole low-pass without poisoning its state: once the frequency
// is finite again the filter goes on from the value it held, y = c1 x + c2 y_prev with
// b = 2 - cos(2 pi f / sr), c2 = b - sqrt(b^2 - 1), c1 = 1 - c2.
TEST(HostileParameterTest, FilterPlaysOnAfterANaNFrequency)
{
    SpContext sp;
    sp_tone* tone = nullptr;
    sp_tone_create(&tone);
    sp_tone_init(sp, tone);
    tone->freq = 1000.0f;
    float in = 1.0f;
    float held = 0.0f;
    // A constant input of 1 charges the filter. After the loop, held is the last output, which is
    // the y_prev of the formula above.
    for (int n = 0; n < 100; ++n) sp_tone_compute(sp, tone, &in, &held);
    tone->freq = std::numeric_limits<float>::quiet_NaN();
    for (int n = 0; n < 50; ++n) {
        // Starts at 1 so that a compute that leaves the output untouched fails the check for zero.
        float out = 1.0f;
        sp_tone_compute(sp, tone, &in, &out);
        ASSERT_EQ(out, 0.0f) << n;
    }
    tone->freq = 1000.0f;
    float out = 0.0f;
    sp_tone_compute(sp, tone, &in, &out);
    const double b = 2.0 - std::cos(2.0 * 3.14159265358979323846 * 1000.0 / moduletest::kModuleRate);
    // As the cosine is at most 1, b is at least 1 and the root is real. For an angle of pi/2, b =
    // 2, c2 = 2 - sqrt(3) = 0.268 and c1 = 0.732.
    const double c2 = b - std::sqrt(b * b - 1.0);
    // With an input of 1 the next output is c1 + c2 * held. Had the NaN frames cleared the state,
    // the output would be c1 alone, too low by c2 * held.
    EXPECT_NEAR(out, (1.0 - c2) * 1.0 + c2 * held, 1e-5);
    // Makes the check above meaningful: with held near zero, a kept state and a cleared one would
    // give the same output.
    EXPECT_GT(held, 0.5f);
    sp_tone_destroy(&tone);
}

// sp_gen_rand shortens a table to what it wrote: "1 0.1" on 4 entries writes none.
class EmptyTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        sp_ftbl_create(sp, &empty, 4);
        sp_gen_rand(sp, empty, "1 0.1");
        // Confirms what the tests below rest on. If the table still had entries, this fatal
        // failure in SetUp would make googletest skip the test body.
        ASSERT_EQ(empty->size, 0u);
        sp_ftbl_create(sp, &sine, 1024);
        sp_gen_sine(sp, sine);
    }
    // Runs before the fixture's members are destroyed, so the tables are released while the
    // context still exists.
    void TearDown() override {
        sp_ftbl_destroy(&empty);
        sp_ftbl_destroy(&sine);
    }
    // Runs any compute call, wrapped in a callable that takes a trigger and an output, and
    // requires exact zeros. The assertion leaves only this helper, so the caller goes on to its
    // next module after a failure; the name in the message tells which one it was.
    template <class F>
    static void expectSilence(const char* name, F&& computeOne) {
        for (int n = 0; n < kSamples; ++n) {
            // A value no silent module would give, so an output that was never written is told
            // apart from one set to zero.
            float out = 123.0f;
            float trigger = n % 16 == 0 ? 1.0f : 0.0f;
            computeOne(&trigger, &out);
            ASSERT_EQ(out, 0.0f) << name << " at frame " << n;
        }
    }
    SpContext sp;
    sp_ftbl* empty = nullptr;
    sp_ftbl* sine = nullptr;
};

TEST_F(EmptyTableTest, TableReadersPlaySilence)
{
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(sp, osc, empty, 0.0f);
    // The input pointer is null, so the module must not read it. The result of init is not looked
    // at: whether the empty table was accepted or refused, compute has to give silence.
    expectSilence("osc", [&](float*, float* out) { sp_osc_compute(sp, osc, nullptr, out); });
    sp_osc_destroy(&osc);

    sp_ftbl* pair[2] = {empty, empty};
    sp_oscmorph* morph = nullptr;
    sp_oscmorph_create(&morph);
    sp_oscmorph_init(sp, morph, pair, 2, 0.0f);
    // Puts the position between the two tables and not on the first one, so the mix of both is
    // asked for.
    morph->position = 0.5f;
    expectSilence("oscmorph", [&](float*, float* out) { sp_oscmorph_compute(sp, morph, nullptr, out); });
    sp_oscmorph_destroy(&morph);

    sp_posc3* posc3 = nullptr;
    sp_posc3_create(&posc3);
    sp_posc3_init(sp, posc3, empty);
    expectSilence("posc3", [&](float*, float* out) { sp_posc3_compute(sp, posc3, nullptr, out); });
    sp_posc3_destroy(&posc3);

    sp_fosc* fosc = nullptr;
    sp_fosc_create(&fosc);
    sp_fosc_init(sp, fosc, empty);
    expectSilence("fosc", [&](float*, float* out) { sp_fosc_compute(sp, fosc, nullptr, out); });
    sp_fosc_destroy(&fosc);

    sp_gbuzz* gbuzz = nullptr;
    sp_gbuzz_create(&gbuzz);
    sp_gbuzz_init(sp, gbuzz, empty, 0.0f);
    expectSilence("gbuzz", [&](float*, float* out) { sp_gbuzz_compute(sp, gbuzz, nullptr, out); });
    sp_gbuzz_destroy(&gbuzz);

    sp_tseq* tseq = nullptr;
    sp_tseq_create(&tseq);
    sp_tseq_init(sp, tseq, empty);
    expectSilence("tseq", [&](float* t, float* out) { sp_tseq_compute(sp, tseq, t, out); });
    // Runs the same instance a second time, now choosing its entries by shuffling, which has to
    // cope with zero entries just as stepping in order does.
    tseq->shuffle = 1;
    expectSilence("tseq shuffled", [&](float* t, float* out) { sp_tseq_compute(sp, tseq, t, out); });
    sp_tseq_destroy(&tseq);

    sp_dtrig* dtrig = nullptr;
    sp_dtrig_create(&dtrig);
    sp_dtrig_init(sp, dtrig, empty);
    // Set after init and before the run, so that starting over at the first delay is tried on a
    // table that has none.
    dtrig->loop = 1;
    expectSilence("dtrig", [&](float* t, float* out) { sp_dtrig_compute(sp, dtrig, t, out); });
    sp_dtrig_destroy(&dtrig);

    sp_slice* slice = nullptr;
    sp_slice_create(&slice);
    // Two separate cases on one instance: first a playable sound with no start positions, then
    // 1024 start entries with an empty sound. The second init reuses the object without destroying
    // it in between.
    sp_slice_init(sp, slice, empty, sine);
    expectSilence("slice without starts", [&](float* t, float* out) { sp_slice_compute(sp, slice, t, out); });
    sp_slice_init(sp, slice, sine, empty);
    expectSilence("slice of an empty sound", [&](float* t, float* out) { sp_slice_compute(sp, slice, t, out); });
    sp_slice_destroy(&slice);
}

// A table emptied after the morphing oscillator was set up reads as silence too.
TEST_F(EmptyTableTest, MorphTableEmptiedAfterInitPlaysSilence)
{
    sp_ftbl* other = nullptr;
    sp_ftbl_create(sp, &other, 4);
    sp_ftbl* pair[2] = {other, other};
    sp_oscmorph* morph = nullptr;
    sp_oscmorph_create(&morph);
    // Here init must succeed, as the table still has its four entries. Without this check a
    // refusal would also lead to silence, and the test would pass without trying the case it is
    // for.
    ASSERT_EQ(sp_oscmorph_init(sp, morph, pair, 2, 0.0f), 1);
    // Changes the table in place: the function gets the pointer by value, so the entries of pair
    // still point to the same table, now with size 0. A size remembered from init would be out of
    // date from here on.
    sp_gen_rand(sp, other, "1 0.1");
    expectSilence("oscmorph", [&](float*, float* out) { sp_oscmorph_compute(sp, morph, nullptr, out); });
    // The oscillator is destroyed before the table it was set up with.
    sp_oscmorph_destroy(&morph);
    sp_ftbl_destroy(&other);
}

} // namespace
