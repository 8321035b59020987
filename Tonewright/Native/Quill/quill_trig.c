/* Trigger and sequencing words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include "Tonewright/Native/DSP/sp_prop.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_trigger.h"

/* Defines words that produce triggers or respond to them: clocks, gates, counters, dividers,
   random values and pattern sequencers. Apart from tick and tog, each wraps a DSP module held in
   the record: an init or create function prepares it, then a step function copies the numbers into
   its fields and runs its compute call. In a step, a[] holds the numbers in signature order, and
   string arguments are read only during create or init. Fields must be set before the compute
   call, or the output would lag a step behind its arguments. tick shares a flag across the
   program, and tog keeps its state in the record. */
QM_LIFE(metro)
QM_INIT0(metro)
static void metro_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_metro* x = (sp_metro*)r->mod;
    x->freq = a[0];
    sp_metro_compute(sp, x, NULL, out);
}
QM_WORD(quill_metro, metro, "metro", "f", "Not enough arguments for metro\n", 1, QM_MODE_ERROR, metro_make, metro_free,
        NULL, metro_init, metro_step)

QM_LIFE(dmetro)
QM_INIT0(dmetro)
static void dmetro_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_dmetro* x = (sp_dmetro*)r->mod;
    x->time = a[0];
    sp_dmetro_compute(sp, x, NULL, out);
}
QM_SIMPLE(dmetro, "dmetro", "f", dmetro, dmetro_init, dmetro_step)

QM_LIFE(clock)
QM_INIT0(clock)
static void clock_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* a[0] is passed as the module's input, so the tempo and subdivision start at a[1]. In metro
       and dmetro, which have no input, the first number is already a field. */
    sp_clock* x = (sp_clock*)r->mod;
    x->bpm = a[1];
    x->subdiv = a[2];
    sp_clock_compute(sp, x, &a[0], out);
}
QM_SIMPLE(clock, "clock", "fff", clock, clock_init, clock_step)

/* The start flag belongs to the pipe list, so only the first "tick" of a program sees it. */
int quill_tick(quill_value_stack* s, void* ud)
{
    /* Pushes exactly one number in create, init and compute, so the words after it find the same
       stack depth in each. It keeps no data of its own. */
    quillvm_data* vm = (quillvm_data*)ud;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(tick), NULL) == NULL) return QUILL_NOT_OK;
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        /* Each init arms the flag again, so a program that is initialised anew gets a fresh start
           trigger. */
        vm->pipes->tick = 1;
        return quill_fast_push_float(s, 1);
    case QUILL_COMPUTE:
        /* Reading the flag also clears it. With two ticks in a program, the first pass pushes 1
           for the first and 0 for the second, and later passes push 0 for both. */
        if (vm->pipes->tick == 1) {
            vm->pipes->tick = 0;
            return quill_fast_push_float(s, 1);
        }
        return quill_fast_push_float(s, 0);
    case QUILL_DESTROY:
        return QUILL_OK;
    default:
        quillvm_print(vm, "tick: Unknown mode!\n");
        return QUILL_OK;
    }
}

QM_LIFE(maygate)
static int maygate_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    (void)a;
    /* The mode is written after the module's init call so that nothing the call sets can override
       it. This function and maytrig_init differ only in that value. */
    sp_maygate_init(vm->sp, (sp_maygate*)r->mod);
    ((sp_maygate*)r->mod)->mode = 0;
    return QUILL_OK;
}
static int maytrig_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Runs the maygate setup first, which leaves mode at 0, and then switches it to 1. The reverse
       order would turn the word back into maygate. */
    maygate_init(vm, s, r, a);
    ((sp_maygate*)r->mod)->mode = 1;
    return QUILL_OK;
}
static void maygate_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Shared by maygate and maytrig. It leaves mode alone, so the choice made at init holds for
       the whole run. */
    sp_maygate* x = (sp_maygate*)r->mod;
    x->prob = a[1];
    sp_maygate_compute(sp, x, &a[0], out);
}
QM_SIMPLE(maygate, "maygate", "ff", maygate, maygate_init, maygate_step)
QM_WORD(quill_maytrig, maytrig, "maygate", "ff", "Not enough arguments for maygate\n", 1, 0, maygate_make, maygate_free,
        NULL, maytrig_init, maygate_step)

QM_LIFE(count)
QM_INIT0(count)
static void count_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_count* x = (sp_count*)r->mod;
    /* Both settings are integers in the module, so fractions are dropped: a count of 4.9 acts as
       4. */
    x->count = sp_trunc_i32(a[1]);
    x->mode = sp_trunc_i32(a[2]);
    sp_count_compute(sp, x, &a[0], out);
}
QM_SIMPLE(count, "count", "fff", count, count_init, count_step)

