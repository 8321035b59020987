/* Block passes: the running program compiled into word-by-word runs over blocks of frames.

   Planning walks the pipe list once over a stack of slots instead of values. A slot is a number
   constant, a register, or the block a word writes. Stack words only move slots; every other word
   becomes an operation that reads its input slots and writes fresh output slots, so no block is
   written twice within a pass and a slot shared by dup stays intact. At run time a slot holds
   either one value for the whole block or a block of values; a stateless word whose inputs all
   hold still is run once, a module word whose controls hold still runs its module's block path,
   and any other word runs frame by frame over its input blocks. Each word sees the same inputs
   in the same order as in per-sample passes, so the values are those of per-sample passes. */
#include "Tonewright/Native/Quill/quill_module.h"

#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_time.h"
#include "Tonewright/Native/DSP/sp_tone.h"

/* A module word's block path: inputs in[k] (NULL: the value val[k] throughout), n frames into
   out. Returns 0, having done nothing, when an input it needs to hold still does not. */
typedef int (*qb_block_fn)(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out,
                           int n);

enum {
    QB_PURE = 1,   /* no state: inputs that hold still give a result that holds still */
    QB_WORD,       /* a word with state of its own, run frame by frame through the stack */
    QB_MODULE,     /* a module word: its step frame by frame, or its block path */
    QB_DUP,
    QB_DUP2,
    QB_SWAP,
    QB_DROP,
    QB_ROT,
    QB_REGISTER
};

enum { QB_RANDOM = 1 }; /* draws from the context's generator every frame */

/* The four operations a block runs as plain loops (the word's own float arithmetic). */
enum { QB_CALL = 0, QB_ADD, QB_SUB, QB_MUL, QB_DIV };

typedef struct qb_word {
    quill_fn fn;
    uint8_t kind;
    uint8_t pops; /* QB_PURE and QB_WORD; a module word's record knows its own */
    uint8_t pushes;
    uint8_t flags;
    qb_block_fn block;
    uint8_t arith;
} qb_word;

/* ---- module block paths ---- */

/* Controls 1 ... count - 1 hold still and the signal (input 0) is a block. */
static int controls_still(const float* const* in, int count)
{
    if (in[0] == NULL) return 0;
    for (int k = 1; k < count; ++k)
        if (in[k] != NULL) return 0;
    return 1;
}

#define QB_FILTER1(m, f1)                                                                                       \
    static int m##_block(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out, \
                         int n)                                                                                  \
    {                                                                                                           \
        sp_##m* x = (sp_##m*)r->mod;                                                                            \
        if (!controls_still(in, 2)) return 0;                                                                   \
        x->f1 = val[1];                                                                                         \
        sp_##m##_compute_block(sp, x, in[0], out[0], n);                                                        \
        return 1;                                                                                               \
    }
#define QB_FILTER2(m, f1, f2)                                                                                   \
    static int m##_block(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out, \
                         int n)                                                                                  \
    {                                                                                                           \
        sp_##m* x = (sp_##m*)r->mod;                                                                            \
        if (!controls_still(in, 3)) return 0;                                                                   \
        x->f1 = val[1];                                                                                         \
        x->f2 = val[2];                                                                                         \
        sp_##m##_compute_block(sp, x, in[0], out[0], n);                                                        \
        return 1;                                                                                               \
    }

QB_FILTER1(butlp, freq)
QB_FILTER1(buthp, freq)
QB_FILTER2(butbp, freq, bw)
QB_FILTER2(butbr, freq, bw)
QB_FILTER2(moogladder, freq, res)
QB_FILTER2(reson, freq, bw)
QB_FILTER1(tone, freq)
QB_FILTER1(atone, freq)
QB_FILTER1(delay, feedback)

static int dcblk_block(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out, int n)
{
    (void)val;
    if (in[0] == NULL) return 0;
    sp_dcblock_compute_block(sp, (sp_dcblock*)r->mod, in[0], out[0], n);
    return 1;
}

