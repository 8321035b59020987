/* Oscillator, noise and random-signal words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_drip.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_noise.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_pluck.h"
#include "Tonewright/Native/DSP/sp_time.h"

/* The size of the table that each record of a QM_SINE_LIFE word allocates for itself. The init
   functions take the size from the table, so this is the only place to change it. */
#define PRIVATE_SINE_POINTS 8192

/* ---- table oscillators ---- */

QM_LIFE(fosc)
QM_LIFE(posc3)

/* A module over a private one-period sine table, filled at init. */
#define QM_SINE_LIFE(m)                                      \
    static int m##_sine_make(quillvm_data* vm, qm_record* r) \
    {                                                        \
        sp_##m* x = NULL;                                    \
        sp_##m##_create(&x);                                 \
        r->mod = x;                                          \
        sp_ftbl_create(vm->sp, &r->ft, PRIVATE_SINE_POINTS); \
        return x != NULL && r->ft != NULL;                   \
    }                                                        \
    static void m##_sine_free(qm_record* r)                  \
    {                                                        \
        sp_##m* x = (sp_##m*)r->mod;                         \
        if (x != NULL) sp_##m##_destroy(&x);                 \
        if (r->ft != NULL) sp_ftbl_destroy(&r->ft);          \
        r->mod = NULL;                                       \
    }

QM_SINE_LIFE(osc)
QM_SINE_LIFE(fosc)
QM_SINE_LIFE(gbuzz)

static int sine_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    /* The table is filled before the oscillator is given it. The table belongs to the record, and
       osc_sine_free destroys it together with the module. */
    sp_gen_sine(vm->sp, r->ft);
    sp_osc_init(vm->sp, (sp_osc*)r->mod, r->ft, 0.0f);
    return QUILL_OK;
}

static void sine_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The order is frequency, then amplitude. The module takes no input signal, hence the NULL in
       the compute call. */
    sp_osc* m = (sp_osc*)r->mod;
    m->freq = a[0];
    m->amp = a[1];
    sp_osc_compute(sp, m, NULL, out);
}

/* Written out as a plain struct because quill_sine below adds a check of its own before the shared
   runner. The NULL after the free function is the create slot: all the setup is done in sine_init. */
static const quill_mword sine_word = {"sine", QUILL_TYPE(sine), "ff", "returning error QUILL_NOTOK\n", 1,
                                      QM_KEEP_FLAG | QM_MODE_ERROR, osc_sine_make, osc_sine_free, NULL,
                                      sine_init, sine_step};

/* "sine" repeats its check every sample and then gives no output. */
int quill_sine(quill_value_stack* s, void* ud)
{
    const quillvm_data* vm = (const quillvm_data*)ud;
    /* The check applies only in compute mode; in the other modes the runner is called straight
       away. A failure here returns without raising s->error, unlike in quill_fm. */
    if (vm->mode == QUILL_COMPUTE && quill_check_args_n(s, "ff", 2) != QUILL_OK) return QUILL_NOT_OK;
    return quill_run_mword(s, ud, &sine_word);
}

/* The "fm" word brings its own sine table, whereas "fosc" further down runs the same module over a
   table named by the program. */
static int fm_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    sp_gen_sine(vm->sp, r->ft);
    sp_fosc_init(vm->sp, (sp_fosc*)r->mod, r->ft);
    return QUILL_OK;
}

/* Shared by "fm" and "fosc", whose first five numbers have the same order. A change to the indices
   here affects both words. */
static void fosc_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_fosc* m = (sp_fosc*)r->mod;
    m->freq = a[0];
    m->amp = a[1];
    m->carrier = a[2];
    m->modulator = a[3];
    m->index = a[4];
    sp_fosc_compute(sp, m, NULL, out);
}

/* The message slot is NULL, so this word supplies no text of its own for missing arguments. */
static const quill_mword fm_word = {"fm", QUILL_TYPE(fm), "fffff", NULL, 1,
                                    QM_STOP_ON_ERROR | QM_MODE_ERROR | QM_MODE_FAILS, fosc_sine_make,
                                    fosc_sine_free, NULL, fm_init, fosc_step};

