/*
 * Keeps a program as a linked list of pipes and runs it by walking that list once per pass, with
 * vm->mode telling each word what the pass is for. A pipe of type 0 holds a float, type 1 a
 * string, and a higher type calls flist[type - 2]. Two pipe lists and two table maps take turns:
 * quillvm_reinit points tmp and ftmap at the idle pair, the parser fills it, and quillvm_swap
 * either adopts it or goes back to the old pair.
 */
#include "Tonewright/Native/Quill/quill_words.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* An empty list has last pointing at its own root node, so append_pipe needs no special case. For
   the same reason the struct must not be copied by value. */
int plumbing_init(quillvm_pipe_list* list)
{
    list->npipes = 0;
    list->tick = 1;
    list->root.next = NULL;
    list->last = &list->root;
    return QUILL_OK;
}

int quillvm_init(quillvm_data* vm)
{
    vm->sp = NULL;
    quill_htable_init(&vm->quill.dict);
    vm->quill.nfunc = 0;
    vm->quill.flist = NULL;
    vm->current_pipe = 0;
    plumbing_init(&vm->main);
    plumbing_init(&vm->alt);
    vm->pipes = &vm->main;
    vm->tmp = &vm->main;
    vm->mode = QUILL_CREATE;
    vm->log.write = NULL;
    vm->log.ud = NULL;
    vm->quill.stack.sink = &vm->log;
    quill_stack_init(&vm->quill.stack);
    vm->delete_ft = 1;
    /* quillvm_ftmap_init is given only the vm and works on the map in vm->ftmap, so each map is
       selected in turn. Ending on ft1 matches current_pipe being 0. */
    vm->ftmap = vm->ft2;
    quillvm_ftmap_init(vm);
    vm->ftmap = vm->ft1;
    vm->ftnew = vm->ft1;
    vm->ftold = vm->ft2;
    quillvm_ftmap_init(vm);
    vm->seed = (uint32_t)time(NULL);
    vm->fp = NULL;
    for (int i = 0; i < QUILL_NREGISTERS; ++i) vm->p[i] = 0;
    vm->next = NULL;
    vm->last = NULL;
    vm->depth = 0;
    vm->plan = NULL;
    return QUILL_OK;
}

void quillvm_set_log(quillvm_data* vm, quill_write_fn write, void* ud)
{
    vm->log.write = write;
    vm->log.ud = ud;
    vm->quill.stack.sink = &vm->log;
}

static void append_pipe(quillvm_pipe_list* list, quillvm_pipe* pipe)
{
    pipe->next = NULL;
    list->last->next = pipe;
    list->last = pipe;
    list->npipes++;
}

int quillvm_add_float(quillvm_data* vm, quillvm_pipe_list* list, float value)
{
    quillvm_pipe* pipe = (quillvm_pipe*)malloc(sizeof *pipe);
    float* cell = (float*)malloc(sizeof *cell);
    if (pipe == NULL || cell == NULL) {
        free(pipe);
        free(cell);
        quillvm_print(vm, "Memory error\n");
        return QUILL_NOT_OK;
    }
    *cell = value;
    pipe->type = 0;
    pipe->size = sizeof(float);
    pipe->ud = cell;
    append_pipe(list, pipe);
    return QUILL_OK;
}

char* quillvm_add_string(quillvm_data* vm, quillvm_pipe_list* list, const char* text)
{
    const size_t n = strlen(text) + 1;
    quillvm_pipe* pipe = (quillvm_pipe*)malloc(sizeof *pipe);
    char* copy = (char*)malloc(n);
    if (pipe == NULL || copy == NULL) {
        free(pipe);
        free(copy);
        quillvm_print(vm, "Memory error\n");
        return NULL;
    }
    memcpy(copy, text, n);
    pipe->type = 1;
    pipe->size = n;
    pipe->ud = copy;
    append_pipe(list, pipe);
    return copy;
}

/* Appends to vm->tmp, the list under construction, not to vm->pipes, which may still hold the old
   program. The state is not freed by plumbing_destroy, so a word that allocates it must free it in
   its destroy pass. On NULL the state still belongs to the caller. */