static int revsc_block(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out, int n)
{
    sp_revsc* x = (sp_revsc*)r->mod;
    if (in[0] == NULL || in[1] == NULL || in[2] != NULL || in[3] != NULL) return 0;
    x->feedback = val[2];
    x->cutoff_freq = val[3];
    sp_revsc_compute_block(sp, x, in[0], in[1], out[0], out[1], n);
    return 1;
}

static int fm_block(sp_data* sp, qm_record* r, const float* const* in, const float* val, float* const* out, int n)
{
    sp_fosc* x = (sp_fosc*)r->mod;
    for (int k = 0; k < 5; ++k)
        if (in[k] != NULL) return 0;
    x->freq = val[0];
    x->amp = val[1];
    x->carrier = val[2];
    x->modulator = val[3];
    x->index = val[4];
    sp_fosc_compute_block(sp, x, NULL, out[0], n);
    return 1;
}

/* ---- the words that run over blocks ---- */

#define PURE(fn, pops) {fn, QB_PURE, pops, 1, 0, NULL, QB_CALL}
#define ARITH(fn, op) {fn, QB_PURE, 2, 1, 0, NULL, op}
#define STATEFUL(fn, pops) {fn, QB_WORD, pops, 1, 0, NULL, QB_CALL}
#define MODULE(fn) {fn, QB_MODULE, 0, 0, 0, NULL, QB_CALL}
#define RANDOM(fn) {fn, QB_MODULE, 0, 0, QB_RANDOM, NULL, QB_CALL}
#define BLOCK(fn, block) {fn, QB_MODULE, 0, 0, 0, block, QB_CALL}
#define MOVE(fn, kind) {fn, kind, 0, 0, 0, NULL, QB_CALL}