QM_LIFE(tdiv)
QM_INIT0(tdiv)
static void tdiv_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_tdiv* x = (sp_tdiv*)r->mod;
    /* These go through the unsigned conversion, unlike the signed one in count_step, because the
       fields are unsigned. */
    x->num = sp_trunc_u32(a[1]);
    x->offset = sp_trunc_u32(a[2]);
    sp_tdiv_compute(sp, x, &a[0], out);
}
QM_SIMPLE(tdiv, "tdiv", "fff", tdiv, tdiv_init, tdiv_step)

QM_LIFE(tgate)
QM_INIT0(tgate)
static void tgate_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_tgate* x = (sp_tgate*)r->mod;
    /* Only the duration is a field; the trigger in a[0] is passed by address. */
    x->time = a[1];
    sp_tgate_compute(sp, x, &a[0], out);
}
QM_SIMPLE(tgate, "tgate", "ff", tgate, tgate_init, tgate_step)

QM_LIFE(timer)
QM_INIT0(timer)
static void timer_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_timer_compute(sp, (sp_timer*)r->mod, &a[0], out);
}
QM_SIMPLE(timer, "timer", "f", timer, timer_init, timer_step)

/* The toggle keeps its state in the record's own value. */
static int tog_make(quillvm_data* vm, qm_record* r)
{
    (void)vm;
    (void)r;
    /* There is no module to allocate, so make only reports success and tog_free has nothing to
       release. */
    return 1;
}
static void tog_free(qm_record* r)
{
    (void)r;
}
static int tog_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)vm;
    (void)s;
    (void)a;
    /* Starts in the off state, so the first nonzero input after an init gives 1. */
    r->last = 0.0f;
    return QUILL_OK;
}
static void tog_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    (void)sp;
    /* Any nonzero input flips the state, with no edge detection. Inputs 0, 1, 0, 1 give 0, 1, 1,
       0, whereas an input held at 1 alternates on each step. */
    if (a[0] != 0.0f) r->last = r->last == 0.0f ? 1.0f : 0.0f;
    *out = r->last;
}
QM_WORD(quill_tog, tog, "tog", "f", "Invalid arguments for tog.\n", 1, QM_MODE_ERROR, tog_make, tog_free, NULL,
        tog_init, tog_step)

QM_LIFE(switch)
QM_INIT0(switch)
static void switch_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* All three arguments are live inputs passed by address, so nothing is stored in the module
       beforehand. */
    sp_switch_compute(sp, (sp_switch*)r->mod, &a[0], &a[1], &a[2], out);
}
QM_WORD(quill_switch, switch, "switch", "fff", "Not enough arguments for switch\n", 1, QM_MODE_LOWER, switch_make,
        switch_free, NULL, switch_init, switch_step)

QM_LIFE(trand)
QM_INIT0(trand)
static void trand_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_trand* x = (sp_trand*)r->mod;
    /* The bounds are refreshed on each step, so a trigger draws from the range in force at that
       moment. */
    x->min = a[1];
    x->max = a[2];
    sp_trand_compute(sp, x, &a[0], out);
}
QM_SIMPLE(trand, "trand", "fff", trand, trand_init, trand_step)

QM_LIFE(tseq)
static int tseq_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The sequence table is looked up at init, and a missing one stops the init before the module
       is given a table. */
    sp_ftbl* ft;
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    sp_tseq_init(vm->sp, (sp_tseq*)r->mod, ft);
    return QUILL_OK;
}
static void tseq_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_tseq* x = (sp_tseq*)r->mod;
    x->shuffle = sp_trunc_i32(a[1]);
    sp_tseq_compute(sp, x, &a[0], out);
}
QM_WORD(quill_tseq, tseq, "tseq", "ffs", "Invalid arguments for tseq.\n", 1,
        QM_STOP_ON_ERROR | QM_MODE_ERROR | QM_MODE_FAILS, tseq_make, tseq_free, NULL, tseq_init, tseq_step)

