/* Delay, reverb, dynamics, distortion and panning words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include <math.h>

#include "Tonewright/Native/DSP/sp_autowah.h"
#include "Tonewright/Native/DSP/sp_bal.h"
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_peaklim.h"
#include "Tonewright/Native/DSP/sp_phaser.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_saturator.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_zitarev.h"

/* ---- delay lines ---- */

QM_LIFE(delay)
static int delay_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The delay time is checked before it reaches sp_delay_init, so a refused value never gets as
       far as the module. It is num[2], the third number of the word, after the signal and the
       feedback. */
    if (qm_seconds(vm, s, "delay", "delay time", a->num[2]) != QUILL_OK) return QUILL_NOT_OK;
    sp_delay_init(vm->sp, (sp_delay*)r->mod, a->num[2]);
    return QUILL_OK;
}
/* Only a[0] and a[1] are read here. The delay time in a[2] was used at init, so changing it while
   the word runs has no effect on the module. */
static void delay_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_delay* x = (sp_delay*)r->mod;
    x->feedback = a[1];
    sp_delay_compute(sp, x, &a[0], out);
}
QM_WORD(quill_delay, delay, "delay", "fff", "Not enough arguments for delay\n", 1, QM_MODE_SILENT, delay_make,
        delay_free, NULL, delay_init, delay_step)

/* The word feeds its own last output back: the module's input is signal + feedback * last. */
QM_LIFE(vdelay)
static int vdelay_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The number checked is the maximum delay, last in the word; the current delay is a[2] and is
       set on each step. */
    if (qm_seconds(vm, s, "vdelay", "maximum delay", a->num[3]) != QUILL_OK) return QUILL_NOT_OK;
    sp_vdelay_init(vm->sp, (sp_vdelay*)r->mod, a->num[3]);
    /* The feedback memory lives in the record and not in the module, so sp_vdelay_init can't be
       relied on to clear it. Without this line a fresh init could start with an echo of the
       earlier run. */
    r->last = 0.0f;
    return QUILL_OK;
}
static void vdelay_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_vdelay* x = (sp_vdelay*)r->mod;
    /* With signal 0.5, feedback 0.5 and a last output of 0.4 the module receives 0.5 + 0.5 * 0.4 =
       0.7. The sum goes into a local, which leaves a[0] unchanged. */
    float in = fmaf(a[1], r->last, a[0]);
    x->delay = a[2];
    sp_vdelay_compute(sp, x, &in, out);
    /* Stored after the compute call, because the next step must feed back the output made now. */
    r->last = *out;
}
QM_SIMPLE(vdelay, "vdelay", "ffff", vdelay, vdelay_init, vdelay_step)

QM_LIFE(smoothdelay)
static int smoothdelay_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Two numbers are settled at init: the maximum delay in num[3] and the interpolation time in
       num[4]. Either one being refused ends the init before the module is touched. */
    if (qm_seconds(vm, s, "smoothdelay", "maximum delay", a->num[3]) != QUILL_OK) return QUILL_NOT_OK;
    /* The range is tested on the float, before sp_trunc_u32 turns it into a whole number, so a
       refused value is never converted. */
    if (!qm_within(a->num[4], 0.0, (double)SP_MAX_BUFFER_SAMPLES))
        return qm_invalid(vm, s, "smoothdelay", "interpolation time", a->num[4]);
    sp_smoothdelay_init(vm->sp, (sp_smoothdelay*)r->mod, a->num[3], sp_trunc_u32(a->num[4]));
    return QUILL_OK;
}
static void smoothdelay_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Unlike vdelay, the feedback is a field of the module here, so the step keeps no output of
       its own. */
    sp_smoothdelay* x = (sp_smoothdelay*)r->mod;
    x->feedback = a[1];
    x->delay = a[2];
    sp_smoothdelay_compute(sp, x, &a[0], out);
}
QM_SIMPLE(smoothdelay, "smoothdelay", "fffff", smoothdelay, smoothdelay_init, smoothdelay_step)

