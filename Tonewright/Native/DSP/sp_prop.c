/*
 * Turns a rhythm text into a tree of lists and walks it sample by sample, writing 1 on a pulse and
 * 0 otherwise. The parser appends events, groups and choices to the current list and registers
 * each new list with the pattern, which owns them all. Playback remembers the list it is in, each
 * list remembers its next entry, and parent links lead back out; the top list is its own parent,
 * so the pattern repeats. Compute counts down the running event and looks for the next one at
 * zero. Until an init has succeeded there is no pattern and the output stays 0.
 */
#include "Tonewright/Native/DSP/sp_prop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* The kind decides which fields of an entry are in use: event for the first, lists for the other
   two. */
enum { PROP_EVENT, PROP_GROUP, PROP_CHOICE };
enum { PROP_STACK = 16 };

typedef struct prop_list prop_list;

/* A group carries one list, a choice two or more. The lists array belongs to the entry, but the
   lists it points at belong to the pattern. */
typedef struct prop_entry {
    int kind;
    sp_prop_event event;  /* PROP_EVENT */
    prop_list** lists;    /* the group's list, or the choice's alternatives */
    uint32_t list_count;
    uint32_t list_capacity;
} prop_entry;

struct prop_list {
    prop_entry* entries;
    uint32_t count;
    uint32_t capacity;
    uint32_t pos;      /* next entry to play */
    prop_list* parent; /* where playback continues after the last entry; the top is its own */
};

struct sp_prop_pattern {
    prop_list** lists; /* every list made, freed without recursion however deep the nesting */
    uint32_t list_count;
    uint32_t list_capacity;
    prop_list* top;
    prop_list* current;
    float scale;          /* seconds per beat */
    uint32_t event_count;
    uint32_t walk_limit;  /* entries a search for the next event may visit */
    /* Goes up by one for each character accepted, blanks and digits included, so it is never below
       the number of entries made. */
    uint32_t entry_count;
};

/* Registers the list at once, so a parse that stops halfway can still be undone completely. A NULL
   parent makes the list its own parent, which is what lets the top list loop. */
static prop_list* list_new(sp_prop_pattern* pattern, prop_list* parent)
{
    prop_list* list = (prop_list*)calloc(1, sizeof(prop_list));
    list->parent = parent != NULL ? parent : list;
    if (pattern->list_count == pattern->list_capacity) {
        pattern->list_capacity = pattern->list_capacity != 0 ? pattern->list_capacity * 2 : 8;
        pattern->lists = (prop_list**)realloc(pattern->lists, pattern->list_capacity * sizeof(prop_list*));
    }
    pattern->lists[pattern->list_count++] = list;
    return list;
}

/* Frees the entries' pointer arrays but not the lists they point at: those are registered with the
   pattern too, and following them here would free them twice. */
static void list_free(prop_list* list)
{
    for (uint32_t i = 0; i < list->count; ++i) free(list->entries[i].lists);
    free(list->entries);
    free(list);
}

/* The returned pointer holds only until the next append to the same list, because growing may move
   the entries. */
static prop_entry* list_append(prop_list* list, int kind)
{
    prop_entry* e;
    if (list->count == list->capacity) {
        list->capacity = list->capacity != 0 ? list->capacity * 2 : 4;
        list->entries = (prop_entry*)realloc(list->entries, list->capacity * sizeof(prop_entry));
    }
    e = &list->entries[list->count++];
    memset(e, 0, sizeof *e);
    e->kind = kind;
    return e;
}

static void entry_add_list(prop_entry* e, prop_list* list)
{
    if (e->list_count == e->list_capacity) {
        e->list_capacity = e->list_capacity != 0 ? e->list_capacity * 2 : 2;
        e->lists = (prop_list**)realloc(e->lists, e->list_capacity * sizeof(prop_list*));
    }
    e->lists[e->list_count++] = list;
}

/* "|": a further alternative of the choice that the enclosing list ends with, or a split of the
   current list into a choice of what it held and a new alternative. Returns the new current. */
