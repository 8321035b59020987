/*
 * Keeps two chained hash tables that share one hash function: a dictionary from word names to
 * positions in a function list, and a map from names to tables, userdata and plugin functions.
 * Registering a list fills the dictionary; running a word looks up its position and calls the
 * function there with the value stack. Signature helpers check the top values of that stack and
 * pop them in matching order. Both tables need their init before the first add, and destroy ends
 * by running init again, so an emptied table can be refilled. Names are copied on insertion, while
 * payload pointers are stored as given.
 */
#include "Tonewright/Native/Quill/quill_words.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

uint32_t quill_hash(const char* text)
{
    uint32_t h = 5381;
    for (const char* c = text; *c != '\0'; ++c) {
        /* The product wraps at 32 bits before the XOR, and the signed char cast makes bytes above
           127 sign-extend alike on every platform. For "a", 5381 * 33 = 177573, and XOR 97 gives
           177604, which then picks the bucket. */
        h = ((h * 33u) ^ (uint32_t)(int32_t)(signed char)*c) % 2147483647u;
    }
    return h % QUILL_BUCKETS;
}

int quill_htable_init(quill_dictionary* d)
{
    for (int i = 0; i < QUILL_BUCKETS; ++i) {
        d->bucket[i].count = 0;
        d->bucket[i].root.next = NULL;
        /* An empty bucket's tail is its own root, so add can link through last without a special
           case. The pointer refers into the dictionary itself, so a plain struct copy would still
           append to the original. */
        d->bucket[i].last = &d->bucket[i].root;
    }
    return QUILL_OK;
}

static char* copy_text(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = (char*)malloc(n);
    if (copy != NULL) memcpy(copy, text, n);
    return copy;
}

/* Appends without looking for an existing key: a repeated name is stored twice and search keeps
   returning the earlier entry. Both allocations come before the bucket is touched, so a failure
   leaves the table as it was. */
int quill_htable_add(quill_dictionary* d, const char* name, uint32_t index)
{
    quill_dict_bucket* b = &d->bucket[quill_hash(name)];
    quill_entry* e = (quill_entry*)malloc(sizeof *e);
    if (e == NULL) return QUILL_NOT_OK;
    e->key = copy_text(name);
    if (e->key == NULL) {
        free(e);
        return QUILL_NOT_OK;
    }
    e->val = index;
    e->next = NULL;
    b->last->next = e;
    b->last = e;
    b->count++;
    return QUILL_OK;
}

int quill_search(quill_dictionary* d, const char* name, uint32_t* index)
{
    const quill_dict_bucket* b = &d->bucket[quill_hash(name)];
    const quill_entry* e = b->root.next;
    /* The count ends the walk, not a NULL link, so it has to match the chain length. */
    for (uint32_t i = 0; i < b->count; ++i, e = e->next) {
        if (strcmp(e->key, name) == 0) {
            *index = e->val;
            return QUILL_OK;
        }
    }
    return QUILL_NOT_OK;
}

int quill_htable_destroy(quill_dictionary* d)
{
    for (int i = 0; i < QUILL_BUCKETS; ++i) {
        quill_entry* e = d->bucket[i].root.next;
        for (uint32_t n = 0; n < d->bucket[i].count; ++n) {
            quill_entry* next = e->next;
            free(e->key);
            free(e);
            e = next;
        }
    }
    return quill_htable_init(d);
}

/* Stores each name with its position in the list, which must end with a NULL name. Only the
   pointer to the list is kept, so the array has to outlive its use through q. */
int quill_register_func(quill_data* q, quill_word_entry* list)
{
    uint32_t n = 0;
    q->flist = list;
    while (list[n].name != NULL) {
        if (quill_htable_add(&q->dict, list[n].name, n) != QUILL_OK) break;
        ++n;
    }
    q->nfunc = n;
    return QUILL_OK;
}

void quill_print(quill_data* q, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    quill_sink_vprintf(q->stack.sink, QUILL_STDERR, fmt, args);
    va_end(args);
}

