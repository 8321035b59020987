#include "tests/support/TestPaths.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

namespace kxtest {

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("KX_SOURCE_DIR"); dir && *dir) return dir;
    return std::filesystem::current_path();
}

std::filesystem::path testDataDir() {
    if (const char* dir = std::getenv("KX_TESTDATA_DIR"); dir && *dir) return dir;
    // The shared test data sits beside the checkout; a clone elsewhere (a worktree, CI's fresh
    // clone) finds it beside an ancestor or at the workplace's fixed place.
    std::error_code error;
    for (std::filesystem::path dir = sourceDir(); !dir.empty(); dir = dir.parent_path()) {
        const std::filesystem::path candidate = dir.parent_path() / "shared" / "testdata";
        if (std::filesystem::is_directory(candidate, error)) return candidate;
        if (dir == dir.parent_path()) break;
    }
    return "/work/shared/testdata";
}

std::string projectVersion() {
    std::ifstream in(sourceDir() / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(project\(\s*Kestrix\s+VERSION\s+([0-9.]+))"))) return {};
    return match[1];
}

} // namespace kxtest
