#include "Tonewright/Native/Quill/quill_words.h"

#include <stdlib.h>
#include <string.h>

_Static_assert(QUILL_NWORDS == 206, "the dictionary holds 206 words");
_Static_assert(QUILL_TYPE(osc) == 116 && QUILL_TYPE(crossfade) == 42 && QUILL_TYPE(triangle) == 193 &&
                   QUILL_TYPE(zrev) == 207,
               "pipe types follow the registration order");

int quillvm_register(quillvm_data* vm)
{
    quill_word_entry words[QUILL_NWORDS + 1] = {
#define QUILL_ENTRY(id, name, fn) {name, fn, NULL},
        QUILL_WORDS(QUILL_ENTRY)
#undef QUILL_ENTRY
        {NULL, NULL, NULL}};
    for (int i = 0; i < QUILL_NWORDS; ++i) words[i].ud = vm;
    vm->log.write = NULL;
    vm->log.ud = NULL;
    vm->quill.stack.sink = &vm->log;
    quill_htable_init(&vm->quill.dict);
    quill_register_func(&vm->quill, words);
    vm->quill.flist = (quill_word_entry*)malloc(sizeof(quill_word_entry) * (vm->quill.nfunc + 1u));
    if (vm->quill.flist == NULL) {
        quill_htable_destroy(&vm->quill.dict);
        vm->quill.nfunc = 0;
        return QUILL_NOT_OK;
    }
    memcpy(vm->quill.flist, words, sizeof(quill_word_entry) * (vm->quill.nfunc + 1u));
    return QUILL_OK;
}

/* Words not available in this build: their create names them and fails. */
int quill_pending_word(quill_value_stack* stack, void* ud, const char* name)
{
    quillvm_data* vm = (quillvm_data*)ud;
    if (vm->mode != QUILL_CREATE) return QUILL_NOT_OK;
    quillvm_print(vm, "%s: this word is not available in this build.\n", name);
    stack->error++;
    return QUILL_NOT_OK;
}

#define QUILL_PENDING(fn, name) \
    int fn(quill_value_stack* stack, void* ud) { return quill_pending_word(stack, ud, name); }
QUILL_PENDING(quill_eval, "eval")
QUILL_PENDING(quill_fc, "fc")
QUILL_PENDING(quill_fe, "fe")
QUILL_PENDING(quill_fl, "fl")
QUILL_PENDING(quill_fli, "fli")
QUILL_PENDING(quill_gen_eval, "gen_eval")
QUILL_PENDING(quill_gen_quill, "gen_quill")
QUILL_PENDING(quill_load, "load")
QUILL_PENDING(quill_render, "render")
QUILL_PENDING(quill_writecode, "writecode")
