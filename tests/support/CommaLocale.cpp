/*
 * Tries a list of installed locale names first, then builds a locale with localedef and loads it
 * while LOCPATH briefly points at the caller's folder, putting the variable back afterwards.
 */
#include "tests/support/CommaLocale.hpp"

#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>

namespace kxtest {

locale_t commaLocale(const std::filesystem::path& folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        if (locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0))) return l;
    }
    const auto source = folder / "comma.src";
    // The temporary stream closes at the end of this statement, so the definition is complete on
    // disk before localedef reads it.
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                                (folder / "kx_COMMA.UTF-8").string() + "' >/dev/null 2>&1";
    // A nonzero exit of localedef does not stop here; newlocale below then decides whether a
    // usable locale came out.
    if (std::system(command.c_str()) == -1) return static_cast<locale_t>(0);
    const char* previous = std::getenv("LOCPATH");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable(); // the C library keeps the path of a locale loaded through LOCPATH for good
#endif
    locale_t l = newlocale(LC_NUMERIC_MASK, "kx_COMMA.UTF-8", static_cast<locale_t>(0));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    if (previous != nullptr) {
        ::setenv("LOCPATH", kept.c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
    return l;
}

} // namespace kxtest
