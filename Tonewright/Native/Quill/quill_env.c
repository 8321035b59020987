/* Envelope and control-signal words: the gate, trigger or signal is the module's input. */
#include "Tonewright/Native/Quill/quill_module.h"

#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_trigger.h"

/* A word over module m whose input is the deepest number, fields from the second number on. */
#define ENV3(m, f1, f2, f3)                                               \
    static void m##_step(sp_data* sp, qm_record* r, float* a, float* out) \
    {                                                                     \
        sp_##m* x = (sp_##m*)r->mod;                                      \
        x->f1 = a[1];                                                     \
        x->f2 = a[2];                                                     \
        x->f3 = a[3];                                                     \
        sp_##m##_compute(sp, x, &a[0], out);                              \
    }

QM_LIFE(adsr)
QM_INIT0(adsr)
static void adsr_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Settings are copied before each compute, so changes to the numbers take effect in the same
       step. For 1 0.1 0.2 0.8 0.3 the gate is 1, attack 0.1, decay 0.2, sustain 0.8 and release
       0.3. */
    sp_adsr* x = (sp_adsr*)r->mod;
    x->attack = a[1];
    x->decay = a[2];
    x->sustain = a[3];
    x->release = a[4];
    sp_adsr_compute(sp, x, &a[0], out);
}
QM_SIMPLE(adsr, "adsr", "fffff", adsr, adsr_init, adsr_step)

QM_LIFE(tadsr)
QM_INIT0(tadsr)
static void tadsr_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* Same number order as adsr, so the signature's five floats must stay in step with a[0] to
       a[4]. */
    sp_tadsr* x = (sp_tadsr*)r->mod;
    x->attack = a[1];
    x->decay = a[2];
    x->sustain = a[3];
    x->release = a[4];
    sp_tadsr_compute(sp, x, &a[0], out);
}
QM_SIMPLE(tadsr, "tadsr", "fffff", tadsr, tadsr_init, tadsr_step)

QM_LIFE(tenv)
QM_INIT0(tenv)
ENV3(tenv, attack, hold, release)
QM_WORD(quill_tenv, tenv, "tenv", "ffff", "Init: not enough arguments for tenv\n", 1, QM_KEEP_FLAG | QM_MODE_ERROR,
        tenv_make, tenv_free, NULL, tenv_init, tenv_step)

QM_LIFE(tenv2)
QM_INIT0(tenv2)
static void tenv2_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* There is no hold time here, so release is the third number and the three-field macro does
       not fit. */
    sp_tenv2* x = (sp_tenv2*)r->mod;
    x->attack = a[1];
    x->release = a[2];
    sp_tenv2_compute(sp, x, &a[0], out);
}
QM_SIMPLE(tenv2, "tenv2", "fff", tenv2, tenv2_init, tenv2_step)

QM_LIFE(tenvx)
QM_INIT0(tenvx)
ENV3(tenvx, attack, hold, release)
QM_SIMPLE(tenvx, "tenvx", "ffff", tenvx, tenvx_init, tenvx_step)

QM_LIFE(expon)
QM_INIT0(expon)
ENV3(expon, start, duration, end)
static void expon_report(quillvm_data* vm, qm_record* r)
{
    const sp_expon* x = (const sp_expon*)r->mod;
    /* Prints only when the module's warning count differs from the one last reported. If it goes
       from 0 to 3 between two reports, one message appears and 3 is remembered; further calls stay
       silent until the count moves again. */
    if (x->warnings == r->reported) return;
    r->reported = x->warnings;
    quillvm_print(vm, "%s", SP_EXPON_WARNING);
}
/* The extra last argument hooks in the report function, which the plain word macros have no place
   for. */
QM_REPORTING_WORD(quill_expon, expon, "expon", "ffff", "Not enough arguments for expon\n", 1, 0, expon_make, expon_free,
                  NULL, expon_init, expon_step, expon_report)

QM_LIFE(line)
QM_INIT0(line)
ENV3(line, start, duration, end)
QM_SIMPLE(line, "line", "ffff", line, line_init, line_step)