int quill_fm(quill_value_stack* s, void* ud)
{
    const quillvm_data* vm = (const quillvm_data*)ud;
    /* Once any word has raised the error count, this one returns before it looks at the arguments,
       in every mode. */
    if (s->error != 0) return QUILL_NOT_OK;
    /* A shortage found while computing is added to s->error, so later words that test the count,
       this one included, stop too. */
    if (vm->mode == QUILL_COMPUTE && quill_check_args_n(s, "fffff", 5) != QUILL_OK) {
        s->error++;
        return QUILL_NOT_OK;
    }
    return quill_run_mword(s, ud, &fm_word);
}

/* The module is set up here and not in an init function, because the table's name is needed and no
   other number has to be known beforehand. */
static int fosc_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    (void)s;
    /* The name is tested for NULL before the search, and the || keeps the search from running
       without one. On failure ft is never used. */
    if (a->str[0] == NULL || quillvm_ftmap_search(vm, a->str[0], &ft) != QUILL_OK) {
        /* The message repeats the name and puts an empty string in place of NULL, as %s must not
           be given a null pointer. */
        quillvm_print(vm, "fosc: could not find ftable %s\n", a->str[0] != NULL ? a->str[0] : "");
        return QUILL_NOT_OK;
    }
    sp_fosc_init(vm->sp, (sp_fosc*)r->mod, ft);
    return QUILL_OK;
}
/* The init slot is NULL to go with QM_READY_AT_CREATE: fosc_create has already called
   sp_fosc_init. */
QM_WORD(quill_fosc, fosc, "fosc", "fffffs", "Not enough arguments for fosc\n", 1, QM_READY_AT_CREATE, fosc_make,
        fosc_free, fosc_create, NULL, fosc_step)

static int posc3_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    /* The lookup goes through the shared helper qm_table, where fosc above searches the map and
       prints its own message. The module is set up only once the table is known. */
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    sp_posc3_init(vm->sp, (sp_posc3*)r->mod, ft);
    return QUILL_OK;
}
static void posc3_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Only the frequency and the amplitude are read on each step; the table was handed over at
       create. */
    sp_posc3* m = (sp_posc3*)r->mod;
    m->freq = a[0];
    m->amp = a[1];
    sp_posc3_compute(sp, m, NULL, out);
}
QM_WORD(quill_posc3, posc3, "posc3", "ffs", "Not enough arguments for posc3\n", 1, QM_READY_AT_CREATE, posc3_make,
        posc3_free, posc3_create, NULL, posc3_step)

/* The morphing oscillator keeps its table list in the record; the count is the list's length. */
typedef struct morph_state {
    /* Owned by this struct: made in morph_make and destroyed in morph_free. */
    sp_oscmorph* m;
    /* Zero from calloc until morph_create stores 2 or 4. */
    int count;
    /* Four slots serve both words; "oscmorph2" fills the first two. The tables come from the
       program, so morph_free does not destroy them. */
    sp_ftbl* tables[4];
} morph_state;

static int morph_make(quillvm_data* vm, qm_record* r)
{
    /* The zeroed memory matters: m starts as NULL, which morph_free relies on to tell whether
       there is a module to destroy. */
    morph_state* st = (morph_state*)calloc(1, sizeof *st);
    (void)vm;
    /* Stored before anything can fail, so that a record whose oscillator could not be created
       still leads morph_free to the struct. */
    r->mod = st;
    if (st == NULL) return 0;
    sp_oscmorph_create(&st->m);
    return st->m != NULL;
}
static void morph_free(qm_record* r)
{
    morph_state* st = (morph_state*)r->mod;
    /* A record without a struct has nothing to release, and since mod is set to NULL at the end, a
       second call stops here. */
    if (st == NULL) return;
    /* The oscillator goes first, because its pointer is kept inside the struct that is freed next. */
    if (st->m != NULL) sp_oscmorph_destroy(&st->m);
    free(st);
    r->mod = NULL;
}
static int morph_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a, int count)
{
    morph_state* st = (morph_state*)r->mod;
    st->count = count;
    /* The same index reads the name and fills the slot, so the tables keep the order in which the
       program names them. */
    for (int i = 0; i < count; ++i) {
        if (qm_table(vm, s, a->str[i], &st->tables[i]) != QUILL_OK) return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
/* The create slot has no room for a count, so these two small functions supply it. The 2 must
   match the two s letters of "ffffss", and the 4 below those of "ffffssss". */
static int morph2_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    return morph_create(vm, s, r, a, 2);
}
static int morph4_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    return morph_create(vm, s, r, a, 4);
}
static int morph_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    morph_state* st = (morph_state*)r->mod;
    if (st->count == 0) return QUILL_NOT_OK; /* the tables were never found */
    /* A result of 0 is reported as tables of unequal size and counted in s->error. The fourth
       number, num[3], is used only here; the step does not read it. */
    if (sp_oscmorph_init(vm->sp, st->m, st->tables, st->count, a->num[3]) == 0) {
        quillvm_print(vm, "oscmorph: the tables differ in size\n");
        s->error++;
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
static void morph_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The frequency, amplitude and position can move on each step, while the list of tables stays
       as create left it. */
    morph_state* st = (morph_state*)r->mod;
    st->m->freq = a[0];
    st->m->amp = a[1];
    st->m->position = a[2];
    sp_oscmorph_compute(sp, st->m, NULL, out);
}
/* Both words share make, free, init and step; they differ in the create function and in the number
   of table names. */
