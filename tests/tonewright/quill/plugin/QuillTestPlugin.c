/* A plug-in library for the loader words: "quill_return_ugen" gives a word that adds 1 to the
   top of the stack; "quill_return_ugen_multi" gives, for index 0, one that doubles it and, for
   index 1, one that pushes how many times its own occurrence was computed (0 while
   compiling). */
#include <stdlib.h>

#include "Tonewright/Native/Quill/quill.h"

static int add_one(quillvm_data* vm, quill_value_stack* s, void** ud)
{
    (void)ud;
    if (vm->mode != QUILL_DESTROY) quill_stack_push_float(s, quill_stack_pop_float(s) + 1.0f);
    return QUILL_OK;
}

static int twice(quillvm_data* vm, quill_value_stack* s, void** ud)
{
    (void)ud;
    if (vm->mode != QUILL_DESTROY) quill_stack_push_float(s, quill_stack_pop_float(s) * 2.0f);
    return QUILL_OK;
}

static int counter(quillvm_data* vm, quill_value_stack* s, void** ud)
{
    switch (vm->mode) {
    case QUILL_CREATE:
        quill_stack_push_float(s, 0.0f);
        break;
    case QUILL_INIT:
        *ud = calloc(1, sizeof(float));
        quill_stack_push_float(s, 0.0f);
        break;
    case QUILL_COMPUTE:
        quill_stack_push_float(s, ++*(float*)*ud);
        break;
    case QUILL_DESTROY:
        free(*ud);
        *ud = NULL;
        break;
    default:
        break;
    }
    return QUILL_OK;
}

quill_plugin_fn quill_return_ugen(void)
{
    return add_one;
}

int quill_return_ugen_multi(int index, quill_plugin_fn* out)
{
    if (index == 0) *out = twice;
    else if (index == 1) *out = counter;
    else return QUILL_NOT_OK;
    return QUILL_OK;
}
