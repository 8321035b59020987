/* Stack, marker, string-list and print words. */
#include "Tonewright/Native/Quill/quill_words.h"

#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* Removes the top value whatever its kind; an empty stack reports and raises the error count. */
static void drop_one(quill_value_stack* s)
{
    if (s->error != 0) return;
    /* Called for its error report alone, as there is nothing to remove. */
    if (s->pos == 0) quill_fast_pop_float(s);
    else s->pos--;
}

/* At create the word is appended and then also carried out, so that the stack seen by the next
   word in the text has the right depth. */
int quill_drop(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    if (vm->mode == QUILL_CREATE && quill_word_append(vm, QUILL_TYPE(drop), NULL) == NULL) return QUILL_NOT_OK;
    if (vm->mode <= QUILL_COMPUTE) drop_one(s);
    return QUILL_OK;
}

int quill_dup(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float x;
    /* Relies on the order of the mode constants: create must not sort above compute, or the append
       below would be skipped. */
    if (vm->mode > QUILL_COMPUTE) return QUILL_OK;
    if (vm->mode == QUILL_CREATE && quill_word_append(vm, QUILL_TYPE(dup), NULL) == NULL) return QUILL_NOT_OK;
    x = quill_fast_pop_float(s);
    /* At create a missing operand has to fail the parse. Later passes carry on with whatever the
       pop returned. */
    if (vm->mode == QUILL_CREATE && s->error != 0) return QUILL_NOT_OK;
    quill_fast_push_float(s, x);
    quill_fast_push_float(s, x);
    return QUILL_OK;
}

int quill_dup2(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float x, y;
    if (vm->mode > QUILL_COMPUTE) return QUILL_OK;
    if (vm->mode == QUILL_CREATE && quill_word_append(vm, QUILL_TYPE(dup2), NULL) == NULL) return QUILL_NOT_OK;
    /* With 1 2 on the stack y is 2 and x is 1, and the four pushes leave 2 1 2 1, so both pairs
       come out in exchanged order. */
    y = quill_fast_pop_float(s);
    x = quill_fast_pop_float(s);
    if (vm->mode == QUILL_CREATE && s->error != 0) return QUILL_NOT_OK;
    quill_fast_push_float(s, y);
    quill_fast_push_float(s, x);
    quill_fast_push_float(s, y);
    quill_fast_push_float(s, x);
    return QUILL_OK;
}

int quill_swap(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float x, y;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(swap), NULL) == NULL) return QUILL_NOT_OK;
        /* The two floats are checked but left in place, since swapping them would not change the
           shape of the stack. */
        if (quill_word_args(vm, s, "ff", NULL, QUILL_ARGS_RAISE) != QUILL_OK) return QUILL_NOT_OK;
        return QUILL_OK;
    case QUILL_INIT:
        /* Init keeps the depth but replaces both values with zeros. For 3 5 the init pass leaves 0
           0, while compute leaves 5 3. */
        quill_drop_args(s, "ff");
        quill_fast_push_float(s, 0);
        return quill_fast_push_float(s, 0);
    case QUILL_COMPUTE:
        y = quill_fast_pop_float(s);
        x = quill_fast_pop_float(s);
        quill_fast_push_float(s, y);
        return quill_fast_push_float(s, x);
    default:
        return QUILL_OK;
    }
}

int quill_rot(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    float x, y, z;
    if (vm->mode > QUILL_COMPUTE) return QUILL_OK;
    if (vm->mode == QUILL_CREATE) {
        if (quill_word_append(vm, QUILL_TYPE(rot), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "fff", NULL, QUILL_ARGS_RAISE) != QUILL_OK) return QUILL_NOT_OK;
    }
    /* The third value from the top moves to the top: 1 2 3 gives z = 3, y = 2, x = 1 and leaves 2
       3 1. At create the values are replaced by zeros, at init they are really rotated. */
    z = quill_fast_pop_float(s);
    y = quill_fast_pop_float(s);
    x = quill_fast_pop_float(s);
    if (vm->mode == QUILL_CREATE) x = y = z = 0;
    quill_fast_push_float(s, y);
    quill_fast_push_float(s, z);
    return quill_fast_push_float(s, x);
}

