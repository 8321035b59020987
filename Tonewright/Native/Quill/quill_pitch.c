/* Pitch, spectral, granular and vocal words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_mincer.h"
#include "Tonewright/Native/DSP/sp_paulstretch.h"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_ptrack.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_voc.h"

/* The module is initialised at parse time; its parameters are written every sample. */
QM_LIFE(pshift)
static int pshift_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    sp_pshift_init(vm->sp, (sp_pshift*)r->mod);
    return QUILL_OK;
}
/* The numbers are input, shift, window size and crossfade. The module holds its parameters as
   pointers, hence the writes through them, and takes its input by address, which is why a points
   into the runner's writable array. */
static void pshift_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_pshift* x = (sp_pshift*)r->mod;
    *x->shift = a[1];
    *x->window_size = a[2];
    *x->crossfade = a[3];
    sp_pshift_compute(sp, x, &a[0], out);
}
QM_WORD(quill_pshift, pshift, "pshift", "ffff", "Not enough arguments for pshift\n", 1, QM_READY_AT_CREATE, pshift_make,
        pshift_free, pshift_create, NULL, pshift_step)

QM_LIFE(ptrack)
static int ptrack_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    const float peaks = a->num[1], hop = a->num[2];
    /* The range test must come first: it stops a NaN or an oversized value from reaching
       sp_trunc_i32. The library then has its own say on which hop sizes it can use. */
    if (!qm_within(hop, 0.0, 65536.0) || !sp_ptrack_hop_usable(sp_trunc_i32(hop)))
        return qm_invalid(vm, s, "ptrack", "hop size", hop);
    if (!qm_within(peaks, 0.0, 65536.0)) return qm_invalid(vm, s, "ptrack", "number of peaks", peaks);
    /* Any refusal by the library's init is reported against the hop size, since the peaks have
       passed their range check. */
    if (sp_ptrack_init(vm->sp, (sp_ptrack*)r->mod, sp_trunc_i32(hop), sp_trunc_i32(peaks)) == 0)
        return qm_invalid(vm, s, "ptrack", "hop size", hop);
    return QUILL_OK;
}
static void ptrack_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_ptrack_compute(sp, (sp_ptrack*)r->mod, &a[0], &out[0], &out[1]);
}
/* With two outputs the runner pushes out[0] and then out[1], so the second ends on top of the
   stack. */
QM_WORD(quill_ptrack, ptrack, "ptrack", "fff", "Not enough arguments for ptrack\n", 2, 0, ptrack_make, ptrack_free,
        NULL, ptrack_init, ptrack_step)

QM_LIFE(paulstretch)
static int paulstretch_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    const float window = a->num[1], stretch = a->num[0];
    /* The table is looked up while the program is being parsed, so it must already be in the table
       map when this word is reached. */
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    if (qm_seconds(vm, s, "paulstretch", "window size", window) != QUILL_OK) return QUILL_NOT_OK;
    /* Written as a negated range so that a NaN fails as well. Both ends are excluded: 0 and 1e6
       are refused. */
    if (!(stretch > 0.0f && stretch < 1e6f)) return qm_invalid(vm, s, "paulstretch", "stretch factor", stretch);
    if (sp_paulstretch_init(vm->sp, (sp_paulstretch*)r->mod, ft, window, stretch) == 0)
        return qm_invalid(vm, s, "paulstretch", "window size", window);
    return QUILL_OK;
}
static void paulstretch_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_paulstretch* x = (sp_paulstretch*)r->mod;
    /* The stretch follows its argument every sample. The window was fixed at create, so a[1] is
       popped but not read. */
    x->stretch = a[0];
    /* There is no input signal; the sound comes from the table given at create. */
    sp_paulstretch_compute(sp, x, NULL, out);
}
QM_WORD(quill_paulstretch, paulstretch, "paulstretch", "ffs", "Not enough arguments for paulstretch\n", 1,
        QM_READY_AT_CREATE, paulstretch_make, paulstretch_free, paulstretch_create, NULL, paulstretch_step)

QM_LIFE(mincer)
static int mincer_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    const float size = a->num[3];
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    /* The order matters: the size is truncated and handed to the library once it is known to lie
       between 8 and the largest window. A zero from the library fails with the same message. */
    if (!qm_within(size, 8.0, (double)SP_MINCER_MAX_WINDOW) ||
        sp_mincer_init(vm->sp, (sp_mincer*)r->mod, ft, sp_trunc_i32(size)) == 0)
        return qm_invalid(vm, s, "mincer", "FFT size", size);
    return QUILL_OK;
}
static void mincer_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_mincer* x = (sp_mincer*)r->mod;
    /* The FFT size in a[3] is left out, as it acts at init alone. */
    x->time = a[0];
    x->amp = a[1];
    x->pitch = a[2];
    sp_mincer_compute(sp, x, NULL, out);
}
QM_SIMPLE(mincer, "mincer", "ffffs", mincer, mincer_init, mincer_step)

