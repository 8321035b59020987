/*
 * Implements the value stack through which words pass floats and strings, and the log sink they
 * report to. The first push or pop that fails prints a message and raises error; after that the
 * functions here refuse further pushes and pops silently until quill_stack_init clears the count,
 * so one mistake gives one message.
 */
#include "Tonewright/Native/Quill/quill.h"

#include <stdarg.h>
#include <stdio.h>

void quill_sink_printf(const quill_sink* sink, int stream, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    quill_sink_vprintf(sink, stream, fmt, args);
    va_end(args);
}

void quill_sink_vprintf(const quill_sink* sink, int stream, const char* fmt, va_list args)
{
    char text[QUILL_MESSAGE_MAX];
    /* Longer messages are cut to fit the buffer, terminator included. */
    vsnprintf(text, sizeof text, fmt, args);
    if (sink != NULL && sink->write != NULL) {
        sink->write(sink->ud, stream, text);
    } else {
        fputs(text, stderr);
        fflush(stderr);
    }
}

int quill_stack_init(quill_value_stack* s)
{
    s->pos = 0;
    s->error = 0;
    return QUILL_OK;
}

static int push_refused(quill_value_stack* s)
{
    if (s->error != 0) return 1;
    if (s->pos < QUILL_STACK_SIZE) return 0;
    quill_sink_printf(s->sink, QUILL_STDERR, "Stack limit of %d reached, cannot push float value.\n", s->pos);
    s->error++;
    return 1;
}

int quill_stack_push_float(quill_value_stack* s, float value)
{
    quill_stack_val* v;
    if (push_refused(s)) return QUILL_NOT_OK;
    v = &s->stack[s->pos++];
    v->fval = value;
    v->sval = NULL;
    v->type = QUILL_FLOAT;
    return QUILL_OK;
}

/* Only the pointer is stored, so the text must outlive its stack entry. */
int quill_stack_push_string(quill_value_stack* s, const char** text)
{
    quill_stack_val* v;
    if (push_refused(s)) return QUILL_NOT_OK;
    v = &s->stack[s->pos++];
    v->fval = 0;
    v->sval = *text;
    v->type = QUILL_STRING;
    return QUILL_OK;
}

/* Whether the top entry can be popped as the given type; reports and counts the error if not. */
static int pop_ok(quill_value_stack* s, int32_t type)
{
    if (s->error != 0) return 0;
    if (s->pos <= 0) {
        quill_sink_printf(s->sink, QUILL_STDERR, "Stack is empty.\n");
        s->error++;
        return 0;
    }
    if (s->stack[s->pos - 1].type != type) {
        quill_sink_printf(s->sink, QUILL_STDERR,
                          type == QUILL_FLOAT ? "Value is not a float.\n" : "Value is not a string.\n");
        s->error++;
        return 0;
    }
    return 1;
}

/* A refused pop returns 0 and leaves pos alone, so a caller that must tell this from a real 0 has
   to check error. */
float quill_stack_pop_float(quill_value_stack* s)
{
    if (!pop_ok(s, QUILL_FLOAT)) return 0;
    return s->stack[--s->pos].fval;
}

const char* quill_stack_pop_string(quill_value_stack* s)
{
    if (!pop_ok(s, QUILL_STRING)) return NULL;
    return s->stack[--s->pos].sval;
}

/* The stack must hold at least one value, since pos - 1 is used unchecked. */
quill_stack_val* quill_stack_get_last(quill_value_stack* s)
{
    return &s->stack[s->pos - 1];
}
