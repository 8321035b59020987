/* The runner of the module words. */
#include "Tonewright/Native/Quill/quill_module.h"

#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

int qm_invalid(quillvm_data* vm, quill_value_stack* s, const char* word, const char* what, float value)
{
    quillvm_print(vm, "%s: invalid %s %g\n", word, what, (double)value);
    s->error++;
    return QUILL_NOT_OK;
}

int qm_seconds(quillvm_data* vm, quill_value_stack* s, const char* word, const char* what, float seconds)
{
    /* The bound is the longest line in samples over the sample rate, worked in double. A NaN fails
       both comparisons in qm_within, so it is refused before it can become a length. */
    if (qm_within(seconds, 0.0, (double)SP_MAX_BUFFER_SAMPLES / (double)vm->sp->sampleRate)) return QUILL_OK;
    return qm_invalid(vm, s, word, what, seconds);
}

int qm_table(quillvm_data* vm, quill_value_stack* s, const char* name, sp_ftbl** ft)
{
    /* A null name is refused before the lookup. Callers may read *ft after QUILL_OK alone, and
       nothing is printed here. */
    if (name != NULL && quillvm_ftmap_search(vm, name, ft) == QUILL_OK) return QUILL_OK;
    s->error++;
    return QUILL_NOT_OK;
}

/* The first pass counts both kinds so that the second can fill each array from its end while the
   stack gives up the top first. For "ffs" the counts are nf 2 and ns 1, and the pops land in
   str[0], num[1], num[0]. The depth and types must have been checked already, and neither kind may
   exceed QM_MAX_ARGS. */
void qm_pop_args(quill_value_stack* s, const char* sig, qm_args* a)
{
    int n = 0, nf = 0, ns = 0;
    for (const char* c = sig; *c != '\0'; ++c, ++n) {
        if (*c == 's')
            ++ns;
        else
            ++nf;
    }
    for (int i = n - 1; i >= 0; --i) {
        if (sig[i] == 's')
            a->str[--ns] = quill_stack_pop_string(s);
        else
            a->num[--nf] = quill_fast_pop_float(s);
    }
}

/* Create and init produce no sound, but the words that follow still need this word's outputs on
   the stack to pop. With QM_PUSH_SIGNAL the signature must hold a number, or num[0] would be read
   unset. */
static int push_placeholders(quill_value_stack* s, const quill_mword* w, const qm_args* a)
{
    int status = QUILL_OK;
    for (int i = 0; i < w->nout; ++i) {
        const float v = (w->flags & QM_PUSH_SIGNAL) ? a->num[0] : 0.0f;
        if (quill_fast_push_float(s, v) != QUILL_OK) status = QUILL_NOT_OK;
    }
    return status;
}

int quill_run_mword(quill_value_stack* s, void* ud, const quill_mword* w)
{
    quillvm_data* vm = (quillvm_data*)ud;
    qm_record* r;
    qm_args a;
    int nf = 0;
    if ((w->flags & QM_STOP_ON_ERROR) && s->error != 0) return QUILL_NOT_OK;
    /* The per-sample path first: the count of numbers was kept at create. */
    if (vm->mode == QUILL_COMPUTE) {
        float out[2] = {0.0f, 0.0f};
        r = (qm_record*)quill_word_state(vm);
        /* Strings are not popped in compute, so the numbers alone must be on the stack here. */
        for (int i = r->nf - 1; i >= 0; --i)
            a.num[i] = quill_fast_pop_float(s);
        /* A word whose init failed still pops its numbers and pushes zeros, which keeps the stack
           depth right for the words after it. */
        if (r->ready) {
            w->step(vm->sp, r, a.num, out);
            if (w->report != NULL) w->report(vm, r);
        }
        quill_fast_push_float(s, out[0]);
        if (w->nout > 1) quill_fast_push_float(s, out[1]);
        return QUILL_OK;
    }
    for (const char* c = w->sig; *c != '\0'; ++c)
        if (*c != 's') ++nf;
    switch (vm->mode) {
    case QUILL_CREATE:
        r = (qm_record*)calloc(1, sizeof *r);
        if (r == NULL) return QUILL_NOT_OK;
        r->word = w;
        r->nf = (uint8_t)nf;
        /* The record came zeroed from calloc, so the word's free must cope with a null mod when
           make fails. */
        if (!w->make(vm, r)) {
            w->free(r);
            free(r);
            quillvm_print(vm, "%s: out of memory\n", w->word);
            s->error++;
            return QUILL_NOT_OK;
        }
        /* Once the append succeeds the record belongs to the program: the failures below return
           without freeing it, and destroy releases it. */
        if (quill_word_append(vm, w->type, r) == NULL) {
            w->free(r);
            free(r);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, w->sig, w->args_message,
                            (w->flags & QM_KEEP_FLAG) ? QUILL_ARGS_KEEP : QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        qm_pop_args(s, w->sig, &a);
        if (w->create != NULL && w->create(vm, s, r, &a) != QUILL_OK) return QUILL_NOT_OK;
        if (w->flags & QM_READY_AT_CREATE) r->ready = 1;
        return push_placeholders(s, w, &a);
    case QUILL_INIT:
        r = (qm_record*)quill_word_state(vm);
        qm_pop_args(s, w->sig, &a);
        r->reported = 0;
        if (!(w->flags & QM_READY_AT_CREATE)) {
            /* Clearing ready before the set-up means that a failed repeat of init leaves the word
               silent instead of running on a half-set module. */
            r->ready = 0;
            if (s->error != 0) return QUILL_NOT_OK;
            if (w->init != NULL && w->init(vm, s, r, &a) != QUILL_OK) return QUILL_NOT_OK;
            r->ready = 1;
        }
        return push_placeholders(s, w, &a);
    case QUILL_DESTROY:
        r = (qm_record*)quill_word_state(vm);
        if (r != NULL) {
            w->free(r);
            free(r);
        }
        return QUILL_OK;
    default:
        if (w->flags & QM_MODE_ERROR)
            quillvm_print(vm, "Error: Unknown mode!\n");
        else if (w->flags & QM_MODE_LOWER)
            quillvm_print(vm, "%s: unknown mode!\n", w->word);
        else if (!(w->flags & QM_MODE_SILENT))
            quillvm_print(vm, "%s: Unknown mode!\n", w->word);
        if (!(w->flags & QM_MODE_FAILS)) return QUILL_OK;
        s->error++;
        return QUILL_NOT_OK;
    }
}
