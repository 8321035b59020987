/* Named tables, variables and parameter registers. */
#include "Tonewright/Native/Quill/quill_words.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* Element floor(index) reduced modulo the size; negative, NaN and empty tables give element 0. */
static float* table_element(const sp_ftbl* ft, float index)
{
    /* An empty table has to be caught here, as the remainder below would divide by zero. */
    if (ft->size == 0) return &ft->table[0];
    /* For a table of 8 points, index 9.7 is floored to 9 and lands on element 1. */
    return &ft->table[sp_trunc_u64(floor((double)index)) % ft->size];
}

/* Register p[index] (truncated toward zero), or NULL outside 0-15. */
static float* reg(quillvm_data* vm, float index)
{
    /* Truncation sends -0.5 to register 0, while -1 and 16 give NULL. */
    const int32_t i = sp_trunc_i32(index);
    return i >= 0 && i < QUILL_NREGISTERS ? &vm->p[i] : NULL;
}

/* Names an address the map must never free. */
static int bind_unowned(quillvm_data* vm, const char* name, float* address)
{
    int status;
    /* Ownership is decided by the flag in force when the entry is added, so it is off for that one
       call. It is switched back on before returning, whether or not the add worked, because later
       entries rely on it. */
    quillvm_ftmap_delete(vm, 0);
    status = quillvm_ftmap_add_userdata(vm, name, address);
    quillvm_ftmap_delete(vm, 1);
    return status;
}

/* Fails a word with its message and raises the error count. */
static int refuse(quillvm_data* vm, quill_value_stack* s, const char* fmt, ...) QUILL_PRINTF(3, 4);
/* The result is QUILL_NOT_OK in every case, so a word can return the call directly. */
static int refuse(quillvm_data* vm, quill_value_stack* s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    quill_sink_vprintf(&vm->log, QUILL_LOGSTREAM, fmt, args);
    va_end(args);
    s->error++;
    return QUILL_NOT_OK;
}

/* Makes a table at create only. Later passes just clear the arguments, so the contents are not
   wiped when the program runs. */
