/* Arithmetic, comparison, bitwise and conversion words, and the context constants. */
#include "Tonewright/Native/Quill/quill_words.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* How a stateless word of one to three numbers behaves. */
typedef struct math_word {
    uint32_t type;
    const char* signature;
    const char* args_message; /* printed when the check fails; NULL: none */
    const char* mode_message; /* printed for a mode outside 0-3; NULL: none */
    /* When this is 0, words further on that take a number at create receive 0: 2 3 into quill_add
       gives quill_setdurs 0, while quill_mul gives it 6. */
    unsigned char create_result; /* create pushes the result (else 0) */
    /* Set for the comparisons and branch, whose first real result therefore comes with the first
       compute pass. */
    unsigned char init_zero;     /* init pushes 0 */
    unsigned char compute_check; /* compute checks the signature too */
    /* Exactly one of f1, f2 and f3 is set in a row, and which one it is also fixes the number of
       inputs, so it must agree with the length of signature. */
    float (*f1)(float x);
    float (*f2)(float a, float b);
    float (*f3)(float a, float b, float c);
} math_word;

#if defined(__GNUC__)
#define MATH_INLINE static inline __attribute__((always_inline))
#else
#define MATH_INLINE static inline
#endif

/* Inlined into every word with its constant row, so that the operation is a direct call. */
MATH_INLINE float apply(const math_word* w, const float* in)
{
    if (w->f1 != NULL) return w->f1(in[0]);
    if (w->f2 != NULL) return w->f2(in[0], in[1]);
    return w->f3(in[0], in[1], in[2]);
}

/* Pops the word's inputs, deepest first into in[]. */
MATH_INLINE void pop_inputs(quill_value_stack* s, float* in, int n)
{
    /* The top of the stack is the last operand. With 7 pushed and then 3, in[1] gets 3 and in[0]
       gets 7, so quill_sub yields 4. */
    for (int i = n - 1; i >= 0; --i) in[i] = quill_fast_pop_float(s);
}

/* Shared ending for a mode outside the four passes: raising s->error makes the words that test it
   first stop as well. */
static int unknown_mode(quillvm_data* vm, quill_value_stack* s, const char* message)
{
    if (message != NULL) quillvm_print(vm, "%s", message);
    s->error++;
    return QUILL_NOT_OK;
}

/* Runs one pass of a stateless word: its pipe carries NULL, so there is nothing to set up or free,
   and all that varies between words comes from the row w. */
MATH_INLINE int run_math(quill_value_stack* s, void* ud, const math_word* w)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const int n = w->f1 != NULL ? 1 : w->f2 != NULL ? 2 : 3;
    float in[3];
    /* An error raised earlier stops the word before it appends a pipe or touches the stack. */
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, w->type, NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, w->signature, w->args_message, QUILL_ARGS_RAISE) != QUILL_OK) return QUILL_NOT_OK;
        pop_inputs(s, in, n);
        /* A number is pushed even when the result is not computed, so that the words after this
           one find the stack depth they expect when they check their arguments. */
        return quill_fast_push_float(s, w->create_result ? apply(w, in) : 0);
    case QUILL_INIT:
        pop_inputs(s, in, n);
        /* Init does not check the signature again; it relies on the check made at create. */
        return quill_fast_push_float(s, w->init_zero ? 0 : apply(w, in));
    case QUILL_COMPUTE:
        /* A failed check here returns without popping or printing anything. */
        if (w->compute_check && quill_check_args_n(s, w->signature, n) != QUILL_OK) return QUILL_NOT_OK;
        pop_inputs(s, in, n);
        return quill_fast_push_float(s, apply(w, in));
    case QUILL_DESTROY:
        return QUILL_OK;
    default:
        return unknown_mode(vm, s, w->mode_message);
    }
}

#define UNKNOWN "Error: Unknown mode!\n"