QM_LIFE(sdelay)
static int sdelay_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* This delay counts samples and not seconds, so it is held against SP_MAX_BUFFER_SAMPLES
       directly instead of going through qm_seconds. */
    if (!qm_within(a->num[1], 0.0, (double)SP_MAX_BUFFER_SAMPLES))
        return qm_invalid(vm, s, "sdelay", "delay in samples", a->num[1]);
    sp_sdelay_init(vm->sp, (sp_sdelay*)r->mod, sp_trunc_i32(a->num[1]));
    return QUILL_OK;
}
/* The delay length is fixed at init; a[1] is not read here. */
static void sdelay_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_sdelay_compute(sp, (sp_sdelay*)r->mod, &a[0], out);
}
QM_SIMPLE(sdelay, "sdelay", "ff", sdelay, sdelay_init, sdelay_step)

QM_LIFE(reverse)
static int reverse_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The time is num[1] because the signal is the only number before it. It is used at init
       alone, and the step passes on just the signal. */
    if (qm_seconds(vm, s, "reverse", "delay time", a->num[1]) != QUILL_OK) return QUILL_NOT_OK;
    sp_reverse_init(vm->sp, (sp_reverse*)r->mod, a->num[1]);
    return QUILL_OK;
}
static void reverse_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_reverse_compute(sp, (sp_reverse*)r->mod, &a[0], out);
}
QM_SIMPLE(reverse, "reverse", "ff", reverse, reverse_init, reverse_step)

/* ---- reverberators ---- */

QM_LIFE(revsc)
QM_INIT0(revsc)
static void revsc_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Two input signals take a[0] and a[1], so the parameters begin at a[2]. */
    sp_revsc* x = (sp_revsc*)r->mod;
    x->feedback = a[2];
    x->cutoff_freq = a[3];
    sp_revsc_compute(sp, x, &a[0], &a[1], &out[0], &out[1]);
}
QM_WORD(quill_revsc, revsc, "revsc", "ffff", "Init: not enough arguments for revsc!\n", 2, QM_MODE_ERROR, revsc_make,
        revsc_free, NULL, revsc_init, revsc_step)

QM_LIFE(zitarev)
QM_INIT0(zitarev)
static void zitarev_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_zitarev* x = (sp_zitarev*)r->mod;
    /* The module's parameters are reached through an array of pointers, and the program's order is
       the order of that array: args[0] takes a[2] and args[10] takes a[12]. The bound of 11, the
       13 letters in the signature and the two signals must change together. */
    for (int i = 0; i < 11; ++i)
        *x->args[i] = a[2 + i];
    sp_zitarev_compute(sp, x, &a[0], &a[1], &out[0], &out[1]);
}
QM_WORD(quill_zitarev, zitarev, "zitarev", "fffffffffffff", "Not enough arguments for zitarev\n", 2, 0, zitarev_make,
        zitarev_free, NULL, zitarev_init, zitarev_step)

/* The reduced form: decay times and damping from the program, the rest fixed after init. */
static int zrev_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* This word drives the same sp_zitarev module as the full one, but with its own init and step. */
    sp_zitarev* x = (sp_zitarev*)r->mod;
    (void)s;
    (void)a;
    /* The module's init comes first, then the three fixed values are stored. They hold for the
       whole run because zrev_step writes only the two release times and the damping frequency. */
    sp_zitarev_init(vm->sp, x);
    *x->predelay = 10.0f;
    *x->dry_wet_mix = 1.0f;
    *x->output_level = 0.0f;
    return QUILL_OK;
}
static void zrev_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The parameters follow the two signals, so the three decay and damping numbers are a[2], a[3]
       and a[4]. */
    sp_zitarev* x = (sp_zitarev*)r->mod;
    *x->low_release_time = a[2];
    *x->mid_release_time = a[3];
    *x->damping_freq = a[4];
    sp_zitarev_compute(sp, x, &a[0], &a[1], &out[0], &out[1]);
}
/* The make and free functions are those of zitarev, since the record holds the same kind of
   module; only init and step differ. */
