/* Preloaded beside the AddressSanitizer runtime into hosts that were not built with it. The
 * runtime starts on the process's first malloc; in GTK hosts that is inside a library
 * constructor's bindtextdomain(), which holds glibc's gettext lock for writing. The runtime then
 * looks up swift_demangle, and dlerror() translating the failed lookup takes the same lock for
 * reading, which leaves the lock's reader count wrapped and hangs the next bindtextdomain()
 * (gtk_init). With the symbol present the lookup succeeds and nothing is translated. */
#include <stddef.h>

char* swift_demangle(const char* mangled, size_t length, char* output, size_t* outputLength, unsigned flags) {
    (void)mangled;
    (void)length;
    (void)output;
    (void)outputLength;
    (void)flags;
    return NULL; /* not a Swift name: the runtime demangles it itself */
}
