/*
 * Sets up and frees the context that the DSP modules take, and gives them zeroed buffers,
 * note-to-frequency conversion and a random sequence whose whole state is the context's seed.
 */
#include "Tonewright/Native/DSP/sp_base.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

int sp_create(sp_data** out)
{
    sp_data* sp = (sp_data*)calloc(1, sizeof(sp_data));
    sp->out = (float*)calloc(1, sizeof(float));
    sp->sampleRate = 44100;
    sp->channelCount = 1;
    sp->length = 5u * 44100u;
    sp->position = 0;
    strcpy(sp->fileName, "test.wav");
    sp->seed = 0;
    *out = sp;
    return 0;
}

int sp_destroy(sp_data** p)
{
    free((*p)->out);
    free(*p);
    *p = NULL;
    return 0;
}

int sp_auxdata_alloc(sp_auxdata* aux, uint64_t size)
{
    aux->size = size;
    /* A size of 0 still asks for one byte, so a NULL result means that the allocation failed. */
    aux->data = calloc(1, size > 0 ? (size_t)size : 1);
    if (aux->data == NULL) aux->size = 0;
    return aux->data != NULL;
}

int sp_auxdata_free(sp_auxdata* aux)
{
    free(aux->data);
    aux->data = NULL;
    return 1;
}

float sp_midi2cps(float note)
{
    return (float)(440.0 * pow(2.0, ((double)note - 69.0) / 12.0));
}

uint32_t sp_rand(sp_data* sp)
{
    /* The unsigned product wraps modulo 2^32 and the mask clears the top bit; from seed 0 the
       first value is 12345. */
    sp->seed = (sp->seed * 1103515245u + 12345u) & 2147483647u;
    return sp->seed;
}

void sp_srand(sp_data* sp, uint32_t seed)
{
    sp->seed = seed;
}
