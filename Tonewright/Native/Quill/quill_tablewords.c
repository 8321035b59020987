/* Table generators, table readers and recorders, and the standard-input words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include "Tonewright/Native/DSP/sp_in.h"
#include "Tonewright/Native/DSP/sp_nsmp.h"
#include "Tonewright/Native/DSP/sp_tabread.h"
#include "Tonewright/Native/DSP/sp_tblrec.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_trigger.h"

/* ---- generators ---- */

enum { GEN_SINE, GEN_SINESUM, GEN_LINE, GEN_RAND, GEN_COMPOSITE, GEN_PADSYNTH, GEN_VALS };

/* One row per generator word, read by run_generator in each mode. The sig letters fix where
   arguments land: strings and numbers are indexed separately, so for "sfffs" the table name is
   str[0], the source table str[1], the size num[0] and the two further numbers num[1] and num[2]. */
typedef struct generator {
    const char* word;
    uint32_t type;
    const char* sig;
    const char* args_message;
    const char* failure; /* what a refused fill names ("line" ...), NULL: not checked */
    int kind;
    /* Must equal the count of "f" letters in sig, since strings are popped only in create and
       init. A wrong value leaves the stack unbalanced on each compute pass. */
    int computed; /* numbers popped in compute */
} generator;

/* What fill gives besides a generator's own result (1, 0 refused, -1 out of memory): a failure
   already reported. */
enum { FILL_REPORTED = -2 };

/* Picks the generator for g->kind and runs it on a table that already exists. Apart from GEN_SINE,
   each kind reads str[1], so its sig needs a second string. The default arm is padsynth, so a new
   kind without its own case would be treated as one. */
static int fill(quillvm_data* vm, quill_value_stack* s, const generator* g, sp_ftbl* ft, const qm_args* a)
{
    sp_ftbl* amps;
    switch (g->kind) {
    case GEN_SINE:
        return sp_gen_sine(vm->sp, ft);
    case GEN_SINESUM:
        return sp_gen_sinesum(vm->sp, ft, a->str[1]);
    case GEN_LINE:
        return sp_gen_line(vm->sp, ft, a->str[1]);
    case GEN_RAND:
        return sp_gen_rand(vm->sp, ft, a->str[1]);
    case GEN_COMPOSITE:
        return sp_gen_composite(vm->sp, ft, a->str[1]);
    case GEN_VALS:
        return sp_gen_vals(vm->sp, ft, a->str[1]);
    default:
        /* Here str[1] names another table, not a parameter string, so it has to be in the table
           map before this word is parsed. */
        if (qm_table(vm, s, a->str[1], &amps) != QUILL_OK) return FILL_REPORTED;
        return sp_gen_padsynth(vm->sp, ft, amps, a->num[1], a->num[2]);
    }
}

