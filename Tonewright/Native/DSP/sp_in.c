/* Turns bytes from a descriptor into samples: each compute call gathers what has arrived into the
   record's pending buffer and emits a float once four bytes are there, so a slow writer yields
   zeros rather than a stalled audio loop. */
#define _POSIX_C_SOURCE 200809L

#include "Tonewright/Native/DSP/sp_in.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

SP_PLAIN_LIFECYCLE(in)

int sp_in_read_float(int fd, unsigned char pending[4], int* pending_count, float* value)
{
    struct pollfd pfd;
    ssize_t got;
    pfd.fd = fd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    if (*pending_count < 4 && poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
        /* Only the missing bytes are asked for: with 3 pending, 1 is read, which keeps the next
           value aligned. */
        got = read(fd, pending + *pending_count, (size_t)(4 - *pending_count));
        if (got > 0) *pending_count += (int)got;
    }
    if (*pending_count < 4) return 0;
    memcpy(value, pending, sizeof *value);
    *pending_count = 0;
    return 1;
}

int sp_in_init(sp_data* sp, sp_in* p)
{
    (void)sp;
    p->fd = STDIN_FILENO;
    p->pending_count = 0;
    return 1;
}

int sp_in_compute(sp_data* sp, sp_in* p, float* in, float* out)
{
    float value = 0.0f;
    (void)sp;
    (void)in;
    *out = sp_in_read_float(p->fd, p->pending, &p->pending_count, &value) ? value : 0.0f;
    sp_silence_nonfinite(out);
    return 1;
}