QM_LIFE(tseg)
static int tseg_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The fifth number is used only here. The step function copies numbers two to four, so a later
       change to the fifth does not reach the module through it. */
    sp_tseg_init(vm->sp, (sp_tseg*)r->mod, a->num[4]);
    return QUILL_OK;
}
/* The order differs from expon and line: the second number is the end value, then come duration
   and curve. */
ENV3(tseg, end, duration, curve)
QM_SIMPLE(tseg, "tseg", "fffff", tseg, tseg_init, tseg_step)

QM_LIFE(port)
static int port_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The half time is needed at init as well as in the step, which writes it again each time so
       that it can vary while running. */
    sp_port_init(vm->sp, (sp_port*)r->mod, a->num[1]);
    return QUILL_OK;
}
static void port_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_port* x = (sp_port*)r->mod;
    x->half_time = a[1];
    sp_port_compute(sp, x, &a[0], out);
}
QM_WORD(quill_port, port, "port", "ff", "Not enough arguments for port\n", 1, QM_MODE_ERROR, port_make, port_free, NULL,
        port_init, port_step)

static int tport_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The half time is the third number here, not the second as in port, because the trigger sits
       between it and the input. */
    sp_port_init(vm->sp, (sp_port*)r->mod, a->num[2]);
    return QUILL_OK;
}
static void tport_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_port* x = (sp_port*)r->mod;
    x->half_time = a[2];
    /* Any nonzero trigger counts, negative ones too, and one that stays nonzero resets on every
       step. The reset gets the current input and has to run before compute to affect this step's
       output. */
    if (a[1] != 0.0f) sp_port_reset(sp, x, &a[0]);
    sp_port_compute(sp, x, &a[0], out);
}
/* Reuses port's make and free because the module is the same sp_port; only the init and step
   differ. */
QM_WORD(quill_tport, tport, "tport", "fff", "Not enough arguments for port\n", 1, QM_MODE_ERROR, port_make, port_free,
        NULL, tport_init, tport_step)

QM_LIFE(scale)
QM_INIT0(scale)
static void scale_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The value to scale is the deepest number, with min and max above it: for 0.5 200 400, the
       input is 0.5, min 200 and max 400. */
    sp_scale* x = (sp_scale*)r->mod;
    x->min = a[1];
    x->max = a[2];
    sp_scale_compute(sp, x, &a[0], out);
}
QM_SIMPLE(scale, "scale", "fff", scale, scale_init, scale_step)

QM_LIFE(biscale)
QM_INIT0(biscale)
static void biscale_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    sp_biscale* x = (sp_biscale*)r->mod;
    x->min = a[1];
    x->max = a[2];
    sp_biscale_compute(sp, x, &a[0], out);
}
QM_SIMPLE(biscale, "biscale", "fff", biscale, biscale_init, biscale_step)

QM_LIFE(samphold)
QM_INIT0(samphold)
static void samphold_step(sp_data* sp, qm_record* r, float* a, float* out)
{
    /* The two inputs are passed in reverse: the second number goes first and the deepest one after
       it. Putting them in stack order would swap their roles. The module has no settings to copy
       beforehand. */
    sp_samphold_compute(sp, (sp_samphold*)r->mod, &a[1], &a[0], out);
}
QM_WORD(quill_samphold, samphold, "samphold", "ff", "Not enough arguments for samphold\n", 1, QM_PUSH_SIGNAL,
        samphold_make, samphold_free, NULL, samphold_init, samphold_step)

QM_LIFE(incr)
static int incr_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a)
{
    (void)s;
    /* The fifth number goes to init alone; the step refreshes only step, min and max. */
    sp_incr_init(vm->sp, (sp_incr*)r->mod, a->num[4]);
    return QUILL_OK;
}
/* For 1 0.1 0 2 0.5 the input is 1, step 0.1, min 0 and max 2, while 0.5 has already been used by
   init. */
ENV3(incr, step, min, max)
QM_SIMPLE(incr, "incr", "fffff", incr, incr_init, incr_step)
