/* MD5 digests (RFC 1321) for C callers. */
#ifndef PLATFORM_FOUNDATION_MD5_H
#define PLATFORM_FOUNDATION_MD5_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-byte digest of size bytes at data (data may be NULL when size is 0). Returns 1, or 0
   when the digest could not be made (digest then unchanged). */
int platform_md5(const void* data, size_t size, unsigned char digest[16]);
/* The digest as 32 lowercase hex characters and a terminating NUL. */
void platform_md5_hex_text(const unsigned char digest[16], char text[33]);

#ifdef __cplusplus
}
#endif

#endif
