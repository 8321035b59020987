/* The postfix stack language: value stack, word dictionary, table map, pipe lists, parser and
   runtime. A program text compiles into a list of pipes (number and string constants, word
   invocations) run once per sample over a 32-entry value stack; two pipe lists and two table
   maps let a new text compile beside the running one. Status codes: 5 success, 4 failure. */
#ifndef TW_QUILL_H
#define TW_QUILL_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUILL_OK 5
#define QUILL_NOT_OK 4
#define QUILL_STACK_SIZE 32
#define QUILL_BUCKETS 256
#define QUILL_NREGISTERS 16

enum { QUILL_CREATE = 0, QUILL_INIT = 1, QUILL_COMPUTE = 2, QUILL_DESTROY = 3 };
enum { QUILL_FLOAT = 0, QUILL_STRING = 1 };
/* Table-map entry kinds. */
enum { QUILL_FTBL = 1, QUILL_USERDATA = 2 };
/* Kinds of user data, so that a word never reads one kind as another. */
enum { QUILL_UD_CELL = 0, QUILL_UD_STRING_LIST = 1, QUILL_UD_PLUGIN = 2 };

#if defined(__GNUC__)
#define QUILL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QUILL_PRINTF(f, a)
#endif

/* Where messages go. Stream QUILL_STDERR carries what the language writes to standard error
   (stack and lookup messages), QUILL_LOGSTREAM what quillvm_print writes to the runtime's log.
   The default writer sends both to standard error; a host that runs passes on a render thread
   installs a writer that neither blocks nor allocates. Messages are formatted into a fixed
   buffer (QUILL_MESSAGE_MAX bytes, longer ones cut) before the writer sees them. */
enum { QUILL_STDERR = 0, QUILL_LOGSTREAM = 1 };
#define QUILL_MESSAGE_MAX 512
typedef void (*quill_write_fn)(void* ud, int stream, const char* text);
typedef struct quill_sink {
    quill_write_fn write; /* NULL: standard error */
    void* ud;
} quill_sink;

/* Formats and hands one message to the sink (NULL: standard error). */
void quill_sink_printf(const quill_sink* sink, int stream, const char* fmt, ...) QUILL_PRINTF(3, 4);
void quill_sink_vprintf(const quill_sink* sink, int stream, const char* fmt, va_list args) QUILL_PRINTF(3, 0);

/* ---- value stack ---- */

typedef struct quill_stack_val {
    float fval;
    const char* sval; /* not owned */
    int32_t type;     /* QUILL_FLOAT or QUILL_STRING */
} quill_stack_val;

typedef struct quill_value_stack {
    int32_t pos;
    uint32_t error; /* non-zero: pushes refused, pops give 0 or NULL until a reset */
    quill_stack_val stack[QUILL_STACK_SIZE];
    const quill_sink* sink; /* where the stack's messages go; NULL: standard error */
} quill_value_stack;

int quill_stack_init(quill_value_stack* s);
int quill_stack_push_float(quill_value_stack* s, float value);
int quill_stack_push_string(quill_value_stack* s, const char** text);
float quill_stack_pop_float(quill_value_stack* s);
const char* quill_stack_pop_string(quill_value_stack* s);
quill_stack_val* quill_stack_get_last(quill_value_stack* s);

/* ---- dictionary ---- */

typedef int (*quill_fn)(quill_value_stack* stack, void* ud);

typedef struct quill_entry {
    uint32_t val; /* registration index */
    char* key;    /* owned */
    struct quill_entry* next;
} quill_entry;

typedef struct quill_dict_bucket {
    uint32_t count;
    quill_entry root;
    quill_entry* last;
} quill_dict_bucket;

typedef struct quill_dictionary {
    quill_dict_bucket bucket[QUILL_BUCKETS];
} quill_dictionary;

typedef struct quill_word_entry {
    const char* name; /* static text; NULL ends an array */
    quill_fn func;
    void* ud;
} quill_word_entry;

typedef struct quill_data {
    quill_dictionary dict;
    uint32_t nfunc;
    quill_word_entry* flist;
    quill_value_stack stack;
} quill_data;