/* Makes the table at parse time and hands it to the table map; later modes only pop. */
static int run_generator(quill_value_stack* s, void* ud, const generator* g)
{
    quillvm_data* vm = (quillvm_data*)ud;
    qm_args a;
    sp_ftbl* ft = NULL;
    int filled;
    switch (vm->mode) {
    case QUILL_CREATE:
        /* No data is attached to the word: what a generator leaves behind is its table, so the
           later modes have nothing to fetch or free. */
        if (quill_word_append(vm, g->type, NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, g->sig, g->args_message, QUILL_ARGS_KEEP) != QUILL_OK) return QUILL_NOT_OK;
        qm_pop_args(s, g->sig, &a);
        /* The "ss" signature carries no size, so num[0] gets a starting size of one point here and
           the range check is bypassed. */
        if (g->kind == GEN_VALS) {
            a.num[0] = 1.0f;
        } else if (!(a.num[0] >= 1.0f && a.num[0] <= QUILL_MAX_TABLE_POINTS)) {
            /* The condition is written as a negated "in range" test so that NaN, which fails both
               comparisons, is refused along with 0 or a negative size. It has to come before the
               conversion to an unsigned integer. */
            quillvm_print(vm, "%s: invalid table size %g for '%s'\n", g->word, (double)a.num[0], a.str[0]);
            s->error++;
            return QUILL_NOT_OK;
        }
        if (sp_ftbl_create(vm->sp, &ft, sp_trunc_u64(a.num[0])) == 0 || ft == NULL) {
            quillvm_print(vm, "%s: out of memory\n", g->word);
            s->error++;
            return QUILL_NOT_OK;
        }
        filled = fill(vm, s, g, ft, &a);
        /* Tested before the general negative case, because FILL_REPORTED is -2 and would otherwise
           add an out of memory message to the error already given. The table is not in the map
           yet, so each failure path from here on destroys it itself. */
        if (filled == FILL_REPORTED) {
            sp_ftbl_destroy(&ft);
            return QUILL_NOT_OK;
        }
        if (filled < 0) {
            sp_ftbl_destroy(&ft);
            quillvm_print(vm, "%s: out of memory\n", g->word);
            s->error++;
            return QUILL_NOT_OK;
        }
        /* A refused fill is an error only for rows that name a failure. With NULL there, as for
           gen_rand, a result of 0 falls through and the table is still added. */
        if (filled == 0 && g->failure != NULL) {
            sp_ftbl_destroy(&ft);
            quillvm_print(vm, "There was an issue creating the %s ftable \"%s\".\n", g->failure, a.str[0]);
            s->error++;
            return QUILL_NOT_OK;
        }
        return quillvm_ftmap_add(vm, a.str[0], ft);
    case QUILL_INIT:
        /* The arguments are on the stack again at init, strings included. They are dropped unread,
           because the table was made at create. */
        quill_drop_args(s, g->sig);
        return QUILL_OK;
    case QUILL_COMPUTE:
        for (int i = 0; i < g->computed; ++i)
            quill_fast_pop_float(s);
        return QUILL_OK;
    case QUILL_DESTROY:
        return QUILL_OK;
    default:
        quillvm_print(vm, "Error: Unknown mode!\n");
        return QUILL_OK;
    }
}

/* Expands to one public word function with its own constant row. For example, gen_line becomes
   quill_gen_line, with "gen_line" as the word shown in messages and QUILL_TYPE(gen_line) as its
   type. */