/* Defines word fn from a row of math_word fields after the type. */
#define MATH_WORD(fn, id, ...)                                         \
    int fn(quill_value_stack* s, void* ud)                             \
    {                                                                  \
        static const math_word w = {QUILL_TYPE(id), __VA_ARGS__};      \
        return run_math(s, ud, &w);                                    \
    }

static float op_add(float a, float b) { return a + b; }
static float op_sub(float a, float b) { return a - b; }
static float op_mul(float a, float b) { return a * b; }
/* A zero divisor is not caught and follows IEEE arithmetic: 1 / 0 gives infinity and 0 / 0 gives
   NaN. */
static float op_div(float a, float b) { return a / b; }
/* Comparisons with NaN are false, so a NaN in either place makes max and min return b: a NaN in a
   is dropped, one in b is passed on. */
static float op_max(float a, float b) { return a > b ? a : b; }
static float op_min(float a, float b) { return a < b ? a : b; }
static float op_eq(float a, float b) { return a == b ? 1.0f : 0.0f; }
static float op_lt(float a, float b) { return a < b ? 1.0f : 0.0f; }
static float op_gt(float a, float b) { return a > b ? 1.0f : 0.0f; }
/* Written as the reverse of op_eq, so NaN, which equals nothing, gives 1 here and 0 there. */
static float op_ne(float a, float b) { return a == b ? 0.0f : 1.0f; }
/* The condition is the deepest operand. 0 10 20 gives 10 and 1 10 20 gives 20; zero chooses the
   first value, and anything else, NaN included, the second. */
static float op_branch(float c, float a, float b) { return c == 0.0f ? a : b; }

static float op_limit(float x, float low, float high)
{
    /* The lower bound is applied last and so wins if the bounds are crossed: 5 with low 8 and high
       3 first becomes 3, then 8. NaN fails both tests and passes through. */
    if (x > high) x = high;
    if (x < low) x = low;
    return x;
}

/* Bit operands: truncated toward zero into 0 ... 2^32 - 1, saturating, NaN as 0. */
static float op_mod(float a, float b)
{
    /* Both operands are whole before the remainder is taken: 7.9 and 3.2 give 7 % 3 = 1. A divisor
       below 1 becomes 0, and a is then returned truncated, since a remainder by zero is undefined
       in C. */
    const uint32_t ua = sp_trunc_u32(a), ub = sp_trunc_u32(b);
    return (float)(ub == 0 ? ua : ua % ub);
}
static float op_and(float a, float b) { return (float)(sp_trunc_u32(a) & sp_trunc_u32(b)); }
/* The result goes back to float, which holds whole numbers exactly up to 2^24: 16777216 | 1 is
   16777217 and comes out as 16777216. */
static float op_or(float a, float b) { return (float)(sp_trunc_u32(a) | sp_trunc_u32(b)); }
static float op_xor(float a, float b) { return (float)(sp_trunc_u32(a) ^ sp_trunc_u32(b)); }
/* C leaves a shift of 32 or more on a 32-bit value undefined, so the count wraps: a shift by 33
   acts as a shift by 1, and 3 becomes 6. Bits pushed past the top are lost. */
static float op_lshift(float a, float b) { return (float)(sp_trunc_u32(a) << (sp_trunc_u32(b) % 32u)); }
static float op_rshift(float a, float b) { return (float)(sp_trunc_u32(a) >> (sp_trunc_u32(b) % 32u)); }

static float op_abs(float x) { return fabsf(x); }
static float op_floor(float x) { return floorf(x); }
/* Measured from the floor, so negative input also gives a result that is not negative: -1.25 has
   the floor -2 and yields 0.75. A tiny negative such as -1e-10 rounds to 1 when narrowed to float. */
static float op_frac(float x) { return (float)((double)x - floor((double)x)); }
/* Zero gives minus infinity and a negative input NaN; neither is treated as an error. */
static float op_log(float x) { return (float)log((double)x); }
static float op_log10(float x) { return (float)log10((double)x); }
static float op_sqrt(float x) { return sqrtf(x); }
static float op_mtof(float x) { return sp_midi2cps(x); }