quillvm_pipe* quill_word_append(quillvm_data* vm, uint32_t type, void* state)
{
    quillvm_pipe* pipe = (quillvm_pipe*)malloc(sizeof *pipe);
    if (pipe == NULL) {
        quillvm_print(vm, "Memory error\n");
        return NULL;
    }
    pipe->type = type;
    pipe->size = 0;
    pipe->ud = state;
    append_pipe(vm->tmp, pipe);
    return pipe;
}

int quillvm_add_ugen(quillvm_data* vm, uint32_t type, void* ud)
{
    return quill_word_append(vm, type, ud) != NULL ? QUILL_OK : QUILL_NOT_OK;
}

/* Runs one pass over the list. The next, pipes and tmp pointers are saved and put back, so a pass
   started from inside a word leaves the outer walk intact. */
int plumbing_compute(quillvm_data* vm, quillvm_pipe_list* list, int mode)
{
    quillvm_pipe* const kept_next = vm->next;
    quillvm_pipe_list* const kept_pipes = vm->pipes;
    quillvm_pipe_list* const kept_tmp = vm->tmp;
    quill_value_stack* const stack = &vm->quill.stack;
    quillvm_pipe* pipe = list->root.next;
    vm->mode = mode;
    vm->pipes = list;
    if (mode == QUILL_DESTROY) quill_stack_init(stack);
    for (uint32_t i = 0; i < list->npipes && pipe != NULL; ++i) {
        /* Set before the word runs and read back after it, so a word can look at the pipe that
           follows, as ref does, and a change to vm->next redirects the walk. */
        vm->next = pipe->next;
        if (pipe->type == 0) {
            /* Floats are pushed in every pass but destroy, strings only at init. That is why the
               compute branch of a word pops its float arguments and no strings. */
            if (mode != QUILL_DESTROY) quill_fast_push_float(stack, *(const float*)pipe->ud);
        } else if (pipe->type == 1) {
            if (mode == QUILL_INIT) {
                const char* text = (const char*)pipe->ud;
                quill_stack_push_string(stack, &text);
            }
        } else if (pipe->type - 2u < vm->quill.nfunc) {
            /* Types 0 and 1 are taken by literals, so crossfade, type 42, is entry 40. */
            const quill_word_entry* word = &vm->quill.flist[pipe->type - 2u];
            vm->last = pipe;
            word->func(stack, word->ud);
        }
        pipe = vm->next;
    }
    vm->next = kept_next;
    vm->pipes = kept_pipes;
    vm->tmp = kept_tmp;
    return QUILL_OK;
}

int quillvm_compute(quillvm_data* vm, int mode)
{
    return plumbing_compute(vm, vm->pipes, mode);
}

/* Frees the pipes and the values of literals only. Word state has to be released by a destroy pass
   beforehand. */
int plumbing_destroy(quillvm_pipe_list* list)
{
    quillvm_pipe* pipe = list->root.next;
    for (uint32_t i = 0; i < list->npipes && pipe != NULL; ++i) {
        quillvm_pipe* next = pipe->next;
        if (pipe->type < 2) free(pipe->ud);
        free(pipe);
        pipe = next;
    }
    list->npipes = 0;
    list->root.next = NULL;
    list->last = &list->root;
    return QUILL_OK;
}

int quillvm_clean(quillvm_data* vm)
{
    quill_block_plan_free(vm);
    /* This pass calls words through flist and reads their pipes, so it must come before either is
       freed. */
    quillvm_compute(vm, QUILL_DESTROY);
    quill_htable_destroy(&vm->quill.dict);
    plumbing_destroy(vm->pipes);
    quillvm_ftmap_destroy(vm);
    if (vm->fp != NULL) quillvm_close_file(vm);
    free(vm->quill.flist);
    vm->quill.flist = NULL;
    vm->quill.nfunc = 0;
    return QUILL_OK;
}

/* Switches to the other list and map for a new parse. vm->pipes stays on the old program, which
   quillvm_swap needs in order to destroy it or keep it. */
