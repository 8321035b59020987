/*
 * Allocates function tables and fills them with values from text, a sine, harmonic sums, line
 * segments, partials or runs of constants. The generators that take a text parse it into a
 * temporary table through the same code that fills a table from numbers, read their arguments from
 * it and destroy it before they return. A table must be created first, since the generators write
 * into its existing storage. The harmonic and partial generators add to what the table holds, so
 * they can be layered, while the others overwrite.
 */
#include "Tonewright/Native/DSP/sp_ftbl.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

#define SP_TWO_PI 6.28318530717958647692

/* Halves 2^24 / size until 1 is left and counts the steps: 1000 entries give 16777, hence 14 bits
   and a mask of 16383. Size 1 gives the largest count, 24, so the shifts below stay within 32
   bits. A size of 0 or above 2^24 leaves 0 bits. */
static void ftbl_derive(sp_data* sp, sp_ftbl* ft)
{
    const uint64_t maxLength = 16777216u;
    uint32_t bits = 0;
    if (ft->size > 0 && ft->size <= maxLength) {
        uint64_t ratio = maxLength / ft->size;
        while (ratio > 1) {
            ratio >>= 1;
            ++bits;
        }
    }
    ft->fractionBits = bits;
    ft->fractionMask = (1u << bits) - 1u;
    ft->fractionScale = 1.0f / (float)(1u << bits);
    ft->phaseFactor = (float)maxLength / (float)sp->sampleRate;
}

int sp_ftbl_create(sp_data* sp, sp_ftbl** out, uint64_t size)
{
    sp_ftbl* ft = (sp_ftbl*)calloc(1, sizeof(sp_ftbl));
    *out = NULL;
    /* The bound keeps (size + 1) * sizeof(float) from wrapping around; free accepts the NULL of a
       failed calloc. */
    if (ft == NULL || size >= SIZE_MAX / sizeof(float)) {
        free(ft);
        return 0;
    }
    ft->size = size;
    ft->table = (float*)calloc((size_t)size + 1, sizeof(float));
    if (ft->table == NULL) {
        free(ft);
        return 0;
    }
    ft->ownsTable = 1;
    ftbl_derive(sp, ft);
    *out = ft;
    return 1;
}

int sp_ftbl_destroy(sp_ftbl** p)
{
    if ((*p)->ownsTable) free((*p)->table);
    free(*p);
    *p = NULL;
    return 1;
}

/* One more entry, the guard beyond it 0; 0 (the table unchanged) when memory ran out. */
static int ftbl_grow(sp_ftbl* ft)
{
    /* The old entries, the new one and the guard. The old guard slot becomes the new last entry,
       which the caller fills. */
    const size_t entries = (size_t)ft->size + 2;
    float* grown;
    if (ft->ownsTable) {
        grown = (float*)realloc(ft->table, entries * sizeof(float));
        if (grown == NULL) return 0;
    } else {
        /* Storage the table does not own is copied, not resized, and stays with its owner; from
           here on the table frees its own copy. */
        grown = (float*)malloc(entries * sizeof(float));
        if (grown == NULL) return 0;
        memcpy(grown, ft->table, ((size_t)ft->size + 1) * sizeof(float));
        ft->ownsTable = 1;
    }
    grown[entries - 1] = 0.0f;
    ft->table = grown;
    ft->size += 1;
    return 1;
}

/* Text shorter than the table leaves the size and the later entries alone. A leading blank counts
   as an empty piece, so " 3 4" writes 0, 3, 4, while runs of blanks further on separate only once. */