QM_WORD(quill_zrev, zrev, "zrev", "fffff", "Not enough arguments for zitarev\n", 2, 0, zitarev_make, zitarev_free, NULL,
        zrev_init, zrev_step)

QM_LIFE(jcrev)
QM_INIT0(jcrev)
static void jcrev_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_jcrev_compute(sp, (sp_jcrev*)r->mod, &a[0], out);
}
QM_SIMPLE(jcrev, "jcrev", "f", jcrev, jcrev_init, jcrev_step)

QM_LIFE(conv)
static int conv_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    /* Kept as a float so that a fractional length can still be noticed below. */
    const float length = a->num[1];
    /* The table is looked up first, because the size check and the module's init both need ft. */
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    /* The length must be a whole power of two within the range. 256 passes, as 256 & 255 is 0. 300
       fails, as 300 & 299 is 296. 256.5 passes the bit test once truncated to 256 but fails the
       last comparison, 256 against 256.5. The range test stands first, so a value it refuses is
       not converted at all. */
    if (!qm_within(length, 4.0, (double)SP_CONV_MAX_PARTITION) ||
        (sp_trunc_u32(length) & (sp_trunc_u32(length) - 1u)) != 0 || (float)sp_trunc_u32(length) != length)
        return qm_invalid(vm, s, "conv", "partition length", length);
    /* A table that exists but holds no samples is refused as well, before the module sees it. */
    if (ft->size == 0) return qm_invalid(vm, s, "conv", "impulse-response size", 0.0f);
    sp_conv_init(vm->sp, (sp_conv*)r->mod, ft, length);
    return QUILL_OK;
}
static void conv_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_conv_compute(sp, (sp_conv*)r->mod, &a[0], out);
}
QM_SIMPLE(conv, "conv", "ffs", conv, conv_init, conv_step)

/* ---- level and distortion ---- */

QM_LIFE(bal)
QM_INIT0(bal)
static void bal_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The inputs go in reversed: the module's first input is the word's second number, and its
       second input is the word's first. */
    sp_bal_compute(sp, (sp_bal*)r->mod, &a[1], &a[0], out);
}
QM_SIMPLE(bal, "bal", "ff", bal, bal_init, bal_step)

QM_LIFE(clip)
QM_INIT0(clip)
static void clip_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The limit is set on every step, so it can follow another signal. */
    sp_clip* x = (sp_clip*)r->mod;
    x->limit = a[1];
    sp_clip_compute(sp, x, &a[0], out);
}
QM_SIMPLE(clip, "clip", "ff", clip, clip_init, clip_step)

QM_LIFE(dist)
QM_INIT0(dist)
static void dist_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Two gains come first, then the two shape numbers; the positive one is a[3] and the negative
       one a[4]. */
    sp_dist* x = (sp_dist*)r->mod;
    x->pregain = a[1];
    x->postgain = a[2];
    x->positive_shape = a[3];
    x->negative_shape = a[4];
    sp_dist_compute(sp, x, &a[0], out);
}
QM_SIMPLE(dist, "dist", "fffff", dist, dist_init, dist_step)

QM_LIFE(saturator)
QM_INIT0(saturator)
static void saturator_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The drive and the offset are both read afresh on each step. */
    sp_saturator* x = (sp_saturator*)r->mod;
    x->drive = a[1];
    x->dc_offset = a[2];
    sp_saturator_compute(sp, x, &a[0], out);
}
QM_SIMPLE(saturator, "saturator", "fff", saturator, saturator_init, saturator_step)

QM_LIFE(bitcrush)
QM_INIT0(bitcrush)
static void bitcrush_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The sample_rate here is a parameter of the effect, taken from the program, and is separate
       from the engine's own sp->sampleRate. */
    sp_bitcrush* x = (sp_bitcrush*)r->mod;
    x->bit_depth = a[1];
    x->sample_rate = a[2];
    sp_bitcrush_compute(sp, x, &a[0], out);
}
QM_SIMPLE(bitcrush, "bitcrush", "fff", bitcrush, bitcrush_init, bitcrush_step)