static float op_round(float x)
{
    const float a = fabsf(x);
    /* The negated test sends NaN out here too. From 2^23 on a float has no fractional part left,
       so the value is already whole. */
    if (!(a < 8388608.0f)) return x; /* 2^23 and beyond, or NaN */
    float whole;
    if (a < 0.5f) return copysignf(0.0f, x);
    whole = floorf(a);
    /* Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Comparing the fraction avoids
       adding 0.5 first, a sum that could itself round up to the next whole number. */
    return copysignf(a - whole >= 0.5f ? whole + 1.0f : whole, x);
}

/*        function          id            signature args message                      mode message            create init0 check */
MATH_WORD(quill_add, add_sign, "ff", NULL, UNKNOWN, 0, 0, 0, NULL, op_add, NULL)
MATH_WORD(quill_sub, sub_sign, "ff", NULL, UNKNOWN, 1, 0, 0, NULL, op_sub, NULL)
MATH_WORD(quill_mul, mul_sign, "ff", NULL, UNKNOWN, 1, 0, 1, NULL, op_mul, NULL)
MATH_WORD(quill_divide, div_sign, "ff", NULL, UNKNOWN, 0, 0, 0, NULL, op_div, NULL)
MATH_WORD(quill_mod, mod_sign, "ff", NULL, UNKNOWN, 1, 0, 0, NULL, op_mod, NULL)
MATH_WORD(quill_and, bitand, "ff", NULL, NULL, 1, 0, 0, NULL, op_and, NULL)
MATH_WORD(quill_or, bitor, "ff", NULL, NULL, 1, 0, 0, NULL, op_or, NULL)
MATH_WORD(quill_xor, bitxor, "ff", NULL, NULL, 1, 0, 0, NULL, op_xor, NULL)
MATH_WORD(quill_leftshift, lshift, "ff", NULL, NULL, 1, 0, 0, NULL, op_lshift, NULL)
MATH_WORD(quill_rightshift, rshift, "ff", NULL, NULL, 1, 0, 0, NULL, op_rshift, NULL)
MATH_WORD(quill_abs, abs, "f", NULL, UNKNOWN, 1, 0, 0, op_abs, NULL, NULL)
MATH_WORD(quill_floor, floor, "f", NULL, UNKNOWN, 1, 0, 0, op_floor, NULL, NULL)
MATH_WORD(quill_frac, frac, "f", NULL, UNKNOWN, 1, 0, 1, op_frac, NULL, NULL)
MATH_WORD(quill_log, log, "f", NULL, UNKNOWN, 1, 0, 0, op_log, NULL, NULL)
MATH_WORD(quill_log10, log10, "f", NULL, UNKNOWN, 1, 0, 0, op_log10, NULL, NULL)
MATH_WORD(quill_round, round, "f", NULL, UNKNOWN, 1, 0, 0, op_round, NULL, NULL)
MATH_WORD(quill_sqrt, sqrt, "f", NULL, NULL, 1, 0, 0, op_sqrt, NULL, NULL)
MATH_WORD(quill_mtof, mtof, "f", NULL, UNKNOWN, 1, 0, 1, op_mtof, NULL, NULL)
MATH_WORD(quill_max, max, "ff", NULL, UNKNOWN, 1, 0, 0, NULL, op_max, NULL)
MATH_WORD(quill_min, min, "ff", NULL, UNKNOWN, 1, 0, 0, NULL, op_min, NULL)
MATH_WORD(quill_limit, limit, "fff", "limit: not enough args\n", "limit: unknown mode!\n", 1, 0, 0, NULL, NULL, op_limit)
MATH_WORD(quill_eq, eq, "ff", "Not enough args for eq\n", "eq: unknown mode!\n", 0, 1, 0, NULL, op_eq, NULL)
MATH_WORD(quill_lt, lt, "ff", "Not enough args for lt\n", "lt: unknown mode!\n", 0, 1, 0, NULL, op_lt, NULL)
MATH_WORD(quill_gt, gt, "ff", "Not enough args for gt\n", "gt: unknown mode!\n", 0, 1, 0, NULL, op_gt, NULL)
MATH_WORD(quill_ne, ne, "ff", "Not enough args for ne\n", "ne: unknown mode!\n", 0, 1, 0, NULL, op_ne, NULL)
MATH_WORD(quill_branch, branch, "fff", "Not enough args for branch\n", "branch: unknown mode!\n", 0, 1, 0, NULL, NULL,
          op_branch)

