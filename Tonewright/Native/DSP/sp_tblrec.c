/*
 * Handles the trigger before the write, so the sample that starts a recording lands in entry 0 and
 * the one that stops it is not stored.
 */
#include "Tonewright/Native/DSP/sp_tblrec.h"

#include <string.h>

#include "Tonewright/Native/DSP/sp_lifecycle.h"

SP_PLAIN_LIFECYCLE(tblrec)

int sp_tblrec_init(sp_data* sp, sp_tblrec* p, sp_ftbl* ft)
{
    (void)sp;
    p->table = ft;
    p->index = 0;
    p->recording = 0;
    return 1;
}

int sp_tblrec_compute(sp_data* sp, sp_tblrec* p, float* in, float* trigger, float* out)
{
    sp_ftbl* ft = p->table;
    const float x = *in;
    (void)sp;
    /* The level counts, not its rise: a trigger held nonzero for two samples starts recording and
       stops it again. */
    if (*trigger != 0.0f) {
        if (p->recording) {
            p->recording = 0;
        } else if (ft != NULL && ft->size > 0 && ft->table != NULL) {
            memset(ft->table, 0, (size_t)ft->size * sizeof(float));
            p->index = 0;
            p->recording = 1;
        }
    }
    if (p->recording && ft != NULL && ft->size > 0 && ft->table != NULL) {
        /* The table may have been shortened since the last sample. */
        if (p->index >= ft->size) p->index = 0;
        ft->table[p->index] = x;
        p->index = (uint32_t)((p->index + 1) % ft->size);
    }
    *out = x;
    return 1;
}