QM_WORD(quill_oscmorph2, oscmorph2, "oscmorph2", "ffffss", "Oscmorph2: not enough arguments\n", 1, 0, morph_make,
        morph_free, morph2_create, morph_init, morph_step)
QM_WORD(quill_oscmorph4, oscmorph4, "oscmorph", "ffffssss", "Not enough arguments for oscmorph\n", 1, 0, morph_make,
        morph_free, morph4_create, morph_init, morph_step)

/* ---- band-limited waves ---- */

QM_LIFE(blsaw)
QM_LIFE(blsquare)
QM_LIFE(bltriangle)
QM_INIT0(blsaw)
QM_INIT0(blsquare)
QM_INIT0(bltriangle)

static void blsaw_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* In the three band-limited modules the parameters are pointers, so each value is stored
       through one. */
    sp_blsaw* m = (sp_blsaw*)r->mod;
    *m->freq = a[0];
    *m->amp = a[1];
    sp_blsaw_compute(sp, m, NULL, out);
}
static void blsquare_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The square has one parameter more than the saw and the triangle, its width, which makes the
       signature "fff". */
    sp_blsquare* m = (sp_blsquare*)r->mod;
    *m->freq = a[0];
    *m->amp = a[1];
    *m->width = a[2];
    sp_blsquare_compute(sp, m, NULL, out);
}
static void bltriangle_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_bltriangle* m = (sp_bltriangle*)r->mod;
    *m->freq = a[0];
    *m->amp = a[1];
    sp_bltriangle_compute(sp, m, NULL, out);
}
/* The C names are quill_saw, quill_square and quill_triangle, while programs write the module
   names that start with bl. */
QM_WORD(quill_saw, blsaw, "blsaw", "ff", "Not enough arguments for blsaw\n", 1, 0, blsaw_make, blsaw_free, NULL,
        blsaw_init, blsaw_step)
QM_WORD(quill_square, blsquare, "blsquare", "fff", "Not enough arguments for blsquare\n", 1, 0, blsquare_make,
        blsquare_free, NULL, blsquare_init, blsquare_step)
QM_WORD(quill_triangle, bltriangle, "bltriangle", "ff", "Not enough arguments for bltriangle\n", 1, 0, bltriangle_make,
        bltriangle_free, NULL, bltriangle_init, bltriangle_step)

/* The closed form reads harmonic h at h times the table index: the table is one cosine period
   from phase 0, never a sine started a quarter in (the offset would be multiplied too). */
static int gbuzz_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    sp_ftbl* ft = r->ft;
    /* For 8192 points, entry 0 is 1, entry 2048 is about 0 and entry 4096 is -1. The angle is
       worked out in double and only the result is rounded to float. The last entry stops one step
       short of a full turn, so the period joins up without repeating its first point. */
    for (uint64_t i = 0; i < ft->size; i++) ft->table[i] = (float)cos(SP_TWO_PI * (double)i / (double)ft->size);
    /* Called after the loop, so the module is given a table that is already complete. */
    sp_gbuzz_init(vm->sp, (sp_gbuzz*)r->mod, ft, 0.0f);
    return QUILL_OK;
}
static void gbuzz_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* All five numbers are read on each step, so the number of harmonics and the lowest one can
       change while the word runs. */
    sp_gbuzz* m = (sp_gbuzz*)r->mod;
    m->freq = a[0];
    m->amp = a[1];
    m->harmonics = a[2];
    m->lowest_harmonic = a[3];
    m->ratio = a[4];
    sp_gbuzz_compute(sp, m, NULL, out);
}
QM_WORD(quill_gbuzz, gbuzz, "gbuzz", "fffff", "Not enough arguments for gbuzz\n", 1, 0, gbuzz_sine_make,
        gbuzz_sine_free, NULL, gbuzz_init, gbuzz_step)