int quill_zeros(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    sp_ftbl* ft;
    float size;
    const char* name;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(zeros), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "sf", "Init: not enough arguments for zeros\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        size = quill_fast_pop_float(s);
        name = quill_stack_pop_string(s);
        /* Written as a negated range so that NaN, which fails both comparisons, is refused as
           well. A size of 0 is accepted, which is why table_element handles empty tables. */
        if (!(size >= 0 && size <= QUILL_MAX_TABLE_POINTS)) {
            quillvm_print(vm, "zeros: invalid table size %g for '%s'\n", (double)size, name);
            s->error++;
            return QUILL_NOT_OK;
        }
        if (!sp_ftbl_create(vm->sp, &ft, sp_trunc_u64(size))) {
            quillvm_print(vm, "zeros: out of memory for '%s' of %g points\n", name, (double)size);
            s->error++;
            return QUILL_NOT_OK;
        }
        return quillvm_ftmap_add(vm, name, ft);
    case QUILL_INIT:
        quill_drop_args(s, "sf");
        return QUILL_OK;
    case QUILL_COMPUTE:
        /* The name is absent here because strings are pushed only at init. */
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* var and varset: a float cell owned by the map. */
static int add_cell(quillvm_data* vm, const char* name, float value)
{
    float* cell = (float*)malloc(sizeof *cell);
    if (cell == NULL) return QUILL_NOT_OK;
    *cell = value;
    /* Once the add succeeds the map owns the cell. If it fails nothing else knows the address, so
       it is freed here. */
    if (quillvm_ftmap_add_userdata(vm, name, cell) != QUILL_OK) {
        free(cell);
        return QUILL_NOT_OK;
    }
    return QUILL_OK;
}

/* Creates a cell holding 0 during the parse, so that get and set further on in the text can find
   it by name. */
int quill_var(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(var), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "Init: not enough arguments for var\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        return add_cell(vm, quill_stack_pop_string(s), 0);
    case QUILL_INIT:
        quill_stack_pop_string(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* The starting value is stored at create only. Init and compute discard their arguments, so a
   value written by set survives from pass to pass and is not reset to the starting one. */
int quill_varset(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float value;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(varset), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "sf", "Init: not enough arguments for varset\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        value = quill_fast_pop_float(s);
        return add_cell(vm, quill_stack_pop_string(s), value);
    case QUILL_INIT:
        quill_drop_args(s, "sf");
        return QUILL_OK;
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* get and set keep the cell's address as their pipe's state. */
int quill_get(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    const char* name;
    void* cell;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(get), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "Not enough arguments for get\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        name = quill_stack_pop_string(s);
        /* The lookup happens once, at create. The name must therefore be defined earlier in the
           program, or be put in the map before the parse. */
        if (quillvm_ftmap_search_kind(vm, name, QUILL_UD_CELL, &cell) != QUILL_OK) {
            return refuse(vm, s, "get: could not find table '%s'\n", name);
        }
        pipe->ud = cell;
        /* Pushes the current value already at create, so words that read their arguments during
           the parse see the real number. */
        return quill_fast_push_float(s, *(const float*)cell);
    case QUILL_INIT:
        /* Init has the name on the stack as well. Once it is popped the rest is the same as
           compute. */
        quill_stack_pop_string(s);
        /* fall through */
    case QUILL_COMPUTE:
        /* No cell when the create failed: a program that did not compile is never run, but a
           pass over it must not crash. */
        cell = quill_word_state(vm);
        return quill_fast_push_float(s, cell != NULL ? *(const float*)cell : 0);
    default:
        return QUILL_OK;
    }
}

int quill_set(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    const char* name;
    void* cell;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(set), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "fs", "Not enough arguments for set\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        /* The name is on top and the value below it. */
        name = quill_stack_pop_string(s);
        if (quillvm_ftmap_search_kind(vm, name, QUILL_UD_CELL, &cell) != QUILL_OK) {
            return refuse(vm, s, "set: could not find table '%s'\n", name);
        }
        /* With the address kept, compute needs no search. The write just below also happens at
           create, so a later get in the same text reads the new value while parsing. */
        pipe->ud = cell;
        *(float*)cell = quill_fast_pop_float(s);
        return QUILL_OK;
    case QUILL_INIT:
        quill_stack_pop_string(s);
        /* fall through */
    case QUILL_COMPUTE: {
        /* The value is popped before the cell is tested, so the stack stays balanced even without
           a cell. */
        const float value = quill_fast_pop_float(s);
        cell = quill_word_state(vm);
        if (cell != NULL) *(float*)cell = value;
        return QUILL_OK;
    }
    default:
        return QUILL_OK;
    }
}

/* Gives a name to the data of the pipe that follows. Create can only check the argument, because
   the next pipe has not been parsed yet; the binding is made at init, when the list is complete. */
int quill_ref(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    /* plumbing_compute sets vm->next before it calls the word, so at init this is the pipe right
       after ref. */
    const quillvm_pipe* next = vm->next;
    const char* name;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(ref), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "ref: Invalid arguments.\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        quill_stack_pop_string(s);
        return QUILL_OK;
    case QUILL_INIT:
        name = quill_stack_pop_string(s);
        /* Only a number cell or a word's state can be named: not a text, not nothing. */
        if (name == NULL || next == NULL || next->type == 1 || next->ud == NULL) {
            return refuse(vm, s, "%s", "ref: Invalid arguments.\n");
        }
        /* The address belongs to the other pipe and is released with it, so the map must not own
           it. */
        return bind_unowned(vm, name, (float*)next->ud);
    default:
        return QUILL_OK;
    }
}

int quill_p(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const float* r;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(p), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "f", "Not enough arguments for P\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        /* fall through */
    case QUILL_INIT:
    case QUILL_COMPUTE:
        /* The three passes share this code, so the register is read afresh each time. An index
           outside 0-15 pushes 0 and raises no error. */
        r = reg(vm, quill_fast_pop_float(s));
        return quill_fast_push_float(s, r != NULL ? *r : 0);
    default:
        return QUILL_OK;
    }
}