/* The grain words: two tables at init, the top one the sine or sound table. */
QM_LIFE(fof)
QM_LIFE(fog)
static int overlaps_ok(quillvm_data* vm, quill_value_stack* s, const char* word, float overlaps)
{
    /* Shared by fof and fog. Both ends are allowed, and a NaN is refused before the callers
       truncate the count to an integer. */
    if (qm_within(overlaps, 0.0, (double)SP_FOF_MAX_GRAINS)) return QUILL_OK;
    return qm_invalid(vm, s, word, "overlap count", overlaps);
}
static int fof_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl *window, *sine;
    /* The top string is str[1], so the sine table is looked up before the window. The || stops at
       the first miss, which raises the error count once and not twice. */
    if (qm_table(vm, s, a->str[1], &sine) != QUILL_OK || qm_table(vm, s, a->str[0], &window) != QUILL_OK)
        return QUILL_NOT_OK;
    if (overlaps_ok(vm, s, "fof", a->num[9]) != QUILL_OK) return QUILL_NOT_OK;
    /* Numbers 8 and 9 are used up here, while fof_step reads 0 to 7. Changing them needs a new
       init. */
    sp_fof_init(vm->sp, (sp_fof*)r->mod, sine, window, sp_trunc_i32(a->num[9]), a->num[8]);
    return QUILL_OK;
}
static void fof_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_fof* x = (sp_fof*)r->mod;
    x->amp = a[0];
    x->fundamental = a[1];
    x->formant = a[2];
    x->octaviation = a[3];
    x->bandwidth = a[4];
    x->rise_time = a[5];
    x->decay_time = a[6];
    x->duration = a[7];
    sp_fof_compute(sp, x, NULL, out);
}
QM_SIMPLE(fof, "fof", "ffffffffffss", fof, fof_init, fof_step)

static int fog_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl *window, *sound;
    if (qm_table(vm, s, a->str[1], &sound) != QUILL_OK || qm_table(vm, s, a->str[0], &window) != QUILL_OK)
        return QUILL_NOT_OK;
    /* fog takes one number more than fof, so its overlap count sits at 10 and the value passed
       after it at 9. */
    if (overlaps_ok(vm, s, "fog", a->num[10]) != QUILL_OK) return QUILL_NOT_OK;
    sp_fog_init(vm->sp, (sp_fog*)r->mod, sound, window, sp_trunc_i32(a->num[10]), a->num[9]);
    return QUILL_OK;
}
static void fog_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_fog* x = (sp_fog*)r->mod;
    /* The nine numbers from 0 to 8 can change every sample; 9 and 10 were taken at init. */
    x->amp = a[0];
    x->density = a[1];
    x->transposition = a[2];
    x->start_fraction = a[3];
    x->octaviation = a[4];
    x->bandwidth = a[5];
    x->rise_time = a[6];
    x->decay_time = a[7];
    x->duration = a[8];
    sp_fog_compute(sp, x, NULL, out);
}
QM_SIMPLE(fog, "fog", "fffffffffffss", fog, fog_init, fog_step)

QM_LIFE(waveset)
static int waveset_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The length sizes a buffer, so it is checked before the init that uses it. It stays fixed
       until the next init, and the step does not read a[2]. */
    if (qm_seconds(vm, s, "waveset", "buffer length", a->num[2]) != QUILL_OK) return QUILL_NOT_OK;
    sp_waveset_init(vm->sp, (sp_waveset*)r->mod, a->num[2]);
    return QUILL_OK;
}
static void waveset_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_waveset* x = (sp_waveset*)r->mod;
    x->repeats = a[1];
    sp_waveset_compute(sp, x, &a[0], out);
}
QM_SIMPLE(waveset, "waveset", "fff", waveset, waveset_init, waveset_step)

/* Frequency and tenseness act at once; the tract's shape and the velum at control boundaries. */
QM_LIFE(voc)
QM_INIT0(voc)
static void voc_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_voc* x = (sp_voc*)r->mod;
    /* Set before sp_voc_compute so that the new values count for this sample. */
    sp_voc_set_frequency(x, a[0]);
    sp_voc_set_tenseness(x, a[3]);
    /* Between boundaries a[1], a[2] and a[4] are popped by the runner but ignored, so a change
       waits for the counter to come back to 0. */
    if (sp_voc_get_counter(x) == 0) {
        /* Arguments from 0 to 1 are scaled to the tract's units: a[4] of 0.5 gives a velum of
           0.41, a[1] of 0.5 gives a tongue position of 20, and a[2] of 1 gives 3.5. No clamp is
           applied here. */
        sp_voc_set_velum(x, 0.01f + 0.8f * a[4]);
        sp_voc_set_tongue_shape(x, 12.0f + 16.0f * a[1], 3.5f * a[2]);
    }
    sp_voc_compute(sp, x, out);
}
/* QM_KEEP_FLAG passes QUILL_ARGS_KEEP to the argument check, and QM_MODE_SILENT makes an unknown
   mode return QUILL_OK without a message. */
QM_WORD(quill_voc, voc, "voc", "fffff", "Voc: not enough arguments!\n", 1, QM_KEEP_FLAG | QM_MODE_SILENT, voc_make,
        voc_free, NULL, voc_init, voc_step)