static prop_list* split(sp_prop_pattern* pattern, prop_list* current)
{
    prop_list* enclosing = current->parent;
    prop_list* first;
    prop_list* second;
    prop_entry* choice;
    /* In "+|-|?" the second bar gets here: the top list is its own parent and already ends with
       the choice made by the first bar, so "?" becomes a third alternative beside the other two. */
    if (enclosing->count > 0 && enclosing->entries[enclosing->count - 1].kind == PROP_CHOICE) {
        choice = &enclosing->entries[enclosing->count - 1];
        second = list_new(pattern, choice->lists[0]->parent);
        entry_add_list(choice, second);
        return second;
    }
    /* Both alternatives continue in the enclosing list rather than in the split one, so a closing
       brace, and playback at the end of either, leads straight out of the group. */
    first = list_new(pattern, enclosing);
    /* The array moves without a copy. The old list must drop its pointer further down, or the
       array would be freed through both lists. */
    first->entries = current->entries;
    first->count = current->count;
    first->capacity = current->capacity;
    /* Lists that continued in the split list now continue in the alternative holding them. */
    for (uint32_t i = 0; i < first->count; ++i) {
        prop_entry* e = &first->entries[i];
        /* In "+{-}+|?" the group must return to the list that now holds the last "+"; its old
           parent keeps nothing but the choice. */
        for (uint32_t k = 0; k < e->list_count; ++k)
            if (e->lists[k]->parent == current) e->lists[k]->parent = first;
    }
    second = list_new(pattern, enclosing);
    current->entries = NULL;
    current->count = current->capacity = 0;
    current->pos = 0;
    choice = list_append(current, PROP_CHOICE);
    entry_add_list(choice, first);
    entry_add_list(choice, second);
    return second;
}

/* Reads the text once from left to right and keeps no pointer into it. Each event takes the
   multiplier and divisor in force where it stands, so playback needs to know nothing of brackets.
   A return of 0 can leave a partly built tree, which the caller frees. */
static int parse(sp_prop_pattern* pattern, const char* text)
{
    prop_list* current = pattern->top;
    float multiplier = 1.0f;
    float divisor = 1.0f;
    uint32_t n = 0;
    uint32_t mulStack[PROP_STACK];
    uint32_t divStack[PROP_STACK];
    int mulTop = 0;
    int divTop = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '+':
        case '-':
        case '?': {
            prop_entry* e = list_append(current, PROP_EVENT);
            e->event.type = *c;
            e->event.multiplier = multiplier;
            e->event.divisor = divisor;
            pattern->event_count += 1;
            break;
        }
        case '(':
            if (n == 0 || mulTop == PROP_STACK) return 0;
            /* Nested brackets multiply: in "2(+3(+))" the events get 2 and then 6, and each
               closing bracket divides its own number out again. Clearing n makes the next bracket
               need a number of its own. */
            multiplier *= (float)n;
            mulStack[mulTop++] = n;
            n = 0;
            break;
        case ')':
            /* A closing bracket with nothing open divides by 1 and so changes nothing. */
            multiplier /= mulTop > 0 ? (float)mulStack[--mulTop] : 1.0f;
            break;
        case '[':
            if (n == 0 || divTop == PROP_STACK) return 0;
            divisor *= (float)n;
            divStack[divTop++] = n;
            n = 0;
            break;
        case ']':
            divisor /= divTop > 0 ? (float)divStack[--divTop] : 1.0f;
            break;
        case '{': {
            prop_list* group = list_new(pattern, current);
            entry_add_list(list_append(current, PROP_GROUP), group);
            current = group;
            break;
        }
        /* At the top level this stays where it is, since the top list is its own parent. */
        case '}': current = current->parent; break;
        case '|': current = split(pattern, current); break;
        case ' ':
        case '\t':
        case '\n': break;
        default:
            if (*c >= '0' && *c <= '9') {
                /* A first 0 reads as 1, which keeps zero factors out; in "10" the 0 follows a 1
                   and counts as usual. */
                if (*c == '0' && n == 0)
                    n = 1;
                else
                    n = n * 10u + (uint32_t)(*c - '0');
                break;
            }
            return 0;
        }
        pattern->entry_count += 1;
    }
    return 1;
}

int sp_prop_create(sp_prop** p)
{
    *p = (sp_prop*)calloc(1, sizeof(sp_prop));
    return 1;
}

static void pattern_free(sp_prop_pattern** pattern)
{
    if (*pattern == NULL) return;
    for (uint32_t i = 0; i < (*pattern)->list_count; ++i) list_free((*pattern)->lists[i]);
    free((*pattern)->lists);
    free(*pattern);
    *pattern = NULL;
}

int sp_prop_destroy(sp_prop** p)
{
    pattern_free(&(*p)->pattern);
    free(*p);
    *p = NULL;
    return 1;
}

/* Frees an earlier pattern first, so the struct must come from create, where the pointer is NULL,
   or from a previous init. After a failed parse the pattern is NULL again. */
