/*
 * Compiles program text, from a string or from the file in vm->fp, into a pipe list. The text is
 * cut into tokens, each is classed by its first characters, and dispatch acts on it: numbers and
 * strings are added to the list and pushed on the stack, while words run at once in create mode
 * and take their arguments from that stack. The list being filled is held in vm->tmp during a
 * parse and the former one is put back afterwards. The first failing token ends the parse.
 */
#include "Tonewright/Native/Quill/quill_words.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { SCAN_NORMAL, SCAN_STRING, SCAN_COMMENT, SCAN_SEPARATOR };
enum {
    LEX_NUMBER = 0,
    LEX_STRING = 1,
    LEX_COMMENT = 2,
    LEX_WORD = 3,
    LEX_NAME = 6,
    LEX_MALFORMED = 12,
};

/* Copies the token at *pos and moves *pos past it, its separator and any spaces that follow. With
   "440 0.5" at 0 the count is 3, the token is "440" and *pos becomes 4. A separator at the start
   gives an empty token, which the lexer lets pass. The caller frees the result. */
char* quill_tokenizer(const char* text, uint32_t size, uint32_t* pos)
{
    const uint32_t start = *pos;
    uint32_t count = 0;
    uint32_t i = start;
    int state = SCAN_NORMAL;
    char* token;
    while (i < size) {
        const char c = text[i];
        if (state == SCAN_NORMAL) {
            if (c == '\n' || c == ' ' || c == '(' || c == ')') {
                state = SCAN_SEPARATOR;
            } else if (c == '\'' || c == '"') {
                state = SCAN_STRING;
                count++;
            } else if (c == '#') {
                state = SCAN_COMMENT;
                continue; /* the comment state takes it */
            } else {
                count++;
            }
        } else if (state == SCAN_STRING) {
            count++;
            /* Either quote mark closes a string, whichever one opened it. Spaces, brackets and
               line feeds inside it are kept. */
            if (c == '\'' || c == '"') state = SCAN_SEPARATOR;
        } else if (state == SCAN_COMMENT) {
            count++;
            if (c == '\n') state = SCAN_SEPARATOR;
        } else if (c != ' ') {
            break;
        }
        ++i;
    }
    *pos = i;
    /* An empty token still gets its one byte, so NULL means that memory ran out and nothing else. */
    token = (char*)malloc((size_t)count + 1);
    if (token == NULL) return NULL;
    if (count > 0) memcpy(token, text + start, count);
    token[count] = '\0';
    return token;
}

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* Classes a token by its first character, then checks the rest of a number digit by digit. "-.5"
   passes through MINUS, POINT and FRACTION and is a number, as is "5."; "1.2.3" and "1e5" are
   malformed, and ".5" is a word because it starts with neither a digit nor a minus. */
int quill_lexer(const char* token, uint32_t len)
{
    enum { START, MINUS, INTEGER, POINT, FRACTION } state = START;
    /* Empty tokens come from repeated separators and are skipped as comments are. */
    if (len == 0) return LEX_COMMENT;
    switch (token[0]) {
    case '\'':
    case '"':
        return LEX_STRING;
    case '#':
        return LEX_COMMENT;
    case '_':
        return LEX_NAME;
    case '-':
        state = MINUS;
        break;
    default:
        if (!is_digit(token[0])) return LEX_WORD;
        state = INTEGER;
        break;
    }
    for (uint32_t i = 1; i < len; ++i) {
        const char c = token[i];
        if (is_digit(c)) {
            if (state == MINUS) state = INTEGER;
            else if (state == POINT) state = FRACTION;
        } else if (c == '.' && (state == MINUS || state == INTEGER)) {
            state = POINT;
        } else {
            return LEX_MALFORMED;
        }
    }
    /* A minus with nothing after it is a word, to be run like the others. */
    return state == MINUS ? LEX_WORD : LEX_NUMBER;
}

