/*
 * Samples go one by one into a zeroed buffer of fixed size, and the whole buffer is then hashed
 * with MD5 and compared with an expected hex text.
 */
#include "Tonewright/Native/DSP/sp_test.h"

#include <stdlib.h>
#include <string.h>

#include "Platform/Foundation/Md5.h"

int sp_test_create(sp_test** p, uint32_t size)
{
    sp_test* t;
    *p = NULL;
    if (size > SP_TEST_MAX_SIZE) return 0;
    t = (sp_test*)calloc(1, sizeof(sp_test));
    if (t == NULL) return 0;
    if (size > 0) {
        t->buffer = (float*)calloc(size, sizeof(float));
        if (t->buffer == NULL) {
            free(t);
            return 0;
        }
    }
    t->size = size;
    *p = t;
    return 1;
}

int sp_test_destroy(sp_test** p)
{
    if (*p != NULL) free((*p)->buffer);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_test_add_sample(sp_test* p, float sample)
{
    if (p->pos < p->size) p->buffer[p->pos++] = sample;
    return 1;
}

int sp_test_compare(sp_test* p, const char* expected)
{
    /* The digest covers size entries, not just the pos filled ones, so a compare before the buffer
       is full hashes the zero tail too. */
    if (platform_md5(p->buffer, (size_t)p->size * sizeof(float), p->digest) != 1) {
        p->digest_text[0] = '\0';
        return 0;
    }
    platform_md5_hex_text(p->digest, p->digest_text);
    return expected != NULL && strncmp(p->digest_text, expected, 32) == 0;
}