int quill_mix(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    /* The depth is read before popping, because mix consumes the whole stack and not a fixed
       number of arguments. */
    const int32_t n = s->pos;
    float sum = 0, deepest = 0;
    if (vm->mode == QUILL_CREATE && quill_word_append(vm, QUILL_TYPE(mix), NULL) == NULL) return QUILL_NOT_OK;
    /* With fewer than two values there is nothing to add, so a single value stays as it is. */
    if (vm->mode > QUILL_COMPUTE || n < 2 || s->error != 0) return QUILL_OK;
    for (int32_t i = 0; i < n; ++i) {
        deepest = quill_fast_pop_float(s);
        sum += deepest;
    }
    /* Only compute yields the sum. At create and init the value popped last, the deepest one,
       stands in for it: 1 2 3 leaves 6 at compute but 1 in the other two passes. */
    return quill_fast_push_float(s, vm->mode == QUILL_COMPUTE ? sum : deepest);
}

/* Adds a pipe that marks a place in the list and leaves the stack untouched in every pass. */
static int marker(quill_value_stack* s, void* ud, uint32_t type)
{
    quillvm_data* vm = (quillvm_data*)ud;
    (void)s;
    if (vm->mode == QUILL_CREATE && quill_word_append(vm, type, NULL) == NULL) return QUILL_NOT_OK;
    return QUILL_OK;
}

int quill_bracket_open(quill_value_stack* s, void* ud)
{
    return marker(s, ud, QUILL_TYPE(bracket_open));
}

int quill_bracket_close(quill_value_stack* s, void* ud)
{
    return marker(s, ud, QUILL_TYPE(bracket_close));
}

/* ---- string lists ---- */