uint32_t quill_hash(const char* text);
int quill_htable_init(quill_dictionary* d);
int quill_htable_add(quill_dictionary* d, const char* name, uint32_t index);
int quill_search(quill_dictionary* d, const char* name, uint32_t* index);
int quill_htable_destroy(quill_dictionary* d);
int quill_register_func(quill_data* q, quill_word_entry* list);
int quill_exec(quill_data* q, const char* name);
int quill_check_args(quill_value_stack* s, const char* signature);
/* Formatted write to standard error (through the stack's sink). */
void quill_print(quill_data* q, const char* fmt, ...) QUILL_PRINTF(2, 3);

/* ---- pipes ---- */

typedef struct quillvm_pipe {
    uint32_t type; /* 0 number, 1 string, else word at registration index type - 2 */
    uint64_t size;
    void* ud;
    struct quillvm_pipe* next;
} quillvm_pipe;

typedef struct quillvm_pipe_list {
    uint32_t npipes;
    int32_t tick;
    quillvm_pipe root;
    quillvm_pipe* last;
} quillvm_pipe_list;

/* ---- table map ---- */

typedef struct quillvm_ftbl {
    void* ud;
    char* name; /* owned */
    uint8_t to_delete;
    uint8_t type; /* QUILL_FTBL or QUILL_USERDATA */
    struct quillvm_ftbl* next;
    uint8_t kind; /* what user data holds: QUILL_UD_CELL, QUILL_UD_STRING_LIST or QUILL_UD_PLUGIN */
} quillvm_ftbl;

typedef struct quillvm_ftentry {
    uint32_t nftbl;
    quillvm_ftbl root;
    quillvm_ftbl* last;
} quillvm_ftentry;

/* ---- runtime ---- */

struct quill_block_plan;

typedef struct quillvm_data {
    int32_t mode;
    uint32_t seed;
    sp_data* sp; /* the host's */
    FILE* fp;
    quill_data quill;
    quillvm_pipe_list* pipes;
    quillvm_pipe_list* tmp;
    int32_t current_pipe;
    quillvm_pipe_list main;
    quillvm_pipe_list alt;
    quillvm_ftentry ft1[QUILL_BUCKETS];
    quillvm_ftentry ft2[QUILL_BUCKETS];
    quillvm_ftentry* ftmap;
    quillvm_ftentry* ftnew;
    quillvm_ftentry* ftold;
    uint8_t delete_ft;
    float p[QUILL_NREGISTERS];
    quillvm_pipe* next;
    quillvm_pipe* last;
    quill_sink log; /* both message streams; standard error after init */
    uint32_t depth; /* texts being included: "load", "eval", "render", "gen_quill", "gen_eval" */
    struct quill_block_plan* plan; /* the running program compiled for block passes, or NULL */
} quillvm_data;

/* Deepest nesting of included texts; a word that would go deeper fails with a message. */
#define QUILL_MAX_DEPTH 16

/* A function registered by a host or loaded from a library, kept as user data in the table map. */
typedef int (*quill_plugin_fn)(quillvm_data* vm, quill_value_stack* stack, void** ud);
typedef struct quill_plugin_record {
    quill_plugin_fn fun;
    void* entry;
    void* multi_entry;
    const char* file;
    const char* name;
    void* library;
    void* ud;
} quill_plugin_record;

/* Lines of a text file, user data of kind QUILL_UD_STRING_LIST. The map frees the record; the
   "slist" word that read it frees the lines and the array. */
typedef struct quill_string_list {
    char** list;
    uint32_t len;
} quill_string_list;

/* Longest table "zeros" makes: 2^26 points (256 MiB). */
#define QUILL_MAX_TABLE_POINTS 67108864.0

/* Sets every field, whatever the memory held: empty dictionary, program and table maps, no
   context (the host sets sp), messages to standard error. Allocates nothing. */
int quillvm_init(quillvm_data* vm);
/* Builds the dictionary and the registration array of the built-in words; after quillvm_init.
   A second call changes nothing. */
int quillvm_register(quillvm_data* vm);
/* Sends both message streams to a writer of the host's (NULL: standard error). */
void quillvm_set_log(quillvm_data* vm, quill_write_fn write, void* ud);