/* ---- words with a value record ---- */

/* inv, bpm2dur, bpm2rate: the last input and its result, so a constant input costs a compare. */
typedef struct cached_value {
    /* Compared with the next input; the result beside it is always f of this value once create has
       succeeded. */
    float input;
    float result;
} cached_value;

/* Drives a one-input word whose pipe owns a cached_value. append_first decides whether the pipe
   joins the program before the argument is checked, and so who has to free the record when that
   check fails. */
static int run_cached(quill_value_stack* s, void* ud, uint32_t type, float (*f)(float), const char* args_message,
                      const char* mode_message, int append_first, float start)
{
    quillvm_data* vm = (quillvm_data*)ud;
    cached_value* c;
    float x;
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        c = (cached_value*)malloc(sizeof *c);
        if (c == NULL) return QUILL_NOT_OK;
        /* Placeholders until the argument has been read; a successful create replaces both. */
        c->input = start;
        c->result = start;
        if (append_first && quill_word_append(vm, type, c) == NULL) {
            free(c);
            return QUILL_NOT_OK;
        }
        if (quill_check_args(s, "f") != QUILL_OK) {
            quillvm_print(vm, "%s", args_message);
            s->error++;
            /* If the pipe was appended first it already owns the record, and freeing it here would
               make the destroy pass free it twice. */
            if (!append_first) free(c);
            return QUILL_NOT_OK;
        }
        x = quill_fast_pop_float(s);
        c->input = x;
        c->result = f(x);
        if (!append_first && quill_word_append(vm, type, c) == NULL) {
            free(c);
            return QUILL_NOT_OK;
        }
        return quill_fast_push_float(s, c->result);
    case QUILL_INIT:
    case QUILL_COMPUTE:
        c = (cached_value*)quill_word_state(vm);
        x = quill_fast_pop_float(s);
        /* A steady input skips the call to f: 120 into bpm2dur is worked out once as 0.5 and then
           pushed again from the record. NaN differs from itself, so it is recomputed on each pass. */
        if (x != c->input) {
            c->input = x;
            c->result = f(x);
        }
        return quill_fast_push_float(s, c->result);
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return unknown_mode(vm, s, mode_message);
    }
}

static float op_inv(float x) { return 1.0f / x; }
/* Seconds for one beat: 120 beats per minute give 0.5. */
static float op_bpm2dur(float x) { return 60.0f / x; }
/* Beats per second: 120 beats per minute give 2. */
static float op_bpm2rate(float x) { return x / 60.0f; }

/* Appended before the check, so a missing argument still leaves an inv pipe in the program. */
int quill_inv(quill_value_stack* s, void* ud)
{
    return run_cached(s, ud, QUILL_TYPE(inv), op_inv, "inv: not enough args\n", "inv: unknown mode!\n", 1, 0);
}

/* Unlike inv, this word and bpm2rate are appended after the check, so a missing argument leaves no
   pipe behind. */
int quill_bpm2dur(quill_value_stack* s, void* ud)
{
    return run_cached(s, ud, QUILL_TYPE(bpm2dur), op_bpm2dur, "bpm2dur: not enough args\n",
                      "bpm2dur: unknown mode!\n", 0, -100);
}

int quill_bpm2rate(quill_value_stack* s, void* ud)
{
    return run_cached(s, ud, QUILL_TYPE(bpm2rate), op_bpm2rate, "bpm2rate: not enough args\n",
                      "bpm2rate: unknown mode!\n", 0, -100);
}

#define AMPDB_FACTOR 0.115129255f