int sp_gen_vals(sp_data* sp, sp_ftbl* ft, const char* text)
{
    const char* p = text;
    uint64_t index = 0;
    while (*p != '\0') {
        if (index >= ft->size && !ftbl_grow(ft)) {
            /* Entries added before the failure remain, so the derived fields must match the grown
               size. */
            ftbl_derive(sp, ft);
            return -1;
        }
        /* atof would skip leading blanks; an empty piece is 0. */
        ft->table[index++] = (*p == ' ') ? 0.0f : (float)atof(p);
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    ftbl_derive(sp, ft);
    return 1;
}

/* The numbers of a text, parsed into a temporary table of initial size 1; NULL when memory ran
   out. */
static sp_ftbl* parse_numbers(sp_data* sp, const char* text)
{
    sp_ftbl* args;
    /* Starting at one entry makes the final size the count of numbers; an empty text still yields
       a single 0. */
    if (!sp_ftbl_create(sp, &args, 1)) return NULL;
    if (sp_gen_vals(sp, args, text) < 0) sp_ftbl_destroy(&args);
    return args;
}

int sp_gen_sine(sp_data* sp, sp_ftbl* ft)
{
    const float step = (float)(SP_TWO_PI / (double)ft->size);
    (void)sp;
    for (uint64_t i = 0; i < ft->size; ++i) {
        const float x = (float)i * step;
        ft->table[i] = (float)sin(x);
    }
    return 1;
}

int sp_gen_sinesum(sp_data* sp, sp_ftbl* ft, const char* amplitudes)
{
    sp_ftbl* args = parse_numbers(sp, amplitudes);
    if (args == NULL) return -1;
    const uint64_t n = args->size;
    const uint64_t size = ft->size;
    const float step = (float)(SP_TWO_PI / (double)size);
    /* For "1 0 0.5" n is 3: harmonic 3 gets 1, harmonic 2 is skipped and harmonic 1 gets 0.5. */
    for (uint64_t h = n; h >= 1 && size > 0; --h) {
        const float amp = args->table[n - h];
        if (amp == 0.0f) continue;
        uint64_t phase = 0;
        for (uint64_t k = 0; k < size; ++k) {
            const float x = (float)phase * step;
            ft->table[k] += (float)(amp * sin(x));
            /* Wrapping the integer index keeps the sine's argument within one period, so no
               rounding error builds up at high harmonics. */
            phase = (phase + h) % size;
        }
    }
    sp_ftbl_destroy(&args);
    return 1;
}

int sp_gen_line(sp_data* sp, sp_ftbl* ft, const char* breakpoints)
{
    sp_ftbl* args = parse_numbers(sp, breakpoints);
    if (args == NULL) return -1;
    const uint64_t count = args->size;
    const float* v = args->table;
    if (count % 2 == 1) {
        fputs("Error: not enough arguments for gen_line.\n", stderr);
        sp_ftbl_destroy(&args);
        return 0;
    }
    /* A lone pair has no segment, so its value fills the whole table. */
    if (count == 2) {
        for (uint64_t i = 0; i < ft->size; ++i) ft->table[i] = v[1];
        sp_ftbl_destroy(&args);
        return 1;
    }
    uint64_t w = 0;
    float x0 = v[0], y0 = v[1];
    for (uint64_t pair = 1; pair < count / 2; ++pair) {
        const float x1 = v[2 * pair], y1 = v[2 * pair + 1];
        if (x1 < x0) {
            fputs("Error: x coordiates must be sequential!\n", stderr);
            break;
        }
        const double span = (double)x1 - (double)x0;
        const uint64_t n = sp_trunc_u64(span); /* an infinite span fills to the table's end */
        if (n > 0) {
            /* Dividing by n - 1 puts both end values in the table: "0 0 4 1" writes 0, 1/3, 2/3,
               1. A one-entry segment takes y0 and avoids dividing by zero. */
            const double incr = n > 1 ? ((double)y1 - (double)y0) / (double)(n - 1) : 0.0;
            for (uint64_t i = 0; i < n && w < ft->size; ++i, ++w) {
                ft->table[w] = (float)((double)y0 + incr * (double)i);
            }
        }
        x0 = x1;
        y0 = y1;
    }
    sp_ftbl_destroy(&args);
    return 1;
}

int sp_gen_composite(sp_data* sp, sp_ftbl* ft, const char* partials)
{
    sp_ftbl* args = parse_numbers(sp, partials);
    if (args == NULL) return -1;
    const float step = (float)(SP_TWO_PI / (double)ft->size);
    const float twoPi = (float)SP_TWO_PI;
    /* An incomplete group at the end is ignored. */
    for (uint64_t g = 0; g + 4 <= args->size; g += 4) {
        const float ratio = args->table[g];
        const float amp = args->table[g + 1];
        const float offset = args->table[g + 3];
        float phi = args->table[g + 2] * 0.0174532925199433f;
        for (uint64_t k = 0; k < ft->size; ++k) {
            ft->table[k] += (float)(amp * sin(phi)) + offset;
            phi += ratio * step;
            if (phi >= twoPi) phi -= twoPi;
        }
    }
    sp_ftbl_destroy(&args);
    return 1;
}

int sp_gen_rand(sp_data* sp, sp_ftbl* ft, const char* distribution)
{
    sp_ftbl* args = parse_numbers(sp, distribution);
    if (args == NULL) return -1;
    const uint64_t size = ft->size;
    uint64_t w = 0;
    /* Values are laid down as consecutive runs in the order given. With 10 entries, "1 0.25 2 0.5"
       writes three 1s and five 2s, and the size becomes 8. */
    for (uint64_t i = 0; i < args->size; i += 2) {
        const float value = args->table[i];
        const float proportion = i + 1 < args->size ? args->table[i + 1] : 0.0f;
        const double reps = round((double)proportion * (double)size);
        /* Counting in double needs no integer conversion of reps, so a huge proportion just stops
           at the table's end and a negative or NaN one writes nothing. */
        for (double r = 0; r < reps && w < size; r += 1.0) ft->table[w++] = value;
    }
    ft->size = w;
    sp_ftbl_destroy(&args);
    return 1;
}
