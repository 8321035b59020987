/* Filter words: the signal is the deepest input, the other numbers go to the module's fields. */
#include "Tonewright/Native/Quill/quill_module.h"

#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_hilbert.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"

/* A filter word over module m with one to three fields after the signal. */
#define FILTER_BODY(m) QM_LIFE(m) QM_INIT0(m)
/* The name m must match a DSP module, since it is pasted into sp_m, sp_m_compute and the word's
   own string. In the step, a[] holds the numbers in program order, so a[0] is the signal and a[1]
   the field. FILTER1(tone, "ff", freq) gives a tone_step that sets x->freq = a[1] and then calls
   sp_tone_compute. The string sig needs one f more than there are fields. */
#define FILTER1(m, sig, f1)                                               \
    FILTER_BODY(m)                                                        \
    static void m##_step(sp_data* sp, qm_record* r, float* a, float* out) \
    {                                                                     \
        sp_##m* x = (sp_##m*)r->mod;                                      \
        x->f1 = a[1];                                                     \
        sp_##m##_compute(sp, x, &a[0], out);                              \
    }                                                                     \
    QM_SIMPLE(m, #m, sig, m, m##_init, m##_step)
/* The order of f1 and f2 is the order in which a program gives the numbers, so swapping them
   changes the language and not just the C code. FILTER2(reson, "fff", freq, bw) takes signal,
   frequency, bandwidth. Both fields are written before the compute call, so a number that moves
   takes effect in the same step. */
#define FILTER2(m, sig, f1, f2)                                           \
    FILTER_BODY(m)                                                        \
    static void m##_step(sp_data* sp, qm_record* r, float* a, float* out) \
    {                                                                     \
        sp_##m* x = (sp_##m*)r->mod;                                      \
        x->f1 = a[1];                                                     \
        x->f2 = a[2];                                                     \
        sp_##m##_compute(sp, x, &a[0], out);                              \
    }                                                                     \
    QM_SIMPLE(m, #m, sig, m, m##_init, m##_step)
/* The last index read is a[3], so sig must be "ffff" here. Fields are assigned directly from
   floats; a module whose parameters are pointers, such as zitarev, can't use these macros and
   needs a step of its own. */
#define FILTER3(m, sig, f1, f2, f3)                                       \
    FILTER_BODY(m)                                                        \
    static void m##_step(sp_data* sp, qm_record* r, float* a, float* out) \
    {                                                                     \
        sp_##m* x = (sp_##m*)r->mod;                                      \
        x->f1 = a[1];                                                     \
        x->f2 = a[2];                                                     \
        x->f3 = a[3];                                                     \
        sp_##m##_compute(sp, x, &a[0], out);                              \
    }                                                                     \
    QM_SIMPLE(m, #m, sig, m, m##_init, m##_step)

/* Each line below defines a whole word. The field names must be members of the module's struct, so
   a misspelt one fails to compile. */
FILTER1(butlp, "ff", freq)
FILTER1(buthp, "ff", freq)
FILTER2(butbp, "fff", freq, bw)
FILTER2(butbr, "fff", freq, bw)
FILTER2(moogladder, "fff", freq, res)
FILTER2(diode, "fff", freq, res)
FILTER3(lpf18, "ffff", cutoff, res, distortion)
FILTER3(wpkorg35, "ffff", cutoff, res, drive)
FILTER2(mode, "fff", freq, q)
FILTER2(reson, "fff", freq, bw)
FILTER1(tone, "ff", freq)
FILTER1(atone, "ff", freq)
FILTER3(eqfil, "ffff", freq, bw, gain)
FILTER2(streson, "fff", freq, feedback)

QM_LIFE(pareq)
QM_INIT0(pareq)
static void pareq_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Written by hand because it has four fields and the macros above stop at three; the pattern
       is the same. */
    sp_pareq* x = (sp_pareq*)r->mod;
    x->freq = a[1];
    x->gain = a[2];
    x->q = a[3];
    /* The mode arrives as a float like the other numbers and is assigned on each step, so a
       program can change it while the word runs. */
    x->mode = a[4];
    sp_pareq_compute(sp, x, &a[0], out);
}
/* Five letters: the signal and the four fields, matching a[0] to a[4] in the step. */
QM_SIMPLE(pareq, "pareq", "fffff", pareq, pareq_init, pareq_step)

/* All-pass and comb: the loop time, read at init, sizes the delay. */
#define LOOP_FILTER(m)                                                                          \
    QM_LIFE(m)                                                                                  \
    static int m##_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a) \
    {                                                                                           \
        if (qm_seconds(vm, s, #m, "loop time", a->num[2]) != QUILL_OK) return QUILL_NOT_OK;     \
        sp_##m##_init(vm->sp, (sp_##m*)r->mod, a->num[2]);                                      \
        return QUILL_OK;                                                                        \
    }                                                                                           \
    static void m##_step(sp_data* sp, qm_record* r, float* a, float* out)                       \
    {                                                                                           \
        sp_##m* x = (sp_##m*)r->mod;                                                            \
        x->reverb_time = a[1];                                                                  \
        sp_##m##_compute(sp, x, &a[0], out);                                                    \
    }                                                                                           \
    QM_SIMPLE(m, #m, "fff", m, m##_init, m##_step)

LOOP_FILTER(allpass)
LOOP_FILTER(comb)

QM_LIFE(dcblock)
QM_INIT0(dcblock)
static void dcblock_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* There are no fields to set, so the step only passes the signal on to the module. */
    sp_dcblock_compute(sp, (sp_dcblock*)r->mod, &a[0], out);
}
/* The word is spelled "dcblk" while the module's functions start with dcblock, so QM_WORD is given
   each function by name. Keep the two spellings apart when editing: the string is what programs
   use. */
QM_WORD(quill_dcblk, dcblk, "dcblk", "f", "Not enough arguments for dcblk\n", 1, QM_MODE_ERROR, dcblock_make,
        dcblock_free, NULL, dcblock_init, dcblock_step)

QM_LIFE(hilbert)
QM_INIT0(hilbert)
static void hilbert_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* One signal goes in and two come out, so the step writes out[1] as well as out[0]. */
    sp_hilbert_compute(sp, (sp_hilbert*)r->mod, &a[0], &out[0], &out[1]);
}
/* The 2 after the message is the output count and must agree with the step, which fills two slots
   of out. */
QM_WORD(quill_hilbert, hilbert, "hilbert", "f", "Not enough arguments for hilbert\n", 2, 0, hilbert_make, hilbert_free,
        NULL, hilbert_init, hilbert_step)
