/* The module words: one runner drives a word from a descriptor of its signature, messages and
   the few functions that differ between modules (make, free, create-time and init-time set-up,
   the per-sample step). */
#ifndef TW_QUILL_MODULE_H
#define TW_QUILL_MODULE_H

#include "Tonewright/Native/Quill/quill_words.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QM_MAX_ARGS 16

/* What a word keeps between its modes. */
struct quill_mword;

typedef struct qm_record {
    const struct quill_mword* word; /* the descriptor that made the record */
    void* mod;     /* the module's state (or the word's own record) */
    sp_ftbl* ft;   /* a private table, or a table looked up at create */
    float last;    /* the word's own value (fed-back output, toggle state) */
    uint8_t ready; /* the module was initialised: compute may run it */
    uint8_t nf;    /* numbers in the signature: what compute pops */
    uint32_t reported; /* the module's count of a condition as last reported; 0 after init */
} qm_record;

/* Arguments popped in create or init: numbers and strings, each deepest first. */
typedef struct qm_args {
    float num[QM_MAX_ARGS];
    const char* str[QM_MAX_ARGS];
} qm_args;

typedef int (*qm_make_fn)(quillvm_data* vm, qm_record* r);
typedef void (*qm_free_fn)(qm_record* r);
/* Create-time or init-time set-up; QUILL_OK, or QUILL_NOT_OK after reporting (error raised). */
typedef int (*qm_setup_fn)(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a);
/* One sample: the numbers (deepest first, writable so that a signal can be passed by address)
   into the outputs. */
typedef void (*qm_step_fn)(sp_data* sp, qm_record* r, float* num, float* out);
/* After each step: hands a condition the module counted (and writes to no stream itself) to the
   runtime's log, which on a render thread is a ring its owner drains elsewhere. */
typedef void (*qm_report_fn)(quillvm_data* vm, qm_record* r);

enum {
    QM_KEEP_FLAG = 1,    /* a failed check leaves the error count as the check set it */
    QM_PUSH_SIGNAL = 2,  /* create and init push the first number instead of 0 */
    QM_STOP_ON_ERROR = 4, /* every mode returns at once while the error flag is up */
    QM_READY_AT_CREATE = 8, /* the module is initialised by the create set-up; init only pops */
    /* A mode outside 0-3 prints "<word>: Unknown mode!\n" unless one of these says otherwise. */
    QM_MODE_ERROR = 16,  /* prints "Error: Unknown mode!\n" */
    QM_MODE_SILENT = 32, /* prints nothing */
    QM_MODE_LOWER = 64,  /* prints "<word>: unknown mode!\n" */
    QM_MODE_FAILS = 128  /* also raises the error count and fails */
};

typedef struct quill_mword {
    const char* word; /* name in mode messages */
    uint32_t type;
    const char* sig;
    const char* args_message; /* NULL: none */
    uint8_t nout;
    uint16_t flags;
    qm_make_fn make;
    qm_free_fn free;
    qm_setup_fn create; /* after the pops of create; NULL: none */
    qm_setup_fn init;   /* after the pops of init; NULL: the module counts as ready */
    qm_step_fn step;
    qm_report_fn report; /* NULL: none */
} quill_mword;

int quill_run_mword(quill_value_stack* s, void* ud, const quill_mword* w);

/* Pops every argument of the signature, top first, into numbers and strings kept deepest first. */
void qm_pop_args(quill_value_stack* s, const char* sig, qm_args* a);

/* Fails an init or create with "<word>: invalid <what> <value>\n" and raises the error count. */
int qm_invalid(quillvm_data* vm, quill_value_stack* s, const char* word, const char* what, float value);
/* True for a finite value within [low, high]. */
static inline int qm_within(float v, double low, double high)
{
    return v >= low && v <= high;
}
/* A time in seconds that sizes a buffer: finite, not negative, and its samples within the
   library's longest line; otherwise fails as qm_invalid does. */
int qm_seconds(quillvm_data* vm, quill_value_stack* s, const char* word, const char* what, float seconds);
/* The table map's lookup; a miss raises the error count. */
int qm_table(quillvm_data* vm, quill_value_stack* s, const char* name, sp_ftbl** ft);

/* Make and free for a module sp_<m>, whose state goes into the record's m. */
#define QM_LIFE(m)                                      \
    static int m##_make(quillvm_data* vm, qm_record* r) \
    {                                                   \
        sp_##m* x = NULL;                               \
        (void)vm;                                       \
        sp_##m##_create(&x);                            \
        r->mod = x;                                     \
        return x != NULL;                               \
    }                                                   \
    static void m##_free(qm_record* r)                  \
    {                                                   \
        sp_##m* x = (sp_##m*)r->mod;                    \
        if (x != NULL) sp_##m##_destroy(&x);            \
        r->mod = NULL;                                  \
    }

/* An init that only calls sp_<m>_init(sp, state). */
#define QM_INIT0(m)                                                                             \
    static int m##_init(quillvm_data* vm, quill_value_stack* s, qm_record* r, const qm_args* a) \
    {                                                                                           \
        (void)s;                                                                                \
        (void)a;                                                                                \
        sp_##m##_init(vm->sp, (sp_##m*)r->mod);                                                 \
        return QUILL_OK;                                                                        \
    }

/* The word function quill_<fn> over a descriptor. */
#define QM_WORD(fn, id, name, sig, msg, nout, flags, make, free, create, init, step)                                \
    int fn(quill_value_stack* s, void* ud)                                                                          \
    {                                                                                                               \
        static const quill_mword w = {name, QUILL_TYPE(id), sig, msg, nout, flags, make, free, create, init, step}; \
        return quill_run_mword(s, ud, &w);                                                                          \
    }

/* QM_WORD with a report after each step. */
#define QM_REPORTING_WORD(fn, id, name, sig, msg, nout, flags, make, free, create, init, step, report) \
    int fn(quill_value_stack* s, void* ud)                                                             \
    {                                                                                                  \
        static const quill_mword w = {name, QUILL_TYPE(id), sig, msg, nout, flags,                     \
                                      make, free, create, init, step, report};                         \
        return quill_run_mword(s, ud, &w);                                                             \
    }

/* The common case: module m, message "Not enough arguments for <name>\n", one output. */
#define QM_SIMPLE(id, name, sig, m, init, step) \
    QM_WORD(quill_##id, id, name, sig, "Not enough arguments for " name "\n", 1, 0, m##_make, m##_free, NULL, init, \
            step)

#ifdef __cplusplus
}
#endif

#endif
