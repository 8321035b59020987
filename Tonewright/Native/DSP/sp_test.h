/* Output checker: collects up to size samples and compares the MD5 digest of the whole buffer
   (size floats in native byte order, unfilled entries 0) with an expected hex text. */
#ifndef TW_SP_TEST_H
#define TW_SP_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Larger buffers are refused by sp_test_create (512 MiB of samples). */
#define SP_TEST_MAX_SIZE (1u << 27)

typedef struct sp_test {
    float* buffer;
    uint32_t size;
    uint32_t pos;              /* samples added */
    unsigned char digest[16];  /* of the last compare */
    char digest_text[33];      /* 32 lowercase hex characters */
} sp_test;

/* Returns 0 and sets *p to NULL when size exceeds SP_TEST_MAX_SIZE or memory runs out. */
int sp_test_create(sp_test** p, uint32_t size);
int sp_test_destroy(sp_test** p);
/* Appends while there is room; later samples are dropped. Allocates nothing. */
int sp_test_add_sample(sp_test* p, float sample);
/* 1 when the buffer's digest text equals the first 32 characters of expected, else 0. Digests
   through the platform and so belongs off the render thread. */
int sp_test_compare(sp_test* p, const char* expected);

#ifdef __cplusplus
}
#endif

#endif
