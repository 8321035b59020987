/* create and destroy of modules whose record is one allocation (plus, for generated-style
   modules, the generated state it owns). */
#ifndef TW_SP_LIFECYCLE_H
#define TW_SP_LIFECYCLE_H

#include <stdlib.h>

/* Defines both functions outright, so it belongs once, at file scope, in the module's source. The
   record comes from calloc, and its zeros matter to init: sp_jcrev_init allocates the generated
   state only while ud is still NULL. create returns 1 whatever calloc gives, so only *p tells
   whether there is a record. destroy clears the caller's pointer, which makes a second plain
   destroy a free of NULL, without effect; the generated form reads ud through *p first and
   therefore needs an existing record. */
#define SP_PLAIN_LIFECYCLE(name)                                 \
    int sp_##name##_create(sp_##name** p)                        \
    {                                                            \
        *p = (sp_##name*)calloc(1, sizeof(sp_##name));           \
        return 1;                                                \
    }                                                            \
    int sp_##name##_destroy(sp_##name** p)                       \
    {                                                            \
        free(*p);                                                \
        *p = NULL;                                               \
        return 1;                                                \
    }

/* Generated-style modules: the record owns its generated state `ud`. */
#define SP_GENERATED_LIFECYCLE(name)                             \
    int sp_##name##_create(sp_##name** p)                        \
    {                                                            \
        *p = (sp_##name*)calloc(1, sizeof(sp_##name));           \
        return 1;                                                \
    }                                                            \
    int sp_##name##_destroy(sp_##name** p)                       \
    {                                                            \
        free((*p)->ud);                                          \
        free(*p);                                                \
        *p = NULL;                                               \
        return 1;                                                \
    }

#endif