/* ---- phase ramps ---- */

QM_LIFE(phasor)
QM_LIFE(pdhalf)
QM_INIT0(pdhalf)

static int phasor_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The starting phase is taken from num[1] once. The step never reads a[1], so moving that
       number later does not shift the ramp. */
    sp_phasor_init(vm->sp, (sp_phasor*)r->mod, a->num[1]);
    return QUILL_OK;
}
static void phasor_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_phasor* m = (sp_phasor*)r->mod;
    m->freq = a[0];
    sp_phasor_compute(sp, m, NULL, out);
}
QM_SIMPLE(phasor, "phasor", "ff", phasor, phasor_init, phasor_step)

static int tphasor_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The same module as phasor, but a trigger comes first in the word, so the phase has moved
       from num[1] to num[2]. */
    sp_phasor_init(vm->sp, (sp_phasor*)r->mod, a->num[2]);
    return QUILL_OK;
}
static void tphasor_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Any trigger other than zero, negative ones too, sets the phase before the compute call, so
       the jump is heard in the same step. Subtracting the floor wraps it: 1.25 becomes 0.25, and
       -0.25 becomes 0.75 because its floor is -1. While the trigger stays away from zero, the
       phase is set again on each step. */
    sp_phasor* m = (sp_phasor*)r->mod;
    /* The module keeps its phase within one cycle; a phase that is not finite is ignored. */
    if (a[0] != 0.0f && isfinite(a[2])) m->phase = a[2] - floorf(a[2]);
    m->freq = a[1];
    sp_phasor_compute(sp, m, NULL, out);
}
/* The fourth argument is phasor and not tphasor, because the word has its own init and step but
   uses the phasor module. */
QM_SIMPLE(tphasor, "tphasor", "fff", phasor, tphasor_init, tphasor_step)

static void pdhalf_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The ramp to be bent comes in as a[0], and the amount is a field. */
    sp_pdhalf* m = (sp_pdhalf*)r->mod;
    m->amount = a[1];
    sp_pdhalf_compute(sp, m, &a[0], out);
}
QM_SIMPLE(pdhalf, "pdhalf", "ff", pdhalf, pdhalf_init, pdhalf_step)

/* ---- noise ---- */

QM_LIFE(noise)
QM_LIFE(pinknoise)
QM_LIFE(brown)
QM_LIFE(dust)
QM_INIT0(pinknoise)
QM_INIT0(brown)
QM_INIT0(dust)

static int noise_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)a;
    /* This module's init can fail, which it shows by returning 0. The failure is counted in
       s->error, so QM_INIT0 is not used for this word as it is for the other noises. */
    if (sp_noise_init(vm->sp, (sp_noise*)r->mod) == 0) {
        s->error++;
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
static void noise_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_noise* m = (sp_noise*)r->mod;
    m->amp = a[0];
    sp_noise_compute(sp, m, NULL, out);
}
QM_WORD(quill_noise, noise, "noise", "f", "Not enough arguments for noise\n", 1, QM_MODE_ERROR, noise_make, noise_free,
        NULL, noise_init, noise_step)

static void pinknoise_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The amplitude is the word's only number. */
    sp_pinknoise* m = (sp_pinknoise*)r->mod;
    m->amp = a[0];
    sp_pinknoise_compute(sp, m, NULL, out);
}
QM_SIMPLE(pinknoise, "pinknoise", "f", pinknoise, pinknoise_init, pinknoise_step)

static void brown_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    (void)a;
    /* The signature is empty, so there are no numbers to read and a[] must be left alone. */
    sp_brown_compute(sp, (sp_brown*)r->mod, NULL, out);
}
QM_SIMPLE(brown, "brown", "", brown, brown_init, brown_step)

