#define _POSIX_C_SOURCE 200809L

#include "Tonewright/Native/DSP/sp_nsmp.h"

#include <ctype.h>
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

/* The index file's lines for the INI reader, whose line buffer is shorter than a line may be. */
typedef struct nsmp_lines {
    FILE* file;
    int line;      /* lines read */
    int too_long;  /* the first line that could not be passed on whole (0: none) */
    char text[1024]; /* the start of the current line */
    char section[1024]; /* the current section's whole name (the reader passes on 49 characters) */
} nsmp_lines;

/* What the INI handler works with: the regions, and the lines with the whole section name. */
typedef struct nsmp_reading {
    sp_nsmp_state* state;
    const nsmp_lines* lines;
    char region[1024]; /* the whole section name of the last region */
} nsmp_reading;

/* A new region starts where the whole section name differs from the last region's: sections
   that share their first 49 characters stay apart. */
static int nsmp_ini_handler(void* user, const char* section, const char* key, const char* value)
{
    nsmp_reading* reading = (nsmp_reading*)user;
    sp_nsmp_state* s = reading->state;
    sp_nsmp_dict* d = &s->dict;
    if (d->init || strcmp(reading->region, reading->lines->section) != 0) {
        if (nsmp_dict_add(d, section) == NULL) return 0;
        strcpy(reading->region, reading->lines->section);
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

/* Reads one line, without its newline, into text (cut to fit). Returns its length as kept, or
   -1 at the end of the file; *dropped tells whether characters other than blanks were dropped
   and *bracket whether one of them was ']'. */
static int nsmp_read_line(nsmp_lines* r, int* dropped, int* bracket)
{
    size_t kept = 0;
    int any = 0;
    int c;
    *dropped = 0;
    *bracket = 0;
    while ((c = getc(r->file)) != EOF) {
        any = 1;
        if (c == '\n') break;
        if (kept < sizeof r->text - 1) {
            r->text[kept++] = (char)c;
        } else if (!isspace(c)) {
            *dropped = 1;
            if (c == ']') *bracket = 1;
        }
    }
    r->text[kept] = '\0';
    return any ? (int)kept : -1;
}

/* The end of s: the first character of `stop` (none when 0) or the start of an inline comment
   (';' after a blank), as the INI reader finds it. */
static char* nsmp_find(char* s, char stop)
{
    int was_space = 0;
    while (*s != '\0' && *s != stop && !(was_space && *s == ';')) {
        was_space = isspace((unsigned char)*s);
        ++s;
    }
    return s;
}

/* Notes the whole name of a section line that the INI reader will take (one whose name is
   closed by ']'). A name that runs past the line buffer cannot be told from another: its line is
   noted in too_long. */
static void nsmp_note_section(nsmp_lines* r, int dropped, int bracket)
{
    char* start = r->text;
    if (r->line == 1 && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    while (isspace((unsigned char)*start)) ++start;
    if (*start != '[') return;
    char* name = start + 1;
    char* end = nsmp_find(name, ']');
    if (*end == ']') {
        const size_t length = (size_t)(end - name);
        memcpy(r->section, name, length);
        r->section[length] = '\0';
    } else if (*end == '\0' && dropped && bracket && r->too_long == 0) {
        r->too_long = r->line;
    }
}

/* The INI reader's line source. A line longer than its buffer reaches it as the reader would
   take it whole: a section keeps the first 49 characters of its name (all the reader keeps of
   any name; the whole name is noted in section), a comment is passed as an empty line, and a key
   line whose text, without its inline comment and trailing blanks, is still too long is noted
   in too_long and passed as an empty line. */
static char* nsmp_ini_reader(char* str, int num, void* stream)
{
    nsmp_lines* r = (nsmp_lines*)stream;
    int dropped, bracket;
    const int n = nsmp_read_line(r, &dropped, &bracket);
    if (n < 0 || num < 1) return NULL;
    r->line++;
    nsmp_note_section(r, dropped, bracket);
    if (!dropped && n <= num - 1) {
        memcpy(str, r->text, (size_t)n + 1);
        return str;
    }
    char* start = r->text;
    if (r->line == 1 && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    while (isspace((unsigned char)*start)) ++start;
    str[0] = '\0';
    if (*start == ';' || *start == '#') return str;
    if (*start == '[') {
        char* name = start + 1;
        char* end = nsmp_find(name, ']');
        const int closed = *end == ']' || (*end == '\0' && bracket);
        int length = (int)(end - name);
        if (length > SP_NSMP_NAME_SIZE - 1) length = SP_NSMP_NAME_SIZE - 1;
        snprintf(str, (size_t)num, "[%.*s%s", length, name, closed ? "]" : "");
        return str;
    }
    char* end = nsmp_find(start, 0);
    const int commented = *end == ';';
    while (end > r->text && isspace((unsigned char)end[-1])) --end;
    const int length = (int)(end - r->text);
    if ((dropped && !commented) || length > num - 1) {
        if (r->too_long == 0) r->too_long = r->line;
        return str;
    }
    memcpy(str, r->text, (size_t)length);
    str[length] = '\0';
    return str;
}

/* The index read with the C locale's number syntax, whatever the thread's locale. Returns the
   INI reader's result (-1: the file could not be opened); *too_long as in nsmp_lines. */
static int nsmp_parse(sp_nsmp_state* s, int* too_long)
{
    nsmp_lines lines = {.file = fopen(s->ini, "r")};
    *too_long = 0;
    if (lines.file == NULL) return -1;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    locale_t previous = c != (locale_t)0 ? uselocale(c) : (locale_t)0;
    nsmp_reading reading = {.state = s, .lines = &lines};
    const int result = ini_parse_stream(nsmp_ini_reader, &lines, nsmp_ini_handler, &reading);
    if (c != (locale_t)0) {
        uselocale(previous);
        freelocale(c);
    }
    fclose(lines.file);
    *too_long = lines.too_long;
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
        fprintf(stderr, "Can't load file %s\n", ini);
        return 0;
    }
    memcpy(s->ini, ini, length + 1);
    int too_long = 0;
    if (nsmp_parse(s, &too_long) < 0) {
        fprintf(stderr, "Can't load file %s\n", s->ini);
        nsmp_dict_free(&s->dict);
        return 0;
    }
    if (too_long != 0) {
        fprintf(stderr, "sp_nsmp: line %d of %s is too long to read\n", too_long, s->ini);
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