int quill_pset(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float* r;
    float value;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(pset), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "ff", "Pset: Not enough arguments\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        /* fall through */
    case QUILL_COMPUTE:
        /* The index is on top and the value below: 0.5 3 pset stores 0.5 in register 3. An index
           out of range still consumes both numbers but stores nothing. */
        r = reg(vm, quill_fast_pop_float(s));
        value = quill_fast_pop_float(s);
        if (r != NULL) *r = value;
        return QUILL_OK;
    case QUILL_INIT:
        /* Init leaves the registers alone; they are written at create and compute only. */
        quill_drop_args(s, "ff");
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

int quill_palias(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const char* name;
    double index;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(palias), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "sf", "palias: Not enough arguments\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        /* Rounds down, unlike reg, which truncates. An index of -0.5 becomes -1 and is refused
           here, although p would read register 0 for it. */
        index = floor((double)quill_fast_pop_float(s));
        name = quill_stack_pop_string(s);
        if (!(index >= 0 && index < QUILL_NREGISTERS)) {
            return refuse(vm, s, "palias: register for '%s' outside 0-15\n", name);
        }
        /* The registers are part of the vm itself, so their addresses must not be freed through
           the map. */
        return bind_unowned(vm, name, &vm->p[(int)index]);
    case QUILL_INIT:
        quill_drop_args(s, "sf");
        return QUILL_OK;
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* Finds the table of a word's create. On failure, after the map's message, the word (when given)
   adds "<word>: could not find table '<name>'". */
static int find_table(quillvm_data* vm, quill_value_stack* s, const char* name, const char* word, sp_ftbl** ft)
{
    /* A NULL word leaves the report to the map, as ftsum does; the error count is raised in either
       case. */
    if (quillvm_ftmap_search(vm, name, ft) == QUILL_OK) return QUILL_OK;
    if (word != NULL) quillvm_print(vm, "%s: could not find table '%s'\n", word, name);
    s->error++;
    return QUILL_NOT_OK;
}

int quill_tget(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    sp_ftbl* ft;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(tget), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "fs", "Init: not enough arguments for tget\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        /* The table name is on top and the index below it, so the index is still on the stack when
           the lookup fails. */
        if (find_table(vm, s, quill_stack_pop_string(s), "tget", &ft) != QUILL_OK) {
            return QUILL_NOT_OK;
        }
        /* The table itself is kept, so compute reads its current contents without a search by
           name. */
        pipe->ud = ft;
        return quill_fast_push_float(s, *table_element(ft, quill_fast_pop_float(s)));
    case QUILL_INIT:
        quill_stack_pop_string(s);
        /* fall through */
    case QUILL_COMPUTE: {
        /* The index is taken off before the table is tested, so one number goes in and one comes
           out in either case. */
        const float index = quill_fast_pop_float(s);
        ft = (sp_ftbl*)quill_word_state(vm);
        return quill_fast_push_float(s, ft != NULL ? *table_element(ft, index) : 0);
    }
    default:
        return QUILL_OK;
    }
}

/* Expects value, index and name, so 0.5 3 'tab' tset puts 0.5 in element 3. Create, init and
   compute each differ only in how they find the table, then share the write at the end. */
int quill_tset(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    sp_ftbl* ft;
    float* element;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(tset), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "ffs", "Init: not enough arguments for tset\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        if (find_table(vm, s, quill_stack_pop_string(s), "tset", &ft) != QUILL_OK) {
            return QUILL_NOT_OK;
        }
        pipe->ud = ft;
        break;
    case QUILL_INIT:
        /* Init and compute differ by this pop, because the name is pushed only at init. */
        quill_stack_pop_string(s);
        ft = (sp_ftbl*)quill_word_state(vm);
        break;
    case QUILL_COMPUTE:
        ft = (sp_ftbl*)quill_word_state(vm);
        break;
    default:
        return QUILL_OK;
    }
    {
        const float index = quill_fast_pop_float(s);
        const float value = quill_fast_pop_float(s);
        /* Tested after both pops, so a missing table does not leave arguments behind. */
        if (ft == NULL) return QUILL_OK;
        element = table_element(ft, index);
        *element = value;
    }
    return QUILL_OK;
}