/* quillvm_lexer for a token of the given line of the text. */
static int dispatch(quillvm_data* vm, quillvm_pipe_list* list, char* token, uint32_t len, uint32_t line)
{
    quill_value_stack* stack = &vm->quill.stack;
    const char* text;
    switch (quill_lexer(token, len)) {
    case LEX_NUMBER: {
        const float value = (float)strtod(token, NULL);
        /* The lexer sets no limit on digits: a 1 followed by 39 zeros is a valid token but lies
           above the float maximum of about 3.4e38. */
        if (!isfinite(value)) {
            quillvm_print(vm, "Line %u: the number %s is beyond the float range.\n", line, token);
            stack->error++;
            return QUILL_NOT_OK;
        }
        if (quillvm_add_float(vm, list, value) != QUILL_OK) return QUILL_NOT_OK;
        /* The list keeps the value for the program, and the stack offers it to the words that run
           during this parse. */
        quill_stack_push_float(stack, value);
        return QUILL_OK;
    }
    case LEX_STRING:
        /* The closing quote is overwritten and the opening one skipped by token + 1. */
        token[len - 1] = '\0';
        text = quillvm_add_string(vm, list, token + 1);
        if (text == NULL) return QUILL_NOT_OK;
        /* The pointer from quillvm_add_string is pushed, not the token, because parse_bytes frees
           the token as soon as dispatch returns. */
        quill_stack_push_string(stack, &text);
        return QUILL_OK;
    case LEX_NAME:
        /* Just the underscore is dropped, so _sine gives the string "sine". */
        text = quillvm_add_string(vm, list, token + 1);
        if (text == NULL) return QUILL_NOT_OK;
        quill_stack_push_string(stack, &text);
        return QUILL_OK;
    case LEX_WORD:
        if (quill_exec(&vm->quill, token) != QUILL_OK) {
            quillvm_print(vm, "%s returned an error.\n", token);
            stack->error++;
            return QUILL_NOT_OK;
        }
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

int quillvm_lexer(quillvm_data* vm, quillvm_pipe_list* list, char* token, uint32_t len)
{
    return dispatch(vm, list, token, len, 1);
}

/* Reads one line, keeping its line feed, into a buffer that is reused between calls and freed by
   the caller. A return of -1 means a null argument, end of file before any character, or no
   memory; 0 is not returned. */
long quill_getline(char** buffer, size_t* capacity, FILE* fp)
{
    size_t count = 0;
    int c;
    if (buffer == NULL || capacity == NULL || fp == NULL) return -1;
    c = fgetc(fp);
    if (c == EOF) return -1;
    if (*buffer == NULL) {
        *buffer = (char*)malloc(128);
        if (*buffer == NULL) return -1;
        *capacity = 128;
    }
    while (c != EOF) {
        /* One place is held back for the closing zero: with a capacity of 128 the buffer grows to
           256 before the 128th character is stored. */
        if (count + 1 >= *capacity) {
            /* Doubling keeps a long line linear to read. */
            const size_t grownCapacity = *capacity < 128 ? 128 : *capacity * 2;
            char* grown;
            /* Doubling a huge size_t wraps round to a smaller value, which is caught here before
               realloc. */
            if (grownCapacity <= *capacity) return -1;
            grown = (char*)realloc(*buffer, grownCapacity);
            if (grown == NULL) return -1;
            *buffer = grown;
            *capacity = grownCapacity;
        }
        (*buffer)[count++] = (char)c;
        if (c == '\n') break;
        c = fgetc(fp);
    }
    (*buffer)[count] = '\0';
    return (long)count;
}

/* Compiles size bytes of text, whose first line is `line`, into list; the first failing token
   stops it. */
static int parse_bytes(quillvm_data* vm, quillvm_pipe_list* list, const char* text, uint32_t size, uint32_t line)
{
    uint32_t pos = 0;
    uint32_t counted = 0; /* line feeds are counted up to here */
    while (pos < size) {
        char* token;
        int status;
        /* Line feeds are counted up to the token's first character, so messages name the line
           where it starts. Going on from counted avoids rescanning the text for each token. */
        for (; counted < pos; ++counted) line += text[counted] == '\n';
        token = quill_tokenizer(text, size, &pos);
        if (token == NULL) {
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        status = dispatch(vm, list, token, (uint32_t)strlen(token), line);
        free(token);
        if (status != QUILL_OK) return QUILL_NOT_OK;
    }
    return QUILL_OK;
}

int plumbing_parse_string(quillvm_data* vm, quillvm_pipe_list* list, const char* text)
{
    const size_t length = strlen(text);
    quillvm_pipe_list* const kept = vm->tmp;
    int status;
    /* Positions and sizes are 32-bit from here on, so longer text is refused before vm is touched. */
    if (length >= UINT32_MAX) return QUILL_NOT_OK;
    vm->mode = QUILL_CREATE;
    vm->tmp = list;
    status = parse_bytes(vm, list, text, (uint32_t)length, 1);
    vm->tmp = kept;
    return status;
}

int plumbing_parse(quillvm_data* vm, quillvm_pipe_list* list)
{
    quillvm_pipe_list* const kept = vm->tmp;
    char* line = NULL;
    size_t capacity = 0;
    long count;
    uint32_t number = 0;
    int status = QUILL_OK;
    vm->mode = QUILL_CREATE;
    vm->tmp = list;
    int ended = 0;
    /* Each line is compiled by itself, so a token cannot run over a line end here, though a string
       can in plumbing_parse_string. */
    while (status == QUILL_OK && !ended && (count = quill_getline(&line, &capacity, vm->fp)) > 0) {
        /* A zero byte ends the program, as it ends a text given to the string parser. */
        const char* zero = (const char*)memchr(line, '\0', (size_t)count);
        if (zero != NULL) {
            /* For a line holding ab, a zero byte and cd, the count becomes 2: "ab" is compiled and
               no further line is read. */
            count = zero - line;
            ended = 1;
        }
        if (count > 0 && line[count - 1] == '\n') --count;
        /* A blank line has count 0 by now and compiles nothing, yet it still advances number,
           which keeps later messages on the right line. */
        if ((unsigned long)count >= UINT32_MAX) status = QUILL_NOT_OK;
        else status = parse_bytes(vm, list, line, (uint32_t)count, ++number);
    }
    free(line);
    vm->tmp = kept;
    return status;
}

int quillvm_parse_string(quillvm_data* vm, const char* text)
{
    return plumbing_parse_string(vm, vm->pipes, text);
}

int quillvm_parse(quillvm_data* vm)
{
    return plumbing_parse(vm, vm->pipes);
}