int quill_exec(quill_data* q, const char* name)
{
    uint32_t index;
    /* The search sets index only on success, so it has to be tested first. */
    if (quill_search(&q->dict, name, &index) == QUILL_OK && index < q->nfunc) {
        return q->flist[index].func(&q->stack, q->flist[index].ud);
    }
    quill_print(q, "Could not find function called '%s'.\n", name);
    return QUILL_NOT_OK;
}

int quill_check_args(quill_value_stack* s, const char* signature)
{
    return quill_check_args_n(s, signature, (int32_t)strlen(signature));
}

/* Looks at the top n values without popping them. A nonzero error makes every later check fail at
   once, and letters other than s and f accept any type. */
int quill_check_args_n(quill_value_stack* s, const char* signature, int32_t n)
{
    if (s->error != 0) return QUILL_NOT_OK;
    if (s->pos < n) {
        s->error = 1;
        return QUILL_NOT_OK;
    }
    for (int32_t i = 0; i < n; ++i) {
        /* The last letter matches the top of the stack: with pos 5 and "fs", slot 3 must be a
           float and slot 4 a string. */
        const quill_stack_val* v = &s->stack[s->pos - n + i];
        if ((signature[i] == 's' && v->type != QUILL_STRING) || (signature[i] == 'f' && v->type != QUILL_FLOAT)) {
            s->error = 1;
            return QUILL_NOT_OK;
        }
    }
    return QUILL_OK;
}

int quill_word_args(quillvm_data* vm, quill_value_stack* s, const char* signature, const char* message, int raise)
{
    if (quill_check_args(s, signature) == QUILL_OK) return QUILL_OK;
    if (message != NULL) quillvm_print(vm, "%s", message);
    if (raise) s->error++;
    return QUILL_NOT_OK;
}

/* Pops from the last letter back, because that one is on top: "ffs" pops the string, then two
   floats. Nothing is checked here, so the signature check has to come first. */
void quill_drop_args(quill_value_stack* s, const char* signature)
{
    for (size_t i = strlen(signature); i-- > 0;) {
        if (signature[i] == 's')
            quill_stack_pop_string(s);
        else
            quill_fast_pop_float(s);
    }
}

/* ---- table map ---- */

int quillvm_ftmap_init(quillvm_data* vm)
{
    for (int i = 0; i < QUILL_BUCKETS; ++i) {
        vm->ftmap[i].nftbl = 0;
        vm->ftmap[i].root.next = NULL;
        vm->ftmap[i].last = &vm->ftmap[i].root;
    }
    return QUILL_OK;
}

int quillvm_add(quillvm_data* vm, const char* name, quillvm_ftbl** out)
{
    quillvm_ftentry* b = &vm->ftmap[quill_hash(name)];
    quillvm_ftbl* e = (quillvm_ftbl*)calloc(1, sizeof *e);
    /* One path serves both failures, since free accepts NULL. */
    if (e == NULL || (e->name = copy_text(name)) == NULL) {
        free(e);
        quillvm_print(vm, "Memory error\n");
        *out = NULL;
        return QUILL_NOT_OK;
    }
    e->type = QUILL_USERDATA;
    e->to_delete = vm->delete_ft;
    b->last->next = e;
    b->last = e;
    b->nftbl++;
    *out = e;
    return QUILL_OK;
}

static int add_entry(quillvm_data* vm, const char* name, void* ud, uint8_t type)
{
    quillvm_ftbl* e;
    if (quillvm_add(vm, name, &e) != QUILL_OK) return QUILL_NOT_OK;
    e->ud = ud;
    e->type = type;
    return QUILL_OK;
}

int quillvm_ftmap_add(quillvm_data* vm, const char* name, sp_ftbl* ft)
{
    return add_entry(vm, name, ft, QUILL_FTBL);
}

int quillvm_ftmap_add_userdata(quillvm_data* vm, const char* name, void* ud)
{
    return add_entry(vm, name, ud, QUILL_USERDATA);
}

int quillvm_set_var(quillvm_data* vm, const char* name, float* var)
{
    return add_entry(vm, name, var, QUILL_USERDATA);
}

