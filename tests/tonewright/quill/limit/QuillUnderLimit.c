/* Compiles and runs a program of the stack language under an address-space limit, so that its
   table allocations fail: quill_under_limit <limit in MiB> <program text>. Prints the runtime's
   messages (standard error), then "parse <status>" and, for a program that compiled, "ran".
   Built without the sanitizers, which cannot start under a small limit. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "Tonewright/Native/Quill/quill.h"

int main(int argc, char** argv)
{
    struct rlimit limit;
    quillvm_data* vm;
    sp_data* sp = NULL;
    int status;
    if (argc != 3) {
        fprintf(stderr, "usage: %s <limit in MiB> <program text>\n", argv[0]);
        return 2;
    }
    vm = (quillvm_data*)calloc(1, sizeof *vm);
    if (vm == NULL || sp_create(&sp) != 0 || sp == NULL) return 2;
    sp->sampleRate = 48000;
    quillvm_init(vm);
    quillvm_register(vm);
    vm->sp = sp;
    limit.rlim_cur = limit.rlim_max = (rlim_t)strtoul(argv[1], NULL, 10) << 20;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        perror("setrlimit");
        return 2;
    }
    status = quillvm_parse_string(vm, argv[2]);
    fflush(stderr);
    printf("parse %d\n", status);
    if (status == QUILL_OK) {
        quillvm_compute(vm, QUILL_INIT);
        for (int i = 0; i < 16; ++i) {
            quillvm_compute(vm, QUILL_COMPUTE);
            quill_stack_pop_float(&vm->quill.stack);
        }
        printf("ran\n");
    }
    fflush(stdout);
    quillvm_clean(vm);
    sp_destroy(&sp);
    free(vm);
    return 0;
}