#define GENERATOR(id, sig, args_message, failure, kind, computed)                                     \
    int quill_##id(quill_value_stack* s, void* ud)                                                    \
    {                                                                                                 \
        static const generator g = {#id, QUILL_TYPE(id), sig, args_message, failure, kind, computed}; \
        return run_generator(s, ud, &g);                                                              \
    }

/* In the rows below the last number follows the signature: "sf" and "sfs" give 1, "sfffs" gives 3
   and "ss" gives 0. */
GENERATOR(gen_sine, "sf", "Init: not enough arguments for gen_sine\n", NULL, GEN_SINE, 1)
GENERATOR(gen_sinesum, "sfs", "Init: not enough arguments for gen_sinesum\n", "sinesume", GEN_SINESUM, 1)
GENERATOR(gen_line, "sfs", "Init: not enough arguments for gen_line\n", "line", GEN_LINE, 1)
GENERATOR(gen_rand, "sfs", "gen_rand: not enough arguments for gen_rand\n", NULL, GEN_RAND, 1)
GENERATOR(gen_composite, "sfs", "composite: not enough arguments for gen_composite\n", NULL, GEN_COMPOSITE, 1)
GENERATOR(gen_padsynth, "sfffs", "Padsynth: not enough arguments for gen_padsynth\n", NULL, GEN_PADSYNTH, 3)
GENERATOR(gen_vals, "ss", "Init: not enough arguments for gen_vals\n", NULL, GEN_VALS, 0)

/* A scrambled copy of a source table, made by the generator itself. */
int quill_scrambler(quill_value_stack* s, void* ud)
{
    /* Works outside run_generator because the destination table is allocated by the generator
       call, not beforehand, and there is no size argument. The default arm covers compute, where a
       word with two strings and no numbers has nothing to pop. */
    quillvm_data* vm = (quillvm_data*)ud;
    const char *name, *source;
    sp_ftbl *src, *dest = NULL;
    int filled;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(scrambler), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_check_args_n(s, "ss", 2) != QUILL_OK) return QUILL_NOT_OK;
        /* The last argument is on top of the stack, so the source comes off before the name of the
           new table. Swapping these two lines would swap their roles. */
        source = quill_stack_pop_string(s);
        name = quill_stack_pop_string(s);
        if (quillvm_ftmap_search(vm, source, &src) != QUILL_OK) {
            quillvm_print(vm, "scrambler: could not find ftable %s", source);
            return QUILL_NOT_OK;
        }
        filled = sp_gen_scrambler(vm->sp, src, &dest);
        if (filled < 0) {
            quillvm_print(vm, "scrambler: out of memory\n");
            s->error++;
            return QUILL_NOT_OK;
        }
        /* src is valid here because the search above succeeded, so its size can go into the
           message. */
        if (filled == 0 || dest == NULL) {
            quillvm_print(vm, "scrambler: invalid table size %llu for '%s'\n", (unsigned long long)src->size, source);
            s->error++;
            return QUILL_NOT_OK;
        }
        return quillvm_ftmap_add(vm, name, dest);
    case QUILL_INIT:
        quill_stack_pop_string(s);
        quill_stack_pop_string(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* ---- readers and recorders ---- */

QM_LIFE(tabread)
static int tabread_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Binds the table once, at create, which is why the word has no init function. The mode given
       here is only the starting one, since tabread_step overwrites it on each step. */
    sp_ftbl* ft;
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    sp_tabread_init(vm->sp, (sp_tabread*)r->mod, ft, sp_trunc_i32(a->num[1]));
    return QUILL_OK;
}
static void tabread_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The four numbers arrive in signature order and are copied into the module before it
       computes, so all of them can change from step to step. The position travels in the index
       field, hence the NULL input. */
    sp_tabread* x = (sp_tabread*)r->mod;
    x->index = a[0];
    x->mode = a[1];
    x->offset = a[2];
    x->wrap = a[3];
    sp_tabread_compute(sp, x, NULL, out);
}
QM_WORD(quill_tabread, tabread, "tabread", "ffffs", "Not enough arguments for tabread\n", 1, QM_READY_AT_CREATE,
        tabread_make, tabread_free, tabread_create, NULL, tabread_step)

/* The table is found at create; every init restarts with recording off. */
QM_LIFE(tblrec)
static int tblrec_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The table is kept in the record rather than in a local, because tblrec_init takes it from
       there and does not look the name up again. */
    if (a->str[0] == NULL || quillvm_ftmap_search(vm, a->str[0], &r->ft) != QUILL_OK) {
        quillvm_print(vm, "tblrec: could not find table '%s'\n", a->str[0] != NULL ? a->str[0] : "");
        s->error++;
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
static int tblrec_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    /* Covers a record for which create stored no table, so the module is not set up on a null
       pointer. */
    if (r->ft == NULL) return QUILL_NOT_OK;
    sp_tblrec_init(vm->sp, (sp_tblrec*)r->mod, r->ft);
    return QUILL_OK;
}
static void tblrec_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Both numbers are passed by address as module inputs; no field is set from them. */
    sp_tblrec_compute(sp, (sp_tblrec*)r->mod, &a[0], &a[1], out);
}
QM_WORD(quill_tblrec, tblrec, "tblrec", "ffs", "Init: not enough arguments for tblrec\n", 1,
        QM_KEEP_FLAG | QM_PUSH_SIGNAL | QM_MODE_ERROR, tblrec_make, tblrec_free, tblrec_create, tblrec_init,
        tblrec_step)