int quillvm_ftmap_add_function(quillvm_data* vm, const char* name, quill_plugin_fn fun, void* ud)
{
    /* The record is allocated before the entry, so a failed add has only the record to give back
       and the map never holds an entry without one. */
    quill_plugin_record* r = (quill_plugin_record*)calloc(1, sizeof *r);
    if (r == NULL) {
        quillvm_print(vm, "Memory error\n");
        return QUILL_NOT_OK;
    }
    quillvm_ftbl* e;
    r->fun = fun;
    r->ud = ud;
    if (quillvm_add(vm, name, &e) != QUILL_OK) {
        free(r);
        return QUILL_NOT_OK;
    }
    e->ud = r;
    e->kind = QUILL_UD_PLUGIN;
    return QUILL_OK;
}

/* Returns the first entry with the name, prints a message on a miss and leaves out unwritten. The
   typed searches rely on that message and print only for a type mismatch. */
int quillvm_search(quillvm_data* vm, const char* name, quillvm_ftbl** out)
{
    const quillvm_ftentry* b = &vm->ftmap[quill_hash(name)];
    quillvm_ftbl* e = b->root.next;
    for (uint32_t i = 0; i < b->nftbl; ++i, e = e->next) {
        if (strcmp(e->name, name) == 0) {
            *out = e;
            return QUILL_OK;
        }
    }
    quillvm_print(vm, "Could not find an ftable match for %s.\n", name);
    return QUILL_NOT_OK;
}

int quillvm_ftmap_search(quillvm_data* vm, const char* name, sp_ftbl** out)
{
    quillvm_ftbl* e;
    if (quillvm_search(vm, name, &e) != QUILL_OK) return QUILL_NOT_OK;
    if (e->type != QUILL_FTBL) {
        quillvm_print(vm, "Error: value '%s' is not of type ftable\n", name);
        return QUILL_NOT_OK;
    }
    *out = (sp_ftbl*)e->ud;
    return QUILL_OK;
}

int quillvm_ftmap_search_userdata(quillvm_data* vm, const char* name, void** out)
{
    quillvm_ftbl* e;
    if (quillvm_search(vm, name, &e) != QUILL_OK) return QUILL_NOT_OK;
    if (e->type != QUILL_USERDATA) {
        quillvm_print(vm, "Error: value '%s' is not of type userdata\n", name);
        return QUILL_NOT_OK;
    }
    *out = e->ud;
    return QUILL_OK;
}

int quillvm_ftmap_search_kind(quillvm_data* vm, const char* name, uint8_t kind, void** out)
{
    /* Indexed by kind, so the order of these strings must follow the kind values. */
    static const char* const what[] = {"variable", "string list", "function"};
    quillvm_ftbl* e;
    if (quillvm_search(vm, name, &e) != QUILL_OK) return QUILL_NOT_OK;
    if (e->type != QUILL_USERDATA || e->kind != kind) {
        quillvm_print(vm, "Error: value '%s' is not of type %s\n", name, kind <= QUILL_UD_PLUGIN ? what[kind] : "userdata");
        return QUILL_NOT_OK;
    }
    *out = e->ud;
    return QUILL_OK;
}

/* Affects only entries added from now on, because each entry copies the flag when it is created. */
int quillvm_ftmap_delete(quillvm_data* vm, uint8_t flag)
{
    vm->delete_ft = flag;
    return QUILL_OK;
}

int quillvm_ftmap_destroy(quillvm_data* vm)
{
    for (int i = 0; i < QUILL_BUCKETS; ++i) {
        quillvm_ftbl* e = vm->ftmap[i].root.next;
        for (uint32_t n = 0; n < vm->ftmap[i].nftbl; ++n) {
            quillvm_ftbl* next = e->next;
            free(e->name);
            /* A flagged payload belongs to the map. Unless it is a table it goes to free, so it
               must come from malloc or calloc and be held by one entry only. */
            if (e->to_delete) {
                if (e->type == QUILL_FTBL) {
                    sp_ftbl* ft = (sp_ftbl*)e->ud;
                    if (ft != NULL) sp_ftbl_destroy(&ft);
                } else {
                    free(e->ud);
                }
            }
            free(e);
            e = next;
        }
    }
    return quillvm_ftmap_init(vm);
}