int quill_ampdb(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float* factor;
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        /* The check comes ahead of both the allocation and the append, so a failure here leaves
           nothing to undo. */
        if (quill_word_args(vm, s, "f", "ampdb: not enough args\n", QUILL_ARGS_RAISE) != QUILL_OK) return QUILL_NOT_OK;
        quill_fast_pop_float(s);
        factor = (float*)malloc(sizeof *factor);
        if (factor == NULL) return QUILL_NOT_OK;
        *factor = AMPDB_FACTOR;
        if (quill_word_append(vm, QUILL_TYPE(ampdb), factor) == NULL) {
            free(factor);
            return QUILL_NOT_OK;
        }
        /* The input was dropped and 0 stands in for the result; the real value is first computed
           at init. */
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        factor = (float*)quill_word_state(vm);
        *factor = AMPDB_FACTOR;
        /* Decibels to a linear factor: 0 gives 1, 20 gives about 10 and -20 about 0.1. */
        return quill_fast_push_float(s, expf(*factor * quill_fast_pop_float(s)));
    case QUILL_COMPUTE:
        factor = (float*)quill_word_state(vm);
        return quill_fast_push_float(s, expf(*factor * quill_fast_pop_float(s)));
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return unknown_mode(vm, s, "ampdb: unknown mode!\n");
    }
}

/* Tells whether its input differs from that of the compute pass before. It does not look at
   s->error, unlike most words here. */
int quill_changed(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float* previous;
    float x;
    switch (vm->mode) {
    case QUILL_CREATE:
        previous = (float*)calloc(1, sizeof *previous);
        /* One branch serves both failures, as free accepts the NULL left by a failed calloc. */
        if (previous == NULL || quill_word_append(vm, QUILL_TYPE(changed), previous) == NULL) {
            free(previous);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "f", "Invalid arguments for changed\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        quill_fast_pop_float(s);
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        quill_fast_pop_float(s);
        return quill_fast_push_float(s, 0);
    case QUILL_COMPUTE:
        previous = (float*)quill_word_state(vm);
        x = quill_fast_pop_float(s);
        /* The comparison has to come before the store below. The record starts at 0 and init does
           not change it, so inputs 5, 5, 7 give 1, 0, 1, and a first input of 0 gives 0. */
        quill_fast_push_float(s, x != *previous ? 1.0f : 0.0f);
        *previous = x;
        return QUILL_OK;
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* sr, dur, durs: one value of the context, captured at create. */
static int run_constant(quill_value_stack* s, void* ud, uint32_t type, float value, const char* mode_message)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float* kept;
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        /* Later passes push this copy and do not read the context again, so a setdurs further on
           in the program leaves an earlier dur or durs as it was. */
        kept = (float*)malloc(sizeof *kept);
        if (kept == NULL) return QUILL_NOT_OK;
        *kept = value;
        if (quill_word_append(vm, type, kept) == NULL) {
            free(kept);
            return QUILL_NOT_OK;
        }
        return quill_fast_push_float(s, value);
    case QUILL_INIT:
    case QUILL_COMPUTE:
        return quill_fast_push_float(s, *(const float*)quill_word_state(vm));
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return unknown_mode(vm, s, mode_message);
    }
}

int quill_sr(quill_value_stack* s, void* ud)
{
    const quillvm_data* vm = (const quillvm_data*)ud;
    /* The value matters just at create, as run_constant ignores it in the other passes. */
    const float rate = vm->mode == QUILL_CREATE ? (float)vm->sp->sampleRate : 0;
    return run_constant(s, ud, QUILL_TYPE(sr), rate, "sr: unknown mode!\n");
}

int quill_dur(quill_value_stack* s, void* ud)
{
    const quillvm_data* vm = (const quillvm_data*)ud;
    /* Divided in double and then narrowed: 441000 samples at 44100 per second give 10 seconds. */
    const float seconds =
        vm->mode == QUILL_CREATE ? (float)((double)vm->sp->length / (double)vm->sp->sampleRate) : 0;
    return run_constant(s, ud, QUILL_TYPE(dur), seconds, "pos: unknown mode!\n");
}

int quill_durs(quill_value_stack* s, void* ud)
{
    const quillvm_data* vm = (const quillvm_data*)ud;
    /* As a float the count is exact up to 2^24, or 16777216 samples; beyond that it is rounded. */
    const float samples = vm->mode == QUILL_CREATE ? (float)vm->sp->length : 0;
    return run_constant(s, ud, QUILL_TYPE(durs), samples, "pos: unknown mode!\n");
}

/* Gives the time in seconds by counting its own compute passes, so it advances by one sample each
   time this occurrence is computed. */
int quill_pos(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    uint32_t* counter;
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        counter = (uint32_t*)calloc(1, sizeof *counter);
        if (counter == NULL || quill_word_append(vm, QUILL_TYPE(pos), counter) == NULL) {
            free(counter);
            return QUILL_NOT_OK;
        }
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        *(uint32_t*)quill_word_state(vm) = 0;
        return quill_fast_push_float(s, 0);
    case QUILL_COMPUTE:
        counter = (uint32_t*)quill_word_state(vm);
        /* The count is pushed before it is raised, so the first compute pass after init gives 0;
           at 44100 samples per second the 44101st gives 1. */
        quill_fast_push_float(s, (float)*counter / (float)vm->sp->sampleRate);
        (*counter)++;
        return QUILL_OK;
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return unknown_mode(vm, s, "pos: unknown mode!\n");
    }
}