QM_LIFE(dtrig)
static int dtrig_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Only proves that the table exists, so that a wrong name already fails at create. The pointer
       is discarded, and dtrig_init looks the name up again to bind it. */
    sp_ftbl* ft;
    (void)r;
    return qm_table(vm, s, a->str[0], &ft);
}
static int dtrig_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    sp_ftbl* ft;
    if (qm_table(vm, s, a->str[0], &ft) != QUILL_OK) return QUILL_NOT_OK;
    sp_dtrig_init(vm->sp, (sp_dtrig*)r->mod, ft);
    return QUILL_OK;
}
static void dtrig_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_dtrig* x = (sp_dtrig*)r->mod;
    /* The loop flag is cut to an integer, while delay and scale stay fractional. All three follow
       the stack on each step; only the table is fixed at init. */
    x->loop = sp_trunc_i32(a[1]);
    x->delay = a[2];
    x->scale = a[3];
    sp_dtrig_compute(sp, x, &a[0], out);
}
QM_WORD(quill_dtrig, dtrig, "dtrig", "ffffs", "Not enough arguments for dtrig\n", 1, 0, dtrig_make, dtrig_free,
        dtrig_create, dtrig_init, dtrig_step)

/* The pattern is parsed at create; a pattern the module refuses fails the parse. */
QM_LIFE(prop)
static int prop_create(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* Serves both prop and tprop. Strings are counted apart from numbers, so the pattern is str[0]
       in "fs" and in "ffs" alike. */
    if (a->str[0] == NULL || sp_prop_init(vm->sp, (sp_prop*)r->mod, a->str[0]) == 0) {
        s->error++;
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}
static void prop_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_prop* x = (sp_prop*)r->mod;
    /* The tempo is the only live setting, and the module has no input signal. */
    x->bpm = a[0];
    sp_prop_compute(sp, x, NULL, out);
}
QM_WORD(quill_prop, prop, "prop", "fs", "Not enough arguments for prop\n", 1, QM_READY_AT_CREATE | QM_MODE_ERROR,
        prop_make, prop_free, prop_create, NULL, prop_step)

static void tprop_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_prop* x = (sp_prop*)r->mod;
    x->bpm = a[1];
    /* The reset comes before the compute call, so the step that carries the trigger already plays
       from the start of the pattern. Any nonzero value resets, so a held input restarts it on each
       step. */
    if (a[0] != 0.0f) sp_prop_reset(sp, x);
    sp_prop_compute(sp, x, NULL, out);
}
QM_WORD(quill_tprop, tprop, "tprop", "ffs", "Not enough arguments for tprop\n", 1, QM_READY_AT_CREATE | QM_MODE_ERROR,
        prop_make, prop_free, prop_create, NULL, tprop_step)

QM_LIFE(rpt)
static int rpt_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    /* The maximum duration is checked before the module is initialised with it. rpt_step never
       reads a[5], so a new value takes effect only at the next init. */
    if (qm_seconds(vm, s, "rpt", "maximum duration", a->num[5]) != QUILL_OK) return QUILL_NOT_OK;
    sp_rpt_init(vm->sp, (sp_rpt*)r->mod, a->num[5]);
    return QUILL_OK;
}
static void rpt_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_rpt* x = (sp_rpt*)r->mod;
    x->bpm = a[2];
    x->div = sp_trunc_i32(a[3]);
    x->rep = sp_trunc_i32(a[4]);
    /* The module takes its inputs in the opposite order to the word: the second argument, a[1],
       goes first and the first, a[0], second. */
    sp_rpt_compute(sp, x, &a[1], &a[0], out);
}
static void rpt_report(quillvm_data* vm, qm_record* r)
{
    const sp_rpt* x = (const sp_rpt*)r->mod;
    /* Compares the module's running error count with the count last reported, so one error is not
       printed repeatedly. If the count moves from 2 to 5 between two calls, a single message
       appears, for the latest error. */
    if (x->errors == r->reported) return;
    r->reported = x->errors;
    const char* text = sp_rpt_error_text(x->error);
    /* An error without a text is still marked as reported but prints nothing. The text goes
       through "%s" so that a percent sign in it is not read as a format. */
    if (text != NULL) quillvm_print(vm, "%s", text);
}
QM_REPORTING_WORD(quill_rpt, rpt, "rpt", "ffffff", "Not enough arguments for rpt\n", 1, 0, rpt_make, rpt_free, NULL,
                  rpt_init, rpt_step, rpt_report)

QM_LIFE(thresh)
QM_INIT0(thresh)
static void thresh_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_thresh* x = (sp_thresh*)r->mod;
    /* Threshold and mode are both refreshed before the input in a[0] is compared, so a change
       applies on the same step. */
    x->thresh = a[1];
    x->mode = a[2];
    sp_thresh_compute(sp, x, &a[0], out);
}
QM_SIMPLE(thresh, "thresh", "fff", thresh, thresh_init, thresh_step)