static char* copy_bytes(const char* text, size_t n)
{
    /* The extra byte holds the terminator, since n counts text only. */
    char* copy = (char*)malloc(n + 1);
    if (copy != NULL) {
        memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

/* Reads up to count lines; the array grows with what the file holds, not with the count asked. */
static int read_lines(quill_string_list* list, FILE* fp, uint32_t count)
{
    /* quill_getline reuses this one buffer from line to line, so each line kept must be copied
       out, and the buffer is freed once at the end. */
    char* line = NULL;
    size_t capacity = 0;
    uint32_t room = 0;
    long n;
    int status = QUILL_OK;
    /* The length is tested first, so no line is read beyond the count, and a count of 0 reads
       nothing. */
    while (list->len < count && (n = quill_getline(&line, &capacity, fp)) > 0) {
        char* kept;
        /* Drops the newline if there is one. A blank line is kept as an empty string, and a last
           line without a newline keeps all its characters. */
        if (line[n - 1] == '\n') --n;
        if (list->len == room) {
            /* Room grows 16, 32, 64 and so on, so 20 lines end up in an array of 32. */
            const uint32_t grown_room = room == 0 ? 16 : room * 2;
            char** grown = (char**)realloc(list->list, sizeof(char*) * grown_room);
            if (grown == NULL) {
                status = QUILL_NOT_OK;
                break;
            }
            /* Stored at once because realloc may have released the old block. If a later step
               fails, free_lines then still works on a valid array. */
            list->list = grown;
            room = grown_room;
        }
        if ((kept = copy_bytes(line, (size_t)n)) == NULL) {
            status = QUILL_NOT_OK;
            break;
        }
        list->list[list->len++] = kept;
    }
    free(line);
    return status;
}

/* Releases the lines and the array but not the struct, to which slist's map entry also points.
   Clearing the fields leaves nothing to free on a second call. */
static void free_lines(quill_string_list* list)
{
    for (uint32_t i = 0; i < list->len; ++i) free(list->list[i]);
    free(list->list);
    list->list = NULL;
    list->len = 0;
}

int quill_slist(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    quill_string_list* list;
    quillvm_ftbl* entry;
    const char* file;
    const char* name;
    uint32_t count;
    FILE* fp;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(slist), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "sfs", "Not enough arguments for slist\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        /* Arguments come off in reverse: the program gives name, count, file. */
        file = quill_stack_pop_string(s);
        count = sp_trunc_u32(quill_fast_pop_float(s));
        name = quill_stack_pop_string(s);
        if ((fp = fopen(file, "r")) == NULL) {
            quillvm_print(vm, "slist: could not load file %s\n", file);
            return QUILL_NOT_OK;
        }
        list = (quill_string_list*)calloc(1, sizeof *list);
        /* The map entry is added last, so a failure in reading cannot leave an entry pointing at a
           freed list. Whichever step fails, the same block below cleans up. */
        if (list == NULL || read_lines(list, fp, count) != QUILL_OK || quillvm_add(vm, name, &entry) != QUILL_OK) {
            if (list != NULL) free_lines(list);
            free(list);
            fclose(fp);
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        fclose(fp);
        entry->ud = list;
        entry->type = QUILL_USERDATA;
        /* This tag is what find_list asks for, so sget and slick accept the entry as a string
           list. */
        entry->kind = QUILL_UD_STRING_LIST;
        /* The pipe holds the list too, so that the destroy pass can free its lines. */
        pipe->ud = list;
        return QUILL_OK;
    case QUILL_INIT:
        quill_drop_args(s, "sfs");
        return QUILL_OK;
    case QUILL_COMPUTE:
        /* Only the count is on the stack here, because compute passes do not push strings. */
        quill_fast_pop_float(s);
        return QUILL_OK;
    case QUILL_DESTROY:
        /* State is NULL when the create pass stopped before a list was attached. */
        if ((list = (quill_string_list*)quill_word_state(vm)) != NULL) free_lines(list);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* sget and slick keep the chosen line as their pipe's state. */
static int find_list(quillvm_data* vm, const char* name, quill_string_list** list)
{
    void* found;
    /* Searching by kind keeps a table or cell of the same name from being read as a string list. */
    if (quillvm_ftmap_search_kind(vm, name, QUILL_UD_STRING_LIST, &found) != QUILL_OK) {
        quillvm_print(vm, "Could not find ftable %s\n", name);
        return QUILL_NOT_OK;
    }
    *list = (quill_string_list*)found;
    return QUILL_OK;
}

static int push_kept_line(quill_value_stack* s, quillvm_data* vm)
{
    /* The line belongs to the list, so the pushed pointer is good only while that list keeps its
       lines. */
    const char* line = (const char*)quill_word_state(vm);
    return quill_stack_push_string(s, &line);
}

int quill_sget(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    quill_string_list* list;
    const char* line;
    int32_t index;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(sget), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "fs", "Not enough arguments for sget\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        if (find_list(vm, quill_stack_pop_string(s), &list) != QUILL_OK) return QUILL_NOT_OK;
        index = sp_trunc_i32(quill_fast_pop_float(s));
        /* The sign is tested before the cast, which would turn a negative index into a huge one.
           With three lines, indices 0 to 2 pass and 3 is refused. */
        if (index < 0 || (uint32_t)index >= list->len) {
            quillvm_print(vm, "Index %d exceeds slist length %d\n", (int)index, (int)list->len);
            return QUILL_NOT_OK;
        }
        line = list->list[index];
        pipe->ud = (void*)line;
        return quill_stack_push_string(s, &line);
    case QUILL_INIT:
        quill_drop_args(s, "fs");
        return push_kept_line(s, vm);
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* Chooses one line at random at create and keeps it, so the choice changes only when the program
   is compiled again. */
int quill_slick(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    quill_string_list* list;
    const char* name;
    const char* line;
    uint32_t index;
    switch (vm->mode) {
    case QUILL_CREATE:
        if ((pipe = quill_word_append(vm, QUILL_TYPE(slick), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "Not enough arguments for slick\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        name = quill_stack_pop_string(s);
        if (find_list(vm, name, &list) != QUILL_OK) return QUILL_NOT_OK;
        /* An empty list must be refused here, since len - 1 below would wrap round. */
        if (list->len == 0) {
            quillvm_print(vm, "slick: list '%s' is empty\n", name);
            s->error++;
            return QUILL_NOT_OK;
        }
        /* Scales the draw to the list length: a draw of 1073741824 with five lines gives 0.5 * 5 =
           2.5, so index 2. */
        index = (uint32_t)((float)sp_rand(vm->sp) / 2147483648.0f * (float)list->len);
        /* Conversion to float can round up: 2147483647 becomes 2147483648, the quotient becomes 1,
           and the index would equal len. */
        if (index >= list->len) index = list->len - 1;
        line = list->list[index];
        pipe->ud = (void*)line;
        return quill_stack_push_string(s, &line);
    case QUILL_INIT:
        quill_stack_pop_string(s);
        return push_kept_line(s, vm);
    default:
        return QUILL_OK;
    }
}

/* ---- print and say ---- */

typedef struct print_state {
    /* Nonzero until the first number has been printed. */
    int first;
    /* Kind of the value under the label, settled at create and followed in the later passes. */
    int32_t type;
    /* Own copy of the label, cut to 127 characters. */
    char label[128];
    /* Number printed most recently, used to detect a change. */
    float last;
    const char* sval;
} print_state;

/* Pops the value under the label and pushes it back, as the kind noted at create. */
static void pass_value(quill_value_stack* s, print_state* p)
{
    if (p->type == QUILL_STRING) {
        p->sval = quill_stack_pop_string(s);
        quill_stack_push_string(s, &p->sval);
    } else {
        quill_fast_push_float(s, quill_fast_pop_float(s));
    }
}

int quill_printword(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    print_state* p;
    const char* label;
    float x;
    switch (vm->mode) {
    case QUILL_CREATE:
        p = (print_state*)calloc(1, sizeof *p);
        /* The state is attached before the arguments are checked, so when that check fails the
           destroy pass still frees it. */
        if (p == NULL || quill_word_append(vm, QUILL_TYPE(print), p) == NULL) {
            free(p);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "?s", "Not enough arguments for print\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        label = quill_stack_pop_string(s);
        /* calloc has zeroed the label and the last byte is not written, so the text stays
           terminated even when it is cut. */
        strncpy(p->label, label, sizeof p->label - 1);
        /* The label is already popped, so the top entry is now the value to print. The argument
           check has made sure that it exists. */
        p->type = quill_stack_get_last(s)->type;
        p->first = 1;
        pass_value(s, p);
        return QUILL_OK;
    case QUILL_INIT:
        p = (print_state*)quill_word_state(vm);
        quill_stack_pop_string(s);
        pass_value(s, p);
        return QUILL_OK;
    case QUILL_COMPUTE:
        p = (print_state*)quill_word_state(vm);
        /* A string is not on the stack during compute, so there is nothing to print or pass on. */
        if (p->type == QUILL_STRING) return QUILL_OK;
        x = quill_fast_pop_float(s);
        /* Prints on change only: 1 1 2 gives two lines. Without first, an opening value of 0 would
           equal the zeroed last and go unprinted. NaN differs from itself, so it is printed in
           every pass. */
        if (p->first || x != p->last) {
            quillvm_print(vm, "%s: \"%g\",\n", p->label, (double)x);
            p->first = 0;
            p->last = x;
        }
        return quill_fast_push_float(s, x);
    case QUILL_DESTROY:
        free(quill_word_state(vm));
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* The text is printed once, while the program is being parsed. Init only takes the string off
   again, and compute has none to take. */
int quill_say(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    switch (vm->mode) {
    case QUILL_CREATE:
        if (quill_word_append(vm, QUILL_TYPE(say), NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "Say: not enough arguments.\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        quillvm_print(vm, "%s\n", quill_stack_pop_string(s));
        return QUILL_OK;
    case QUILL_INIT:
        quill_stack_pop_string(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}