QM_LIFE(slice)
static int slice_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Both names are resolved before the module is touched, and the first one missing ends the
       init. Since the lookup happens at init, unlike tblrec's, a name is resolved afresh each time
       init runs. */
    sp_ftbl* tables[2];
    for (int i = 0; i < 2; ++i) {
        if (a->str[i] == NULL || quillvm_ftmap_search(vm, a->str[i], &tables[i]) != QUILL_OK) {
            quillvm_print(vm, "slice: could not find ftable %s\n", a->str[i] != NULL ? a->str[i] : "");
            s->error++;
            return QUILL_NOT_OK;
        }
    }
    sp_slice_init(vm->sp, (sp_slice*)r->mod, tables[0], tables[1]);
    return QUILL_OK;
}
static void slice_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_slice* x = (sp_slice*)r->mod;
    /* The slice number arrives as a float and must be converted to the unsigned id before the
       compute call, while a[0] goes in as the input signal. */
    x->id = sp_trunc_u32(a[1]);
    sp_slice_compute(sp, x, &a[0], out);
}
QM_SIMPLE(slice, "slice", "ffss", slice, slice_init, slice_step)

/* The sample set is opened at parse time from the table and the index file. */
QM_LIFE(nsmp)
static int nsmp_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* With "fffss", str[0] is the index file and str[1] the table. The sample rate num[2] is read
       only here, so changing it while the program runs has no effect. */
    sp_ftbl* ft;
    const float rate = a->num[2];
    if (qm_table(vm, s, a->str[1], &ft) != QUILL_OK) return QUILL_NOT_OK;
    /* The range is checked before the conversion to a 32-bit integer. The upper bound of
       10,000,000 is far below that type's limit of 2,147,483,647, so 44100 passes and converts
       exactly, while 0 is refused. */
    if (!qm_within(rate, 1.0, 1e7)) return qm_invalid(vm, s, "nsmp", "sample rate", rate);
    if (a->str[0] == NULL || sp_nsmp_init(vm->sp, (sp_nsmp*)r->mod, ft, sp_trunc_i32(rate), a->str[0]) == 0) {
        quillvm_print(vm, "nsmp: there was an error opening the files\n");
        s->error++;
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
static void nsmp_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_nsmp* x = (sp_nsmp*)r->mod;
    /* a[1] selects the sample and is refreshed on each step; a[0] is the input handed to the
       module. a[2], the rate, is not used here. */
    x->index = sp_trunc_i32(a[1]);
    sp_nsmp_compute(sp, x, &a[0], out);
}
QM_WORD(quill_nsmp, nsmp, "nsmp", "fffss", "Invalid arguments for nsmp.\n", 1,
        QM_READY_AT_CREATE | QM_STOP_ON_ERROR | QM_MODE_ERROR | QM_MODE_FAILS, nsmp_make, nsmp_free, nsmp_create, NULL,
        nsmp_step)

/* ---- standard input ---- */

QM_LIFE(in)
QM_INIT0(in)
static void in_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    (void)a;
    /* The word takes no arguments, so a holds nothing to read and the module gets a NULL input. */
    sp_in_compute(sp, (sp_in*)r->mod, NULL, out);
}
/* An empty signature can never be short of arguments, so there is no message to give. */
QM_WORD(quill_in, in, "in", "", NULL, 1, QM_MODE_ERROR, in_make, in_free, NULL, in_init, in_step)

QM_LIFE(tin)
QM_INIT0(tin)
static void tin_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* In contrast to in, this one is driven by its single argument, which is passed on as the
       module's input. */
    sp_tin_compute(sp, (sp_tin*)r->mod, &a[0], out);
}
QM_SIMPLE(tin, "tin", "f", tin, tin_init, tin_step)