int plumbing_init(quillvm_pipe_list* list);
int quillvm_add_float(quillvm_data* vm, quillvm_pipe_list* list, float value);
char* quillvm_add_string(quillvm_data* vm, quillvm_pipe_list* list, const char* text);
int quillvm_add_ugen(quillvm_data* vm, uint32_t type, void* ud);
int plumbing_compute(quillvm_data* vm, quillvm_pipe_list* list, int mode);
int quillvm_compute(quillvm_data* vm, int mode);
int plumbing_destroy(quillvm_pipe_list* list);
int quillvm_clean(quillvm_data* vm);
int quillvm_reinit(quillvm_data* vm);
int quillvm_swap(quillvm_data* vm, int parse_status);
typedef void (*quillvm_recompile_fn)(quillvm_data* vm, void* ud);
int quillvm_recompile_string_v2(quillvm_data* vm, const char* text, void* ud, quillvm_recompile_fn callback);
quillvm_pipe_list* quillvm_get_pipes(quillvm_data* vm);
int quillvm_open_file(quillvm_data* vm, const char* filename);
int quillvm_close_file(quillvm_data* vm);
int quillvm_print(quillvm_data* vm, const char* fmt, ...) QUILL_PRINTF(2, 3);
void plumbing_write_code(quillvm_data* vm, quillvm_pipe_list* list, FILE* fp);

/* ---- block passes ---- */

/* Frames a block pass runs word by word. */
#define QUILL_BLOCK 128

/* Compiles the running program, after an init pass that left the error count at 0, into passes
   over blocks of frames that leave `outputs` values each: every word runs over the block before
   the next one, module words through their block paths where the controls hold still. A program
   with a word whose result depends on the order of words within a pass (registers written,
   variables, tables written, files, printing, more than one word drawing from the context's
   random generator) or that leaves another number of values is not compiled and keeps its
   per-sample passes. Allocates; not on a render thread. QUILL_OK when compiled. The plan is
   dropped with the program (recompile, clean). */
int quillvm_plan_blocks(quillvm_data* vm, uint32_t outputs);
/* Whether the running program has a block plan. */
int quillvm_has_block_plan(const quillvm_data* vm);

/* n frames of the running program, the same values as n compute passes each followed by
   `outputs` pops (out[0] gets the first pop, the top of the stack; a NULL out[c] discards).
   Before each frame's pass, register k takes frames[k][i] when frames and frames[k] are given,
   else hold[k] for k below `held`, else keeps its value. Runs over blocks when the program has a
   plan for that many outputs, otherwise per-sample passes. Allocates nothing, locks nothing. */
int quillvm_compute_frames(quillvm_data* vm, const float* hold, uint32_t held, const float* const* frames,
                           float* const* out, uint32_t outputs, uint32_t n);
void quillvm_write_code(quillvm_data* vm, FILE* fp);

/* ---- parser ---- */

char* quill_tokenizer(const char* text, uint32_t size, uint32_t* pos);
int quill_lexer(const char* token, uint32_t len);
int quillvm_lexer(quillvm_data* vm, quillvm_pipe_list* list, char* token, uint32_t len);
long quill_getline(char** buffer, size_t* capacity, FILE* fp);
int plumbing_parse_string(quillvm_data* vm, quillvm_pipe_list* list, const char* text);
int plumbing_parse(quillvm_data* vm, quillvm_pipe_list* list);
int quillvm_parse_string(quillvm_data* vm, const char* text);
int quillvm_parse(quillvm_data* vm);

/* ---- table map ---- */

int quillvm_ftmap_init(quillvm_data* vm);
int quillvm_add(quillvm_data* vm, const char* name, quillvm_ftbl** out);
int quillvm_ftmap_add(quillvm_data* vm, const char* name, sp_ftbl* ft);
int quillvm_ftmap_add_userdata(quillvm_data* vm, const char* name, void* ud);
int quillvm_set_var(quillvm_data* vm, const char* name, float* var);
int quillvm_ftmap_add_function(quillvm_data* vm, const char* name, quill_plugin_fn fun, void* ud);
int quillvm_search(quillvm_data* vm, const char* name, quillvm_ftbl** out);
int quillvm_ftmap_search(quillvm_data* vm, const char* name, sp_ftbl** out);
int quillvm_ftmap_search_userdata(quillvm_data* vm, const char* name, void** out);
/* quillvm_ftmap_search_userdata that also requires the kind; otherwise prints
   "Error: value '%s' is not of type <what>\n" and fails. */
int quillvm_ftmap_search_kind(quillvm_data* vm, const char* name, uint8_t kind, void** out);
int quillvm_ftmap_delete(quillvm_data* vm, uint8_t flag);
int quillvm_ftmap_destroy(quillvm_data* vm);

#ifdef __cplusplus
}
#endif

#endif