static const qb_word qb_words[] = {
    ARITH(quill_add, QB_ADD), ARITH(quill_sub, QB_SUB), ARITH(quill_mul, QB_MUL), ARITH(quill_divide, QB_DIV),
    PURE(quill_mod, 2),
    PURE(quill_and, 2), PURE(quill_or, 2), PURE(quill_xor, 2), PURE(quill_leftshift, 2), PURE(quill_rightshift, 2),
    PURE(quill_abs, 1), PURE(quill_floor, 1), PURE(quill_frac, 1), PURE(quill_log, 1), PURE(quill_log10, 1),
    PURE(quill_round, 1), PURE(quill_sqrt, 1), PURE(quill_mtof, 1), PURE(quill_max, 2), PURE(quill_min, 2),
    PURE(quill_limit, 3), PURE(quill_eq, 2), PURE(quill_lt, 2), PURE(quill_gt, 2), PURE(quill_ne, 2),
    PURE(quill_branch, 3), PURE(quill_inv, 1), PURE(quill_bpm2dur, 1), PURE(quill_bpm2rate, 1),
    PURE(quill_ampdb, 1), PURE(quill_sr, 0), PURE(quill_dur, 0), PURE(quill_durs, 0),
    STATEFUL(quill_changed, 1),
    MOVE(quill_dup, QB_DUP), MOVE(quill_dup2, QB_DUP2), MOVE(quill_swap, QB_SWAP), MOVE(quill_drop, QB_DROP),
    MOVE(quill_rot, QB_ROT), MOVE(quill_p, QB_REGISTER),
    /* filters */
    BLOCK(quill_butlp, butlp_block), BLOCK(quill_buthp, buthp_block), BLOCK(quill_butbp, butbp_block),
    BLOCK(quill_butbr, butbr_block), BLOCK(quill_moogladder, moogladder_block), BLOCK(quill_reson, reson_block),
    BLOCK(quill_tone, tone_block), BLOCK(quill_atone, atone_block), BLOCK(quill_dcblk, dcblk_block),
    MODULE(quill_diode), MODULE(quill_lpf18), MODULE(quill_wpkorg35), MODULE(quill_mode), MODULE(quill_eqfil),
    MODULE(quill_streson), MODULE(quill_pareq), MODULE(quill_hilbert), MODULE(quill_allpass), MODULE(quill_comb),
    /* delays, reverberators, dynamics, distortion, panning */
    BLOCK(quill_delay, delay_block), BLOCK(quill_revsc, revsc_block), MODULE(quill_vdelay),
    MODULE(quill_smoothdelay), MODULE(quill_sdelay), MODULE(quill_reverse), MODULE(quill_zitarev),
    MODULE(quill_zrev), MODULE(quill_jcrev), MODULE(quill_bal), MODULE(quill_clip), MODULE(quill_dist),
    MODULE(quill_saturator), MODULE(quill_bitcrush), MODULE(quill_peaklim), MODULE(quill_rms), MODULE(quill_pan),
    MODULE(quill_panst), MODULE(quill_crossfade), MODULE(quill_phaser), MODULE(quill_autowah),
    /* oscillators and noise */
    BLOCK(quill_fm, fm_block), MODULE(quill_sine), MODULE(quill_fosc), MODULE(quill_posc3), MODULE(quill_saw),
    MODULE(quill_square), MODULE(quill_triangle), MODULE(quill_gbuzz), MODULE(quill_phasor), MODULE(quill_tphasor),
    MODULE(quill_pdhalf), RANDOM(quill_noise), MODULE(quill_pinknoise), MODULE(quill_brown), RANDOM(quill_dust),
    RANDOM(quill_randh), RANDOM(quill_randi), RANDOM(quill_rspline), RANDOM(quill_jitter),
    /* envelopes and control signals */
    MODULE(quill_adsr), MODULE(quill_tadsr), MODULE(quill_tenv), MODULE(quill_tenv2), MODULE(quill_tenvx),
    MODULE(quill_expon), MODULE(quill_line), MODULE(quill_tseg), MODULE(quill_port), MODULE(quill_tport),
    MODULE(quill_scale), MODULE(quill_biscale), MODULE(quill_samphold), MODULE(quill_incr),
    /* triggers */
    MODULE(quill_metro), MODULE(quill_dmetro), MODULE(quill_clock), MODULE(quill_count), MODULE(quill_tdiv),
    MODULE(quill_tgate), MODULE(quill_timer), MODULE(quill_tog), MODULE(quill_switch), MODULE(quill_thresh),
    RANDOM(quill_maygate), RANDOM(quill_maytrig), RANDOM(quill_trand),
};

static const qb_word* find_word(quill_fn fn)
{
    for (size_t i = 0; i < sizeof qb_words / sizeof qb_words[0]; ++i)
        if (qb_words[i].fn == fn) return &qb_words[i];
    return NULL;
}

/* ---- the plan ---- */

enum { QB_CONST = 0, QB_REG = 1, QB_BUF = 2 };

typedef struct qb_op {
    const qb_word* word;
    quillvm_pipe* pipe;
    quill_fn fn;
    void* ud;
    uint8_t nin, nout;
    uint16_t in[QM_MAX_ARGS];
    uint16_t out[2];
} qb_op;

struct quill_block_plan {
    const quillvm_pipe_list* list;
    uint32_t outputs;
    uint32_t nops, nslots;
    uint32_t max_in; /* most numbers one word is handed through the stack */
    qb_op* ops;
    uint8_t* kind;       /* per slot */
    uint16_t* reg;       /* per slot: the register of a QB_REG slot */
    float* value;        /* per slot: its value when it holds still */
    const float** block; /* per slot at run time: its block, or NULL while it holds still */
    float* storage;      /* QUILL_BLOCK floats per slot */
    uint16_t* result;    /* per output, top of the stack first */
};

void quill_block_plan_free(quillvm_data* vm)
{
    struct quill_block_plan* plan = vm->plan;
    if (plan == NULL) return;
    vm->plan = NULL;
    free(plan->ops);
    free(plan->kind);
    free(plan->reg);
    free(plan->value);
    free(plan->block);
    free(plan->storage);
    free(plan->result);
    free(plan);
}