static void dust_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_dust* m = (sp_dust*)r->mod;
    m->amp = a[0];
    m->density = a[1];
    /* The module wants a whole number, so the float is cut down first: 1.0 gives 1, and 0.9 gives
       0. */
    m->bipolar = sp_trunc_i32(a[2]);
    sp_dust_compute(sp, m, NULL, out);
}
QM_SIMPLE(dust, "dust", "fff", dust, dust_init, dust_step)

/* ---- random curves ---- */

QM_LIFE(randh)
QM_LIFE(randi)
QM_LIFE(rspline)
QM_LIFE(jitter)
QM_INIT0(randh)
QM_INIT0(randi)
QM_INIT0(rspline)
QM_INIT0(jitter)

static void randh_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The two limits come before the rate. The rate field is called freq here but rate in randi,
       so the two steps can't be copied over each other unchanged. */
    sp_randh* m = (sp_randh*)r->mod;
    m->min = a[0];
    m->max = a[1];
    m->freq = a[2];
    sp_randh_compute(sp, m, NULL, out);
}
QM_SIMPLE(randh, "randh", "fff", randh, randh_init, randh_step)

static void randi_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_randi* m = (sp_randi*)r->mod;
    m->min = a[0];
    m->max = a[1];
    m->rate = a[2];
    sp_randi_compute(sp, m, NULL, out);
}
QM_SIMPLE(randi, "randi", "fff", randi, randi_init, randi_step)

static void rspline_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The first pair of numbers bounds the value and the second pair bounds the rate at which it
       moves. */
    sp_rspline* m = (sp_rspline*)r->mod;
    m->min = a[0];
    m->max = a[1];
    m->rate_min = a[2];
    m->rate_max = a[3];
    sp_rspline_compute(sp, m, NULL, out);
}
QM_WORD(quill_rspline, rspline, "rspline", "ffff", "Not enough arguments for rspline\n", 1, QM_MODE_SILENT,
        rspline_make, rspline_free, NULL, rspline_init, rspline_step)

static void jitter_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Here a single amplitude stands in place of the two limits, so the rates begin at a[1] and
       not at a[2]. */
    sp_jitter* m = (sp_jitter*)r->mod;
    m->amp = a[0];
    m->rate_min = a[1];
    m->rate_max = a[2];
    sp_jitter_compute(sp, m, NULL, out);
}
QM_SIMPLE(jitter, "jitter", "fff", jitter, jitter_init, jitter_step)

/* ---- physical models ---- */

QM_LIFE(drip)
QM_LIFE(pluck)

static int drip_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The decay time is the last of nine numbers and is needed at init. One outside 0 to 3600 is
       refused before the module is set up. */
    if (!qm_within(a->num[8], 0.0, 3600.0)) return qm_invalid(vm, s, "drip", "decay time", a->num[8]);
    sp_drip_init(vm->sp, (sp_drip*)r->mod, a->num[8]);
    return QUILL_OK;
}
static void drip_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The seven fields take a[1] to a[7], and a[0] goes to the module as its input. The decay time
       in a[8] is not read here. */
    sp_drip* m = (sp_drip*)r->mod;
    m->intensity = a[1];
    m->amp = a[2];
    m->damping = a[3];
    m->energy_return = a[4];
    m->freq0 = a[5];
    m->freq1 = a[6];
    m->freq2 = a[7];
    sp_drip_compute(sp, m, &a[0], out);
}
QM_SIMPLE(drip, "drip", "fffffffff", drip, drip_init, drip_step)

static int pluck_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    const float lowest = a->num[3];
    /* Written as a negated range so that NaN is refused as well: both comparisons are false for
       it, and the ! turns that into a refusal. At a rate of 44100, 1 and 44100 are both accepted,
       and 0.5 is not. */
    if (!(lowest >= 1.0f && lowest <= (float)vm->sp->sampleRate))
        return qm_invalid(vm, s, "pluck", "lowest frequency", lowest);
    /* The lowest frequency is passed at init only; the playing frequency is a[1] and is set on
       each step. */
    sp_pluck_init(vm->sp, (sp_pluck*)r->mod, lowest);
    return QUILL_OK;
}
static void pluck_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The number in a[0] is handed to the module as its input, so the fields start at a[1]. */
    sp_pluck* m = (sp_pluck*)r->mod;
    m->freq = a[1];
    m->amp = a[2];
    sp_pluck_compute(sp, m, &a[0], out);
}
QM_SIMPLE(pluck, "pluck", "ffff", pluck, pluck_init, pluck_step)
