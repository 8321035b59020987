/*
 * Fills a local word array from QUILL_WORDS, enters it in the dictionary and keeps a heap copy,
 * which the pipe runner indexes by type.
 */
#include "Tonewright/Native/Quill/quill_words.h"

#include <stdlib.h>
#include <string.h>

_Static_assert(QUILL_NWORDS == 206, "the dictionary holds 206 words");
_Static_assert(QUILL_TYPE(osc) == 116 && QUILL_TYPE(crossfade) == 42 && QUILL_TYPE(triangle) == 193 &&
                   QUILL_TYPE(zrev) == 207,
               "pipe types follow the registration order");

int quillvm_register(quillvm_data* vm)
{
    /* A set flist means the dictionary is already filled, so a repeated call changes nothing. */
    if (vm->quill.flist != NULL) return QUILL_OK;
    quill_word_entry words[QUILL_NWORDS + 1] = {
#define QUILL_ENTRY(id, name, fn) {name, fn, NULL},
        QUILL_WORDS(QUILL_ENTRY)
#undef QUILL_ENTRY
        {NULL, NULL, NULL}};
    for (int i = 0; i < QUILL_NWORDS; ++i) words[i].ud = vm;
    quill_register_func(&vm->quill, words);
    vm->quill.flist = (quill_word_entry*)malloc(sizeof(quill_word_entry) * (vm->quill.nfunc + 1u));
    if (vm->quill.flist == NULL) {
        /* Undo the dictionary as well, so that nfunc and flist agree that no word is registered. */
        quill_htable_destroy(&vm->quill.dict);
        vm->quill.nfunc = 0;
        return QUILL_NOT_OK;
    }
    memcpy(vm->quill.flist, words, sizeof(quill_word_entry) * (vm->quill.nfunc + 1u));
    return QUILL_OK;
}