int sp_prop_init(sp_data* sp, sp_prop* p, const char* text)
{
    sp_prop_pattern* pattern;
    (void)sp;
    pattern_free(&p->pattern);
    p->counter = 0;
    p->bpm = 60.0f;
    p->last_bpm = 60.0f;
    p->last.type = '-';
    p->last.multiplier = p->last.divisor = 1.0f;
    pattern = (sp_prop_pattern*)calloc(1, sizeof(sp_prop_pattern));
    pattern->top = list_new(pattern, NULL);
    pattern->scale = 60.0f / p->bpm;
    if (!parse(pattern, text)) {
        fprintf(stderr, "There was an error parsing the string.\n");
        pattern_free(&pattern);
        return 0;
    }
    pattern->current = pattern->top;
    pattern->top->pos = 0;
    /* An alternative may be empty, as in "+|", and chance could pick it again and again, so the
       walk needs a bound. It grows with the text: these two characters allow 72 steps. */
    pattern->walk_limit = 64 + 4 * pattern->entry_count;
    p->pattern = pattern;
    return 1;
}

/* The next event in playback order, or NULL when the walk finds none (a pattern without events,
   or alternatives that came up empty too often). */
static const sp_prop_event* next_event(sp_data* sp, sp_prop_pattern* pattern)
{
    prop_list* list = pattern->current;
    if (pattern->event_count == 0) return NULL;
    for (uint32_t steps = 0; steps < pattern->walk_limit; ++steps) {
        prop_entry* e;
        /* At its end a list is rewound and the walk goes on in the parent, behind the entry that
           led here. The top list leads to itself and starts over. */
        if (list->pos >= list->count) {
            list->pos = 0;
            list = list->parent;
            continue;
        }
        e = &list->entries[list->pos++];
        if (e->kind == PROP_EVENT) {
            pattern->current = list;
            return &e->event;
        }
        if (e->kind == PROP_GROUP) {
            list = e->lists[0];
        } else {
            /* A draw below 2^31 becomes 0 <= u < 1, which keeps the index below list_count: with
               three alternatives u = 0.5 gives 1.5 and picks index 1. */
            const double u = (double)sp_rand(sp) * (1.0 / 2147483648.0);
            list = e->lists[(uint32_t)(u * (double)e->list_count)];
        }
        /* Playback does not climb back into a list that was split by a bar, so its position still
           stands behind the choice from the last visit. Without this rewind the next visit would
           skip it. */
        list->pos = 0;
    }
    pattern->current = list;
    return NULL;
}

int sp_prop_compute(sp_data* sp, sp_prop* p, float* in, float* out)
{
    sp_prop_pattern* pattern = p->pattern;
    const sp_prop_event* event;
    const float sr = (float)sp->sampleRate;
    (void)in;
    *out = 0.0f;
    if (pattern == NULL) return 1;
    if (p->counter != 0) {
        p->counter -= 1;
        return 1;
    }
    /* Reached only once an event has run out, so a new tempo never cuts or stretches the running
       event. */
    if (p->bpm != p->last_bpm) {
        pattern->scale = 60.0f / p->bpm;
        p->last_bpm = p->bpm;
    }
    event = next_event(sp, pattern);
    if (event == NULL) {
        /* Nothing to play: a beat of rest keeps the walk off every sample. */
        p->counter = sp_trunc_u32(pattern->scale * sr);
        if (p->counter > 0) p->counter -= 1;
        return 1;
    }
    p->last = *event;
    /* The event lasts its length in samples, this one included. */
    p->counter = sp_trunc_u32(((pattern->scale / event->multiplier) * event->divisor) * sr);
    /* At 60 bpm and 44100 Hz an event inside "2(" lasts 22050 samples: this call and 22049 more
       that count down. */
    if (p->counter > 0) p->counter -= 1;
    if (event->type == '+')
        *out = 1.0f;
    else if (event->type == '?')
        *out = (double)sp_rand(sp) * (1.0 / 2147483648.0) > 0.5 ? 1.0f : 0.0f;
    return 1;
}

int sp_prop_reset(sp_data* sp, sp_prop* p)
{
    prop_list* list;
    (void)sp;
    p->counter = 0;
    if (p->pattern == NULL) return 1;
    list = p->pattern->current;
    list->pos = 0;
    list = list->parent;
    /* Lists already played to their end are rewound and left as well, so the next call starts on
       an entry that is still due. The test for the top list is needed for an empty pattern, where
       the loop condition would hold forever. */
    while (list->pos >= list->count) {
        list->pos = 0;
        if (list->parent == list) break;
        list = list->parent;
    }
    p->pattern->current = list;
    return 1;
}
