#include "tests/support/TestPaths.hpp"

#include <cstdlib>

namespace kxtest {

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("KX_SOURCE_DIR"); dir && *dir) return dir;
    return std::filesystem::current_path();
}

std::filesystem::path testDataDir() { return sourceDir().parent_path() / "shared" / "testdata"; }

} // namespace kxtest
