#define _POSIX_C_SOURCE 200809L

#include "Tonewright/Native/DSP/sp_nsmp.h"

#include <float.h>
#include <ini.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

static void nsmp_dict_free(sp_nsmp_dict* d)
{
    sp_nsmp_region* r = d->root;
    while (r != NULL) {
        sp_nsmp_region* next = r->next;
        free(r);
        r = next;
    }
    free(d->regions);
    d->root = NULL;
    d->last = NULL;
    d->regions = NULL;
    d->nval = 0;
    d->init = 1;
}

/* Appends a region named after the section (cut to fit), with speed 1. */
static sp_nsmp_region* nsmp_dict_add(sp_nsmp_dict* d, const char* name)
{
    sp_nsmp_region* r = (sp_nsmp_region*)calloc(1, sizeof(sp_nsmp_region));
    if (r == NULL) return NULL;
    size_t n = strlen(name);
    if (n > SP_NSMP_NAME_SIZE - 1) n = SP_NSMP_NAME_SIZE - 1;
    memcpy(r->name, name, n);
    r->name[n] = '\0';
    r->speed = 1.0f;
    if (d->init) {
        d->root = r;
        d->init = 0;
    } else {
        d->last->next = r;
    }
    d->last = r;
    d->nval++;
    return r;
}

/* Whether a section names the last region, compared as cut to a region name's length. */
static int nsmp_same_region(const sp_nsmp_region* r, const char* section)
{
    return strncmp(r->name, section, SP_NSMP_NAME_SIZE - 1) == 0;
}

static int nsmp_ini_handler(void* user, const char* section, const char* key, const char* value)
{
    sp_nsmp_state* s = (sp_nsmp_state*)user;
    sp_nsmp_dict* d = &s->dict;
    if (d->init || !nsmp_same_region(d->last, section)) {
        if (nsmp_dict_add(d, section) == NULL) return 0;
    }
    sp_nsmp_region* r = d->last;
    const double v = strtod(value, NULL);
    if (strcmp(key, "pos") == 0) {
        r->pos = sp_trunc_u32(v * (double)s->sr);
    } else if (strcmp(key, "size") == 0) {
        r->size = sp_trunc_u32(v * (double)s->sr);
    } else if (strcmp(key, "speed") == 0) {
        if (fabs(v) <= FLT_MAX) r->speed = (float)v; /* NaN and infinities keep the previous speed */
    }
    return 1;
}

int sp_nsmp_create(sp_nsmp** p)
{
    *p = (sp_nsmp*)calloc(1, sizeof(sp_nsmp));
    if (*p != NULL) (*p)->smp.dict.init = 1;
    return 1;
}

int sp_nsmp_destroy(sp_nsmp** p)
{
    if (*p == NULL) return 1;
    nsmp_dict_free(&(*p)->smp.dict);
    free(*p);
    *p = NULL;
    return 1;
}

/* The index read with the C locale's number syntax, whatever the thread's locale. */
static int nsmp_parse(sp_nsmp_state* s)
{
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    locale_t previous = c != (locale_t)0 ? uselocale(c) : (locale_t)0;
    const int result = ini_parse(s->ini, nsmp_ini_handler, s);
    if (c != (locale_t)0) {
        uselocale(previous);
        freelocale(c);
    }
    return result;
}

int sp_nsmp_init(sp_data* sp, sp_nsmp* p, sp_ftbl* sound, int sr, const char* ini)
{
    (void)sp;
    sp_nsmp_state* s = &p->smp;
    nsmp_dict_free(&s->dict);
    s->selected = NULL;
    s->playing = 0;
    s->position = 0.0;
    s->sr = sr;
    s->table = NULL;
    s->ini[0] = '\0';
    p->index = 0;
    p->triggered = 0;
    if (ini == NULL) ini = "";
    const size_t length = strlen(ini);
    if (length >= SP_NSMP_PATH_SIZE) {
        printf("Can't load file %s\n", ini);
        return 0;
    }
    memcpy(s->ini, ini, length + 1);
    if (nsmp_parse(s) < 0) {
        printf("Can't load file %s\n", s->ini);
        nsmp_dict_free(&s->dict);
        return 0;
    }
    if (s->dict.nval == 0) {
        fprintf(stderr, "sp_nsmp: no region in %s\n", s->ini);
        return 0;
    }
    s->dict.regions = (sp_nsmp_region**)malloc((size_t)s->dict.nval * sizeof(sp_nsmp_region*));
    if (s->dict.regions == NULL) {
        nsmp_dict_free(&s->dict);
        return 0;
    }
    int i = 0;
    for (sp_nsmp_region* r = s->dict.root; r != NULL; r = r->next) s->dict.regions[i++] = r;
    s->table = sound;
    return 1;
}

int sp_nsmp_compute(sp_data* sp, sp_nsmp* p, float* trig, float* out)
{
    (void)sp;
    sp_nsmp_state* s = &p->smp;
    *out = 0.0f;
    if (s->dict.regions == NULL) return 1;
    if (*trig != 0.0f) {
        int k = p->index % s->dict.nval;
        if (k < 0) k += s->dict.nval;
        s->selected = s->dict.regions[k];
        s->playing = 1;
        s->position = 0.0;
        p->triggered = 1;
    }
    if (!p->triggered || !s->playing) return 1;
    const sp_nsmp_region* r = s->selected;
    /* A region ends at its size; a negative or non-finite speed ends it too. */
    if (!(s->position >= 0.0) || !(s->position < (double)r->size)) {
        s->playing = 0;
        return 1;
    }
    const sp_ftbl* ft = s->table;
    if (ft != NULL && ft->table != NULL && ft->size > 0) {
        /* t is at least 0 and below 2^33: truncation is the floor. */
        const double t = s->position + (double)r->pos;
        const uint64_t whole = (uint64_t)t;
        const uint64_t i = whole < ft->size - 1 ? whole : ft->size - 1;
        const float* tbl = ft->table;
        *out = tbl[i] + (tbl[i + 1] - tbl[i]) * (float)(t - (double)whole);
    }
    s->position += (double)r->speed;
    return 1;
}