/* tblsize and tbldur: a number of the table kept at create. */
static int run_table_size(quill_value_stack* s, quillvm_data* vm, uint32_t type, int seconds, const char* args_message,
                          const char* word)
{
    /* The number is worked out once at create and kept in a small allocation, so compute does not
       look at the table again. */
    quillvm_pipe* pipe;
    sp_ftbl* ft;
    float* kept;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, type, NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", args_message, QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        if (find_table(vm, s, quill_stack_pop_string(s), word, &ft) != QUILL_OK) return QUILL_NOT_OK;
        /* The duration is points divided by the sample rate: 22050 points at 44100 Hz give 0.5
           seconds. The size is stored as it is, converted to float. */
        if ((kept = (float*)malloc(sizeof *kept)) == NULL) return QUILL_NOT_OK;
        *kept = seconds ? (float)((double)ft->size / (double)vm->sp->sampleRate) : (float)ft->size;
        pipe->ud = kept;
        return quill_fast_push_float(s, *kept);
    case QUILL_INIT:
        quill_stack_pop_string(s);
        /* fall through */
    case QUILL_COMPUTE:
        kept = (float*)quill_word_state(vm);
        return quill_fast_push_float(s, kept != NULL ? *kept : 0);
    case QUILL_DESTROY:
        /* The cell was allocated by this word, and plumbing_destroy does not free word state.
           After a failed create the state is NULL, which free accepts. */
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

int quill_tblsize(quill_value_stack* s, void* ud)
{
    return run_table_size(s, (quillvm_data*)ud, QUILL_TYPE(tblsize), 0, "Init: not enough arguments for tblsize\n",
                          "tblsize");
}

int quill_tbldur(quill_value_stack* s, void* ud)
{
    return run_table_size(s, (quillvm_data*)ud, QUILL_TYPE(tbldur), 1, "Not enough arguments for tbldur\n",
                          "tblen");
}

/* Names a single element of a table, so that the element can be used like a variable. The
   arguments are the new name, the index and the table. */
int quill_talias(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const char* table;
    const char* name;
    sp_ftbl* ft;
    double index;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(talias), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "sfs", "Init: incorrect arguments for talias\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        table = quill_stack_pop_string(s);
        /* Truncation makes -0.5 a negative zero, which passes the test below and selects element
           0. */
        index = trunc((double)quill_fast_pop_float(s));
        name = quill_stack_pop_string(s);
        if (find_table(vm, s, table, "talias", &ft) != QUILL_OK) return QUILL_NOT_OK;
        /* No wrapping is done here, unlike table_element: with 8 points, 7 is accepted and 8
           refused. NaN fails both comparisons and is refused, and an empty table has no valid
           index. */
        if (!(index >= 0 && index < (double)ft->size)) {
            return refuse(vm, s, "talias: index outside table '%s'\n", table);
        }
        /* The address lies inside the table's own memory, so freeing it separately would corrupt
           the heap. */
        return bind_unowned(vm, name, &ft->table[(uint64_t)index]);
    case QUILL_INIT:
        quill_drop_args(s, "sfs");
        return QUILL_OK;
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* Adds up the points between two indices, both included. Create and init only clear the arguments
   and push 0, so the sum exists from the first compute pass on. */
int quill_ftsum(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    const sp_ftbl* ft;
    sp_ftbl* found;
    int64_t a, b, lo, hi;
    float sum = 0;
    /* If an earlier word has raised the error count, this returns before the mode is looked at, so
       at create no pipe is appended. */
    if (s->error != 0) return QUILL_NOT_OK;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(ftsum), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "ffs", "Invalid arguments for ftsum.\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        if (find_table(vm, s, quill_stack_pop_string(s), NULL, &found) != QUILL_OK) return QUILL_NOT_OK;
        pipe->ud = found;
        quill_fast_pop_float(s);
        quill_fast_pop_float(s);
        return quill_fast_push_float(s, 0);
    case QUILL_INIT:
        quill_drop_args(s, "ffs");
        return quill_fast_push_float(s, 0);
    case QUILL_COMPUTE:
        ft = (const sp_ftbl*)quill_word_state(vm);
        /* The index given last is on top. Both are widened to 64 bits, so the loop counter can
           step past the largest 32-bit index without overflow. */
        b = sp_trunc_i32(quill_fast_pop_float(s));
        a = sp_trunc_i32(quill_fast_pop_float(s));
        if (ft == NULL) return quill_fast_push_float(s, 0);
        /* The two ends may come in either order: 4 2 covers the same points as 2 4, namely 2, 3
           and 4. */
        lo = a < b ? a : b;
        hi = a < b ? b : a;
        if (lo < 0) lo = 0;
        /* The sign is tested first because the cast would turn a negative end into a huge one.
           When both ends are negative, lo is 0 and hi stays below it, so the loop does not run and
           the sum is 0. With 8 points, 6 to 20 is cut to 6 to 8. */
        if (hi >= 0 && (uint64_t)hi > ft->size) hi = (int64_t)ft->size; /* the guard point is the last */
        for (int64_t i = lo; i <= hi; ++i) sum += ft->table[i];
        return quill_fast_push_float(s, sum);
    default:
        return QUILL_OK;
    }
}