/* setdurs and srand: one number taken at create; later passes only pop it. */
int quill_setdurs(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(setdurs), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "f", "Not enough args for setdurs\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        /* Takes effect while the program is being created: a dur or durs that comes after this
           word captures the new length. The fraction is cut off. */
        vm->sp->length = sp_trunc_u64(quill_fast_pop_float(s));
        return QUILL_OK;
    case QUILL_INIT:
    case QUILL_COMPUTE:
        /* The number is pushed again on these passes and must be taken off, though the length
           stays as set at create. */
        quill_fast_pop_float(s);
        return QUILL_OK;
    case QUILL_DESTROY:
        return QUILL_OK;
    default:
        return QUILL_NOT_OK;
    }
}

int quill_srand(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    uint32_t seed;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(srand), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "f", "rseed: not enough arguments\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        seed = sp_trunc_u32(quill_fast_pop_float(s));
        quillvm_print(vm, "seed: %u\n", seed);
        sp_srand(vm->sp, seed);
        /* Kept beside the generator's own state because gen_quill and gen_eval start their private
           programs from this seed. */
        vm->seed = seed;
        return QUILL_OK;
    case QUILL_INIT:
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* Draws one number at create and holds it: init and compute push the same value again, so it does
   not vary from sample to sample. */
int quill_rand(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float* drawn;
    float low, high;
    switch (vm->mode) {
    case QUILL_CREATE:
        drawn = (float*)calloc(1, sizeof *drawn);
        if (drawn == NULL || quill_word_append(vm, QUILL_TYPE(rand), drawn) == NULL) {
            free(drawn);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "ff", "Not enough arguments for rand\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        /* The upper bound was pushed last and comes off first. */
        high = quill_fast_pop_float(s);
        /* The draw is scaled by 2^31 in double: with low 10, high 20 and a draw of 1073741824,
           which is half of that, the result is 15. */
        low = quill_fast_pop_float(s);
        *drawn = (float)((double)low + ((double)high - (double)low) * (double)sp_rand(vm->sp) / 2147483648.0);
        return quill_fast_push_float(s, *drawn);
    case QUILL_INIT:
    case QUILL_COMPUTE:
        /* Both bounds are dropped unread, so changing them after create has no effect on the
           value. */
        quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        return quill_fast_push_float(s, *(const float*)quill_word_state(vm));
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        quillvm_print(vm, "rand: Unknown mode!\n");
        return QUILL_OK;
    }
}