int quillvm_reinit(quillvm_data* vm)
{
    vm->current_pipe = !vm->current_pipe;
    quillvm_pipe_list* const fresh = vm->current_pipe ? &vm->alt : &vm->main;
    vm->ftmap = vm->current_pipe ? vm->ft2 : vm->ft1;
    vm->ftnew = vm->ftmap;
    vm->ftold = vm->current_pipe ? vm->ft1 : vm->ft2;
    plumbing_init(fresh);
    vm->tmp = fresh;
    quill_stack_init(&vm->quill.stack);
    quillvm_ftmap_init(vm);
    return QUILL_OK;
}

int quillvm_swap(quillvm_data* vm, int parse_status)
{
    if (parse_status == QUILL_OK) {
        quill_block_plan_free(vm);
        quillvm_compute(vm, QUILL_DESTROY);
        plumbing_destroy(vm->pipes);
        /* quillvm_ftmap_destroy acts on vm->ftmap, so the old map is selected just for that call
           and the new one straight after. */
        vm->ftmap = vm->ftold;
        quillvm_ftmap_destroy(vm);
        vm->ftmap = vm->ftnew;
        vm->pipes = vm->tmp;
        if (vm->sp != NULL) vm->sp->position = 0;
        quillvm_compute(vm, QUILL_INIT);
    } else {
        quillvm_print(vm, "Did not recompile...\n");
        /* The failed program may have created state before it stopped, so it gets its own destroy
           pass. ftmap still selects the new map here and is switched back only after that map is
           destroyed. */
        plumbing_compute(vm, vm->tmp, QUILL_DESTROY);
        plumbing_destroy(vm->tmp);
        quill_stack_init(&vm->quill.stack);
        quillvm_ftmap_destroy(vm);
        vm->ftmap = vm->ftold;
        vm->current_pipe = !vm->current_pipe;
        vm->pipes = vm->current_pipe ? &vm->alt : &vm->main;
        vm->tmp = vm->pipes;
        if (vm->sp != NULL) vm->sp->position = 0;
    }
    return QUILL_OK;
}

/* The callback runs after quillvm_reinit and before the parse, so what it adds goes into the new
   program and can be used by the text. The result is QUILL_OK even when the text does not parse;
   the old program then stays in place. */
int quillvm_recompile_string_v2(quillvm_data* vm, const char* text, void* ud, quillvm_recompile_fn callback)
{
    vm->fp = NULL;
    quillvm_reinit(vm);
    if (callback != NULL) callback(vm, ud);
    quillvm_swap(vm, plumbing_parse_string(vm, vm->tmp, text));
    return QUILL_OK;
}

quillvm_pipe_list* quillvm_get_pipes(quillvm_data* vm)
{
    return vm->tmp;
}

int quillvm_open_file(quillvm_data* vm, const char* filename)
{
    vm->fp = fopen(filename, "r");
    if (vm->fp == NULL) {
        quillvm_print(vm, "There was a problem opening the file %s\n", filename);
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}

int quillvm_close_file(quillvm_data* vm)
{
    if (vm->fp != NULL) fclose(vm->fp);
    vm->fp = NULL;
    return QUILL_OK;
}

int quillvm_print(quillvm_data* vm, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    quill_sink_vprintf(&vm->log, QUILL_LOGSTREAM, fmt, args);
    va_end(args);
    return 0;
}

/* Writes the list back as source text. The %g format keeps six significant digits, so 0.1234567
   comes out as 0.123457. */
void plumbing_write_code(quillvm_data* vm, quillvm_pipe_list* list, FILE* fp)
{
    const quillvm_pipe* pipe = list->root.next;
    for (uint32_t i = 0; i < list->npipes && pipe != NULL; ++i, pipe = pipe->next) {
        if (pipe->type == 0) {
            fprintf(fp, "%g ", (double)*(const float*)pipe->ud);
        } else if (pipe->type == 1) {
            fprintf(fp, "'%s' ", (const char*)pipe->ud);
        } else if (pipe->type - 2u < vm->quill.nfunc) {
            fprintf(fp, "%s ", vm->quill.flist[pipe->type - 2u].name);
        }
    }
}

void quillvm_write_code(quillvm_data* vm, FILE* fp)
{
    plumbing_write_code(vm, vm->pipes, fp);
}