QM_LIFE(peaklim)
QM_INIT0(peaklim)
static void peaklim_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* A program gives attack, release and then threshold, after the signal. */
    sp_peaklim* x = (sp_peaklim*)r->mod;
    x->attack = a[1];
    x->release = a[2];
    x->threshold = a[3];
    sp_peaklim_compute(sp, x, &a[0], out);
}
QM_SIMPLE(peaklim, "peaklim", "ffff", peaklim, peaklim_init, peaklim_step)

QM_LIFE(rms)
QM_INIT0(rms)
static void rms_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_rms_compute(sp, (sp_rms*)r->mod, &a[0], out);
}
QM_SIMPLE(rms, "rms", "f", rms, rms_init, rms_step)

/* ---- panning and mixing ---- */

QM_LIFE(pan2)
QM_INIT0(pan2)
static void pan2_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_pan2* x = (sp_pan2*)r->mod;
    /* One position number places a single signal across two outputs. */
    x->pan = a[1];
    sp_pan2_compute(sp, x, &a[0], &out[0], &out[1]);
}
/* The C name is quill_pan while programs write "pan2". The output count of 2 matches the two slots
   the step fills. */
QM_WORD(quill_pan, pan, "pan2", "ff", "Not enough arguments for pan2\n", 2, 0, pan2_make, pan2_free, NULL, pan2_init,
        pan2_step)

QM_LIFE(panst)
QM_INIT0(panst)
static void panst_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_panst* x = (sp_panst*)r->mod;
    /* The two signals come first here, so the position is a[2], where pan2 has it in a[1]. */
    x->pan = a[2];
    sp_panst_compute(sp, x, &a[0], &a[1], &out[0], &out[1]);
}
QM_WORD(quill_panst, panst, "panst", "fff", "Not enough arguments for panst\n", 2, 0, panst_make, panst_free, NULL,
        panst_init, panst_step)

/* The module weighs its second input by the position; A goes there so that 1 gives A. */
QM_LIFE(crossfade)
QM_INIT0(crossfade)
static void crossfade_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_crossfade* x = (sp_crossfade*)r->mod;
    /* The position is passed on as it is, with no limit applied at this point. */
    x->mix = a[2];
    sp_crossfade_compute(sp, x, &a[1], &a[0], out);
}
QM_WORD(quill_crossfade, crossfade, "crossfade", "fff", "Not enough arguments for crossfade\n", 1, 0, crossfade_make,
        crossfade_free, NULL, crossfade_init, crossfade_step)

QM_LIFE(phaser)
QM_INIT0(phaser)
static void phaser_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_phaser* x = (sp_phaser*)r->mod;
    /* Ten parameters follow the two signals: args[0] takes a[2] and args[9] takes a[11]. The
       signature therefore has twelve letters, and the bound must stay in step with it. */
    for (int i = 0; i < 10; ++i)
        *x->args[i] = a[2 + i];
    sp_phaser_compute(sp, x, &a[1], &a[0], &out[0], &out[1]);
}
QM_WORD(quill_phaser, phaser, "phaser", "ffffffffffff", "Not enough arguments for phaser\n", 2, 0, phaser_make,
        phaser_free, NULL, phaser_init, phaser_step)

QM_LIFE(autowah)
QM_INIT0(autowah)
static void autowah_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The three parameters are pointers inside the module, so the values are stored through them
       and not in the struct's own fields. */
    sp_autowah* x = (sp_autowah*)r->mod;
    *x->level = a[1];
    *x->wah = a[2];
    *x->mix = a[3];
    sp_autowah_compute(sp, x, &a[0], out);
}
QM_SIMPLE(autowah, "autowah", "ffff", autowah, autowah_init, autowah_step)