int quillvm_has_block_plan(const quillvm_data* vm)
{
    return vm->plan != NULL && vm->plan->list == vm->pipes;
}

/* The slots and operations of one walk over the list; counts only when the arrays are NULL. */
typedef struct qb_builder {
    struct quill_block_plan* plan;
    uint32_t nops, nslots;
    uint32_t random_words;
    uint16_t stack[QUILL_STACK_SIZE];
    int depth;
} qb_builder;

static int new_slot(qb_builder* b, uint8_t kind, float value, uint16_t reg)
{
    const uint32_t index = b->nslots++;
    if (index >= 65535u) return -1;
    if (b->plan->kind != NULL) {
        b->plan->kind[index] = kind;
        b->plan->value[index] = value;
        b->plan->reg[index] = reg;
    }
    return (int)index;
}

static int push_slot(qb_builder* b, int slot)
{
    if (slot < 0 || b->depth >= QUILL_STACK_SIZE) return 0;
    b->stack[b->depth++] = (uint16_t)slot;
    return 1;
}

/* Whether the word at this pipe is one the plan can run, and its pops and pushes. */
static int word_shape(const quillvm_pipe* pipe, const qb_word* w, int* pops, int* pushes)
{
    if (w->kind != QB_MODULE) {
        *pops = w->pops;
        *pushes = w->pushes;
        return 1;
    }
    const qm_record* r = (const qm_record*)pipe->ud;
    if (r == NULL || r->word == NULL || r->word->type != pipe->type || r->nf > QM_MAX_ARGS || r->word->nout < 1 ||
        r->word->nout > 2)
        return 0;
    *pops = r->nf;
    *pushes = r->word->nout;
    return 1;
}

static int plan_word(qb_builder* b, const quillvm_data* vm, quillvm_pipe* pipe)
{
    const quill_word_entry* entry = &vm->quill.flist[pipe->type - 2u];
    const qb_word* w = find_word(entry->func);
    int pops, pushes;
    uint16_t x, y, z;
    if (w == NULL) return 0;
    switch (w->kind) {
    case QB_DUP:
        if (b->depth < 1) return 0;
        return push_slot(b, b->stack[b->depth - 1]);
    case QB_DUP2: /* x y -> y x y x */
        if (b->depth < 2) return 0;
        x = b->stack[b->depth - 2];
        y = b->stack[b->depth - 1];
        b->stack[b->depth - 2] = y;
        b->stack[b->depth - 1] = x;
        return push_slot(b, y) && push_slot(b, x);
    case QB_SWAP:
        if (b->depth < 2) return 0;
        x = b->stack[b->depth - 2];
        b->stack[b->depth - 2] = b->stack[b->depth - 1];
        b->stack[b->depth - 1] = x;
        return 1;
    case QB_DROP:
        if (b->depth < 1) return 0;
        b->depth--;
        return 1;
    case QB_ROT: /* x y z -> y z x */
        if (b->depth < 3) return 0;
        x = b->stack[b->depth - 3];
        y = b->stack[b->depth - 2];
        z = b->stack[b->depth - 1];
        b->stack[b->depth - 3] = y;
        b->stack[b->depth - 2] = z;
        b->stack[b->depth - 1] = x;
        return 1;
    case QB_REGISTER: {
        /* A register named by a constant; a computed index keeps the per-sample passes. */
        if (b->depth < 1) return 0;
        const uint16_t index = b->stack[--b->depth];
        if (b->plan->kind != NULL && b->plan->kind[index] != QB_CONST) return 0;
        if (b->plan->kind == NULL) return push_slot(b, new_slot(b, QB_CONST, 0, 0));
        const int32_t k = sp_trunc_i32(b->plan->value[index]);
        if (k < 0 || k >= QUILL_NREGISTERS) return push_slot(b, new_slot(b, QB_CONST, 0, 0));
        return push_slot(b, new_slot(b, QB_REG, 0, (uint16_t)k));
    }
    default:
        break;
    }
    if (!word_shape(pipe, w, &pops, &pushes) || b->depth < pops) return 0;
    if (w->flags & QB_RANDOM) b->random_words++;
    const uint32_t index = b->nops++;
    qb_op* op = b->plan->ops != NULL ? &b->plan->ops[index] : NULL;
    b->depth -= pops;
    if (op != NULL) {
        op->word = w;
        op->pipe = pipe;
        op->fn = entry->func;
        op->ud = entry->ud;
        op->nin = (uint8_t)pops;
        op->nout = (uint8_t)pushes;
        for (int k = 0; k < pops; ++k) op->in[k] = b->stack[b->depth + k];
    }
    if ((uint32_t)pops > b->plan->max_in) b->plan->max_in = (uint32_t)pops;
    for (int k = 0; k < pushes; ++k) {
        const int slot = new_slot(b, QB_BUF, 0, 0);
        if (op != NULL && slot >= 0) op->out[k] = (uint16_t)slot;
        if (!push_slot(b, slot)) return 0;
    }
    return 1;
}

