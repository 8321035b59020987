/* The table oscillator word: the recipe the module words follow. */
#include "Tonewright/Native/Quill/quill_words.h"

#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_osc.h"

/* Create allocates this and destroy releases it together with the oscillator. The table is
   borrowed, so destroy leaves it alone. */
typedef struct osc_state {
    sp_osc* osc;
    sp_ftbl* ft; /* the table map's */
} osc_state;

int quill_osc(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    osc_state* st;
    const char* name;
    float phase, amp, freq;
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        st = (osc_state*)calloc(1, sizeof *st);
        if (st == NULL) return QUILL_NOT_OK;
        sp_osc_create(&st->osc);
        /* If the state cannot be registered, destroy will not find it, so it is released here.
           After success, later failures leave it to destroy. */
        if (quillvm_add_ugen(vm, QUILL_TYPE(osc), st) != QUILL_OK) {
            sp_osc_destroy(&st->osc);
            free(st);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "fffs", "Invalid arguments for osc.\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        name = quill_stack_pop_string(s);
        /* The arguments are frequency, amplitude, phase and table name, deepest first. Create
           needs just the name, but the numbers must leave the stack too. */
        quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        if (quillvm_ftmap_search(vm, name, &st->ft) != QUILL_OK) {
            s->error++;
            return QUILL_NOT_OK;
        }
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        st = (osc_state*)quill_word_state(vm);
        quill_stack_pop_string(s);
        phase = quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        /* The table found at create is used here, and the phase takes effect at this point alone. */
        sp_osc_init(vm->sp, st->osc, st->ft, phase);
        return quill_fast_push_float(s, 0);
    case QUILL_COMPUTE:
        st = (osc_state*)quill_word_state(vm);
        /* The top number is the phase, which is dropped while running. The name is not on the
           stack in compute. */
        quill_fast_pop_float(s);
        amp = quill_fast_pop_float(s);
        freq = quill_fast_pop_float(s);
        st->osc->freq = freq;
        st->osc->amp = amp;
        /* The variable phase is reused to receive the output sample. */
        sp_osc_compute(vm->sp, st->osc, NULL, &phase);
        return quill_fast_push_float(s, phase);
    case QUILL_DESTROY:
        st = (osc_state*)quill_word_state(vm);
        sp_osc_destroy(&st->osc);
        free(st);
        return QUILL_OK;
    default:
        quillvm_print(vm, "Error: Unknown mode!\n");
        s->error++;
        return QUILL_NOT_OK;
    }
}