/* One walk over the program: 1 when every pipe can run over blocks and `outputs` values are left. */
static int walk(qb_builder* b, const quillvm_data* vm, const quillvm_pipe_list* list, uint32_t outputs)
{
    quillvm_pipe* pipe = list->root.next;
    for (uint32_t i = 0; i < list->npipes && pipe != NULL; ++i, pipe = pipe->next) {
        if (pipe->type == 0) {
            if (!push_slot(b, new_slot(b, QB_CONST, *(const float*)pipe->ud, 0))) return 0;
        } else if (pipe->type == 1) {
            continue; /* strings are read by init only */
        } else if (pipe->type - 2u >= vm->quill.nfunc || !plan_word(b, vm, pipe)) {
            return 0;
        }
    }
    if (b->random_words > 1) return 0; /* their draws would come in another order */
    if ((uint32_t)b->depth != outputs) return 0;
    if (b->plan->result != NULL)
        for (uint32_t c = 0; c < outputs; ++c) b->plan->result[c] = b->stack[b->depth - 1 - (int)c];
    return 1;
}

int quillvm_plan_blocks(quillvm_data* vm, uint32_t outputs)
{
    struct quill_block_plan* plan;
    qb_builder b;
    quill_block_plan_free(vm);
    if (vm->quill.stack.error != 0 || outputs > QUILL_STACK_SIZE || vm->quill.flist == NULL) return QUILL_NOT_OK;
    plan = (struct quill_block_plan*)calloc(1, sizeof *plan);
    if (plan == NULL) return QUILL_NOT_OK;
    memset(&b, 0, sizeof b);
    b.plan = plan;
    if (!walk(&b, vm, vm->pipes, outputs)) {
        free(plan);
        return QUILL_NOT_OK;
    }
    plan->list = vm->pipes;
    plan->outputs = outputs;
    plan->nops = b.nops;
    plan->nslots = b.nslots;
    plan->ops = (qb_op*)calloc(b.nops + 1u, sizeof *plan->ops);
    plan->kind = (uint8_t*)calloc(b.nslots + 1u, sizeof *plan->kind);
    plan->reg = (uint16_t*)calloc(b.nslots + 1u, sizeof *plan->reg);
    plan->value = (float*)calloc(b.nslots + 1u, sizeof *plan->value);
    plan->block = (const float**)calloc(b.nslots + 1u, sizeof *plan->block);
    plan->storage = (float*)calloc((size_t)(b.nslots + 1u) * QUILL_BLOCK, sizeof *plan->storage);
    plan->result = (uint16_t*)calloc(outputs + 1u, sizeof *plan->result);
    vm->plan = plan;
    if (plan->ops == NULL || plan->kind == NULL || plan->reg == NULL || plan->value == NULL || plan->block == NULL ||
        plan->storage == NULL || plan->result == NULL) {
        quill_block_plan_free(vm);
        return QUILL_NOT_OK;
    }
    /* The second walk fills what the first one counted. */
    memset(&b, 0, sizeof b);
    b.plan = plan;
    plan->max_in = 0;
    if (!walk(&b, vm, vm->pipes, outputs) || b.nops != plan->nops || b.nslots != plan->nslots) {
        quill_block_plan_free(vm);
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}

/* ---- running ---- */

static float* slot_storage(struct quill_block_plan* plan, uint16_t slot)
{
    return plan->storage + (size_t)slot * QUILL_BLOCK;
}

/* Runs a word once through the stack with the given inputs; its results into res. */
static void call_word(quillvm_data* vm, const qb_op* op, const float* args, float* res)
{
    quill_value_stack* s = &vm->quill.stack;
    vm->last = op->pipe;
    vm->next = op->pipe->next;
    for (int k = 0; k < op->nin; ++k) quill_fast_push_float(s, args[k]);
    op->fn(s, op->ud);
    for (int k = op->nout - 1; k >= 0; --k) res[k] = quill_fast_pop_float(s);
}

/* out = a op b over n frames; a NULL block is its value throughout. */
static void arith(int op, const float* a, float va, const float* b, float vb, float* out, int n)
{
#define QB_LOOP(expr)                                          \
    do {                                                       \
        if (a != NULL && b != NULL)                            \
            for (int i = 0; i < n; ++i) out[i] = a[i] expr b[i]; \
        else if (a != NULL)                                    \
            for (int i = 0; i < n; ++i) out[i] = a[i] expr vb;   \
        else                                                   \
            for (int i = 0; i < n; ++i) out[i] = va expr b[i];   \
    } while (0)
    switch (op) {
    case QB_ADD: QB_LOOP(+); break;
    case QB_SUB: QB_LOOP(-); break;
    case QB_MUL: QB_LOOP(*); break;
    default: QB_LOOP(/); break;
    }
#undef QB_LOOP
}

static void run_op(quillvm_data* vm, struct quill_block_plan* plan, const qb_op* op, int n)
{
    const float* in[QM_MAX_ARGS];
    float val[QM_MAX_ARGS];
    float* out[2] = {NULL, NULL};
    int still = 1;
    for (int k = 0; k < op->nin; ++k) {
        in[k] = plan->block[op->in[k]];
        val[k] = plan->value[op->in[k]];
        if (in[k] != NULL) still = 0;
    }
    if (op->word->kind == QB_PURE && still) {
        float res[2];
        call_word(vm, op, val, res);
        for (int k = 0; k < op->nout; ++k) {
            plan->value[op->out[k]] = res[k];
            plan->block[op->out[k]] = NULL;
        }
        return;
    }
    for (int k = 0; k < op->nout; ++k) {
        out[k] = slot_storage(plan, op->out[k]);
        plan->block[op->out[k]] = out[k];
    }
    if (op->word->arith != QB_CALL) {
        arith(op->word->arith, in[0], val[0], in[1], val[1], out[0], n);
        return;
    }
    if (op->word->kind == QB_MODULE) {
        qm_record* r = (qm_record*)op->pipe->ud;
        const quill_mword* w = r->word;
        if (!r->ready) {
            for (int k = 0; k < op->nout; ++k) memset(out[k], 0, (size_t)n * sizeof(float));
            return;
        }
        if (op->word->block != NULL && op->word->block(vm->sp, r, in, val, out, n)) {
            if (w->report != NULL) w->report(vm, r);
            return;
        }
        for (int i = 0; i < n; ++i) {
            float num[QM_MAX_ARGS];
            float res[2] = {0.0f, 0.0f};
            for (int k = 0; k < op->nin; ++k) num[k] = in[k] != NULL ? in[k][i] : val[k];
            w->step(vm->sp, r, num, res);
            if (w->report != NULL) w->report(vm, r);
            out[0][i] = res[0];
            if (op->nout > 1) out[1][i] = res[1];
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        float args[QM_MAX_ARGS];
        float res[2];
        for (int k = 0; k < op->nin; ++k) args[k] = in[k] != NULL ? in[k][i] : val[k];
        call_word(vm, op, args, res);
        for (int k = 0; k < op->nout; ++k) out[k][i] = res[k];
    }
}

/* n frames (at most QUILL_BLOCK) from frame `first` of the caller's arrays. */
static void run_block(quillvm_data* vm, struct quill_block_plan* plan, const float* hold, uint32_t held,
                      const float* const* frames, float* const* out, uint32_t first, int n)
{
    for (uint32_t s = 0; s < plan->nslots; ++s) {
        if (plan->kind[s] == QB_CONST) {
            plan->block[s] = NULL;
        } else if (plan->kind[s] == QB_REG) {
            const uint16_t k = plan->reg[s];
            plan->block[s] = frames != NULL && frames[k] != NULL ? frames[k] + first : NULL;
            plan->value[s] = k < held ? hold[k] : vm->p[k];
        }
    }
    for (uint32_t i = 0; i < plan->nops; ++i) run_op(vm, plan, &plan->ops[i], n);
    for (uint32_t c = 0; c < plan->outputs; ++c) {
        if (out[c] == NULL) continue;
        const uint16_t slot = plan->result[c];
        const float* block = plan->block[slot];
        if (block != NULL) {
            memmove(out[c] + first, block, (size_t)n * sizeof(float)); /* the block may be the input */
        } else {
            const float v = plan->value[slot];
            for (int i = 0; i < n; ++i) out[c][first + (uint32_t)i] = v;
        }
    }
}

static void set_registers(quillvm_data* vm, const float* hold, uint32_t held, const float* const* frames, uint32_t i)
{
    for (uint32_t k = 0; k < QUILL_NREGISTERS; ++k) {
        if (frames != NULL && frames[k] != NULL)
            vm->p[k] = frames[k][i];
        else if (k < held)
            vm->p[k] = hold[k];
    }
}

int quillvm_compute_frames(quillvm_data* vm, const float* hold, uint32_t held, const float* const* frames,
                           float* const* out, uint32_t outputs, uint32_t n)
{
    struct quill_block_plan* plan = vm->plan;
    quill_value_stack* stack = &vm->quill.stack;
    if (n == 0) return QUILL_OK;
    if (hold == NULL || held > QUILL_NREGISTERS) held = hold == NULL ? 0 : QUILL_NREGISTERS;
    if (plan != NULL && plan->list == vm->pipes && plan->outputs == outputs && stack->error == 0 &&
        stack->pos >= 0 && (uint32_t)stack->pos + plan->max_in + 2u <= QUILL_STACK_SIZE) {
        quillvm_pipe* const kept_next = vm->next;
        quillvm_pipe_list* const kept_pipes = vm->pipes;
        vm->mode = QUILL_COMPUTE;
        for (uint32_t first = 0; first < n; first += QUILL_BLOCK) {
            const uint32_t left = n - first;
            run_block(vm, plan, hold, held, frames, out, first, left < QUILL_BLOCK ? (int)left : QUILL_BLOCK);
        }
        /* The registers as the last frame's pass leaves them. */
        set_registers(vm, hold, held, frames, n - 1);
        vm->next = kept_next;
        vm->pipes = kept_pipes;
        return QUILL_OK;
    }
    for (uint32_t i = 0; i < n; ++i) {
        set_registers(vm, hold, held, frames, i);
        quillvm_compute(vm, QUILL_COMPUTE);
        for (uint32_t c = 0; c < outputs; ++c) {
            const float v = quill_stack_pop_float(stack);
            if (out[c] != NULL) out[c][i] = v;
        }
    }
    return QUILL_OK;
}
